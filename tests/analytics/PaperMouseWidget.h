#pragma once
// A control that hands its Qt mouse events to a drawing paper, as the video monitor control does, so that
// paper tests can drive figures with QTest mouse events.
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analytics/QZVirtualPaper.h"
#include "tests/analytics/OverlayDrawTest.h"

class PaperMouseWidget : public QWidget {
  public:
    PaperMouseWidget() { setMouseTracking(true); }
    TQZVirtualPaper* Paper = nullptr;

    // A press, the moves in steps of at most step pixels, and a release.
    void Drag(QPoint from, QPoint to, int step = 10, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(this, button, {}, from);
        QPoint d = to - from;
        int steps = std::max(1, (std::max(std::abs(d.x()), std::abs(d.y())) + step - 1) / step);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(this, {from.x() + d.x() * i / steps, from.y() + d.y() * i / steps});
        QTest::mouseRelease(this, button, {}, to);
    }

  protected:
    static TQZMouseButton Button(Qt::MouseButton button) {
        return button == Qt::RightButton ? mbRight : button == Qt::MiddleButton ? mbMiddle : mbLeft;
    }
    static TQZShiftState Shift(const QMouseEvent* event) {
        TQZShiftState shift = 0;
        if (event->modifiers() & Qt::ShiftModifier) shift |= ssShift;
        if (event->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
        if (event->modifiers() & Qt::AltModifier) shift |= ssAlt;
        if (event->buttons() & Qt::LeftButton) shift |= ssLeft;
        if (event->buttons() & Qt::RightButton) shift |= ssRight;
        return shift;
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (Paper)
            Paper->MouseDown(Button(event->button()), event->pos().x(), event->pos().y(), Shift(event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (Paper) Paper->MouseMove(Shift(event), event->pos().x(), event->pos().y());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (Paper) Paper->MouseUp(Button(event->button()), event->pos().x(), event->pos().y(), Shift(event));
    }
};

// A drawing test whose paper, in the given mode, sits on a shown PaperMouseWidget of the test's size.
class PaperMouseTest : public OverlayDrawTest {
  protected:
    explicit PaperMouseTest(TQZVirtualPaperMode mode) : m_mode(mode) {}
    void SetUp() override {
        OverlayDrawTest::SetUp();
        if (IsSkipped()) return;
        control = std::make_unique<PaperMouseWidget>();
        control->resize(kWidth, kHeight);
        paper = std::make_unique<TQZVirtualPaper>(control.get(), m_mode);
        control->Paper = paper.get();
        control->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(control.get()));
    }
    void TearDown() override {
        if (control) control->Paper = nullptr;
        paper.reset();
        control.reset();
        OverlayDrawTest::TearDown();
    }
    std::unique_ptr<PaperMouseWidget> control;
    std::unique_ptr<TQZVirtualPaper> paper;

  private:
    TQZVirtualPaperMode m_mode;
};
