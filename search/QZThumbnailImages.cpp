/*
 * Turns thumbnail picture requests into playback positionings on a worker thread, answering from a
 * memory-limited cache where it can. AddRequest groups thumbnails by event time; FlushRequests
 * makes two copies of a group, one queued for the worker and one kept in m_pending as the record
 * of who still waits. ProcessEvent tries the cache first and then positions playback; both routes
 * lead to FrameReceived, which hands the frame over and strikes the thumbnail from the pending
 * copy. CheckTimeouts resets thumbnails left waiting too long after positioning. The cache, the
 * collected list and the pending list each have their own mutex.
 */
#include "search/QZThumbnailImages.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/QZDebugLog.h"
#include "search/QZThumbnails.h"
#include "platform/gl/QZGLDevice.h"
#include "video/QZDirectX.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

bool Terminating() {
    return QCoreApplication::closingDown();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Budgets

uint64_t ThumbnailFreePhysicalMemory() {
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file) return 0;
    char line[256];
    uint64_t kb = 0;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        // sscanf yields 1 only when the literal prefix matches, so other lines are passed over and
        // kb stays 0 if the entry is absent. A value of 2048000 kB comes back as 2097152000 bytes.
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            kb = value;
            break;
        }
    }
    std::fclose(file);
    return kb > UINT64_MAX / 1024 ? UINT64_MAX : kb * 1024;
}

uint64_t ThumbnailFreeVideoMemory() {
    TQZDirectX* device = MainDirectX;
    if (!device && QZDirectXManager) device = QZDirectXManager->Primary;
    // Making the main device's context current decides which context the queries below read. It
    // stays current after the return.
    if (device && device->GetDevice()) device->GetDevice()->MakeCurrent();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) return 0;
    constexpr GLenum kAvailableNvx = 0x9049;   // GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
    constexpr GLenum kTextureFreeAti = 0x87FC; // TEXTURE_FREE_MEMORY_ATI
    // The ATI query writes four integers, the NVX one a single integer; only the first is used.
    // Starting from zero lets a query that writes nothing fall through to the next one, and
    // finally to 0.
    GLint kb[4] = {};
    if (context->hasExtension("GL_NVX_gpu_memory_info")) {
        context->functions()->glGetIntegerv(kAvailableNvx, kb);
        if (kb[0] > 0) return uint64_t(kb[0]) * 1024;
    }
    if (context->hasExtension("GL_ATI_meminfo")) {
        context->functions()->glGetIntegerv(kTextureFreeAti, kb);
        if (kb[0] > 0) return uint64_t(kb[0]) * 1024;
    }
    return 0;
}

uint64_t ThumbnailFrameBudget(uint64_t freePhysicalBytes) {
    // The limit is one byte below 512 MiB, so exactly 512 MiB free already gives 100 MiB. An
    // unreadable 0 gives 50 MiB.
    return freePhysicalBytes > 536870911 ? 100 * kMiB : 50 * kMiB;
}

uint64_t ThumbnailSurfaceBudget(uint64_t freeVideoBytes) {
    // Half the free memory in whole MiB, kept between 1 and 128, with 8 standing in for zero. 100
    // MiB free gives 50, 1 GiB gives 128, and both 1 MiB and an unreported 0 give 8.
    uint64_t mb = (freeVideoBytes / 2) / kMiB;
    if (mb == 0) mb = 8;
    return std::min<uint64_t>(128, mb) * kMiB;
}

// ---------------------------------------------------------------------------------------------------------
// The cache

TQZThumbnailImageCache::TQZThumbnailImageCache(uint64_t freePhysicalBytes, uint64_t freeVideoBytes)
    : m_surfaceBudget(ThumbnailSurfaceBudget(freeVideoBytes)),
      m_frameBudget(ThumbnailFrameBudget(freePhysicalBytes)) {}

// Computed from the frame, not from the picture, so that Add and ReleaseSurface count the same
// amount for an item. The factors are widened before multiplying to avoid int overflow; 1920 x
// 1080 gives 8294400 bytes.
uint64_t TQZThumbnailImageCache::SurfaceSize(const IQZVideoFramePtr& frame) {
    if (!frame) return 0;
    // The surfaces are 32-bit pictures of the frame's size.
    return uint64_t(std::max(0, frame->GetWidth())) * uint64_t(std::max(0, frame->GetHeight())) * 4;
}

uint64_t TQZThumbnailImageCache::FrameSize(const IQZVideoFramePtr& frame) {
    const IQZMemPtr data = frame ? frame->GetFrame() : nullptr;
    return data ? uint64_t(std::max(0, data->GetSize())) : 0;
}

// The caller holds m_lock, and item.Frame must still be set, because the size to subtract comes
// from it. The clamp keeps the unsigned total from wrapping below zero.
void TQZThumbnailImageCache::ReleaseSurface(TItem& item) {
    if (!item.Surface) return;
    const uint64_t size = SurfaceSize(item.Frame);
    m_surfaceBytes -= std::min(m_surfaceBytes, size);
    item.Surface.reset();
}

void TQZThumbnailImageCache::Add(const TGUID& cameraID, TQZThumbnailPicture surface,
                                 const TQZThumbnailPlaybackFrame& record, TUTCTime eventTime) {
    if (record.NoFrame || !record.Frame) return;
    std::lock_guard guard(m_lock);
    // At most one item exists per time and camera, so the search ends at the first match; the
    // erase also invalidates the iterator. The replacement goes to the back and so counts as the
    // newest.
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (it->EventTime == eventTime && it->CameraID == cameraID) {
            ReleaseSurface(*it);
            m_frameBytes -= std::min(m_frameBytes, FrameSize(it->Frame));
            m_items.erase(it);
            break;
        }
    // The new item's size is not considered here, so the totals can exceed a budget until the next
    // Add or Evict. With a 50 MiB frame budget and 49 MiB held, adding 3 MiB leaves 52.
    EvictLocked();
    TItem item{eventTime, record.Frame, std::move(surface), cameraID};
    if (item.Surface) m_surfaceBytes += SurfaceSize(item.Frame);
    m_frameBytes += FrameSize(item.Frame);
    m_items.push_back(std::move(item));
}

// A hit does not move the item, so eviction goes by the order of adding and not by last use.
IQZVideoFramePtr TQZThumbnailImageCache::FindFrame(const TGUID& cameraID, TUTCTime time) {
    std::lock_guard guard(m_lock);
    for (const TItem& item : m_items)
        if (item.EventTime == time && item.CameraID == cameraID) return item.Frame;
    return nullptr;
}

TQZThumbnailPicture TQZThumbnailImageCache::FindSurface(const TGUID& cameraID, TUTCTime time) {
    std::lock_guard guard(m_lock);
    for (const TItem& item : m_items)
        if (item.EventTime == time && item.CameraID == cameraID) return item.Surface;
    return nullptr;
}

// Only the pictures go: FindFrame still answers for these items while FindSurface returns null.
// Whole surfaces are released, so asking for 1 byte frees one complete picture, and asking for 0
// frees none.
void TQZThumbnailImageCache::FreeSurfaces(uint64_t bytes) {
    std::lock_guard guard(m_lock);
    uint64_t freed = 0;
    for (TItem& item : m_items) {
        if (freed >= bytes) break;
        if (!item.Surface) continue;
        freed += SurfaceSize(item.Frame);
        ReleaseSurface(item);
    }
}

void TQZThumbnailImageCache::Clear() {
    std::lock_guard guard(m_lock);
    m_surfaceBytes = 0;
    m_frameBytes = 0;
    m_items.clear();
}

void TQZThumbnailImageCache::Evict() {
    std::lock_guard guard(m_lock);
    EvictLocked();
}

void TQZThumbnailImageCache::EvictLocked() {
    // Reaching a budget exactly is enough to get past this test. The surface loop then releases
    // until strictly below its budget, while the frame loop leaves a total equal to its budget
    // alone.
    if (m_surfaceBytes < m_surfaceBudget && m_frameBytes < m_frameBudget) return;
    for (TItem& item : m_items) {
        if (m_surfaceBytes < m_surfaceBudget) break;
        ReleaseSurface(item);
    }
    while (m_frameBytes > m_frameBudget && !m_items.empty()) {
        TItem& oldest = m_items.front();
        // Both totals are settled before pop_front, which destroys the item that the reference
        // points to.
        m_frameBytes -= std::min(m_frameBytes, FrameSize(oldest.Frame));
        ReleaseSurface(oldest);
        m_items.pop_front();
    }
}

uint64_t TQZThumbnailImageCache::SurfaceBytes() {
    std::lock_guard guard(m_lock);
    return m_surfaceBytes;
}

uint64_t TQZThumbnailImageCache::FrameBytes() {
    std::lock_guard guard(m_lock);
    return m_frameBytes;
}

int32_t TQZThumbnailImageCache::Count() {
    std::lock_guard guard(m_lock);
    return int32_t(m_items.size());
}

int32_t TQZThumbnailImageCache::SurfaceCount() {
    std::lock_guard guard(m_lock);
    return int32_t(
        std::count_if(m_items.begin(), m_items.end(), [](const TItem& i) { return bool(i.Surface); }));
}

// ---------------------------------------------------------------------------------------------------------
// The thread

class TQZThumbnailImageThread::TWorker : public TQZEventThread {
  public:
    explicit TWorker(TQZThumbnailImageThread* owner)
        : TQZEventThread("Thumbnail GetImageThread", INFINITE), m_owner(owner) {
        SetMaxQueueLength(kMaxQueued);
    }

  protected:
    void ProcessEvent(void* event) override {
        // The thread id is stored before the first request is handled, because FrameReceived drops
        // whatever arrives on a thread that IsImageThread does not recognise.
        if (!m_niced) {
            m_niced = true;
            m_owner->m_threadID.store(std::this_thread::get_id());
            // Below normal priority: nice +5 for this thread alone.
            setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 5);
        }
        m_owner->ProcessEvent(*static_cast<TGetImageObject*>(event));
    }
    // The queue carries untyped pointers, so this cast has to match the type FlushRequests
    // allocates.
    void FreeEvent(void* event) override { delete static_cast<TGetImageObject*>(event); }

  private:
    TQZThumbnailImageThread* m_owner;
    bool m_niced = false;
};

TQZThumbnailImageThread::TQZThumbnailImageThread(TQZThumbnails* owner, TQZThumbnailImageOptions options)
    : m_owner(owner), m_options(std::move(options)),
      m_stopSignal(TQZInterfacedEvent::CreateWithResetMode(ermAutoReset, false, m_options.WaitClock)),
      m_arrivedSignal(TQZInterfacedEvent::CreateWithResetMode(ermManualReset, false, m_options.WaitClock)),
      m_cache(m_options.FreePhysicalMemory ? m_options.FreePhysicalMemory() : ThumbnailFreePhysicalMemory(),
              m_options.FreeVideoMemory ? m_options.FreeVideoMemory() : ThumbnailFreeVideoMemory()) {
    // A QTimer fires in the event loop of the thread that created it, so the constructor has to
    // run on the UI thread for CheckTimeouts to run there.
    if (m_options.TimeoutTimer) {
        m_timeoutTimer = std::make_unique<QTimer>();
        m_timeoutTimer->setInterval(1000);
        QObject::connect(m_timeoutTimer.get(), &QTimer::timeout, [this] { CheckTimeouts(); });
        m_timeoutTimer->start();
    }
    // Created last, when the signals, lists and cache that the worker uses already exist.
    m_worker = CreateThread<TWorker>(this);
}

TQZThumbnailImageThread::~TQZThumbnailImageThread() {
    Stop();
    m_worker.reset(); // frees what is still queued
    std::lock_guard guard(m_lock);
    {
        std::lock_guard pending(m_pendingLock);
        m_pending.clear();
    }
    std::lock_guard collected(m_collectedLock);
    m_collected.clear();
    m_timeoutTimer.reset();
}

void TQZThumbnailImageThread::Stop() {
    // The flag goes first, so that no new requests are taken and requests still reaching
    // ProcessEvent return at once. The stop signal then ends an arrival wait that could otherwise
    // hold up WaitFor for as long as 20 seconds.
    m_stopped = true;
    if (m_timeoutTimer) m_timeoutTimer->stop();
    if (!m_worker) return;
    m_worker->Shutdown();
    m_stopSignal->SetEvent();
    m_worker->WaitFor();
}

TUTCTime TQZThumbnailImageThread::Now() const {
    return m_options.Now ? m_options.Now() : GetUTCNow();
}

void TQZThumbnailImageThread::AddRequest(const IQZThumbnailFramePtr& frame) {
    if (!frame || m_stopped) return;
    std::lock_guard guard(m_collectedLock);
    const TUTCTime time = frame->GetEventTime();
    // Groups keep the order in which their times first came. Requests for times 100, 200 and 100
    // make two groups, the first with two thumbnails, so one positioning can serve both.
    for (auto& [groupTime, frames] : m_collected) {
        if (groupTime != time) continue;
        // A thumbnail already listed keeps its place.
        if (std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
        return;
    }
    m_collected.push_back({time, {frame}});
}

void TQZThumbnailImageThread::FlushRequests() {
    std::vector<std::pair<TUTCTime, std::vector<IQZThumbnailFramePtr>>> groups;
    {
        std::lock_guard guard(m_collectedLock);
        // Swapping empties the shared list in one step, so AddRequest is not held up while the
        // groups are posted.
        groups.swap(m_collected);
    }
    if (groups.empty() || m_stopped) return;
    for (auto& [time, frames] : groups) {
        auto pending = std::make_shared<TGetImageObject>();
        pending->EventTime = time;
        // This has to be a copy, since the frames are moved into the queued object below. The
        // worker trims its own object without a lock, while the pending one is changed under
        // m_pendingLock.
        pending->Frames = frames;
        {
            std::lock_guard guard(m_pendingLock);
            m_pending.push_back(pending);
        }
        // Posted only after the pending entry is listed, so that the worker can find it however
        // soon it starts.
        m_worker->PostEvent(new TGetImageObject{time, std::move(frames), 0});
    }
}

std::vector<std::pair<TUTCTime, std::vector<int32_t>>> TQZThumbnailImageThread::CollectedGroups() {
    std::lock_guard guard(m_collectedLock);
    std::vector<std::pair<TUTCTime, std::vector<int32_t>>> groups;
    for (const auto& [time, frames] : m_collected) {
        std::vector<int32_t> indexes;
        for (const IQZThumbnailFramePtr& frame : frames)
            indexes.push_back(frame->GetIndex());
        groups.push_back({time, indexes});
    }
    return groups;
}

int32_t TQZThumbnailImageThread::PendingCount() {
    std::lock_guard guard(m_pendingLock);
    return int32_t(m_pending.size());
}

// The shared pointer keeps the entry alive for the caller even if CheckTimeouts takes it off the
// list meanwhile.
TQZThumbnailImageThread::TGetImageObjectPtr TQZThumbnailImageThread::FindPending(TUTCTime time) {
    std::lock_guard guard(m_pendingLock);
    for (const TGetImageObjectPtr& pending : m_pending)
        if (pending->EventTime == time) return pending;
    return nullptr;
}

// Matches the entry itself, not its time, and does nothing when it is already gone, as happens
// when FrameReceived has emptied and removed it before ProcessEvent gets here.
void TQZThumbnailImageThread::RemovePending(const TGetImageObjectPtr& pending) {
    std::lock_guard guard(m_pendingLock);
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), pending), m_pending.end());
}

bool TQZThumbnailImageThread::NeedToProcess(TGetImageObject& request) {
    // Runs from the back so that erasing does not shift entries still to be visited. It stops at
    // the first thumbnail without a cached frame: with A cached, B not and C cached, C is served
    // and erased, B returns true, and A stays for the positioning. Removed thumbnails alone do not
    // justify one.
    for (size_t i = request.Frames.size(); i-- > 0;) {
        const IQZThumbnailFramePtr frame = request.Frames[i];
        if (frame->IsRemoved()) continue;
        const IQZVideoFramePtr cached = m_cache.FindFrame(frame->GetCameraID(), request.EventTime);
        if (!cached) return true;
        TQZThumbnailPlaybackFrame record;
        // FrameReceived looks up the pending entry by this time, so it must equal the request's
        // event time.
        record.Time = request.EventTime;
        record.Frame = cached;
        FrameReceived(frame->GetCameraID(), TGUID{}, record);
        // FrameReceived took it out of the pending copy as well.
        request.Frames.erase(request.Frames.begin() + ptrdiff_t(i));
    }
    return false;
}

// Sets every subscribed camera on or off according to this request, so nothing carries over from
// the previous one. It has to run before GotoTime for the choice to apply to that positioning.
void TQZThumbnailImageThread::DisableSubDevices(const TGetImageObject& request) {
    const IQZThumbnailPlaybackPtr playback = m_owner->GetPlaybackManager();
    TQZThumbnailChannel* channel = m_owner->GetChannel();
    if (!playback || !channel) return;
    for (const TGUID& cameraID : channel->SubscribedCameras()) {
        const bool needed =
            std::any_of(request.Frames.begin(), request.Frames.end(),
                        [&](const IQZThumbnailFramePtr& f) { return f->GetCameraID() == cameraID; });
        playback->SetCameraEnabled(cameraID, needed);
    }
}

void TQZThumbnailImageThread::ProcessEvent(TGetImageObject& request) {
    // Counted once the request is through (tests wait for it).
    struct TCount {
        std::atomic<int32_t>& Count;
        ~TCount() { ++Count; }
    } count{m_processedCount};
    if (m_stopped || !m_owner || Terminating()) return;
    const IQZThumbnailPlaybackPtr playback = m_owner->GetPlaybackManager();
    if (!playback) return;
    // Looked up before NeedToProcess, which can remove the entry from the list through
    // FrameReceived.
    const TGetImageObjectPtr pending = FindPending(request.EventTime);
    if (!NeedToProcess(request)) {
        if (pending) RemovePending(pending);
        return;
    }
    DisableSubDevices(request);
    // Stamped before GotoTime because frames come back during that call. Time spent in the queue
    // does not count towards the time-out.
    if (pending) pending->RequestTime = Now();
    ++m_positionCount;
    playback->GotoTime(request.EventTime);
    ++m_requestCounter;
    // Only every second positioning goes on to wait: counts 1 and 3 return here, 2 and 4 continue.
    // Requests answered wholly from the cache are not counted.
    if (m_requestCounter % 2 == 1) return;
    ++m_waitCount;
    const TQZWaitClockPtr clock = m_options.WaitClock ? m_options.WaitClock : SystemWaitClock();
    IEventPtr signalled;
    const TQZWaitResult result = WaitForEventsUntil({m_stopSignal, m_arrivedSignal},
                                                    clock->NowMs() + kArrivalWaitMs, signalled, clock);
    if (result == wrSignaled) {
        if (signalled == m_stopSignal) m_arrivedSignal->ResetEvent();
    } else if (pending) {
        RemovePending(pending);
    }
}

void TQZThumbnailImageThread::FrameReceived(const TGUID& cameraID, const TGUID&,
                                            const TQZThumbnailPlaybackFrame& frame) {
    if (Terminating() || !IsImageThread()) return;
    m_arrivedSignal->SetEvent();
    if (const TGetImageObjectPtr pending = FindPending(frame.Time)) {
        IQZThumbnailFramePtr target;
        bool empty = false;
        {
            std::lock_guard guard(m_pendingLock);
            // One arriving frame serves one thumbnail, the last one listed for its camera.
            for (size_t i = pending->Frames.size(); i-- > 0;)
                if (pending->Frames[i]->GetCameraID() == cameraID) {
                    target = pending->Frames[i];
                    pending->Frames.erase(pending->Frames.begin() + ptrdiff_t(i));
                    break;
                }
            empty = pending->Frames.empty();
        }
        if (target) target->SetImage(frame, m_cache.FindSurface(cameraID, frame.Time), true, false);
        if (empty) RemovePending(pending);
    }
    if (m_owner) m_owner->StartTimer();
}

void TQZThumbnailImageThread::CheckTimeouts() {
    std::vector<TGetImageObjectPtr> expired;
    const TUTCTime now = Now();
    {
        std::lock_guard guard(m_pendingLock);
        // Going backwards keeps the remaining indexes valid after an erase. The entry is copied to
        // expired first, since the reference points into the vector. A stamp of 0 means not yet
        // positioned and does not expire; a stamp of 1000 expires at 21001, not at 21000.
        for (size_t i = m_pending.size(); i-- > 0;) {
            const TGetImageObjectPtr& pending = m_pending[i];
            if (pending->RequestTime != 0 && now - pending->RequestTime > kRequestTimeoutMs) {
                expired.push_back(pending);
                m_pending.erase(m_pending.begin() + ptrdiff_t(i));
            }
        }
    }
    // Thumbnails are reset outside the lock. Those already served were struck from the entry, so
    // only the ones still waiting are reset.
    for (const TGetImageObjectPtr& pending : expired) {
        for (const IQZThumbnailFramePtr& frame : pending->Frames)
            frame->Reset(false, true);
        if (m_options.Log)
            m_options.Log("ImageRequest Timed Out !");
        else
            DebugPrint("ImageRequest Timed Out !");
    }
    if (!expired.empty() && m_owner) m_owner->StartTimer();
}
