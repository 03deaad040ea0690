#pragma once
// Test helper: runs Body on the next modal dialog of type T once it is shown (polled from the event loop,
// so it also finds a dialog that opens from a queued call of another one). Its bound is the hang guard's: a
// dialog that never comes fails the test when it ends, however long the bound.
//
// The polling timer belongs to the test that made it: when the test ends before the dialog was shown, the
// timer is deleted with the test (and the test fails), so a later test can never run a body that reaches
// the locals of a test that has ended.
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/QZTestWait.h"

namespace whenshown {

// The timers still waiting for their dialog.
inline std::vector<QPointer<QTimer>>& Waiting() {
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

inline void Forget(QTimer* timer) {
    auto& timers = Waiting();
    timers.erase(std::remove(timers.begin(), timers.end(), timer), timers.end());
}

// Ends the timers of a test that is over. Appended after the result printer, it hears of the end first,
// so its failure is still the ending test's.
class TestEndListener : public ::testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::vector<QPointer<QTimer>> timers;
        timers.swap(Waiting());
        bool waiting = false;
        for (const QPointer<QTimer>& timer : timers) {
            if (!timer) continue;
            waiting = true;
            delete timer.data();
        }
        if (waiting && !info.result()->Failed())
            ADD_FAILURE() << "the test ended before its dialog was shown";
    }
};

inline void ListenForTestEnds() {
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestEndListener());
        return true;
    }();
    (void)listening;
}

} // namespace whenshown

template <class T> void WhenShown(std::function<void(T*)> body, int timeoutMs = qztest::kHangGuardMs) {
    whenshown::ListenForTestEnds();
    auto* timer = new QTimer();
    timer->setInterval(5);
    whenshown::Waiting().push_back(timer);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, body, waited, timeoutMs] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if ((*waited += 5) < timeoutMs) return;
            ADD_FAILURE() << "no such dialog was shown";
            whenshown::Forget(timer);
            timer->stop();
            timer->deleteLater();
            return;
        }
        whenshown::Forget(timer);
        timer->stop();
        timer->deleteLater();
        body(dialog);
    });
    timer->start();
}
