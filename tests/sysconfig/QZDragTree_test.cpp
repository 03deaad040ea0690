// The pages' drag tree: which drags it takes, what it asks its page about the node under the cursor, and the
// action a drop reports. The tree's handlers get the events a platform drag would deliver (a drag made here
// has no source widget).
#include "sysconfig/devices/QZDragTree.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>

#include <vector>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDragTree_test {
namespace {

constexpr char kMime[] = "application/x-qz-test-nodes";

// The handlers, callable from the test.
struct ProbeTree : TQZDragTree {
    using TQZDragTree::dragEnterEvent;
    using TQZDragTree::dragMoveEvent;
    using TQZDragTree::dropEvent;
    using TQZDragTree::TQZDragTree;
};

struct DragTreeTest : ::testing::Test {
    void SetUp() override {
        for (const char* name : {"First", "Second"})
            Items.push_back(new QTreeWidgetItem(&Tree, {name}));
        Tree.resize(200, 300);
        Tree.show();
        QApplication::processEvents();
        Mime.setData(kMime, QByteArray());
    }

    QPoint At(QTreeWidgetItem* item) { return Tree.visualItemRect(item).center(); }
    QPoint Empty() { return QPoint(100, 280); }

    bool Enter(ProbeTree& tree, const QMimeData& mime) {
        QDragEnterEvent event(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        tree.dragEnterEvent(&event);
        return event.isAccepted();
    }
    bool Move(QPoint at) {
        QDragMoveEvent event(at, Qt::CopyAction | Qt::MoveAction, &Mime, Qt::LeftButton, Qt::NoModifier);
        Tree.dragMoveEvent(&event);
        return event.isAccepted();
    }
    // The action the drop reports, Qt::IgnoreAction when refused.
    Qt::DropAction Drop(QPoint at) {
        QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, &Mime, Qt::LeftButton, Qt::NoModifier);
        Tree.dropEvent(&event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    ProbeTree Tree{kMime, Qt::CopyAction, false};
    std::vector<QTreeWidgetItem*> Items;
    QMimeData Mime;
};

TEST_F(DragTreeTest, TakesOnlyDragsOfItsTypeAndWhenAskedOnlyItsOwn) {
    QMimeData foreign;
    foreign.setData("application/x-other", QByteArray());
    ProbeTree ownOnly{kMime, Qt::MoveAction, true};
    EXPECT_TRUE(Enter(Tree, Mime));
    EXPECT_FALSE(Enter(Tree, foreign));
    // A drag from elsewhere (here: from no widget at all) never enters a tree that takes its own only.
    EXPECT_FALSE(Enter(ownOnly, Mime));
}

TEST_F(DragTreeTest, AsksThePageAboutTheNodeUnderTheCursorAndDropsWithItsAction) {
    std::vector<QTreeWidgetItem*> asked, dropped;
    Tree.OnCanDrop = [&](QTreeWidgetItem* target, QObject*) {
        asked.push_back(target);
        return target != Items[1];
    };
    Tree.OnDrop = [&](QTreeWidgetItem* target) { dropped.push_back(target); };

    EXPECT_TRUE(Move(At(Items[0])));
    EXPECT_FALSE(Move(At(Items[1])));
    EXPECT_TRUE(Move(Empty()));
    EXPECT_EQ(asked, (std::vector<QTreeWidgetItem*>{Items[0], Items[1], nullptr}));

    EXPECT_EQ(Drop(At(Items[1])), Qt::IgnoreAction);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(Drop(At(Items[0])), Qt::CopyAction);
    EXPECT_EQ(Drop(Empty()), Qt::CopyAction);
    EXPECT_EQ(dropped, (std::vector<QTreeWidgetItem*>{Items[0], nullptr}));
    EXPECT_EQ(Tree.topLevelItemCount(), 2); // the tree itself never moves rows
}

TEST_F(DragTreeTest, WithoutAPageDecidingNothingIsDropped) {
    bool droppedAny = false;
    Tree.OnDrop = [&](QTreeWidgetItem*) { droppedAny = true; };
    EXPECT_FALSE(Move(At(Items[0])));
    EXPECT_EQ(Drop(At(Items[0])), Qt::IgnoreAction);
    EXPECT_FALSE(droppedAny);
}

} // namespace

} // namespace QZDragTree_test
