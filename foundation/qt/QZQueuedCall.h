#pragma once

// Calls run on a Qt object's thread from any thread, queued through its event loop.
//
// Qt orders a queued call after its posting with its event queue's own locking, and a blocking call's
// return after the run with its own semaphore; the thread checker cannot see either (Qt is not built with
// it). These calls carry a lock of their own besides: the poster holds it while it queues, the run takes it
// (and lets it go) before it starts, so does the end of a call dropped unrun before its captures go, and the
// end of a blocking call's function is signalled under it. What the caller wrote before the call is thereby
// ordered before the run or the drop, and what the run wrote is ordered before a blocking call returns, by
// a lock every checker sees. The run does not hold the lock while it runs: a poster may hold locks of its
// own that the run takes too.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace QZQueuedCall {

// Held across a call that posts into Qt's event queue from any thread (a queued invocation). The queue's
// list is Qt's own, guarded by Qt's own lock, which the thread checker cannot see; it sees only the copies
// Qt's code makes into that list, from every thread that posts. Those accesses are left out of its memory
// checks while this is held; the locks and atomics taken meanwhile still order for it. No effect elsewhere.
class TUncheckedQtPosting {
  public:
#if defined(__SANITIZE_THREAD__)
    TUncheckedQtPosting() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~TUncheckedQtPosting() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
#else
    // User-provided, so that a held guard is not taken for an unused variable.
    TUncheckedQtPosting() {}
#endif
    TUncheckedQtPosting(const TUncheckedQtPosting&) = delete;
    TUncheckedQtPosting& operator=(const TUncheckedQtPosting&) = delete;
};

namespace Detail {
// One call's lock, and for a blocking call the sign that the call is over: set when the queued function is
// let go, after its run or unrun (the receiver went away before it was served).
// The lock is recursive: Qt deletes a queued function at once, on the poster's thread and within the
// queueing, when the receiver is being destroyed, and that end takes the lock the poster holds.
struct TGate {
    std::recursive_mutex Lock;
    std::condition_variable_any Over;
    bool Done = false;
};

// Owned by the queued function: its end (run or dropped) ends the wait.
struct TRelease {
    std::shared_ptr<TGate> Gate;
    explicit TRelease(std::shared_ptr<TGate> gate) : Gate(std::move(gate)) {}
    TRelease(const TRelease&) = delete;
    TRelease& operator=(const TRelease&) = delete;
    ~TRelease() {
        {
            std::lock_guard guard(Gate->Lock);
            Gate->Done = true;
        }
        Gate->Over.notify_all();
    }
};

// The function Qt queues. Its run and its end both take the call's lock first, so that what the poster
// wrote (the captures of the call among it) is ordered before them; the end comes with a run or without
// one, when the receiver's queue drops the call unrun (the receiver went away), on whichever thread that is.
// The lock is found through an atomic that each copy sets last (release) and that the run and the end read
// first (acquire): the copy Qt keeps is made on the poster's thread, and nothing of it may be read before.
// The call is let go before the release, so that a blocking sender returns after its captures are gone.
struct TQueued {
    std::shared_ptr<TGate> Gate;
    std::shared_ptr<TRelease> Release;
    std::function<void()> Call;
    std::atomic<TGate*> Published{nullptr};

    TQueued(std::shared_ptr<TGate> gate, std::function<void()> call, std::shared_ptr<TRelease> release)
        : Gate(std::move(gate)), Release(std::move(release)), Call(std::move(call)) {
        Published.store(Gate.get(), std::memory_order_release);
    }
    TQueued(TQueued&& other) noexcept
        : Gate(std::move(other.Gate)), Release(std::move(other.Release)), Call(std::move(other.Call)) {
        other.Published.store(nullptr, std::memory_order_relaxed);
        Published.store(Gate.get(), std::memory_order_release);
    }
    TQueued(const TQueued&) = delete;
    TQueued& operator=(TQueued&&) = delete;
    TQueued& operator=(const TQueued&) = delete;
    ~TQueued() {
        if (TGate* gate = Published.load(std::memory_order_acquire)) std::lock_guard queued(gate->Lock);
    }
    void operator()() {
        { std::lock_guard queued(Published.load(std::memory_order_acquire)->Lock); }
        Call();
    }
};

// Qt's event list, which every poster and the receiver's thread change, is under Qt's own lock: the posting
// is left out of the thread checker's memory checks (the call's own lock orders the call for it).
inline void Queue(QObject* receiver, const std::shared_ptr<TGate>& gate, std::function<void()> call,
                  std::shared_ptr<TRelease> release) {
    TQueued queued(gate, std::move(call), std::move(release));
    std::lock_guard guard(gate->Lock);
    const TUncheckedQtPosting posting;
    QMetaObject::invokeMethod(receiver, std::move(queued), Qt::QueuedConnection);
}
} // namespace Detail

// Queues call on receiver's thread and returns at once. Nothing runs when the receiver goes away first.
inline void Post(QObject* receiver, std::function<void()> call) {
    if (!receiver) return;
    Detail::Queue(receiver, std::make_shared<Detail::TGate>(), std::move(call), nullptr);
}

// Runs call on receiver's thread and waits until it has run (or was dropped with the receiver). Runs it
// directly when already on that thread or when no application serves an event loop.
inline void Send(QObject* receiver, const std::function<void()>& call) {
    if (!receiver || !QCoreApplication::instance() || QThread::currentThread() == receiver->thread()) {
        call();
        return;
    }
    auto gate = std::make_shared<Detail::TGate>();
    Detail::Queue(
        receiver, gate, [&call] { call(); }, std::make_shared<Detail::TRelease>(gate));
    std::unique_lock guard(gate->Lock);
    gate->Over.wait(guard, [&] { return gate->Done; });
}

} // namespace QZQueuedCall
