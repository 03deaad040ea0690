#pragma once

// Calls run on a Qt object's thread from any thread, queued through its event loop.
//
// Qt orders a queued call after its posting with its event queue's own locking, and a blocking call's
// return after the run with its own semaphore; the thread checker cannot see either (Qt is not built with
// it). These calls carry a lock of their own besides: the poster holds it while it queues, the run takes it
// (and lets it go) before it starts, and the end of a blocking call's function is signalled under it. What
// the caller wrote before the call is thereby ordered before the run, and what the run wrote is ordered
// before a blocking call returns, by a lock every checker sees. The run does not hold the lock while it
// runs: a poster may hold locks of its own that the run takes too.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace QZQueuedCall {

namespace Detail {
// One call's lock, and for a blocking call the sign that the call is over: set when the queued function is
// let go, after its run or unrun (the receiver went away before it was served).
struct TGate {
    std::mutex Lock;
    std::condition_variable Over;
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

inline void Queue(QObject* receiver, const std::shared_ptr<TGate>& gate, std::function<void()> call,
                  std::shared_ptr<TRelease> release) {
    std::lock_guard guard(gate->Lock);
    QMetaObject::invokeMethod(
        receiver,
        [gate, call = std::move(call), release = std::move(release)] {
            { std::lock_guard queued(gate->Lock); }
            call();
        },
        Qt::QueuedConnection);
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
