/*
 * Routes a wait through the installed waiter on the main thread and through the caller's own step
 * elsewhere. One function-local state holds the waiter, guarded by a lock, and an atomic count of
 * cancelled waits, which needs none.
 */
#include "foundation/QZServerWait.h"

#include <mutex>

#include "foundation/QZSysUtils.h"
#include "foundation/QZThreads.h"

namespace {

struct TServerWaiterState {
    std::mutex Lock;
    TQZServerWaiter Waiter;
    std::atomic<int64_t> Cancels{0};
};

TServerWaiterState& ServerWaiterState() {
    static TServerWaiterState state;
    return state;
}

// Returns a copy so that the lock is released before the waiter runs; a nested wait started by the
// waiter would otherwise lock the same non-recursive mutex again.
TQZServerWaiter CurrentWaiter() {
    std::lock_guard guard(ServerWaiterState().Lock);
    return ServerWaiterState().Waiter;
}

} // namespace

TQZServerWaiter SetServerWaiter(TQZServerWaiter waiter) {
    std::lock_guard guard(ServerWaiterState().Lock);
    std::swap(ServerWaiterState().Waiter, waiter);
    return waiter;
}

bool HasServerWaiter() {
    std::lock_guard guard(ServerWaiterState().Lock);
    return bool(ServerWaiterState().Waiter);
}

TQZScopedServerWaiter::TQZScopedServerWaiter(TQZServerWaiter waiter) {
    std::lock_guard guard(ServerWaiterState().Lock);
    m_previous = std::exchange(ServerWaiterState().Waiter, std::move(waiter));
}

TQZScopedServerWaiter::~TQZScopedServerWaiter() {
    std::lock_guard guard(ServerWaiterState().Lock);
    ServerWaiterState().Waiter = std::move(m_previous);
}

TQZServerWaitState WaitForServer(const TQZServerWait& wait) {
    if (IsMainThread()) {
        if (const TQZServerWaiter waiter = CurrentWaiter()) {
            const TQZServerWaitState state = waiter(wait);
            if (state == TQZServerWaitState::Cancelled) ServerWaiterState().Cancels.fetch_add(1);
            // Pending from the waiter does not end the wait: control falls into the loop below.
            if (state != TQZServerWaitState::Pending) return state;
        }
    }
    for (;;) {
        const TQZServerWaitState state = wait.Step(INFINITE);
        if (state != TQZServerWaitState::Pending) return state;
    }
}

int64_t ServerWaitCancelCount() {
    return ServerWaiterState().Cancels.load();
}
