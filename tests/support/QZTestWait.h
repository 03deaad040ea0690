#pragma once
// Waiting in tests for something another thread or a queued call brings about: poll a condition with a
// generous bound of real time; the bound only ends a test that would otherwise hang, it never decides a
// result that depends on speed.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

// Polls done() until it holds (true) or timeoutMs passed (false), serving the calling thread's events (the
// UI thread's queued calls) between checks: for a worker that waits on a call to the UI thread while the
// test waits for the worker.
inline bool WaitServing(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
