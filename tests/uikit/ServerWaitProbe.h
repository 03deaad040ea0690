#pragma once
// Test helper for a call that waits for a server on the UI thread: installs the UI kit's waiter, shows a
// small canvas that counts its paints, and runs a timer that asks the canvas to repaint. While a wait runs
// it counts the timer's ticks and the canvas's paints; once the working window is up with its Cancel
// enabled and the canvas has painted during the wait, it presses Cancel (when asked to) with a click that
// comes through the window system, as the operator's does (so a window blocked by a modal dialog would not
// take it), and notes what the window said. A test then checks that the call came back cancelled and what
// was counted.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

#include "foundation/QZServerWait.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"

namespace serverwaitprobe {

class Canvas : public QWidget {
  public:
    int PaintsDuringWait = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        if (TQZServerWaitLoop::Depth() > 0) ++PaintsDuringWait;
    }
};

class ServerWaitProbe {
  public:
    explicit ServerWaitProbe(bool pressCancel = true)
        : m_waiter(&TQZServerWaitLoop::Run), m_pressCancel(pressCancel) {
        // A probe starts the operator's next operation: one cancelled before is over.
        TQZServerWaitLoop::EndCancelledOperation();
        m_canvas.resize(64, 64);
        m_canvas.show();
        m_timer.setInterval(15);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    ~ServerWaitProbe() {
        m_timer.stop();
        // What the probe cancelled is over with it: the next test's calls wait as usual.
        TQZServerWaitLoop::EndCancelledOperation();
    }

    int PaintsDuringWait() const { return m_canvas.PaintsDuringWait; }
    int TicksDuringWait = 0;
    bool Pressed = false;
    std::string Caption, Status;
    std::chrono::steady_clock::time_point PressedAt;
    // Seconds from the press until now: how long the call took to come back after Cancel.
    double SecondsSincePress() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - PressedAt).count();
    }

  private:
    void Tick() {
        if (TQZServerWaitLoop::Depth() == 0) return;
        ++TicksDuringWait;
        m_canvas.update();
        TQZWorkingForm* form = WorkingForm();
        if (!m_pressCancel || Pressed || !form || !form->isVisible() || !form->CancelButton->isVisible() ||
            !form->CancelButton->isEnabled() || m_canvas.PaintsDuringWait < 2)
            return;
        Caption = form->windowTitle().toStdString();
        Status = form->WorkingLabel->text().toStdString();
        Pressed = true;
        PressedAt = std::chrono::steady_clock::now();
        const QPoint centre = form->CancelButton->mapTo(form, form->CancelButton->rect().center());
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    }

    TQZScopedServerWaiter m_waiter;
    bool m_pressCancel;
    Canvas m_canvas;
    QTimer m_timer;
};

} // namespace serverwaitprobe
