/*
 * Carries camera frames from live streams and playback channels to the panes of the displays.
 * Display callbacks keep counted camera entries, which decide what is open and the size to decode
 * for. Incoming frames become items, queued on the camera's decoder thread and noted in an order
 * list; decoders may finish out of turn, but items leave that list in arrival order and are drawn
 * by a queued call on the UI thread. m_queueLock guards entries, pool and order list and is taken
 * before m_finishedLock, which guards the hand-over. Teardown closes the gate, stops the decoders,
 * then drops displays and streams.
 */
#include "shell/display/QZDisplayManager.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <thread>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZTickCount.h"
#include "foundation/qt/QZQueuedCall.h"
#include "video/QZVideoCardValidation.h"

// ---------------------------------------------------------------------------------------------------------
// Image items

namespace {

// An item passes from the intake thread to a decoder and on to the UI thread, and ClearImageLists
// may empty it on the way. The tick and the flags are atomics; the GUIDs and pointers go through
// m_lock. Getters hand out copies, so a frame a caller has fetched stays alive when another thread
// clears the item.
class TQZImageItem final : public IQZImageItem {
    // The plain auto return type drops references, so the result is copied out before the guard
    // releases the lock.
    template <class F> auto Locked(F f) {
        std::lock_guard guard(m_lock);
        return f();
    }

  public:
    uint32_t GetQueuedTick() override { return m_queuedTick.load(); }
    TGUID GetSiteID() override {
        return Locked([&] { return m_siteID; });
    }
    TGUID GetCameraID() override {
        return Locked([&] { return m_cameraID; });
    }
    IQZVideoFramePtr GetFrame() override {
        return Locked([&] { return m_frame; });
    }
    bool GetOutOfDate() override { return m_outOfDate.load(); }
    IQZVideoStreamPtr GetStream() override {
        return Locked([&] { return m_stream; });
    }
    bool GetPlayback() override { return m_playback.load(); }
    bool GetLostMark() override { return m_lostMark.load(); }
    // Hands the frame out once: a second call gets null, so the pictures held at a stream's end
    // cannot be made twice from one item.
    IQZVideoFramePtr TakeStreamEnd() override {
        return Locked([&] { return std::exchange(m_streamEnd, nullptr); });
    }
    void SetQueuedTick(uint32_t tick) override { m_queuedTick.store(tick); }
    void SetSiteID(const TGUID& siteID) override {
        Locked([&] { return m_siteID = siteID; });
    }
    void SetCameraID(const TGUID& cameraID) override {
        Locked([&] { return m_cameraID = cameraID; });
    }
    void SetFrame(const IQZVideoFramePtr& frame) override {
        // The previous frame lives in old until the method returns, so what may be its last
        // reference is dropped after m_lock is released and readers do not wait for the memory to
        // be freed. SetStream and SetStreamEnd do the same.
        IQZVideoFramePtr old = Locked([&] { return std::exchange(m_frame, frame); });
    }
    void SetOutOfDate(bool outOfDate) override { m_outOfDate.store(outOfDate); }
    void SetStream(const IQZVideoStreamPtr& stream) override {
        IQZVideoStreamPtr old = Locked([&] { return std::exchange(m_stream, stream); });
    }
    void SetPlayback(bool playback) override { m_playback.store(playback); }
    void SetLostMark(bool lostMark) override { m_lostMark.store(lostMark); }
    void SetStreamEnd(const IQZVideoFramePtr& last) override {
        IQZVideoFramePtr old = Locked([&] { return std::exchange(m_streamEnd, last); });
    }

  private:
    std::mutex m_lock; // the GUIDs, the frames and the stream: items are read and cleared on several threads
    std::atomic<uint32_t> m_queuedTick{0};
    TGUID m_siteID{};
    TGUID m_cameraID{};
    std::atomic<bool> m_outOfDate{false};
    IQZVideoFramePtr m_frame;
    IQZVideoStreamPtr m_stream;
    // Set on a live loss item: the last frame before the loss, from which the decoder thread makes
    // the pictures the stream still held.
    IQZVideoFramePtr m_streamEnd;
    std::atomic<bool> m_playback{false};
    // Playback's sign that the camera is lost. Together with a frame, the picture is shown first
    // and the lost state follows it.
    std::atomic<bool> m_lostMark{false};
};

// The camera an item belongs to: a live item's stream names it.
TGUID ItemCameraID(const IQZImageItemPtr& item) {
    if (!item->GetPlayback())
        if (const IQZVideoStreamPtr stream = item->GetStream()) return stream->GetCameraID();
    // Playback items come here, and so do live items whose stream has already been cleared; both
    // carry the ID stored at intake.
    return item->GetCameraID();
}

// A missing buffer and an empty one both count as no data. PlaybackFrameReceived then ignores the
// frame, and DecodeForTarget returns 0 without decoding.
bool HasFrameData(const IQZVideoFramePtr& frame) {
    if (!frame) return false;
    const IQZMemPtr data = frame->GetFrame();
    return data && data->GetSize() > 0;
}

int64_t Area(const TQZPictureSize& size) {
    // Width is widened before the multiplication: 65536 x 65536 is 4294967296, which no longer
    // fits in 32 bits.
    return int64_t{size.Width} * size.Height;
}

} // namespace

IQZImageItemPtr CreateImageItem() {
    return std::make_shared<TQZImageItem>();
}

// ---------------------------------------------------------------------------------------------------------
// Camera entries

TQZCameraItem::TQZCameraItem(const TGUID& siteID, const TGUID& cameraID, uint8_t kind, int32_t decoderIndex,
                             const TQZPictureSize* size)
    : SiteID(siteID), CameraID(cameraID), Kind(kind), DecoderIndex(decoderIndex) {
    // The size given at subscription is a starting target and is not entered in m_pictureSizes, so
    // the first AddPictureSize with a non-zero area replaces it, even by a smaller one. Without it
    // the target stays empty, and ProcessImageItem discards the camera's items until a size
    // arrives.
    if (size) m_targetSize = *size;
}

TQZCameraItem::~TQZCameraItem() = default;

void TQZCameraItem::AddPictureSize(const TQZPictureSize& size) {
    std::lock_guard guard(m_lock);
    m_pictureSizes.push_back(size);
    ChooseTargetSize();
}

void TQZCameraItem::RemovePictureSize(const TQZPictureSize& size) {
    std::lock_guard guard(m_lock);
    // Entries are matched by area, the measure ChooseTargetSize ranks them by. One match is
    // removed per call, so two panes of equal size need two removals.
    const auto found = std::find_if(m_pictureSizes.begin(), m_pictureSizes.end(),
                                    [&](const TQZPictureSize& entry) { return Area(entry) == Area(size); });
    // The target is cleared first because ChooseTargetSize leaves it untouched when the list
    // offers nothing. With 320x240 and 640x480 listed, removing 640x480 makes 320x240 (76800
    // pixels) the target; removing that one as well keeps 320x240, now marked as a copy.
    m_targetSizeIsCopy = false;
    m_targetSize.reset();
    if (found == m_pictureSizes.end()) {
        ChooseTargetSize();
        return;
    }
    // The last pane to leave: its size stays the decoding target until a pane asks for another.
    if (m_pictureSizes.size() == 1) {
        // Taken before the erase below, which invalidates found. The list is empty afterwards, so
        // the final ChooseTargetSize keeps this value.
        m_targetSize = *found;
        m_targetSizeIsCopy = true;
    }
    m_pictureSizes.erase(found);
    ChooseTargetSize();
}

// Expects m_lock to be held. The largest area wins, so one decoded picture serves the biggest pane
// as well as the smaller ones. The comparison is strict: on a tie the entry added first stays, and
// entries without area are passed over because best starts at 0.
void TQZCameraItem::ChooseTargetSize() {
    int64_t best = 0;
    for (const TQZPictureSize& entry : m_pictureSizes) {
        if (Area(entry) <= best) continue;
        best = Area(entry);
        m_targetSize = entry;
        m_targetSizeIsCopy = false;
    }
}

std::optional<TQZPictureSize> TQZCameraItem::GetTargetSize() {
    std::lock_guard guard(m_lock);
    return m_targetSize;
}

bool TQZCameraItem::IsTargetSizeCopy() {
    std::lock_guard guard(m_lock);
    return m_targetSizeIsCopy;
}

std::vector<TQZPictureSize> TQZCameraItem::GetPictureSizes() {
    std::lock_guard guard(m_lock);
    return m_pictureSizes;
}

// ---------------------------------------------------------------------------------------------------------
// Decoder threads

TQZDecoderThread::TQZDecoderThread(TQZDisplayManager* manager) : m_manager(manager) {}

TQZDecoderThread::~TQZDecoderThread() {
    BeforeDestruction();
}

// The order matters: the stop request lets Execute leave its loop, the wait makes sure no item is
// still being processed, and then the leftovers are emptied. The destructor runs this while the
// queue and its lock, which Execute uses, still exist.
void TQZDecoderThread::BeforeDestruction() {
    Shutdown();
    WaitFor();
    ClearQueue();
}

// QueueItemLocked calls this with the manager's own m_queueLock held, so the manager's lock comes
// before the thread's. Code holding the thread's lock must not ask for the manager's.
void TQZDecoderThread::PostEvent(const IQZImageItemPtr& item) {
    bool wasEmpty;
    {
        std::lock_guard guard(m_queueLock);
        wasEmpty = m_queue.empty();
        m_queue.push_back(item);
    }
    // The thread waits only on an empty queue: one that holds items is awake or about to take the next one,
    // and is not signalled again for each frame.
    if (wasEmpty) m_wake.notify_one();
}

void TQZDecoderThread::Shutdown() {
    {
        std::lock_guard guard(m_queueLock);
        // Set under the queue lock: otherwise the flag could change between Execute's check of its
        // condition and the start of its wait, the notification would find nobody waiting, and
        // WaitFor would block.
        Terminate();
    }
    m_wake.notify_all();
}

int32_t TQZDecoderThread::QueuedImageCount() {
    std::lock_guard guard(m_queueLock);
    return int32_t(m_queue.size());
}

int32_t TQZDecoderThread::ClearQueue() {
    std::deque<IQZImageItemPtr> items;
    {
        std::lock_guard guard(m_queueLock);
        // The swap keeps the lock short: the frames are released from the local list, with the
        // queue free for others.
        items.swap(m_queue);
    }
    for (const IQZImageItemPtr& item : items) {
        // The items are emptied and not just dropped, because the manager's order list refers to
        // the same items and would otherwise keep their frames alive.
        item->SetFrame(nullptr);
        item->SetStream(nullptr);
        item->SetStreamEnd(nullptr);
    }
    return int32_t(items.size());
}

void TQZDecoderThread::Execute() {
    SetCurrentThreadName("Decoder Thread");
    // Below the UI thread, which has to present what is decoded here.
    if (setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 5) != 0)
        DebugPrintProcMsg("Cannot lower the decoder thread's priority");
    while (!Terminated()) {
        IQZImageItemPtr item;
        {
            std::unique_lock lock(m_queueLock);
            m_wake.wait(lock, [&] { return Terminated() || !m_queue.empty(); });
            // A stop goes before queued work: items still waiting stay in the queue for ClearQueue
            // to empty and count.
            if (Terminated()) break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // A failing item costs only itself; the thread lives on for the other cameras that share
        // it.
        try {
            m_manager->ProcessImageItem(this, item);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Camera source

TQZClientCameraMgrPtr TQZDisplayCameraSource::Registry() const {
    // The registry is looked up on each call instead of being kept. It may be missing, in which
    // case opening and closing do nothing and the lookups return null.
    return m_program ? m_program->CameraMgr() : ClientCameraMgr();
}

void TQZDisplayCameraSource::OpenLiveStream(const TGUID& siteID, const TGUID& cameraID,
                                            const TQZOnImageReceive& onFrame) {
    if (const TQZClientCameraMgrPtr registry = Registry())
        registry->OpenVideoStream(siteID, cameraID, "main", 0, 0, onFrame);
}

void TQZDisplayCameraSource::CloseLiveStream(const TGUID& siteID, const TGUID& cameraID) {
    if (const TQZClientCameraMgrPtr registry = Registry())
        registry->CloseVideoStream(siteID, cameraID, "main");
}

TQZBaseClientCameraPtr TQZDisplayCameraSource::GetCamera(const TGUID& cameraID) {
    const TQZClientCameraMgrPtr registry = Registry();
    return registry ? registry->GetCamera(cameraID) : nullptr;
}

TQZBaseClientCameraPtr TQZDisplayCameraSource::GetCameraByDeviceID(const TGUID& deviceID) {
    const TQZClientCameraMgrPtr registry = Registry();
    return registry ? registry->GetCameraByDeviceID(deviceID) : nullptr;
}

TQZBaseClientCameraPtr TQZDisplayCameraSource::FindSiteCamera(const TGUID& siteID,
                                                              const TGUID& cameraOrDeviceID) {
    // Without a site the whole registry is searched. In both branches a match by camera ID goes
    // before one by device ID, so an ID that fits two cameras yields the one it names as a camera.
    if (IsNullGUID(siteID)) {
        if (TQZBaseClientCameraPtr camera = GetCamera(cameraOrDeviceID)) return camera;
        return GetCameraByDeviceID(cameraOrDeviceID);
    }
    const TQZClientCameraMgrPtr registry = Registry();
    const TQZSiteDataPtr site = registry ? registry->GetSiteData(siteID) : nullptr;
    // An unknown site ends the search: the camera is not looked for in other sites.
    if (!site) return nullptr;
    if (TQZBaseClientCameraPtr camera = site->GetCamera(cameraOrDeviceID)) return camera;
    for (const TQZBaseClientCameraPtr& camera : site->GetCameras())
        if (camera->GetDeviceID() == cameraOrDeviceID) return camera;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Additional displays

TQZAdditionalDisplay::TQZAdditionalDisplay(IQZManagedDisplayPtr display, int32_t monitorIndex)
    : Display(std::move(display)), MonitorIndex(monitorIndex) {
    // The layout the display starts with is what the first SetShown with applyHiddenLayout brings
    // back. If there is none to store, an empty layout takes its place, so HiddenLayout is set
    // from the start.
    HiddenLayout = Display ? Display->StoreLayout() : nullptr;
    if (!HiddenLayout) HiddenLayout = std::make_unique<TQZLayout>();
}

void TQZAdditionalDisplay::SetShown(bool show, bool applyHiddenLayout) {
    Shown = show;
    // Without a display only the flag changes, which GetShownAdditionalDisplayCount still counts.
    if (!Display) return;
    if (show) {
        if (applyHiddenLayout && HiddenLayout) Display->LoadLayout(*HiddenLayout, false);
    } else {
        // Stored before ClearLayout empties the panes. If nothing can be stored, the layout kept
        // from an earlier hide or from construction remains.
        if (std::unique_ptr<TQZLayout> layout = Display->StoreLayout()) HiddenLayout = std::move(layout);
        Display->ClearLayout();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Creation and destruction

namespace {
// Guards the factory alone; it is process-wide, while the managers that read it are separate
// objects.
std::mutex g_playbackFactoryLock;
std::function<std::shared_ptr<IQZDisplayPlayback>()> g_playbackFactory;
} // namespace

std::function<std::shared_ptr<IQZDisplayPlayback>()>
SetDisplayPlaybackFactory(std::function<std::shared_ptr<IQZDisplayPlayback>()> factory) {
    std::lock_guard guard(g_playbackFactoryLock);
    // The previous factory is returned so that a caller can put it back later. Managers that exist
    // already keep the playback they were built with.
    return std::exchange(g_playbackFactory, std::move(factory));
}

TQZDisplayManager::TQZDisplayManager(TQZDisplayManagerLinks links)
    : m_links(std::move(links)), m_gate(std::make_shared<TGate>()) {
    // The gate outlives the manager if need be: stream callbacks share ownership of it and look
    // the manager up through it on each delivery. Deliveries take its lock shared, so cameras do
    // not hold each other up here; the destructor takes it exclusively.
    m_gate->Manager = this;
    // Links left empty get defaults, so the rest of the class can call Cameras, Host and Playback
    // without checking for null.
    if (!m_links.Cameras) m_links.Cameras = std::make_shared<TQZDisplayCameraSource>(m_links.Program);
    if (!m_links.Host) m_links.Host = std::make_shared<IQZDisplayManagerHost>();
    if (!m_links.Playback) {
        std::function<std::shared_ptr<IQZDisplayPlayback>()> factory;
        {
            std::lock_guard guard(g_playbackFactoryLock);
            // Copied out so that the factory runs without the lock; a factory that itself called
            // SetDisplayPlaybackFactory would otherwise block on it.
            factory = g_playbackFactory;
        }
        if (factory) m_links.Playback = factory();
        if (!m_links.Playback) m_links.Playback = std::make_shared<IQZDisplayPlayback>();
    }
    // The receiver for calls posted to the UI thread. Qt discards queued calls whose receiver is
    // destroyed, so a pending FramesReady does not run after the window has gone.
    m_window = std::make_unique<QObject>();
    m_window->setObjectName("TQZDisplayManagerWindow");

    // The decoder pool: one thread per processor the process may use (its affinity mask and CPU quota).
    m_processorCount = m_links.ProcessorCount > 0 ? m_links.ProcessorCount : UsableProcessorCount();
    CreateDecoderThreads();

    // The displays: the primary monitor's, then one per further monitor in the enumeration's order.
    int32_t monitors = m_links.MonitorCount;
    int32_t primary = m_links.PrimaryMonitor;
    // Negative values ask for the real screens; given values are used as they are. Without a
    // QGuiApplication the list is empty, which ends as one monitor with index 0, since indexOf
    // returns -1 and both values are raised to their minimum.
    if (monitors < 0 || primary < 0) {
        const QList<QScreen*> screens = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                            ? QGuiApplication::screens()
                                            : QList<QScreen*>{};
        if (monitors < 0) monitors = int32_t(screens.size());
        if (primary < 0)
            primary = std::max<int32_t>(0, int32_t(screens.indexOf(QGuiApplication::primaryScreen())));
    }
    monitors = std::max(1, monitors);
    if (m_links.CreateDisplay) m_primaryDisplay = m_links.CreateDisplay(primary, MakeCallbacks(true));
    // With three monitors and primary 1, the additional displays are created for monitors 0 and 2.
    // GetDisplay(0) is then monitor 1's, GetDisplay(1) monitor 0's and GetDisplay(2) monitor 2's.
    for (int32_t monitor = 0; monitor < monitors; ++monitor)
        if (monitor != primary) AddAdditionalDisplay(monitor);

    const std::shared_ptr<IQZConnectionManager> connections = Connections();
    if (connections) {
        m_siteChangeHandler = SiteChangeHandler(this, &TQZDisplayManager::SiteChanged);
        connections->SubscribeSiteChangeEvent(m_siteChangeHandler);
        // Remembered so that the destructor unsubscribes only what was subscribed here, even if a
        // connection manager turns up later.
        m_subscribed = true;
    }

    // The aliasing constructor over an empty pointer gives a shared pointer that names this object
    // without owning it, so letting go of the services does not delete the manager.
    if (m_links.InstallPaneServices) SetPaneServices(IQZPaneServicesPtr(IQZPaneServicesPtr{}, this));

    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kQZDisplayStatusInterval);
    // The window is the context object, so the connection ends with it.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_window.get(), [this] { TimerTick(); });
    m_timer->start();
}

TQZDisplayManager::~TQZDisplayManager() {
    // A delivery already under way finishes before the gate closes; none reaches the manager after.
    {
        // The exclusive lock waits for the shared locks of deliveries in progress. Later callbacks
        // find a null Manager and return.
        std::unique_lock lock(m_gate->Lock);
        m_gate->Manager = nullptr;
    }
    m_timer.reset();
    // The panes find no manager from here on (the services were installed without ownership).
    if (m_links.InstallPaneServices && PaneServices().get() == this) SetPaneServices(nullptr);
    // Each stage of the teardown has its own try block: an exception leaving a destructor would
    // end the process, and a failure in one stage must not keep the next from running.
    try {
        const std::shared_ptr<IQZConnectionManager> connections = Connections();
        if (m_subscribed && connections) connections->UnsubscribeSiteChangeEvent(m_siteChangeHandler);
        std::vector<std::weak_ptr<TQZClientAlarmManager>> alarms;
        {
            std::lock_guard guard(m_alarmLock);
            // Taken out under the lock and used outside it, so that RemoveEventHandler does not
            // run with m_alarmLock held. The pointers are weak: an alarm manager that is already
            // gone is skipped.
            alarms.swap(m_alarmManagers);
        }
        for (const auto& weak : alarms)
            if (const auto manager = weak.lock())
                manager->RemoveEventHandler(EventStreamHandler<&TQZDisplayManager::OnAlarmEvent>(this));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // No decoder thread may post "frames ready" once the window is gone: the pool goes first.
    try {
        FreeDecoderThreads();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    {
        TCameraList live;
        {
            std::lock_guard guard(m_queueLock);
            // A copy, so that StopExport runs without m_queueLock. The entries themselves stay
            // listed, because the displays about to go may still release them.
            live = m_liveCameras;
        }
        for (const TQZCameraItemPtr& entry : live) {
            try {
                StopExport(entry);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }
    // The displays go while the entries, the camera source and the playback still exist, so
    // references they give back through their callbacks are handled normally.
    m_primaryDisplay.reset();
    m_additionalDisplays.clear();
    // Streams and playback channels the displays left open end here.
    TCameraList live, playback;
    {
        std::lock_guard guard(m_queueLock);
        // Whatever is still listed is closed regardless of its reference count. The lists are
        // emptied under the lock and the sources are called outside it.
        live = std::move(m_liveCameras);
        playback = std::move(m_playbackCameras);
        m_liveCameras.clear();
        m_playbackCameras.clear();
    }
    for (const TQZCameraItemPtr& entry : live) {
        try {
            m_links.Cameras->CloseLiveStream(entry->SiteID, entry->CameraID);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    for (const TQZCameraItemPtr& entry : playback) {
        try {
            m_links.Playback->RemoveCamera(entry->SiteID, entry->CameraID, true);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    m_window.reset();
}

TQZDisplayCallbacks TQZDisplayManager::MakeCallbacks(bool primary) {
    TQZDisplayCallbacks callbacks;
    callbacks.CameraNotify = [this](const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                                    uint8_t notification, uint8_t kind) {
        CameraNotify(siteID, cameraID, size, notification, kind);
    };
    callbacks.SetStreamResolution = [this](const TGUID& cameraID, uint8_t kind, bool full) {
        SetStreamResolution(cameraID, kind, full);
    };
    callbacks.ShowPopup = [this] { ShowDisplayPopup(); };
    // The handler is read at the moment of the drag, so one set after the displays were created
    // takes effect.
    callbacks.AcceptsViewDrop = [this] { return static_cast<bool>(m_viewDrop); };
    callbacks.ViewDropped = [this](IQZManagedDisplay& display, const TGUID& viewID) {
        if (m_viewDrop) m_viewDrop(display, viewID);
    };
    // Selecting a pane on an additional display changes neither the selection nor the PTZ pad.
    if (primary)
        callbacks.PaneSelected = [this](const TGUID& cameraID, uint8_t kind) {
            // m_primaryDisplay is read when the pane is selected; while these callbacks are being
            // built it is still empty, because CreateDisplay has not returned.
            PaneSelected(m_primaryDisplay, cameraID, kind);
        };
    return callbacks;
}

void TQZDisplayManager::AddAdditionalDisplay(int32_t monitorIndex) {
    IQZManagedDisplayPtr display =
        m_links.CreateDisplay ? m_links.CreateDisplay(monitorIndex, MakeCallbacks(false)) : nullptr;
    // A monitor without a display gets no entry, so positions in the list need not follow monitor
    // numbers; the entry's MonitorIndex tells which monitor it is.
    if (!display) return;
    m_additionalDisplays.push_back(std::make_unique<TQZAdditionalDisplay>(std::move(display), monitorIndex));
}

bool TQZDisplayManager::IsMonitoringAllowed() const {
    return m_links.Program && m_links.Program->MonitoringAllowed();
}

int32_t TQZDisplayManager::DecodePixelFormat() const {
    return m_links.PixelFormat ? m_links.PixelFormat() : VideoPixelFormat;
}

// ---------------------------------------------------------------------------------------------------------
// Displays

int32_t TQZDisplayManager::GetDisplayCount() {
    // The primary counts even when no display was created for it. GetDisplay(0) may therefore
    // return null, while AllDisplays leaves it out.
    return 1 + int32_t(m_additionalDisplays.size());
}

IQZManagedDisplayPtr TQZDisplayManager::GetDisplay(int32_t index) {
    if (index == 0) return m_primaryDisplay;
    TQZAdditionalDisplay* additional = GetAdditionalDisplay(index - 1);
    return additional ? additional->Display : nullptr;
}

int32_t TQZDisplayManager::GetAdditionalDisplayCount() {
    return int32_t(m_additionalDisplays.size());
}

TQZAdditionalDisplay* TQZDisplayManager::GetAdditionalDisplay(int32_t index) {
    // Negative and too large indexes give null, which also covers GetDisplay passing on index - 1
    // for a negative index.
    if (index < 0 || index >= int32_t(m_additionalDisplays.size())) return nullptr;
    return m_additionalDisplays[size_t(index)].get();
}

int32_t TQZDisplayManager::GetShownAdditionalDisplayCount() {
    return int32_t(std::count_if(m_additionalDisplays.begin(), m_additionalDisplays.end(),
                                 [](const auto& display) { return display->Shown; }));
}

IQZManagedDisplayPtr TQZDisplayManager::FindDisplay(const TGUID& monitorID) {
    for (const IQZManagedDisplayPtr& display : AllDisplays())
        if (display->GetMonitorID() == monitorID) return display;
    return nullptr;
}

// The index counts additional displays only, so it is one lower than the one GetDisplay takes for
// the same display. An unknown index does nothing.
void TQZDisplayManager::ShowAdditionalDisplay(int32_t index, bool show) {
    if (TQZAdditionalDisplay* additional = GetAdditionalDisplay(index)) additional->SetShown(show, true);
}

// Returns a list of its own holding shared pointers, so a loop over it stays valid if a display's
// reaction changes the members.
std::vector<IQZManagedDisplayPtr> TQZDisplayManager::AllDisplays() {
    std::vector<IQZManagedDisplayPtr> displays;
    if (m_primaryDisplay) displays.push_back(m_primaryDisplay);
    for (const auto& additional : m_additionalDisplays)
        if (additional->Display) displays.push_back(additional->Display);
    return displays;
}

void TQZDisplayManager::ClearAllDisplays() {
    TCameraList live;
    {
        std::lock_guard guard(m_queueLock);
        live = m_liveCameras;
    }
    // Exports end before the layouts are cleared, while their camera entries are still there.
    for (const TQZCameraItemPtr& entry : live)
        StopExport(entry);
    for (const IQZManagedDisplayPtr& display : AllDisplays())
        display->ClearLayout();
}

void TQZDisplayManager::DeselectAllPanes() {
    try {
        for (const IQZManagedDisplayPtr& display : AllDisplays())
            display->SelectPane(-1, true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Camera entries

void TQZDisplayManager::CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                                     uint8_t notification, uint8_t kind) {
    // Subscriptions and releases change the reference count, while the size notifications only
    // change the decoding target of an entry that exists. A size notification without a size is
    // ignored, and so is an unknown code.
    switch (notification) {
    case kQZCameraNotifySubscribe:
        AddCameraReference(siteID, cameraID, size, kind);
        break;
    case kQZCameraNotifyRelease:
        ReleaseCameraReference(cameraID, kind, false);
        break;
    case kQZCameraNotifyReleaseKeepStopped:
        ReleaseCameraReference(cameraID, kind, true);
        break;
    case kQZCameraNotifyRemoved:
        for (const IQZManagedDisplayPtr& display : AllDisplays())
            display->CameraRemoved(cameraID);
        break;
    case kQZCameraNotifyAddSize:
        if (size) AddPictureSize(cameraID, kind, *size);
        break;
    case kQZCameraNotifyRemoveSize:
        if (size) RemovePictureSize(cameraID, kind, *size);
        break;
    default:
        break;
    }
}

// The caller holds m_queueLock. The search goes by camera ID within one kind, so the same camera
// can have a live and a playback entry side by side, each with its own count and target size.
TQZCameraItemPtr TQZDisplayManager::FindEntryLocked(const TGUID& cameraID, uint8_t kind) {
    for (const TQZCameraItemPtr& entry : CameraList(kind))
        if (entry->CameraID == cameraID) return entry;
    return nullptr;
}

TQZCameraItemPtr TQZDisplayManager::FindCameraItem(const TGUID& cameraID, uint8_t kind) {
    std::lock_guard guard(m_queueLock);
    return FindEntryLocked(cameraID, kind);
}

int32_t TQZDisplayManager::GetCameraItemCount(uint8_t kind) {
    std::lock_guard guard(m_queueLock);
    return int32_t(CameraList(kind).size());
}

namespace {
// The hour-glass while a camera is subscribed.
class TWaitCursor {
  public:
    // Override cursors belong to a GUI application; without a QApplication nothing is set. Qt
    // stacks them, so the set here is paired with one restore, and the destructor makes that
    // happen on early returns and exceptions too.
    TWaitCursor() : m_shown(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        if (m_shown) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TWaitCursor() {
        if (m_shown) QApplication::restoreOverrideCursor();
    }

  private:
    bool m_shown;
};
} // namespace

void TQZDisplayManager::AddCameraReference(const TGUID& siteID, const TGUID& cameraID,
                                           const TQZPictureSize* size, uint8_t kind) {
    if (!IsMonitoringAllowed()) return;
    TWaitCursor cursor;
    // Kinds other than playback count as live, so the list chosen and the source opened agree.
    if (kind != kQZCameraKindPlayback) kind = kQZCameraKindLive;
    TQZCameraItemPtr entry;
    {
        std::lock_guard guard(m_queueLock);
        if (TQZCameraItemPtr existing = FindEntryLocked(cameraID, kind)) {
            // A further pane on the same camera shares the entry and its open stream. The site and
            // the size passed with this call are not used then.
            ++existing->RefCount;
            return;
        }
        TCameraList& list = CameraList(kind);
        // Cameras are spread over the threads in turn: with a pool of 7, the entry added when 7
        // are listed gets index 0 again. Live and playback entries are counted separately.
        entry =
            std::make_shared<TQZCameraItem>(siteID, cameraID, kind, int32_t(list.size()) % PoolSize(), size);
        // Listed before the stream is opened, because frames for a camera without an entry are
        // thrown away; the first key frame could otherwise be lost.
        list.push_back(entry);
    }
    try {
        // The source is opened without m_queueLock: a frame delivered from inside the call takes
        // that lock in LiveFrameReceived or PlaybackFrameReceived.
        if (kind == kQZCameraKindPlayback) {
            m_links.Playback->AddCamera(siteID, cameraID, true,
                                        [gate = m_gate](const TGUID& camera, const TGUID& site,
                                                        const TQZPlaybackFrameNotification& notification) {
                                            // Held for the whole delivery, so the manager cannot
                                            // be torn down in the middle of it. The callback owns
                                            // the gate and holds no pointer to the manager itself.
                                            std::shared_lock lock(gate->Lock);
                                            if (gate->Manager)
                                                gate->Manager->PlaybackFrameReceived(camera, site,
                                                                                     notification);
                                        });
            if (AutomaticAddDetectorsToPlayback) m_links.Host->CheckCameraDetectors(cameraID);
        } else {
            m_links.Cameras->OpenLiveStream(
                siteID, cameraID,
                [gate = m_gate](const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame, bool) {
                    std::shared_lock lock(gate->Lock);
                    if (gate->Manager) gate->Manager->LiveFrameReceived(stream, frame);
                });
        }
        m_links.Host->MarkCameraInUse(cameraID, true);
    } catch (const std::exception& e) {
        // The entry is taken out again, so that a later subscription opens the source anew instead
        // of counting up an entry without a stream. The caller still gets the exception.
        DebugPrintProcException(e);
        {
            std::lock_guard guard(m_queueLock);
            TCameraList& list = CameraList(kind);
            list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        }
        throw;
    }
}

void TQZDisplayManager::ReleaseCameraReference(const TGUID& cameraID, uint8_t kind, bool keepStopped) {
    if (!IsMonitoringAllowed()) return;
    if (kind != kQZCameraKindPlayback) kind = kQZCameraKindLive;
    TQZCameraItemPtr entry;
    {
        std::lock_guard guard(m_queueLock);
        entry = FindEntryLocked(cameraID, kind);
        if (!entry) return;
        // Only the release that uses up the count goes on to close the source. The entry leaves
        // the list under the same lock, so frames arriving from then on find no camera and are
        // ignored.
        if (--entry->RefCount > 0) return;
        TCameraList& list = CameraList(kind);
        list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    }
    m_links.Host->MarkCameraInUse(cameraID, false);
    if (kind == kQZCameraKindLive) {
        // The site comes from the entry, as a release notification names only the camera here.
        // Closing runs outside m_queueLock, which a delivery in progress may be waiting for.
        m_links.Cameras->CloseLiveStream(entry->SiteID, cameraID);
    } else {
        m_links.Playback->RemoveCamera(entry->SiteID, cameraID, keepStopped);
        m_links.Host->UncheckCameraDetectors(cameraID);
    }
}

void TQZDisplayManager::AddPictureSize(const TGUID& cameraID, uint8_t kind, const TQZPictureSize& size) {
    if (const TQZCameraItemPtr entry = FindCameraItem(cameraID, kind)) entry->AddPictureSize(size);
}

void TQZDisplayManager::RemovePictureSize(const TGUID& cameraID, uint8_t kind, const TQZPictureSize& size) {
    if (const TQZCameraItemPtr entry = FindCameraItem(cameraID, kind)) entry->RemovePictureSize(size);
}

// ---------------------------------------------------------------------------------------------------------
// Decoder pool

int32_t TQZDisplayManager::PoolSize() const {
    // One thread remains in any case: with 8 processors the held core leaves 7 threads, with 1 the
    // setting has no effect.
    if (m_holdOneCore && m_processorCount > 1) return m_processorCount - 1;
    return m_processorCount;
}

int32_t TQZDisplayManager::GetDecoderThreadCount() {
    std::lock_guard guard(m_queueLock);
    return int32_t(m_decoders.size());
}

// The threads are created before the lock is taken and swapped in as a whole, so intake sees
// either the former pool or the complete new one.
void TQZDisplayManager::CreateDecoderThreads() {
    std::vector<TQZThreadPtr<TQZDecoderThread>> threads;
    for (int32_t i = 0; i < PoolSize(); ++i)
        threads.push_back(CreateThread<TQZDecoderThread>(this));
    {
        std::lock_guard guard(m_queueLock);
        std::swap(m_decoders, threads);
    }
    // Threads left over by an interrupted resize stop outside the lock their items may wait for.
    threads.clear();
}

void TQZDisplayManager::FreeDecoderThreads() {
    {
        std::lock_guard guard(m_queueLock);
        // All threads are told to stop before the first is waited for, so they wind down side by
        // side and not one after another.
        for (const auto& thread : m_decoders)
            thread->Shutdown();
    }
    // A decoder finishing its item takes QueueLock: wait outside it. The slots stay, so ClearImageLists
    // still sees what every stopped thread holds; intake refuses terminated threads meanwhile.
    for (const auto& thread : m_decoders)
        thread->WaitFor();
    ClearImageLists();
    std::vector<TQZThreadPtr<TQZDecoderThread>> threads;
    {
        std::lock_guard guard(m_queueLock);
        // Moved out so that the thread objects are destroyed without m_queueLock. From here until
        // CreateDecoderThreads, intake finds no thread and ignores frames.
        threads = std::move(m_decoders);
        m_decoders.clear();
    }
    threads.clear();
}

// Empties items wherever they wait: in the threads' queues, in the order list and in the hand-over
// list. A decoder still working on one finds its order entry gone and disposes of the item. The
// drop counter is not raised for them.
void TQZDisplayManager::ClearImageLists() {
    DebugPrint("Clear image lists");
    for (size_t i = 0; i < m_decoders.size(); ++i) {
        const int32_t count = m_decoders[i]->ClearQueue();
        DebugPrintFmt("Thread[%d] images = %d", {int32_t(i), count});
    }
    std::lock_guard guard(m_queueLock);
    for (const TOrderEntry& entry : m_orderList) {
        entry.Item->SetFrame(nullptr);
        entry.Item->SetStream(nullptr);
        entry.Item->SetStreamEnd(nullptr);
    }
    {
        // Taken inside m_queueLock, the same order as in ShowFinishedImagesLocked; the reverse
        // order could deadlock.
        std::lock_guard finished(m_finishedLock);
        DebugPrintFmt("Images in imagelist = %d", {int32_t(m_finishedImages.size())});
        for (const TFinishedEntry& entry : m_finishedImages) {
            entry.Item->SetFrame(nullptr);
            entry.Item->SetStream(nullptr);
        }
        // The three are reset together: m_waitingPictures holds iterators into this list, and
        // m_finishedBytes is the sum of its entries.
        m_finishedImages.clear();
        m_waitingPictures.clear();
        m_finishedBytes = 0;
    }
    DebugPrintFmt("References in outputlist = %d", {int32_t(m_orderList.size())});
    m_orderList.clear();
}

void TQZDisplayManager::SetHoldOneCore(bool value) {
    try {
        FreeDecoderThreads();
        // Changed only while no pool exists, since PoolSize depends on it. If stopping the pool
        // fails, the flag keeps its value, a pool of the former size is built and the exception
        // goes on to the caller.
        m_holdOneCore = value;
    } catch (...) {
        CreateDecoderThreads();
        throw;
    }
    CreateDecoderThreads();
}

void TQZDisplayManager::RestartDecoderThreads() {
    FreeDecoderThreads();
    CreateDecoderThreads();
}

// ---------------------------------------------------------------------------------------------------------
// Frame intake

TQZDecoderThread* TQZDisplayManager::DecoderThreadLocked(const TQZCameraItemPtr& entry) {
    // An entry keeps its index for life; after the pool shrank the index still has to name a thread.
    if (m_decoders.empty()) return nullptr;
    // With index 7 and a pool that went from 8 to 7 threads, 7 % 7 gives thread 0. A camera keeps
    // to one thread as long as the pool stays the same, so its frames are decoded in order.
    TQZDecoderThread* thread = m_decoders[size_t(entry->DecoderIndex) % m_decoders.size()].get();
    return thread->Terminated() ? nullptr : thread;
}

void TQZDisplayManager::QueueItemLocked(TQZDecoderThread* thread, const IQZImageItemPtr& item) {
    // Entered in the order list before the decoder hears of it. The caller's m_queueLock also
    // keeps a fast decoder from looking for the entry too early, and makes the list follow the
    // order of arrival.
    m_orderList.push_back({item, 0});
    thread->PostEvent(item);
    m_queuedCount.fetch_add(1);
}

IQZImageItemPtr TQZDisplayManager::NewLiveItem(const IQZVideoStreamPtr& stream,
                                               const IQZVideoFramePtr& frame) {
    const IQZImageItemPtr item = CreateImageItem();
    item->SetQueuedTick(GetTickCount());
    item->SetPlayback(false);
    item->SetOutOfDate(false);
    item->SetStream(stream);
    item->SetFrame(frame);
    item->SetSiteID(stream->GetSiteID());
    item->SetCameraID(stream->GetCameraID());
    return item;
}

void TQZDisplayManager::LiveFrameReceived(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame) {
    if (!m_acceptFrames.load() || !frame || !stream) return;
    // Held from the lookup to the queueing, so the entry and its thread cannot go away in between
    // and two deliveries cannot swap places.
    std::lock_guard guard(m_queueLock);
    const TQZCameraItemPtr entry = FindEntryLocked(stream->GetCameraID(), kQZCameraKindLive);
    if (!entry) return;
    TQZDecoderThread* thread = DecoderThreadLocked(entry);
    if (!thread) return;
    const bool loss = frame->GetFrameType() == vftLossOfSignal;
    // The engine sends a loss once: one dropped here would leave the pane on its last picture for good, never
    // saying the camera is lost. Key frames get the larger room, so that decoding resumes cleanly after
    // drops.
    if (!loss) {
        // The count covers everything waiting on this thread, including frames of other cameras
        // assigned to it.
        const int32_t queued = thread->QueuedImageCount();
        if (queued >= (frame->IsKeyFrame() ? kQZLiveKeyFrameQueueLimit : kQZLiveFrameQueueLimit)) {
            m_droppedImages.fetch_add(1);
            return;
        }
    }
    const IQZImageItemPtr item = NewLiveItem(stream, frame);
    // The flag is checked before m_exportLock is taken, so cameras without an export do not wait
    // for it.
    if (entry->Exporting.load()) {
        std::lock_guard exportGuard(m_exportLock);
        if (WriteExportFrame(entry, frame) == 2) {
            // The exporter finished: no further frame goes to it, and the UI thread ends the export (audit
            // record, buttons); this thread touches no widget and calls no server.
            entry->Exporting = false;
            // The camera ID is copied into the call, because the entry may have been released by
            // the time the UI thread runs it.
            PostToWindow([this, cameraID = entry->CameraID] { ExportFinished(cameraID); });
        }
    }
    if (loss) {
        // The stream ended: the pane's last picture is the stream's last (B-frames hold it back). The
        // pictures still held are made on the decoder thread, which waits for the stream's decoder there;
        // here that wait would hold every camera's intake.
        item->SetStreamEnd(entry->LastLiveFrame.lock());
        entry->LastLiveFrame.reset();
    } else {
        entry->LastLiveFrame = frame;
    }
    QueueItemLocked(thread, item);
}

void TQZDisplayManager::PlaybackFrameReceived(const TGUID& cameraID, const TGUID& siteID,
                                              const TQZPlaybackFrameNotification& notification) {
    // Playback is ignored while layouts are parked; live intake has no such check.
    if (!m_acceptFrames.load() || m_layoutsParked.load()) return;
    // A notification without an image is still wanted, as it carries a camera state. A frame that
    // claims an image but has no data is ignored.
    if (!notification.NoImage && !HasFrameData(notification.Frame)) return;
    std::lock_guard guard(m_queueLock);
    const TQZCameraItemPtr entry = FindEntryLocked(cameraID, kQZCameraKindPlayback);
    if (!entry) return;
    TQZDecoderThread* thread = DecoderThreadLocked(entry);
    if (!thread) return;
    // A null frame marks a state-only item. It gets the larger queue limit of key frames, and
    // ShowFinishedItem turns it into the lost or the no-data state.
    const IQZVideoFramePtr frame = notification.NoImage ? nullptr : notification.Frame;
    const int32_t queued = thread->QueuedImageCount();
    // The pictures a stream still held at its end (a few, after its last frame) are never dropped: the last
    // of them is the one the pane stays on.
    if (queued >=
            (!frame || frame->IsKeyFrame() ? kQZPlaybackKeyFrameQueueLimit : kQZPlaybackFrameQueueLimit) &&
        !IsStreamEndFrame(frame)) {
        m_droppedImages.fetch_add(1);
        return;
    }
    const IQZImageItemPtr item = CreateImageItem();
    item->SetQueuedTick(GetTickCount());
    item->SetOutOfDate(notification.OutOfDate);
    item->SetPlayback(true);
    item->SetFrame(frame);
    item->SetCameraID(cameraID);
    item->SetSiteID(siteID);
    item->SetLostMark(notification.LostMark);
    QueueItemLocked(thread, item);
}

// ---------------------------------------------------------------------------------------------------------
// Decoding

int64_t TQZDisplayManager::DecodeForTarget(const IQZVideoFramePtr& frame, const TQZPictureSize& target) {
    if (!HasFrameData(frame) || frame->GetFrameType() == vftLossOfSignal) return 0;
    const int32_t scaleDown = GetScaleDownFromImageSizes(frame->GetWidth(), frame->GetHeight(), target.Width,
                                                         target.Height, m_optimizeToPerformance.load());
    int64_t bytes = 0;
    if (const IQZImagePtr image = frame->GetImage(scaleDown, DecodePixelFormat(), true))
        bytes = int64_t(image->GetScanlineSize()) * int64_t(std::max(0, image->GetDyInPixels()));
    return bytes + int64_t(frame->GetFrame()->GetSize());
}

void TQZDisplayManager::ProcessImageItem(TQZDecoderThread* thread, const IQZImageItemPtr& item) {
    // Taken before the checks below, so the reference is released on each way out, including the
    // early returns.
    const IQZVideoFramePtr streamEnd = item->TakeStreamEnd();
    const IQZVideoFramePtr frame = item->GetFrame();
    // A pool that fell behind catches up with real time instead of decoding stale video. The difference
    // of 32-bit ticks is taken unsigned, so the wrap of the counter drops nothing. A loss is no video but
    // the camera's state, told once: however late, it is shown.
    const bool loss = frame && frame->GetFrameType() == vftLossOfSignal;
    // The subtraction survives the wrap: queued at 4294967040 and looked at when the counter shows
    // 256, the item is 512 ticks old. Playback items are exempt, as their pace is not tied to real
    // time.
    if (!item->GetPlayback() && !loss && GetTickCount() - item->GetQueuedTick() > kQZLiveImageMaxAge) {
        m_droppedImages.fetch_add(1);
        DisposeItem(item, true);
        return;
    }
    if (thread->Terminated()) {
        DisposeItem(item, true);
        return;
    }
    try {
        const uint8_t kind = item->GetPlayback() ? kQZCameraKindPlayback : kQZCameraKindLive;
        const TQZCameraItemPtr entry = FindCameraItem(ItemCameraID(item), kind);
        const std::optional<TQZPictureSize> target = entry ? entry->GetTargetSize() : std::nullopt;
        // The entry may have been released while the item waited, or no pane has given a size yet;
        // there is nothing to decode for. Disposing also lets finished items queued behind this
        // one move on.
        if (!target) {
            DisposeItem(item, true);
            return;
        }
        // The pictures a live stream's decoder still held at its end go before its loss, each as a frame of
        // its own; one that fails to decode is left out, the loss still shows.
        std::vector<TOrderEntry> held;
        // Only loss items carry a stream end, so for ordinary frames stream is null and held stays
        // empty.
        if (const IQZVideoStreamPtr stream = streamEnd ? item->GetStream() : nullptr) {
            for (const IQZVideoFramePtr& heldFrame : CreateStreamEndFrames(streamEnd)) {
                try {
                    const int64_t heldBytes = DecodeForTarget(heldFrame, *target);
                    const IQZImageItemPtr heldItem = NewLiveItem(stream, heldFrame);
                    // The held pictures take the loss item's tick, so they do not look newer than
                    // the event they belong to.
                    heldItem->SetQueuedTick(item->GetQueuedTick());
                    // State 1 from the start: they are already decoded, and a 0 here would block
                    // the order list, since no thread will process them.
                    held.push_back({heldItem, 1, heldBytes});
                } catch (const std::exception& e) {
                    DebugPrintProcException(e);
                }
            }
        }
        // Decoding runs without m_queueLock, so other decoders and the intake go on meanwhile.
        // That is why the item's place in the order list has to be looked up again below.
        const int64_t bytes = DecodeForTarget(frame, *target);
        std::lock_guard guard(m_queueLock);
        const auto found = std::find_if(m_orderList.begin(), m_orderList.end(),
                                        [&](const TOrderEntry& entry) { return entry.Item == item; });
        if (found == m_orderList.end()) {
            // ClearImageLists ran meanwhile.
            for (const TOrderEntry& entry : held)
                DisposeItem(entry.Item, false);
            // m_queueLock is already held here, hence false: DisposeItem must not take it a second
            // time.
            DisposeItem(item, false);
            return;
        }
        found->State = 1;
        found->Bytes = bytes;
        // Inserted in front of the loss item, so the panes get the last pictures first and the
        // loss state after them. found is not used after this, as the insertion may invalidate it.
        m_orderList.insert(found, held.begin(), held.end());
        m_queuedCount.fetch_add(held.size());
        ShowFinishedImagesLocked();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        DisposeItem(item, true);
    }
}

// Gives up an item that will not be shown. With takeLock its entry leaves the order list, and
// finished items that were waiting behind it are handed over at once; left in place, it would stop
// the output of every camera. Without takeLock the caller holds the lock and the item is no longer
// listed.
void TQZDisplayManager::DisposeItem(const IQZImageItemPtr& item, bool takeLock) {
    if (takeLock) {
        std::lock_guard guard(m_queueLock);
        const auto found = std::find_if(m_orderList.begin(), m_orderList.end(),
                                        [&](const TOrderEntry& entry) { return entry.Item == item; });
        if (found != m_orderList.end()) m_orderList.erase(found);
        ShowFinishedImagesLocked();
    }
    item->SetFrame(nullptr);
    item->SetStream(nullptr);
}

void TQZDisplayManager::ShowFinishedImagesLocked() {
    bool moved = false;
    {
        std::lock_guard finished(m_finishedLock);
        const uint32_t now = GetTickCount();
        // Only the finished run at the front moves. With A, B and C queued, B finishing first
        // moves nothing; when A finishes, A and B go together and C stays until it is done.
        while (!m_orderList.empty() && m_orderList.front().State == 1) {
            TOrderEntry& entry = m_orderList.front();
            const IQZVideoFramePtr frame = entry.Item->GetFrame();
            TFinishedEntry waiting;
            // Losses and state-only items are not pictures, so the limits on count, age and bytes
            // do not remove them.
            waiting.Picture = frame && frame->GetFrameType() != vftLossOfSignal;
            waiting.CameraID = ItemCameraID(entry.Item);
            waiting.Playback = entry.Item->GetPlayback();
            waiting.FinishedTick = now;
            waiting.Bytes = entry.Bytes;
            // Moved last, because the lines above still read the item. The camera ID and the
            // playback flag are kept in the entry, which has to be removable after its item was
            // taken out.
            waiting.Item = std::move(entry.Item);
            m_finishedBytes += waiting.Bytes;
            const auto added = m_finishedImages.insert(m_finishedImages.end(), std::move(waiting));
            if (added->Picture) {
                // Runs on the finishing thread with both locks held, so the handler has to be
                // brief and must not wait for work that needs either lock.
                if (m_links.PictureFinished) m_links.PictureFinished(added->CameraID, frame);
                // Beyond its count, a camera's oldest pictures go; its newest is the one just added.
                TWaitingPictures& pictures = m_waitingPictures[{added->CameraID, added->Playback}];
                pictures.push_back(added);
                while (pictures.size() > size_t(kQZFinishedImageCameraLimit))
                    RemoveFinishedLocked(pictures.front(), true);
            }
            m_orderList.pop_front();
            moved = true;
        }
        if (moved) TrimFinishedImagesLocked();
    }
    // An item decoded ahead of an earlier one waits for it: nothing new to show, so the UI thread is not
    // woken for it (the pending call, or the one posted when the earlier item finishes, shows both).
    if (moved) PostFramesReady();
}

bool TQZDisplayManager::IsNewestPictureLocked(const TFinishedEntry& entry) const {
    if (!entry.Picture) return false;
    const auto found = m_waitingPictures.find({entry.CameraID, entry.Playback});
    // Compared by address, so the entry has to be the one in the list and not a copy. Reading
    // back() is valid because RemoveFinishedLocked erases a camera's queue as soon as it is empty.
    return found != m_waitingPictures.end() && &*found->second.back() == &entry;
}

// Takes an entry out of the list, its camera's queue and the byte total together; the caller holds
// m_finishedLock. With dropped false the entry's item has already been moved out for display and
// is null, so only the dropped branch may touch it.
void TQZDisplayManager::RemoveFinishedLocked(TFinishedList::iterator entry, bool dropped) {
    if (entry->Picture) {
        // The list keeps arrival order, so the first entry of a camera in it is that camera's oldest: every
        // entry leaves its camera's pictures from the front.
        const auto found = m_waitingPictures.find({entry->CameraID, entry->Playback});
        if (found != m_waitingPictures.end()) {
            if (!found->second.empty() && found->second.front() == entry) found->second.pop_front();
            if (found->second.empty()) m_waitingPictures.erase(found);
        }
    }
    m_finishedBytes -= entry->Bytes;
    if (dropped) {
        entry->Item->SetFrame(nullptr);
        entry->Item->SetStream(nullptr);
        // A negative size is counted as 0, since converting it to unsigned would add a huge
        // number.
        m_handOverDroppedBytes.fetch_add(uint64_t(std::max<int64_t>(0, entry->Bytes)));
        m_droppedImages.fetch_add(1);
    }
    m_finishedImages.erase(entry);
}

void TQZDisplayManager::TrimFinishedImagesLocked() {
    // Oldest first, every picture that waited too long and, while the bytes are over their bound, any
    // picture; what is passed over (camera states, cameras' newest pictures) is at most one entry a camera
    // besides the few states.
    const uint32_t now = GetTickCount();
    for (auto entry = m_finishedImages.begin(); entry != m_finishedImages.end();) {
        // This tick is read after the entries got theirs, so the unsigned difference is a true age
        // even across a wrap of the counter.
        const bool tooOld = now - entry->FinishedTick > kQZFinishedImageMaxAge;
        const bool overBytes = m_finishedBytes > kQZFinishedImageByteLimit;
        // Entries stand in order of finishing, so if the oldest is not too old, none behind it is
        // either. The byte total is read afresh in each round, and trimming stops once it is back
        // within the limit.
        if (!tooOld && !overBytes) break;
        auto next = std::next(entry);
        // With A1, a loss, A2 and B1 waiting and too many bytes, A1 goes, the loss is passed over,
        // and A2 and B1 stay as the newest of their cameras, even if the total is still above the
        // limit.
        if (entry->Picture && !IsNewestPictureLocked(*entry)) RemoveFinishedLocked(entry, true);
        entry = next;
    }
}

void TQZDisplayManager::PostFramesReady() {
    // One pending call drains everything finished so far; further posts while it waits add nothing.
    if (m_framesReadyPending.exchange(true)) return;
    // The finished list's lock and the pending flag order the hand-over; Qt's event list is under Qt's lock.
    const QZQueuedCall::TUncheckedQtPosting posting;
    QMetaObject::invokeMethod(
        m_window.get(), [this] { FramesReady(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------------------
// Hand-over on the UI thread

void TQZDisplayManager::FramesReady() {
    // Cleared before the entries are counted. If it were cleared at the end, an image finished
    // during the loop would post no call, and it would stay unseen until another image came along.
    m_framesReadyPending.store(false);
    // Every picture shown here is drawn into its display's picture first and put on the screen once at
    // the end: with many panes a present each (the whole window copied and swapped) cost more than the
    // pictures themselves.
    struct TPresentBatch {
        std::vector<IQZManagedDisplayPtr> Displays;
        explicit TPresentBatch(std::vector<IQZManagedDisplayPtr> displays) : Displays(std::move(displays)) {
            for (const IQZManagedDisplayPtr& display : Displays)
                display->BeginPresentBatch();
        }
        // Runs on every way out of FramesReady, including the early return. Exceptions are caught
        // per display, because one leaving a destructor ends the process and the other displays
        // still have to present.
        ~TPresentBatch() {
            for (const IQZManagedDisplayPtr& display : Displays) {
                try {
                    display->EndPresentBatch();
                } catch (const std::exception& e) {
                    DebugPrintProcException(e);
                }
            }
        }
    } batch(AllDisplays());
    // Only what was finished when the call began: the decoders may finish images faster than the UI thread
    // shows them, and a call that went on with those would never give the UI thread back. What finishes
    // from here on has posted a call of its own (the pending flag is clear).
    for (size_t left = CountLocked(m_finishedLock, m_finishedImages); left > 0; --left) {
        IQZImageItemPtr item;
        {
            std::lock_guard finished(m_finishedLock);
            // The list can be shorter than counted: a decoder may have trimmed old pictures, or
            // ClearImageLists emptied it.
            if (m_finishedImages.empty()) return;
            item = std::move(m_finishedImages.front().Item);
            // The lock covers just the removal. Drawing happens after it is released, so decoders
            // can hand over images while the UI thread is busy.
            RemoveFinishedLocked(m_finishedImages.begin(), false);
        }
        m_shownImages.fetch_add(1);
        try {
            ShowFinishedItem(item);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        // Cleared even when showing failed; whoever still refers to the item no longer keeps its
        // frame or stream alive.
        item->SetFrame(nullptr);
        item->SetStream(nullptr);
    }
}

// Turns an item into a picture or a camera state. Live items reach displays in live mode and
// playback items those in playback mode, so a camera open in both ways does not mix its pictures.
void TQZDisplayManager::ShowFinishedItem(const IQZImageItemPtr& item) {
    const IQZVideoFramePtr frame = item->GetFrame();
    const bool playback = item->GetPlayback();
    const TGUID cameraID = ItemCameraID(item);
    if (frame) {
        if (frame->GetFrameType() == vftLossOfSignal) {
            const uint8_t state =
                frame->GetLossType() == vflLossOfServer ? kQZCameraStateServerLost : kQZCameraStateCameraLost;
            if (playback)
                SetPlaybackCameraState(cameraID, state);
            else
                SetLiveCameraState(cameraID, state);
        } else if (playback) {
            ShowPlaybackImage(cameraID, frame, item->GetOutOfDate());
            if (item->GetLostMark()) SetPlaybackCameraState(cameraID, kQZCameraStateCameraLost);
        } else {
            ShowLiveImage(cameraID, frame);
        }
    } else if (playback) {
        // A live item without a frame shows the camera as lost only if it still has its stream;
        // one that was emptied has neither and leaves the panes as they are.
        SetPlaybackCameraState(cameraID,
                               item->GetLostMark() ? kQZCameraStateCameraLost : kQZCameraStateNoData);
    } else if (item->GetStream()) {
        SetLiveCameraState(cameraID, kQZCameraStateCameraLost);
    }
}

void TQZDisplayManager::ShowLiveImage(const TGUID& cameraID, const IQZVideoFramePtr& frame) {
    for (const IQZManagedDisplayPtr& display : AllDisplays())
        if (display->GetDisplayMode() == kQZDisplayModeLive) display->ShowImage(cameraID, frame, false);
}

void TQZDisplayManager::ShowPlaybackImage(const TGUID& cameraID, const IQZVideoFramePtr& frame,
                                          bool outOfDate) {
    for (const IQZManagedDisplayPtr& display : AllDisplays())
        if (display->GetDisplayMode() == kQZDisplayModePlayback)
            display->ShowImage(cameraID, frame, outOfDate);
}

void TQZDisplayManager::SetLiveCameraState(const TGUID& cameraID, uint8_t state) {
    for (const IQZManagedDisplayPtr& display : AllDisplays())
        if (display->GetDisplayMode() == kQZDisplayModeLive) display->SetCameraState(cameraID, state);
}

void TQZDisplayManager::SetPlaybackCameraState(const TGUID& cameraID, uint8_t state) {
    for (const IQZManagedDisplayPtr& display : AllDisplays())
        if (display->GetDisplayMode() == kQZDisplayModePlayback) display->SetCameraState(cameraID, state);
}

void TQZDisplayManager::TimerTick() {
    const uint64_t dropped = m_droppedImages.load();
    // Logged only when the total has changed since the last tick, so a steady system does not fill
    // the log. The value is capped at INT32_MAX, as the format takes a 32-bit number.
    if (dropped != m_loggedDrops) {
        DebugPrintFmt("Display manager: %d pictures dropped so far",
                      {int32_t(std::min<uint64_t>(dropped, INT32_MAX))});
        m_loggedDrops = dropped;
    }
    for (const IQZManagedDisplayPtr& display : AllDisplays()) {
        // One display failing its check does not keep the others from theirs.
        try {
            display->CheckCameraStatus();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

bool TQZDisplayManager::GetHideCameraLost() {
    return m_links.Program && m_links.Program->HideCameraLost();
}

// Counts items not handed over yet: those still queued or being decoded, and finished ones waiting
// for an earlier item.
int32_t TQZDisplayManager::GetOrderListCount() {
    std::lock_guard guard(m_queueLock);
    return int32_t(m_orderList.size());
}

int32_t TQZDisplayManager::GetFinishedImageCount() {
    std::lock_guard finished(m_finishedLock);
    return int32_t(m_finishedImages.size());
}

int64_t TQZDisplayManager::GetFinishedImageBytes() {
    std::lock_guard finished(m_finishedLock);
    return m_finishedBytes;
}
