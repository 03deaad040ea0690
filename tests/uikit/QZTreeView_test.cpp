/*
 * Drives a tree view and a list view with synthetic events and compares what their callbacks
 * report. The tree's leave callback has to be requested by a mouse move inside it and is used up
 * by one leave. The list describes each change as a set of flags, and whether a check change
 * counts depends on the states saved last.
 */
#include "uikit/QZTreeView.h"

#include <QTest>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZTreeView_test {
namespace {

TEST(TreeViewTest, MouseLeaveFiresOncePerLeave) {
    QWidget window;
    window.resize(300, 300);
    auto* tree = new TQZTreeView(&window);
    tree->setGeometry(0, 0, 150, 150);
    int leaves = 0;
    tree->OnMouseLeave = [&](QObject*) { ++leaves; };
    window.show();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tree, &leave);
    EXPECT_EQ(leaves, 0) << "no move inside yet, nothing requested";
    // Each round moves twice and leaves twice. The first leave uses up the request and the second
    // finds none, so the count equals the round number.
    for (int round = 1; round <= 2; ++round) {
        QTest::mouseMove(tree->viewport(), QPoint(20, 20));
        QTest::mouseMove(tree->viewport(), QPoint(30, 30));
        QApplication::sendEvent(tree, &leave);
        QApplication::sendEvent(tree, &leave);
        EXPECT_EQ(leaves, round);
    }
}

TEST(ListViewTest, ChangesReportCheckChangesAgainstTheSavedStates) {
    TQZListView list;
    std::vector<std::pair<int, TQZItemChange>> changes;
    list.OnChange = [&](TQZListView*, QListWidgetItem* item, TQZItemChange change) {
        changes.emplace_back(list.row(item), change);
    };
    for (const char* name : {"Gate", "Yard"}) {
        auto* item = new QListWidgetItem(name, &list);
        item->setCheckState(Qt::Unchecked);
    }
    // Saves both items as unchecked. Checking "Gate" then differs from its saved state and gives
    // ctState | ctCheck for row 0, while a new text gives ctText alone.
    list.SaveCheckStates();
    changes.clear();
    list.item(0)->setCheckState(Qt::Checked);
    list.item(1)->setText("Yard 2");
    EXPECT_EQ(changes, (std::vector<std::pair<int, TQZItemChange>>{{0, ctState | ctCheck}, {1, ctText}}));
    auto* late = new QListWidgetItem("Dock", &list);
    late->setCheckState(Qt::Unchecked);
    changes.clear();
    late->setCheckState(Qt::Checked);
    list.item(0)->setCheckState(Qt::Checked); // no change at all
    EXPECT_EQ(changes, (std::vector<std::pair<int, TQZItemChange>>{{2, ctState}}))
        << "an item added after SaveCheckStates never reports ctCheck";

    // Saving again takes in "Dock" as checked, so unchecking it now reports ctCheck too.
    list.SaveCheckStates();
    changes.clear();
    late->setCheckState(Qt::Unchecked);
    list.item(1)->setText("Yard 3");
    EXPECT_EQ(changes, (std::vector<std::pair<int, TQZItemChange>>{{2, ctState | ctCheck}, {1, ctText}}));
}

} // namespace

} // namespace QZTreeView_test
