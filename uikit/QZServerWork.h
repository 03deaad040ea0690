#pragma once
// Work that must leave the UI thread and be waited for: a call that waits for a server on a path of its
// own (the maps' calls with their long time-out), or the end of a thread that may be inside such a call (a
// PTZ follow thread, an instant playback's opener). On the UI thread, with the program's server waiter
// installed, the work runs on a worker thread of its own and the UI thread waits for it through the waiter
// (foundation/QZServerWait.h): the windows keep painting, the operator's input is held, and the working
// window offers Cancel. Cancel leaves the worker to finish alone (it holds what it uses), drops whatever it
// ends with, and raises EQZUserCancelled; the workers still running are counted, so that the program's end
// can wait for them. Work started after the operator cancelled the operation it belongs to (before the event
// loop ran again) is not started at all. Without a waiter (a test of its own) the worker is waited for
// plainly, the queued calls served; off the UI thread the work simply runs on the calling thread. While it
// waits, the UI thread serves the queued calls a worker may wait for (also in the waiter's first plain
// look), so a worker blocked on a blocking-queued call to it never dead-locks the program.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QZServerWait.h"

// Runs work as above; what: the procedure awaited ("GetMaps"), or what is awaited in words ("the PTZ follow
// to stop"). Not cancellable: the working window shows no Cancel and the wait lasts until the work ends (for
// work that holds what the caller lent it). Raises EQZUserCancelled when the operator cancelled, else what
// the work raised.
void RunServerWork(const std::string& what, std::function<void()> work, bool cancellable = true);

// The same for work with a result.
template <class T>
T RunServerWork(const std::string& what, std::function<T()> work, bool cancellable = true) {
    // The result lives beyond a Cancel: a worker left to finish writes it and nobody reads it.
    auto result = std::make_shared<std::optional<T>>();
    RunServerWork(
        what, [result, work = std::move(work)] { result->emplace(work()); }, cancellable);
    return std::move(**result);
}

// Workers left running by a Cancel (their work not yet ended).
int32_t ServerWorkersRunning();
// Waits (plainly) at most timeoutMs for the workers left running to end; true when none is left. For the
// program's end, after the connections were stopped.
bool WaitForServerWorkers(uint32_t timeoutMs);
