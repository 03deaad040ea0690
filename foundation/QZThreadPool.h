#pragma once
// Asynchronous calls on the thread pool: short jobs that must not block their caller (stopping a stream,
// connecting to the sites, a PTZ step, opening a file, the due calls of the timer queue).
//
// Each call gets a context record, a pool thread named for the duration of the call ("WT-" plus the caller's
// thread name unless the caller names it), error logging instead of propagation, and an optional counter an
// owner waits on at shut-down until its outstanding calls have finished.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>

#include "foundation/QZDebugLog.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"

// ---------------------------------------------------------------------------------------------------------
// The pool

constexpr uint32_t WT_EXECUTEDEFAULT = 0x00;
// The item may run long: the pool starts another thread rather than letting queued items wait for it.
constexpr uint32_t WT_EXECUTELONGFUNCTION = 0x10;

using TQZWorkProc = void (*)(void* context);

// Threads start on demand up to MaxThreads and end after IdleMs without work. Items wait only while
// MaxThreads are busy, at most MaxQueued of them: beyond that the pool refuses the item (the caller decides
// what then).
class TQZThreadPool {
  public:
    TQZThreadPool(int32_t maxThreads, int32_t maxQueued, int64_t idleMs);
    // Refuses new items and waits until every thread has ended (the process pool is never destroyed).
    ~TQZThreadPool();
    TQZThreadPool(const TQZThreadPool&) = delete;
    TQZThreadPool& operator=(const TQZThreadPool&) = delete;

    bool QueueUserWorkItem(TQZWorkProc proc, void* context, uint32_t flags);
    void SetLimits(int32_t maxThreads, int32_t maxQueued);
    int32_t ThreadCount();
    int32_t RefusedCount() const { return m_refused.load(); }

  private:
    struct TWorkItem {
        TQZWorkProc Proc;
        void* Context;
    };
    void WorkerLoop();

    std::mutex m_lock;
    std::condition_variable m_workAvailable;
    std::condition_variable m_threadEnded;
    std::deque<TWorkItem> m_items;
    int32_t m_maxThreads;
    int32_t m_maxQueued;
    int64_t m_idleMs;
    int32_t m_threads = 0;
    int32_t m_idle = 0;
    bool m_stopping = false;
    std::atomic<int32_t> m_refused{0};
};

// The process-wide pool (512 threads, 10000 waiting items).
TQZThreadPool& SystemThreadPool();

// Queues proc on the process pool; when the pool refuses, logs "Cannot queue work item (%u)" with the
// caller's name and runs proc at once on the calling thread (whose name is kept).
void EnsureQueueUserWorkItem(TQZWorkProc proc, void* context, uint32_t flags,
                             std::source_location loc = std::source_location::current());

// ---------------------------------------------------------------------------------------------------------
// Counters of outstanding calls

inline constexpr TGUID IID_IQZAsyncMethodCounter{
    0x3B428BCD, 0xF882, 0x47FE, {0xBE, 0x89, 0x64, 0x1E, 0x98, 0x37, 0x5D, 0x60}};

class IQZAsyncMethodCounter {
  public:
    virtual ~IQZAsyncMethodCounter() = default;
    virtual void Increment() = 0;
    virtual void Decrement() = 0;
    virtual void WaitFor(uint32_t milliseconds) = 0;
};
using IQZAsyncMethodCounterPtr = std::shared_ptr<IQZAsyncMethodCounter>;

class TQZAsyncMethodCounter : public IQZAsyncMethodCounter {
  public:
    // clock measures the waits (nullptr: the system clock).
    explicit TQZAsyncMethodCounter(uint32_t defaultWait, TQZWaitClockPtr clock = nullptr);
    // Waits once more (WaitFor(0)); logs "Unfinished work items: %d" when calls are still counted.
    ~TQZAsyncMethodCounter() override;

    void Increment() override;
    void Decrement() override;
    // 0: DefaultWait. While calls are counted, waits for the next one to end, at most that long each time;
    // returns at the first wait in which none ended.
    void WaitFor(uint32_t milliseconds) override;
    int32_t Count() const { return m_count.load(); }

  private:
    std::atomic<int32_t> m_count{0};
    IEventPtr m_event;
    uint32_t m_defaultWait;
};

// ---------------------------------------------------------------------------------------------------------
// Work items

inline constexpr TGUID IID_IQZAsyncProcessor{
    0x035E090A, 0x486F, 0x43FB, {0xBD, 0x2F, 0x4B, 0x0F, 0x86, 0x04, 0x60, 0xD9}};

class IQZAsyncProcessor {
  public:
    virtual ~IQZAsyncProcessor() = default;
    virtual void Execute() = 0;
    virtual std::string GetName() = 0;
};
using IQZAsyncProcessorPtr = std::shared_ptr<IQZAsyncProcessor>;

class TQZAsyncProcessor : public virtual IQZAsyncProcessor {
  public:
    // The item's class name ("TQZExecuteApp").
    std::string GetName() override;
};

// How TQZExecuteApp opens or runs a file; by default the shell utilities' ExecuteApp (an argument vector or
// xdg-open, never a shell).
using TQZExecuteAppProc =
    std::function<int32_t(const std::string& fileName, const std::string& verb, const std::string& parameters,
                          const std::string& directory, int32_t showCmd)>;

// Opens the file through Proc (nullptr: ExecuteApp); a test gives a procedure of its own.
class TQZExecuteApp : public TQZAsyncProcessor {
  public:
    TQZExecuteApp(std::string fileName, std::string verb, std::string parameters, std::string directory,
                  int32_t showCmd, TQZExecuteAppProc proc = nullptr);
    void Execute() override;

    std::string FileName, Verb, Parameters, Directory;
    int32_t ShowCmd;
    TQZExecuteAppProc Proc;
};

// ---------------------------------------------------------------------------------------------------------
// Asynchronous calls

// The object of a call without argument: the method and, for the interface form, the reference that keeps
// the interface alive until the call has ended.
struct TQZCallMethodAsyncHelper {
    std::function<void()> Method;
    std::shared_ptr<void> Intf;
};

struct TCallMethodAsyncContext {
    std::function<void(void* object)> Method;
    void* Object = nullptr;
    void (*FreeObject)(void* object) = nullptr;
    uint8_t ThreadNameFlags = 0;
    std::string ThreadName;
    IQZAsyncMethodCounterPtr Counter;
};

// The core of every form: takes the context, counts when asked, queues it with the long-function flag.
void CallMethodAsyncContext(std::unique_ptr<TCallMethodAsyncContext> context, bool count,
                            std::source_location loc = std::source_location::current());

// Runs method(object) on a pool thread and frees object afterwards (also when the method raises).
// threadName empty: "WT-" + the calling thread's name. With counter and count, the counter is incremented
// before queuing; a given counter is decremented after the call in every case.
template <class T>
void CallMethodAsync(std::unique_ptr<T> object, IQZAsyncMethodCounterPtr counter,
                     const std::string& threadName, std::function<void(T*)> method,
                     uint8_t threadNameFlags = 0, bool count = true) {
    auto context = std::make_unique<TCallMethodAsyncContext>();
    context->Method = [method = std::move(method)](void* p) { method(static_cast<T*>(p)); };
    context->Object = object.release();
    if (context->Object) context->FreeObject = [](void* p) { delete static_cast<T*>(p); };
    context->ThreadNameFlags = threadNameFlags;
    context->ThreadName = threadName.empty() ? "WT-" + GetCurrentThreadName() : threadName;
    context->Counter = std::move(counter);
    CallMethodAsyncContext(std::move(context), count);
}

// A method without argument.
void CallMethodAsync(IQZAsyncMethodCounterPtr counter, const std::string& threadName, uint8_t threadNameFlags,
                     std::function<void()> method, bool count = true);

// A method that takes an interface, which the call keeps alive until it has ended.
template <class I>
void CallMethodAsyncInterface(std::shared_ptr<I> intf, IQZAsyncMethodCounterPtr counter,
                              const std::string& threadName,
                              std::function<void(const std::shared_ptr<I>&)> method,
                              uint8_t threadNameFlags = 0, bool count = true) {
    auto helper = std::make_unique<TQZCallMethodAsyncHelper>();
    helper->Method = [intf, method = std::move(method)] { method(intf); };
    helper->Intf = intf;
    CallMethodAsync<TQZCallMethodAsyncHelper>(
        std::move(helper), std::move(counter),
        threadName.empty() ? "WT-" + GetCurrentThreadName() : threadName,
        [](TQZCallMethodAsyncHelper* h) { h->Method(); }, threadNameFlags, count);
}

// Runs processor->Execute on a pool thread; threadName empty: "WT-" + the caller's name + " on " + GetName.
void CallAsyncProcessor(IQZAsyncProcessorPtr processor, IQZAsyncMethodCounterPtr counter,
                        const std::string& threadName, uint8_t threadNameFlags = 0, bool count = true);

// Opens a file, program or link without blocking the caller, through proc (nullptr: ExecuteApp).
void AsyncExecuteApp(const std::string& fileName, const std::string& verb, const std::string& parameters,
                     int32_t showCmd, const std::string& directory, TQZExecuteAppProc proc = nullptr);
