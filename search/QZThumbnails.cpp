/*
 * Shows the results of an event source as a scrolling, zoomable grid of thumbnails on a panel.
 * Panel events, the main form's wheel, the scroll bar and the zoom menu end in changes to the
 * scroll points, the zoom level or the selection. One timer turns the distance between the current
 * and the target point into small scroll steps, runs the animators and stops itself when both are
 * finished. Render draws the channel, the menu and the collected lines and presents them on the
 * panel's own swap chain. Frames from the playback manager reach the image source through a shared
 * relay, which the destructor cuts before it takes the rest apart.
 */
#include "search/QZThumbnails.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "platform/gl/QZGLDevice.h"
#include "search/QZThumbnailImages.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

namespace {

// Guards the two hooks below. Users copy a hook under the lock and call it afterwards, so a hook
// may itself replace hooks.
std::mutex g_hooksLock;
TQZThumbnails::TCreateImageSourceProc g_createImageSource;
std::function<bool()> g_keepImageCache;

float Length(TQZVector2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

int RoundInt(double v) {
    // Converting a double outside the range of int is undefined, hence the clamp; NaN and infinity
    // become 0. In the default rounding mode halves go to the even neighbour, so 180.5 gives 180.
    return std::isfinite(v) ? int(std::nearbyint(std::clamp(v, -2e9, 2e9))) : 0;
}

} // namespace

// Shared by the browser and every handler FrameHandler returns, so it lives as long as the last of
// them. Source is valid only while Lock is held; nil means that frames are dropped.
struct TQZThumbnails::TFrameRelay {
    std::mutex Lock;
    IQZThumbnailImageSource* Source = nullptr;
};

// The panel's mouse, resize and enter/leave events.
class TQZThumbnails::TEventFilter : public QObject {
  public:
    explicit TEventFilter(TQZThumbnails* owner) : m_owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_owner->m_panel) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            m_owner->MouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            m_owner->MouseMove(e->buttons(), e->position().toPoint().x(), e->position().toPoint().y());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            m_owner->MouseUp(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
            break;
        }
        // Qt sends this in place of the second press. After an ordinary first click m_leftDown is
        // therefore still false at the second release, and MouseUp does not select again.
        case QEvent::MouseButtonDblClick:
            m_owner->DoubleClick();
            break;
        case QEvent::Enter:
            m_owner->MouseEnter();
            break;
        case QEvent::Leave:
            m_owner->MouseLeave();
            break;
        case QEvent::Resize: {
            const QRect r = m_owner->m_panel->rect();
            m_owner->SetArea(TQZFloatRect::Create(0, 0, float(r.width()), float(r.height())));
            m_owner->Render();
            break;
        }
        default:
            break;
        }
        // The filter only listens: returning false lets the panel process the event as usual.
        return false;
    }

  private:
    TQZThumbnails* m_owner;
};

TQZThumbnails::TCreateImageSourceProc TQZThumbnails::SetCreateImageSourceProc(TCreateImageSourceProc proc) {
    std::lock_guard guard(g_hooksLock);
    return std::exchange(g_createImageSource, std::move(proc));
}

std::function<bool()> TQZThumbnails::SetKeepImageCacheProc(std::function<bool()> proc) {
    std::lock_guard guard(g_hooksLock);
    return std::exchange(g_keepImageCache, std::move(proc));
}

TQZEmptyThumbnailPanel::TQZEmptyThumbnailPanel(TQZScreenPanel* panel) : m_panel(panel) {
    Restore();
}

TQZEmptyThumbnailPanel::~TQZEmptyThumbnailPanel() {
    // Clear only a hook that is still this object's. After Release the panel may carry the OnPaint
    // of a TQZThumbnails, which sets its own in its constructor.
    if (m_painting) m_panel->OnPaint = nullptr;
    ReleaseSwapChain();
}

void TQZEmptyThumbnailPanel::Paint() {
    try {
        TQZDirectX* directX = QZDirectXManager ? QZDirectXManager->Primary : nullptr;
        QWindow* window = m_panel->windowHandle();
        // The device or the native window may not exist yet at an early paint; that paint is
        // skipped and a later one tries again.
        if (!directX || !directX->GetDevice() || !window || !QZDirectXResources) return;
        // The swap chain is made on the first paint that can use it and then kept. -1 means there
        // is none, so a failed attempt is repeated at the next paint.
        if (m_swapChainId == -1 &&
            qzgl::Failed(QZDirectXResources->CreateSwapChain(directX, window, true, 0, 0, m_swapChainId))) {
            m_swapChainId = -1;
            return;
        }
        directX->SelectSwapChain(m_swapChainId);
        directX->Clear(kThumbnailsBackground);
        const TQZRect area{0, 0, m_panel->width(), m_panel->height()};
        directX->Present(&area, &area);
        // The device is shared, so the back buffer is selected again; otherwise later drawing by
        // others would go into this panel's chain.
        directX->SelectBackBuffer();
    } catch (const std::exception& e) {
        // Paint runs inside Qt's event handling, which exceptions must not pass through.
        DebugPrintException("TQZEmptyThumbnailPanel.Paint", e);
    }
}

void TQZEmptyThumbnailPanel::ReleaseSwapChain() {
    if (m_swapChainId != -1 && QZDirectXResources) QZDirectXResources->ReleaseSwapChain(m_swapChainId);
    m_swapChainId = -1;
}

void TQZEmptyThumbnailPanel::Release() {
    m_painting = false;
    ReleaseSwapChain();
}

// Also the second half of construction: it takes the paint hook and asks for a repaint, which
// creates the swap chain again if Release gave it up.
void TQZEmptyThumbnailPanel::Restore() {
    m_painting = true;
    m_panel->OnPaint = [this] { Paint(); };
    m_panel->update();
}

// The order of the body matters: the image source is made after the playback manager, and the
// channel before SetArea, which uses it without a check. SetArea in turn creates the menu and the
// scroll bar before the first Render.
TQZThumbnails::TQZThumbnails(TQZDirectX* directX, TSelectProc onSelect, IQZEventSourceListPtr source,
                             TQZScreenPanel* panel, TQZThumbnailLookup lookup)
    : m_panel(panel), m_directX(directX), m_onSelect(std::move(onSelect)), m_source(std::move(source)),
      m_lookup(ThumbnailLookup(std::move(lookup))), m_guard(std::make_unique<QObject>()),
      m_frameRelay(std::make_shared<TFrameRelay>()), m_lineVertices(size_t(kOpaqueLineRoom)),
      m_translucentLineVertices(size_t(kTranslucentLineRoom)) {
    // The own playback manager with the process-wide one's construction values.
    m_playbackManager = CreateThumbnailPlayback(kKeyGroupLimit, kEventListSize);
    TCreateImageSourceProc makeSource;
    {
        std::lock_guard guard(g_hooksLock);
        makeSource = g_createImageSource;
    }
    if (makeSource) m_imageSource = makeSource(*this);
    // Without a hook, or when the hook returns nil, the browser uses its own image thread.
    if (!m_imageSource) m_imageSource = std::make_unique<TQZThumbnailImageThread>(this);
    m_frameRelay->Source = m_imageSource.get();
    if (m_playbackManager) m_playbackManager->SetShowConnectionErrors(false);

    if (m_panel) {
        m_eventFilter = std::make_unique<TEventFilter>(this);
        m_panel->installEventFilter(m_eventFilter.get());
        // Without tracking Qt reports moves only while a button is held, and hovering would not
        // work.
        m_panel->setMouseTracking(true);
        m_panel->OnPaint = [this] { Render(); };
    }
    TQZMainFormEvents events;
    // The wheel arrives through the main form with no panel position, so the place of the cursor
    // is looked up here and converted to panel coordinates.
    events.MouseWheel = [this](int delta, bool& handled) {
        const QPoint point = m_panel ? m_panel->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
        MouseWheel(delta, QApplication::keyboardModifiers(), point, handled);
    };
    m_registeredEvents = RegisterMainFormEvents(events);
    if (MainForm) {
        m_bandwidthHandle = MainForm->AddBandwidthChangeHandler(
            [this](int32_t kind, int32_t kb) { BandwidthChanged(kind, kb); });
        // Kind 1 is the one BandwidthChanged accepts. The setting is read once here; changes come
        // through the handler added above.
        if (m_playbackManager) m_playbackManager->SetBandwidthLimitKB(MainForm->GetBandwidthSetting(1));
    }

    // A swap chain of the monitor's size for the panel's own window.
    if (m_directX && m_directX->GetDevice() && m_panel && m_panel->windowHandle() && QZDirectXResources) {
        if (qzgl::Failed(QZDirectXResources->CreateSwapChain(m_directX, m_panel->windowHandle(), true, 0, 0,
                                                             m_swapChainId)))
            m_swapChainId = -1;
    }
    // The timer is a child of m_guard, and its connection uses m_guard as context, so resetting
    // m_guard ends both together.
    m_animationTimer = new QTimer(m_guard.get());
    m_animationTimer->setInterval(kTimerInterval);
    QObject::connect(m_animationTimer, &QTimer::timeout, m_guard.get(), [this] { AnimationTimerTick(); });
    m_channel = std::make_unique<TQZThumbnailChannel>(this, "base");
    const QRect r = m_panel ? m_panel->rect() : QRect();
    SetArea(TQZFloatRect::Create(0, 0, float(r.width()), float(r.height())));
    Render();
}

TQZThumbnails::~TQZThumbnails() {
    // Set first: the input, layout, scroll and drawing methods test it and return, so events that
    // still arrive during the teardown do nothing.
    m_destroying = true;
    if (m_registeredEvents) UnRegisterMainFormEvents(m_registeredEvents);
    if (MainForm && m_bandwidthHandle) MainForm->RemoveBandwidthChangeHandler(m_bandwidthHandle);
    if (m_panel) {
        m_panel->removeEventFilter(m_eventFilter.get());
        m_panel->OnPaint = nullptr;
    }
    // The bar is a child of the panel and would otherwise stay on it after the browser is gone.
    delete m_scrollBar.data();
    // The image source first: nothing of it reaches the grid or the playback manager afterwards.
    {
        // Taking the lock waits for a FrameReceived that is still running. After this block no
        // handler can reach the image source, which makes it possible to delete it.
        std::lock_guard guard(m_frameRelay->Lock);
        m_frameRelay->Source = nullptr;
    }
    if (m_imageSource) m_imageSource->Stop();
    m_imageSource.reset();
    // Its items hold lambdas that call this object, so the menu must not outlive it.
    m_fastMenu.reset();
    m_selectedIndex = -1;
    m_hoveredFrame = nullptr;
    m_channel->Clear();
    m_channel.reset();
    m_animations.clear();
    m_guard.reset(); // the timer, and every call still queued for the browser
    m_playbackManager.reset();
    if (m_swapChainId != -1 && QZDirectXResources) QZDirectXResources->ReleaseSwapChain(m_swapChainId);
}

// The handler captures the relay and not the browser, so a playback manager may still call it
// after the browser is destroyed. FrameReceived runs with the relay locked and must not call the
// handler again on the same thread.
TQZThumbnailFrameProc TQZThumbnails::FrameHandler() {
    return [relay = m_frameRelay](const TGUID& cameraID, const TGUID& siteID,
                                  const TQZThumbnailPlaybackFrame& frame) {
        std::lock_guard guard(relay->Lock);
        if (relay->Source) relay->Source->FrameReceived(cameraID, siteID, frame);
    };
}

// ---------------------------------------------------------------------------------------------------------
// Source and items

void TQZThumbnails::SetSource(IQZEventSourceListPtr source) {
    // A nil source is ignored and the old one stays.
    if (!source) return;
    {
        std::lock_guard guard(m_sourceLock);
        m_source = std::move(source);
    }
    // Frames of the old list go first, since their indexes refer to that list. SetArea with the
    // unchanged area then lays out the grid again and recomputes the scroll range for the new
    // count.
    m_channel->Clear();
    SetArea(m_area);
}

IQZEventSourceListPtr TQZThumbnails::Source() const {
    std::lock_guard guard(m_sourceLock);
    return m_source;
}

int32_t TQZThumbnails::GetItemCount() const {
    const IQZEventSourceListPtr source = Source();
    return source ? source->GetCount() : 0;
}

IQZEventPtr TQZThumbnails::GetItem(int32_t index) const {
    // One local copy serves the count and the value, so both come from the same list even if
    // SetSource swaps it in between, and the list stays alive during the call. A bad index gives
    // nil.
    const IQZEventSourceListPtr source = Source();
    if (!source || index < 0 || index >= source->GetCount()) return nullptr;
    return source->GetValue(index);
}

void TQZThumbnails::ClearImageCache() {
    if (m_imageSource) m_imageSource->ClearCache();
}

void TQZThumbnails::PageLeft() {
    std::function<bool()> keep;
    {
        std::lock_guard guard(g_hooksLock);
        keep = g_keepImageCache;
    }
    bool kept = false;
    try {
        kept = keep && keep();
    } catch (const std::exception& e) {
        DebugPrintException("PageLeft", e);
    }
    // The cache survives only if the hook exists and returns true. A hook that throws is logged
    // and counts as a no.
    if (!kept) ClearImageCache();
}

void TQZThumbnails::AddAnimator(const IQZThumbnailAnimatorPtr& animator) {
    if (!animator) return;
    // An animator is held once even if it is added repeatedly; a second entry would step it twice
    // per tick.
    if (std::find(m_animations.begin(), m_animations.end(), animator) == m_animations.end())
        m_animations.push_back(animator);
    StartTimer();
}

// May be called from any thread while the browser lives. A QTimer can be started only on its own
// thread, so calls from elsewhere are queued to m_guard; Qt drops them if m_guard is deleted
// first.
void TQZThumbnails::StartTimer() {
    if (!m_guard) return;
    if (m_guard->thread() == QThread::currentThread()) {
        if (m_animationTimer && !m_animationTimer->isActive()) m_animationTimer->start();
        return;
    }
    QMetaObject::invokeMethod(
        m_guard.get(),
        [this] {
            if (!m_destroying && m_animationTimer && !m_animationTimer->isActive()) m_animationTimer->start();
        },
        Qt::QueuedConnection);
}

bool TQZThumbnails::IsTimerActive() const {
    return m_animationTimer && m_animationTimer->isActive();
}

void TQZThumbnails::FlushImageRequests() {
    if (m_imageSource) m_imageSource->FlushRequests();
}

void TQZThumbnails::ReloadImages() {
    if (m_channel) m_channel->RequestAllImages(false);
    FlushImageRequests();
}

void TQZThumbnails::ReloadImagesFromCache() {
    if (m_channel) m_channel->ReloadImagesFromCache();
}

// ---------------------------------------------------------------------------------------------------------
// Layout and scroll bar

void TQZThumbnails::SetArea(const TQZFloatRect& rect) {
    // The steps below build on each other: the menu strip fixes where the grid begins, the channel
    // derives its columns from the grid, and the scroll range is computed from those columns.
    // Called on each resize and on each change of source.
    if (m_destroying) return;
    m_area = rect;
    m_menuArea = TQZFloatRect::Create(rect.Left, rect.Top, rect.Left + kMenuWidth, rect.Bottom);
    // Menu and items are created on the first call only; later calls just arrange them again.
    if (!m_fastMenu) {
        m_fastMenu = CreateThumbnailMenu(m_menuArea, m_panel);
        m_fastMenu->AddItem(-1, "zoomout", "Zoom Out", [this] { Zoom(false); });
        m_fastMenu->AddItem(-1, "zoomorig", "Zoom to orignal", [this] { ZoomOriginal(); });
        m_fastMenu->AddItem(-1, "zoomin", "Zoom In", [this] { Zoom(true); });
    }
    TQZViewport viewport;
    // A negative float converted to an unsigned integer is undefined, so the size is held at 0 or
    // more.
    viewport.Width = uint32_t(std::max(0.0f, rect.Width));
    viewport.Height = uint32_t(std::max(0.0f, rect.Height));
    m_fastMenu->ArrangeInColumn(m_menuArea, viewport, 44);
    m_fastMenu->Show();
    TQZFloatRect grid = m_area;
    grid.SetLeft(m_menuArea.Right);
    m_channel->SetArea(grid);
    if (!m_scrollBar && m_panel) {
        m_scrollBar = new QScrollBar(Qt::Vertical, m_panel);
        QObject::connect(m_scrollBar, &QScrollBar::actionTriggered, m_guard.get(), [this](int action) {
            if (action == QAbstractSlider::SliderNoAction || !m_scrollBar) return;
            // While actionTriggered is sent, sliderPosition already holds the new place.
            // m_scroll.Position still holds the old one, and ScrollBarScroll needs both.
            const int pos = m_scrollBar->sliderPosition();
            TScrollCode code = TScrollCode::Position;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                code = TScrollCode::LineDown;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                code = TScrollCode::LineUp;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = TScrollCode::PageDown;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = TScrollCode::PageUp;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = TScrollCode::Top;
                break;
            case QAbstractSlider::SliderToMaximum:
                code = TScrollCode::Bottom;
                break;
            // Dragging the slider is the one action that follows at once; the other mapped actions
            // are animated.
            case QAbstractSlider::SliderMove:
                code = TScrollCode::Track;
                break;
            default:
                break;
            }
            ScrollBarScroll(code, pos);
        });
    }
    ComputeScrollBar();
    StartTimer();
    FlushImageRequests();
}

// Rebuilds m_scroll from the channel's layout. Max counts the pixels that do not fit, not slider
// positions; ScrollDistance and UpdateScrollBarPosition convert between the two and rely on the
// same Max and PageSize.
void TQZThumbnails::ComputeScrollBar() {
    const float gapY = m_channel->GapY();
    const int32_t columns = m_channel->Columns();
    const int32_t n = GetItemCount();
    const float gridHeight = m_channel->GetArea().Height;
    const int barHeight = m_scrollBar ? m_scrollBar->height() : int(m_area.Height);
    m_scroll.SmallChange = m_scroll.LargeChange = RoundInt(gapY + kThumbHeight);
    // This must come before the division by columns below. Enabled becomes false, which makes
    // ScrollBarScroll ignore the bar.
    if (columns <= 0) {
        // No column fits: nothing to scroll.
        m_scroll = {0,    std::max(1, 2 * barHeight), std::max(1, 2 * barHeight),
                    0,    m_scroll.SmallChange,       m_scroll.LargeChange,
                    false};
        ApplyScrollBar();
        return;
    }
    // Rounds up: 10 results in 4 columns take 2 + 1 = 3 rows. The content is then three thumbnail
    // heights and four gaps, as there is a gap above the first row and one below each.
    const int32_t rows = n / columns + (n % columns != 0 ? 1 : 0);
    const double contentHeight = gapY + (kThumbHeight + gapY) * double(rows);
    m_scroll.Min = 0;
    m_scroll.Position = 0;
    // Everything fits. Max and PageSize are made equal, so ScrollDistance gives the same value for
    // every position and the bar moves nothing.
    if (gridHeight >= contentHeight) {
        m_scroll.Max = std::max(1, 2 * barHeight);
        m_scroll.PageSize = m_scroll.Max;
    } else {
        // With grid and area 400 high and content of 1000, Max is 600 and PageSize 0.4 * 600 =
        // 240, so ApplyScrollBar lets the slider run from 0 to 361.
        m_scroll.Max = RoundInt(contentHeight - gridHeight);
        m_scroll.PageSize = RoundInt(m_area.Height / contentHeight * double(m_scroll.Max - m_scroll.Min));
    }
    m_scroll.Enabled = true;
    ApplyScrollBar();
    UpdateScrollBarPosition();
}

void TQZThumbnails::ApplyScrollBar() {
    if (!m_scrollBar || !m_panel) return;
    const QSignalBlocker blocker(m_scrollBar);
    m_scrollBar->setGeometry(m_panel->width() - 16, 0, 16, m_panel->height());
    m_scrollBar->setEnabled(m_scroll.Enabled);
    // Qt's maximum is the last position.
    m_scrollBar->setRange(m_scroll.Min, std::max(m_scroll.Min, m_scroll.Max - m_scroll.PageSize + 1));
    m_scrollBar->setPageStep(std::max(1, m_scroll.PageSize));
    m_scrollBar->setSingleStep(m_scroll.SmallChange);
    m_scrollBar->setValue(m_scroll.Position);
    m_scrollBar->show();
}

// Follows the grid back to the slider: works out where the top of result 0 is and turns its
// distance from the resting place, gapY, into a position.
void TQZThumbnails::UpdateScrollBarPosition() {
    if (m_destroying || !m_channel || m_channel->GetFrameCount() == 0 || m_channel->Columns() <= 0) return;
    const float gapY = m_channel->GapY();
    double top0;
    if (const IQZThumbnailFramePtr zero = m_channel->FindFrameByIndex(0))
        top0 = zero->GetRect().Top;
    else {
        const IQZThumbnailFramePtr first = m_channel->GetFrame(0);
        // Floor division: the first thumbnail may sit before result 0.
        const int32_t index = first->GetIndex(), columns = m_channel->Columns();
        // Result 0 has no frame now, so its top is extrapolated from the first frame. With 4
        // columns, index 9 is in row 2; index -1 gives -((1 + 3) / 4) = -1 and index -5 gives -(8
        // / 4) = -2, where plain division would give 0 and -1.
        const int32_t row = index >= 0 ? index / columns : -((-index + columns - 1) / columns);
        top0 = first->GetRect().Top - (gapY + kThumbHeight) * double(row);
    }
    const int range = m_scroll.Max - m_scroll.Min;
    if (range == 0) return;
    // With Max 600 and PageSize 240, a grid scrolled by 300 pixels gives 361 * 300 / 600 = 180.5,
    // rounded to 180.
    const double position = m_scroll.Min + double(m_scroll.Max - m_scroll.PageSize + 1 - m_scroll.Min) *
                                               ((gapY - top0) - m_scroll.Min) / double(range);
    m_scroll.Position = std::clamp(RoundInt(position), m_scroll.Min,
                                   std::max(m_scroll.Min, m_scroll.Max - m_scroll.PageSize + 1));
    if (m_scrollBar) {
        const QSignalBlocker blocker(m_scrollBar);
        m_scrollBar->setValue(m_scroll.Position);
    }
}

// Converts a slider position to pixels of content. With Min 0, Max 600 and PageSize 240, position
// 180 gives 600 * 180 / 360 = 300.
int TQZThumbnails::ScrollDistance(int position) const {
    const int denominator = m_scroll.Max - m_scroll.PageSize - m_scroll.Min;
    if (denominator == 0) return m_scroll.Min;
    return RoundInt(m_scroll.Min +
                    double(m_scroll.Max - m_scroll.Min) * double(position - m_scroll.Min) / denominator);
}

void TQZThumbnails::ScrollBarScroll(TScrollCode code, int scrollPos) {
    if (m_destroying || !m_scroll.Enabled) return;
    const int a = ScrollDistance(m_scroll.Position), b = ScrollDistance(scrollPos);
    switch (code) {
    case TScrollCode::Track:
        // Dropping the remaining distance keeps an animated scroll from adding to the drag. From
        // position 0 to 180 in the example above, a - b is -300: the thumbnails move up.
        m_currentPoint = m_targetPoint = {0, 0};
        m_scroll.Position = scrollPos;
        ScrollBy(true, float(a - b));
        break;
    case TScrollCode::EndScroll:
        break;
    default:
        // The new distance is added to what a running scroll still has to cover, so quick repeated
        // clicks add up. The timer then brings m_currentPoint to 0 step by step.
        m_currentPoint = {0, m_currentPoint.y + float(b - a)};
        m_targetPoint = {0, 0};
        m_scrolling = true;
        m_scroll.Position = scrollPos;
        StartTimer();
        break;
    }
}

void TQZThumbnails::ScrollBy(bool flushRequests, float dy) {
    if (m_destroying) return;
    // A negative dy moves the thumbnails up. Image requests are flushed only after the channel has
    // moved.
    m_channel->Scroll(0, dy);
    if (flushRequests) FlushImageRequests();
    Render();
}

// ---------------------------------------------------------------------------------------------------------
// Animation

void TQZThumbnails::AnimationTimerTick() {
    if (m_destroying) return;
    for (int32_t i = int32_t(m_animations.size()) - 1; i >= 0; --i) {
        // Step runs foreign code that may shorten the list, so the index is checked again on each
        // round.
        if (i >= int32_t(m_animations.size())) continue;
        const IQZThumbnailAnimatorPtr animator = m_animations[size_t(i)];
        if (animator->Step(kTimerInterval)) {
            // Removed before AnimationDone, so the callback may add the same animator again
            // without AddAnimator taking it for a duplicate. The local pointer keeps it alive
            // meanwhile.
            m_animations.erase(m_animations.begin() + i);
            animator->AnimationDone(true);
        }
    }
    if (m_scrolling) {
        // Each tick covers a tenth of what is left, so the scroll slows down towards its end: 200
        // pixels away gives a step of 20, then 18 from 180.
        TQZVector2 step{(m_targetPoint.x - m_currentPoint.x) * 0.1f,
                        (m_targetPoint.y - m_currentPoint.y) * 0.1f};
        const float limit = kThumbHeight - 10;
        const float length = Length(step);
        // A long way is limited to just under one thumbnail height per tick; scaling both parts
        // keeps the direction.
        if (length > limit) step = {step.x * limit / length, step.y * limit / length};
        m_currentPoint = {m_currentPoint.x + step.x, m_currentPoint.y + step.y};
        ScrollBy(true, step.y);
        // A tenth never quite reaches the target, so the scroll ends once a step is below 0.01,
        // with less than a tenth of a pixel left.
        if (Length(step) < 0.01f) m_scrolling = false;
    }
    if (m_animations.empty() && !m_scrolling) {
        if (m_animationTimer) m_animationTimer->stop();
        if (m_panel) {
            const QPoint point = m_panel->mapFromGlobal(QCursor::pos());
            // The grid may have moved under a resting pointer, which sends no move event. This
            // comes after stop(), so that an animator added on the way can start the timer again.
            UpdateHover(point.x(), point.y());
        }
    }
    Render();
}

// ---------------------------------------------------------------------------------------------------------
// Selection and hover

void TQZThumbnails::SelectEvent(int32_t index) {
    if (GetItemCount() == 0) return;
    ClearSelection();
    // The result may have no frame at present; then only ScrollToIndex deals with it.
    if (const IQZThumbnailFramePtr frame = m_channel->FindFrameByIndex(index)) SelectThumbnail(frame);
    ScrollToIndex(index);
}

void TQZThumbnails::ScrollToIndex(int32_t index) {
    if (!m_source) return;
    if (!IsValidIndex(index)) {
        ClearSelection();
        return;
    }
    const IQZThumbnailFramePtr first = m_channel->GetFrame(0);
    const int32_t columns = m_channel->Columns();
    if (!first || columns <= 0) {
        m_selectedIndex = index; // shown once a column fits
        return;
    }
    const float gapY = m_channel->GapY();
    int32_t r = (index - first->GetIndex()) / columns;
    if (index < first->GetIndex()) r -= 1;
    const float rowTop = first->GetRect().Top + (gapY + kThumbHeight) * float(r);
    const float rowBottom = rowTop + kThumbHeight;
    if (m_area.Contains(TQZFloatRect::Create(0, rowTop, kThumbWidth, rowBottom))) return;
    m_selectedIndex = index;
    if (std::fabs(rowTop) >= 1500) {
        // Far targets are reached in one jump, not by animation: with rowTop 2000 and gapY 10 the
        // grid moves by -1990.
        ScrollBy(true, gapY - rowTop);
        return;
    }
    // Both points are tops of the wanted row. A row above the view ends gapY below the upper edge;
    // one below the view ends with gapY left between it and the lower edge.
    m_currentPoint = {0, rowTop};
    if (rowTop < m_area.Top)
        m_targetPoint = {0, gapY + m_area.Top};
    else if (rowBottom > m_area.Bottom)
        m_targetPoint = {0, m_area.Bottom - kThumbHeight - gapY};
    m_scrolling = true;
    StartTimer();
}

void TQZThumbnails::SelectThumbnail(const IQZThumbnailFramePtr& frame) {
    if (!frame || !IsValidIndex(frame->GetIndex())) return;
    // Must run before m_selectedIndex changes, because it finds the frame to fade back through the
    // old value. The callback comes last and so sees the new selection.
    ClearSelection();
    m_selectedIndex = frame->GetIndex();
    frame->Start(kQZThumbSelectFlashColor, kQZThumbSelectedColor, 1.0, 0, 0);
    if (m_onSelect) m_onSelect(m_selectedIndex);
}

void TQZThumbnails::ClearSelection() {
    if (m_selectedIndex != -1 && m_channel)
        if (const IQZThumbnailFramePtr frame = m_channel->FindFrameByIndex(m_selectedIndex))
            frame->Start(frame->GetColor(), kQZThumbNormalColor, 1.0, 0, 0);
    m_selectedIndex = -1;
}

void TQZThumbnails::StartFade(uint32_t from, uint32_t to) {
    if (!m_hoveredFrame) return;
    // Ends a running fade first. Callers read GetColor before this call, so the new fade begins at
    // the colour the frame had and not at the end colour of the old one.
    m_hoveredFrame->Finish();
    m_hoveredFrame->Start(from, to, 1.5, 0, 0);
}

void TQZThumbnails::UnHover() {
    if (m_hoveredFrame) {
        // A selected thumbnail goes back to its selection colour, not to the normal one.
        const uint32_t to =
            m_hoveredFrame->GetIndex() == m_selectedIndex ? kQZThumbSelectedColor : kQZThumbNormalColor;
        StartFade(m_hoveredFrame->GetColor(), to);
    }
    m_hoveredFrame = nullptr;
}

void TQZThumbnails::UpdateHover(int x, int y) {
    if (!m_channel || !m_area.ContainsVector({float(x), float(y)})) {
        UnHover();
        return;
    }
    const IQZThumbnailFramePtr frame = m_channel->FindFrameAtPoint(x, y);
    // Still the same thumbnail: starting the fade again at each move would keep it from finishing.
    if (frame && frame == m_hoveredFrame) return;
    // A thumbnail counts as hovered only when its image state is at most kImageShared and its
    // progress is complete. Over any other frame the old hover is dropped and nothing takes its
    // place.
    const bool shown =
        frame && frame->GetImageState() <= TQZThumbnailFrame::kImageShared && frame->GetProgress() >= 1;
    if (shown || !frame) {
        if (frame != m_hoveredFrame) UnHover();
        m_hoveredFrame = frame;
        if (m_hoveredFrame) StartFade(m_hoveredFrame->GetColor(), kQZThumbHoverColor);
    } else {
        UnHover();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Input

void TQZThumbnails::MouseDown(Qt::MouseButton button, int x, int y) {
    if (m_destroying) return;
    if (button == Qt::LeftButton && m_menuArea.ContainsVector({float(x), float(y)})) {
        if (m_fastMenu) m_fastMenu->MouseClick(x, y);
        // A press in the menu strip never sets m_leftDown, so it can start neither a drag nor a
        // selection.
        return;
    }
    if (button == Qt::LeftButton) {
        // Starting point of a possible drag. A press also halts a scroll that is still running.
        m_currentPoint = {float(x), float(y)};
        m_scrolling = false;
        m_pressPoint = QPoint(x, y);
        if (m_panel) m_panel->setCursor(Qt::PointingHandCursor);
        // m_currentPoint now holds a mouse position, not a remaining distance; the flag tells
        // MouseWheel to discard it.
        m_firstWheel = true;
    }
    if (button == Qt::LeftButton) m_leftDown = true;
    if (button == Qt::RightButton) m_rightDown = true;
    if (button == Qt::MiddleButton) m_middleDown = true;
}

void TQZThumbnails::MouseMove(Qt::MouseButtons buttons, int x, int y) {
    if (m_destroying) return;
    if (m_panel) m_panel->setFocus();
    if (m_menuArea.ContainsVector({float(x), float(y)})) {
        if (m_fastMenu) m_fastMenu->MouseMove(x, y);
        // Shows the menu's hover change; during a scroll the next tick draws it anyway.
        if (!m_scrolling) Render();
    }
    if (!(buttons & Qt::LeftButton) || !m_leftDown) {
        // From 6 pixels up or down the press becomes a drag; less is taken for a shaky click. The
        // grid then trails the pointer: pressed at y 100 and moved to 160, the first tick covers 6
        // of the 60 pixels.
        UpdateHover(x, y);
    } else if (std::abs(m_pressPoint.y() - y) >= 6) {
        m_scrolling = true;
        m_targetPoint = {0, float(y)};
        StartTimer();
    }
}

void TQZThumbnails::MouseUp(Qt::MouseButton button, int x, int y) {
    if (m_destroying) return;
    if (m_menuArea.ContainsVector({float(x), float(y)})) return;
    // Looks up the place of the press, not of the release, as the pointer may have moved a little
    // since.
    if (button == Qt::LeftButton && m_leftDown && !m_scrolling)
        SelectThumbnail(m_channel->FindFrameAtPoint(m_pressPoint.x(), m_pressPoint.y()));
    if (m_panel) m_panel->unsetCursor();
    if (button == Qt::LeftButton) m_leftDown = false;
    if (button == Qt::RightButton) m_rightDown = false;
    if (button == Qt::MiddleButton) m_middleDown = false;
}

void TQZThumbnails::MouseEnter() {
    m_pointerInside = true;
}

void TQZThumbnails::MouseLeave() {
    m_pointerInside = false;
    // A point outside the area makes UpdateHover fade the hovered thumbnail back.
    UpdateHover(-1, -1);
    m_hoveredFrame = nullptr;
    Render();
}

void TQZThumbnails::DoubleClick() {
    if (!m_hoveredFrame || !IsValidIndex(m_hoveredFrame->GetIndex())) return;
    const IQZEventPtr event = GetItem(m_hoveredFrame->GetIndex());
    try {
        // An installed OpenEventProc takes precedence over the main form's display manager.
        if (OpenEventProc)
            OpenEventProc(event);
        else if (MainForm && MainForm->DisplayManager)
            MainForm->DisplayManager->OpenEventInPlayback(event);
    } catch (const std::exception& e) {
        DebugPrintException("OpenEventInPlayback", e);
    }
}

void TQZThumbnails::MouseWheel(int delta, Qt::KeyboardModifiers modifiers, QPoint panelPoint, bool& handled) {
    handled = false;
    // The point alone is not enough: m_pointerInside, kept by the Enter and Leave events, must
    // agree. Otherwise handled stays false.
    if (m_destroying || !m_pointerInside ||
        !m_area.ContainsVector({float(panelPoint.x()), float(panelPoint.y())}))
        return;
    if (modifiers & Qt::ControlModifier) {
        Zoom(delta > 0);
    } else {
        if (m_firstWheel) {
            m_currentPoint.y = 0;
            m_firstWheel = false;
        }
        // One row per call, whatever the size of delta: 120 and 480 scroll the same. Turning the
        // wheel up gives a negative distance, which brings earlier rows into view, and fast turns
        // add up in m_currentPoint.
        const float step = (m_channel->GapY() + kThumbHeight) * float(delta < 0 ? 1 : (delta > 0 ? -1 : 0));
        m_currentPoint = {0, m_currentPoint.y + step};
        m_targetPoint = {0, 0};
        m_scrolling = true;
        StartTimer();
    }
    handled = true;
}

// ---------------------------------------------------------------------------------------------------------
// Zoom and bandwidth

void TQZThumbnails::UpdateMenuItems() {
    if (!m_fastMenu) return;
    // The level runs from 0 to 100; the tolerance allows for floating-point error. Both ways of
    // zooming out are disabled at 0.
    m_fastMenu->SetItemDisabled("zoomin", std::fabs(m_zoomLevel - 100) < 0.001);
    m_fastMenu->SetItemDisabled("zoomout", std::fabs(m_zoomLevel) < 0.001);
    m_fastMenu->SetItemDisabled("zoomorig", std::fabs(m_zoomLevel) < 0.001);
    m_fastMenu->ClearHover();
}

void TQZThumbnails::Zoom(bool in) {
    // At either end the level is set to the exact limit and the costly reload is skipped.
    if (!in && m_zoomLevel <= 0.001) {
        m_zoomLevel = 0;
        return;
    }
    if (in && m_zoomLevel >= 100 - 0.001) {
        m_zoomLevel = 100;
        return;
    }
    m_zoomLevel = in ? std::min(100.0, m_zoomLevel + 10) : std::max(0.0, m_zoomLevel - 10);
    if (m_panel) m_panel->setCursor(Qt::WaitCursor);
    UpdateMenuItems();
    // Draws the menu's new state before the reload; the Render after it shows the result.
    Render();
    ReloadImagesFromCache();
    Render();
    if (m_panel) m_panel->unsetCursor();
}

void TQZThumbnails::ZoomOriginal() {
    if (m_fastMenu) {
        m_fastMenu->ClearHover();
        // Set by hand and not through UpdateMenuItems, which would judge by m_zoomLevel, still the
        // old value at this point.
        m_fastMenu->SetItemDisabled("zoomin", false);
        m_fastMenu->SetItemDisabled("zoomout", true);
        m_fastMenu->SetItemDisabled("zoomorig", true);
    }
    Render();
    m_zoomLevel = 0;
    if (m_panel) m_panel->setCursor(Qt::WaitCursor);
    ReloadImagesFromCache();
    Render();
    if (m_panel) m_panel->unsetCursor();
}

void TQZThumbnails::BandwidthChanged(int32_t kind, int32_t kb) {
    if (kind == 1 && m_playbackManager) m_playbackManager->SetBandwidthLimitKB(kb);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

void TQZThumbnails::Render() {
    if (m_destroying) return;
    // Counts every request to draw, also those RenderPass gives up for want of a device.
    ++m_renderCount;
    RenderPass();
}

void TQZThumbnails::RenderPass() {
    TQZGLDevice* gl = m_directX ? m_directX->GetDevice() : nullptr;
    if (!gl || !m_channel) return;
    if (m_directX->CheckDeviceLost() == 1) {
        // The device came back: every picture again.
        m_channel->RequestAllImages(false);
        FlushImageRequests();
    }
    if (m_swapChainId != -1) m_directX->SelectSwapChain(m_swapChainId);
    // EndScene may follow only a BeginScene that succeeded, so the result is kept.
    const bool scene = gl->BeginScene() == 0;
    m_directX->Clear(kThumbnailsBackground);
    gl->SetSamplerState(0, qzgl::D3DSAMP_ADDRESSU, qzgl::D3DTADDRESS_CLAMP);
    gl->SetSamplerState(0, qzgl::D3DSAMP_ADDRESSV, qzgl::D3DTADDRESS_CLAMP);
    m_channel->Render(m_directX);
    if (m_fastMenu) m_fastMenu->Render(m_directX);
    // Comes after the channel and the menu, so that lines they add to the batches are drawn in
    // this same pass.
    FlushLines();
    if (scene) gl->EndScene();
    if (m_swapChainId != -1) {
        const TQZRect area = m_area.ToRect();
        m_directX->Present(&area, &area);
        m_directX->SelectBackBuffer();
    }
}

// Mind the order of the colours: the one for p2 comes first. Lines are only collected here, as
// pairs of vertices, and drawn together by FlushLines.
void TQZThumbnails::AddGradientLine(TQZVector2 p1, TQZVector2 p2, uint32_t colorAtP2, uint32_t colorAtP1) {
    // The top byte is alpha: 0xFF404040 is opaque, 0x80404040 is not. One translucent end puts the
    // whole line into the blended batch.
    const bool translucent = (colorAtP1 >> 24) < 255 || (colorAtP2 >> 24) < 255;
    std::vector<TQZScreenVertex>& batch = translucent ? m_translucentLineVertices : m_lineVertices;
    int32_t& count = translucent ? m_translucentLineCount : m_lineCount;
    const int32_t last = translucent ? kTranslucentLineRoom - 3 : kOpaqueLineRoom - 3;
    auto append = [&](TQZVector2 p, uint32_t color) {
        // A full batch drops further lines silently. With room for 100 vertices last is 97: a line
        // starting at count 96 still fits with both ends, and one at 98 is left out whole.
        if (count > last) return;
        TQZScreenVertex& v = batch[size_t(count++)];
        v.x = p.x;
        v.y = p.y;
        v.z = 1.0f;
        v.rhw = 1.0f;
        v.color = color;
        v.u = 0;
        v.v = 0;
    };
    append(p1, colorAtP1);
    append(p2, colorAtP2);
}

void TQZThumbnails::AddLine(TQZVector2 p1, TQZVector2 p2, uint32_t color) {
    AddGradientLine(p1, p2, color, color);
}

void TQZThumbnails::AddRectOutline(const TQZFloatRect& rect, uint32_t color) {
    const TQZVector2 tl{rect.Left, rect.Top}, tr{rect.Right, rect.Top}, br{rect.Right, rect.Bottom},
        bl{rect.Left, rect.Bottom};
    AddLine(tl, tr, color);
    AddLine(tr, br, color);
    AddLine(br, bl, color);
    AddLine(bl, tl, color);
}

void TQZThumbnails::FlushLines() {
    // The divider between menu and grid joins the opaque batch like any other line, so it must be
    // added before the counts are taken.
    AddLine({m_menuArea.Right, m_menuArea.Top}, {m_menuArea.Right, m_menuArea.Bottom}, 0xFF404040);
    m_lastLines = {};
    m_lastLines.OpaqueLines = m_lineCount / 2;
    m_lastLines.TranslucentLines = m_translucentLineCount / 2;
    TQZGLDevice* gl = m_directX ? m_directX->GetDevice() : nullptr;
    if (gl) {
        gl->SetFVF(qzgl::D3DFVF_SCREENVERTEX);
        m_directX->SetTexture(-1);
        if (m_lineCount >= 2) {
            gl->DrawPrimitiveUP(qzgl::D3DPT_LINELIST, uint32_t(m_lineCount / 2), m_lineVertices.data(),
                                sizeof(TQZScreenVertex));
            ++m_lastLines.DrawCalls;
        }
        if (m_translucentLineCount >= 2) {
            // Translucent lines come second, so that they blend over the opaque ones. Blending is
            // switched off again for whatever is drawn next.
            m_directX->SetAlphaBlending(true);
            gl->DrawPrimitiveUP(qzgl::D3DPT_LINELIST, uint32_t(m_translucentLineCount / 2),
                                m_translucentLineVertices.data(), sizeof(TQZScreenVertex));
            m_directX->SetAlphaBlending(false);
            ++m_lastLines.DrawCalls;
        }
    }
    // Reset even when there was no device to draw with; otherwise the batches would fill up and
    // later lines would be lost.
    m_lineCount = 0;
    m_translucentLineCount = 0;
}
