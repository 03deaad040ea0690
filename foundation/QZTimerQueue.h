#pragma once
// The process-wide timer-queue thread: calls wait in a queue sorted by due tick and are handed to the thread
// pool when due, so a slow call never delays the others. Calls can be unique (never queued twice), cancelled
// one by one, by procedure or by owning object, and counted with an outstanding-call counter.
//
// The timer thread only moves items; each wake-up computes the exact time to the next due item, so an idle
// queue costs no polling. Due ticks come from the thread's clock (GetTickCount64 by default).
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "foundation/QZGuid.h"
#include "foundation/QZSortedList.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"

using TQZProc = void (*)();

// The argument of a scheduled call, by Kind: 0 none; 1, 4, 5 Value; 2 Guid; 3 Value (low) and Value2 (high)
// forming a 64-bit value; 6 Intf. Value is as wide as an address, so kind 1 can carry a procedure.
struct TQZDelayedProcItemID {
    std::shared_ptr<void> Intf;
    uint8_t Kind = 0;
    TGUID Guid;
    uintptr_t Value = 0;
    uint32_t Value2 = 0;

    int64_t Value64() const { return int64_t((uint64_t(Value2) << 32) | uint32_t(Value)); }
};

// A method pointer: Code receives the object and the ID and passes the object's method the argument of the
// ID's kind (DelayedProcMethod builds Code for a member function). Equal when code and object are equal.
using TQZDelayedProcCode = void (*)(void* object, const TQZDelayedProcItemID& id);
struct TQZDelayedProcMethod {
    TQZDelayedProcCode Code = nullptr;
    void* Data = nullptr;
    friend bool operator==(const TQZDelayedProcMethod&, const TQZDelayedProcMethod&) = default;
};

namespace qz_detail {
template <class> struct TDelayedProcArg;
template <class C, class R> struct TDelayedProcArg<R (C::*)()> { using type = void; };
template <class C, class R, class A> struct TDelayedProcArg<R (C::*)(A)> {
    using type = std::remove_cvref_t<A>;
};

template <auto M, class T> void DelayedProcThunk(void* object, const TQZDelayedProcItemID& id) {
    T* self = static_cast<T*>(object);
    using A = typename TDelayedProcArg<decltype(M)>::type;
    if constexpr (std::is_void_v<A>)
        (self->*M)();
    else if constexpr (std::is_same_v<A, const TGUID*>)
        (self->*M)(&id.Guid);
    else if constexpr (std::is_same_v<A, std::shared_ptr<void>>)
        (self->*M)(id.Intf);
    else if constexpr (std::is_pointer_v<A> && std::is_function_v<std::remove_pointer_t<A>>)
        (self->*M)(reinterpret_cast<A>(id.Value));
    else if constexpr (sizeof(A) == 8)
        (self->*M)(A(id.Value64()));
    else
        (self->*M)(A(uint32_t(id.Value)));
}
} // namespace qz_detail

// DelayedProcMethod<&TFoo::Bar>(foo): the method pointer of foo->Bar for Schedule and Cancel.
template <auto M, class T> TQZDelayedProcMethod DelayedProcMethod(T* object) {
    return TQZDelayedProcMethod{&qz_detail::DelayedProcThunk<M, T>, object};
}

inline constexpr TGUID IID_IQZDelayedProcItem{
    0x54CF7239, 0xF994, 0x4473, {0x86, 0x92, 0x50, 0xEE, 0xDA, 0xF5, 0x5D, 0xBF}};

class IQZDelayedProcItem : public virtual IQZAsyncProcessor {
  public:
    virtual void GetCounter(IQZAsyncMethodCounterPtr& counter) = 0;
    virtual bool SameCall(const TQZDelayedProcItemID& id, const TQZDelayedProcMethod& method) = 0;
    virtual bool IsOwnedBy(const void* object) = 0;
};
using IQZDelayedProcItemPtr = std::shared_ptr<IQZDelayedProcItem>;

class TQZDelayedProcItem : public TQZAsyncProcessor, public IQZDelayedProcItem {
  public:
    TQZDelayedProcItem(const TQZDelayedProcMethod& method, const TQZDelayedProcItemID& id,
                       IQZAsyncMethodCounterPtr counter);
    void Execute() override;
    std::string GetName() override { return TQZAsyncProcessor::GetName(); }
    void GetCounter(IQZAsyncMethodCounterPtr& counter) override { counter = m_counter; }
    bool SameCall(const TQZDelayedProcItemID& id, const TQZDelayedProcMethod& method) override;
    bool IsOwnedBy(const void* object) override { return m_method.Data == object; }
    const TQZDelayedProcItemID& ID() const { return m_id; }

  private:
    TQZDelayedProcMethod m_method;
    TQZDelayedProcItemID m_id;
    IQZAsyncMethodCounterPtr m_counter;
};

// Running from construction to destruction; not meant to be derived from.
class TQZDelayedProcessThread final : public TQZThread {
  public:
    // clock gives the due ticks and measures the waits (nullptr: the system clock).
    explicit TQZDelayedProcessThread(TQZWaitClockPtr clock = nullptr);
    // Shutdown, its own plain-procedure calls cancelled, the thread waited for; "Queued events: %d" when
    // calls are still queued. Calls still queued are released without running.
    ~TQZDelayedProcessThread() override;

    bool Schedule(uint32_t delayMs, const TQZDelayedProcItemID& id, const TQZDelayedProcMethod& method,
                  const IQZAsyncMethodCounterPtr& counter, bool unique);
    bool ScheduleMethod(uint32_t delayMs, const TQZDelayedProcMethod& method,
                        const IQZAsyncMethodCounterPtr& counter, bool unique);
    bool ScheduleProc(uint32_t delayMs, TQZProc proc, const IQZAsyncMethodCounterPtr& counter, bool unique);
    bool Cancel(const TQZDelayedProcItemID& id, const TQZDelayedProcMethod& method);
    bool CancelMethod(const TQZDelayedProcMethod& method);
    bool CancelProc(TQZProc proc);
    bool CancelAllOf(const void* object);
    void Shutdown();

    int32_t QueueCount() { return m_queue.GetCount(); }

  protected:
    void Execute() override;

  private:
    void RunDueCalls();
    void DispatchProc(TQZProc proc);
    TQZDelayedProcItemID ProcID(TQZProc proc) const;

    TQZWaitClockPtr m_clock;
    TQZSortedInt64InterfaceList<IQZDelayedProcItem> m_queue;
    IEventPtr m_newItemEvent;
    IEventPtr m_stopEvent;
    TQZDelayedProcMethod m_dispatcher;
};

using TQZTimerQueuePtr = std::shared_ptr<TQZDelayedProcessThread>;

// The program's timer queue: made by the foundation's start-up (QZFoundationInit) when the module is a
// program and held by it until its shut-down (QZFoundationDone); nullptr before and after, and in the codec
// driver. Shared: a user keeps the queue it got for the pair of calls that belong together (a schedule and
// its cancel), and the queue lives on until its last user lets go, so the shut-down never ends it under a
// reader. Units that schedule take their queue from their owner (the communication system, the settings
// store) and fall back on this one; a test gives them a queue of its own rather than replacing the program's.
TQZTimerQueuePtr GlobalDelayedProcessThread();
