/*
 * Shows rows of camera stills along one time axis and fetches their pictures through a private
 * playback manager. A still goes from QueueStill into m_requests; WakeImageThread posts the queued
 * times to the image thread, whose ProcessRequest moves the manager to each time, and FrameArrived
 * hands the frame back to the waiting still. The time windows turn zoom, width and start into the
 * span shown, and Layout divides the area into rows. Drawing is driven by the animation timer,
 * which runs while something moves, fades or zooms and then stops itself. The image thread shares
 * the row list, the request store and a few atomics with the UI thread, so changes to the list
 * take m_channelsLock, and the destructor ends the thread before it frees what the thread reads.
 */
#include "playback/slideshow/QZSlideShow.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QCursor>
#include <QThread>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <chrono>

#include "foundation/QZBaseException.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZServerWait.h"
#include "foundation/qt/QZQueuedCall.h"
#include "uikit/QZWorkingForm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "video/QZImageShader.h"

using namespace qzgl;

namespace {

// Rounds halves to even, as the rest of the client does.
int64_t RoundToInt64(double value) {
    // NaN and infinities become 0, since converting them to an integer is undefined. With the
    // default rounding mode 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(value)) return 0;
    return int64_t(std::nearbyint(value));
}

// Resizes and the mouse of the panel reach the slide show.
class TPanelResizeFilter : public QObject {
  public:
    // Each callback may be empty, in which case its events just pass through to the panel.
    TPanelResizeFilter(QObject* parent, std::function<void()> onResize, std::function<void(QEvent*)> onMouse,
                       std::function<void(int, bool&)> onWheel)
        : QObject(parent), m_onResize(std::move(onResize)), m_onMouse(std::move(onMouse)),
          m_onWheel(std::move(onWheel)) {}
    // Resize and mouse events are only observed: they go on to the base filter and so still reach
    // the panel. A wheel event is the exception, stopped by returning true once the callback
    // reports it handled.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Resize:
            if (m_onResize) m_onResize();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (m_onMouse) m_onMouse(event);
            break;
        case QEvent::Wheel:
            // The panel is a native window of its own, so the main window's wheel hook never sees a wheel
            // turned over it: the slide show takes it here, as the hook would hand it over.
            if (m_onWheel) {
                bool handled = false;
                m_onWheel(static_cast<QWheelEvent*>(event)->angleDelta().y(), handled);
                if (handled) return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> m_onResize;
    std::function<void(QEvent*)> m_onMouse;
    std::function<void(int, bool&)> m_onWheel;
};

// In the panel's own coordinates, so Left and Top are 0 wherever the panel sits in its parent.
TQZFloatRect PanelRect(QWidget* panel) {
    return TQZFloatRect::Create(0, 0, float(panel->width()), float(panel->height()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Time window

int64_t TQZSlideShowTimeWindow::Duration() const {
    // One pixel stands for 40,000 time units at Zoom 1: an area 1000 pixels wide spans 40,000,000,
    // and twice that at Zoom 2. Without an owner the span is 0.
    const float width = Owner ? Owner->WindowAreaWidth() : 0;
    return RoundToInt64(double(width) * double(Zoom) * 40.0 * 1000.0);
}

// Centres the window on time. Owner and Zoom are set before SetStart because Duration reads both.
void TQZSlideShowTimeWindow::Init(const IQZSlideShowWindowOwner* owner, TUTCTime time) {
    Owner = owner;
    Zoom = 1.0f;
    Zooming = false;
    SetStart(time - Duration() / 2);
}

// Start is the value that is kept; End, FrameStep and Margin are derived from it, the zoom and the
// owner's sizes. After a change of width or still size, SetStart(Start) must be called again or
// those three go stale.
void TQZSlideShowTimeWindow::SetStart(TUTCTime start) {
    Start = start;
    End = start + Duration();
    const float stillWidth = Owner ? Owner->WindowStillWidth() : 0;
    // The time covered by one still and a 10 pixel gap: a still 122 pixels wide at Zoom 1 gives 40
    // * 132 * 1000 = 5,280,000.
    FrameStep = RoundToInt64(double(Zoom) * 40.0 * (double(stillWidth) + 10.0) * 1000.0);
    Margin = FrameStep;
}

// A positive dx moves the window to later times. At Zoom 1, 10 pixels shift Start by 400,000
// whatever the width, as Duration grows with it. A width of 0 returns early, before the division.
void TQZSlideShowTimeWindow::Pan(float dx) {
    const float width = Owner ? Owner->WindowAreaWidth() : 0;
    if (width <= 0) return;
    SetStart(RoundToInt64(double(dx) * double(Duration()) / double(width) + double(Start)));
}

// The centre is taken while Duration still uses the old zoom. With Start 0 and a duration of
// 40,000,000, doubling the zoom keeps the centre at 20,000,000 and moves Start to -20,000,000.
void TQZSlideShowTimeWindow::SetZoomKeepCentre(double zoom) {
    const TUTCTime centre = Start + Duration() / 2;
    Zoom = float(zoom);
    SetStart(centre - Duration() / 2);
}

// Returns false, with nothing changed, when the window is already past the limit in that
// direction. The limit is compared with the duration before the step, so a permitted step may end
// beyond it.
bool TQZSlideShowTimeWindow::ZoomStep(bool out) {
    const int64_t duration = Duration();
    if (out) {
        if (duration > kSlideShowMaxZoomOutMs) return false;
        SetZoomKeepCentre(double(Zoom) * kSlideShowZoomFactor);
    } else {
        if (duration < kSlideShowMinZoomInMs) return false;
        SetZoomKeepCentre(double(Zoom) / kSlideShowZoomFactor);
    }
    return true;
}

// Only records the two ends of the zoom; Zoom itself changes in AnimateZoom, which the animation
// timer has to call.
void TQZSlideShowTimeWindow::StartZoomAnimation(double target) {
    Zooming = true;
    ZoomProgress = 0;
    TargetZoom = target;
    StartZoom = Zoom;
}

// Returns true when the zoom has ended or none is running. Each call applies the progress reached
// before it, so the first one still shows StartZoom. From 1 to 3, a progress of 0.5 gives a zoom
// of 2.
bool TQZSlideShowTimeWindow::AnimateZoom(uint32_t milliseconds) {
    if (ZoomProgress >= 1 || !Zooming) {
        Zooming = false;
        return true;
    }
    const double progress = ZoomProgress;
    ZoomProgress = progress + milliseconds / kSlideShowZoomAnimationMs;
    SetZoomKeepCentre(StartZoom + progress * (TargetZoom - StartZoom));
    if (ZoomProgress >= 1) {
        Zooming = false;
        // Sets the target itself, because the interpolated value above lags one step behind and
        // would stop short of it.
        SetZoomKeepCentre(TargetZoom);
    }
    return ZoomProgress >= 1;
}

// ---------------------------------------------------------------------------------------------------------
// The image thread

namespace {
// A record of the image thread: a request (the stills waiting for one time) or a call to run there.
struct TImageJob {
    // Time and Stills count only when Call is empty: ProcessEvent picks the kind of job by Call.
    TUTCTime Time = 0;
    std::vector<qzslideshow::TQZSlideShowFramePtr> Stills;
    std::function<void()> Call;
    IEventPtr Done; // set once the call ran or was dropped
};
constexpr int32_t kImageThreadMaxQueue = 4096;
constexpr uint32_t kImageThreadFrameWaitMs = 20'000;

// Serves the queued calls the image thread may be waiting for (the manager's sent messages); nothing
// off the UI thread.
void ServeQueuedCalls() {
    // Only queued calls are delivered, for all receivers; other posted events stay in the queue
    // for the normal event loop.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Waits until over() holds the way every UI-thread wait does: through the server waiter, which keeps the
// windows painting and drops the operator's input, so nothing re-enters the show while it waits; the
// working window shows what is awaited, without Cancel, since the image thread holds what the caller lent
// it. Each look serves the queued calls the image thread may wait for, also the waiter's first plain one.
void WaitForImageThread(const std::string& what, const std::function<bool(uint32_t sliceMs)>& over) {
    TQZServerWait wait;
    wait.What = what;
    wait.Cancellable = false;
    // One look, at most sliceMs long. A slice of 0 tests and returns at once, INFINITE returns
    // only when over() holds, and other slices repeat until their end. Capturing over by reference
    // relies on WaitForServer returning before this function does.
    wait.Step = [&over](uint32_t sliceMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMs);
        for (;;) {
            ServeQueuedCalls();
            if (over(0)) return TQZServerWaitState::Done;
            if (sliceMs != INFINITE && std::chrono::steady_clock::now() >= end)
                return TQZServerWaitState::Pending;
            // The short 2 ms wait brings the loop back to ServeQueuedCalls often: the image thread
            // may be blocked on such a call, and over() could not come true before it is served.
            if (over(sliceMs == 0 ? 0 : 2)) return TQZServerWaitState::Done;
            if (sliceMs == 0) return TQZServerWaitState::Pending;
        }
    };
    WaitForServer(wait);
}
} // namespace

// Works through posted TImageJob records one after the other, so the private manager's locates and
// the calls lent by RunOnImageThread do not overlap. It reads the show through a plain pointer, so
// the show has to wait for Finished before it goes.
class TQZSlideShow::TGetImageThread : public TQZEventThread {
  public:
    explicit TGetImageThread(TQZSlideShow* show)
        : TQZEventThread("SlideShow GetImageThread", INFINITE), m_show(show) {
        StopEvent = TQZInterfacedEvent::Create(false, false);
        FrameEvent = TQZInterfacedEvent::Create(true, false);
        SetMaxQueueLength(kImageThreadMaxQueue);
    }
    // Terminates and wakes the thread, and ends a wait for frames.
    void Stop() {
        // StopEvent is needed besides Shutdown: a request waiting for frames in ProcessRequest
        // watches that event and could otherwise hold the thread for up to 20 seconds.
        Shutdown();
        StopEvent->SetEvent();
    }
    // False until Execute has stored the id, as a default thread id equals that of no running
    // thread.
    bool IsCurrent() const {
        std::lock_guard guard(m_idLock);
        return m_id == std::this_thread::get_id();
    }
    bool Finished() const { return m_finished.load(); }

    IEventPtr StopEvent, FrameEvent;
    // Requests that passed the ImageRequestNeeded test, also those whose locate threw.
    // ProcessRequest uses its parity, and LocateCount reads it from outside the thread.
    std::atomic<int32_t> Count{0};

  protected:
    void Execute() override {
        {
            // The id is stored before the base loop starts, so the first job already finds
            // IsCurrent true.
            std::lock_guard guard(m_idLock);
            m_id = std::this_thread::get_id();
        }
        TQZEventThread::Execute();
    }
    void DoTerminate() override { m_finished.store(true); }
    // An exception from a lent call is logged and ends here; the caller waiting in
    // RunOnImageThread is not told of it.
    void ProcessEvent(void* event) override {
        auto* job = static_cast<TImageJob*>(event);
        if (job->Call) {
            try {
                job->Call();
            } catch (const std::exception& error) {
                DebugPrintProcException(error);
            }
            return; // FreeEvent sets Done
        }
        ProcessRequest(*job);
    }
    // The job is owned by the thread and deleted here. Done is set first, which releases the
    // waiting caller; it does not say whether the call succeeded, failed or was dropped.
    void FreeEvent(void* event) override {
        auto* job = static_cast<TImageJob*>(event);
        if (job->Done) job->Done->SetEvent();
        delete job;
    }

  private:
    // Sends one time to the manager, unless the shown window has moved on so that no still needs
    // it any more.
    void ProcessRequest(const TImageJob& request) {
        TQZSlideShow* show = m_show;
        if (!show || show->m_destroying.load() || Terminated() || !show->m_playbackManager) return;
        // Becomes true when at least one still of the request is to remain after its fade.
        bool staying = false;
        for (const auto& still : request.Stills)
            if (!(still->GetFlags() & qzslideshow::kStillLeaveAfterFade)) staying = true;
        // The window is the one last stored by WakeImageThread, not the one in force when the job
        // was posted, so a job that waited in the queue is judged by what is shown now.
        if (!qzslideshow::ImageRequestNeeded(request.Time, show->m_threadStart.load(),
                                             show->m_threadEnd.load(), show->m_threadMargin.load(),
                                             staying)) {
            show->m_requests.Drop(request.Time);
            return;
        }
        const auto& manager = show->m_playbackManager;
        try {
            {
                std::lock_guard guard(show->m_channelsLock);
                for (const auto& channel : show->m_channels) {
                    const TGUID cameraID = channel->GetCameraID();
                    bool asked = false;
                    // Every row's camera is switched on or off to match this request: with three
                    // rows and stills for the first and third, the second is disabled before the
                    // locate.
                    for (const auto& still : request.Stills)
                        if (still->GetCameraID() == cameraID) asked = true;
                    manager->SetSubDeviceEnabled(cameraID, asked, false, true);
                }
            }
            // The sending time is noted before the locate, so a request whose GotoTime throws or
            // brings no frame can still be found by the time-out tick.
            show->m_requests.Stamp(request.Time, show->Now());
            manager->GotoTime(false, false, request.Time);
        } catch (const std::exception& error) {
            DebugPrintProcException(error);
        }
        // Requests go out in pairs: at Count 1 the thread takes the next job at once, at Count 2
        // it waits for StopEvent or FrameEvent before going on. A wait that times out gives up
        // this request only.
        if (++Count % 2 == 0) {
            IEventPtr signalled;
            const TQZWaitResult result =
                WaitForMultipleEvents({StopEvent, FrameEvent}, kImageThreadFrameWaitMs, false, signalled);
            if (result == wrTimeout)
                show->m_requests.Drop(request.Time);
            else if (signalled == StopEvent)
                FrameEvent->ResetEvent();
        }
    }

    TQZSlideShow* m_show;
    mutable std::mutex m_idLock;
    std::thread::id m_id;
    std::atomic<bool> m_finished{false};
};

// ---------------------------------------------------------------------------------------------------------
// The slide show

namespace {

// The program's own links of a slide show: the process's timers, cursor, clock and working window, the
// camera registry, the installed private manager's maker, and the main window as it is now.
TQZSlideShowHost DefaultSlideShowHost() {
    // Most links look up MainForm or the camera registry each time they are called and cope with
    // finding none, so they may be made before those exist.
    TQZSlideShowHost host;
    host.CreateTimer = [] { return CreateQtCallTimer(false, true); };
    host.CursorPos = [] { return QCursor::pos(); };
    host.Now = [] { return GetSystemTimeAsUTCTime(); };
    host.Working = [](const std::string& status) {
        if (status.empty())
            EndWorking();
        else
            StartWorking("Working...", status, false);
    };
    // The generator is shared because std::function needs a copyable callable; copies of the host
    // draw from one sequence. The result lies in 0 to range - 1, and range must not be 0.
    host.Random = [generator = std::make_shared<std::minstd_rand>(std::random_device{}())](int32_t range) {
        return int32_t((*generator)() % uint32_t(range));
    };
    // False leaves name untouched; LoadChannels then skips the row.
    host.FindCamera = [](const TGUID& siteID, const TGUID& cameraID, std::string& name) {
        auto registry = ClientCameraMgr();
        if (!registry) return false;
        auto camera = registry->GetSiteCamera(siteID, cameraID);
        if (!camera) return false;
        name = camera->GetName();
        return true;
    };
    host.WheelAllowed = [] {
        TMainForm* form = MainForm;
        return form && form->Mode == mmPlayback && form->DisplayManager &&
               form->DisplayManager->IsSlideShowActive();
    };
    host.SiteName = [](const TGUID& siteID) -> std::string {
        auto registry = ClientCameraMgr();
        auto site = registry ? registry->GetSiteData(siteID) : nullptr;
        return site ? site->GetSiteName() : std::string();
    };
    host.MarkCameraInUse = [](const TGUID& cameraID, bool inUse) {
        if (TMainForm* form = MainForm) form->MarkCameraInUse(cameraID, inUse);
    };
    host.ReturnToPlayback = [](TUTCTime) {
        if (TMainForm* form = MainForm; form && form->DisplayManager)
            form->DisplayManager->SetSlideShowActive(false);
    };
    host.CreatePlaybackManager = []() -> std::shared_ptr<IQZClientPlaybackManagerBase> {
        return std::make_shared<TQZClientPlaybackManagerBase>(100, 3);
    };
    // Unlike the links above, these hold the form found now, which has to outlive the host. With
    // no main window they stay empty, so every use of them tests for that.
    if (TMainForm* form = MainForm) {
        host.AddEventHandlers = [form](const TQZMainFormEvents& events) {
            return form->AddEventHandlers(events);
        };
        host.RemoveEventHandlers = [form](TQZMainFormEventsHandle handle) {
            form->RemoveEventHandlers(handle);
        };
        host.AddBandwidthChangeHandler = [form](IQZShellBandwidthFrame::THandler handler) {
            return form->AddBandwidthChangeHandler(std::move(handler));
        };
        host.RemoveBandwidthChangeHandler = [form](int32_t handle) {
            form->RemoveBandwidthChangeHandler(handle);
        };
        host.GetBandwidthSetting = [form](int32_t kind) { return form->GetBandwidthSetting(kind); };
    }
    return host;
}

// host with every link it leaves open taken from the default host.
TQZSlideShowHost WithDefaultLinks(TQZSlideShowHost host) {
    TQZSlideShowHost defaults = DefaultSlideShowHost();
    // Links are filled one at a time: a caller that replaces an Add link has to replace its Remove
    // link too, or the handle goes to the default one. ImageThread and SetCursor are not filled
    // and stay as the caller left them.
    const auto fill = [](auto& link, auto& fallback) {
        if (!link) link = std::move(fallback);
    };
    fill(host.AddEventHandlers, defaults.AddEventHandlers);
    fill(host.RemoveEventHandlers, defaults.RemoveEventHandlers);
    fill(host.AddBandwidthChangeHandler, defaults.AddBandwidthChangeHandler);
    fill(host.RemoveBandwidthChangeHandler, defaults.RemoveBandwidthChangeHandler);
    fill(host.GetBandwidthSetting, defaults.GetBandwidthSetting);
    fill(host.FindCamera, defaults.FindCamera);
    fill(host.CreatePlaybackManager, defaults.CreatePlaybackManager);
    fill(host.CreateTimer, defaults.CreateTimer);
    fill(host.CursorPos, defaults.CursorPos);
    fill(host.Now, defaults.Now);
    fill(host.Working, defaults.Working);
    fill(host.Random, defaults.Random);
    fill(host.WheelAllowed, defaults.WheelAllowed);
    fill(host.ReturnToPlayback, defaults.ReturnToPlayback);
    fill(host.SiteName, defaults.SiteName);
    fill(host.MarkCameraInUse, defaults.MarkCameraInUse);
    return host;
}

} // namespace

// Works without a panel, a usable device, a main window or an image thread: each part tests for
// what it needs and leaves the rest out. The manager is made before the thread that drives it.
TQZSlideShow::TQZSlideShow(TQZDirectX* device, TUTCTime startTime, const TQZFloatRect& area,
                           TQZScreenPanel* panel, TQZSlideShowHost host)
    : m_host(WithDefaultLinks(std::move(host))) {
    // The line arrays (the hidden window is not needed: nothing is sent to it).
    m_opaqueLines.resize(kSlideShowOpaqueVertices);
    m_translucentLines.resize(kSlideShowTranslucentVertices);
    // The private manager.
    m_playbackManager = m_host.CreatePlaybackManager();
    // The image thread that drives it.
    if (m_host.ImageThread) m_imageThread = CreateThread<TGetImageThread>(this);
    // The swap chain and the fonts.
    m_device = device;
    m_panel = panel;
    if (m_device && m_device->Usable && QZDirectXResources) {
        // The panel's own window is a raster surface: the chain is made without a window and presents into
        // the panel's window (through the device's GL child window over it).
        if (m_panel) m_panel->winId();
        QZDirectXResources->CreateSwapChain(m_device, nullptr, true, 0, 0, m_swapChain);
        QZDirectXResources->CreateFont(m_device, 12, 0, 800, 1, false, 0, 0, 0, 0, "Arial", m_titleFont);
        QZDirectXResources->CreateFont(m_device, 14, 0, 700, 1, false, 0, 0, 0, 0, "Arial", m_rulerFont);
        QZDirectXResources->CreateFont(m_device, 15, 0, 700, 1, false, 0, 0, 0, 0, "Arial", m_textFont);
        QZDirectXResources->CreateFont(m_device, 16, 0, 0, 1, false, 0, 0, 0, 0, "DejaVu Sans", m_glyphFont);
        // The preview's magnifier: a box half the preview's size.
        m_magnifier = std::make_unique<TQZFastZoom>(m_device, true, 0.5, m_host.SetCursor);
        m_magnifierShader = std::make_unique<TQZImageShader>(m_device);
    }
    m_titleHeight = 12;
    // The area and the drop state.
    m_area = area;
    m_dropIndex = -1;
    m_dragOver = true;
    // The private manager's connection errors are not shown.
    if (m_playbackManager) m_playbackManager->SetShowConnectionErrors(false);
    // The shown time window begins at the start time; the ruler's follows it.
    m_window.Init(this, startTime);
    // Copies the owner along with the times, so the ruler's window measures itself by the same
    // show.
    m_rulerWindow = m_window;
    // The panel's paint, size and mouse, and the main window's wheel and bandwidth changes.
    if (m_panel) {
        m_panel->OnPaint = [this] { Render(true); };
        m_panelFilter = new TPanelResizeFilter(
            m_panel,
            [this] {
                // Qt delivers the resize after the panel has taken its new size, so the size can
                // be read from the panel.
                if (m_panel && !m_destroying) SetArea(PanelRect(m_panel));
            },
            [this](QEvent* event) { PanelMouse(event); },
            [this](int delta, bool& handled) { MouseWheel(delta, handled); });
        // Without tracking, Qt reports mouse moves only while a button is held, and hovering would
        // go unnoticed.
        m_panel->setMouseTracking(true);
        m_panel->OnMouseLeave = [this] { MouseLeave(); };
        m_panel->installEventFilter(m_panelFilter);
    }
    if (m_host.AddEventHandlers) {
        TQZMainFormEvents events;
        events.MouseWheel = [this](int delta, bool& handled) { MouseWheel(delta, handled); };
        m_mainFormHandlers = m_host.AddEventHandlers(events);
    }
    if (m_host.AddBandwidthChangeHandler) {
        // Only the playback bandwidth concerns the slide show.
        m_bandwidthHandler = m_host.AddBandwidthChangeHandler([this](int32_t kind, int32_t kb) {
            if (kind == 1 && m_playbackManager) m_playbackManager->SetBandwidthLimitKB(kb);
        });
        // The handle is a plain number with no value set aside for none, so this flag tells the
        // destructor whether there is one to remove.
        m_bandwidthHandlerSet = true;
    }
    // The playback bandwidth chosen in the options.
    if (m_host.GetBandwidthSetting && m_playbackManager)
        m_playbackManager->SetBandwidthLimitKB(m_host.GetBandwidthSetting(1));
    // The animation, refresh and request time-out timers.
    m_animationTimer = m_host.CreateTimer();
    m_refreshTimer = m_host.CreateTimer();
    if (m_refreshTimer) m_refreshTimer->Start(kSlideShowRefreshMs, [this] { RefreshTimerTick(); });
    // Requests sent and never answered are looked at every second.
    if (m_imageThread) {
        m_timeoutTimer = m_host.CreateTimer();
        if (m_timeoutTimer) m_timeoutTimer->Start(1000, [this] { TimeoutTimerTick(); });
    }
    // The first picture at the area's size.
    Render(true);
    SetArea(m_area);
}

// Takes the show apart from the outside in: first the handlers that could call it, then the image
// thread, then requests and rows, and last the manager and the device resources.
TQZSlideShow::~TQZSlideShow() {
    m_destroying = true;
    if (m_mainFormHandlers && m_host.RemoveEventHandlers) m_host.RemoveEventHandlers(m_mainFormHandlers);
    m_mainFormHandlers = nullptr;
    if (m_bandwidthHandlerSet && m_host.RemoveBandwidthChangeHandler)
        m_host.RemoveBandwidthChangeHandler(m_bandwidthHandler);
    m_bandwidthHandlerSet = false;
    if (m_panel) {
        m_panel->OnPaint = nullptr;
        m_panel->OnMouseLeave = nullptr;
        // The calendar is the panel's child; it goes with the show.
        delete m_calendar.data();
        if (m_panelFilter) {
            m_panel->removeEventFilter(m_panelFilter);
            delete m_panelFilter.data();
        }
    }
    // Has to come before the wait below: that wait serves queued calls, among them those left by
    // PostToUIThread, and the flag makes them do nothing.
    m_alive->store(false);
    if (m_timeoutTimer) m_timeoutTimer->Stop();
    m_timeoutTimer.reset();
    // The image thread ends first; while it finishes a locate it may wait for the UI thread.
    if (m_imageThread) {
        m_imageThread->Stop();
        // A thread that never started will not report Finished, so not having started counts as
        // ended too.
        WaitForImageThread("the slide show to stop", [this](uint32_t sliceMs) {
            if (m_imageThread->Finished() || !m_imageThread->Started()) return true;
            if (sliceMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
            return m_imageThread->Finished() || !m_imageThread->Started();
        });
        m_imageThread.reset();
    }
    // Requests hold stills, and stills their rows: they go first.
    m_requests.Clear();
    RemoveAllChannels();
    m_draggedChannel.reset();
    if (m_animationTimer) m_animationTimer->Stop();
    if (m_refreshTimer) m_refreshTimer->Stop();
    m_fadingElements.clear();
    m_refreshTimer.reset();
    m_movingElements.clear();
    m_animationTimer.reset();
    m_playbackManager.reset();
    m_previewStill = m_previewPrevious = m_magnifierStill = nullptr;
    if (m_magnifier && m_magnifierOn) m_magnifier->Hide();
    m_magnifierShader.reset();
    m_magnifier.reset();
    if (QZDirectXResources) {
        QZDirectXResources->ReleaseFont(m_titleFont);
        QZDirectXResources->ReleaseFont(m_rulerFont);
        QZDirectXResources->ReleaseFont(m_textFont);
        QZDirectXResources->ReleaseFont(m_glyphFont);
        QZDirectXResources->ReleaseSwapChain(m_swapChain);
    }
}

void TQZSlideShow::RemoveAllChannels() {
    std::vector<IQZSlideShowChannelPtr> channels;
    {
        // The list is emptied in one step under the lock and the rows are taken down outside it,
        // so their clean-up does not run with the lock held.
        std::lock_guard guard(m_channelsLock);
        channels.swap(m_channels);
    }
    // Rows and stills a caller still holds outlive the show: they stop reaching it first, while every still
    // is still in its row (a still let go of before would keep the show's address).
    for (const auto& channel : channels)
        if (auto* row = dynamic_cast<TQZSlideShowChannel*>(channel.get())) row->ShowGone();
    for (const auto& channel : channels) {
        // A row that fails to clear is logged, and the rows after it are still cleared.
        try {
            channel->ClearFrames();
        } catch (const std::exception& error) {
            DebugPrintProcException(error);
        }
    }
    channels.clear();
}

// ---- rows

IQZSlideShowChannelPtr TQZSlideShow::AddChannel(const TGUID& siteID, const TGUID& cameraID,
                                                bool showConnecting, bool wakeThread, int32_t index,
                                                const std::string& name) {
    // Returns null, and adds nothing, when the rows are full or the camera already has one.
    if (int32_t(m_channels.size()) >= kSlideShowMaxRows) return nullptr;
    // The list is keyed by camera: a camera shows in one row only.
    for (const auto& channel : m_channels)
        if (channel->GetCameraID() == cameraID) return nullptr;
    auto channel = std::make_shared<TQZSlideShowChannel>(this, siteID, cameraID, name, showConnecting);
    {
        // Changes to the list are made under the lock because ProcessRequest walks it on the image
        // thread.
        std::lock_guard guard(m_channelsLock);
        if (index < 0 || index > int32_t(m_channels.size()))
            m_channels.push_back(channel);
        else
            m_channels.insert(m_channels.begin() + index, channel);
    }
    // A new row shifts the others, so all bounds are set again, and the new row has its own before
    // FillFrames runs.
    Layout(wakeThread, -1);
    channel->FillFrames(0);
    return channel;
}

// Changes the list only: no row limit, no check for a second row of the camera and no Layout,
// which are left to the caller. A negative index means the front here, while AddChannel appends
// for it.
void TQZSlideShow::InsertChannel(const IQZSlideShowChannelPtr& channel, int32_t index) {
    if (!channel) return;
    if (index < 0) index = 0;
    index = std::min(index, int32_t(m_channels.size()));
    std::lock_guard guard(m_channelsLock);
    m_channels.insert(m_channels.begin() + index, channel);
}

IQZSlideShowChannelPtr TQZSlideShow::GetChannel(int32_t index) const {
    if (index < 0 || index >= int32_t(m_channels.size())) return nullptr;
    return m_channels[size_t(index)];
}

// Right and bottom edges do not belong to a rectangle, so a point on the border of two that touch
// matches one of them. Returns -1 when no row's body or title holds the point.
int32_t TQZSlideShow::ChannelAtPoint(QPointF point) const {
    for (int32_t i = 0; i < int32_t(m_channels.size()); ++i) {
        const TQZFloatRect body = m_channels[size_t(i)]->GetBounds();
        const TQZFloatRect title = m_channels[size_t(i)]->GetTitleRect();
        auto contains = [&](const TQZFloatRect& r) {
            return point.x() >= r.Left && point.x() < r.Right && point.y() >= r.Top && point.y() < r.Bottom;
        };
        if (contains(body) || contains(title)) return i;
    }
    return -1;
}

// Gives the index at which a dragged row would be inserted, from 0 to the number of rows. The 12
// pixels above a row's body, where its title stands, count as part of the row.
int32_t TQZSlideShow::GetDropIndex(QPointF point) const {
    if (m_channels.empty() || point.y() < m_channels.front()->GetBounds().Top - 12) return 0;
    if (point.y() > m_channels.back()->GetBounds().Bottom) return int32_t(m_channels.size());
    for (int32_t j = 0; j < int32_t(m_channels.size()); ++j) {
        const TQZFloatRect bounds = m_channels[size_t(j)]->GetBounds();
        // Over the row where the gap already is, the gap moves past it: over row 2 the result is
        // 2, but 3 when m_dropIndex is 2.
        if (bounds.Top - 12 < point.y() && point.y() < bounds.Bottom) return j == m_dropIndex ? j + 1 : j;
    }
    // Between two rows the last index is kept, which stops the gap from jumping there.
    return m_dropIndex;
}

// ---- time axis

TUTCTime TQZSlideShow::XToTime(float x) const {
    // The axis is inset at both ends: the left inset maps to Start and the right one to Start plus
    // the duration. Positions outside them give times outside the window, without clamping. An
    // area too narrow for both insets gives Start.
    const double span = double(m_area.Width) - 2 * kSlideShowAxisInset;
    if (span <= 0) return m_window.Start;
    return m_window.Start +
           RoundToInt64((double(x) - m_area.Left - kSlideShowAxisInset) * double(m_window.Duration()) / span);
}

// The result counts from the area's left edge, whereas XToTime takes an x that includes
// m_area.Left. With no span or duration it is the start of the axis.
double TQZSlideShow::TimeToX(const TQZSlideShowTimeWindow& window, TUTCTime time) const {
    const double span = double(m_area.Width) - 2 * kSlideShowAxisInset;
    const int64_t duration = window.Duration();
    if (span <= 0 || duration <= 0) return kSlideShowAxisInset;
    return double(time - window.Start) / (double(duration) / span) + kSlideShowAxisInset;
}

// Converts a length, not a position, so no inset is added.
double TQZSlideShow::SpanToPixels(const TQZSlideShowTimeWindow& window, int64_t span) const {
    const int64_t duration = window.Duration();
    if (duration <= 0) return 0;
    return (double(m_area.Width) - 2 * kSlideShowAxisInset) / double(duration) * double(span);
}

// ---- timers and animation lists

void TQZSlideShow::WakeImageThread() {
    // Counts every call, also those that find no thread to wake.
    ++m_imageThreadWakes;
    if (!m_imageThread || m_destroying.load()) return;
    // The window is stored before the jobs are posted, so the thread tests them against this
    // window or a later one.
    m_threadStart.store(m_window.Start);
    m_threadEnd.store(m_window.End);
    m_threadMargin.store(m_window.Margin);
    // Every queued time goes to the thread, oldest first; its twin waits in InFlight for the answer.
    for (auto& request : m_requests.TakeAll()) {
        // Ownership passes to the thread with PostEvent; FreeEvent deletes the job.
        auto* job = new TImageJob;
        job->Time = request.Time;
        job->Stills = std::move(request.Stills);
        m_imageThread->PostEvent(job);
    }
}

bool TQZSlideShow::OnImageThread() const {
    return m_imageThread && m_imageThread->IsCurrent();
}

int32_t TQZSlideShow::LocateCount() const {
    return m_imageThread ? m_imageThread->Count.load() : 0;
}

// Returns once the call has run or can no longer run, so the call may refer to the caller's
// locals. Run directly, its exceptions reach the caller; run on the thread, they are only logged.
void TQZSlideShow::RunOnImageThread(const std::string& what, const std::function<void()>& call) {
    if (!call) return;
    // On the image thread itself the call must run directly: waiting there for a job behind the
    // current one would never end.
    if (!m_imageThread || OnImageThread() || m_imageThread->Finished()) {
        call();
        return;
    }
    auto* job = new TImageJob;
    IEventPtr done = TQZInterfacedEvent::Create(true, false);
    job->Call = call;
    job->Done = done;
    m_imageThread->PostEvent(job);
    // The thread may itself wait for the UI thread (the manager's sent messages): they are served meanwhile.
    WaitForImageThread(what, [&](uint32_t sliceMs) {
        // Finished is tested as well, so a thread that ends before reaching the job does not leave
        // the caller waiting.
        return done->WaitFor(sliceMs) == wrSignaled || m_imageThread->Finished();
    });
}

void TQZSlideShow::PostToUIThread(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    // On the UI thread, or without an application object, the call runs before this method
    // returns.
    if (!app || QThread::currentThread() == app->thread()) {
        if (!m_destroying.load()) call();
        return;
    }
    // The posted call holds the flag weakly: it is skipped once the destructor has cleared the
    // flag, and also when the show and its flag are gone.
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    QZQueuedCall::Post(app, [alive, call = std::move(call)] {
        auto flag = alive.lock();
        if (flag && flag->load()) call();
    });
}

void TQZSlideShow::FrameArrived(const TGUID& cameraID, const TQZPlaybackEvent& event) {
    // Frames are taken only on the image thread; those that arrive on another thread are ignored.
    if (m_destroying.load() || !m_imageThread || !m_imageThread->IsCurrent()) return;
    // Set on the thread that will wait for it: a frame arriving inside GotoTime already ends the
    // wait that follows in ProcessRequest. It is set even if no still wants the frame.
    m_imageThread->FrameEvent->SetEvent();
    const qzslideshow::TQZSlideShowFramePtr still = m_requests.Answer(
        event.VideoFrame.Time, [&cameraID](const qzslideshow::TQZSlideShowFramePtr& waiting) {
            return waiting->GetCameraID() == cameraID;
        });
    // Null when the request was answered, dropped or timed out before; the frame is then not used.
    if (still) still->SetImage(event.VideoFrame, true);
    // One start of the animation waits for the UI thread at a time, however many frames come before it runs.
    if (m_animationStartPending.exchange(true)) return;
    PostToUIThread([this] {
        // Cleared before the timer is started, so a frame that arrives from now on posts a start
        // of its own.
        m_animationStartPending = false;
        StartAnimationTimer();
    });
}

void TQZSlideShow::TimeoutTimerTick() {
    if (m_destroying.load()) return;
    int entries = 0;
    // Entries counts requests, not stills: one request that held three stills gives three stills
    // here but one line in the log.
    const auto stills = m_requests.TakeTimedOut(Now(), &entries);
    for (const auto& still : stills)
        still->ShowPreviousPicture(false, true);
    for (int i = 0; i < entries; ++i)
        DebugPrint("ImageRequest Timed Out !");
    if (!stills.empty()) StartAnimationTimer();
}

void TQZSlideShow::QueueStill(const qzslideshow::TQZSlideShowFramePtr& still) {
    if (!still) return;
    // A frame kept from a still that went answers at once.
    if (m_imageThread) {
        if (IQZVideoFramePtr frame = m_cache.Lookup(still->GetCameraID(), still->GetTime())) {
            TQZPlaybackVideoFrame record;
            record.Time = still->GetTime();
            record.Frame = frame;
            still->SetImage(record, true);
            return;
        }
    }
    // Only queues the still; nothing is sent until WakeImageThread takes the queue, so a caller
    // can add many stills and wake the thread once.
    m_requests.Queue(still, still->GetTime());
    // Until the image thread takes them, the oldest requests give way to keep the queue bounded.
    while (m_requests.QueuedCount() > kSlideShowMaxQueuedRequests)
        m_requests.DropOldestQueued();
}

// Leaves a running timer alone, so frequent calls do not keep pushing back its next tick.
void TQZSlideShow::StartAnimationTimer() {
    if (m_animationTimer && !m_animationTimer->IsRunning())
        m_animationTimer->Start(kSlideShowAnimationMs, [this] { AnimationTimerTick(); });
}

// An element is listed once, or it would advance twice per tick. The fading list is separate, so
// one element can move and fade at the same time.
void TQZSlideShow::AddMovingElement(const IQZSlideShowAnimatorPtr& element) {
    if (element &&
        std::find(m_movingElements.begin(), m_movingElements.end(), element) == m_movingElements.end())
        m_movingElements.push_back(element);
    StartAnimationTimer();
}

void TQZSlideShow::AddFadingElement(const IQZSlideShowAnimatorPtr& element) {
    if (element &&
        std::find(m_fadingElements.begin(), m_fadingElements.end(), element) == m_fadingElements.end())
        m_fadingElements.push_back(element);
    StartAnimationTimer();
}

bool TQZSlideShow::IsMoving(const IQZSlideShowAnimatorPtr& element) const {
    return std::find(m_movingElements.begin(), m_movingElements.end(), element) != m_movingElements.end();
}

// Advances everything that is animated by one step, stops the timer when nothing is left and draws
// the result.
void TQZSlideShow::AnimationTimerTick() {
    if (m_destroying) return;
    for (size_t i = m_movingElements.size(); i-- > 0;) {
        // The list is walked from the back and the index tested again, because the element's own
        // calls may have shortened the list meanwhile.
        if (i >= m_movingElements.size()) continue;
        // This copy keeps the element alive for AnimationFinished after the list has let go of it.
        IQZSlideShowAnimatorPtr element = m_movingElements[i];
        if (element->AnimateMove(kSlideShowAnimationMs)) {
            // Removed before AnimationFinished is called, so an element that starts another move
            // from there is added again and not taken for a duplicate.
            m_movingElements.erase(m_movingElements.begin() + std::ptrdiff_t(i));
            element->AnimationFinished(false);
        }
    }
    for (size_t i = m_fadingElements.size(); i-- > 0;) {
        if (i >= m_fadingElements.size()) continue;
        IQZSlideShowAnimatorPtr element = m_fadingElements[i];
        if (element->AnimateColor(kSlideShowAnimationMs)) {
            m_fadingElements.erase(m_fadingElements.begin() + std::ptrdiff_t(i));
            element->AnimationFinished(true);
        }
    }
    m_rulerWindow.AnimateZoom(kSlideShowAnimationMs);
    if (m_previewFading) {
        m_previewFade += kSlideShowAnimationMs / 200.0;
        if (m_previewFade >= 1 - 1e-9) { // ten steps of 0.1 add up to just under 1
            m_previewFade = 1;
            m_previewFading = false;
            // The old picture is needed only while the two are blended, so its still is let go
            // here.
            m_previewPrevious = nullptr;
        }
    }
    if (m_movingElements.empty() && m_fadingElements.empty() && !m_rulerWindow.Zooming && !m_previewFading) {
        if (m_animationTimer) m_animationTimer->Stop();
        // With everything at rest, a different still may lie under a mouse that has not moved, so
        // the hover is worked out again. During a drag it is left alone.
        if (!m_draggedChannel && m_panel) UpdateHover(QPointF(m_panel->mapFromGlobal(m_host.CursorPos())));
    }
    Render(true);
}

void TQZSlideShow::RefreshTimerTick() {
    int32_t requested = 0;
    // The requests of all rows are added up first, so the thread is woken once for them and not at
    // all when there are none.
    for (const auto& channel : m_channels)
        requested += channel->RefreshFutureFrames();
    if (requested > 0) {
        StartAnimationTimer();
        WakeImageThread();
    }
}

// ---- saving the rows

IQZDataPtr TQZSlideShow::SaveChannels() const {
    // Children follow the order of the rows, which LoadChannels restores by appending. Names are
    // not saved; they are looked up again through FindCamera.
    IQZDataPtr data = CreateQZData();
    for (const auto& channel : m_channels) {
        IQZDataPtr child;
        data->AddNewQZData(child);
        child->SetGUID("SiteID", channel->GetSiteID());
        child->SetGUID("CameraID", channel->GetCameraID());
    }
    return data;
}

// Adds to the rows already present. Entries whose camera is unknown, or whose lookup throws, are
// left out.
void TQZSlideShow::LoadChannels(const IQZDataPtr& data) {
    if (data) {
        for (const IQZDataPtr& child : data->GetQZDatas()) {
            if (!child) continue;
            const TGUID siteID = child->GetGUIDOrNull("SiteID");
            const TGUID cameraID = child->GetGUIDOrNull("CameraID");
            std::string name;
            bool known = false;
            try {
                known = m_host.FindCamera && m_host.FindCamera(siteID, cameraID, name);
            } catch (const std::exception& error) {
                DebugPrintProcException(error);
            }
            // Each row is added without waking the thread; the single wake at the end sends the
            // requests of all of them together.
            if (known) AddChannel(siteID, cameraID, true, false, ChannelCount(), name);
        }
    }
    WakeImageThread();
}

// ---- layout

void TQZSlideShow::Layout(bool wakeThread, int32_t gapIndex, TQZFloatRect* gapRect) {
    if (gapRect) gapRect->Clear();
    // A drop gap takes up a slot like a row: three rows and a gap make n = 4. With neither, the
    // still size stays as it was.
    const int32_t n = int32_t(m_channels.size()) + (gapIndex != -1 ? 1 : 0);
    if (n > 0) {
        const float height = m_area.Height;
        // Rows are sized as if nine filled the area, however many there are: a height of 900 gives
        // a gap of 4.5 and rows of 96.5.
        const float gap = height * 0.005f;
        const float rowHeight = (height - 7 * gap) / 9;
        // The rows are stacked against the bottom. With Bottom 900, rows of 96.5 and n = 2, the
        // first body starts at 900 - 217 - 10 = 673 and the second at 786; the title's height is
        // left free above each.
        float y = m_area.Bottom - ((m_titleHeight + rowHeight) * float(n) + gap * float(n - 2)) - 10;
        m_stillHeight = rowHeight - 5;
        // Stills are 4:3: a row of 96.5 gives a height of 91.5 and a width of 122.
        m_stillWidth = float(RoundToInt64((rowHeight - 5) / 0.75));
        // The start stays, but FrameStep and Margin depend on the still width and are derived
        // again, before the rows get their bounds.
        m_window.SetStart(m_window.Start);
        // Counts rows apart from slots: with two rows and gapIndex 1, slots 0 and 2 take rows 0
        // and 1, and slot 1 goes to gapRect.
        size_t next = 0;
        for (int32_t i = 0; i < n; ++i) {
            const TQZFloatRect rect =
                TQZFloatRect::Create(m_area.Left + 20, y, m_area.Right - 20, y + rowHeight);
            if (i == gapIndex) {
                if (gapRect) *gapRect = rect;
            } else if (next < m_channels.size()) {
                m_channels[next++]->SetBounds(rect);
            }
            y += rowHeight + gap + m_titleHeight;
        }
    }
    if (wakeThread) WakeImageThread();
}

// Start is kept, so a wider area shows more time at its right end. The ruler's window is set back
// to the shown one, and the picture follows with the next animation tick.
void TQZSlideShow::SetArea(const TQZFloatRect& rect) {
    m_area = rect;
    m_window.SetStart(m_window.Start);
    m_rulerWindow = m_window;
    Layout(true, -1);
    StartAnimationTimer();
}
