#pragma once
// The message dispatcher: what the hidden windows of the playback engine (and of every later page that
// needs one) stand for. A dispatcher belongs to the thread that made it, its owner thread (the UI thread in
// the client). Objects that receive messages hold a target of it; any thread posts a message to a target
// (queued, runs later on the owner thread) or sends one (runs at once on the owner thread, else the sender
// blocks until the owner thread ran it). Posted and sent messages share one FIFO. The owner thread runs the
// FIFO one message per notification from its Qt event loop, all of it whenever it waits through Wait, and
// the messages of one kind for one target on request (DispatchPending). A message for a target that was
// released is dropped, and a sender blocked on it returns.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/QZThreads.h"

class TQZDispatcher;

// A receiver of messages. Released (explicitly or by its destruction) its queued messages are dropped.
class TQZDispatchTarget {
  public:
    ~TQZDispatchTarget() { Release(); }
    TQZDispatchTarget(const TQZDispatchTarget&) = delete;
    TQZDispatchTarget& operator=(const TQZDispatchTarget&) = delete;

    void Release();
    bool Released() const { return m_released.load(); }

  private:
    friend class TQZDispatcher;
    explicit TQZDispatchTarget(std::weak_ptr<TQZDispatcher> dispatcher)
        : m_dispatcher(std::move(dispatcher)) {}
    std::weak_ptr<TQZDispatcher> m_dispatcher;
    std::atomic<bool> m_released{false};
};
using TQZDispatchTargetPtr = std::shared_ptr<TQZDispatchTarget>;

class TQZDispatcher : public std::enable_shared_from_this<TQZDispatcher> {
  public:
    // Messages queued beyond this many are dropped (and counted).
    static constexpr size_t kMaxQueued = 100000;
    // The longest slice of a wait between two looks at the FIFO and Qt's queued invocations.
    static constexpr uint32_t kWaitSliceMs = 10;

    // Owned by the calling thread; waits are measured by clock (nil: the system clock).
    static std::shared_ptr<TQZDispatcher> Create(TQZWaitClockPtr clock = nullptr);
    ~TQZDispatcher();
    TQZDispatcher(const TQZDispatcher&) = delete;
    TQZDispatcher& operator=(const TQZDispatcher&) = delete;

    TQZDispatchTargetPtr CreateTarget();
    bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }

    // Any thread: queues the call; false when it was dropped (a released target, a full FIFO, a dispatcher
    // being destroyed).
    bool Post(const TQZDispatchTargetPtr& target, uint32_t message, std::function<void()> call);
    // On the owner thread the call runs at once; elsewhere it is queued and the caller blocks until the
    // owner thread ran it. False when it did not run (a released target, a dispatcher being destroyed).
    // An exception of the call is logged on the owner thread.
    bool Send(const TQZDispatchTargetPtr& target, uint32_t message, std::function<void()> call);

    // Owner thread: runs the queued messages of that kind for that target now, in order; returns how many.
    int32_t DispatchPending(const TQZDispatchTargetPtr& target, uint32_t message);
    // Owner thread: runs the first queued message; false when there was none.
    bool DispatchOne();
    // Owner thread: runs every queued message, those queued meanwhile included; returns how many.
    int32_t DispatchAll();
    // Owner thread: waits until one of the events is signalled or timeoutMs (INFINITE: no limit) has passed,
    // running the FIFO and Qt's queued invocations of this thread meanwhile, in slices of at most
    // kWaitSliceMs. Each slice runs at most the messages queued when it began, and every slice after the
    // first none after the time-out, so a flood of posts never holds the wait past its time or keeps it from
    // seeing the events.
    // Signalled := the event, nil on time-out. Elsewhere a plain wait over the events.
    TQZWaitResult Wait(const std::vector<IEventPtr>& events, uint32_t timeoutMs, IEventPtr& signalled);

    // On the UI thread with the program's server waiter installed, Wait waits through it: the windows paint
    // and the operator may cancel; a cancelled wait returns wrTimeout and sets this flag, which the caller
    // takes to stop waiting for the rest as well.
    bool TakeWaitCancelled() { return m_waitCancelled.exchange(false); }

    size_t QueuedCount();
    int64_t DroppedCount() const { return m_dropped.load(); }

  private:
    struct TSent {
        IEventPtr Done = TQZInterfacedEvent::Create(true, false);
        std::atomic<bool> Ran{false};
    };
    struct TMessage {
        std::weak_ptr<TQZDispatchTarget> Target;
        const TQZDispatchTarget* TargetKey = nullptr;
        uint32_t Message = 0;
        std::function<void()> Call;
        std::shared_ptr<TSent> Sent; // nil for a posted message
    };
    struct TNotifier;
    friend class TQZDispatchTarget;

    explicit TQZDispatcher(TQZWaitClockPtr clock);
    bool Enqueue(TMessage message);
    void Run(TMessage& message);
    static void Finish(TMessage& message);
    void DropTarget(const TQZDispatchTarget* target);
    void Notify();
    void ServeQtQueuedCalls();
    // Runs at most the messages queued now, stopping early once the clock reaches deadlineMs (-1: none).
    void DispatchQueuedNow(int64_t deadlineMs);
    TQZWaitResult WaitThroughWaiter(const std::vector<IEventPtr>& events, uint32_t timeoutMs,
                                    IEventPtr& signalled, bool& cancelled);

    std::thread::id m_owner;
    TQZWaitClockPtr m_clock;
    std::mutex m_lock;
    std::deque<TMessage> m_queue;
    bool m_closing = false;
    std::atomic<int64_t> m_dropped{0};
    std::atomic<bool> m_waitCancelled{false};
    IEventPtr m_arrival;
    std::shared_ptr<TNotifier> m_notifier;
};
using TQZDispatcherPtr = std::shared_ptr<TQZDispatcher>;
