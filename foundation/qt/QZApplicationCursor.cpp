#include "foundation/qt/QZApplicationCursor.h"

#include <QCursor>
#include <QGuiApplication>

TQZApplicationCursor::TQZApplicationCursor() : m_sink([this](TQZCursor cursor) { Show(cursor); }) {}

TQZApplicationCursor::~TQZApplicationCursor() {
    Show(crDefault);
}

void TQZApplicationCursor::Show(TQZCursor cursor) {
    if (!qGuiApp) return;
    if (cursor == crHourGlass) {
        if (m_waiting) return;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_waiting = true;
        return;
    }
    if (!m_waiting) return;
    // Qt's override cursors are a stack: another window's cursor pushed after ours (a hidden cursor over a
    // full-screen pane) stays on top, and ours goes with the next default asked for once it is on top again.
    const QCursor* top = QGuiApplication::overrideCursor();
    if (top && top->shape() != Qt::WaitCursor) return;
    if (top) QGuiApplication::restoreOverrideCursor();
    m_waiting = false;
}
