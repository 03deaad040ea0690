#pragma once
// Test helpers for a whole journey of the operator's against a server that keeps calls unanswered, beside
// ServerWaitProbe (which presses Cancel): the UI thread's pulse, and the operator answering boxes.
//
// UIThreadPulse ticks a timer on the UI thread for its whole life and keeps the longest gap between two
// ticks: a wait that does not go through the server waiter (no event loop runs) shows as a gap as long as
// the wait, whether or not anything counted the wait.
//
// HangGuard runs its step on a thread of its own when a journey has not ended within its bound: unlike a
// timer of the UI thread, it also ends a wait that runs no event loop (by answering the held calls).
//
// BoxOperator shows each box the program asks for as the program does (a real box with a loop of its own)
// and answers it as a person does: once it is up and no wait for a server runs, with its Escape button
// (else its default one). Whatever starts while the box is up, or once it closes, runs as it does for the
// operator, so a wait that starts then is seen.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uikit/QZDialogs.h"
#include "uikit/QZServerWaitLoop.h"

namespace serverwaitwatch {

class UIThreadPulse {
  public:
    // The longest gap a journey may show: a frozen second is a wait that did not paint.
    static constexpr double kMaxGapSeconds = 1.0;

    UIThreadPulse() : m_last(std::chrono::steady_clock::now()) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    // The longest gap so far, in seconds, the time since the last tick included.
    double LongestGapSeconds() const {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_last).count();
        return std::max(m_longest, now);
    }

  private:
    void Tick() {
        const auto now = std::chrono::steady_clock::now();
        m_longest = std::max(m_longest, std::chrono::duration<double>(now - m_last).count());
        m_last = now;
    }

    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    double m_longest = 0;
};

class HangGuard {
  public:
    HangGuard(int ms, std::function<void()> then)
        : m_thread([this, ms, then = std::move(then)] {
              std::unique_lock guard(m_lock);
              if (!m_ended.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_over; })) then();
          }) {}
    ~HangGuard() {
        {
            std::lock_guard guard(m_lock);
            m_over = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

  private:
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_over = false;
    std::thread m_thread;
};

class BoxOperator {
  public:
    BoxOperator()
        : m_boxes([this](const TQZMessageBoxRequest& request) {
              Boxes.push_back(request.Text);
              return StandardMessageBox(request);
          }) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    BoxOperator(const BoxOperator&) = delete;
    BoxOperator& operator=(const BoxOperator&) = delete;

    // The texts of the boxes shown, in order.
    std::vector<std::string> Boxes;

  private:
    void Tick() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || TQZServerWaitLoop::Depth() != 0) return;
        QAbstractButton* button = box->escapeButton();
        if (!button) button = box->defaultButton();
        if (button) button->click();
    }

    TQZScopedMessageBoxProc m_boxes;
    QTimer m_timer;
};

} // namespace serverwaitwatch
