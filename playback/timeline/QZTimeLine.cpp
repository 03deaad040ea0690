/*
 * Draws a vertical time line with a column for each channel and loads what the columns show. A new
 * current time shifts a visible range and a longer cached one; the channels then ask for the
 * pieces they lack, a worker fetches these, and HandleDataResponse draws them. PaintBackBuffer
 * draws the scene, RefreshScreen copies it to m_screen with the overlays, and paintEvent only
 * shows m_screen. Nothing is drawn before the first show, nor while m_painting is set. The worker
 * judges its items by a copy of the state under m_viewLock, which PublishWorkerView must renew
 * after each change.
 */
#include "playback/timeline/QZTimeLine.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDate>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "foundation/QZBaseException.h"
#include "foundation/QZDebugLog.h"
#include "playback/timeline/QZTimeLineGlyphs.h"

namespace {

// PlaceButtons has offsets worked out from this size (37, 50 and 25), which must change with it.
constexpr int kButtonSize = 25;
constexpr int kDropDownWidth = 45;
constexpr int kDropDownHeight = 22;
// ComputeLayout keeps 27 pixels free below the channels for this button: a gap of 2, the 22 here
// and 3 to spare.
constexpr int kExportHeight = 22;
constexpr int kScrollBarHeight = 12;

const char* const kHint = "Click here to change time.";
const char* const kChangeSpeedHint = "Change Speed";
const char* const kChangeZoomHint = "Change Zoom";
const char* const kExportCaption = "Export";
const char* const kConnectionLost = "Connection lost";

// An RAII guard that holds back repaints while a batch of changes is made.
class TRepaintGuard {
  public:
    // The old value is kept, so guards can be nested: an inner one puts back true and the outer
    // batch stays held.
    explicit TRepaintGuard(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~TRepaintGuard() { m_flag = m_old; }
    TRepaintGuard(const TRepaintGuard&) = delete;
    TRepaintGuard& operator=(const TRepaintGuard&) = delete;

  private:
    bool& m_flag;
    bool m_old;
};

// The locale's time separator, taken from its short time format.
QString TimeSeparator() {
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    bool quoted = false;
    for (const QChar c : format) {
        if (c == '\'') quoted = !quoted;
        // A closing quote has already cleared the flag, so it needs its own test. "H.mm" gives a
        // dot; "HH'h'mm" has nothing outside its quotes but letters and falls back to the colon.
        if (quoted || c.isLetter() || c == '\'' || c.isSpace()) continue;
        return QString(c);
    }
    return ":";
}

// "00:00:00; ": optional digits, blanks as fill, the separator as a literal.
QString TimeEditorMask() {
    QString separator = TimeSeparator();
    // A separator that has a meaning of its own in an input mask must be escaped to stand for
    // itself.
    if (QString("AaNnXx90Dd#HhBb><!\\[]{};").contains(separator)) separator.prepend('\\');
    return "00" + separator + "00" + separator + "00; ";
}

TFileTimeFields LocalFields(TUTCTime time) {
    return DecodeFileTime(UTCTimeToLocalFileTime(time));
}

// "hh:nn:ss" of the local time, with the locale's separator.
QString LocalTimeText(TUTCTime time) {
    const TFileTimeFields f = LocalFields(time);
    const QString s = TimeSeparator();
    return QString("%1%2%3%4%5")
        .arg(f.Hour, 2, 10, QChar('0'))
        .arg(s)
        .arg(f.Minute, 2, 10, QChar('0'))
        .arg(s)
        .arg(f.Second, 2, 10, QChar('0'));
}

QDate LocalDate(TUTCTime time) {
    const TFileTimeFields f = LocalFields(time);
    return QDate(f.Year, f.Month, f.Day);
}

QString LocalDateText(TUTCTime time) {
    return QLocale::system().toString(LocalDate(time), QLocale::ShortFormat);
}

// The length of a text in the helpers' font at a size.
int TextLength(const QString& text, int sizePt) {
    QFont font(QString::fromLatin1(kTimeLineFontName));
    font.setPixelSize(TimeLinePointsToPixels(sizePt));
    return QFontMetrics(font).horizontalAdvance(text);
}

QImage GreyCopy(const QImage& picture) {
    // Converted first, because the loop reads each line as 32-bit QRgb pixels. The alpha is kept,
    // so transparent edges stay transparent.
    QImage grey = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return grey;
}

// Division rounding down, where C++ rounds towards zero: -7 / 2 gives -4 instead of -3. Without
// it, times just before a range's start would fall into row 0 together with those just after it.
// The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Ranges

int32_t TimeLineSecondsPerPixel(int32_t zoom, int32_t height) {
    zoom = std::clamp(zoom, 0, kTimeLineMaxZoom);
    // At least 1, even without a layout, as callers divide by the result.
    if (height <= 0) return 1;
    const int32_t span = kTimeLineZooms[size_t(zoom)].VisibleSpan;
    // Rounded up, so that the height covers the whole span: 3600 seconds on 500 pixels give 8
    // seconds each, where 7 would reach only 3500.
    return (span + height - 1) / height;
}

TUTCTime TimeLineRoundDown(TUTCTime time, int32_t secondsPerPixel) {
    // Times are in milliseconds. At 8 seconds per pixel the step is 8000, and 20500 becomes 16000.
    // All times within one row give the same result.
    const int64_t step = int64_t(std::max(1, secondsPerPixel)) * 1000;
    return FloorDiv(time, step) * step;
}

// Start and End are the times of the first and the last row, both included. With 8 seconds per
// pixel, 5 rows run from -16 to +16 seconds around the rounded time; 4 rows run from -16 to +8,
// since an even count has one row less after the middle.
TQZTimeLineRange TimeLineRange(TUTCTime time, int32_t secondsPerPixel, int32_t height) {
    const int64_t p = std::max(1, secondsPerPixel);
    const int64_t n = std::max(0, height);
    const TUTCTime b = TimeLineRoundDown(time, int32_t(p));
    TQZTimeLineRange range;
    range.Start = b - p * (n / 2) * 1000;
    range.End = b + p * (n / 2) * 1000;
    if (n % 2 == 0) range.End -= p * 1000;
    return range;
}

// ---------------------------------------------------------------------------------------------------------
// Buttons

TQZTimeLineGlyphButton::TQZTimeLineGlyphButton(QWidget* parent, bool dark)
    : QToolButton(parent), m_dark(dark) {
    setAutoRaise(!dark);
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint the button when the pointer enters or leaves, which the lighter face in
    // paintEvent depends on.
    if (dark) setAttribute(Qt::WA_Hover);
}

void TQZTimeLineGlyphButton::paintEvent(QPaintEvent* event) {
    if (!m_dark) {
        QToolButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect r = rect();
    QColor face(64, 64, 64);
    // An open menu keeps the pressed look, though the button itself is no longer down.
    if (isDown() || (menu() && menu()->isVisible()))
        face = QColor(44, 44, 44);
    else if (underMouse() && isEnabled())
        face = QColor(84, 84, 84);
    painter.fillRect(r, face);
    painter.setPen(QColor(24, 24, 24));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    int left = r.left() + 3;
    if (!m_glyph.isNull()) {
        painter.drawImage(QPoint(left, (r.height() - m_glyph.height()) / 2), m_glyph);
        left += m_glyph.width() + 2;
    }
    // White bold, from 11 pixels down to 7 until the caption fits.
    QFont font = this->font();
    font.setBold(true);
    const QRect textRect(left, r.top(), r.right() - 2 - left, r.height());
    // When no size fits, the loop ends with 7 set and the caption is drawn at that size.
    for (int size = 11; size >= 7; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text()) <= textRect.width()) break;
    }
    painter.setFont(font);
    painter.setPen(isEnabled() ? QColor(255, 255, 255) : QColor(140, 140, 140));
    painter.drawText(textRect, Qt::AlignCenter, text());
}

void TQZTimeLineGlyphButton::SetGlyph(const QImage& glyph) {
    m_glyph = glyph;
    UpdateIcon();
}

void TQZTimeLineGlyphButton::SetGrey(bool grey) {
    if (m_grey == grey) return;
    m_grey = grey;
    UpdateIcon();
}

// A dark button paints m_glyph itself and never shows this icon, but setIcon also schedules the
// repaint that brings the new picture up.
void TQZTimeLineGlyphButton::UpdateIcon() {
    if (m_glyph.isNull()) {
        setIcon(QIcon());
        return;
    }
    const QPixmap colour = QPixmap::fromImage(m_glyph);
    QIcon icon;
    if (m_grey) {
        // The style draws the Active picture while the pointer is over a flat button.
        icon.addPixmap(QPixmap::fromImage(GreyCopy(m_glyph)), QIcon::Normal);
        icon.addPixmap(colour, QIcon::Active);
    } else {
        icon.addPixmap(colour, QIcon::Normal);
        icon.addPixmap(colour, QIcon::Active);
    }
    setIconSize(m_glyph.size());
    setIcon(icon);
}

void TQZTimeLineButtonProperties::SetPlayForward(const QImage& picture) {
    // A deep copy, independent of the caller's pixels. It is kept apart from the button because
    // SetPlayState replaces the button's picture with the pressed one, and SetStopState needs this
    // one back.
    m_playForward = picture.copy();
    m_owner->SpeedButtons[tlbPlayForward]->SetGlyph(m_playForward);
}

void TQZTimeLineButtonProperties::SetPlayBackward(const QImage& picture) {
    m_playBackward = picture.copy();
    m_owner->SpeedButtons[tlbPlayBackward]->SetGlyph(m_playBackward);
}

QImage TQZTimeLineButtonProperties::Glyph(TQZTimeLineButton button) const {
    return m_owner->SpeedButtons[size_t(button)]->Glyph();
}

void TQZTimeLineButtonProperties::SetGlyph(TQZTimeLineButton button, const QImage& picture) {
    m_owner->SpeedButtons[size_t(button)]->SetGlyph(picture);
}

QImage TQZTimeLineButtonProperties::Status() const {
    return m_owner->ZoomDropDown->Glyph();
}

// Both drop-downs share one picture, so Status can read it from either; Init copies it from the
// zoom drop-down to the speed one.
void TQZTimeLineButtonProperties::SetStatus(const QImage& picture) {
    m_owner->SpeedDropDown->SetGlyph(picture);
    m_owner->ZoomDropDown->SetGlyph(picture);
}

QImage TQZTimeLineButtonProperties::Export() const {
    return m_owner->ExportButton->Glyph();
}

void TQZTimeLineButtonProperties::SetExport(const QImage& picture) {
    m_owner->ExportButton->SetGlyph(picture);
}

// ---------------------------------------------------------------------------------------------------------
// Construction

TQZTimeLine::TQZTimeLine(QWidget* parent) : QWidget(parent), m_buttons(this) {
    setObjectName("QZTimeLine");
    setToolTip(kHint);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Set from the start, so that the first SetCurrentTime normally scrolls from a real time and
    // does not take the branch for zero.
    m_currentTime = GetUTCNow();
    resize(200, 400);
    for (int kind = 0; kind < 3; ++kind)
        m_palettes[size_t(kind)] = BuildTimeLinePalette(kind);
    CreateButtons();
    CreateMenus();

    TimeEditor = new QLineEdit(this);
    TimeEditor->setObjectName("TimeEditor");
    TimeEditor->setInputMask(TimeEditorMask());
    QFont editorFont = TimeEditor->font();
    editorFont.setPixelSize(TimeLinePointsToPixels(16));
    TimeEditor->setFont(editorFont);
    TimeEditor->hide();
    connect(TimeEditor, &QLineEdit::returnPressed, this, [this] { EndTimeEditing(); });
    // Return sends both signals and losing the focus only this one, so EndTimeEditing can be
    // called twice for one edit.
    connect(TimeEditor, &QLineEdit::editingFinished, this, [this] { EndTimeEditing(); });

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName("RefreshTimer");
    // The handlers catch exceptions themselves, because none may travel through Qt's event loop.
    connect(RefreshTimer, &QTimer::timeout, this, [this] {
        try {
            RefreshTimerTimer();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    });

    // The dispatcher and its target exist before the worker starts, as its answers come back to
    // this thread through them.
    m_dispatcher = TQZDispatcher::Create();
    m_dispatchTarget = m_dispatcher->CreateTarget();
    m_worker = CreateThread<TQZWorkerThread>(this);

    // The channel count comes first: it runs the layout, and the zoom's seconds per pixel are
    // worked out from the height of the channel area.
    SetVisibleChannelCount(8);
    SetZoom(0);
}

// The worker is stopped first, since it was created with a pointer to this control. The rest can
// then go without an answer arriving in between.
TQZTimeLine::~TQZTimeLine() {
    try {
        Done();
        // The editor's focus-out while the children go must not reach this half-destroyed control.
        TimeEditor->disconnect(this);
        m_exportControl.reset();
        m_dispatchTarget->Release();
        // The selection holds plain pointers into m_channels, so it is emptied before their owner.
        m_selection.clear();
        m_channels.clear();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZTimeLine::CreateButtons() {
    for (int i = 0; i < kTimeLineButtonCount; ++i) {
        auto* button = new TQZTimeLineGlyphButton(this);
        button->setObjectName(QString("SpeedButton%1").arg(i));
        button->setProperty("Tag", i);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->resize(kButtonSize, kButtonSize);
        // The filter lets this control see the pointer enter a button and take its hover line
        // away.
        button->installEventFilter(this);
        connect(button, &QToolButton::clicked, this, [this, i] {
            try {
                // The index doubles as the TQZTimeLineButton value, so the creation order and the
                // enumeration must agree.
                ButtonClick(TQZTimeLineButton(i));
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        });
        SpeedButtons[size_t(i)] = button;
    }
    auto makeDark = [this](const char* name, const QString& caption, const QString& hint) {
        auto* button = new TQZTimeLineGlyphButton(this, true);
        button->setObjectName(name);
        button->setText(caption);
        button->setToolTip(hint);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->installEventFilter(this);
        return button;
    };
    SpeedDropDown = makeDark("SpeedDropDown", "1x", kChangeSpeedHint);
    SpeedDropDown->resize(kDropDownWidth, kDropDownHeight);
    ZoomDropDown = makeDark("ZoomDropDown", kTimeLineZooms[0].Caption, kChangeZoomHint);
    ZoomDropDown->resize(kDropDownWidth, kDropDownHeight);
    ExportButton = makeDark("ExportButton", kExportCaption, kExportCaption);
    connect(ExportButton, &QToolButton::clicked, this, [this] {
        try {
            ExportButtonClick();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    });

    ScrollBar = new QScrollBar(Qt::Horizontal, this);
    ScrollBar->setObjectName("ScrollBar");
    ScrollBar->setRange(0, 0);
    ScrollBar->setEnabled(false);
    // The focus stays with the time line, which handles the arrow keys itself.
    ScrollBar->setFocusPolicy(Qt::NoFocus);
    connect(ScrollBar, &QScrollBar::valueChanged, this, [this](int value) { ScrollBarChange(value); });
}

void TQZTimeLine::CreateMenus() {
    SpeedMenu = new QMenu(this);
    SpeedMenu->setObjectName("SpeedMenu");
    auto* speedGroup = new QActionGroup(SpeedMenu);
    speedGroup->setExclusive(true);
    for (const int32_t speed : kTimeLineSpeeds) {
        QAction* action = SpeedMenu->addAction(QString("%1x").arg(speed));
        action->setData(speed);
        action->setCheckable(true);
        action->setChecked(speed == kTimeLineSpeeds[0]);
        speedGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, speed] { SpeedMenuClick(speed); });
    }
    SpeedDropDown->setMenu(SpeedMenu);
    SpeedDropDown->setPopupMode(QToolButton::InstantPopup);

    ZoomMenu = new QMenu(this);
    ZoomMenu->setObjectName("ZoomMenu");
    // These actions have no exclusive group: SetZoom sets all the check marks from the actions'
    // data, so a zoom by button or by code keeps the menu right too.
    for (int32_t i = 0; i <= kTimeLineMaxZoom; ++i) {
        QAction* action = ZoomMenu->addAction(kTimeLineZooms[size_t(i)].Caption);
        action->setData(i);
        action->setCheckable(true);
        action->setChecked(i == 0);
        connect(action, &QAction::triggered, this, [this, i] { ZoomMenuClick(i); });
    }
    ZoomDropDown->setMenu(ZoomMenu);
    ZoomDropDown->setPopupMode(QToolButton::InstantPopup);
}

// Runs once, at the first show. Until then Repaint, RefreshScreen and RestartRefreshTimer return
// at once, so the control can be set up in any order without drawing.
void TQZTimeLine::HandleCreated() {
    m_handleCreated = true;
    {
        TRepaintGuard guard(m_painting);
        ComputeLayout();
        CreateBackBuffer();
        PlaceButtons();
    }
    // Applied again with its stored value, because an earlier call could not start the timer.
    SetEnableAutomaticRefresh(m_enableAutomaticRefresh);
    Repaint();
}

void TQZTimeLine::CreateBackBuffer() {
    int height = 0;
    if (QScreen* s = screen()) height = s->geometry().height();
    // A control taller than its screen still gets every row it shows.
    height = std::max(height, this->height());
    const int width = std::max(1, this->width());
    // The buffer is as high as the screen, so changes of height seldom need a new one. A new width
    // does, and the new buffer is empty until PaintBackBuffer has run.
    if (m_backBuffer.width() == width && m_backBuffer.height() >= height) return;
    m_backBuffer = QImage(width, std::max(1, height), QImage::Format_RGB32);
    m_backBuffer.fill(kTimeLineBackColor);
}

// ---------------------------------------------------------------------------------------------------------
// The operations of the main frame and the playback manager

void TQZTimeLine::Init(TUTCTime time) {
    SpeedDropDown->SetGlyph(ZoomDropDown->Glyph());
    SpeedButtons[tlbPlayForward]->SetGlyph(m_buttons.PlayForward());
    SpeedButtons[tlbPlayBackward]->SetGlyph(m_buttons.PlayBackward());
    SetTime(time);
    // Both ranges are worked out from the current time again, as SetTime does nothing during a
    // drag and otherwise only shifts them.
    RecomputeRanges();
    Repaint();
}

void TQZTimeLine::Done() {
    RefreshTimer->stop();
    EndTimeEditing();
    // A second call, such as the destructor's after an explicit Done, ends here.
    if (!m_worker) return;
    // Waiting items are dropped before the shutdown, so they are not worked off first.
    m_worker->ClearQueue();
    m_worker->Shutdown();
    // The worker may be blocked handing an answer over to this thread: serve it while waiting.
    IEventPtr signalled;
    m_dispatcher->Wait({m_worker->EndedEvent()}, INFINITE, signalled);
    m_worker.reset();
}

void TQZTimeLine::SetTime(TUTCTime time) {
    // During a drag the time belongs to the user: times set from outside are dropped, so playback
    // does not pull the line away. The control's own moves call SetCurrentTime and still work.
    if (!m_dragging) SetCurrentTime(time);
}

void TQZTimeLine::SetShowExportButton(bool show) {
    m_showExportButton = show;
    ExportButton->setVisible(show);
    {
        TRepaintGuard guard(m_painting);
        // The button takes height from the channel area, which changes the seconds per pixel and
        // both ranges, so the whole layout is done again.
        ComputeLayout();
        PlaceButtons();
    }
    Repaint();
}

void TQZTimeLine::SetEnableAutomaticRefresh(bool enable) {
    m_enableAutomaticRefresh = enable;
    if (enable)
        RestartRefreshTimer();
    else
        RefreshTimer->stop();
}

void TQZTimeLine::SetVisibleChannelCount(int32_t count) {
    // The count fixes the control's width through ComputeLayout; negative counts become 0.
    m_visibleChannelCount = std::max(0, count);
    {
        TRepaintGuard guard(m_painting);
        ComputeLayout();
        PlaceButtons();
    }
    Repaint();
}

void TQZTimeLine::SetCurrentTime(TUTCTime time) {
    if (m_currentTime == 0) {
        // Never set before: no event. The ranges follow the new time, so that the window shows it.
        m_currentTime = time;
        RecomputeRanges();
        Repaint();
        return;
    }
    const int32_t p = SecondsPerPixel();
    // Both times are rounded down before they are compared, so the difference is in whole rows. At
    // 8 seconds per pixel, going from 20.5 to 25 seconds compares 16 with 24 and scrolls one row;
    // going to 23 seconds scrolls none.
    const int64_t seconds = (TimeLineRoundDown(time, p) - TimeLineRoundDown(m_currentTime, p)) / 1000;
    m_currentTime = time;
    if (seconds != 0) ScrollBySeconds(seconds);
    Repaint();
    // Raised even when the time is the same as before, as when SetZoom passes the current one.
    if (OnDateTimeChange) OnDateTimeChange(time);
}

void TQZTimeLine::ScrollBySeconds(int64_t seconds) {
    const int32_t p = SecondsPerPixel();
    // With 24 seconds at 8 per pixel, the bitmaps move by 3 rows and both ranges by 24000
    // milliseconds.
    const int64_t rows = seconds / p;
    if (rows != 0) {
        // The bitmaps move against the cached range as it is before the move.
        for (const auto& channel : m_channels)
            channel->ShiftBitmap(rows);
        const int64_t shift = rows * p * 1000;
        m_visible.Start += shift;
        m_visible.End += shift;
        m_cached.Start += shift;
        m_cached.End += shift;
        PublishWorkerView();
    }
    // After the shift each channel asks for what the cached range now lacks. The ranges were
    // published before, so the worker does not judge the new pieces by the old place.
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    for (const auto& channel : m_channels)
        channel->NextRequest(pieces);
    QueuePieces(pieces);
}

// An index out of range is ignored and the zoom stays as it was.
void TQZTimeLine::SetZoom(int32_t index) {
    if (index < 0 || index > kTimeLineMaxZoom) return;
    m_zoom = index;
    for (QAction* action : ZoomMenu->actions())
        action->setChecked(action->data().toInt() == index);
    ZoomDropDown->setText(kTimeLineZooms[size_t(index)].Caption);
    RefreshScreen();
    // The ranges are built anew, since the length of a row has changed. The SetCurrentTime after
    // it gets the same time, so it scrolls nothing and only repaints and raises the event.
    RecomputeRanges();
    SetCurrentTime(m_currentTime);
    // What is loaded belongs to the old resolution, so every channel asks again.
    ReloadAllChannels();
    RestartRefreshTimer();
    Repaint();
}

int32_t TQZTimeLine::SecondsPerPixel() const {
    return TimeLineSecondsPerPixel(m_zoom, m_channelArea.Height());
}

// In milliseconds, as QTimer takes it. It grows with the seconds per pixel, so both the zoom and
// the height change it, and SetZoom and resizeEvent restart the timer.
int32_t TQZTimeLine::RefreshInterval() const {
    return SecondsPerPixel() * kTimeLineZooms[size_t(m_zoom)].RefreshFactor;
}

// Both ranges have the same middle and the same row length and differ only in their number of
// rows, so a visible row matches a cached row at a fixed distance.
void TQZTimeLine::RecomputeRanges() {
    const int32_t p = SecondsPerPixel();
    m_visible = TimeLineRange(m_currentTime, p, m_channelArea.Height());
    m_cached = TimeLineRange(m_currentTime, p, kTimeLineCacheHeight);
    PublishWorkerView();
}

void TQZTimeLine::RestartRefreshTimer() {
    if (!m_handleCreated || !m_enableAutomaticRefresh) return;
    RefreshTimer->start(std::max(1, RefreshInterval()));
}

void TQZTimeLine::RefreshTimerTimer() {
    if (!isVisible() || m_channels.empty()) return;
    TQZTimeLineDataRequest request;
    for (const auto& channel : m_channels)
        channel->RefreshRequest(request);
    QueueDataRequest(request);
    bool behind = false;
    // A channel whose loaded data ends before the current time is behind, and one is enough for
    // the event. Channels that have loaded nothing yet have no valid time and do not count.
    for (const auto& channel : m_channels)
        if (TimeLineTimeValid(channel->LastLoadedTime) && channel->LastLoadedTime < m_currentTime)
            behind = true;
    if (behind && OnRefreshImages) OnRefreshImages(this);
}

// The queue and the channels' wait lists must be cleared together: a channel that still waited for
// a dropped item would not ask for that piece again.
void TQZTimeLine::ReloadAllChannels() {
    if (m_worker) m_worker->ClearQueue();
    PublishWorkerView();
    for (const auto& channel : m_channels) {
        channel->Requested = false;
        channel->WaitList.clear();
        channel->RequestData();
    }
}

// ---------------------------------------------------------------------------------------------------------
// The data worker

void TQZTimeLine::PublishWorkerView() {
    // The worker must not touch the channels or the layout, which belong to this thread, so it
    // gets a copy under the lock. Call this after changing the ranges, the connection or the
    // channels.
    std::lock_guard guard(m_viewLock);
    m_view.Enabled = m_connected;
    m_view.Cached = m_cached;
    m_view.SecondsPerPixel = SecondsPerPixel();
    m_view.Visible.clear();
    for (const auto& channel : m_channels)
        if (channel->GetVisible()) m_view.Visible.push_back(channel->SubDeviceID);
}

// Tells whether an item is still worth fetching: its channel must be visible and one end of the
// piece must lie inside the cached range. It reads only the published view, so it may run outside
// the control's thread.
bool TQZTimeLine::WorkerItemNeeded(const TQZGetDataThreadObject& item) {
    std::lock_guard guard(m_viewLock);
    bool shown = false;
    for (const TQZTimeLineDataChannelRequest& piece : item.Request.Channels)
        if (std::find(m_view.Visible.begin(), m_view.Visible.end(), piece.SubDeviceID) !=
            m_view.Visible.end())
            shown = true;
    if (!shown) return false;
    const TQZTimeLineRange& cached = m_view.Cached;
    const bool startInside = item.PieceStart > cached.Start && item.PieceStart < cached.End;
    const bool endInside = item.PieceEnd > cached.Start && item.PieceEnd < cached.End;
    // A start inside the range is enough while connected, at any resolution. An end inside counts
    // only at the current resolution.
    return (m_view.Enabled && startInside) || (endInside && item.Resolution == m_view.SecondsPerPixel);
}

void TQZTimeLine::QueueDataRequest(const TQZTimeLineDataRequest& request) {
    if (!m_worker) return;
    const TUTCTime now = GetUTCNow();
    const int32_t p = SecondsPerPixel();
    // One item for each piece, so that each is judged, answered or dropped by itself. The
    // resolution goes along, because the zoom may change before the answer comes.
    for (const TQZTimeLineDataChannelRequest& piece : request.Channels) {
        auto item = std::make_unique<TQZGetDataThreadObject>();
        item->Request.RequestTime = now;
        item->Request.SecondsPerPixel = p;
        item->Request.Channels.push_back(piece);
        item->PieceEnd = piece.EndTime;
        item->PieceStart = piece.StartTime;
        item->Resolution = p;
        m_worker->Queue(std::move(item));
    }
}

void TQZTimeLine::QueuePieces(const std::vector<TQZTimeLineDataChannelRequest>& pieces) {
    if (pieces.empty()) return;
    TQZTimeLineDataRequest request;
    request.Channels = pieces;
    QueueDataRequest(request);
}

// Takes an item back from the worker in one of three ways: drawn, given up so that it can be asked
// again, or asked again because the zoom or the height has changed since.
void TQZTimeLine::HandleDataResponse(TQZGetDataThreadObject& item, int32_t code) {
    // The pieces come from the request: an item that was not answered carries an empty response.
    if (item.Resolution == SecondsPerPixel()) {
        if (code == kTimeLineAnswerDrawn) {
            // A channel may have been removed while its item was under way; then nothing is found
            // and the answer is dropped.
            for (const TQZTimeLineDataChannelResponse& response : item.Response.Channels)
                if (TQZTimeLineChannel* channel = FindChannel(response.SubDeviceID))
                    channel->DrawResponse(response);
        } else {
            for (const TQZTimeLineDataChannelRequest& piece : item.Request.Channels)
                if (TQZTimeLineChannel* channel = FindChannel(piece.SubDeviceID))
                    channel->RemoveWaiting(piece.EndTime, piece.StartTime);
        }
        return;
    }
    // Asked at an old resolution: asked again at the current one.
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    for (const TQZTimeLineDataChannelRequest& piece : item.Request.Channels) {
        TQZTimeLineChannel* channel = FindChannel(piece.SubDeviceID);
        if (!channel) continue;
        // The old entry leaves the wait list first, so that it does not keep AskRange from asking
        // for the same stretch.
        channel->RemoveWaiting(piece.EndTime, piece.StartTime);
        channel->AskRange(piece.StartTime, piece.EndTime, SecondsPerPixel(), pieces);
    }
    QueuePieces(pieces);
    if (!pieces.empty()) RefreshScreen();
}

QRgb TQZTimeLine::DataColor(uint8_t value, int kind) const {
    if (value == 0) return kTimeLineBackColor;
    // Three times the seconds of a row count as full. At 8 seconds per pixel that is 24: a value
    // of 12 takes the middle of the palette, and 24 or more its last colour.
    const double full = double(std::max(1, SecondsPerPixel())) * 3;
    const int index =
        std::min(int(std::nearbyint(value / full * kTimeLinePaletteSize)), kTimeLinePaletteSize - 1);
    return Palette(kind)[size_t(index)];
}

void TQZTimeLine::PaintChannel(TQZTimeLineChannel* channel) {
    // Inside a batch nothing is drawn, as the Repaint at its end draws all the channels anyway.
    // Otherwise only this channel is painted over the buffer.
    if (!m_handleCreated || m_backBuffer.isNull() || m_painting) return;
    {
        QPainter painter(&m_backBuffer);
        channel->PaintTo(painter);
    }
    RefreshScreen();
}

void TQZTimeLine::EnterSizeMove() {
    m_dragging = true;
}

void TQZTimeLine::ExitSizeMove() {
    m_dragging = false;
    // Requests from along the way are dropped, and the channels load the place where the drag
    // ended.
    ReloadAllChannels();
}

void TQZTimeLine::MouseWheelScroll(QPoint, int32_t delta) {
    // Four rows for each wheel event, however large its delta: 32 seconds at 8 per pixel. Turning
    // up goes to earlier times, which lie higher on the line.
    const int64_t step = int64_t(SecondsPerPixel()) * 4 * 1000;
    if (delta > 0)
        SetCurrentTime(m_currentTime - step);
    else if (delta < 0)
        SetCurrentTime(m_currentTime + step);
    if (OnMouseWheel) OnMouseWheel(delta);
}

// ---------------------------------------------------------------------------------------------------------
// Buttons and menus

void TQZTimeLine::ButtonClick(TQZTimeLineButton button) {
    switch (button) {
    case tlbPlayBackward:
        SetPlayState(true, true);
        break;
    case tlbStop:
        SetStopState(true);
        break;
    case tlbPlayForward:
        SetPlayState(false, true);
        break;
    case tlbPrevTime:
    case tlbNextTime:
    case tlbPrevEvent:
    case tlbNextEvent:
        // These four only report; the handler moves the time. The focus goes to the control so
        // that the arrow keys, which report the same four, work next.
        if (OnButtonClick) OnButtonClick(button);
        setFocus();
        break;
    case tlbZoomIn:
        // At the end of the zoom range a press does nothing and is not reported. Otherwise the
        // handler is called with the new zoom already set.
        if (m_zoom <= 0) break;
        SetZoom(m_zoom - 1);
        if (OnButtonClick) OnButtonClick(button);
        break;
    case tlbZoomOut:
        if (m_zoom >= kTimeLineMaxZoom) break;
        SetZoom(m_zoom + 1);
        if (OnButtonClick) OnButtonClick(button);
        break;
    }
}

void TQZTimeLine::ZoomMenuClick(int32_t index) {
    // Kept before SetZoom overwrites it. Smaller indexes are closer zooms, so going from 3 to 1
    // reports one zoom in, not two.
    const int32_t old = m_zoom;
    SetZoom(index);
    // A zoom chosen from the menu reports as the button that goes the same way.
    if (index != old && OnButtonClick) OnButtonClick(index < old ? tlbZoomIn : tlbZoomOut);
}

void TQZTimeLine::SpeedMenuClick(int32_t speed) {
    m_speed = speed;
    for (QAction* action : SpeedMenu->actions())
        action->setChecked(action->data().toInt() == speed);
    SpeedDropDown->setText(QString("%1x").arg(speed));
    if (OnSpeedChange) OnSpeedChange(speed);
}

// Shows the running direction in colour with its pressed picture and the other one in grey. With
// fire false only the look changes, so a state set from outside is not reported back.
void TQZTimeLine::SetPlayState(bool backward, bool fire) {
    if (fire && OnButtonClick) OnButtonClick(backward ? tlbPlayBackward : tlbPlayForward);
    TQZTimeLineGlyphButton* forward = SpeedButtons[tlbPlayForward];
    TQZTimeLineGlyphButton* back = SpeedButtons[tlbPlayBackward];
    if (backward) {
        back->SetGlyph(m_buttons.PlayBackwardDown());
        back->SetGrey(false);
        forward->SetGlyph(m_buttons.PlayForward());
        forward->SetGrey(true);
    } else {
        forward->SetGlyph(m_buttons.PlayForwardDown());
        forward->SetGrey(false);
        back->SetGlyph(m_buttons.PlayBackward());
        back->SetGrey(true);
    }
    m_playing = true;
}

void TQZTimeLine::SetStopState(bool fire) {
    if (fire && OnButtonClick) OnButtonClick(tlbStop);
    SpeedButtons[tlbPlayForward]->SetGlyph(m_buttons.PlayForward());
    SpeedButtons[tlbPlayForward]->SetGrey(true);
    SpeedButtons[tlbPlayBackward]->SetGlyph(m_buttons.PlayBackward());
    SpeedButtons[tlbPlayBackward]->SetGrey(true);
    m_playing = false;
}

void TQZTimeLine::SetButtonHint(TQZTimeLineButton button, const std::string& text) {
    if (button < 0 || button >= kTimeLineButtonCount) return;
    SpeedButtons[size_t(button)]->setToolTip(QString::fromStdString(text));
}

// ---------------------------------------------------------------------------------------------------------
// Channels

TQZTimeLineChannel* TQZTimeLine::Channel(int index) const {
    return index >= 0 && index < ChannelCount() ? m_channels[size_t(index)].get() : nullptr;
}

TQZTimeLineChannel* TQZTimeLine::FindChannel(const TGUID& id) const {
    for (const auto& channel : m_channels)
        if (channel->SubDeviceID == id) return channel.get();
    return nullptr;
}

void TQZTimeLine::AddChannel(const std::string& name, const std::string& category, int32_t position,
                             const TGUID& id) {
    // An ID has one channel at most; adding it again changes nothing, not even the name or the
    // position.
    if (FindChannel(id)) return;
    const int count = ChannelCount();
    // A position outside the list appends: with 3 channels, 7 and -1 both become 3.
    if (position < 0 || position > count) position = count;
    const TQZTimeLineRect rect{0, m_channelArea.Top, kTimeLineColumnWidth, m_channelArea.Bottom};
    {
        TRepaintGuard guard(m_painting);
        m_channels.insert(m_channels.begin() + position,
                          std::make_unique<TQZTimeLineChannel>(this, position, rect, id, name, category));
        // The insertion moved the later channels up, so all positions are counted again.
        for (int i = 0; i < ChannelCount(); ++i)
            m_channels[size_t(i)]->Position = i;
        UpdateScrollBar();
        UpdateChannels();
    }
    Repaint();
}

void TQZTimeLine::RemoveChannel(const TGUID& id) {
    const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                                 [&](const auto& channel) { return channel->SubDeviceID == id; });
    if (it == m_channels.end()) return;
    bool wasSelected = false;
    {
        TRepaintGuard guard(m_painting);
        wasSelected = (*it)->Selected;
        // The plain pointer leaves the selection before the channel is destroyed in the next line.
        m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), it->get()), m_selection.end());
        m_channels.erase(it);
        PublishWorkerView();
        for (int i = 0; i < ChannelCount(); ++i)
            m_channels[size_t(i)]->Position = i;
        UpdateScrollBar();
        // Removing a selected channel clears the whole selection, including other channels
        // selected with it. The event waits until the guard has ended, so its handler sees the
        // finished state.
        if (wasSelected) {
            for (TQZTimeLineChannel* channel : m_selection)
                channel->Selected = false;
            m_selection.clear();
        }
        UpdateChannels();
    }
    if (wasSelected) FireSubDeviceSelect();
    Repaint();
}

void TQZTimeLine::SelectChannel(const TGUID& id) {
    for (TQZTimeLineChannel* channel : m_selection)
        channel->Selected = false;
    m_selection.clear();
    // A null or unknown ID selects nothing; the event is still raised, with GUID_NULL.
    if (TQZTimeLineChannel* channel = IsNullGUID(id) ? nullptr : FindChannel(id)) {
        channel->Selected = true;
        m_selection.push_back(channel);
    }
    FireSubDeviceSelect();
    Repaint();
}

void TQZTimeLine::FireSubDeviceSelect() {
    // Reports an ID only for exactly one selected channel; none and several both give GUID_NULL.
    if (OnSubDeviceSelect)
        OnSubDeviceSelect(m_selection.size() == 1 ? m_selection[0]->SubDeviceID : GUID_NULL);
}

std::vector<TGUID> TQZTimeLine::GetSelectedChannels() const {
    std::vector<TGUID> ids;
    for (const TQZTimeLineChannel* channel : m_selection)
        ids.push_back(channel->SubDeviceID);
    return ids;
}

std::string TQZTimeLine::GetChannelName(const TGUID& id) const {
    const TQZTimeLineChannel* channel = FindChannel(id);
    // Unlike the other lookups, an unknown ID is an error here.
    if (!channel) throw Exception("Channel not found");
    return channel->Name;
}

void TQZTimeLine::SetConnected(bool connected) {
    m_connected = connected;
    // Changing the enabled state leads to changeEvent, which publishes the view and updates the
    // channels' visibility. Both read m_connected, so it must be set before.
    setEnabled(connected);
    Repaint();
}

int TQZTimeLine::VisibleColumnCount() const {
    // With 10 channels, the first visible at 7 and room for 8, 3 columns are shown.
    return std::clamp(ChannelCount() - m_firstVisible, 0, m_columnsThatFit);
}

void TQZTimeLine::UpdateScrollBar() {
    const int count = ChannelCount();
    ScrollBar->setPageStep(std::max(1, m_columnsThatFit));
    if (count > m_columnsThatFit) {
        // The value is the index of the first visible channel: 10 channels with room for 8 scroll
        // from 0 to 2.
        ScrollBar->setMaximum(count - m_columnsThatFit);
        ScrollBar->setEnabled(true);
    } else {
        ScrollBar->setMaximum(0);
        ScrollBar->setEnabled(false);
        ScrollBar->setValue(0);
    }
    // Read back, because a smaller maximum may have lowered the value.
    m_firstVisible = ScrollBar->value();
}

void TQZTimeLine::ScrollBarChange(int value) {
    m_firstVisible = value;
    {
        TRepaintGuard guard(m_painting);
        UpdateChannels();
    }
    Repaint();
}

void TQZTimeLine::UpdateChannels() {
    for (int i = 0; i < ChannelCount(); ++i) {
        TQZTimeLineChannel* channel = m_channels[size_t(i)].get();
        // The first visible channel starts at x = 5. Channels scrolled out to the left get smaller
        // or negative positions and are hidden below.
        const int left = (i - m_firstVisible) * kTimeLineColumnWidth + 5;
        channel->SetRect({left, m_channelArea.Top, left + kTimeLineColumnWidth, m_channelArea.Bottom});
        channel->SetVisible(m_connected && i >= m_firstVisible && i < m_firstVisible + m_columnsThatFit);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Layout

void TQZTimeLine::ComputeLayout() {
    const int width = m_visibleChannelCount * kTimeLineColumnWidth + 29;
    // setFixedWidth can cause a resize event, which comes back here; the test stops that from
    // repeating.
    if (minimumWidth() != width || maximumWidth() != width || this->width() != width) setFixedWidth(width);
    const int clientRight = width;
    const int clientBottom = height();
    m_dateBox = {4, 4, clientRight - 20, 4 + 30};
    m_channelArea = {4, m_dateBox.Bottom + 74, clientRight - 20,
                     clientBottom - (m_showExportButton ? 27 : 5)};
    // The area is 24 pixels narrower than the control, so the width chosen above leaves room for
    // the wanted columns and 5 pixels.
    m_columnsThatFit = std::max(0, m_channelArea.Width()) / kTimeLineColumnWidth;
    // The same row that TimeLineRange gives the current time, half the height below the top. From
    // 108 to 373 there are 265 rows, and both ways lead to 240.
    m_currentTimeY = (m_channelArea.Top + m_channelArea.Bottom) / 2;
    // The ranges depend on the area's height and the channels on both, so the order here is area,
    // ranges, channels.
    RecomputeRanges();
    for (const auto& channel : m_channels)
        channel->SetTopBottom(m_channelArea.Top, m_channelArea.Bottom);
    UpdateScrollBar();
    UpdateChannels();
}

void TQZTimeLine::PlaceButtons() {
    const int centerX = (0 + width() - 16) / 2;
    const int firstRow = m_dateBox.Bottom + 4;
    // Three buttons of 25 pixels are 75 wide, so the row starts 37 to the left of the middle.
    for (int i = 0; i < 3; ++i)
        SpeedButtons[size_t(i)]->move(centerX + i * kButtonSize - 37, firstRow);
    const int secondRow = m_dateBox.Bottom + 29;
    SpeedButtons[tlbPrevTime]->move(m_channelArea.Left, secondRow);
    SpeedButtons[tlbNextTime]->move(m_channelArea.Left + kButtonSize, secondRow);
    SpeedButtons[tlbPrevEvent]->move(centerX - kButtonSize, secondRow);
    SpeedButtons[tlbNextEvent]->move(centerX, secondRow);
    SpeedButtons[tlbZoomIn]->move(m_channelArea.Right - 50, secondRow);
    SpeedButtons[tlbZoomOut]->move(m_channelArea.Right - 25, secondRow);
    SpeedDropDown->move(m_channelArea.Left, m_dateBox.Bottom + 5);
    ZoomDropDown->move(m_channelArea.Right - kDropDownWidth, m_dateBox.Bottom + 5);
    ExportButton->setGeometry(m_channelArea.Left, m_channelArea.Bottom + 2, m_channelArea.Width() + 2,
                              kExportHeight);
    ScrollBar->setGeometry(m_channelArea.Left + 1, m_dateBox.Bottom + 58,
                           std::max(0, m_channelArea.Width() - 2), kScrollBarHeight);
}

TQZTimeLineRect TQZTimeLine::RulerStrip() const {
    return {m_channelArea.Right + 3, m_channelArea.Top - 1, m_channelArea.Right + 16, m_channelArea.Bottom};
}

int TQZTimeLine::TimeToY(TUTCTime time) const {
    // Rounds down to the row that holds the time. At 8 seconds per pixel and a top of 108, 20.5
    // seconds after the start fall into row 2, y = 110; YToTime turns 110 back into 16 seconds,
    // the start of that row.
    return int(FloorDiv(FloorDiv(time - m_visible.Start, 1000), SecondsPerPixel())) + m_channelArea.Top;
}

TUTCTime TQZTimeLine::YToTime(int y) const {
    return m_visible.Start + int64_t(y - m_channelArea.Top) * SecondsPerPixel() * 1000;
}

int TQZTimeLine::CacheRow(TUTCTime time) const {
    // The row in a channel's cached bitmap. A result below 0 or beyond the cache height lies
    // outside the cached range.
    return int(FloorDiv(FloorDiv(time - m_cached.Start, 1000), SecondsPerPixel()));
}

// ---------------------------------------------------------------------------------------------------------
// Painting

void TQZTimeLine::Repaint() {
    // A call made while a guard is alive is lost, not put off, so a batch has to call Repaint
    // after its guard's block. The guard below also keeps channels from painting themselves while
    // all of them are drawn.
    if (!m_handleCreated || m_painting) return;
    TRepaintGuard guard(m_painting);
    try {
        CreateBackBuffer();
        PaintBackBuffer();
        RefreshScreen();
    } catch (const std::exception& e) {
        // A time the calendar cannot show (outside the zone table's years) must not end the event loop.
        DebugPrintProcException(e);
    }
}

void TQZTimeLine::PaintBackBuffer() {
    const TQZTimeLineRect& area = m_channelArea;
    QPainter painter(&m_backBuffer);
    // 1. The channel area (4 pixels wider) and its border.
    painter.fillRect(QRect(area.Left, area.Top, area.Width() + 4, area.Height()), QColor(kTimeLineBackColor));
    painter.setPen(QColor(kTimeLineBorderColor));
    painter.drawRect(QRect(area.Left, area.Top, area.Width() - 1, area.Height() - 1));

    // 2. Help lines, and the ticks at the area's top and bottom.
    const int lineRight = VisibleColumnCount() >= m_columnsThatFit ? area.Right + 3 : area.Right;
    painter.setPen(QColor(kTimeLineHelpLineColor));
    for (const TUTCTime t :
         TQZHelpLines::Times(m_visible.Start, m_visible.End, kTimeLineZooms[size_t(m_zoom)].HelpLineStep)) {
        const int y = TimeToY(t);
        // A line on the top row would cover the border.
        if (y > area.Top) painter.drawLine(area.Left + 1, y, lineRight - 1, y);
    }
    painter.setPen(QColor(kTimeLineBorderColor));
    painter.drawLine(area.Right, area.Top, area.Right + 4, area.Top);
    painter.drawLine(area.Right, area.Bottom - 1, area.Right + 4, area.Bottom - 1);

    // 3. The channels from the first visible one.
    const int last = m_firstVisible + VisibleColumnCount() - 1;
    for (int i = m_firstVisible; i <= last; ++i) {
        TQZTimeLineChannel* channel = m_channels[size_t(i)].get();
        if (m_connected) {
            channel->SetVisible(true);
            channel->PaintTo(painter);
        } else {
            channel->SetVisible(false);
        }
    }

    // 4. The ruler strip: the current time in the middle, the visible start and end at the ends.
    const QRect ruler = RulerStrip().ToQRect();
    painter.fillRect(ruler, QColor(kTimeLineBackColor));
    const QRect rulerText = ruler.adjusted(0, 2, 0, -2);
    const QString middle = LocalTimeText(m_currentTime);
    GDIP_DrawString(painter, middle, rulerText, 9, false, TQZTextAlign::Center, TQZTextAlign::Center, true,
                    kTimeLineRulerTextColor);
    // The ends share what the middle leaves: size 9, smaller when needed, the date dropped when even size 6
    // would run into the middle.
    const int room = (rulerText.height() - TextLength(middle, 9)) / 2 - 6;
    for (const auto& [time, align] :
         {std::pair{m_visible.Start, TQZTextAlign::Near}, std::pair{m_visible.End, TQZTextAlign::Far}}) {
        QString text = LocalDateText(time) + " " + LocalTimeText(time);
        int size = 9;
        while (size > 6 && TextLength(text, size) > room)
            --size;
        if (TextLength(text, size) > room) text = LocalTimeText(time);
        // When even the time alone is too long at the smallest size, that end stays empty.
        if (TextLength(text, size) <= room)
            GDIP_DrawString(painter, text, rulerText, size, false, align, TQZTextAlign::Center, true,
                            kTimeLineRulerTextColor);
    }

    // 5. The date box: date and weekday on the left, the time stretched over the right half.
    const QRect box = m_dateBox.ToQRect();
    GDIP_DrawRectangle(painter, box, kTimeLineBackColor, kTimeLineBorderColor);
    const int half = box.width() / 2;
    const QRect left(box.left() + 2, box.top() + 1, half - 2, box.height() - 2);
    const QDate date = LocalDate(m_currentTime);
    GDIP_DrawString(painter, LocalDateText(m_currentTime), left.adjusted(0, 0, 0, -left.height() / 2), 9,
                    false, TQZTextAlign::Center, TQZTextAlign::Center, false, qRgb(255, 255, 255));
    GDIP_DrawString(painter, QLocale::system().dayName(date.dayOfWeek(), QLocale::LongFormat),
                    left.adjusted(0, left.height() / 2, 0, 0), 9, false, TQZTextAlign::Center,
                    TQZTextAlign::Center, false, qRgb(255, 255, 255));
    DrawString_Fit(painter, LocalTimeText(m_currentTime),
                   QRect(box.left() + half, box.top() + 1, box.width() - half - 1, box.height() - 2),
                   qRgb(255, 255, 255));
    // The time the clock shows, for the walk hook ("viewStatus"): milliseconds since 1601 (UTC), then the
    // date and time as drawn.
    setProperty("viewStatus", QStringLiteral("time %1 shown %2 %3")
                                  .arg(m_currentTime)
                                  .arg(LocalDateText(m_currentTime), LocalTimeText(m_currentTime)));

    // 6. "Connection lost", or the line after the last visible channel. The control's own state: a disabled
    // main window (an export runs) does not make the site's connection lost.
    if (!m_connected) {
        GDIP_DrawString(painter, kConnectionLost, area.ToQRect(), 16, false, TQZTextAlign::Center,
                        TQZTextAlign::Center, true, kTimeLineRulerTextColor);
    } else if (!m_channels.empty()) {
        // The right edge of the last visible column, with the same 5 pixels that UpdateChannels
        // starts from.
        const int x = VisibleColumnCount() * kTimeLineColumnWidth + 5;
        painter.setPen(QColor(kTimeLineLastChannelLineColor));
        painter.drawLine(x, area.Top + 1, x, area.Bottom - 2);
    }
}

// Builds the picture paintEvent shows: three areas from the back buffer, then what changes often.
// The current time line, the hover and the export marker can thus go or move without painting the
// channels again.
void TQZTimeLine::RefreshScreen() {
    if (!m_handleCreated || m_backBuffer.isNull()) return;
    if (m_screen.size() != size()) m_screen = QImage(size(), QImage::Format_RGB32);
    m_screen.fill(kTimeLineBackColor);
    {
        // A soft bevel of one pixel around the control.
        QPainter painter(&m_screen);
        painter.setPen(QColor(96, 96, 96));
        painter.drawLine(0, 0, width() - 1, 0);
        painter.drawLine(0, 0, 0, height() - 1);
        painter.setPen(QColor(40, 40, 40));
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
    const TQZTimeLineRect& area = m_channelArea;
    CopyCanvasArea(m_backBuffer, m_screen, QRect(area.Left, area.Top, area.Width() + 4, area.Height()));
    CopyCanvasArea(m_backBuffer, m_screen, m_dateBox.ToQRect());
    CopyCanvasArea(m_backBuffer, m_screen, RulerStrip().ToQRect());
    // Opened only now, as an image takes one active painter at a time and the one for the bevel
    // has ended with its block.
    QPainter painter(&m_screen);
    if (m_connected && m_currentTimeY > area.Top && m_currentTimeY < area.Bottom - 1) {
        painter.setPen(QColor(kTimeLineCurrentTimeColor));
        painter.drawLine(area.Left + 1, m_currentTimeY, area.Right - 2, m_currentTimeY);
    }
    if (m_timeEditing) TimeEditor->show();
    // The export marker is drawn only on the screen: a copy from the back buffer erases it.
    if (m_exportControl) m_exportControl->MarkerY = -1;
    DrawHover(painter);
    painter.end();
    update();
}

void TQZTimeLine::HideHover() {
    if (!m_hoverDrawn) return;
    m_hoverDrawn = false;
    // The line is part of m_screen, so it goes only when the picture is built again without it.
    RefreshScreen();
}

// ---------------------------------------------------------------------------------------------------------
// Qt events

bool TQZTimeLine::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The hint belongs to the date box, and is hidden while editing.
        auto* help = static_cast<QHelpEvent*>(event);
        if (!m_timeEditing && m_dateBox.Contains(help->pos()))
            QToolTip::showText(help->globalPos(), toolTip(), this);
        else
            QToolTip::hideText();
        // Handled in both cases, so that Qt does not show the hint over the rest of the control.
        return true;
    }
    return QWidget::event(event);
}

void TQZTimeLine::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_handleCreated) HandleCreated();
}

void TQZTimeLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    {
        TRepaintGuard guard(m_painting);
        ComputeLayout();
        PlaceButtons();
        // A new height changes the seconds per pixel and the ranges, so the channels ask for what
        // they now lack and the timer gets its new interval.
        for (const auto& channel : m_channels)
            channel->RequestData();
    }
    RestartRefreshTimer();
    Repaint();
}

void TQZTimeLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_screen.isNull())
        painter.fillRect(rect(), QColor(kTimeLineBackColor));
    else
        painter.drawImage(0, 0, m_screen);
}

void TQZTimeLine::wheelEvent(QWheelEvent* event) {
    MouseWheelScroll(event->position().toPoint(), event->angleDelta().y());
    // Accepted, so that a scrolling parent does not move as well.
    event->accept();
}

void TQZTimeLine::keyPressEvent(QKeyEvent* event) {
    TQZTimeLineButton button;
    switch (event->key()) {
    case Qt::Key_Left:
        button = tlbPrevEvent;
        break;
    case Qt::Key_Up:
        button = tlbPrevTime;
        break;
    case Qt::Key_Right:
        button = tlbNextEvent;
        break;
    case Qt::Key_Down:
        button = tlbNextTime;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // While the time is edited the arrow keys are swallowed without a report. The keys call the
    // handler directly and leave the focus where it is.
    if (!m_timeEditing && OnButtonClick) OnButtonClick(button);
    event->accept();
}

void TQZTimeLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Also comes when a parent window is disabled or enabled, not just from SetConnected.
    if (event->type() == QEvent::EnabledChange) {
        PublishWorkerView();
        {
            TRepaintGuard guard(m_painting);
            UpdateChannels();
        }
        Repaint();
    }
}

bool TQZTimeLine::eventFilter(QObject* watched, QEvent* event) {
    // The pointer over a button: the hover line goes.
    if (event->type() == QEvent::Enter) HideHover();
    // The event is only watched, never consumed, so the buttons work as usual.
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------

std::function<IQZShellTimeLine*(QWidget* parent)> TimeLineFactory() {
    return [](QWidget* parent) -> IQZShellTimeLine* {
        auto* timeLine = new TQZTimeLine(parent);
        // The default pictures are set before the caller gets the control, because Init copies
        // them to the buttons. The widget belongs to its parent.
        AssignDefaultTimeLineGlyphs(timeLine->Buttons());
        return timeLine;
    };
}

void InstallTimeLine() {
    MainFormFactories().TimeLine = TimeLineFactory();
}

// ---------------------------------------------------------------------------------------------------------
// Text helpers shared with the interaction's source

QString TimeLineTimeSeparator() {
    // The helpers above are in an unnamed namespace and cannot be reached from another source
    // file, so these functions pass the calls on.
    return TimeSeparator();
}

QString TimeLineLocalTimeText(TUTCTime time) {
    return LocalTimeText(time);
}

QString TimeLineLocalDateText(TUTCTime time) {
    return LocalDateText(time);
}

QString TimeLineDurationText(int64_t milliseconds) {
    // Negative lengths show as zero and parts of a second are dropped. Hours do not wrap at 24:
    // 90061000 milliseconds give 25:01:01.
    const int64_t seconds = std::max<int64_t>(0, milliseconds) / 1000;
    const QString s = TimeSeparator();
    return QString("%1%2%3%4%5")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg(s)
        .arg((seconds / 60) % 60, 2, 10, QChar('0'))
        .arg(s)
        .arg(seconds % 60, 2, 10, QChar('0'));
}

#include "moc_QZTimeLine.cpp"
