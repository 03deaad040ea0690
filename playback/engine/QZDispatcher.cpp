#include "playback/engine/QZDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <exception>

#include "foundation/QZDebugLog.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZQueuedCall.h"

// The owner thread's Qt object that the notifications are queued on: one queued invocation per queued
// message, each running one message when the owner thread serves it (its event loop, or any wait that
// serves queued invocations). A poster holds the object's lock while it queues, and the object takes that
// lock before it runs: what the poster wrote before is ordered before the owner thread's run by that lock,
// not only by Qt's event queue, whose own locking the thread checker cannot see. A notification carries no
// state of its own: it finds the dispatcher through the object, and does nothing once the dispatcher is
// gone.
class TQZDispatchNotifier final : public QObject {
    Q_OBJECT
  public:
    void Bind(std::weak_ptr<TQZDispatcher> dispatcher) {
        std::lock_guard guard(m_lock);
        m_dispatcher = std::move(dispatcher);
    }

    // Any thread.
    void Post() {
        std::lock_guard guard(m_lock);
        const QZQueuedCall::TUncheckedQtPosting posting;
        QMetaObject::invokeMethod(this, &TQZDispatchNotifier::Deliver, Qt::QueuedConnection);
    }

    // Owner thread: the dispatcher may be let go while this object delivers a notification.
    bool Delivering() const { return m_delivering; }

  private:
    Q_INVOKABLE void Deliver() {
        std::shared_ptr<TQZDispatcher> dispatcher;
        {
            std::lock_guard guard(m_lock);
            dispatcher = m_dispatcher.lock();
        }
        if (!dispatcher) return;
        m_delivering = true;
        dispatcher->DispatchOne();
        dispatcher.reset();
        m_delivering = false;
    }

    std::mutex m_lock;
    std::weak_ptr<TQZDispatcher> m_dispatcher;
    bool m_delivering = false;
};

struct TQZDispatcher::TNotifier {
    TQZDispatchNotifier* Object = nullptr;
    ~TNotifier() {
        if (!Object) return;
        // Not under its own delivery: the last reference to the dispatcher may go there.
        if (Object->thread() == QThread::currentThread() && !Object->Delivering())
            delete Object;
        else
            Object->deleteLater();
    }
};

void TQZDispatchTarget::Release() {
    if (m_released.exchange(true)) return;
    if (auto dispatcher = m_dispatcher.lock()) dispatcher->DropTarget(this);
}

std::shared_ptr<TQZDispatcher> TQZDispatcher::Create(TQZWaitClockPtr clock) {
    std::shared_ptr<TQZDispatcher> dispatcher(new TQZDispatcher(std::move(clock)));
    dispatcher->m_notifier->Object->Bind(dispatcher);
    return dispatcher;
}

TQZDispatcher::TQZDispatcher(TQZWaitClockPtr clock)
    : m_owner(std::this_thread::get_id()), m_clock(clock ? std::move(clock) : SystemWaitClock()),
      m_arrival(TQZInterfacedEvent::Create(false, false, m_clock)),
      m_notifier(std::make_shared<TNotifier>()) {
    m_notifier->Object = new TQZDispatchNotifier();
}

TQZDispatcher::~TQZDispatcher() {
    std::deque<TMessage> left;
    {
        std::lock_guard guard(m_lock);
        m_closing = true;
        left.swap(m_queue);
    }
    // Senders still waiting learn that their call did not run.
    for (TMessage& message : left)
        Finish(message);
}

TQZDispatchTargetPtr TQZDispatcher::CreateTarget() {
    return TQZDispatchTargetPtr(new TQZDispatchTarget(weak_from_this()));
}

bool TQZDispatcher::Enqueue(TMessage message) {
    // Another thread may drop the last reference the moment the message is in the FIFO (a sender whose
    // owner goes away): this thread keeps the dispatcher alive until it has signalled and notified.
    const std::shared_ptr<TQZDispatcher> self = weak_from_this().lock();
    if (!self) return false;
    {
        std::lock_guard guard(m_lock);
        if (m_closing) return false;
        if (m_queue.size() >= kMaxQueued) {
            const int64_t dropped = ++m_dropped;
            DebugPrintFmt("Dispatcher queue full: message %d dropped (%d dropped so far)",
                          {static_cast<int64_t>(message.Message), dropped});
            return false;
        }
        m_queue.push_back(std::move(message));
    }
    m_arrival->SetEvent();
    Notify();
    return true;
}

void TQZDispatcher::Notify() {
    // Without an application object there is no event loop to notify: the owner serves through its waits.
    if (!QCoreApplication::instance()) return;
    m_notifier->Object->Post();
}

bool TQZDispatcher::Post(const TQZDispatchTargetPtr& target, uint32_t message, std::function<void()> call) {
    if (!target || target->Released()) return false;
    return Enqueue({target, target.get(), message, std::move(call), nullptr});
}

bool TQZDispatcher::Send(const TQZDispatchTargetPtr& target, uint32_t message, std::function<void()> call) {
    if (!target || target->Released()) return false;
    TMessage entry{target, target.get(), message, std::move(call), std::make_shared<TSent>()};
    if (IsOwnerThread()) {
        Run(entry);
        return entry.Sent->Ran.load();
    }
    std::shared_ptr<TSent> sent = entry.Sent;
    if (!Enqueue(std::move(entry))) return false;
    sent->Done->WaitForever();
    return sent->Ran.load();
}

void TQZDispatcher::Run(TMessage& message) {
    std::shared_ptr<TQZDispatchTarget> target = message.Target.lock();
    if (target && !target->Released() && message.Call) {
        try {
            message.Call();
            if (message.Sent) message.Sent->Ran.store(true);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            if (message.Sent) message.Sent->Ran.store(true);
        }
    }
    Finish(message);
}

void TQZDispatcher::Finish(TMessage& message) {
    if (message.Sent) message.Sent->Done->SetEvent();
}

void TQZDispatcher::DropTarget(const TQZDispatchTarget* target) {
    std::vector<TMessage> dropped;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_queue.begin(); it != m_queue.end();)
            if (it->TargetKey == target) {
                dropped.push_back(std::move(*it));
                it = m_queue.erase(it);
            } else {
                ++it;
            }
    }
    for (TMessage& message : dropped)
        Finish(message);
}

bool TQZDispatcher::DispatchOne() {
    if (!IsOwnerThread()) return false;
    TMessage message;
    {
        std::lock_guard guard(m_lock);
        if (m_queue.empty()) return false;
        message = std::move(m_queue.front());
        m_queue.pop_front();
    }
    Run(message);
    return true;
}

int32_t TQZDispatcher::DispatchAll() {
    int32_t count = 0;
    while (DispatchOne())
        ++count;
    return count;
}

int32_t TQZDispatcher::DispatchPending(const TQZDispatchTargetPtr& target, uint32_t message) {
    if (!IsOwnerThread() || !target) return 0;
    int32_t count = 0;
    for (;;) {
        TMessage next;
        {
            std::lock_guard guard(m_lock);
            auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const TMessage& queued) {
                return queued.TargetKey == target.get() && queued.Message == message;
            });
            if (it == m_queue.end()) return count;
            next = std::move(*it);
            m_queue.erase(it);
        }
        Run(next);
        ++count;
    }
}

void TQZDispatcher::ServeQtQueuedCalls() {
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

TQZWaitResult TQZDispatcher::Wait(const std::vector<IEventPtr>& events, uint32_t timeoutMs,
                                  IEventPtr& signalled) {
    signalled = nullptr;
    if (!IsOwnerThread()) return WaitForMultipleEvents(events, timeoutMs, false, signalled, m_clock);
    if (IsMainThread() && HasServerWaiter()) {
        bool cancelled = false;
        const TQZWaitResult result = WaitThroughWaiter(events, timeoutMs, signalled, cancelled);
        if (cancelled) m_waitCancelled = true;
        return result;
    }
    std::vector<IEventPtr> all = events;
    all.push_back(m_arrival);
    const int64_t start = m_clock->NowMs();
    const int64_t deadline = timeoutMs == INFINITE ? -1 : start + static_cast<int64_t>(timeoutMs);
    // The first slice runs what was queued when the wait began whatever its time-out (a wait of 0 serves
    // the queue once); later slices stop at the time-out.
    bool first = true;
    for (;;) {
        DispatchQueuedNow(first ? -1 : deadline);
        first = false;
        ServeQtQueuedCalls();
        uint32_t slice = kWaitSliceMs;
        if (timeoutMs != INFINITE) {
            const int64_t left = static_cast<int64_t>(timeoutMs) - (m_clock->NowMs() - start);
            if (left <= 0) {
                // One last look, without waiting.
                const TQZWaitResult result = WaitForMultipleEvents(events, 0, false, signalled, m_clock);
                return result == wrSignaled ? result : wrTimeout;
            }
            slice = static_cast<uint32_t>(std::min<int64_t>(left, kWaitSliceMs));
        }
        IEventPtr hit;
        const TQZWaitResult result = WaitForMultipleEvents(all, slice, false, hit, m_clock);
        if (result == wrSignaled && hit != m_arrival) {
            signalled = hit;
            return wrSignaled;
        }
        if (result != wrSignaled && result != wrTimeout) return result;
    }
}

TQZWaitResult TQZDispatcher::WaitThroughWaiter(const std::vector<IEventPtr>& events, uint32_t timeoutMs,
                                               IEventPtr& signalled, bool& cancelled) {
    // The waiter's nested loop runs this thread's events (paints, timers, Qt's queued invocations, and this
    // FIFO through its notifications); each look runs what the FIFO held when it began, within one slice.
    const int64_t start = m_clock->NowMs();
    TQZWaitResult failure = wrSignaled;
    TQZServerWait wait;
    wait.What = "the servers";
    wait.Step = [&](uint32_t sliceMs) {
        DispatchQueuedNow(m_clock->NowMs() + kWaitSliceMs);
        if (sliceMs != 0) ServeQtQueuedCalls();
        const int64_t spent = m_clock->NowMs() - start;
        const int64_t left = timeoutMs == INFINITE ? INFINITE : std::max<int64_t>(0, timeoutMs - spent);
        const uint32_t slice = uint32_t(std::min<int64_t>({int64_t(sliceMs), left, int64_t(kWaitSliceMs)}));
        const TQZWaitResult result = WaitForMultipleEvents(events, slice, false, signalled, m_clock);
        if (result == wrSignaled) return TQZServerWaitState::Done;
        if (result != wrTimeout) {
            failure = result;
            return TQZServerWaitState::Done;
        }
        if (timeoutMs != INFINITE && m_clock->NowMs() - start >= int64_t(timeoutMs))
            return TQZServerWaitState::TimedOut;
        return TQZServerWaitState::Pending;
    };
    const TQZServerWaitState state = WaitForServer(wait);
    cancelled = state == TQZServerWaitState::Cancelled;
    if (state == TQZServerWaitState::Done) return failure;
    signalled = nullptr;
    return wrTimeout;
}

void TQZDispatcher::DispatchQueuedNow(int64_t deadlineMs) {
    for (size_t count = QueuedCount(); count > 0; --count) {
        if (deadlineMs >= 0 && m_clock->NowMs() >= deadlineMs) return;
        if (!DispatchOne()) return;
    }
}

size_t TQZDispatcher::QueuedCount() {
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

#include "QZDispatcher.moc"
