/*
 * Exercises the helpers that add, sort, check, collect and release the nodes of a virtual string
 * tree, and checks that the tree's Qt model and view agree with the nodes. Nodes sit in their
 * parent's Children and carry their data as user data; handlers on the tree supply texts, compare
 * nodes, and react to checks and to release. Handlers and header options are set before
 * InitVirtualTree, which chooses its defaults by what it finds. Changes made on a node record run
 * no handlers, while those made through the tree or its model do, and several tests rest on that
 * difference.
 */
#include "uikit/QZVirtualTreeUtils.h"

#include <QHeaderView>
#include <QTest>

#include <set>

#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/QZTestOutput.h"

namespace QZVirtualTreeUtils_test {
namespace {

// Keeps the order of the nodes passed in, so one comparison checks both which nodes were collected
// and in what order.
std::vector<std::string> Texts(TQZVirtualStringTree& tree, const TNodeArray& nodes, int column = 0) {
    std::vector<std::string> texts;
    for (PVirtualNode node : nodes)
        texts.push_back(tree.Text(node, column));
    return texts;
}

// A null parent makes a top-level node. Column 1 gets a text even in trees with a single column,
// where it is simply empty.
PVirtualNode Add(TQZVirtualStringTree& tree, PVirtualNode parent, const std::string& text0,
                 const std::string& text1 = {}) {
    PVirtualNode node = AddVSTNode(&tree, parent, amAddChildLast);
    tree.SetText(node, 0, text0);
    tree.SetText(node, 1, text1);
    return node;
}

// A two-column list with a visible header that shows sort glyphs.
class SortingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AddVSTColumn(&m_tree, "Name", 120, 20, kDefaultColumnOptions);
        AddVSTColumn(&m_tree, "Address", 120, 20, kDefaultColumnOptions);
        // Has to come before InitVirtualTree: a tree that neither sorts nor shows sort glyphs gets
        // no header click handler, and the clicks below would do nothing.
        m_tree.HeaderOptions = hoShowSortGlyphs;
        m_tree.SetHeaderVisible(true);
        InitVirtualTree(&m_tree, 16);
        // This order is neither ascending nor descending in either column (names beta, Alpha,
        // gamma; addresses ending in 2, 3, 1), so an unsorted tree cannot pass for a sorted one.
        Add(m_tree, nullptr, "beta", "10.0.0.2");
        Add(m_tree, nullptr, "Alpha", "10.0.0.3");
        Add(m_tree, nullptr, "gamma", "10.0.0.1");
        m_tree.resize(300, 200);
        m_tree.show();
    }
    void ClickHeader(int column) {
        QHeaderView* header = m_tree.header();
        // Header sections are hit in the coordinates of the header's viewport, which is also the
        // widget that receives the click.
        const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // Looks at the first row only. An invalid variant means that the model sets no colour of its
    // own for that column.
    QVariant Background(int column) {
        return m_tree.model()->data(m_tree.IndexOf(m_tree.GetFirst(), column), Qt::BackgroundRole);
    }
    TQZVirtualStringTree m_tree;
};

TEST_F(SortingTest, ANewColumnStartsDescendingAndTheSameColumnReverses) {
    ClickHeader(0);
    EXPECT_EQ(m_tree.SortColumn(), 0);
    EXPECT_EQ(m_tree.SortDirection(), sdDescending);
    EXPECT_EQ(Texts(m_tree, GetAllVSTNodes(&m_tree)), (std::vector<std::string>{"gamma", "beta", "Alpha"}));
    EXPECT_EQ(Background(0).value<QColor>(), QColor(0xF7, 0xF7, 0xF7));
    EXPECT_FALSE(Background(1).isValid());

    ClickHeader(0);
    EXPECT_EQ(m_tree.SortDirection(), sdAscending);
    EXPECT_EQ(Texts(m_tree, GetAllVSTNodes(&m_tree)), (std::vector<std::string>{"Alpha", "beta", "gamma"}))
        << "compared ignoring case";
    // The header keeps an indicator order of its own, so it is checked apart from SortDirection.
    EXPECT_EQ(m_tree.header()->sortIndicatorOrder(), Qt::AscendingOrder);

    ClickHeader(1);
    EXPECT_EQ(m_tree.SortColumn(), 1);
    EXPECT_EQ(m_tree.SortDirection(), sdDescending) << "a new column starts descending whatever came before";
    EXPECT_EQ(Texts(m_tree, GetAllVSTNodes(&m_tree), 1),
              (std::vector<std::string>{"10.0.0.3", "10.0.0.2", "10.0.0.1"}));
    EXPECT_FALSE(Background(0).isValid()) << "the old sort column has its tree's colour back";
    EXPECT_EQ(Background(1).value<QColor>(), QColor(0xF7, 0xF7, 0xF7));
    SaveWidgetPng(&m_tree, "SortedList");
}

TEST_F(SortingTest, SortingKeepsTheSelectionOnItsNode) {
    // The second node is "Alpha". Sorting in descending order gives gamma, beta, Alpha and moves
    // it from row 1 to row 2, so a selection kept by row would end up on another node.
    PVirtualNode alpha = m_tree.GetNext(m_tree.GetFirst());
    ShowAndSelectNode(&m_tree, alpha);
    ClickHeader(0);
    EXPECT_TRUE(m_tree.Selected(alpha));
    EXPECT_EQ(m_tree.FocusedNode(), alpha);
    EXPECT_EQ(m_tree.SelectedCount(), 1);
}

TEST(VirtualTreeTest, InitLeavesATreesOwnHandlersInPlace) {
    TQZVirtualStringTree tree;
    AddVSTColumn(&tree, "Name", 100, 10, kDefaultColumnOptions);
    // Asks for sorting, so that InitVirtualTree has a reason to install its handlers and must
    // leave the ones set below alone.
    tree.AutoSort = true;
    int ownClicks = 0, ownCompares = 0;
    tree.OnHeaderClick = [&](TQZVirtualStringTree*, int) { ++ownClicks; };
    // Calls all nodes equal; the test only needs to know that this handler was asked, not what
    // order results.
    tree.OnCompareNodes = [&](TQZVirtualStringTree*, PVirtualNode, PVirtualNode, int, int& r) {
        ++ownCompares;
        r = 0;
    };
    tree.OnGetHint = [](TQZVirtualStringTree*, PVirtualNode, int, std::string& hint) { hint = "own"; };
    InitVirtualTree(&tree, 8);
    EXPECT_EQ(tree.NodeDataSize, 8);
    Add(tree, nullptr, "b");
    Add(tree, nullptr, "a");
    // The handler is called directly because the tree is never shown and has no header to click.
    tree.OnHeaderClick(&tree, 0);
    tree.SortTree(0, sdAscending);
    EXPECT_EQ(ownClicks, 1);
    // How many comparisons a sort makes is its own affair, so any number above zero will do.
    EXPECT_GT(ownCompares, 0);
    std::string hint;
    tree.OnGetHint(&tree, tree.GetFirst(), 0, hint);
    EXPECT_EQ(hint, "own");
    EXPECT_FALSE(tree.ShowHint) << "a tree with its own hint handler keeps its hint settings";

    TQZVirtualStringTree plain;
    AddVSTColumn(&plain, "Name", 100, 10, kDefaultColumnOptions);
    InitVirtualTree(&plain, 0);
    EXPECT_FALSE(plain.OnHeaderClick) << "no sorting for a tree that neither sorts nor shows sort glyphs";
    Add(plain, nullptr, "Camera 1");
    EXPECT_TRUE(plain.ShowHint);
    EXPECT_EQ(plain.HintMode, hmTooltip);
    // Without a hint handler the tooltip is the text of the cell itself.
    EXPECT_EQ(plain.model()->data(plain.IndexOf(plain.GetFirst()), Qt::ToolTipRole).toString(), "Camera 1");
}

// A filter tree: Cameras (P) with Gate (unchecked, with Gate/IR unchecked), Yard (checked, with Yard/IR
// unchecked) and Dock (mixed, with Dock/IR mixed).
class CheckingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shared handlers under test. VSTChecked is the one that carries a check on into the
        // branch below the node.
        m_tree.OnChecking = &TQZVirtualTreeEvents::VSTChecking;
        m_tree.OnChecked = &TQZVirtualTreeEvents::VSTChecked;
        m_parent = Check(nullptr, "Cameras", csUncheckedNormal);
        m_gate = Check(m_parent, "Gate", csUncheckedNormal);
        m_gateIR = Check(m_gate, "Gate/IR", csUncheckedNormal);
        m_yard = Check(m_parent, "Yard", csCheckedNormal);
        m_yardIR = Check(m_yard, "Yard/IR", csUncheckedNormal);
        m_dock = Check(m_parent, "Dock", csMixedNormal);
        m_dockIR = Check(m_dock, "Dock/IR", csMixedNormal);
    }
    PVirtualNode Check(PVirtualNode parent, const std::string& text, TCheckState state) {
        PVirtualNode node = InsertVSTCheckNode(&m_tree, false, parent, amAddChildLast, {});
        m_tree.SetText(node, 0, text);
        // Written on the record, so no handler runs and the rest of the branch keeps its states.
        // That allows starting points which clicks would not produce, such as a mixed Dock below
        // an unchecked Cameras.
        node->CheckState = state;
        return node;
    }
    // What a click on the node's check box does.
    void UserCheck(PVirtualNode node, Qt::CheckState state) {
        // Goes through the model like the view does, so the checking handlers run, unlike with a
        // direct write to CheckState.
        m_tree.model()->setData(m_tree.IndexOf(node), state, Qt::CheckStateRole);
    }
    std::vector<TCheckState> States() {
        std::vector<TCheckState> states;
        for (PVirtualNode node : GetAllVSTNodes(&m_tree))
            states.push_back(node->CheckState);
        return states;
    }

    TQZVirtualStringTree m_tree;
    PVirtualNode m_parent, m_gate, m_gateIR, m_yard, m_yardIR, m_dock, m_dockIR;
};

TEST_F(CheckingTest, CheckingAndUncheckingDriveTheMixedStateInTheBranch) {
    const auto U = csUncheckedNormal, C = csCheckedNormal, M = csMixedNormal;
    // Order: Cameras, Gate, Gate/IR, Yard, Yard/IR, Dock, Dock/IR.
    UserCheck(m_parent, Qt::Checked);
    EXPECT_EQ(States(), (std::vector<TCheckState>{C, M, M, C, U, M, M}))
        << "unchecked descendants become mixed; the walk does not enter the checked Yard";

    UserCheck(m_parent, Qt::Unchecked);
    // Starts from the result of the step before: Gate, Gate/IR, Dock and Dock/IR go from mixed to
    // unchecked. Checking and unchecking is therefore no round trip, as the Dock pair began mixed.
    EXPECT_EQ(States(), (std::vector<TCheckState>{U, U, U, C, U, U, U}))
        << "mixed descendants become unchecked; checked ones stay";
}

TEST_F(CheckingTest, AChildOfACheckedOrMixedNodeCannotBecomeUnchecked) {
    // Set on the record to leave the branch as it is; only the parent's state should influence the
    // next click, which asks for unchecked and ends up mixed.
    m_parent->CheckState = csCheckedNormal;
    UserCheck(m_yard, Qt::Unchecked);
    EXPECT_EQ(m_yard->CheckState, csMixedNormal);
    UserCheck(m_dockIR, Qt::Unchecked);
    EXPECT_EQ(m_dockIR->CheckState, csMixedNormal) << "the parent Dock is mixed";
    // The rule limits unchecking only: Gate/IR can be checked although its parent Gate is
    // unchecked.
    UserCheck(m_gateIR, Qt::Checked);
    EXPECT_EQ(m_gateIR->CheckState, csCheckedNormal);
    m_parent->CheckState = csUncheckedNormal;
    // Yard is still mixed from the first click, so this is a real change, and with Cameras
    // unchecked it now goes through.
    UserCheck(m_yard, Qt::Unchecked);
    EXPECT_EQ(m_yard->CheckState, csUncheckedNormal) << "top-level parent unchecked: unchecking is allowed";
    EXPECT_EQ(m_tree.model()->data(m_tree.IndexOf(m_dock), Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
}

TEST_F(CheckingTest, CheckHelpersAndCheckStateCollections) {
    // The node record alone: no events.
    CheckVSTNode(m_gate, true, true);
    EXPECT_EQ(m_gateIR->CheckState, csUncheckedNormal);
    // Through the tree: the events run.
    CheckVSTNode(&m_tree, m_gate, false, false);
    // The call before took Gate back to unchecked, so this is a real change and the handler turns
    // Gate/IR from unchecked to mixed.
    CheckVSTNode(&m_tree, m_gate, true, false);
    EXPECT_EQ(m_gateIR->CheckState, csMixedNormal);

    // The states are now Cameras unchecked, Gate checked, Gate/IR mixed, Yard checked, Yard/IR
    // unchecked, Dock and Dock/IR mixed. The walk below a node goes down only through children
    // that match.
    EXPECT_EQ(Texts(m_tree, GetAllCheckStatedSubChildNodes(m_parent, csMixedNormal)),
              (std::vector<std::string>{"Dock", "Dock/IR"}))
        << "Gate (checked) and its mixed child are skipped with their subtree";
    // The search over the whole tree tests each node for itself, so Gate/IR is found although its
    // parent Gate does not match.
    EXPECT_EQ(Texts(m_tree, GetAllCheckStatedNodes(&m_tree, csMixedNormal)),
              (std::vector<std::string>{"Gate/IR", "Dock", "Dock/IR"}));
    // Gate and Yard are checked and end the walk there, so Gate/IR and Yard/IR stay out although
    // neither is checked; the search over the whole tree below does list them.
    EXPECT_EQ(Texts(m_tree, GetAllNotCheckStatedSubChildNodes(m_parent, csCheckedNormal)),
              (std::vector<std::string>{"Dock", "Dock/IR"}));
    EXPECT_EQ(Texts(m_tree, GetAllNotCheckStatedNodes(&m_tree, csCheckedNormal)),
              (std::vector<std::string>{"Cameras", "Gate/IR", "Yard/IR", "Dock", "Dock/IR"}));

    // The shared handlers are still installed and turn unchecked descendants mixed when a parent
    // is checked; even so, all seven nodes must end up checked.
    SetAllVSTNodesCheckState(&m_tree, csCheckedNormal);
    EXPECT_TRUE(GetAllNotCheckStatedNodes(&m_tree, csCheckedNormal).empty());
}

TEST(VirtualTreeTest, NodeCollectionsFollowTreeOrder) {
    TQZVirtualStringTree tree;
    PVirtualNode a = Add(tree, nullptr, "A");
    PVirtualNode a1 = Add(tree, a, "A1");
    Add(tree, a1, "A1x");
    Add(tree, a, "A2");
    PVirtualNode b = Add(tree, nullptr, "B");
    PVirtualNode b1 = Add(tree, b, "B1");
    // With the insert modes the node passed is a sibling and not the parent. The new node lands in
    // front of "A" and becomes the first of the tree, where GetFirst finds it.
    tree.InsertNode(a, amInsertBefore);
    tree.SetText(tree.GetFirst(), 0, "Z");
    // The new node takes index 1 among the children of "A" and pushes "A2" to index 2, which the
    // hiding below relies on.
    tree.InsertNode(a1, amInsertAfter);
    tree.SetText(a->Children[1].get(), 0, "A1b");

    EXPECT_EQ(Texts(tree, GetAllVSTNodes(&tree)),
              (std::vector<std::string>{"Z", "A", "A1", "A1x", "A1b", "A2", "B", "B1"}));
    // This goes down to every depth and leaves out the start node itself, while GetChildNodes
    // stops at the direct children and so lacks "A1x".
    EXPECT_EQ(Texts(tree, GetAllSubChildNodes(a)), (std::vector<std::string>{"A1", "A1x", "A1b", "A2"}));
    EXPECT_EQ(Texts(tree, GetChildNodes(a)), (std::vector<std::string>{"A1", "A1b", "A2"}));
    EXPECT_TRUE(GetChildNodes(b1).empty());

    tree.show();
    tree.SetExpanded(a, true);
    // Index 2 is "A2". "A1" and "B" were never expanded, so "A1x" and "B1" are missing from the
    // visible nodes as well.
    tree.SetNodeVisible(a->Children[2].get(), false);
    EXPECT_EQ(Texts(tree, GetAllVisibleVSTNodes(&tree)),
              (std::vector<std::string>{"Z", "A", "A1", "A1b", "B"}))
        << "collapsed branches and hidden nodes are left out";

    // Visibility plays no part here: "A2" is hidden and is still collected.
    TNodeArray nodes = GetChildNodes(a);
    AppendNodesToNodes(nodes, GetChildNodes(b));
    EXPECT_EQ(Texts(tree, nodes), (std::vector<std::string>{"A1", "A1b", "A2", "B1"}));
    EXPECT_EQ(CompareBoolean(false, true), -1);
    EXPECT_EQ(CompareBoolean(true, false), 1);
    EXPECT_EQ(CompareBoolean(true, true), 0);
}

TEST(VirtualTreeTest, RecordsAreReleasedThroughTheFreeNodeEvent) {
    struct TServerRecord {
        std::string Name;
        int Port = 0;
    };
    std::vector<std::string> freed;
    {
        // The inner scope ends the tree's life while the list of freed names still exists, so the
        // release of the remaining nodes can be recorded too.
        TQZVirtualStringTree tree;
        tree.OnFreeNode = [&](TQZVirtualStringTree*, PVirtualNode node) {
            // The record must still be readable when the event runs. A node without one would show
            // up as "?" in the list.
            freed.push_back(GetVSTRecord<TServerRecord>(node) ? GetVSTRecord<TServerRecord>(node)->Name
                                                              : "?");
        };
        // The returned pointer leads to the record held by the node, so the name written through
        // it is the one the free event reads.
        TServerRecord* gate = AddVSTRecord<TServerRecord>(&tree, amAddChildLast);
        gate->Name = "Gate";
        PVirtualNode gateNode = tree.GetFirst();
        InsertVSTRecord<TServerRecord>(&tree, gateNode, amAddChildLast, {"Gate/IR", 80});
        InsertVSTCheckRecord<TServerRecord>(&tree, true, nullptr, amAddChildLast, {"Yard", 81});
        tree.AddChild(nullptr); // not added through the helpers: no free-node event
        // GetNext goes down before it goes on: from Gate to Gate/IR, and from there to Yard, whose
        // checked state comes from the flag passed when it was added.
        EXPECT_EQ(GetVSTRecord<TServerRecord>(tree.GetNext(gateNode))->Port, 80);
        EXPECT_EQ(tree.GetNext(tree.GetNext(gateNode))->CheckState, csCheckedNormal);
        tree.DeleteNode(gateNode);
        // Children are released before their parent, so a handler that looks at the parent still
        // finds it.
        EXPECT_EQ(freed, (std::vector<std::string>{"Gate/IR", "Gate"}));
    }
    EXPECT_EQ(freed, (std::vector<std::string>{"Gate/IR", "Gate", "Yard"}));
}

TEST(VirtualTreeTest, NodesAddedInOneBatchMatchNodesAddedOneByOne) {
    TQZVirtualStringTree tree;
    tree.AddColumn({"Name", 100, 10, kDefaultColumnOptions, 0x00FFFFFF});
    tree.OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int, std::string& text) {
        if (const int* value = GetVSTRecord<int>(node)) text = std::to_string(*value);
    };
    int freed = 0;
    tree.OnFreeNode = [&](TQZVirtualStringTree*, PVirtualNode) { ++freed; };
    InsertVSTRecord<int>(&tree, nullptr, amAddChildLast, 0);
    // The return value is only tested for success; the node itself is picked up as the second one
    // in tree order.
    PVirtualNode parent =
        InsertVSTRecord<int>(&tree, nullptr, amAddChildLast, 1) ? tree.GetNext(tree.GetFirst()) : nullptr;
    ASSERT_TRUE(parent);
    tree.resize(200, 300);
    tree.show();
    int inserted = 0;
    // Connected after the first two nodes were added, so only the batches are counted.
    QObject::connect(tree.model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });

    // An empty batch returns no nodes and inserts no rows, which is why three calls lead to a
    // count of two.
    EXPECT_TRUE(AddVSTNodes(&tree, nullptr, {}).empty());
    const std::vector<PVirtualNode> top = AddVSTNodes(&tree, nullptr, {2, 3, 4});
    const std::vector<PVirtualNode> children = AddVSTNodes(&tree, parent, {10, 11});
    EXPECT_EQ(inserted, 2) << "one model insert a batch";
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(children.size(), 2u);
    // 2, 3 and 4 are appended at the top level, while 10 and 11 go below 1 and so come before them
    // in tree order.
    EXPECT_EQ(Texts(tree, GetAllVSTNodes(&tree)),
              (std::vector<std::string>{"0", "1", "10", "11", "2", "3", "4"}));
    EXPECT_EQ(tree.model()->rowCount({}), 5);
    EXPECT_EQ(tree.model()->rowCount(tree.IndexOf(parent)), 2);
    for (PVirtualNode node : GetAllVSTNodes(&tree)) {
        // The rule that row lookups depend on: a node stands in its parent's Children at its own
        // Index. It holds for top-level nodes too, whose Parent is therefore not null.
        EXPECT_EQ(node->Parent->Children[size_t(node->Index)].get(), node);
        // IndexOf and NodeOf have to undo each other for every node.
        EXPECT_EQ(tree.NodeOf(tree.IndexOf(node)), node);
        EXPECT_EQ(tree.model()->data(tree.IndexOf(node)).toString().toStdString(), tree.Text(node, 0));
    }
    // Inserting before and after them keeps every index right.
    tree.InsertNode(top[0], amInsertBefore, 99);
    // The insert moves 2, 3 and 4 one row down, and this delete moves 11 from row 1 to row 0; each
    // Index has to follow.
    tree.DeleteNode(children[0]);
    for (PVirtualNode node : GetAllVSTNodes(&tree))
        EXPECT_EQ(node->Parent->Children[size_t(node->Index)].get(), node);
    // Two single nodes and five from the batches make seven. Node 10 was counted when it was
    // deleted, and Clear accounts for the other six.
    tree.Clear();
    EXPECT_EQ(freed, 7) << "batch nodes carry initial user data; the one InsertNode node does not";
}

TEST(VirtualTreeTest, HiddenRowsFollowTheirNodesAndAnUpdateRepaintsEveryNode) {
    TQZVirtualStringTree tree;
    tree.AddColumn({"Name", 100, 10, kDefaultColumnOptions, 0x00FFFFFF});
    tree.AddColumn({"Value", 100, 10, kDefaultColumnOptions, 0x00FFFFFF});
    tree.OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int, std::string& text) {
        if (const int* value = GetVSTRecord<int>(node)) text = std::to_string(*value);
    };
    // Reads both records without a null test, so every node that gets compared must carry an int.
    // The values are small enough to subtract without overflow.
    tree.OnCompareNodes = [](TQZVirtualStringTree*, PVirtualNode a, PVirtualNode b, int, int& result) {
        result = *GetVSTRecord<int>(a) - *GetVSTRecord<int>(b);
    };
    const std::vector<PVirtualNode> top = AddVSTNodes(&tree, nullptr, {3, 1, 4, 5});
    const std::vector<PVirtualNode> children = AddVSTNodes(&tree, top[2], {9, 2, 6});
    // The view is asked by row and parent, the node by its own flag; equal answers mean a
    // contradiction, because a hidden row needs Visible to be false.
    auto viewAgrees = [&] {
        for (PVirtualNode node : GetAllVSTNodes(&tree))
            if (tree.isRowHidden(node->Index, tree.IndexOf(node->Parent)) == node->Visible) return false;
        return true;
    };
    tree.SetNodeVisible(top[1], false);
    tree.SetNodeVisible(children[0], false);
    tree.SetNodeVisible(top[1], false); // again: nothing changes
    EXPECT_TRUE(viewAgrees());
    // Rows inserted before them, a sort and a delete move the hidden rows; the view's hiding moves along.
    tree.InsertNode(top[0], amInsertBefore, 7);
    // Node 1 is hidden at row 1, moves to row 2 when 7 is inserted, and to row 0 when the top
    // level is sorted to 1, 3, 4, 5, 7. Hiding tied to a row number would now cover another node.
    tree.SortTree(0, sdAscending);
    tree.DeleteNode(children[2]);
    EXPECT_TRUE(viewAgrees());
    // Sorting moves nodes without creating them anew, so the pointers from the batch still lead to
    // the same values.
    EXPECT_EQ(tree.model()->data(tree.IndexOf(top[1])).toString(), "1");
    tree.SetNodeVisible(top[1], true);
    tree.SetNodeVisible(children[0], true);
    EXPECT_TRUE(viewAgrees());
    EXPECT_FALSE(tree.isRowHidden(top[1]->Index, {}));

    // Changes inside an update are announced at its end for every node and column, children included.
    std::set<std::pair<PVirtualNode, int>> changed;
    // One signal covers a rectangle of rows and columns below a single parent. It is broken up
    // into node and column pairs, and the set lets cells that are announced twice count once.
    QObject::connect(tree.model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         ASSERT_EQ(from.parent(), to.parent());
                         for (int row = from.row(); row <= to.row(); ++row)
                             for (int column = from.column(); column <= to.column(); ++column)
                                 changed.insert({tree.NodeOf(from.siblingAtRow(row)), column});
                     });
    tree.BeginUpdate();
    for (PVirtualNode node : GetAllVSTNodes(&tree))
        tree.SetText(node, 1, "x");
    EXPECT_TRUE(changed.empty()) << "nothing announced inside the update";
    tree.EndUpdate();
    // Only column 1 was written, yet both columns are expected: five top-level nodes and two
    // children times two columns make 14 pairs.
    std::set<std::pair<PVirtualNode, int>> every;
    for (PVirtualNode node : GetAllVSTNodes(&tree))
        for (int column = 0; column < 2; ++column)
            every.insert({node, column});
    EXPECT_EQ(changed, every);
}

TEST(VirtualTreeTest, RadioButtonsAreCheckedOneAtATimeByTheUser) {
    TQZVirtualStringTree tree;
    tree.AddColumn({"Name", 100, 10, kDefaultColumnOptions, 0x00FFFFFF});
    std::vector<PVirtualNode> radios;
    for (int i = 0; i < 3; ++i) {
        radios.push_back(InsertVSTCheckNode(&tree, false, nullptr, amAddChildLast, i));
        tree.SetCheckType(radios.back(), ctRadioButton);
    }
    // A checked check box among the radio buttons, to show that the rule of one checked sibling
    // passes it by. The child below the first radio button shows whether checks still spread into
    // the branch.
    PVirtualNode box = InsertVSTCheckNode(&tree, true, nullptr, amAddChildLast, 3);
    PVirtualNode child = InsertVSTCheckNode(&tree, false, radios[0], amAddChildLast, 4);
    tree.OnChecked = &TQZVirtualTreeEvents::VSTChecked;
    std::vector<PVirtualNode> checked;
    // Kept so that the recording handler can pass each node on; without that the child would no
    // longer follow its radio button.
    auto previous = tree.OnChecked;
    tree.OnChecked = [&](TQZVirtualStringTree* t, PVirtualNode node) {
        checked.push_back(node);
        previous(t, node);
    };
    // Returns what the model answers; false means that it refused the change.
    auto click = [&](PVirtualNode node, Qt::CheckState state) {
        return tree.model()->setData(tree.IndexOf(node), state, Qt::CheckStateRole);
    };
    EXPECT_TRUE(tree.model()->flags(tree.IndexOf(radios[1])) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(tree.model()->data(tree.IndexOf(radios[1]), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    EXPECT_TRUE(click(radios[0], Qt::Checked));
    EXPECT_EQ(child->CheckState, csMixedNormal) << "the shared handler still runs";
    EXPECT_TRUE(click(radios[1], Qt::Checked));
    EXPECT_EQ(radios[0]->CheckState, csUncheckedNormal);
    EXPECT_EQ(child->CheckState, csUncheckedNormal);
    EXPECT_EQ(radios[1]->CheckState, csCheckedNormal);
    EXPECT_EQ(box->CheckState, csCheckedNormal) << "a sibling check box is no radio button";
    EXPECT_FALSE(click(radios[1], Qt::Unchecked)) << "a click on the checked one keeps it";
    EXPECT_EQ(radios[1]->CheckState, csCheckedNormal);
    // Clicking the second button also unchecks the first, and that is reported as well, after the
    // clicked one. The refused click adds no entry.
    EXPECT_EQ(checked, (std::vector<PVirtualNode>{radios[0], radios[1], radios[0]}));
    // Set by code, the same rule holds.
    tree.SetCheckState(radios[2], csCheckedNormal);
    EXPECT_EQ(radios[1]->CheckState, csUncheckedNormal);

    // Drawn as a radio button (a picture to look at beside the test output).
    tree.resize(200, 120);
    tree.show();
    tree.expandAll();
    // Lets the pending show and layout events run, so that the picture is taken of a finished
    // view.
    QCoreApplication::processEvents();
    const QImage image = tree.grab().toImage();
    EXPECT_FALSE(image.isNull());
    image.save(QString::fromStdString(TestOutputPath("virtual-tree-radio-buttons.png")));
}

TEST(VirtualTreeTest, ReadOnlyColumnsAndTheNodeUnderTheCursor) {
    TQZVirtualStringTree tree;
    AddVSTColumn(&tree, "Name", 100, 10, kDefaultColumnOptions);
    AddVSTColumn(&tree, "Hidden", 100, 10, kDefaultColumnOptions);
    // A node with a check box is needed here, because read-only shows in the model as the loss of
    // the user-checkable flag.
    PVirtualNode node = InsertVSTCheckNode(&tree, false, nullptr, amAddChildLast, {});
    tree.SetText(node, 0, "Gate");
    EXPECT_FALSE(IsVSTReadOnly(&tree));
    SetVSTReadOnly(&tree, true);
    EXPECT_TRUE(IsVSTReadOnly(&tree));
    EXPECT_FALSE(tree.model()->flags(tree.IndexOf(node)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(IsVSTColumnVisible(&tree, 1));
    HideVSTColumn(&tree, 1);
    EXPECT_FALSE(IsVSTColumnVisible(&tree, 1));
    // The helper and the Qt view are asked separately, as both must take the column for hidden.
    EXPECT_TRUE(tree.isColumnHidden(1));

    tree.resize(200, 200);
    tree.show();
    // GetNodeByScreenPoint takes no point and goes by the mouse cursor, so the cursor is really
    // moved. visualRect is relative to the viewport and has to be mapped to the screen.
    QCursor::setPos(tree.viewport()->mapToGlobal(tree.visualRect(tree.IndexOf(node)).center()));
    EXPECT_EQ(GetNodeByScreenPoint(&tree), node);
    // Height 190 lies below the only row, and a place without a node gives null.
    QCursor::setPos(tree.viewport()->mapToGlobal(QPoint(5, 190)));
    EXPECT_EQ(GetNodeByScreenPoint(&tree), nullptr);
}

} // namespace

} // namespace QZVirtualTreeUtils_test
