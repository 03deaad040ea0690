/*
 * Runs callbacks on detached threads fed from one mutex-guarded queue, and layers counted, named
 * calls on top. The call forms wrap their target in a heap context, which passes as a raw pointer
 * through EnsureQueueUserWorkItem to a worker, or runs on the caller when the pool refuses it.
 * CallMethodAsyncProc takes that pointer back, runs the method, frees the object and then
 * decrements the counter. Owners wait on the counter, so a call has to be counted before it is
 * queued.
 */
#include "foundation/QZThreadPool.h"
#include "foundation/QZShellUtils.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <typeinfo>
#include <utility>

#include "foundation/QZClasses.h"
#include "foundation/QZDebugLog.h"

extern char** environ;

// ---------------------------------------------------------------------------------------------------------
// TQZThreadPool

TQZThreadPool::TQZThreadPool(int32_t maxThreads, int32_t maxQueued, int64_t idleMs)
    : m_maxThreads(maxThreads), m_maxQueued(maxQueued), m_idleMs(idleMs) {}

TQZThreadPool::~TQZThreadPool() {
    // The threads are detached and cannot be joined, so m_threads reaching zero is the only sign
    // that they are done. Items still queued at this point are run first, because a worker leaves
    // only when it finds the queue empty.
    std::unique_lock lock(m_lock);
    m_stopping = true;
    m_workAvailable.notify_all();
    m_threadEnded.wait(lock, [&] { return m_threads == 0; });
}

bool TQZThreadPool::QueueUserWorkItem(TQZWorkProc proc, void* context, uint32_t) {
    // Every item is treated as a long function: an idle thread takes it, else a new thread starts while the
    // limit allows; only then does it wait in the queue.
    std::lock_guard guard(m_lock);
    // Queued items already have a claim on the idle threads. With 2 idle and 1 queued, 2 <= 1 is
    // false and the new item has a thread to spare; with 2 queued, 2 <= 2 holds and another thread
    // is needed.
    const bool needThread = m_idle <= int32_t(m_items.size());
    if (m_stopping || m_maxThreads <= 0 ||
        (needThread && m_threads >= m_maxThreads && int32_t(m_items.size()) >= m_maxQueued)) {
        m_refused.fetch_add(1);
        return false;
    }
    if (needThread && m_threads < m_maxThreads) {
        try {
            // The new worker first blocks on m_lock, held here, so it cannot run before it is
            // counted and its item is queued.
            std::thread(&TQZThreadPool::WorkerLoop, this).detach();
            ++m_threads;
        } catch (const std::system_error&) {
            // When no thread can be started, the item may still wait for an existing one. With no
            // threads at all nothing would ever take it, so it is refused.
            if (m_threads == 0 || int32_t(m_items.size()) >= m_maxQueued) {
                m_refused.fetch_add(1);
                return false;
            }
        }
    }
    m_items.push_back(TWorkItem{proc, context});
    m_workAvailable.notify_one();
    return true;
}

void TQZThreadPool::WorkerLoop() {
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        // The result is the predicate's value at the end of the wait: false means the idle time
        // passed with no work. An item that arrives just at the time-out is still taken.
        const bool gotWork = m_workAvailable.wait_for(lock, std::chrono::milliseconds(m_idleMs),
                                                      [&] { return !m_items.empty() || m_stopping; });
        --m_idle;
        if (!gotWork || m_items.empty()) break;
        TWorkItem item = m_items.front();
        m_items.pop_front();
        // Unlocked during the call, so that other workers can take items and the procedure itself
        // may queue more.
        lock.unlock();
        try {
            item.Proc(item.Context);
        } catch (...) {
            // The procedures catch their own errors; this is the last guard of the pool thread.
            DebugPrintProcException();
        }
        lock.lock();
    }
    // The last touch of the pool: notified under the lock, so a waiting destructor cannot finish before it.
    --m_threads;
    m_threadEnded.notify_all();
}

// Takes effect at the next queuing. Lowering the limit ends no running thread; surplus ones leave
// through the idle time-out. A maxThreads of 0 refuses every new item.
void TQZThreadPool::SetLimits(int32_t maxThreads, int32_t maxQueued) {
    std::lock_guard guard(m_lock);
    m_maxThreads = maxThreads;
    m_maxQueued = maxQueued;
}

int32_t TQZThreadPool::ThreadCount() {
    std::lock_guard guard(m_lock);
    return m_threads;
}

TQZThreadPool& SystemThreadPool() {
    // Never destroyed: its threads may still be finishing calls while the program ends.
    static auto* pool = new TQZThreadPool(512, 10000, 30000);
    return *pool;
}

// After a refusal proc has already finished when this returns, so a caller must not hold a lock
// that proc needs.
void EnsureQueueUserWorkItem(TQZWorkProc proc, void* context, uint32_t flags, std::source_location loc) {
    if (SystemThreadPool().QueueUserWorkItem(proc, context, flags)) return;
    DebugPrintProcMsgFmt("Cannot queue work item (%u)", {flags}, loc);
    // The call names the thread it runs on and clears the name afterwards: the caller keeps its own.
    const std::string callerName = GetCurrentThreadName();
    proc(context);
    SetCurrentThreadName(callerName, kThreadNameNoLog);
}

// ---------------------------------------------------------------------------------------------------------
// TQZAsyncMethodCounter

TQZAsyncMethodCounter::TQZAsyncMethodCounter(uint32_t defaultWait, TQZWaitClockPtr clock)
    : m_event(TQZInterfacedEvent::Create(false, false, std::move(clock))), m_defaultWait(defaultWait) {}

TQZAsyncMethodCounter::~TQZAsyncMethodCounter() {
    try {
        WaitFor(0);
        m_event.reset();
        if (m_count.load() > 0) DebugPrintProcMsgFmt("Unfinished work items: %d", {m_count.load()});
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZAsyncMethodCounter::Increment() {
    m_event->ResetEvent();
    m_count.fetch_add(1);
}

void TQZAsyncMethodCounter::Decrement() {
    // The count drops before the event is set, so a woken waiter reads the new value.
    m_count.fetch_sub(1);
    m_event->SetEvent();
}

void TQZAsyncMethodCounter::WaitFor(uint32_t milliseconds) {
    if (milliseconds == 0) milliseconds = m_defaultWait;
    // The event resets itself and one signal may stand for several ended calls, so the count
    // decides, not the number of wake-ups. The time-out restarts each round: with 5000 ms and
    // three calls ending after 4, 8 and 12 s, this returns after 12 s.
    while (m_count.load() > 0)
        if (m_event->WaitFor(milliseconds) != wrSignaled) break;
}

// ---------------------------------------------------------------------------------------------------------
// Work items

std::string TQZAsyncProcessor::GetName() {
    // typeid of the dereferenced object gives the dynamic type, so derived classes get their own
    // name without overriding this.
    return QZClassName(typeid(*this));
}

TQZExecuteApp::TQZExecuteApp(std::string fileName, std::string verb, std::string parameters,
                             std::string directory, int32_t showCmd, TQZExecuteAppProc proc)
    : FileName(std::move(fileName)), Verb(std::move(verb)), Parameters(std::move(parameters)),
      Directory(std::move(directory)), ShowCmd(showCmd), Proc(std::move(proc)) {}

void TQZExecuteApp::Execute() {
    if (Proc)
        Proc(FileName, Verb, Parameters, Directory, ShowCmd);
    else
        ExecuteApp(FileName, Verb, Parameters, Directory, ShowCmd);
}

// ---------------------------------------------------------------------------------------------------------
// Asynchronous calls

namespace {

void CallMethodAsyncProc(void* data) {
    std::unique_ptr<TCallMethodAsyncContext> context(static_cast<TCallMethodAsyncContext*>(data));
    try {
        SetCurrentThreadName(context->ThreadName, context->ThreadNameFlags);
        // The inner try logs a failing method while the thread still bears the call's name, and
        // lets the name be cleared afterwards.
        try {
            context->Method(context->Object);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        SetCurrentThreadName(std::string(), context->ThreadNameFlags | kThreadNameNoLog);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        // Freed before the counter drops, so an owner released by its wait knows the object's
        // destructor has run.
        if (context->Object && context->FreeObject) context->FreeObject(context->Object);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        if (context->Counter) context->Counter->Decrement();
        context.reset();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

} // namespace

void CallMethodAsyncContext(std::unique_ptr<TCallMethodAsyncContext> context, bool count,
                            std::source_location loc) {
    // Counting after queuing would let a fast call decrement first, and a waiter could miss it.
    // The decrement happens whatever count says, so passing false requires that the caller has
    // already incremented.
    if (context->Counter && count) context->Counter->Increment();
    EnsureQueueUserWorkItem(CallMethodAsyncProc, context.release(), WT_EXECUTELONGFUNCTION, loc);
}

void CallMethodAsync(IQZAsyncMethodCounterPtr counter, const std::string& threadName, uint8_t threadNameFlags,
                     std::function<void()> method, bool count) {
    auto helper = std::make_unique<TQZCallMethodAsyncHelper>();
    helper->Method = std::move(method);
    // The default name is built here because GetCurrentThreadName must run on the calling thread,
    // not on the worker.
    CallMethodAsync<TQZCallMethodAsyncHelper>(
        std::move(helper), std::move(counter),
        threadName.empty() ? "WT-" + GetCurrentThreadName() : threadName,
        [](TQZCallMethodAsyncHelper* h) { h->Method(); }, threadNameFlags, count);
}

void CallAsyncProcessor(IQZAsyncProcessorPtr processor, IQZAsyncMethodCounterPtr counter,
                        const std::string& threadName, uint8_t threadNameFlags, bool count) {
    // Read before processor is moved away below; processor must not be null. A caller named "Main"
    // gives "WT-Main on TQZExecuteApp" for that class.
    const std::string name =
        threadName.empty() ? "WT-" + GetCurrentThreadName() + " on " + processor->GetName() : threadName;
    auto helper = std::make_unique<TQZCallMethodAsyncHelper>();
    IQZAsyncProcessor* raw = processor.get();
    // The raw pointer stays valid because Intf in the same helper holds the reference, and the
    // helper is freed only after the method returns.
    helper->Method = [raw] { raw->Execute(); };
    helper->Intf = std::move(processor);
    CallMethodAsync<TQZCallMethodAsyncHelper>(
        std::move(helper), std::move(counter), name, [](TQZCallMethodAsyncHelper* h) { h->Method(); },
        threadNameFlags, count);
}

void AsyncExecuteApp(const std::string& fileName, const std::string& verb, const std::string& parameters,
                     int32_t showCmd, const std::string& directory, TQZExecuteAppProc proc) {
    // The strings are copied into the item, so the caller's may go at once. Without a counter
    // nobody can wait for this call, and the procedure's result is discarded.
    CallAsyncProcessor(
        std::make_shared<TQZExecuteApp>(fileName, verb, parameters, directory, showCmd, std::move(proc)),
        nullptr, std::string(), 0, true);
}
