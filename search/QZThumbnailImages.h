#pragma once
// Where the event-image browser's pictures come from: TQZThumbnailImageThread ("Thumbnail GetImageThread")
// collects the thumbnails' requests per event time, positions the browser's own playback manager once per
// event time with only the needed cameras enabled, and hands every frame that comes back (on its own
// thread, while GotoTime runs) to the thumbnail waiting for it. TQZThumbnailImageCache keeps recently shown
// frames with their decoded pictures, so that scrolling back, a zoom change or a second request for the same
// (camera, event time) needs no positioning.
//
// GPU work stays on the UI thread: the cache's "surfaces" are decoded 32-bit pictures in main memory, and the
// thumbnails upload their crops when the browser draws.
//
// Threads: AddRequest any thread (under the collected list's lock); FlushRequests, CheckTimeouts, ClearCache
// and Stop on the UI thread; ProcessEvent and FrameReceived on the image thread.
#include <QImage>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "foundation/UTCTime.h"
#include "search/QZThumbnailChannel.h"

class QTimer;
class TQZThumbnails;

// Free memory as the system reports it: MemAvailable of /proc/meminfo (0 when unreadable).
uint64_t ThumbnailFreePhysicalMemory();
// Free video memory as the card reports it (GL_NVX_gpu_memory_info or GL_ATI_meminfo through the main
// device's context, else the current one); 0 when it reports none. UI thread.
uint64_t ThumbnailFreeVideoMemory();
// The budgets the cache takes from the free memory reported when it is made.
uint64_t ThumbnailFrameBudget(uint64_t freePhysicalBytes);
uint64_t ThumbnailSurfaceBudget(uint64_t freeVideoBytes);

class TQZThumbnailImageCache {
  public:
    TQZThumbnailImageCache(uint64_t freePhysicalBytes, uint64_t freeVideoBytes);

    // Nothing for a record without a frame. An item of the same time and camera is replaced; the budgets
    // are enforced before the new item goes in.
    void Add(const TGUID& cameraID, TQZThumbnailPicture surface, const TQZThumbnailPlaybackFrame& record,
             TUTCTime eventTime);
    IQZVideoFramePtr FindFrame(const TGUID& cameraID, TUTCTime time);
    TQZThumbnailPicture FindSurface(const TGUID& cameraID, TUTCTime time);
    // Releases surfaces from the oldest item on until at least bytes were freed.
    void FreeSurfaces(uint64_t bytes);
    void Clear();
    // Surfaces first (oldest first) until below their budget, then the oldest items while the frames are
    // over theirs. Only when either total has reached its budget.
    void Evict();

    uint64_t SurfaceBytes();
    uint64_t FrameBytes();
    uint64_t SurfaceBudget() const { return m_surfaceBudget; }
    uint64_t FrameBudget() const { return m_frameBudget; }
    int32_t Count();
    int32_t SurfaceCount();

    static uint64_t SurfaceSize(const IQZVideoFramePtr& frame);
    static uint64_t FrameSize(const IQZVideoFramePtr& frame);

  private:
    struct TItem {
        TUTCTime EventTime = 0;
        IQZVideoFramePtr Frame;
        TQZThumbnailPicture Surface;
        TGUID CameraID;
    };
    void EvictLocked();
    void ReleaseSurface(TItem& item);

    std::mutex m_lock;
    uint64_t m_surfaceBytes = 0;
    std::deque<TItem> m_items; // in the order added
    uint64_t m_frameBytes = 0;
    uint64_t m_surfaceBudget = 0, m_frameBudget = 0;
};

// What the image thread takes from outside; every member empty takes the system's.
struct TQZThumbnailImageOptions {
    // Free physical and video memory in bytes, asked once for the cache's budgets.
    std::function<uint64_t()> FreePhysicalMemory;
    std::function<uint64_t()> FreeVideoMemory;
    // The clock of the thread's wait for an arrived frame (20 s).
    TQZWaitClockPtr WaitClock;
    // "Now" of the request stamps and the 20-second time-out.
    std::function<TUTCTime()> Now;
    // The 1000 ms time-out timer runs (tests call CheckTimeouts themselves).
    bool TimeoutTimer = true;
    // The debug log's line.
    std::function<void(const std::string&)> Log;
};

class TQZThumbnailImageThread : public IQZThumbnailImageSource {
  public:
    static constexpr uint32_t kArrivalWaitMs = 20000;
    static constexpr int64_t kRequestTimeoutMs = 20000;
    static constexpr int32_t kMaxQueued = 10000;

    TQZThumbnailImageThread(TQZThumbnails* owner, TQZThumbnailImageOptions options = {});
    ~TQZThumbnailImageThread() override;

    void AddRequest(const IQZThumbnailFramePtr& frame) override;
    void FlushRequests() override;
    void ClearCache() override { m_cache.Clear(); }
    void Stop() override;
    void FrameReceived(const TGUID& cameraID, const TGUID& siteID,
                       const TQZThumbnailPlaybackFrame& frame) override;
    TQZThumbnailImageCache* GetCache() override { return &m_cache; }
    // The 20-second time-out of requests whose frames never came (UI thread).
    void CheckTimeouts();

    // ---- Read access (tests).
    // Event times of the collected groups in order, and each group's result indexes.
    std::vector<std::pair<TUTCTime, std::vector<int32_t>>> CollectedGroups();
    int32_t PendingCount();
    int32_t PositionCount() const { return m_positionCount.load(); }
    int32_t ProcessedCount() const { return m_processedCount.load(); }
    int32_t WaitCount() const { return m_waitCount.load(); }
    bool IsImageThread() const { return std::this_thread::get_id() == m_threadID.load(); }

  private:
    struct TGetImageObject {
        TUTCTime EventTime = 0;
        std::vector<IQZThumbnailFramePtr> Frames;
        TUTCTime RequestTime = 0;
    };
    using TGetImageObjectPtr = std::shared_ptr<TGetImageObject>;
    class TWorker;
    friend class TWorker;

    void ProcessEvent(TGetImageObject& request);
    bool NeedToProcess(TGetImageObject& request);
    void DisableSubDevices(const TGetImageObject& request);
    TGetImageObjectPtr FindPending(TUTCTime time);
    void RemovePending(const TGetImageObjectPtr& pending);
    TUTCTime Now() const;

    TQZThumbnails* m_owner;
    TQZThumbnailImageOptions m_options;
    std::mutex m_lock; // destruction
    IEventPtr m_stopSignal, m_arrivedSignal;
    std::mutex m_collectedLock;
    std::vector<std::pair<TUTCTime, std::vector<IQZThumbnailFramePtr>>> m_collected;
    TQZThumbnailImageCache m_cache;
    std::mutex m_pendingLock;
    std::vector<TGetImageObjectPtr> m_pending;
    std::unique_ptr<QTimer> m_timeoutTimer;
    int32_t m_requestCounter = 0;
    std::atomic<std::thread::id> m_threadID{};
    std::atomic<bool> m_stopped{false};
    std::atomic<int32_t> m_positionCount{0}, m_processedCount{0}, m_waitCount{0};
    TQZThreadPtr<TWorker> m_worker;
};
