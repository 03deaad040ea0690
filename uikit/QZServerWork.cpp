#include "uikit/QZServerWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/QZSysUtils.h"
#include "uikit/QZServerWaitLoop.h"

namespace {

// The workers whose work has not ended, for the program's end.
struct TWorkers {
    std::mutex Lock;
    std::condition_variable Ended;
    int32_t Running = 0;
};

TWorkers& Workers() {
    static TWorkers workers;
    return workers;
}

// One run's end, shared by the worker and the waiting thread (which may have gone after a Cancel).
struct TRun {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::exception_ptr Error;
};

void ServeQueuedCallsHere() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace

void RunServerWork(const std::string& what, std::function<void()> work, bool cancellable) {
    if (!IsMainThread()) {
        work();
        return;
    }
    // The operator cancelled the operation this work belongs to (its earlier call): the work is not
    // started, as the waiter would end its wait at once.
    if (cancellable && HasServerWaiter() && TQZServerWaitLoop::OperationCancelled())
        throw EQZUserCancelled(kQZUserCancelledText);
    auto run = std::make_shared<TRun>();
    {
        std::lock_guard guard(Workers().Lock);
        ++Workers().Running;
    }
    std::thread worker([run, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard guard(run->Lock);
            run->Error = error;
            run->Done = true;
        }
        run->Ended.notify_all();
        {
            std::lock_guard guard(Workers().Lock);
            --Workers().Running;
        }
        Workers().Ended.notify_all();
    });
    TQZServerWait wait;
    wait.What = what;
    wait.Cancellable = cancellable;
    // The work bounds itself (a call's time-out, a thread's end): the step waits for its end, serving the
    // queued calls the worker may wait for between short looks.
    wait.Step = [&run](uint32_t sliceMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMs);
        for (;;) {
            ServeQueuedCallsHere();
            std::unique_lock guard(run->Lock);
            if (run->Done) return TQZServerWaitState::Done;
            if (sliceMs == 0) return TQZServerWaitState::Pending;
            const auto now = std::chrono::steady_clock::now();
            if (sliceMs != INFINITE && now >= end) return TQZServerWaitState::Pending;
            auto look = std::chrono::milliseconds(2);
            if (sliceMs != INFINITE)
                look = std::min(look, std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                                          std::chrono::milliseconds(1));
            run->Ended.wait_for(guard, look, [&] { return run->Done; });
        }
    };
    if (WaitForServer(wait) != TQZServerWaitState::Done) {
        // Cancelled (the step never times out): the worker finishes alone and its end is dropped.
        worker.detach();
        throw EQZUserCancelled(kQZUserCancelledText);
    }
    worker.join();
    if (run->Error) std::rethrow_exception(run->Error);
}

int32_t ServerWorkersRunning() {
    std::lock_guard guard(Workers().Lock);
    return Workers().Running;
}

bool WaitForServerWorkers(uint32_t timeoutMs) {
    std::unique_lock guard(Workers().Lock);
    return Workers().Ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [] { return Workers().Running == 0; });
}
