/*
 * Holds the installed maker function and the process-wide playback manager, both guarded by one
 * mutex. Each setter swaps in the new value and hands back the old one, so a caller can restore it
 * later.
 */
#include "shell/window/QZClientPlaybackManager.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_lock;
TQZCreateShellPlaybackManagerProc g_createProc;
IQZShellPlaybackManagerPtr g_clientManager;

} // namespace

IQZShellPlaybackManagerPtr CreateShellPlaybackManager(QWidget* timeLine, QWidget* calendar,
                                                      bool drivesControls, int32_t keyGroupLimit,
                                                      int32_t eventListSize) {
    TQZCreateShellPlaybackManagerProc proc;
    {
        std::lock_guard guard(g_lock);
        // Copied under the lock but called after it is released: g_lock is not recursive, so a
        // maker that used these functions would otherwise deadlock.
        proc = g_createProc;
    }
    return proc ? proc(timeLine, calendar, drivesControls, keyGroupLimit, eventListSize) : nullptr;
}

TQZCreateShellPlaybackManagerProc SetCreateShellPlaybackManagerProc(TQZCreateShellPlaybackManagerProc proc) {
    std::lock_guard guard(g_lock);
    return std::exchange(g_createProc, std::move(proc));
}

IQZShellPlaybackManagerPtr ShellPlaybackManager() {
    std::lock_guard guard(g_lock);
    // The returned copy shares ownership, so the manager stays alive for the caller even if it is
    // replaced meanwhile.
    return g_clientManager;
}

IQZShellPlaybackManagerPtr SetShellPlaybackManager(IQZShellPlaybackManagerPtr manager) {
    // The previous one goes to the caller, outside the lock: its destructor may call back in.
    std::lock_guard guard(g_lock);
    return std::exchange(g_clientManager, std::move(manager));
}
