// How the operator works the timeline: dragging through time with the right button, the hover line and its
// box, double click and the typed time, selecting channels (at most four) and moving one sideways, and the
// Export button with the export range selection (TQZTimeLine::TExportControl).
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

#include "foundation/QZBaseException.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "playback/timeline/QZTimeLine.h"
#include "uikit/QZDialogs.h"

namespace {

constexpr int kMaxSelected = 4;
constexpr uint32_t kDragStepMs = 15;
constexpr int kDragScrollPixels = 6;
constexpr uint32_t kMoveOutsideDelayMs = 500;
constexpr int kHoverBoxOffset = 22;
constexpr QRgb kInfoColor = qRgb(255, 255, 225);
constexpr QRgb kMarkerColor = qRgb(0, 255, 0);

const char* const kOnlyChannels = "Only %d channel can be selected.";
const char* const kNoExportWhilePlaying = "You cannot export, during playback.";
const char* const kSelectVideoChannel = "To export video from a device, please select a video channel first.";
const char* const kNonVideoChannel = "You cannot export video, from non-video channel.";
const char* const kSelectBeginning = "Select beginning of export";
const char* const kSelectEnd = "Select end of export";
const char* const kCancelCaption = "Cancel";
const char* const kExportCaptionTimeLineInteraction = "Export";

QFont HoverFont() {
    QFont font("Tahoma");
    font.setPixelSize(TimeLinePointsToPixels(8));
    font.setBold(true);
    return font;
}

// Holds back repaints while a batch of changes is made.
class TRepaintGuardScope {
  public:
    // The earlier value is put back rather than false, so a guard set inside another one does not
    // release the outer one.
    explicit TRepaintGuardScope(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~TRepaintGuardScope() { m_flag = m_old; }
    TRepaintGuardScope(const TRepaintGuardScope&) = delete;
    TRepaintGuardScope& operator=(const TRepaintGuardScope&) = delete;

  private:
    bool& m_flag;
    bool m_old;
};

// The double modulo keeps the remainder positive for times before zero, where % alone gives a
// negative one. 12345 becomes 12999, and -1500 becomes -1001, the last millisecond of its own
// second.
TUTCTime With999Milliseconds(TUTCTime time) {
    return time - (((time % 1000) + 1000) % 1000) + 999;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The export range selection

TQZTimeLine::TExportControl::TExportControl(TQZTimeLine* owner) : m_owner(owner) {
    // The selection mode lasts as long as this object: playback buttons are off and the Export
    // button reads Cancel until the destructor undoes both. The owner's buttons must therefore
    // exist before it is made and outlive it.
    for (const TQZTimeLineButton button : {tlbPlayBackward, tlbStop, tlbPlayForward})
        owner->SpeedButtons[size_t(button)]->setEnabled(false);
    owner->SpeedButtons[tlbStop]->SetGrey(true);
    owner->ExportButton->setText(kCancelCaption);
}

TQZTimeLine::TExportControl::~TExportControl() {
    for (const TQZTimeLineButton button : {tlbPlayBackward, tlbStop, tlbPlayForward})
        m_owner->SpeedButtons[size_t(button)]->setEnabled(true);
    m_owner->SpeedButtons[tlbStop]->SetGrey(false);
    m_owner->ExportButton->setText(kExportCaptionTimeLineInteraction);
}

void TQZTimeLine::TExportControl::SetFollow(bool follow) {
    m_follow = follow;
    if (!follow) m_owner->RefreshScreen();
}

// Called for each step of a running export; without follow mode the step is ignored. The view is
// moved first if the time lies outside it, and the marker is then drawn for the channel the step
// belongs to.
void TQZTimeLine::TExportControl::ProgressMarker(const TGUID& subDeviceID, TUTCTime time) {
    if (!m_follow) return;
    m_owner->RefreshScreen();
    const TQZTimeLineRange visible = m_owner->VisibleRange();
    if (time < visible.Start) {
        m_owner->SetTime(time);
    } else if (time > visible.End) {
        // A sixth of the visible span's seconds, counted in minutes: the view leaves the export behind, and
        // the next step, finding its time before the visible start, brings the view onto that time.
        const int64_t step = int64_t(kTimeLineZooms[size_t(m_owner->GetZoom())].VisibleSpan / 6) * 60 * 1000;
        m_owner->SetTime(m_owner->GetCurrentTime() + step);
    }
    MarkerChannel = subDeviceID;
    // Must come after SetTime, because the row of a time depends on the visible range. A row
    // outside the channel area is dropped by DrawExportMarker.
    MarkerY = m_owner->TimeToY(time);
    m_owner->DrawExportMarker();
}

void TQZTimeLine::TExportControl::SetRange(TUTCTime start, TUTCTime end) {
    // Both ends first, then put in order: a new range before the old one must not keep the old start.
    StartTime = std::min(start, end);
    EndTime = std::max(start, end);
    // With both ends marked as chosen, mouse moves no longer stretch the range. Unlike a range
    // finished by clicks, the control stays alive here.
    StartChosen = true;
    EndChosen = true;
    m_owner->Repaint();
}

void TQZTimeLine::DrawExportMarker() {
    if (!m_exportControl || m_screen.isNull()) return;
    const int y = m_exportControl->MarkerY;
    // The first and the last row of the area are left out; -1 stands for no marker on screen.
    if (y <= m_channelArea.Top || y >= m_channelArea.Bottom - 1) {
        m_exportControl->MarkerY = -1;
        return;
    }
    QPainter painter(&m_screen);
    // XOR keeps the line visible on whatever lies below it, but a second drawing on the same row
    // would erase it. The line is inset within the column: for one from 0 to 21 it runs from x = 2
    // to 18.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QColor(kMarkerColor));
    for (const TQZTimeLineChannel* channel : m_selection)
        if (channel->SubDeviceID == m_exportControl->MarkerChannel && channel->GetVisible())
            painter.drawLine(channel->GetRect().Left + 2, y, channel->GetRect().Right - 3, y);
    painter.end();
    update();
}

// Destroying the control is what switches the buttons and the caption back.
void TQZTimeLine::CancelExportSelection() {
    m_exportControl.reset();
    Repaint();
}

void TQZTimeLine::ExportButtonClick() {
    // Gives the focus back to the timeline on every way out of the click, early returns included.
    struct TFocusBack {
        TQZTimeLine* TimeLine;
        ~TFocusBack() { TimeLine->setFocus(); }
    } focusBack{this};
    if (m_playing) {
        ShowInfo(kNoExportWhilePlaying);
        return;
    }
    if (!OnExport) return;
    // The same button serves as Cancel while a selection is under way.
    if (m_exportControl) {
        CancelExportSelection();
        return;
    }
    if (m_selection.empty()) {
        ShowInfo(kSelectVideoChannel);
        return;
    }
    // One camera among the selected channels is enough; the others may be of any category.
    if (std::none_of(m_selection.begin(), m_selection.end(),
                     [](const TQZTimeLineChannel* channel) { return channel->Category == "Camera"; })) {
        ShowInfo(kNonVideoChannel);
        return;
    }
    bool accept = true;
    // The first argument tells the handler the stage: true asks whether a selection may begin,
    // with no range yet, and false later delivers the chosen range. Accept starts as true, so a
    // handler that leaves it alone agrees.
    OnExport(true, 0, 0, accept);
    // The handler may have set up a control itself. Replacing that one would build the new control
    // first and destroy the old one after it, and the old destructor would enable the playback
    // buttons again in the middle of the selection.
    if (accept && !m_exportControl) {
        m_exportControl = std::make_unique<TExportControl>(this);
        Repaint();
    }
}

// Expects m_exportControl to exist. The first click sets the start, the second sets the end,
// reports the range and closes the selection.
void TQZTimeLine::ExportRangeClick(QPoint at) {
    const TUTCTime time = YToTime(at.y());
    TExportControl& control = *m_exportControl;
    if (!control.StartChosen) {
        control.StartTime = time;
        control.EndTime = time;
        control.StartChosen = true;
        // Sets the hover time to the start itself, so the hint changes to the end of the export
        // without waiting for a mouse move.
        m_hoverTime = time;
        Repaint();
        return;
    }
    // A second click on the same time would give an empty range, so it is ignored and the
    // selection goes on.
    if (time == control.StartTime) return;
    TUTCTime start = control.StartTime;
    TUTCTime end = time;
    // The clicks may come in either order: 10:00 followed by 9:40 gives 9:40 to 10:00.
    if (end < start) std::swap(start, end);
    control.StartTime = start;
    control.EndTime = end;
    control.EndChosen = true;
    bool accept = true;
    if (OnExport) OnExport(false, start, end, accept);
    // The reference control points into the object destroyed here, so nothing below may use it.
    m_exportControl.reset();
    // Puts hovering back to its initial state: the next move only records the pointer, and the one
    // after it shows the line again.
    m_hoverY = -1;
    m_hoverDrawn = false;
    Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// Hover

QStringList TQZTimeLine::HoverLines() const {
    QStringList lines{TimeLineLocalDateText(m_hoverTime) + " " + TimeLineLocalTimeText(m_hoverTime)};
    if (m_exportControl) {
        // A pointer above the chosen start would become the new beginning, since the two ends get
        // swapped: with a start at 10:00, hovering at 9:50 asks for the beginning and 10:10 for
        // the end.
        const bool beginning = !m_exportControl->StartChosen || m_hoverTime < m_exportControl->StartTime;
        lines << (beginning ? kSelectBeginning : kSelectEnd);
    }
    return lines;
}

QRect TQZTimeLine::HoverBox() const {
    const QFontMetrics metrics(HoverFont());
    int width = 0;
    const QStringList lines = HoverLines();
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // The added 8 and 4 pixels are the margins of 4 and 2 on either side that DrawHover takes off
    // again for the text; change them together.
    width += 8;
    const int height = int(lines.size()) * metrics.height() + 4;
    const int left = (m_channelArea.Left + m_channelArea.Right - width) / 2;
    int top = m_hoverY + kHoverBoxOffset;
    // Near the bottom the box is pushed up to stay inside the area. With Bottom 500, the pointer
    // at 470 and a height of 30, top would be 492 and becomes 469.
    if (top + height > m_channelArea.Bottom - 1) top = m_channelArea.Bottom - 1 - height;
    return QRect(left, top, width, height);
}

void TQZTimeLine::DrawHover(QPainter& painter) {
    const TQZTimeLineRect& area = m_channelArea;
    if (!m_hoverDrawn || m_hoverY <= area.Top || m_hoverY >= area.Bottom - 1) return;
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QColor(kTimeLineHoverColor));
    painter.drawLine(area.Left + 1, m_hoverY, area.Right - 2, m_hoverY);
    // Ends XOR drawing before the box is painted; otherwise its colours would mix with the picture
    // below.
    painter.restore();
    const QRect box = HoverBox();
    GDIP_DrawRectangle(painter, box, kInfoColor, kTimeLineBorderColor);
    painter.save();
    painter.setFont(HoverFont());
    painter.setPen(Qt::black);
    painter.drawText(box.adjusted(4, 2, -4, -2), Qt::AlignHCenter | Qt::AlignVCenter,
                     HoverLines().join('\n'));
    painter.restore();
}

// ---------------------------------------------------------------------------------------------------------
// Dragging

void TQZTimeLine::StartDragging() {
    m_dragging = true;
    m_lastDragTick = GetTickCount();
    setCursor(Qt::PointingHandCursor);
    HideHover();
    if (OnDragChange) OnDragChange(tldStart);
}

// Can be called at any time. The pressed state is always cleared, while tldStop is sent only if a
// drag had really begun, so it pairs with tldStart.
void TQZTimeLine::StopDragging() {
    m_rightDown = false;
    if (!m_dragging) return;
    m_dragging = false;
    unsetCursor();
    if (OnDragChange) OnDragChange(tldStop);
}

void TQZTimeLine::DragMove(QPoint at) {
    const uint32_t now = GetTickCount();
    // A move that comes too early is dropped without touching m_dragPoint, so its distance is
    // contained in the next one that counts.
    if (now - m_lastDragTick < kDragStepMs) return;
    m_lastDragTick = now;
    const int dx = at.x() - m_dragPoint.x();
    // One column per accepted move, however far the pointer went. Since m_dragPoint moves along
    // each time, a slow sideways drift of 6 pixels or less per step never adds up to a scroll.
    if (dx < -kDragScrollPixels)
        ScrollChannels(1);
    else if (dx > kDragScrollPixels)
        ScrollChannels(-1);
    // At 60 seconds per pixel, 10 pixels down give 10 * 60 * 1000 = 600000 ms, ten minutes back.
    // The 64-bit factor comes first so that the product is not computed in 32 bits.
    const int dy = at.y() - m_dragPoint.y();
    // Dragging down goes back in time.
    if (dy != 0) SetCurrentTime(m_currentTime - int64_t(dy) * SecondsPerPixel() * 1000);
    m_dragPoint = at;
}

void TQZTimeLine::ScrollChannels(int by) {
    if (!ScrollBar->isEnabled()) return;
    ScrollBar->setValue(std::clamp(ScrollBar->value() + by, ScrollBar->minimum(), ScrollBar->maximum()));
}

// ---------------------------------------------------------------------------------------------------------
// Selecting and moving channels

TQZTimeLineChannel* TQZTimeLine::ChannelAt(QPoint at) const {
    for (int i = m_firstVisible; i < m_firstVisible + VisibleColumnCount(); ++i) {
        TQZTimeLineChannel* channel = m_channels[size_t(i)].get();
        if (at.x() >= channel->GetRect().Left && at.x() < channel->GetRect().Right) return channel;
    }
    return nullptr;
}

// With Ctrl a click adds or removes one channel; without it the clicked channel becomes the only
// selected one, and a click beside the columns clears the selection. The Selected flag and
// m_selection must always change together.
void TQZTimeLine::ChannelClick(QPoint at, bool ctrl) {
    TQZTimeLineChannel* hit = ChannelAt(at);
    if (ctrl) {
        if (!hit) return;
        const auto it = std::find(m_selection.begin(), m_selection.end(), hit);
        if (it != m_selection.end()) {
            hit->Selected = false;
            m_selection.erase(it);
        } else if (int(m_selection.size()) >= kMaxSelected) {
            // Leaves before the selection event, as nothing has changed.
            ShowInfoFmt(kOnlyChannels, {kMaxSelected});
            return;
        } else {
            hit->Selected = true;
            m_selection.push_back(hit);
        }
    } else {
        for (TQZTimeLineChannel* channel : m_selection)
            channel->Selected = false;
        m_selection.clear();
        if (hit) {
            hit->Selected = true;
            m_selection.push_back(hit);
        }
    }
    FireSubDeviceSelect();
    // A single selected channel can be moved until the left button is released. Starting the clock
    // here makes the first move outside the area wait the full delay too.
    if (m_selection.size() == 1) {
        m_moveArmed = true;
        m_lastMoveTick = GetTickCount();
        setCursor(Qt::DragMoveCursor);
    }
    Repaint();
}

void TQZTimeLine::MoveChannel(QPoint at) {
    if (m_selection.size() != 1) return;
    TQZTimeLineChannel* moved = m_selection[0];
    const TQZTimeLineRect& column = moved->GetRect();
    int direction = 0;
    // Nothing happens while the pointer is still over the channel's own column; beyond it, each
    // mouse event moves the channel by one place.
    if (at.x() >= column.Right || at.x() >= m_channelArea.Right)
        direction = 1;
    else if (at.x() < column.Left || at.x() < m_channelArea.Left)
        direction = -1;
    if (direction == 0) return;
    // Outside the area the channel moves one column per half second at most.
    if (!m_channelArea.Contains(at)) {
        const uint32_t now = GetTickCount();
        if (now - m_lastMoveTick < kMoveOutsideDelayMs) return;
        m_lastMoveTick = now;
    }
    const int from = moved->Position;
    const int to = from + direction;
    if (to < 0 || to >= ChannelCount()) return;
    {
        // Keeps repaints back while order, positions and scrolling do not match yet; the single
        // Repaint after the block shows the result.
        TRepaintGuardScope guard(m_painting);
        std::swap(m_channels[size_t(from)], m_channels[size_t(to)]);
        // Position has to equal the index in m_channels, because the next move starts from it. The
        // swap exchanges only the owning pointers, so the entries of m_selection stay valid.
        m_channels[size_t(from)]->Position = from;
        m_channels[size_t(to)]->Position = to;
        // Scrolls by one column when the channel's new place lies outside the visible ones.
        if (to < m_firstVisible)
            ScrollChannels(-1);
        else if (to >= m_firstVisible + m_columnsThatFit)
            ScrollChannels(1);
        UpdateChannels();
    }
    Repaint();
}

// ---------------------------------------------------------------------------------------------------------
// The time editor

void TQZTimeLine::StartTimeEditing() {
    m_timeEditing = true;
    // Remembers the day being edited, so that the typed time still refers to it if the current
    // time moves on meanwhile.
    m_editStartTime = m_currentTime;
    QToolTip::hideText();
    TimeEditor->setText(TimeLineLocalTimeText(m_currentTime));
    const int width = m_dateBox.Width() / 2 + 2;
    // Covers the right half of the date box: for a width of 120 the editor is 62 wide and starts
    // at 58, ending flush with the box.
    TimeEditor->setGeometry(width + m_dateBox.Left - 4, m_dateBox.Top + 1, width, m_dateBox.Height() - 2);
    TimeEditor->show();
    TimeEditor->setFocus();
}

void TQZTimeLine::EndTimeEditing() {
    if (!m_timeEditing) return;
    // Cleared before the editor is hidden, so a further call arriving during that finds nothing
    // left to do.
    m_timeEditing = false;
    TimeEditor->hide();
    try {
        // Blanks read as zeros.
        QString text = TimeEditor->displayText();
        // An entry of " 9:05: 7" becomes "09:05:07".
        text.replace(' ', '0');
        const QStringList parts = text.split(TimeLineTimeSeparator());
        bool ok = parts.size() == 3;
        int fields[3] = {0, 0, 0};
        for (int i = 0; ok && i < 3; ++i)
            fields[i] = parts[i].toInt(&ok);
        if (!ok || fields[0] > 23 || fields[1] > 59 || fields[2] > 59)
            throw EConvertError("'" + text.toStdString() + "' is not a valid time");
        // A time of the day the timeline shows.
        const TFileTimeFields day = DecodeFileTime(UTCTimeToLocalFileTime(m_editStartTime));
        // Takes the last millisecond of the typed second, as a double click in the channel area
        // does.
        const TUTCTime time = LocalFileTimeToUTCTime(
            EncodeFileTime(day.Year, day.Month, day.Day, fields[0], fields[1], fields[2], 999));
        SetCurrentTime(time);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    RefreshScreen();
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

void TQZTimeLine::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    setFocus();
    try {
        if (event->button() == Qt::RightButton) {
            if (m_channelArea.Contains(at)) {
                // Only notes the press; the drag begins with the next move, so a plain right click
                // sends no drag events.
                m_rightDown = true;
                m_dragPoint = at;
            }
        } else if (event->button() == Qt::LeftButton) {
            if (m_dateBox.Contains(at)) {
                StartTimeEditing();
            } else {
                // A pending time entry is applied before the click is evaluated, since it can move
                // the view and with it the time under the pointer.
                EndTimeEditing();
                if (m_channelArea.Contains(at)) {
                    if (m_exportControl) {
                        // While an export range is being chosen, clicks set its ends and leave the
                        // channel selection as it is.
                        if (!m_selection.empty()) ExportRangeClick(at);
                    } else {
                        ChannelClick(at, event->modifiers() & Qt::ControlModifier);
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    event->accept();
}

void TQZTimeLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        StopDragging();
    } else if (event->button() == Qt::LeftButton && m_moveArmed) {
        m_moveArmed = false;
        unsetCursor();
    }
    event->accept();
}

void TQZTimeLine::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && m_channelArea.Contains(at))
        SetCurrentTime(With999Milliseconds(YToTime(at.y())));
    event->accept();
}

void TQZTimeLine::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    try {
        if (m_rightDown) {
            if (!m_channelArea.Contains(at)) {
                // Leaving the area ends the drag for good: coming back with the button still held
                // does not resume it, a new press is needed.
                StopDragging();
            } else if (!m_dragging) {
                // The first move just starts the drag. m_dragPoint stays at the press position, so
                // the distance covered so far counts in the next step.
                StartDragging();
            } else {
                DragMove(at);
            }
            return;
        }
        if (m_moveArmed) {
            MoveChannel(at);
            return;
        }
        if (m_dragging || !m_channelArea.Contains(at)) {
            HideHover();
            return;
        }
        // The very first move only records where the pointer is.
        const bool first = m_hoverY < 0;
        m_hoverY = at.y();
        m_hoverTime = YToTime(at.y());
        if (first) return;
        m_hoverDrawn = true;
        if (m_exportControl && m_exportControl->StartChosen && !m_exportControl->EndChosen) {
            // The range follows the pointer until its end is chosen.
            m_exportControl->EndTime = m_hoverTime;
            Repaint();
        } else {
            RefreshScreen();
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZTimeLine::leaveEvent(QEvent* event) {
    HideHover();
    StopDragging();
    QWidget::leaveEvent(event);
}
