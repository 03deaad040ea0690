#pragma once
// Waiting in tests for something another thread or a queued call brings about: poll a condition with a
// generous bound of real time; the bound only ends a test that would otherwise hang, it never decides a
// result that depends on speed. Each form returns true once the condition holds, false when the bound passed
// without it.
//
// The forms, by what the test must keep running while it waits:
//  - WaitUntil: nothing; the work happens on other threads (sockets, workers, the test server).
//  - WaitRunning: a step of the test's own between checks (a dispatcher's queue, a fake's clock); the step
//    should block briefly when it has nothing to do.
//  - WaitServing: the calling thread's event loop (the UI thread's queued calls, a dispatcher's hand-overs).
//  - WaitQt: the same through QTest::qWait, which also runs the deferred deletes (deleteLater).
// The Qt forms are there when the test program links Qt (and Qt Test for WaitQt).
#include <chrono>
#include <functional>
#include <thread>

#if __has_include(<QCoreApplication>)
#include <QCoreApplication>
#define QZ_TEST_WAIT_HAS_QT 1
#endif
#if __has_include(<QTest>)
#include <QTest>
#define QZ_TEST_WAIT_HAS_QTEST 1
#endif

namespace qztest {

// Polls done() until it holds or timeoutMs passed, running step() between checks.
inline bool WaitRunning(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
    }
    return true;
}

// Polls done() every millisecond until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return WaitRunning(
        done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, timeoutMs);
}

#ifdef QZ_TEST_WAIT_HAS_QT
// Polls done() until it holds or timeoutMs passed, serving the calling thread's events between checks: for a
// worker that waits on a call to the UI thread while the test waits for the worker.
inline bool WaitServing(const std::function<bool()>& done, int timeoutMs = 20000) {
    return WaitRunning(
        done,
        [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        timeoutMs);
}
#endif

#ifdef QZ_TEST_WAIT_HAS_QTEST
// Checks done() after the pending events and then every 10 ms of QTest::qWait, for about timeoutMs of
// waiting.
inline bool WaitQt(const std::function<bool()>& done, int timeoutMs = 20000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        QCoreApplication::processEvents();
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}
#endif

} // namespace qztest
