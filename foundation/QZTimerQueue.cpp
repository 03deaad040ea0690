/*
 * Runs a thread that holds scheduled calls in a list sorted by due time and passes each to the
 * thread pool once it is due. Callers add and cancel items from their own threads; a new item sets
 * an event, so the thread works out its wait afresh. The thread alternates between handing over
 * what is due and sleeping until the head's due time. Shutdown sets the terminated flag and a
 * second event, and the destructor waits for the thread before it empties the list.
 */
#include "foundation/QZTimerQueue.h"

#include "foundation/QZDebugLog.h"

namespace {

constexpr uint8_t kMaxDelayedProcItemKind = 6;
// Caps a single wait and stays below INFINITE. With an empty queue, or a head due later than this,
// the thread wakes after this time and simply looks again.
constexpr int64_t kLongestWait = 2147483647;

bool ValidKind(uint8_t kind) {
    if (kind <= kMaxDelayedProcItemKind) return true;
    DebugPrintProcMsgFmt("Invalid DelayedProcItem type: %d", {int(kind)});
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZDelayedProcItem

TQZDelayedProcItem::TQZDelayedProcItem(const TQZDelayedProcMethod& method, const TQZDelayedProcItemID& id,
                                       IQZAsyncMethodCounterPtr counter)
    : m_method(method), m_id(id), m_counter(std::move(counter)) {}

// Runs the call through the method's thunk, which picks the argument out of the ID. A kind above 6
// is logged and the call dropped.
void TQZDelayedProcItem::Execute() {
    if (!ValidKind(m_id.Kind)) return;
    m_method.Code(m_method.Data, m_id);
}

// Equal when method, object and kind match, and then the fields that kind uses. For kind 3 both
// halves count: Value 5 with Value2 0 differs from Value 5 with Value2 1.
bool TQZDelayedProcItem::SameCall(const TQZDelayedProcItemID& id, const TQZDelayedProcMethod& method) {
    if (!(method == m_method) || id.Kind != m_id.Kind) return false;
    switch (id.Kind) {
    case 0:
        return true;
    case 1:
    case 4:
    case 5:
        return id.Value == m_id.Value;
    case 2:
        return id.Guid == m_id.Guid;
    case 3:
        return id.Value == m_id.Value && id.Value2 == m_id.Value2;
    case 6:
        return id.Intf == m_id.Intf;
    default:
        // Same method and kind: an unknown kind cannot be told apart, so it counts as the same call.
        ValidKind(id.Kind);
        return true;
    }
}

// ---------------------------------------------------------------------------------------------------------
// TQZDelayedProcessThread

TQZDelayedProcessThread::TQZDelayedProcessThread(TQZWaitClockPtr clock)
    : m_clock(clock ? std::move(clock) : SystemWaitClock()) {
    // Manual reset, so the stop signal stays set for every later wait; the new-item event resets
    // itself when a wait takes it. Both must exist before Start, as the thread waits on them.
    m_stopEvent = TQZInterfacedEvent::Create(true, false, m_clock);
    m_newItemEvent = TQZInterfacedEvent::Create(false, false, m_clock);
    m_dispatcher = DelayedProcMethod<&TQZDelayedProcessThread::DispatchProc>(this);
    // The class is final: the object is whole here.
    Start();
}

TQZDelayedProcessThread::~TQZDelayedProcessThread() {
    try {
        Shutdown();
        // Calls queued by ScheduleProc carry this object as their Data, so they go here and are
        // not reported as left over below.
        CancelAllOf(this);
        WaitFor();
        const int32_t queued = m_queue.GetCount();
        if (queued > 0) DebugPrintProcMsgFmt("Queued events: %d", {queued});
        m_queue.Clear();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

TQZDelayedProcItemID TQZDelayedProcessThread::ProcID(TQZProc proc) const {
    TQZDelayedProcItemID id;
    id.Kind = 1;
    id.Value = reinterpret_cast<uintptr_t>(proc);
    return id;
}

void TQZDelayedProcessThread::DispatchProc(TQZProc proc) {
    proc();
}

bool TQZDelayedProcessThread::Schedule(uint32_t delayMs, const TQZDelayedProcItemID& id,
                                       const TQZDelayedProcMethod& method,
                                       const IQZAsyncMethodCounterPtr& counter, bool unique) {
    if (Terminated()) return false;
    auto item = std::make_shared<TQZDelayedProcItem>(method, id, counter);
    if (!unique) {
        m_queue.Add(m_clock->NowMs() + int64_t(delayMs), item);
    } else {
        // One lock spans the search and the Add, so two threads cannot both queue the same call. A
        // duplicate leaves the earlier item and its due time as they were; a call already handed
        // to the pool is no longer found.
        TQZListLocker locker(m_queue);
        for (int32_t i = 0; i < m_queue.GetCount(); ++i)
            if (m_queue.GetValue(i)->SameCall(id, method)) return false;
        m_queue.Add(m_clock->NowMs() + int64_t(delayMs), item);
    }
    // The event stays set if the thread is not waiting yet, so an item added just before its wait
    // still wakes it.
    m_newItemEvent->SetEvent();
    return true;
}

bool TQZDelayedProcessThread::ScheduleMethod(uint32_t delayMs, const TQZDelayedProcMethod& method,
                                             const IQZAsyncMethodCounterPtr& counter, bool unique) {
    return Schedule(delayMs, TQZDelayedProcItemID{}, method, counter, unique);
}

bool TQZDelayedProcessThread::ScheduleProc(uint32_t delayMs, TQZProc proc,
                                           const IQZAsyncMethodCounterPtr& counter, bool unique) {
    return Schedule(delayMs, ProcID(proc), m_dispatcher, counter, unique);
}

// Removes at most one match, searching from the end: of several equal calls the one due last goes
// first. CancelProc and CancelAllOf remove every match.
bool TQZDelayedProcessThread::Cancel(const TQZDelayedProcItemID& id, const TQZDelayedProcMethod& method) {
    TQZListLocker locker(m_queue);
    for (int32_t i = m_queue.GetCount() - 1; i >= 0; --i) {
        if (m_queue.GetValue(i)->SameCall(id, method)) {
            m_queue.Delete(i);
            return true;
        }
    }
    return false;
}

bool TQZDelayedProcessThread::CancelMethod(const TQZDelayedProcMethod& method) {
    // The default ID has kind 0, so calls queued with an argument stay.
    return Cancel(TQZDelayedProcItemID{}, method);
}

bool TQZDelayedProcessThread::CancelProc(TQZProc proc) {
    const TQZDelayedProcItemID id = ProcID(proc);
    bool removed = false;
    TQZListLocker locker(m_queue);
    for (int32_t i = m_queue.GetCount() - 1; i >= 0; --i) {
        if (m_queue.GetValue(i)->SameCall(id, m_dispatcher)) {
            m_queue.Delete(i);
            removed = true;
        }
    }
    return removed;
}

bool TQZDelayedProcessThread::CancelAllOf(const void* object) {
    bool removed = false;
    TQZListLocker locker(m_queue);
    // Backwards, so that a deletion does not shift the items still to be visited.
    for (int32_t i = m_queue.GetCount() - 1; i >= 0; --i) {
        if (m_queue.GetValue(i)->IsOwnedBy(object)) {
            m_queue.Delete(i);
            removed = true;
        }
    }
    return removed;
}

// The flag stops RunDueCalls between two items; the event ends a wait that could otherwise last
// until the next due time.
void TQZDelayedProcessThread::Shutdown() {
    Terminate();
    m_stopEvent->SetEvent();
}

void TQZDelayedProcessThread::Execute() {
    SetCurrentThreadName("TQZDelayedProcessThread");
    while (!Terminated()) {
        try {
            int64_t wait = kLongestWait;
            while (!Terminated()) {
                {
                    TQZListLocker locker(m_queue);
                    if (m_queue.GetCount() == 0) break;
                    // With the head due at 1500 and the clock at 1200, the wait is 300 ms. At zero
                    // or below the head is due now.
                    const int64_t delta = m_queue.GetKey(0) - m_clock->NowMs();
                    if (delta > 0) {
                        if (delta < kLongestWait) wait = delta;
                        break;
                    }
                }
                // Called with the list unlocked; the loop then looks at the head again, since time
                // has passed meanwhile.
                RunDueCalls();
            }
            IEventPtr signalled;
            WaitForMultipleEvents({m_newItemEvent, m_stopEvent}, uint32_t(wait), false, signalled, m_clock);
            if (signalled == m_stopEvent) break;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZDelayedProcessThread::RunDueCalls() {
    while (!Terminated()) {
        IQZDelayedProcItemPtr item;
        IQZAsyncMethodCounterPtr counter;
        {
            TQZListLocker locker(m_queue);
            if (m_queue.GetCount() == 0 || m_clock->NowMs() < m_queue.GetKey(0)) return;
            item = m_queue.GetValue(0);
            // Leaves the item queued, for the destructor to count and release.
            if (Terminated()) return;
            m_queue.Delete(0);
            item->GetCounter(counter);
            // Done before the lock is released, so a thread holding the lock finds the call either
            // still queued or already counted, never in between.
            if (counter) counter->Increment();
        }
        // Counted above, at the moment it became due: the pool only decrements.
        CallAsyncProcessor(item, counter, std::string(), uint8_t(kThreadNameNoLog | kThreadNameNoAnnounce),
                           false);
    }
}
