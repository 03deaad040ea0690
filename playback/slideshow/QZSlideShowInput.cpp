// The slide show's input: the wheel and the mouse over the rows, panning, dragging rows and cameras in,
// the calendar, hover and selection.
#include "playback/slideshow/QZSlideShow.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "video/QZFastZoom.h"
#include "playback/slideshow/QZSlideShowPrivate.h"

using namespace qzgl;
using namespace qzslideshowview;

// Answers in the panel's coordinates, as the rows and the calendar button use them. With no panel
// the screen position is returned unchanged.
QPointF TQZSlideShow::CursorInPanel() const {
    const QPoint screen = m_host.CursorPos();
    return m_panel ? QPointF(m_panel->mapFromGlobal(screen)) : QPointF(screen);
}

// Two places take the wheel: over a zoomable preview it works the magnifier, elsewhere in the area
// it zooms the time window. Anywhere else handled stays untouched. Without a WheelAllowed callback
// the wheel does nothing.
void TQZSlideShow::MouseWheel(int delta, bool& handled) {
    // A turn of the other axis (a horizontal scroll) has no vertical delta: it zooms neither way.
    if (m_destroying || delta == 0 || !m_host.WheelAllowed || !m_host.WheelAllowed()) return;
    const QPointF point = CursorInPanel();
    const bool magnifier = PreviewZoomable(point);
    if (!magnifier && !m_area.ContainsVector({float(point.x()), float(point.y())})) return;
    // Set before the notches are counted, so that a turn too small for a step is also kept from
    // others while its parts add up.
    handled = true;
    // Parts of a notch (a high-resolution wheel) add up to whole notches, each one step.
    const int whole = m_wheelNotches.Add(delta);
    const int notches = std::abs(whole) / kQZWheelNotch;
    if (notches == 0) return;
    if (magnifier) {
        for (int notch = 0; notch < notches; ++notch)
            PreviewMouseWheel(whole, point);
        return;
    }
    // The window as it was before the turn; the rows need it beside the new one to move their
    // stills from the old places to the new. Steps that ZoomStep refuses cause no ZoomChanged.
    const TQZSlideShowTimeWindow old = m_window;
    const bool out = whole < 0;
    for (int notch = 0; notch < notches; ++notch)
        if (m_window.ZoomStep(out)) ZoomChanged(old, out);
    Render(true);
}

void TQZSlideShow::ZoomChanged(const TQZSlideShowTimeWindow& old, bool out) {
    m_rulerWindow.StartZoomAnimation(m_window.Zoom);
    // The ruler animates even without rows.
    StartAnimationTimer();
    for (const auto& channel : m_channels)
        channel->Zoom(old, out);
    // A dragged row is no longer in m_channels, or not yet, so the loop above misses it.
    if (m_draggedChannel) m_draggedChannel->Zoom(old, out);
    WakeImageThread();
}

// A left press only prepares: MouseMove turns it into a pan or a row drag, MouseUp into a click on
// a still. The calendar button comes first and starts neither. Other buttons just close the
// calendar.
void TQZSlideShow::MouseDown(Qt::MouseButton button, QPointF point) {
    if (m_destroying || m_channels.empty()) return;
    if (button != Qt::LeftButton) {
        HideCalendar();
        return;
    }
    if (m_calendarButtonHot) {
        ShowCalendar();
        return;
    }
    HideCalendar();
    m_panning = true;
    m_lastMouse = point;
    m_movedSinceDown = false;
    // This must follow HideCalendar and precede the cursor test. It ends in UpdateHover, which
    // finds m_dropIndex anew for this point but returns before the rows while the calendar is
    // open.
    ClearSelection(point);
    // The hover just set the cursor: the hand while the background is dragged, the four arrows on a title.
    if (m_dropIndex < 0) SetPanelCursor(Qt::PointingHandCursor);
}

// ---- drag and drop

bool TQZSlideShow::DragOver(QPointF point) {
    // A full show takes no further camera. Its own rows can still be reordered, since MouseMove
    // takes the dragged row out of m_channels first and so leaves the count one short of the
    // limit.
    if (m_destroying || int32_t(m_channels.size()) >= kSlideShowMaxRows) return false;
    m_dragOver = true;
    const int32_t index = GetDropIndex(point);
    TQZFloatRect dropRect;
    // The rows are laid out again only on entering or when the slot changes; other moves cost
    // nothing. When no slot is found (-1), the last one stays in m_dropIndex for the drop.
    if (index != -1 && (index != m_dropIndex || m_dragEntering)) {
        m_dropIndex = index;
        Layout(true, index, &dropRect);
        if (m_draggedChannel) {
            if (m_dragEntering) {
                m_dragEntering = false;
                m_draggedChannel->SetHighlighted(true);
                m_draggedChannel->SetBounds(dropRect);
                m_draggedChannel->ClearFrames();
                // The entering row is filled from the time of the first row's first still, so that
                // it starts level with the rows already there. With no row or no still yet, the
                // window's start is used.
                const auto first =
                    m_channels.empty()
                        ? nullptr
                        : std::static_pointer_cast<TQZSlideShowChannel>(m_channels.front())->GetFrame(0);
                m_draggedChannel->FillFrames(first ? first->GetTime() : m_window.Start);
                WakeImageThread();
            }
            m_draggedChannel->SetBounds(dropRect);
        }
        Render(true);
    }
    return true;
}

// Called for each move of a camera dragged in. The first call creates the row, later ones find
// m_draggedChannel set and just pass the point on.
bool TQZSlideShow::DragOverCamera(QPointF point, const TGUID& siteID, const TGUID& cameraID,
                                  const std::string& name) {
    if (m_destroying || int32_t(m_channels.size()) >= kSlideShowMaxRows) return false;
    if (!m_draggedChannel) {
        // One camera has at most one row here: dragging in a camera that is already shown is
        // refused before a row is made.
        for (const auto& channel : m_channels)
            if (channel->GetCameraID() == cameraID) return false;
        m_draggedChannel = std::make_shared<TQZSlideShowChannel>(this, siteID, cameraID, name, true);
        m_draggedChannel->SetHighlighted(true);
        m_dragEntering = true;
    }
    return DragOver(point);
}

// Puts the dragged row into the list at the last slot DragOver found. It also lets go of
// m_draggedChannel, so a DragFinished that follows finds no row and leaves the new one alone.
void TQZSlideShow::DragDrop() {
    if (m_destroying) return;
    if (m_draggedChannel) {
        InsertChannel(m_draggedChannel, m_dropIndex);
        m_draggedChannel->SetHighlighted(false);
    }
    m_draggedChannel = nullptr;
    m_dropIndex = -1;
    Layout(true, -1);
    Render(true);
}

// Ends a drag. A row still held in m_draggedChannel was not dropped, so it is discarded, together
// with its cached pictures and the references the show keeps to its stills.
void TQZSlideShow::DragFinished() {
    if (m_destroying) return;
    m_dropIndex = -1;
    // The local holds the row to the end of this block, so the stills' channel pointers can still
    // be compared with row.get() below.
    if (IQZSlideShowChannelPtr row = std::move(m_draggedChannel)) {
        m_draggedChannel = nullptr;
        m_cache.Forget(row->GetCameraID());
        // Its stills leave the running animations first: none of them may reach the row once it is gone.
        auto* concrete = static_cast<TQZSlideShowChannel*>(row.get());
        for (int32_t i = 0; i < concrete->GetFrameCount(); ++i) {
            const IQZSlideShowAnimatorPtr still = concrete->GetFrame(i);
            std::erase(m_movingElements, still);
            std::erase(m_fadingElements, still);
        }
        row->ClearFrames();
        if (m_hotChannel == row) m_hotChannel = nullptr;
        if (m_hotStill && m_hotStill->GetChannel() == row.get()) m_hotStill = nullptr;
        if (m_selectedStill && m_selectedStill->GetChannel() == row.get()) m_selectedStill = nullptr;
        if (m_channels.empty() || (m_previewStill && m_previewStill->GetChannel() == row.get()))
            ShowPreview(nullptr);
        // Releasing the row takes its camera off the private manager and marks it unused.
    }
    m_dragEntering = true;
    Layout(true, -1);
    Render(true);
}

// The event must be a mouse event: it is cast, and its position read, before its type is looked
// at.
void TQZSlideShow::PanelMouse(QEvent* event) {
    if (m_destroying) return;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF point = mouse->position();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        MouseDown(mouse->button(), point);
        break;
    case QEvent::MouseMove:
        if (m_panel) m_panel->setFocus();
        MouseMove(point, mouse->buttons());
        break;
    case QEvent::MouseButtonRelease:
        MouseUp(mouse->button(), point);
        break;
    case QEvent::MouseButtonDblClick:
        DoubleClick();
        break;
    default:
        break;
    }
}

void TQZSlideShow::DoubleClick() {
    if (m_destroying || !m_hotStill) return;
    // The time is taken now: leaving frees this show, so that is left to the event loop, after the panel's
    // handler returned, and the call reaches nothing of the show.
    const TUTCTime time = m_hotStill->GetImageTime();
    // Copied, because m_host belongs to the show and may be gone when the queued call runs.
    std::function<void(TUTCTime)> leave = m_host.ReturnToPlayback;
    if (!leave || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [leave = std::move(leave), time] { leave(time); },
        Qt::QueuedConnection);
}

// ---- the calendar

bool TQZSlideShow::CalendarVisible() const {
    return m_calendar && !m_calendar->isHidden();
}

void TQZSlideShow::ShowCalendar() {
    if (m_destroying || !m_panel || CalendarVisible()) return;
    // Built at the first use as a child of the panel and kept for later. The calendar is also the
    // connection's context, so the handler ends with it.
    if (!m_calendar) {
        m_calendar = new QCalendarWidget(m_panel);
        QObject::connect(m_calendar.data(), &QCalendarWidget::clicked, m_calendar.data(), [this](QDate date) {
            if (!m_calendar) return;
            CalendarClick(date.year(), date.month(), date.day(),
                          m_calendar->mapFromGlobal(m_host.CursorPos()));
        });
    }
    QCalendarWidget* calendar = m_calendar.data();
    calendar->setFixedWidth(170);
    calendar->adjustSize();
    // The calendar hangs below its button unless it would pass the area's bottom. With the button
    // ending at 40, a height of 160 and the area ending at 180, 200 is too low and top becomes 20.
    int top = int(std::lround(m_calendarButton.Bottom));
    if (float(top + calendar->height()) > m_area.Bottom)
        top = int(std::lround(m_area.Bottom - float(calendar->height())));
    const int left = int(std::lround(m_calendarButton.CenterX - float(calendar->width()) / 2));
    calendar->move(left, top);
    const TFileTimeFields centre = LocalFields(GetCentreTime());
    calendar->setSelectedDate(QDate(centre.Year, centre.Month, centre.Day));
    calendar->show();
    calendar->raise();
    StartAnimationTimer();
}

void TQZSlideShow::HideCalendar() {
    // Asked before hiding, since afterwards the calendar no longer counts as visible and the
    // button's animation would not start.
    if (CalendarVisible()) StartAnimationTimer();
    if (m_calendar) m_calendar->hide();
}

void TQZSlideShow::CalendarClick(int year, int month, int day, QPoint pos) {
    if (m_destroying) return;
    // The title and navigation lines take no click.
    const int fontHeight = m_calendar ? std::abs(m_calendar->fontMetrics().height()) : 0;
    // With a font height of 15, clicks above y = 55 are ignored.
    if (pos.y() < 2 * fontHeight + 25) return;
    MoveToDate(year, month, day);
}

// Moves the window's centre to another local date and keeps the time of day, so 14:30 stays 14:30
// on the new day.
void TQZSlideShow::MoveToDate(int year, int month, int day) {
    if (m_destroying) return;
    constexpr int64_t kDay = 864'000'000'000LL; // 100 ns units
    const int64_t local = UTCTimeToLocalFileTime(GetCentreTime());
    // The second modulo keeps the result within a day for negative times too: one hour before the
    // epoch gives -1 h, then 23 h.
    const int64_t timeOfDay = ((local % kDay) + kDay) % kDay;
    // The day and the time are added in local time and converted last, so the clock time survives
    // a daylight-saving change between the two dates.
    const TUTCTime centre = LocalFileTimeToUTCTime(EncodeFileTime(year, month, day) + timeOfDay);
    HideCalendar();
    m_calendarButtonHot = false;
    m_window.SetStart(centre - m_window.Duration() / 2);
    // The ruler's window has a length of its own, which can differ while it animates a zoom.
    m_rulerWindow.SetStart(centre - m_rulerWindow.Duration() / 2);
    // The stills go; the rows' zones follow the window and every row fills from its new start.
    m_hotStill = nullptr;
    m_selectedStill = nullptr;
    ShowPreview(nullptr);
    Layout(false, -1);
    for (const auto& channel : m_channels) {
        channel->ClearFrames();
        channel->FillFrames(0);
    }
    WakeImageThread();
    StartAnimationTimer();
}

void TQZSlideShow::MouseLeave() {
    if (m_destroying) return;
    // The next DragOver counts as a new entry and fills the dragged row again.
    m_dragEntering = true;
    m_dragOver = false;
    if (m_draggedChannel) Layout(true, -1);
    UpdateHover(QPointF(-1, -1));
    PreviewMouseMove(QPointF(-1, -1), Qt::NoButton);
    // UpdateHover returns early while the calendar is open and then keeps the hot still, so it is
    // cleared here as well.
    m_hotStill = nullptr;
    Render(true);
}

// ---- hover and selection

void TQZSlideShow::FadeStill(const qzslideshow::TQZSlideShowFramePtr& still, uint32_t from, uint32_t to,
                             double speed) {
    if (!still) return;
    // SelectFrame and DeSelectFrame read GetColor before this call, so the new fade starts from
    // the colour on screen although the old one is brought to its end here.
    still->FinishColorAnimation();
    if (still->StartColorAnimation(from, to, speed, 0, 0)) AddFadingElement(still);
}

void TQZSlideShow::SelectFrame() {
    if (m_hotStill) FadeStill(m_hotStill, m_hotStill->GetColor(), kSlideShowHoverColor, 1.5);
}

// The hot still goes back to the selected colour if it is also the selection, otherwise to the
// default one. m_hotStill is empty afterwards.
void TQZSlideShow::DeSelectFrame() {
    if (m_hotStill) {
        const uint32_t to =
            m_hotStill == m_selectedStill ? kSlideShowSelectedColor : kSlideShowDefaultAnimatorColor;
        FadeStill(m_hotStill, m_hotStill->GetColor(), to, 1.5);
    }
    m_hotStill = nullptr;
}

// ClearSelection ends in a forced UpdateHover, so m_hotStill is up to date for this point when it
// becomes the selection.
void TQZSlideShow::ClickStill(QPointF point) {
    ClearSelection(point);
    if (!m_hotStill) return;
    m_selectedStill = m_hotStill;
    FadeStill(m_selectedStill, kSlideShowHoverColor, kSlideShowSelectedColor, 1.0);
}

void TQZSlideShow::ClearSelection(QPointF point) {
    if (m_selectedStill) {
        const auto still = m_selectedStill;
        FadeStill(still, still->GetColor(), kSlideShowDefaultAnimatorColor, 1.0);
    }
    // Emptied before UpdateHover, which shows a preview only when nothing is selected and picks
    // the fade colour by it.
    m_selectedStill = nullptr;
    UpdateHover(point, true);
}

// Tests the calendar button first, then the row's title, then the still. With force, a still that
// is already hot gets its hover colour again, which ClearSelection may just have taken away.
void TQZSlideShow::UpdateHover(QPointF point, bool force) {
    if (m_destroying) return;
    const TQZFloatRect& button = m_calendarButton;
    const bool hot = point.x() > button.Left && point.x() < button.Right && point.y() > button.Top &&
                     point.y() < button.Bottom;
    if (hot != m_calendarButtonHot) {
        m_calendarButtonHot = hot;
        StartAnimationTimer();
    }
    if (hot)
        SetPanelCursor(Qt::PointingHandCursor);
    else if (!m_magnifierOn)
        SetPanelCursor(Qt::ArrowCursor);
    // While the calendar is open the rows keep their hover.
    if (CalendarVisible()) return;
    const int32_t index = ChannelAtPoint(point);
    const IQZSlideShowChannelPtr row = index >= 0 ? m_channels[size_t(index)] : nullptr;
    // Outside a drag this index means the row whose title is under the pointer; MouseMove reads it
    // to decide between dragging the row and panning.
    m_dropIndex = -1;
    bool redraw = false;
    if (m_hotChannel) {
        const bool before = m_hotChannel->IsHighlighted();
        // The row hovered so far gets the point first, so that it can drop its highlight when the
        // pointer has left it.
        m_hotChannel->MouseMove(point);
        const bool after = m_hotChannel->IsHighlighted();
        // On a row's title a press drags the row.
        if (after) {
            m_dropIndex = index;
            SetPanelCursor(Qt::SizeAllCursor);
        } else if (!m_calendarButtonHot && !m_magnifierOn) {
            SetPanelCursor(Qt::ArrowCursor);
        }
        redraw = before != after || row != m_hotChannel;
    }
    m_hotChannel = row;
    if (!row) {
        DeSelectFrame();
    } else {
        const qzslideshow::TQZSlideShowFramePtr still = row->MouseMove(point);
        if (still && still == m_hotStill) {
            // Hovered again (after a selection ended): the running hover fade is kept, so that a quick
            // click still finds its still hot.
            if (force && still->GetTargetColor() != kSlideShowHoverColor) {
                SelectFrame();
                redraw = true;
            }
        } else if (still != m_hotStill || force) {
            if (!still) {
                DeSelectFrame();
                redraw = true;
            } else if ((still->GetState() == qzslideshow::fsShown ||
                        still->GetState() == qzslideshow::fsRepeated) &&
                       still->GetColorProgress() >= 1) {
                if (!m_selectedStill) ShowPreview(still);
                // The order matters: both calls work on m_hotStill, so the old still must fade out
                // before the new one is stored and faded in.
                DeSelectFrame();
                m_hotStill = still;
                SelectFrame();
                redraw = true;
            } else {
                // A still that is not fully shown or is still changing colour takes no hover yet;
                // a later move tries again.
                DeSelectFrame();
            }
        }
    }
    if (redraw) Render(true);
}

void TQZSlideShow::MouseMove(QPointF point, Qt::MouseButtons buttons) {
    if (m_destroying) return;
    m_movedSinceDown = true;
    if (!m_channels.empty()) PreviewMouseMove(point, buttons);
    // No hover update while the left button is down, so m_dropIndex keeps the title that was
    // pressed.
    if (!(buttons & Qt::LeftButton) && !m_channels.empty()) UpdateHover(point);
    if (!m_panning) return;
    if ((buttons & Qt::LeftButton) && m_dropIndex >= 0 && m_dropIndex < int32_t(m_channels.size()) &&
        m_host.BeginDrag && !m_draggedChannel) {
        // The press was on a row's title: the row leaves the list and is dragged.
        {
            std::lock_guard guard(m_channelsLock);
            m_draggedChannel = m_channels[size_t(m_dropIndex)];
            m_channels.erase(m_channels.begin() + m_dropIndex);
        }
        m_draggedChannel->SetHighlighted(true);
        if (m_hotChannel == m_draggedChannel) m_hotChannel = nullptr;
        // The pan ends before BeginDrag, so that moves arriving during the drag do not pan too.
        // The row already has its stills, so DragOver need not fill it unless the pointer leaves
        // and comes back.
        m_panning = false;
        m_dragEntering = false;
        m_host.BeginDrag(*this);
        return;
    }
    // Moving from x = 100 to 130 gives -30: both windows pan by -30 and the rows' stills by 30, so
    // the picture follows the hand. Vertical movement has no effect.
    const float dx = float(m_lastMouse.x() - point.x());
    m_lastMouse = point;
    if (dx == 0) return;
    m_window.Pan(dx);
    m_rulerWindow.Pan(dx);
    for (const auto& channel : m_channels)
        channel->Pan(-dx);
    WakeImageThread();
    StartAnimationTimer();
}

void TQZSlideShow::MouseUp(Qt::MouseButton, QPointF point) {
    if (m_destroying) return;
    // Only a press and release without a single move between them is a click.
    if (point == m_lastMouse && !m_movedSinceDown) ClickStill(point);
    m_panning = false;
    SetPanelCursor(Qt::ArrowCursor);
}

void TQZSlideShow::SetPanelCursor(Qt::CursorShape shape) {
    if (m_panel && m_panel->cursor().shape() != shape) m_panel->setCursor(shape);
}
