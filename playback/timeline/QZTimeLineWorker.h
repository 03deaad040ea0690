#pragma once
// The timeline's data worker: a queue worker thread ("QZTimeLine.TQZWorkerThread", no idle time-out) that
// asks the timeline's OnDataRequest for one channel piece at a time and hands every answer to the window
// thread through a synchronous message of the timeline's dispatcher. Work items live in the worker's own
// locked list (bounded, drops counted), so that the window thread can free the queued ones at once
// (ClearQueue); the thread's queue only carries a wake-up per item.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "foundation/QZThreads.h"
#include "foundation/UTCTime.h"
#include "playback/timeline/QZTimeLineRecords.h"

class TQZTimeLine;

// One queued work item: a request of exactly one channel piece, its response (empty until answered), the
// piece's end and start, and the resolution it was asked at.
struct TQZGetDataThreadObject {
    TQZTimeLineDataRequest Request;
    TQZTimeLineDataResponse Response;
    TUTCTime PieceEnd = 0;
    TUTCTime PieceStart = 0;
    int32_t Resolution = 0;
};

// The answer codes of the hand-over: 0 answered and still needed, 1 no longer needed.
inline constexpr int32_t kTimeLineAnswerDrawn = 0;
inline constexpr int32_t kTimeLineAnswerNotNeeded = 1;

class TQZWorkerThread : public TQZEventThread {
  public:
    static constexpr const char* kThreadName = "QZTimeLine.TQZWorkerThread";
    // Items queued beyond this many are freed at once and counted.
    static constexpr size_t kMaxItems = 4096;

    explicit TQZWorkerThread(TQZTimeLine* owner);
    ~TQZWorkerThread() override;

    // Any thread: appends the item (or frees it when the list is full).
    void Queue(std::unique_ptr<TQZGetDataThreadObject> item);
    // Under the list's lock frees every queued item, then empties the list.
    void ClearQueue();
    size_t PendingCount();
    int64_t DroppedCount() const { return m_droppedItems.load(); }
    // Signalled when the thread's body has ended.
    const IEventPtr& EndedEvent() const { return m_ended; }

  protected:
    void ProcessEvent(void* event) override;
    // The thread's queue holds only wake-ups, nothing to free.
    void FreeEvent(void*) override {}
    void DoTerminate() override;

  private:
    void ProcessItem(TQZGetDataThreadObject& item);

    TQZTimeLine* m_owner;
    std::mutex m_itemsLock;
    std::deque<std::unique_ptr<TQZGetDataThreadObject>> m_items;
    std::atomic<int64_t> m_droppedItems{0};
    IEventPtr m_ended;
};
