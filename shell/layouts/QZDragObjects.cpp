/*
 * Runs drags of cameras, layouts, views and maps inside one process on top of Qt's drag and drop.
 * The mime data carries only a kind and the process id; the real content sits in one global object
 * per kind, which DragObjectFromMimeData finds again on the drop side. BeginDrag blocks in the
 * drag loop and then tells the finish handlers whether the drop was accepted. A picture that
 * changes during the loop is shown in a separate window following the cursor. TQZDragTargetBinding
 * turns a widget's Qt drag events into calls on its IQZDragTarget.
 */
#include "shell/layouts/QZDragObjects.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "foundation/QZFontFamilies.h"

namespace {

const QColor kYellow(255, 255, 0);
const QColor kRedDragObjects(255, 0, 0);
const QColor kGrey(128, 128, 128);
constexpr int kFollowIntervalMs = 15;
constexpr qreal kReplacedImageOpacity = 0.8;

// Indexed by TQZDragKind, both when the mime text is written and when it is read, so a new kind
// needs a name here and a branch in DragObjectFromMimeData.
constexpr std::array<std::string_view, 4> kKindNames{"camera", "layout", "view", "map"};

TQZDragExecProc& DragExecProc() {
    static TQZDragExecProc proc;
    return proc;
}

// The replacement, when one is set, decides the result and Qt's drag loop is not entered.
// Otherwise a drop is a copy unless the target picks a move.
Qt::DropAction RunDrag(QDrag& drag) {
    if (const TQZDragExecProc& proc = DragExecProc()) return proc(drag);
    return drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

// Holds the finish-handler list's lock for a scope.
class TMethodListLocker {
  public:
    explicit TMethodListLocker(const TQZMethodList& list) : m_list(list) { m_list.Lock(); }
    ~TMethodListLocker() { m_list.Unlock(); }

  private:
    const TQZMethodList& m_list;
};

// A failed stretch comes back as a null image, which callers must check before painting on it.
QImage StretchTo(const QImage& bitmap, int width, int height) {
    QImage stretched = CreateStrechedBitmap(bitmap, width, height);
    return stretched.isNull() ? stretched : stretched.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The window of a replaced drag picture: frameless, translucent, never taking input or focus, moved to the
// cursor (less the hot spot) on a short timer, since the pointer belongs to the drag loop meanwhile.

class TQZDragImageWindow : public QWidget {
  public:
    // The window lies directly under the pointer, so it has to let input through; otherwise it
    // could catch the drag events meant for the drop target beneath it.
    TQZDragImageWindow()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(kFollowIntervalMs);
        // The timer is a member and dies with the window, so the captured this cannot outlive it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Follow(); });
    }

    void SetPicture(const QImage& picture, QPoint hotSpot) {
        m_picture = picture;
        m_hotSpot = hotSpot;
        setFixedSize(picture.size());
        // Moves at once, so that a picture with another hot spot does not sit in the wrong place
        // until the next tick.
        Follow();
        update();
    }
    void Start() {
        show();
        m_timer.start();
    }
    void Stop() {
        m_timer.stop();
        hide();
    }
    const QImage& GetPicture() const { return m_picture; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(kReplacedImageOpacity);
        painter.drawImage(0, 0, m_picture);
    }

  private:
    // With the cursor at (500, 400) and a hot spot of (50, 25) the window's corner goes to (450,
    // 375).
    void Follow() { move(QCursor::pos() - m_hotSpot); }

    QImage m_picture;
    QPoint m_hotSpot;
    QTimer m_timer;
};

// ---------------------------------------------------------------------------------------------------------
// TQZCustomDragObject

TQZCustomDragObject::TQZCustomDragObject(TQZDragKind kind) : m_kind(kind) {}

// Defined here because TQZDragImageWindow, which m_window owns, is a complete type only in this
// source file.
TQZCustomDragObject::~TQZCustomDragObject() = default;

// Puts the hot spot at half the width and a third of the height: (50, 25) for a 100 x 75 picture,
// (37, 33) for 75 x 100. UpdateDragImage leaves it alone, so the picture does not jump under the
// cursor during a drag.
void TQZCustomDragObject::SetDragImage(const QImage& bitmap) {
    DragImages = bitmap.copy();
    m_hotSpot = QPoint(bitmap.width() / 2, bitmap.height() / 3);
}

// A picture of exactly ImageWidth by ImageHeight is taken as it is. Any other is stretched first
// and gets its text and frame afterwards, so that these are not distorted; if the stretch fails
// the old picture stays.
void TQZCustomDragObject::UpdateDragImage(const QImage& bitmap) {
    QImage picture;
    if (bitmap.width() == ImageWidth && bitmap.height() == ImageHeight) {
        picture = bitmap.copy();
    } else {
        picture = StretchTo(bitmap, ImageWidth, ImageHeight);
        if (picture.isNull()) return;
        DrawDragText(picture);
        DrawDragFrame(picture);
    }
    DragImages = picture;
    // Before the drag starts, storing the picture is enough, since BeginDrag hands it to QDrag.
    // Once the loop runs, the window has to show it.
    if (m_dragging) ShowImageWindow();
}

void TQZCustomDragObject::ShowImageWindow() {
    if (!m_window) m_window = std::make_unique<TQZDragImageWindow>();
    m_window->SetPicture(DragImages, m_hotSpot);
    // While the image is hidden the window is only given its picture and is not shown.
    if (!m_imageHidden) m_window->Start();
}

QWidget* TQZCustomDragObject::GetDragImageWindow() const {
    return m_window.get();
}

// A handler already in the list is not added again, so it runs once per drag. The search and the
// insertion share one lock so that nothing gets between them.
void TQZCustomDragObject::AddFinishHandler(TQZMethod handler) {
    TMethodListLocker lock(FinishHandlers);
    if (FinishHandlers.IndexOf(handler) < 0) FinishHandlers.Add(handler);
}

void TQZCustomDragObject::RemoveFinishHandler(TQZMethod handler) {
    FinishHandlers.Remove(handler);
}

void TQZCustomDragObject::NotifyFinished(bool accepted) {
    TMethodListLocker lock(FinishHandlers);
    // Running backwards lets a handler remove itself without shifting those still to come. With
    // three handlers, if number 2 removes itself and number 0, one is left: index 1 is skipped and
    // index 0 runs the survivor.
    for (int32_t i = FinishHandlers.GetCount() - 1; i >= 0; --i) {
        // A handler may have taken out more than itself.
        if (i >= FinishHandlers.GetCount()) continue;
        const TQZMethod handler = FinishHandlers.GetItem(i);
        try {
            // TQZMethod holds an untyped code pointer and its data, so each handler in this list
            // must really have the TQZDragFinishCode signature; the compiler cannot check it.
            reinterpret_cast<TQZDragFinishCode>(const_cast<void*>(handler.Code))(handler.Data, accepted);
        } catch (const std::exception& e) {
            // The other handlers still run: each frees what its side of the drag holds.
            DebugPrintProcException(e);
        }
    }
}

void TQZCustomDragObject::Finished(QObject*, int, int, bool accepted) {
    NotifyFinished(accepted);
}

QRect TQZCustomDragObject::GetDragImageRect(QPoint point) const {
    const int left = point.x() - m_hotSpot.x();
    const int top = point.y() - m_hotSpot.y();
    // Right and bottom are exclusive edges.
    return QRect(QPoint(left, top), QPoint(left + ImageWidth - 1, top + ImageHeight - 1));
}

// Reaches only the replacement window; the pixmap already given to QDrag is not touched. The flag
// also keeps a picture arriving later from bringing the window up.
void TQZCustomDragObject::HideDragImage() {
    m_imageHidden = true;
    if (m_window) m_window->hide();
}

void TQZCustomDragObject::ShowDragImage() {
    m_imageHidden = false;
    if (m_window && m_dragging) m_window->show();
}

bool TQZCustomDragObject::BeginDrag(QWidget* source) {
    // A drag needs a source object; one started without a control (a camera from a map) has the application
    // as its source, which no drop target takes for one of its own controls.
    auto* drag = new QDrag(source ? static_cast<QObject*>(source) : QCoreApplication::instance());
    // The drag is a child of its source and may be deleted while the loop runs, for instance
    // together with a source widget. The guarded pointer then turns null and deleteLater is
    // skipped.
    QPointer<QDrag> guard(drag);
    drag->setMimeData(CreateDragMimeData(m_kind));
    if (!DragImages.isNull()) {
        drag->setPixmap(QPixmap::fromImage(DragImages));
        drag->setHotSpot(m_hotSpot);
    }
    // Must be set before the loop is entered: pictures arriving inside it are shown only while
    // this flag is true.
    m_dragging = true;
    m_imageHidden = false;
    Qt::DropAction action = Qt::IgnoreAction;
    try {
        action = RunDrag(*drag);
    } catch (...) {
        // The same clean-up as after a normal end, with the handlers told that nothing was
        // accepted, before the exception goes on to the caller. Without it the object would still
        // count as dragging.
        m_dragging = false;
        m_window.reset();
        if (guard) guard->deleteLater();
        NotifyFinished(false);
        throw;
    }
    m_dragging = false;
    m_window.reset();
    if (guard) guard->deleteLater();
    const QPoint at = QCursor::pos();
    // Any action other than IgnoreAction counts as accepted. The position is the global cursor
    // position after the loop, and no target object is passed.
    Finished(nullptr, at.x(), at.y(), action != Qt::IgnoreAction);
    return action != Qt::IgnoreAction;
}

// ---------------------------------------------------------------------------------------------------------
// TQZDisplayDragObject

TQZDisplayDragObject::TQZDisplayDragObject() : TQZCustomDragObject(dkCamera) {}

TQZDisplayDragObject::~TQZDisplayDragObject() = default;

// Captions a single camera only; with none or several the picture stays unmarked. A live image
// gets the camera's name in yellow, a lost camera or server a red notice, and the two waiting
// states nothing.
void TQZDisplayDragObject::DrawDragText(QImage& bitmap) {
    if (CameraItems.size() != 1 || bitmap.isNull()) return;
    const IQZDragCameraItem* item = CameraItems.front().get();
    std::string text;
    QColor color = kRedDragObjects;
    switch (item->GetState()) {
    case dcsImage:
        text = item->GetCameraName();
        color = kYellow;
        break;
    case dcsWaitingForRefresh:
    case dcsNoData:
        return;
    case dcsCameraLost:
        text = "Camera lost";
        break;
    default:
        text = "Server lost";
        break;
    }
    QPainter painter(&bitmap);
    QFont font(kQZSansFontFamily);
    font.setPointSize(7);
    font.setBold(true);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const QString caption = QString::fromStdString(text);
    const int width = metrics.horizontalAdvance(caption);
    const int height = metrics.height();
    painter.setPen(color);
    // Centred along the bottom edge: on a 100 x 75 picture a caption 60 wide and 12 high starts at
    // (20, 63).
    painter.drawText(QRect(bitmap.width() / 2 - width / 2, bitmap.height() - height, width, height),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
}

void TQZDisplayDragObject::DrawDragFrame(QImage& bitmap) {
    if (bitmap.isNull()) return;
    QPainter painter(&bitmap);
    painter.setPen(kYellow);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline extends one pixel past the given width and height, so one is taken off
    // each to keep the right and bottom edges inside the picture.
    painter.drawRect(0, 0, bitmap.width() - 1, bitmap.height() - 1);
}

void TQZDisplayDragObject::SetDragImage(const QImage& bitmap) {
    const int w = bitmap.width(), h = bitmap.height();
    QImage picture;
    // The two standard sizes are kept unscaled. Otherwise the shape decides: 320 x 240 has a ratio
    // of about 1.33 and becomes 100 x 75, while a square 200 x 200 is not above 1 and becomes 75 x
    // 100.
    if ((w == 100 && h == 75) || (w == 75 && h == 100))
        picture = bitmap.convertToFormat(QImage::Format_RGB32);
    else if (h > 0 && double(w) / double(h) > 1)
        picture = StretchTo(bitmap, 100, 75);
    else
        picture = StretchTo(bitmap, 75, 100);
    if (picture.isNull()) picture = CreateNonSupportedBitmap("Error");
    DrawDragText(picture);
    DrawDragFrame(picture);
    TQZCustomDragObject::SetDragImage(picture);
}

void TQZDisplayDragObject::UpdateDragImage(const QImage& bitmap) {
    if (bitmap.isNull()) return;
    // Text and frame are painted on this image and not on the caller's, which stays unmarked.
    QImage picture = bitmap.convertToFormat(QImage::Format_RGB32);
    DrawDragText(picture);
    DrawDragFrame(picture);
    TQZCustomDragObject::UpdateDragImage(picture);
}

// Resets the object for a new drag. A null bitmap leaves the picture of the previous drag in
// place, so the caller then has to set one.
void TQZDisplayDragObject::Initialize(QWidget* source, const QImage& bitmap) {
    PaneData = nullptr;
    SourceMode = 0;
    TargetDisplay = nullptr;
    FreeCameraItems();
    SourceDisplay = nullptr;
    AddOnDrop = false;
    Source = source;
    if (!bitmap.isNull()) SetDragImage(bitmap);
}

void TQZDisplayDragObject::SetCamera(QWidget* source, std::unique_ptr<IQZDragCameraItem> item,
                                     const QImage& bitmap, uint8_t sourceMode, IQZDataPtr paneData,
                                     IQZDragDisplay* sourceDisplay) {
    // A null item gives an empty list, not a list holding a null, which DrawDragText and
    // GetCameraItem rely on.
    TQZDragCameraItems items;
    if (item) items.push_back(std::move(item));
    SetCameras(source, std::move(items), sourceDisplay, std::move(paneData), sourceMode, bitmap, false);
}

void TQZDisplayDragObject::SetCameras(QWidget* source, TQZDragCameraItems items,
                                      IQZDragDisplay* sourceDisplay, IQZDataPtr paneData, uint8_t sourceMode,
                                      const QImage& bitmap, bool multiple) {
    // The cameras and DirectX have to be in place before a picture is made below, because the
    // caption reads CameraItems and the preview is copied through DirectX.
    FreeCameraItems();
    Source = source;
    CameraItems = std::move(items);
    AddOnDrop = false;
    TargetDisplay = nullptr;
    SourceMode = sourceMode;
    PaneData = std::move(paneData);
    SourceDisplay = sourceDisplay;
    DirectX = sourceDisplay ? sourceDisplay->GetDirectX() : MainDirectX;
    // The caller's bitmap comes first, then the stock picture for several cameras, and last a
    // preview built from the first camera.
    if (!bitmap.isNull())
        SetDragImage(bitmap);
    else if (multiple)
        SetDragImage(HelperBitmaps().MultiplePrevDrag100);
    else
        BuildCameraDragImage(GetCameraItem(), false);
}

// The pointer is borrowed from CameraItems and is dead after FreeCameraItems or the next
// SetCameras.
IQZDragCameraItem* TQZDisplayDragObject::GetCameraItem() const {
    return CameraItems.empty() ? nullptr : CameraItems.front().get();
}

void TQZDisplayDragObject::FreeCameraItems() {
    CameraItems.clear();
}

QImage TQZDisplayDragObject::CreateNonSupportedBitmap(const std::string& text) const {
    QImage bitmap(ImageWidth, ImageHeight, QImage::Format_RGB32);
    bitmap.fill(kGrey);
    QPainter painter(&bitmap);
    painter.setPen(kYellow);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, bitmap.width() - 1, bitmap.height() - 1);
    std::string lines = text;
    // The built-in message separates its lines with a line feed and a carriage return; dropping
    // the latter leaves one plain line break for the painter.
    std::erase(lines, '\r');
    QFont font(kQZSansFontFamily);
    font.setPointSize(8);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(bitmap.rect().adjusted(3, 3, -3, -3), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromStdString(lines));
    return bitmap;
}

// Ends with a picture in every case: a stock one while no image is there, a preview when the
// hardware can deliver it, or a grey one with a message. With update set the picture replaces that
// of a drag under way and keeps the hot spot.
void TQZDisplayDragObject::BuildCameraDragImage(IQZDragCameraItem* item, bool update) {
    QImage picture;
    if (item) {
        // The size the camera is shown at.
        const bool portrait = item->IsPortrait();
        const int width = portrait ? 75 : 100;
        const int height = portrait ? 100 : 75;
        const int32_t state = item->GetState();
        if (state == dcsWaitingForRefresh) {
            picture = HelperBitmaps().WaitingForRefresh100.copy();
        } else if (state == dcsNoData) {
            picture = HelperBitmaps().NoData100.copy();
        } else if (HasDirectXFunction(DirectXFunctions, dxfDragImages)) {
            try {
                picture = item->CopyPicture(DirectX, width, height);
            } catch (const std::exception& e) {
                // A failed preview must not stop the drag, so the error's message becomes the
                // picture.
                picture = CreateNonSupportedBitmap(e.what());
            }
        } else {
            picture = CreateNonSupportedBitmap("Preview is not\n\rsupported by HW.");
        }
    }
    if (picture.isNull()) picture = CreateNonSupportedBitmap("Error");
    if (update)
        UpdateDragImage(picture);
    else
        SetDragImage(picture);
}

// A snapshot is requested apart from the drag and may come late. It is used only while a drag runs
// and the first camera is still the one it belongs to; the result tells whether it was taken.
bool TQZDisplayDragObject::SnapshotArrived(const TGUID& cameraID, const QImage& picture) {
    const IQZDragCameraItem* first = GetCameraItem();
    if (!IsDragging() || !first || first->GetCameraID() != cameraID || picture.isNull()) return false;
    UpdateDragImage(picture);
    return true;
}

void TQZDisplayDragObject::DropNotAccepted(
    const std::function<void(const TGUID& cameraID)>& cancelImageRequest) {
    const IQZDragCameraItem* first = GetCameraItem();
    const bool hadCamera = first != nullptr;
    // The ID is copied out first because the next step destroys the item. The callback runs last
    // and so finds the drag object already without cameras.
    const TGUID cameraID = hadCamera ? first->GetCameraID() : GUID_NULL;
    FreeCameraItems();
    if (hadCamera && cancelImageRequest) cancelImageRequest(cameraID);
}

// ---------------------------------------------------------------------------------------------------------
// The global objects

TQZDisplayDragObject* DisplayDragObject = nullptr;
// Like DisplayDragObject, these are null before InitDragObjects and after DoneDragObjects, and a
// drag of that kind then finds no object.
TQZLayoutDragObject* LayoutDragObject = nullptr;
TQZViewDragObject* ViewDragObject = nullptr;
TQZMapDragObject* MapDragObject = nullptr;

// Creates only what is missing, so a second call keeps the existing objects and the pointers
// others hold to them.
void InitDragObjects() {
    if (!MapDragObject) MapDragObject = new TQZMapDragObject;
    if (!ViewDragObject) ViewDragObject = new TQZViewDragObject;
    if (!LayoutDragObject) LayoutDragObject = new TQZLayoutDragObject;
    if (!DisplayDragObject) DisplayDragObject = new TQZDisplayDragObject;
}

void DoneDragObjects() {
    // Each global is null before its object's destructor runs, so nothing called from there can
    // reach a half-destroyed object through it.
    delete std::exchange(MapDragObject, nullptr);
    delete std::exchange(ViewDragObject, nullptr);
    delete std::exchange(DisplayDragObject, nullptr);
    delete std::exchange(LayoutDragObject, nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Qt's side

QMimeData* CreateDragMimeData(TQZDragKind kind) {
    auto* mime = new QMimeData;
    // For a layout dragged in process 4711 the text is "layout 4711".
    const std::string text =
        std::string(kKindNames[size_t(kind)]) + " " + std::to_string(QCoreApplication::applicationPid());
    mime->setData(kQZDragMimeType, QByteArray::fromStdString(text));
    return mime;
}

TQZCustomDragObject* DragObjectFromMimeData(const QMimeData* mime) {
    if (!mime || !mime->hasFormat(kQZDragMimeType)) return nullptr;
    const std::string text = mime->data(kQZDragMimeType).toStdString();
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return nullptr;
    // Only the process that started the drag has the content in its global objects, so a drag from
    // another instance of the program is turned away. For "layout 4711" the blank is at 6, and the
    // part after it must equal this process's id.
    if (text.substr(blank + 1) != std::to_string(QCoreApplication::applicationPid())) return nullptr;
    const std::string_view kind = std::string_view(text).substr(0, blank);
    if (kind == kKindNames[dkCamera]) return DisplayDragObject;
    if (kind == kKindNames[dkLayout]) return LayoutDragObject;
    if (kind == kKindNames[dkView]) return ViewDragObject;
    if (kind == kKindNames[dkMap]) return MapDragObject;
    return nullptr;
}

// Replacements nest: each keeps the one before it, so they must be destroyed in reverse order of
// creation.
TQZScopedDragExecProc::TQZScopedDragExecProc(TQZDragExecProc proc) {
    m_previous = std::exchange(DragExecProc(), std::move(proc));
}

TQZScopedDragExecProc::~TQZScopedDragExecProc() {
    DragExecProc() = std::move(m_previous);
}

// The binding is a child of the widget and goes with it. The target is not owned and is called
// without a null check, so it must be valid for as long as the widget receives drag events.
TQZDragTargetBinding::TQZDragTargetBinding(QWidget* widget, IQZDragTarget* target)
    : QObject(widget), m_target(target) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

// Drag events are consumed here, so the widget's own drag handlers do not see them; all other
// events pass through.
bool TQZDragTargetBinding::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        TQZCustomDragObject* object = DragObjectFromMimeData(move->mimeData());
        if (!object) {
            move->ignore();
            return true;
        }
        // Remembered because a leave event carries no mime data from which the object could be
        // found again.
        m_over = object;
        const bool here = m_target->DragOver(*object, move->position().toPoint());
        // An entered drag is kept even where it may not drop, so the moves that follow still come here.
        if (here || event->type() == QEvent::DragEnter) {
            move->setDropAction(Qt::CopyAction);
            move->accept();
        }
        if (!here && event->type() == QEvent::DragMove) move->ignore();
        return true;
    }
    case QEvent::DragLeave:
        if (TQZCustomDragObject* object = std::exchange(m_over, nullptr)) m_target->DragLeave(*object);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop ends the hover without a DragLeave call, so a target has to clear its hover marks
        // in DragDrop as well.
        m_over = nullptr;
        TQZCustomDragObject* object = DragObjectFromMimeData(drop->mimeData());
        if (object && m_target->DragDrop(*object, drop->position().toPoint())) {
            // Accepting with a copy action is what makes BeginDrag on the source side report the
            // drag as accepted.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

#include "moc_QZDragObjects.cpp"
