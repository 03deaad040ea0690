#include "foundation/qt/QZApplicationCursor.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include <vector>

#include "tests/main/QZTestApp.h"

namespace QZApplicationCursor_test {

namespace {

Qt::CursorShape Shown() {
    const QCursor* top = QGuiApplication::overrideCursor();
    return top ? top->shape() : Qt::ArrowCursor;
}

int Depth() {
    int depth = 0;
    std::vector<QCursor> popped;
    while (QGuiApplication::overrideCursor()) {
        popped.push_back(*QGuiApplication::overrideCursor());
        QGuiApplication::restoreOverrideCursor();
        ++depth;
    }
    for (auto it = popped.rbegin(); it != popped.rend(); ++it)
        QGuiApplication::setOverrideCursor(*it);
    return depth;
}

} // namespace

TEST(QZApplicationCursor, TheHourGlassShowsOnceAndTheDefaultTakesItAway) {
    {
        TQZApplicationCursor cursor;
        SetCursorToHourGlass();
        SetCursorToHourGlass();
        EXPECT_EQ(Shown(), Qt::WaitCursor);
        EXPECT_EQ(Depth(), 1) << "asking twice does not nest";
        SetCursorToDefault();
        EXPECT_EQ(Depth(), 0);
        SetCursorToDefault();
        EXPECT_EQ(Depth(), 0);

        // Another cursor pushed over the wait cursor stays; the wait cursor goes once it is on top again.
        SetCursorToHourGlass();
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        SetCursorToDefault();
        EXPECT_EQ(Shown(), Qt::BlankCursor);
        EXPECT_TRUE(cursor.Waiting());
        QGuiApplication::restoreOverrideCursor();
        SetCursorToDefault();
        EXPECT_EQ(Depth(), 0);

        // A wait cursor still shown when the sink goes is taken away with it.
        SetCursorToHourGlass();
    }
    EXPECT_EQ(Depth(), 0);
    SetCursorToHourGlass(); // no sink any more: nothing happens
    EXPECT_EQ(Depth(), 0);
}

QZ_TEST_APPLICATION(QGuiApplication, qz::test::kGuiTestApp)

} // namespace QZApplicationCursor_test
