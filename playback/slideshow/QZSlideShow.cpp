#include "playback/slideshow/QZSlideShow.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QCursor>
#include <QThread>
#include <QEvent>
#include <QMouseEvent>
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
#include "foundation/qt/QZQueuedCall.h"
#include "uikit/QZWorkingForm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "video/QZDrawUtils.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

std::mutex g_makerLock;
std::function<std::shared_ptr<IQZClientPlaybackManagerBase>()> g_managerMaker;

constexpr int64_t kRulerSteps[8] = {1000, 10000, 60000, 600000, 3600000, 21600000, 86400000, 864000000};
constexpr int kRulerLevels = 9;
constexpr float kMinMarkPixels = 45;
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds halves to even, as the rest of the client does.
int64_t RoundToInt64(double value) {
    if (!std::isfinite(value)) return 0;
    return int64_t(std::nearbyint(value));
}

TQZRect ToRect(float left, float top, float right, float bottom) {
    return TQZFloatRect::Create(left, top, right, bottom).ToRect();
}

TFileTimeFields LocalFields(TUTCTime time) {
    return DecodeFileTime(UTCTimeToLocalFileTime(time));
}

// Midnight of the first day of the month after (year, month), local, as UTC.
TUTCTime NextMonthStart(int year, int month) {
    if (++month > 12) month = 1, ++year;
    return LocalFileTimeToUTCTime(EncodeFileTime(year, month, 1));
}

uint32_t RulerColour(int level) {
    auto channel = [level](int shift) {
        const int low = int((kSlideShowRulerLow >> shift) & 0xFF),
                  high = int((kSlideShowRulerHigh >> shift) & 0xFF);
        return uint32_t(low + (high - low) * level / 8) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

// Resizes and the mouse of the panel reach the slide show.
class TPanelResizeFilter : public QObject {
  public:
    TPanelResizeFilter(QObject* parent, std::function<void()> onResize, std::function<void(QEvent*)> onMouse)
        : QObject(parent), m_onResize(std::move(onResize)), m_onMouse(std::move(onMouse)) {}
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
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> m_onResize;
    std::function<void(QEvent*)> m_onMouse;
};

TQZFloatRect PanelRect(QWidget* panel) {
    return TQZFloatRect::Create(0, 0, float(panel->width()), float(panel->height()));
}

} // namespace

void SetSlideShowPlaybackManagerMaker(std::function<std::shared_ptr<IQZClientPlaybackManagerBase>()> maker) {
    std::lock_guard guard(g_makerLock);
    g_managerMaker = std::move(maker);
}

// ---------------------------------------------------------------------------------------------------------
// Time window

int64_t TQZSlideShowTimeWindow::Duration() const {
    const float width = Owner ? Owner->WindowAreaWidth() : 0;
    return RoundToInt64(double(width) * double(Zoom) * 40.0 * 1000.0);
}

void TQZSlideShowTimeWindow::Init(const IQZSlideShowWindowOwner* owner, TUTCTime time) {
    Owner = owner;
    Zoom = 1.0f;
    Zooming = false;
    SetStart(time - Duration() / 2);
}

void TQZSlideShowTimeWindow::SetStart(TUTCTime start) {
    Start = start;
    End = start + Duration();
    const float stillWidth = Owner ? Owner->WindowStillWidth() : 0;
    FrameStep = RoundToInt64(double(Zoom) * 40.0 * (double(stillWidth) + 10.0) * 1000.0);
    Margin = FrameStep;
}

void TQZSlideShowTimeWindow::Pan(float dx) {
    const float width = Owner ? Owner->WindowAreaWidth() : 0;
    if (width <= 0) return;
    SetStart(RoundToInt64(double(dx) * double(Duration()) / double(width) + double(Start)));
}

void TQZSlideShowTimeWindow::SetZoomKeepCentre(double zoom) {
    const TUTCTime centre = Start + Duration() / 2;
    Zoom = float(zoom);
    SetStart(centre - Duration() / 2);
}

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

void TQZSlideShowTimeWindow::StartZoomAnimation(double target) {
    Zooming = true;
    ZoomProgress = 0;
    TargetZoom = target;
    StartZoom = Zoom;
}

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
        SetZoomKeepCentre(TargetZoom);
    }
    return ZoomProgress >= 1;
}

// ---------------------------------------------------------------------------------------------------------
// The image thread

namespace {
// A record of the image thread: a request (the stills waiting for one time) or a call to run there.
struct TImageJob {
    TUTCTime Time = 0;
    std::vector<qzslideshow::TQZSlideShowFramePtr> Stills;
    std::function<void()> Call;
    IEventPtr Done; // set once the call ran or was dropped
};
constexpr int32_t kImageThreadMaxQueue = 4096;
constexpr uint32_t kImageThreadFrameWaitMs = 20'000;
} // namespace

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
        Shutdown();
        StopEvent->SetEvent();
    }
    bool IsCurrent() const {
        std::lock_guard guard(m_idLock);
        return m_id == std::this_thread::get_id();
    }
    bool Finished() const { return m_finished.load(); }

    IEventPtr StopEvent, FrameEvent;
    std::atomic<int32_t> Count{0};

  protected:
    void Execute() override {
        {
            std::lock_guard guard(m_idLock);
            m_id = std::this_thread::get_id();
        }
        TQZEventThread::Execute();
    }
    void DoTerminate() override { m_finished.store(true); }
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
    void FreeEvent(void* event) override {
        auto* job = static_cast<TImageJob*>(event);
        if (job->Done) job->Done->SetEvent();
        delete job;
    }

  private:
    void ProcessRequest(const TImageJob& request) {
        TQZSlideShow* show = m_show;
        if (!show || show->m_destroying.load() || Terminated() || !show->m_playbackManager) return;
        bool staying = false;
        for (const auto& still : request.Stills)
            if (!(still->GetFlags() & qzslideshow::kStillLeaveAfterFade)) staying = true;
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
                    for (const auto& still : request.Stills)
                        if (still->GetCameraID() == cameraID) asked = true;
                    manager->SetSubDeviceEnabled(cameraID, asked, false, true);
                }
            }
            show->m_requests.Stamp(request.Time, show->Now());
            manager->GotoTime(false, false, request.Time);
        } catch (const std::exception& error) {
            DebugPrintProcException(error);
        }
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

TQZSlideShow::TQZSlideShow(TQZDirectX* device, TUTCTime startTime, const TQZFloatRect& area,
                           TQZScreenPanel* panel, TQZSlideShowHost host)
    : m_host(std::move(host)) {
    // Links the host leaves open.
    if (!m_host.CreateTimer) m_host.CreateTimer = [] { return CreateQtCallTimer(false, true); };
    if (!m_host.CursorPos) m_host.CursorPos = [] { return QCursor::pos(); };
    if (!m_host.Now) m_host.Now = [] { return GetSystemTimeAsUTCTime(); };
    if (!m_host.Working)
        m_host.Working = [](const std::string& status) {
            if (status.empty())
                EndWorking();
            else
                StartWorking("Working...", status, false);
        };
    if (!m_host.Random)
        m_host.Random = [generator = std::make_shared<std::minstd_rand>(std::random_device{}())](
                            int32_t range) { return int32_t((*generator)() % uint32_t(range)); };
    if (!m_host.FindCamera)
        m_host.FindCamera = [](const TGUID& siteID, const TGUID& cameraID, std::string& name) {
            auto registry = ClientCameraMgr();
            if (!registry) return false;
            auto camera = registry->GetSiteCamera(siteID, cameraID);
            if (!camera) return false;
            name = camera->GetName();
            return true;
        };
    if (!m_host.WheelAllowed)
        m_host.WheelAllowed = [] {
            TMainForm* form = MainForm;
            return form && form->Mode == mmPlayback && form->DisplayManager &&
                   form->DisplayManager->IsSlideShowActive();
        };
    if (!m_host.SiteName)
        m_host.SiteName = [](const TGUID& siteID) -> std::string {
            auto registry = ClientCameraMgr();
            auto site = registry ? registry->GetSiteData(siteID) : nullptr;
            return site ? site->GetSiteName() : std::string();
        };
    if (!m_host.MarkCameraInUse)
        m_host.MarkCameraInUse = [](const TGUID& cameraID, bool inUse) {
            if (TMainForm* form = MainForm) form->MarkCameraInUse(cameraID, inUse);
        };
    if (!m_host.ReturnToPlayback)
        m_host.ReturnToPlayback = [](TUTCTime) {
            if (TMainForm* form = MainForm; form && form->DisplayManager)
                form->DisplayManager->SetSlideShowActive(false);
        };
    if (!m_host.CreatePlaybackManager) {
        std::lock_guard guard(g_makerLock);
        m_host.CreatePlaybackManager = g_managerMaker;
    }
    if (!m_host.CreatePlaybackManager)
        m_host.CreatePlaybackManager = []() -> std::shared_ptr<IQZClientPlaybackManagerBase> {
            return std::make_shared<TQZClientPlaybackManagerBase>(100, 3);
        };
    if (MainForm) {
        TMainForm* form = MainForm;
        if (!m_host.AddEventHandlers)
            m_host.AddEventHandlers = [form](const TQZMainFormEvents& events) {
                return form->AddEventHandlers(events);
            };
        if (!m_host.RemoveEventHandlers)
            m_host.RemoveEventHandlers = [form](TQZMainFormEventsHandle handle) {
                form->RemoveEventHandlers(handle);
            };
        if (!m_host.AddBandwidthChangeHandler)
            m_host.AddBandwidthChangeHandler = [form](IQZShellBandwidthFrame::THandler handler) {
                return form->AddBandwidthChangeHandler(std::move(handler));
            };
        if (!m_host.RemoveBandwidthChangeHandler)
            m_host.RemoveBandwidthChangeHandler = [form](int32_t handle) {
                form->RemoveBandwidthChangeHandler(handle);
            };
        if (!m_host.GetBandwidthSetting)
            m_host.GetBandwidthSetting = [form](int32_t kind) { return form->GetBandwidthSetting(kind); };
    }

    // 1. Line arrays (the hidden window is not needed: nothing is sent to it).
    m_opaqueLines.resize(kSlideShowOpaqueVertices);
    m_translucentLines.resize(kSlideShowTranslucentVertices);
    // 2. The private manager.
    m_playbackManager = m_host.CreatePlaybackManager();
    // 3. The image thread that drives it.
    if (m_host.ImageThread) m_imageThread = CreateThread<TGetImageThread>(this);
    // 4. Swap chain and fonts.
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
        m_magnifier = std::make_unique<TQZFastZoom>(m_device, true, 0.5);
        m_magnifierShader = std::make_unique<TQZImageShader>(m_device);
    }
    m_titleHeight = 12;
    // 5. State.
    m_area = area;
    m_dropIndex = -1;
    m_dragOver = true;
    // 6.
    if (m_playbackManager) m_playbackManager->SetShowConnectionErrors(false);
    // 7.
    m_window.Init(this, startTime);
    m_rulerWindow = m_window;
    // 8. Panel and main window.
    if (m_panel) {
        m_panel->OnPaint = [this] { Render(true); };
        m_panelFilter = new TPanelResizeFilter(
            m_panel,
            [this] {
                if (m_panel && !m_destroying) SetArea(PanelRect(m_panel));
            },
            [this](QEvent* event) { PanelMouse(event); });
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
        m_bandwidthHandlerSet = true;
    }
    // 9.
    if (m_host.GetBandwidthSetting && m_playbackManager)
        m_playbackManager->SetBandwidthLimitKB(m_host.GetBandwidthSetting(1));
    // 10. Timers.
    m_animationTimer = m_host.CreateTimer();
    m_refreshTimer = m_host.CreateTimer();
    if (m_refreshTimer) m_refreshTimer->Start(kSlideShowRefreshMs, [this] { RefreshTimerTick(); });
    // Requests sent and never answered are looked at every second.
    if (m_imageThread) {
        m_timeoutTimer = m_host.CreateTimer();
        if (m_timeoutTimer) m_timeoutTimer->Start(1000, [this] { TimeoutTimerTick(); });
    }
    // 11.
    Render(true);
    SetArea(m_area);
}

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
    m_alive->store(false);
    if (m_timeoutTimer) m_timeoutTimer->Stop();
    m_timeoutTimer.reset();
    // The image thread ends first; while it finishes a locate it may wait for the UI thread.
    if (m_imageThread) {
        m_imageThread->Stop();
        while (!m_imageThread->Finished() && m_imageThread->Started()) {
            if (QCoreApplication::instance() &&
                QThread::currentThread() == QCoreApplication::instance()->thread())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
        std::lock_guard guard(m_channelsLock);
        channels.swap(m_channels);
    }
    // Rows and stills a caller still holds outlive the show: they stop reaching it first, while every still
    // is still in its row (a still let go of before would keep the show's address).
    for (const auto& channel : channels)
        if (auto* row = dynamic_cast<TQZSlideShowChannel*>(channel.get())) row->ShowGone();
    for (const auto& channel : channels) {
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
    if (int32_t(m_channels.size()) >= kSlideShowMaxRows) return nullptr;
    // The list is keyed by camera: a camera shows in one row only.
    for (const auto& channel : m_channels)
        if (channel->GetCameraID() == cameraID) return nullptr;
    auto channel = std::make_shared<TQZSlideShowChannel>(this, siteID, cameraID, name, showConnecting);
    {
        std::lock_guard guard(m_channelsLock);
        if (index < 0 || index > int32_t(m_channels.size()))
            m_channels.push_back(channel);
        else
            m_channels.insert(m_channels.begin() + index, channel);
    }
    Layout(wakeThread, -1);
    channel->FillFrames(0);
    return channel;
}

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

int32_t TQZSlideShow::GetDropIndex(QPointF point) const {
    if (m_channels.empty() || point.y() < m_channels.front()->GetBounds().Top - 12) return 0;
    if (point.y() > m_channels.back()->GetBounds().Bottom) return int32_t(m_channels.size());
    for (int32_t j = 0; j < int32_t(m_channels.size()); ++j) {
        const TQZFloatRect bounds = m_channels[size_t(j)]->GetBounds();
        if (bounds.Top - 12 < point.y() && point.y() < bounds.Bottom) return j == m_dropIndex ? j + 1 : j;
    }
    return m_dropIndex;
}

// ---- time axis

TUTCTime TQZSlideShow::XToTime(float x) const {
    const double span = double(m_area.Width) - 2 * kSlideShowAxisInset;
    if (span <= 0) return m_window.Start;
    return m_window.Start +
           RoundToInt64((double(x) - m_area.Left - kSlideShowAxisInset) * double(m_window.Duration()) / span);
}

double TQZSlideShow::TimeToX(const TQZSlideShowTimeWindow& window, TUTCTime time) const {
    const double span = double(m_area.Width) - 2 * kSlideShowAxisInset;
    const int64_t duration = window.Duration();
    if (span <= 0 || duration <= 0) return kSlideShowAxisInset;
    return double(time - window.Start) / (double(duration) / span) + kSlideShowAxisInset;
}

double TQZSlideShow::SpanToPixels(const TQZSlideShowTimeWindow& window, int64_t span) const {
    const int64_t duration = window.Duration();
    if (duration <= 0) return 0;
    return (double(m_area.Width) - 2 * kSlideShowAxisInset) / double(duration) * double(span);
}

// ---- timers and animation lists

void TQZSlideShow::WakeImageThread() {
    ++m_imageThreadWakes;
    if (!m_imageThread || m_destroying.load()) return;
    m_threadStart.store(m_window.Start);
    m_threadEnd.store(m_window.End);
    m_threadMargin.store(m_window.Margin);
    // Every queued time goes to the thread, oldest first; its twin waits in InFlight for the answer.
    for (auto& request : m_requests.TakeAll()) {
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

void TQZSlideShow::RunOnImageThread(const std::function<void()>& call) {
    if (!call) return;
    if (!m_imageThread || OnImageThread() || m_imageThread->Finished()) {
        call();
        return;
    }
    auto* job = new TImageJob;
    IEventPtr done = TQZInterfacedEvent::Create(true, false);
    job->Call = call;
    job->Done = done;
    m_imageThread->PostEvent(job);
    // The thread may itself wait for the UI thread (the manager's sent messages): serve them meanwhile.
    QCoreApplication* app = QCoreApplication::instance();
    const bool ui = app && QThread::currentThread() == app->thread();
    while (done->WaitFor(ui ? 0 : 10) != wrSignaled) {
        if (m_imageThread->Finished()) break;
        if (ui) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done->WaitFor(2) == wrSignaled) break;
    }
}

void TQZSlideShow::PostToUIThread(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        if (!m_destroying.load()) call();
        return;
    }
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    QZQueuedCall::Post(app, [alive, call = std::move(call)] {
        auto flag = alive.lock();
        if (flag && flag->load()) call();
    });
}

void TQZSlideShow::FrameArrived(const TGUID& cameraID, const TQZPlaybackEvent& event) {
    if (m_destroying.load() || !m_imageThread || !m_imageThread->IsCurrent()) return;
    m_imageThread->FrameEvent->SetEvent();
    const qzslideshow::TQZSlideShowFramePtr still = m_requests.Answer(
        event.VideoFrame.Time, [&cameraID](const qzslideshow::TQZSlideShowFramePtr& waiting) {
            return waiting->GetCameraID() == cameraID;
        });
    if (still) still->SetImage(event.VideoFrame, true);
    // One start of the animation waits for the UI thread at a time, however many frames come before it runs.
    if (m_animationStartPending.exchange(true)) return;
    PostToUIThread([this] {
        m_animationStartPending = false;
        StartAnimationTimer();
    });
}

void TQZSlideShow::TimeoutTimerTick() {
    if (m_destroying.load()) return;
    int entries = 0;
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
    m_requests.Queue(still, still->GetTime());
    // Until the image thread takes them, the oldest requests give way to keep the queue bounded.
    while (m_requests.QueuedCount() > kSlideShowMaxQueuedRequests)
        m_requests.DropOldestQueued();
}

void TQZSlideShow::StartAnimationTimer() {
    if (m_animationTimer && !m_animationTimer->IsRunning())
        m_animationTimer->Start(kSlideShowAnimationMs, [this] { AnimationTimerTick(); });
}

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

void TQZSlideShow::AnimationTimerTick() {
    if (m_destroying) return;
    for (size_t i = m_movingElements.size(); i-- > 0;) {
        if (i >= m_movingElements.size()) continue;
        IQZSlideShowAnimatorPtr element = m_movingElements[i];
        if (element->AnimateMove(kSlideShowAnimationMs)) {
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
            m_previewPrevious = nullptr;
        }
    }
    if (m_movingElements.empty() && m_fadingElements.empty() && !m_rulerWindow.Zooming && !m_previewFading) {
        if (m_animationTimer) m_animationTimer->Stop();
        if (!m_draggedChannel && m_panel) UpdateHover(QPointF(m_panel->mapFromGlobal(m_host.CursorPos())));
    }
    Render(true);
}

void TQZSlideShow::RefreshTimerTick() {
    int32_t requested = 0;
    for (const auto& channel : m_channels)
        requested += channel->RefreshFutureFrames();
    if (requested > 0) {
        StartAnimationTimer();
        WakeImageThread();
    }
}

QPointF TQZSlideShow::CursorInPanel() const {
    const QPoint screen = m_host.CursorPos();
    return m_panel ? QPointF(m_panel->mapFromGlobal(screen)) : QPointF(screen);
}

void TQZSlideShow::MouseWheel(int delta, bool& handled) {
    if (m_destroying || !m_host.WheelAllowed || !m_host.WheelAllowed()) return;
    const QPointF point = CursorInPanel();
    if (PreviewMouseWheel(delta, point)) {
        handled = true;
        return;
    }
    if (!m_area.ContainsVector({float(point.x()), float(point.y())})) return;
    const TQZSlideShowTimeWindow old = m_window;
    const bool out = delta <= 0;
    if (m_window.ZoomStep(out)) ZoomChanged(old, out);
    Render(true);
    handled = true;
}

void TQZSlideShow::ZoomChanged(const TQZSlideShowTimeWindow& old, bool out) {
    m_rulerWindow.StartZoomAnimation(m_window.Zoom);
    // The ruler animates even without rows.
    StartAnimationTimer();
    for (const auto& channel : m_channels)
        channel->Zoom(old, out);
    if (m_draggedChannel) m_draggedChannel->Zoom(old, out);
    WakeImageThread();
}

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
    ClearSelection(point);
    // The hover just set the cursor: the hand while the background is dragged, the four arrows on a title.
    if (m_dropIndex < 0) SetPanelCursor(Qt::PointingHandCursor);
}

// ---- drag and drop

bool TQZSlideShow::DragOver(QPointF point) {
    if (m_destroying || int32_t(m_channels.size()) >= kSlideShowMaxRows) return false;
    m_dragOver = true;
    const int32_t index = GetDropIndex(point);
    TQZFloatRect dropRect;
    if (index != -1 && (index != m_dropIndex || m_dragEntering)) {
        m_dropIndex = index;
        Layout(true, index, &dropRect);
        if (m_draggedChannel) {
            if (m_dragEntering) {
                m_dragEntering = false;
                m_draggedChannel->SetHighlighted(true);
                m_draggedChannel->SetBounds(dropRect);
                m_draggedChannel->ClearFrames();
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

bool TQZSlideShow::DragOverCamera(QPointF point, const TGUID& siteID, const TGUID& cameraID,
                                  const std::string& name) {
    if (m_destroying || int32_t(m_channels.size()) >= kSlideShowMaxRows) return false;
    if (!m_draggedChannel) {
        for (const auto& channel : m_channels)
            if (channel->GetCameraID() == cameraID) return false;
        m_draggedChannel = std::make_shared<TQZSlideShowChannel>(this, siteID, cameraID, name, true);
        m_draggedChannel->SetHighlighted(true);
        m_dragEntering = true;
    }
    return DragOver(point);
}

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

void TQZSlideShow::DragFinished() {
    if (m_destroying) return;
    m_dropIndex = -1;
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
    if (CalendarVisible()) StartAnimationTimer();
    if (m_calendar) m_calendar->hide();
}

void TQZSlideShow::CalendarClick(int year, int month, int day, QPoint pos) {
    if (m_destroying) return;
    // The title and navigation lines take no click.
    const int fontHeight = m_calendar ? std::abs(m_calendar->fontMetrics().height()) : 0;
    if (pos.y() < 2 * fontHeight + 25) return;
    MoveToDate(year, month, day);
}

void TQZSlideShow::MoveToDate(int year, int month, int day) {
    if (m_destroying) return;
    constexpr int64_t kDay = 864'000'000'000LL; // 100 ns units
    const int64_t local = UTCTimeToLocalFileTime(GetCentreTime());
    const int64_t timeOfDay = ((local % kDay) + kDay) % kDay;
    const TUTCTime centre = LocalFileTimeToUTCTime(EncodeFileTime(year, month, day) + timeOfDay);
    HideCalendar();
    m_calendarButtonHot = false;
    m_window.SetStart(centre - m_window.Duration() / 2);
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

// ---- the preview

void TQZSlideShow::ShowPreview(const qzslideshow::TQZSlideShowFramePtr& still) {
    if (still && m_previewStill && still != m_previewStill && m_previewStill->GetTexture() >= 0) {
        // The picture shown so far stays under the new one while that fades in.
        m_previewPrevious = m_previewStill;
        m_previewFade = 0;
        m_previewFading = true;
        StartAnimationTimer();
    } else if (!still) {
        m_previewPrevious = nullptr;
        m_previewFading = false;
        m_previewFade = 1;
        if (m_magnifierOn) {
            m_magnifierOn = false;
            if (m_magnifier) m_magnifier->Hide();
        }
        m_magnifierStill = nullptr;
    }
    m_previewStill = still;
    m_previewCaption.clear();
    if (!still) return;
    try {
        m_previewCaption = UTCTimeToStr(still->GetImageTime());
        if (const TQZSlideShowChannel* row = still->GetChannel()) {
            const std::string site = m_host.SiteName ? m_host.SiteName(row->GetSiteID()) : std::string();
            if (!site.empty()) m_previewCaption += "\n\r" + site + "/" + row->GetName();
        }
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
}

void TQZSlideShow::RenderPreview(const TQZFloatRect& rect) {
    m_previewRect = TQZFloatRect::FromRect(GetOptimalRect(rect.ToRect(), 320, 240));
    if (!m_device) return;
    const int texture = m_previewStill && m_previewStill->GetTexture() >= 0 ? m_previewStill->GetTexture()
                                                                            : m_device->CompanyLogoTextureId;
    const int previous = m_previewFading && m_previewPrevious ? m_previewPrevious->GetTexture() : -1;
    if (previous >= 0) {
        m_device->SetTexture(previous);
        m_device->DrawQuad(m_previewRect, 0xFFFFFFFF);
        // The new picture's alpha comes from the vertex colour.
        TQZGLDevice* gl = m_device->GetDevice();
        m_device->SetAlphaBlending(true);
        if (gl) {
            gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        }
        const uint32_t alpha = uint32_t(std::lround(std::clamp(m_previewFade, 0.0, 1.0) * 255));
        m_device->SetTexture(texture);
        m_device->DrawQuad(m_previewRect, (alpha << 24) | 0xFFFFFF);
        m_device->SetAlphaBlending(false);
        if (gl) gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    } else {
        m_device->SetTexture(texture);
        m_device->DrawQuad(m_previewRect, 0xFFFFFFFF);
    }
    m_device->SetTexture(-1);
    if (m_previewStill && m_previewStill->GetTexture() >= 0) {
        m_previewStill->RenderDetectors(m_previewRect);
        SelectFont(m_textFont);
        // Bottom-aligned: the wrapped text is measured and its box put at the preview's bottom.
        TQZRect box = m_previewRect.ToRect(), measured;
        m_device->CalcTextRect(m_previewCaption, box, DT_CENTER | DT_WORDBREAK, measured);
        box.Top = std::max(box.Top, box.Bottom - (measured.Bottom - measured.Top));
        m_device->DrawLabel(m_previewCaption, box, DT_CENTER | DT_WORDBREAK, true);
    }
    if (m_magnifierOn && m_magnifier) m_magnifier->Render(false, false, false);
    AddRectangle(m_previewRect, kSlideShowPreviewFrame);
}

// ---- the magnifier

void TQZSlideShow::PreviewMouseMove(QPointF point, Qt::MouseButtons buttons) {
    if (m_destroying) return;
    if (m_previewRect.ContainsVector({float(point.x()), float(point.y())}) && !(buttons & Qt::LeftButton))
        UpdateMagnifier(point);
    else
        HideMagnifier();
}

void TQZSlideShow::UpdateMagnifier(QPointF point) {
    if (m_destroying || !m_magnifier || !m_magnifierShader || !m_previewStill) return;
    const IQZVideoFramePtr frame = m_previewStill->GetVideoFrame();
    if (!frame) return;
    try {
        if (m_magnifierStill != m_previewStill) {
            // The still's picture at full size, for the magnifier to enlarge.
            m_magnifierStill = nullptr;
            IQZImagePtr image;
            try {
                image = frame->GetImage(1, VideoPixelFormat, true);
                if (image) {
                    const QPoint size(image->GetDxInPixels(), image->GetDyInPixels());
                    if (size != m_magnifierShader->Size || !m_magnifierShader->ResourcesOK)
                        m_magnifierShader->ReCreateResources(size, false);
                    if (m_magnifierShader->ResourcesOK) {
                        m_magnifierShader->UploadImage(image, false);
                        m_magnifierStill = m_previewStill;
                    }
                }
            } catch (...) {
                frame->ReleaseDecoded(1, VideoPixelFormat);
                throw;
            }
            // The surface holds the picture now.
            frame->ReleaseDecoded(1, VideoPixelFormat);
        }
        if (!m_magnifierStill) return;
        // The preview in whole pixels, one further right and down, bounds the box.
        const TQZRect preview = m_previewRect.ToRect();
        const TQZRect bounds{preview.Left, preview.Top, preview.Right + 1, preview.Bottom + 1};
        const std::vector<TQZBaseDisplayDetector*> trackers = m_previewStill->GetTrackerDetectors();
        const std::vector<TQZOverlayRenderer*> overlays(trackers.begin(), trackers.end());
        m_magnifierOn =
            m_magnifier->Update(int(std::lround(point.x())), int(std::lround(point.y())),
                                m_magnifierShader->SurfaceId, &bounds, m_previewStill.get(), &overlays);
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
        m_magnifierOn = false;
    }
    PresentPreview();
}

void TQZSlideShow::HideMagnifier() {
    if (!m_magnifierOn) return;
    m_magnifierOn = false;
    if (m_magnifier) m_magnifier->Hide();
    PresentPreview();
}

bool TQZSlideShow::PreviewMouseWheel(int delta, QPointF point) {
    if (!m_previewRect.ContainsVector({float(point.x()), float(point.y())}) || !m_previewStill ||
        m_previewStill->GetTexture() < 0 || !m_magnifier)
        return false;
    if (delta < 1)
        m_magnifier->ZoomOut();
    else
        m_magnifier->ZoomIn();
    UpdateMagnifier(point);
    return true;
}

void TQZSlideShow::PresentPreview() {
    if (m_destroying || !m_device || !m_device->GetDevice() || !m_device->Usable || m_swapChain < 0) return;
    if (m_previewRect.Width <= 0 || m_previewRect.Height <= 0) return;
    TQZGLDevice* gl = m_device->GetDevice();
    m_device->Lock();
    m_device->SelectSwapChain(m_swapChain);
    gl->BeginScene();
    m_device->SetDefaultRenderStates();
    m_opaqueCount = m_translucentCount = 0;
    // What lay under an earlier box goes with the picture drawn over it.
    const TQZFloatRect rect = m_previewRect;
    m_device->SetTexture(-1);
    m_device->DrawQuad(TQZFloatRect::Create(rect.Left - 1, rect.Top - 1, rect.Right + 2, rect.Bottom + 2),
                       kSlideShowBackground);
    RenderPreview(rect);
    FlushLines();
    gl->EndScene();
    Present();
    m_device->SelectBackBuffer();
    m_device->Unlock();
}

void TQZSlideShow::MouseLeave() {
    if (m_destroying) return;
    m_dragEntering = true;
    m_dragOver = false;
    if (m_draggedChannel) Layout(true, -1);
    UpdateHover(QPointF(-1, -1));
    PreviewMouseMove(QPointF(-1, -1), Qt::NoButton);
    m_hotStill = nullptr;
    Render(true);
}

// ---- hover and selection

void TQZSlideShow::FadeStill(const qzslideshow::TQZSlideShowFramePtr& still, uint32_t from, uint32_t to,
                             double speed) {
    if (!still) return;
    still->FinishColorAnimation();
    if (still->StartColorAnimation(from, to, speed, 0, 0)) AddFadingElement(still);
}

void TQZSlideShow::SelectFrame() {
    if (m_hotStill) FadeStill(m_hotStill, m_hotStill->GetColor(), kSlideShowHoverColor, 1.5);
}

void TQZSlideShow::DeSelectFrame() {
    if (m_hotStill) {
        const uint32_t to =
            m_hotStill == m_selectedStill ? kSlideShowSelectedColor : kSlideShowDefaultAnimatorColor;
        FadeStill(m_hotStill, m_hotStill->GetColor(), to, 1.5);
    }
    m_hotStill = nullptr;
}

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
    m_selectedStill = nullptr;
    UpdateHover(point, true);
}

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
    m_dropIndex = -1;
    bool redraw = false;
    if (m_hotChannel) {
        const bool before = m_hotChannel->IsHighlighted();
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
                DeSelectFrame();
                m_hotStill = still;
                SelectFrame();
                redraw = true;
            } else {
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
        m_panning = false;
        m_dragEntering = false;
        m_host.BeginDrag(*this);
        return;
    }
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
    if (point == m_lastMouse && !m_movedSinceDown) ClickStill(point);
    m_panning = false;
    SetPanelCursor(Qt::ArrowCursor);
}

void TQZSlideShow::SetPanelCursor(Qt::CursorShape shape) {
    if (m_panel && m_panel->cursor().shape() != shape) m_panel->setCursor(shape);
}

// ---- saving the rows

IQZDataPtr TQZSlideShow::SaveChannels() const {
    IQZDataPtr data = CreateQZData();
    for (const auto& channel : m_channels) {
        IQZDataPtr child;
        data->AddNewQZData(child);
        child->SetGUID("SiteID", channel->GetSiteID());
        child->SetGUID("CameraID", channel->GetCameraID());
    }
    return data;
}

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
            if (known) AddChannel(siteID, cameraID, true, false, ChannelCount(), name);
        }
    }
    WakeImageThread();
}

// ---- layout

void TQZSlideShow::Layout(bool wakeThread, int32_t gapIndex, TQZFloatRect* gapRect) {
    if (gapRect) gapRect->Clear();
    const int32_t n = int32_t(m_channels.size()) + (gapIndex != -1 ? 1 : 0);
    if (n > 0) {
        const float height = m_area.Height;
        const float gap = height * 0.005f;
        const float rowHeight = (height - 7 * gap) / 9;
        float y = m_area.Bottom - ((m_titleHeight + rowHeight) * float(n) + gap * float(n - 2)) - 10;
        m_stillHeight = rowHeight - 5;
        m_stillWidth = float(RoundToInt64((rowHeight - 5) / 0.75));
        m_window.SetStart(m_window.Start);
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

void TQZSlideShow::SetArea(const TQZFloatRect& rect) {
    m_area = rect;
    m_window.SetStart(m_window.Start);
    m_rulerWindow = m_window;
    Layout(true, -1);
    StartAnimationTimer();
}

// ---- drawing

void TQZSlideShow::SelectFont(int id) {
    if (m_device) m_device->FontId = id;
}

void TQZSlideShow::DeviceReset() {
    for (const auto& channel : m_channels)
        channel->DeviceReset();
    // The magnifier's picture is uploaded again on its next move.
    m_magnifierStill = nullptr;
    if (m_magnifierShader) m_magnifierShader->ResourcesOK = false;
    WakeImageThread();
}

void TQZSlideShow::Render(bool clear) {
    if (!m_device || !m_device->GetDevice() || !m_device->Usable) return;
    if (m_device->CheckDeviceLost() == 1) {
        // Every picture is asked for again before anything is drawn on the new device.
        DeviceReset();
        clear = true;
    }
    if (m_destroying || m_swapChain < 0) return;
    TQZGLDevice* gl = m_device->GetDevice();
    m_device->Lock();
    m_device->SelectSwapChain(m_swapChain);
    gl->BeginScene();
    m_device->SetDefaultRenderStates();
    if (clear) m_device->Clear(kSlideShowBackground);
    m_opaqueCount = m_translucentCount = 0;
    m_rulerLabels.clear();
    m_rulerMarks.clear();

    if (m_channels.empty()) {
        SelectFont(m_textFont);
        m_device->DrawText("Drag cameras here", m_area.ToRect(), DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                           false, 0xFFFFFFFF, 0, 0);
    }
    float top = 0, bottom = 0;
    if (!m_channels.empty()) {
        top = m_channels.front()->GetBounds().Top;
        bottom = m_channels.back()->GetBounds().Bottom;
    }
    for (const auto& channel : m_channels)
        channel->Draw();
    if (m_dragOver && m_draggedChannel) {
        m_draggedChannel->Draw();
        const TQZFloatRect dragged = m_draggedChannel->GetBounds();
        top = bottom > 0 ? std::min(top, dragged.Top) : dragged.Top;
        bottom = std::max(bottom, dragged.Bottom);
    }
    if (bottom > 0) {
        DrawRuler(m_rulerWindow, top);
        top -= 45;
        DrawStrip(top);
        if (top > 0)
            RenderPreview(
                TQZFloatRect::Create(m_area.Left + 20, m_area.Top + 10, m_area.Right - 20, top - 10));
    }
    FlushLines();
    gl->EndScene();
    Present();
    m_device->SelectBackBuffer();
    m_device->Unlock();
}

void TQZSlideShow::Present() {
    if (!m_device || m_swapChain < 0) return;
    const TQZRect rect = m_area.ToRect();
    m_device->Present(&rect, &rect, m_panel ? m_panel->windowHandle() : nullptr);
}

void TQZSlideShow::DrawStrip(float top) {
    const TQZFloatRect strip = TQZFloatRect::Create(20, top, m_area.Right - 20, top + 20);
    SelectFont(m_textFont);
    m_device->DrawText(UTCTimeToStr(m_window.Start), strip.ToRect(), DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                       false, kSlideShowTimeText, 0, 0);
    m_device->DrawText(UTCTimeToStr(m_window.End), strip.ToRect(), DT_RIGHT | DT_VCENTER | DT_SINGLELINE,
                       false, kSlideShowTimeText, 0, 0);
    AddLine(QPointF(strip.Left, strip.Bottom), QPointF(strip.Right, strip.Bottom), kSlideShowStripLine,
            kSlideShowStripLine);
    // The centre time as a framed box measured to its text, centred over the strip moved up 5 pixels.
    const std::string centre = UTCTimeToStr(GetCentreTime());
    TQZRect measured;
    const TQZFloatRect raised =
        TQZFloatRect::Create(strip.Left, strip.Top - 5, strip.Right, strip.Bottom - 5);
    m_device->CalcTextRect(centre, raised.ToRect(), DT_LEFT | DT_SINGLELINE, measured);
    const float width = float(measured.Right - measured.Left) + 5;
    m_calendarButton = TQZFloatRect::Create(raised.CenterX - width / 2, raised.Top,
                                            raised.CenterX + width / 2, raised.Bottom);
    const uint32_t back = m_calendarButtonHot ? kSlideShowCalendarHotBack : kSlideShowCalendarBack;
    const uint32_t frame = m_calendarButtonHot ? kSlideShowCalendarHotFrame : kSlideShowCalendarFrame;
    m_device->DrawTextInFloatRect(centre, m_calendarButton, DT_LEFT | DT_SINGLELINE, 0xFFFFFFFF, back, frame);
    // The calendar symbol right of it.
    SelectFont(m_glyphFont);
    const TQZRect glyph = ToRect(m_calendarButton.Right, m_calendarButton.Top, m_calendarButton.Right + 20,
                                 m_calendarButton.Bottom);
    m_device->DrawTextW(u"\u25A6", glyph, DT_CENTER | DT_VCENTER | DT_SINGLELINE, true, 0xFFFFFFFF,
                        kSlideShowCalendarHotBack, kSlideShowCalendarHotFrame);
}

void TQZSlideShow::DrawRuler(const TQZSlideShowTimeWindow& window, float y) {
    SelectFont(m_rulerFont);
    bool drawn[kRulerLevels] = {};
    for (int level = 0; level < 8; ++level)
        drawn[level] = SpanToPixels(window, kRulerSteps[level]) >= kMinMarkPixels;
    drawn[8] = true;
    if (drawn[4]) drawn[5] = false;
    if (drawn[7]) drawn[8] = false;
    bool yearShown = false;
    const int64_t duration = window.Duration();
    if (duration <= 0) return;
    for (int level = 0; level < kRulerLevels; ++level) {
        if (!drawn[level]) continue;
        const uint32_t colour = RulerColour(level);
        TUTCTime mark;
        if (level < 8) {
            const int64_t step = kRulerSteps[level];
            const TUTCTime local = UTCTimeToLocalFileTime(window.Start) / 10000;
            mark = window.Start + step - (((local % step) + step) % step);
        } else {
            const TFileTimeFields fields = LocalFields(window.Start);
            mark = NextMonthStart(fields.Year, fields.Month);
        }
        // A window never holds more marks of a drawn level than its width in pixels over 45, but a bound
        // keeps a broken clock from looping.
        for (int count = 0; mark <= window.End && count < 10000; ++count) {
            const double x = TimeToX(window, mark);
            AddLine(QPointF(x, y - 25), QPointF(x, y - 28), colour, colour);
            m_rulerMarks.emplace_back(level, x);
            const TFileTimeFields fields = LocalFields(mark);
            std::string label;
            if (level <= 1) {
                if (fields.Second != 0) label = std::to_string(fields.Second) + " sec";
            } else if (level <= 3) {
                if (fields.Minute != 0) label = std::to_string(fields.Minute) + " min";
            } else if (level <= 5) {
                if (fields.Hour != 0) {
                    char text[8];
                    std::snprintf(text, sizeof(text), "%02d:%02d", fields.Hour, fields.Minute);
                    label = text;
                }
            } else {
                label = std::string(kMonthNames[(fields.Month + 11) % 12]) + std::to_string(fields.Day);
                if (fields.Month == 1 && !yearShown) {
                    label = std::to_string(fields.Year) + "/" + label;
                    yearShown = true;
                }
            }
            if (!label.empty()) {
                m_rulerLabels.emplace_back(level, label);
                m_device->DrawText(label, ToRect(float(x) - 30, y - 24, float(x) + 30, y - 12),
                                   DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP, false, colour, 0, 0);
            }
            if (level < 8) {
                mark += kRulerSteps[level];
            } else {
                mark = NextMonthStart(fields.Year, fields.Month);
            }
        }
    }
}

// ---- line batches

void TQZSlideShow::AddLine(QPointF p1, QPointF p2, uint32_t colour1, uint32_t colour2) {
    const bool translucent = (colour1 >> 24) < 255 || (colour2 >> 24) < 255;
    std::vector<TQZScreenVertex>& lines = translucent ? m_translucentLines : m_opaqueLines;
    uint32_t& count = translucent ? m_translucentCount : m_opaqueCount;
    const uint32_t limit = (translucent ? kSlideShowTranslucentVertices : kSlideShowOpaqueVertices) - 3;
    for (const auto& [point, colour] : {std::pair{p1, colour1}, std::pair{p2, colour2}}) {
        if (count > limit) return;
        lines[count++] = TQZScreenVertex{float(point.x()), float(point.y()), 1.0f, 1.0f, colour, 0, 0};
    }
}

void TQZSlideShow::AddRectangle(const TQZFloatRect& rect, uint32_t colour) {
    const QPointF topLeft(rect.Left, rect.Top), topRight(rect.Right, rect.Top);
    const QPointF bottomRight(rect.Right, rect.Bottom), bottomLeft(rect.Left, rect.Bottom);
    AddLine(topLeft, topRight, colour, colour);
    AddLine(topRight, bottomRight, colour, colour);
    AddLine(bottomRight, bottomLeft, colour, colour);
    AddLine(bottomLeft, topLeft, colour, colour);
}

void TQZSlideShow::FlushLines() {
    TQZGLDevice* gl = m_device ? m_device->GetDevice() : nullptr;
    if (gl) {
        gl->SetFVF(D3DFVF_SCREENVERTEX);
        gl->SetTexture(0, nullptr);
        if (m_opaqueCount >= 2) {
            m_device->SetAlphaBlending(false);
            gl->DrawPrimitiveUP(D3DPT_LINELIST, m_opaqueCount / 2, m_opaqueLines.data(),
                                sizeof(TQZScreenVertex));
            ++m_lineDrawCalls;
        }
        if (m_translucentCount >= 2) {
            m_device->SetAlphaBlending(true);
            gl->DrawPrimitiveUP(D3DPT_LINELIST, m_translucentCount / 2, m_translucentLines.data(),
                                sizeof(TQZScreenVertex));
            m_device->SetAlphaBlending(false);
            ++m_lineDrawCalls;
        }
    }
    m_opaqueCount = m_translucentCount = 0;
}
