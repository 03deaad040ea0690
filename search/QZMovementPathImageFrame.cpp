/*
 * Shows how densely people moved through one camera's picture by drawing a density map over a
 * still image, with a colour scale beside it. ShowMovementPath takes the map from the cache or the
 * server, fetches a still from the recorded video, and then has the picture rendered. RenderImage
 * turns map, still and slider values into m_bitmap, and Paint lays out the controls and repaints;
 * slider changes run the same two steps. The renderer also holds the texture handed out for the
 * map view, and exporting renders once more at the still's own size.
 */
#include "search/QZMovementPathImageFrame.h"

#include <QFileDialog>
#include <utility>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "search/QZThumbnailChannel.h"
#include "search/QZThumbnailServices.h"
#include "shell/program/QZClientSites.h"
#include "video/QZDirectX.h"
#include "foundation/QZFontFamilies.h"

namespace {

constexpr int32_t kDefaultWidth = 640, kDefaultHeight = 480;
constexpr uint32_t kStillWaitMs = 300;
constexpr int64_t kHourMs = 3600000;

// The default wait for the still: the frame handler may need the UI thread meanwhile, so queued calls are
// served in short slices.
void WaitServingQueuedCalls(uint32_t ms) {
    // The steady clock keeps the wait at its length when the system time is changed. With 10 ms
    // pauses, a wait of 300 ms serves the queue at most about 30 times.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ServeQueuedCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A paint box: draws through its owner.
class TPaintBox : public QWidget {
  public:
    TPaintBox(QWidget* parent, std::function<void(QWidget*)> onPaint)
        : QWidget(parent), m_onPaint(std::move(onPaint)) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        if (m_onPaint) m_onPaint(this);
    }

  private:
    std::function<void(QWidget*)> m_onPaint;
};

// Bevels start hidden, as do the scale labels, so an empty frame appears blank until InitControls
// shows them with the first picture.
QFrame* RaisedBevel(QWidget* parent) {
    auto* bevel = new QFrame(parent);
    bevel->setFrameStyle(QFrame::Box | QFrame::Raised);
    bevel->hide();
    return bevel;
}

// A label whose text reads upwards (turned 270 degrees): its size is the text's, turned.
class TTurnedLabel : public QLabel {
  public:
    TTurnedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
    // Both hints are swapped so that layout and adjustSize reserve the turned shape: a text of 80
    // by 15 gives a label 15 wide and 80 high.
    QSize sizeHint() const override { return QLabel::sizeHint().transposed(); }
    QSize minimumSizeHint() const override { return QLabel::minimumSizeHint().transposed(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        // With the origin at the bottom left and a turn of -90 degrees, x runs up the label and y
        // runs to the right. The text rectangle therefore takes the height as its width: a label
        // of 15 by 80 draws into 80 by 15.
        painter.translate(0, height());
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, text());
    }
};

QLabel* ScaleTextLabel(QWidget* parent, const QString& text) {
    auto* label = new TTurnedLabel(text, parent);
    QFont font(kQZSansFontFamily);
    font.setBold(true);
    label->setFont(font);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->adjustSize();
    label->hide();
    return label;
}

} // namespace

// Grants 120 per started hour of the interval, with at least one hour. Exactly one hour gives 120,
// 90 minutes round up to 2 hours and give 240, and an empty or reversed interval gives 120.
int32_t MovementPathTimeout(TUTCTime startTime, TUTCTime endTime) {
    const int64_t span = endTime - startTime;
    const int64_t hours = span > 0 ? (span + kHourMs - 1) / kHourMs : 1;
    // The upper bound is applied before multiplying, so the product still fits into 32 bits for a
    // huge interval.
    return int32_t(std::clamp<int64_t>(hours, 1, INT32_MAX / 120) * 120);
}

TQZMovementPathImageFrame::TQZMovementPathImageFrame(QWidget* parent, TQZDirectX* directX,
                                                     TQZMovementPathImageHost host)
    : QWidget(parent), m_directX(directX ? directX : MainDirectX), m_host(std::move(host)) {
    // Filled in only when the host gave none, so GetImageFromStorage can call it without a test.
    if (!m_host.Wait) m_host.Wait = &WaitServingQueuedCalls;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PicturePanel = new QWidget(this);
    layout->addWidget(PicturePanel, 1);
    PictureBevel = RaisedBevel(PicturePanel);
    ScaleBevel = RaisedBevel(PicturePanel);
    // Both boxes share one paint routine, which tells them apart by the widget passed in.
    PictureBox = new TPaintBox(PicturePanel, [this](QWidget* box) { PaintBox(box); });
    ScalePaintBox = new TPaintBox(PicturePanel, [this](QWidget* box) { PaintBox(box); });
    ScaleMinLabel = ScaleTextLabel(PicturePanel, "0");
    ScaleMaxLabel = ScaleTextLabel(PicturePanel, "0");
    ScaleLabel = ScaleTextLabel(PicturePanel, "Density flows");

    auto* footer = new QFrame(this);
    footer->setFrameStyle(QFrame::Panel | QFrame::Raised);
    footer->setFixedHeight(46);
    Footer = footer;
    layout->addWidget(Footer);
    auto* bar = new QHBoxLayout(Footer);
    ImageStrenghtLabel = new QLabel("Image strength (0-100):", Footer);
    ImageStrenghtLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StrenghtTrackBar = new QSlider(Qt::Horizontal, Footer);
    StrenghtTrackBar->setRange(0, 100);
    StrenghtTrackBar->setValue(50);
    StrenghtTrackBar->setTickInterval(4);
    StrenghtTrackBar->setTickPosition(QSlider::TicksBelow);
    BlurStrenghtLabel = new QLabel("Blur strength (1-3):", Footer);
    BlurStrenghtLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    BlurStrenghtTrackBar = new QSlider(Qt::Horizontal, Footer);
    BlurStrenghtTrackBar->setRange(1, 4);
    BlurStrenghtTrackBar->setValue(3);
    BlurStrenghtTrackBar->setTickPosition(QSlider::TicksBelow);
    ColorizeLabel = new QLabel("Colorize (0-255):", Footer);
    ColorizeTrackBar = new QSlider(Qt::Horizontal, Footer);
    ColorizeTrackBar->setRange(0, 255);
    ColorizeTrackBar->setPageStep(5);
    ColorizeTrackBar->setTickInterval(16);
    ColorizeLabel->hide();
    ColorizeTrackBar->hide();
    ExportButton = new QPushButton("Export", Footer);
    for (QWidget* w : std::initializer_list<QWidget*>{ImageStrenghtLabel, StrenghtTrackBar, BlurStrenghtLabel,
                                                      BlurStrenghtTrackBar, ColorizeLabel, ColorizeTrackBar,
                                                      ExportButton}) {
        bar->addWidget(w);
        // The footer stays disabled until InitControls runs for a first picture, since before that
        // there is nothing to adjust or export.
        w->setEnabled(false);
    }
    if (!ShaderSupported()) BlurStrenghtTrackBar->setToolTip("Shader Model 2 required!");
    // Connected after the starting values are set, so building the frame renders nothing. Strength
    // and blur share a handler because RenderImage reads both sliders itself.
    connect(StrenghtTrackBar, &QSlider::valueChanged, this, [this] { StrenghtTrackBarChange(); });
    connect(BlurStrenghtTrackBar, &QSlider::valueChanged, this, [this] { StrenghtTrackBarChange(); });
    connect(ColorizeTrackBar, &QSlider::valueChanged, this, [this] { ColorizeTrackBarChange(); });
    connect(ExportButton, &QPushButton::clicked, this, [this] { ExportButtonClick(); });
}

TQZMovementPathImageFrame::~TQZMovementPathImageFrame() {
    m_renderer.reset();
    // The density image refers to pixels held by a cache entry, so it is forgotten before the
    // cache goes and is not destroyed on its own.
    m_density = {}; // a cache item's buffer
    m_cache.clear();
}

bool TQZMovementPathImageFrame::ShaderSupported() const {
    // The constant is Direct3D's version token for pixel shader 2.0. A device, that version and
    // the host's switch are all needed; InitControls enables the blur slider by the same test.
    return m_directX && m_directX->GetPixelShaderVersion() >= 0xFFFF0200u && m_host.ShaderEnabled;
}

int TQZMovementPathImageFrame::GetDensityTexture() const {
    // Before the first query there is no renderer, and -1 stands for no texture.
    return m_renderer ? m_renderer->DensityTexture : -1;
}

void TQZMovementPathImageFrame::BackgroundImageReceived(const IQZImagePtr& image) {
    // A missing image is ignored, so it does not wipe out a still received earlier. The lock
    // covers the exchange with Background(), which may be reading at the same time.
    if (!image) return;
    std::lock_guard guard(m_backgroundLock);
    m_background = image;
}

IQZImagePtr TQZMovementPathImageFrame::Background() const {
    // Hands out a copy of the pointer, so the lock is held only for the copy and not while a
    // caller renders.
    std::lock_guard guard(m_backgroundLock);
    return m_background;
}

// Loads and draws one camera's interval. The still is fetched even if getting the density map
// throws; that error is kept and rethrown afterwards, before anything is rendered.
void TQZMovementPathImageFrame::ShowMovementPath(const IQZSiteConnectionPtr& connection,
                                                 const TGUID& cameraID, TUTCTime startTime,
                                                 TUTCTime endTime) {
    // The query remembered and a new renderer.
    m_query = {connection, cameraID, startTime, endTime};
    // Released before the new one is built, so the two renderers do not exist side by side. The
    // new one starts without the old texture and legend.
    m_renderer.reset();
    m_renderer = std::make_unique<TQZMovementPathRenderer>(m_directX);
    m_renderer->ShaderEnabled = m_host.ShaderEnabled;
    // The cached image of the camera, else the stored one.
    std::exception_ptr failure;
    try {
        TCacheItem* found = nullptr;
        for (const auto& item : m_cache)
            if (item->Config == m_query) {
                found = item.get();
                break;
            }
        if (found) {
            DebugPrint("Desnsity Image From Cache");
        } else {
            DebugPrint("Desnsity Image From Server");
            auto item = std::make_unique<TCacheItem>();
            item->Config = m_query;
            GetDensityMapFromServer(item->Density);
            // The entry lives on the heap, so this pointer stays valid when ownership moves into
            // the vector, and also when the vector grows.
            found = item.get();
            m_cache.push_back(std::move(item));
        }
        m_density = found->Density;
    } catch (...) {
        failure = std::current_exception();
    }
    // The image taken from the storage; a failure goes on.
    GetImageFromStorage();
    if (failure) std::rethrow_exception(failure);
    // At the middle strength the image is drawn and shown at once.
    if (StrenghtTrackBar->value() == 50) {
        RenderImage();
        Paint();
    } else {
        StrenghtTrackBar->setValue(50);
    }
}

void TQZMovementPathImageFrame::GetDensityMapFromServer(TQZMemImage& result) {
    // The result starts empty, so an empty interval, an answer without a density map and a caught
    // error all end as an image without pixels.
    result = {};
    // An empty or reversed interval has no passages: nothing is asked.
    if (m_query.EndTime <= m_query.StartTime) return;
    try {
        // Thrown inside the try, so a missing connection is logged and handled like a failed
        // request instead of reaching the caller.
        if (!m_query.Connection) throw EQZDrawUtilsException("No site connection");
        IQZDataPtr request = CreateQZData();
        request->SetGUID("CameraID", m_query.CameraID);
        request->SetUTCTime("StartTime", m_query.StartTime);
        request->SetUTCTime("EndTime", m_query.EndTime);
        const IQZDataPtr answer =
            m_query.Connection->CallComponentProc("PlaybackManager", "GetTrackerInfoBetweenTimes", request,
                                                  MovementPathTimeout(m_query.StartTime, m_query.EndTime));
        const IQZDataPtr density = FindQZData(answer, "DensityMap");
        if (!density) return;
        TQZMemImage map;
        map.LoadFromQZData(density);
        // The pixels are read as 32-bit counts, so any other pixel size is refused. The local
        // image is destroyed before the throw because nobody has taken it over yet.
        if (map.PixelSizeInByte != 4) {
            DestroyQZMemImage(map);
            throw EQZDrawUtilsException("Density map is not a map of 32-bit counts");
        }
        result = map;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        result = {};
    }
}

// Plays the camera at the end of the interval for a moment and keeps the last frame that arrives
// in that time. An unknown camera, or no playback, leaves the background as it was.
void TQZMovementPathImageFrame::GetImageFromStorage() {
    TQZThumbnailCamera camera;
    const TQZThumbnailLookup lookup = ThumbnailLookup(Lookup);
    if (!lookup.FindCamera || !lookup.FindCamera(m_query.CameraID, camera)) return;
    IQZThumbnailPlaybackPtr playback;
    bool added = false;
    try {
        playback = CreateThumbnailPlayback(3, 100);
        if (!playback) return;
        // The playback time without locating: the camera is located there when it is added.
        playback->GotoTime(m_query.EndTime);
        playback->SetShowConnectionErrors(false);
        // The callback captures this frame, so the camera is removed again before the method
        // returns, also when the wait throws.
        playback->AddCamera(camera.SiteID, camera.CameraID,
                            [this](const TGUID&, const TGUID&, const TQZThumbnailPlaybackFrame& frame) {
                                if (frame.NoFrame || !frame.Frame) return;
                                BackgroundImageReceived(frame.Frame->GetAnyImage(4));
                            });
        added = true;
        // The wait takes its full time and does not check whether a frame came. With none and no
        // earlier still, the default size of 640 by 480 is used for the picture.
        m_host.Wait(kStillWaitMs);
        // Cleared before the removal, so that a RemoveCamera that throws is not called a second
        // time in the handler.
        added = false;
        playback->RemoveCamera(camera.SiteID, camera.CameraID);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        if (added && playback) {
            try {
                playback->RemoveCamera(camera.SiteID, camera.CameraID);
            } catch (const std::exception& again) {
                DebugPrintProcException(again);
            }
        }
    }
}

// Returns the size to render at, which is the still's own size, and also places the picture box
// and its bevel in the panel. InitControls calls it for that placement alone.
void TQZMovementPathImageFrame::GetPictureSize(int32_t& w, int32_t& h) {
    const IQZImagePtr background = Background();
    w = background ? background->GetDxInPixels() : kDefaultWidth;
    h = background ? background->GetDyInPixels() : kDefaultHeight;
    if (w <= 0 || h <= 0) w = kDefaultWidth, h = kDefaultHeight;
    const QRect panel = PicturePanel->contentsRect();
    // The 3 pixels at the top and 4 at the bottom leave room for the bevel, which extends beyond
    // the picture box.
    TQZRect area{panel.left(), panel.top() + 3, panel.right() + 1, panel.bottom() + 1 - 4};
    TQZRect r = GetOptimalRect(area, w, h);
    const int32_t legend = m_renderer ? m_renderer->LegendWidth : 20;
    // Moves the picture left by half the space the scale needs, so picture and scale are centred
    // together. With a legend of 20 and a label 16 wide, the shift is (20 + 16 + 20) / 2 = 28.
    const int32_t shift = (legend + ScaleLabel->width() + 20) / 2;
    PictureBox->setGeometry(r.Left - shift, r.Top, std::max(0, r.Right - r.Left),
                            std::max(0, r.Bottom - r.Top));
    const QRect box = PictureBox->geometry();
    PictureBevel->setGeometry(box.left() - 1, box.top() - 1, box.width() + 3, box.height() + 3);
}

void TQZMovementPathImageFrame::RenderImage() {
    if (!m_renderer) return;
    ++RenderCount;
    // Emptied before rendering, so after a failed Render the bitmap is null and Paint returns
    // without touching the controls.
    m_bitmap = QImage();
    int32_t w = 0, h = 0;
    GetPictureSize(w, h);
    // The veil is the reverse of the strength: 100 gives 0, 50 gives 0.5 and 0 gives 1.
    const double veil = 1.0 - double(StrenghtTrackBar->value()) / double(StrenghtTrackBar->maximum());
    try {
        m_bitmap = m_renderer->Render(Background(), BlurStrenghtTrackBar->value(), veil, w, h, m_density);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    ScaleMinLabel->setText("0");
    // Read after Render, so the label shows the maximum belonging to this picture. The labels are
    // resized here because InitControls positions them by their height.
    ScaleMaxLabel->setText(QString::number(m_renderer->MaxValue));
    ScaleMinLabel->adjustSize();
    ScaleMaxLabel->adjustSize();
}

void TQZMovementPathImageFrame::Paint() {
    if (m_bitmap.isNull()) return;
    InitControls();
    PictureBox->update();
    ScalePaintBox->update();
}

void TQZMovementPathImageFrame::PaintBox(QWidget* box) {
    // The picture box gets the bitmap and the scale box the renderer's legend. Both are stretched
    // to the box, so a new box size needs no new rendering.
    const QImage& image = box == PictureBox ? m_bitmap : (m_renderer ? m_renderer->Legend : m_bitmap);
    if (image.isNull() || (box == ScalePaintBox && !m_renderer)) return;
    QPainter painter(box);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box->rect(), image);
}

void TQZMovementPathImageFrame::InitControls() {
    // The result's controls shown and enabled.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ScaleLabel, ScaleBevel, PictureBevel, ScaleMinLabel, ScaleMaxLabel})
        w->show();
    for (QWidget* w : std::initializer_list<QWidget*>{ExportButton, ColorizeLabel, ColorizeTrackBar,
                                                      StrenghtTrackBar, ImageStrenghtLabel})
        w->setEnabled(true);
    BlurStrenghtLabel->setEnabled(ShaderSupported());
    BlurStrenghtTrackBar->setEnabled(ShaderSupported());
    // The picture's size, and the scale box beside it.
    int32_t w = 0, h = 0;
    // The returned size is not used here; the call matters because it places PictureBox, from
    // which all the positions below are derived.
    GetPictureSize(w, h);
    const QRect box = PictureBox->geometry();
    // The gap of 20 is the one counted in GetPictureSize's shift. A picture box at 100 with a
    // width of 400 puts the scale at 520.
    ScalePaintBox->setGeometry(box.left() + box.width() + 20, box.top(),
                               m_renderer ? m_renderer->LegendWidth : 20, box.height());
    const QRect scale = ScalePaintBox->geometry();
    ScaleBevel->setGeometry(scale.left() - 1, scale.top() - 1, scale.width() + 3, scale.height() + 3);
    // 6. The maximum at the top of the scale, the minimum at its bottom, the caption in the middle.
    const QRect bevel = ScaleBevel->geometry();
    const int x = bevel.left() + bevel.width() + 2;
    ScaleMaxLabel->move(x, bevel.top() + 5);
    ScaleMinLabel->move(x, bevel.top() + bevel.height() - ScaleMinLabel->height() - 5);
    ScaleLabel->move(x, bevel.top() + bevel.height() / 2 - ScaleLabel->height() / 2);
    // The bevels are larger than the boxes they frame, so they go to the back, where they do not
    // cover picture and scale.
    PictureBevel->lower();
    ScaleBevel->lower();
}

void TQZMovementPathImageFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize only lays out and stretches the existing bitmap. Without a renderer no query has
    // run, so there is nothing to place.
    if (m_renderer) Paint();
}

void TQZMovementPathImageFrame::StrenghtTrackBarChange() {
    RenderImage();
    Paint();
}

void TQZMovementPathImageFrame::ColorizeTrackBarChange() {
    // The value goes into the renderer before RenderImage, because unlike strength and blur it is
    // not passed to Render.
    if (m_renderer) m_renderer->Colorize = ColorizeTrackBar->value();
    RenderImage();
    Paint();
}

// Renders anew with the current sliders at the still's own size, so the file does not depend on
// how large the window is. The bitmap on screen and the layout stay untouched.
void TQZMovementPathImageFrame::ExportToFile(const std::string& fileName) {
    if (!m_renderer) return;
    const IQZImagePtr background = Background();
    int32_t w = background ? background->GetDxInPixels() : kDefaultWidth;
    int32_t h = background ? background->GetDyInPixels() : kDefaultHeight;
    if (w <= 0 || h <= 0) w = kDefaultWidth, h = kDefaultHeight;
    const double veil = 1.0 - double(StrenghtTrackBar->value()) / double(StrenghtTrackBar->maximum());
    QImage bitmap = m_renderer->Render(background, BlurStrenghtTrackBar->value(), veil, w, h, m_density);
    SaveBitmapToFile(fileName, bitmap, m_directX, false, 85);
}

void TQZMovementPathImageFrame::ExportButtonClick() {
    std::string fileName;
    if (m_host.SaveDialog) {
        fileName = m_host.SaveDialog(this);
    } else {
        QString selected;
        fileName = QFileDialog::getSaveFileName(this, QString(), QString(),
                                                "Windows Bitmap (*.Bmp);;Jpeg (*.jpg);;PNG (*.png);;"
                                                "DirectX Surface Format (*.dds)",
                                                &selected)
                       .toStdString();
        // Looks for a dot only after the last slash, so one in a folder name does not count:
        // /a.b/path becomes /a.b/path.bmp, while x.png stays. Without any slash the search starts
        // at 0.
        if (!fileName.empty() && fileName.find('.', fileName.find_last_of('/') + 1) == std::string::npos)
            fileName += ".bmp";
    }
    // An empty name means the dialog was cancelled.
    if (fileName.empty()) return;
    // Errors are logged and shown here, since an exception must not leave a slot and pass into
    // Qt's event loop.
    try {
        ExportToFile(fileName);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ShowDirectXErrorBox(e.what());
    }
}
