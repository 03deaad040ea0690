#pragma once
// Waiting in tests for something another thread or a queued call brings about: poll a condition with a
// generous bound of real time; the bound only ends a test that would otherwise hang, it never decides a
// result that depends on speed. Each form returns true once the condition holds, false when the bound passed
// without it.
//
// Where how long the state takes depends on the machine's speed (pictures decoded and drawn, a program
// started against the test server), the progressing forms take a measure of the work done besides: they give
// up only when the measure stood still for stallMs (nothing moved: a hang), however long the whole wait takes
// on a loaded machine; ceilingMs only ends a wait whose measure moves for ever without reaching the state.
//
// The forms, by what the test must keep running while it waits:
//  - WaitUntil: nothing; the work happens on other threads (sockets, workers, the test server).
//  - WaitRunning: a step of the test's own between checks (a dispatcher's queue, a fake's clock); the step
//    should block briefly when it has nothing to do.
//  - WaitServing: the calling thread's event loop (the UI thread's queued calls, a dispatcher's hand-overs).
//  - WaitQt: the same through QTest::qWait, which also runs the deferred deletes (deleteLater).
// The Qt forms are there when the test program links Qt (and Qt Test for WaitQt).
//
// kHangGuardMs is the bound to give a wait whose state arrives in one step (a connect, a dialog shown, a
// layout applied, a queued call run): four minutes, far beyond what any machine takes for it, so only a hang
// reaches it, and short of CTest's five-minute limit for one test, so that a hang is reported by the wait
// that hung (with its message) rather than as the test's time-out; it is also the default bound of every
// form. A shorter bound belongs only to a wait whose bound is itself what the test checks (nothing arrives
// within it, a pause that lets queued work drain) and whose result the test reads that way.
#include <chrono>
#include <cstdint>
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

inline constexpr int kHangGuardMs = 240000;

// Polls done() until it holds or timeoutMs passed, running step() between checks.
inline bool WaitRunning(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
    }
    return true;
}

// Polls done() until it holds, running step() between checks; false when progress() gave the same value for
// stallMs, or ceilingMs passed in all.
inline bool WaitRunningProgressing(const std::function<bool()>& done,
                                   const std::function<int64_t()>& progress,
                                   const std::function<void()>& step, int stallMs, int ceilingMs = 1800000) {
    const auto start = std::chrono::steady_clock::now();
    auto moved = start;
    int64_t last = progress();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (const int64_t current = progress(); current != last) {
            last = current;
            moved = now;
        }
        if (now - moved > std::chrono::milliseconds(stallMs)) return false;
        if (now - start > std::chrono::milliseconds(ceilingMs)) return false;
        step();
    }
    return true;
}

// Polls done() every millisecond until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kHangGuardMs) {
    return WaitRunning(
        done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, timeoutMs);
}

#ifdef QZ_TEST_WAIT_HAS_QT
// Polls done() until it holds or timeoutMs passed, serving the calling thread's events between checks: for a
// worker that waits on a call to the UI thread while the test waits for the worker.
inline bool WaitServing(const std::function<bool()>& done, int timeoutMs = kHangGuardMs) {
    return WaitRunning(
        done,
        [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        timeoutMs);
}

// WaitServing's progressing form: the bound is stallMs without progress.
inline bool WaitServingProgressing(const std::function<bool()>& done,
                                   const std::function<int64_t()>& progress, int stallMs = 60000,
                                   int ceilingMs = 1800000) {
    return WaitRunningProgressing(
        done, progress,
        [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        stallMs, ceilingMs);
}
#endif

#ifdef QZ_TEST_WAIT_HAS_QTEST
// Checks done() after the pending events and then every 10 ms of QTest::qWait, for about timeoutMs of
// waiting.
inline bool WaitQt(const std::function<bool()>& done, int timeoutMs = kHangGuardMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        QCoreApplication::processEvents();
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}
#endif

} // namespace qztest
