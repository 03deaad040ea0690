/*
 * Gives TQZVirtualStringTree instances their shared set-up, event handlers and node helpers. The
 * set-up functions put the static handlers into a tree's event slots; from then on a header click
 * chooses column and direction and asks the tree to sort, with the text comparison installed
 * alongside it. The collectors walk Children downwards or climb Parent links and return plain
 * pointers that own nothing, so a result is usable only while its nodes stay in the tree. No state
 * is kept here: it all lives in the tree and its node records.
 */
#include "uikit/QZVirtualTreeUtils.h"

#include <QCursor>
#include <QString>

namespace {

// Puts each node before its own descendants: with children A and B, where A has a child A1, the
// order is A, A1, B. The starting node itself is not added.
void CollectSubChildren(PVirtualNode node, TNodeArray& nodes) {
    for (auto& child : node->Children) {
        nodes.push_back(child.get());
        CollectSubChildren(child.get(), nodes);
    }
}

// Depth first; a child that does not match is left out together with its subtree.
void CollectMatching(PVirtualNode node, TCheckState state, bool inState, TNodeArray& nodes) {
    for (auto& child : node->Children) {
        // One test serves both collectors. With inState true, a child in the given state passes;
        // with inState false, that same child is skipped and one in another state passes. The skip
        // comes before the recursion, which is what cuts off the subtree.
        if ((child->CheckState == state) != inState) continue;
        nodes.push_back(child.get());
        CollectMatching(child.get(), state, inState, nodes);
    }
}

// Within one update: every descendant in From becomes To; only subtrees of changed nodes are entered.
void ChangeDescendants(TQZVirtualStringTree* tree, PVirtualNode node, TCheckState from, TCheckState to) {
    for (auto& child : node->Children) {
        // For From unchecked and To mixed, a checked child stays as it is, and so do the unchecked
        // nodes below it.
        if (child->CheckState != from) continue;
        child->CheckState = to;
        ChangeDescendants(tree, child.get(), from, to);
    }
}

} // namespace

void TQZVirtualTreeEvents::VSTHeaderClick(TQZVirtualStringTree* tree, int column) {
    if (!tree || column < 0 || column >= tree->ColumnCount()) return;
    if (column == tree->SortColumn()) {
        tree->SetSortDirection(tree->SortDirection() == sdAscending ? sdDescending : sdAscending);
    } else {
        // The old sort index is used only while it names an existing column; a negative or too
        // large one has no tint to undo.
        if (tree->SortColumn() >= 0 && tree->SortColumn() < tree->ColumnCount()) {
            tree->Column(tree->SortColumn()).Options |= coParentColor;
            tree->UpdateColumn(tree->SortColumn());
        }
        tree->SetSortColumn(column);
        tree->SetSortDirection(sdDescending);
    }
    TQZVirtualTreeColumn& sortColumn = tree->Column(column);
    sortColumn.Color = kSortColumnColor;
    // The flag stands for the tree's own colour, so it has to go for the tint set above to count.
    sortColumn.Options &= ~uint32_t(coParentColor);
    tree->UpdateColumn(column);
    tree->SortTree(tree->SortColumn(), tree->SortDirection());
}

void TQZVirtualTreeEvents::VSTGetHint(TQZVirtualStringTree* tree, PVirtualNode node, int column,
                                      std::string& hint) {
    hint = tree ? tree->Text(node, column) : std::string();
}

void TQZVirtualTreeEvents::VSTCompareNodes(TQZVirtualStringTree* tree, PVirtualNode node1, PVirtualNode node2,
                                           int column, int& result) {
    // Cells are compared as text: "abc" and "ABC" give 0, and "10" sorts before "9". Only the sign
    // of the result has a meaning.
    result = QString::fromStdString(tree->Text(node1, column))
                 .compare(QString::fromStdString(tree->Text(node2, column)), Qt::CaseInsensitive);
}

void TQZVirtualTreeEvents::VSTChecking(TQZVirtualStringTree* tree, PVirtualNode node, TCheckState& newState,
                                       bool& allowed) {
    (void)allowed;
    // A node directly under RootNode is exempt and can become unchecked. For deeper nodes the
    // change is redirected rather than refused, so allowed stays as the caller set it.
    if (newState == csUncheckedNormal && node && node->Parent && node->Parent != tree->RootNode() &&
        node->Parent->CheckState != csUncheckedNormal)
        newState = csMixedNormal;
}

void TQZVirtualTreeEvents::VSTChecked(TQZVirtualStringTree* tree, PVirtualNode node) {
    if (!tree || !node) return;
    tree->BeginUpdate();
    try {
        // The node's own new state picks the direction. A mixed node matches neither branch: no
        // descendant changes, and only the repaint at the end takes place.
        if (node->CheckState == csCheckedNormal)
            ChangeDescendants(tree, node, csUncheckedNormal, csMixedNormal);
        else if (node->CheckState == csUncheckedNormal)
            ChangeDescendants(tree, node, csMixedNormal, csUncheckedNormal);
    } catch (...) {
        // BeginUpdate must be paired with EndUpdate even when the walk throws, or the tree would
        // stay in its update state.
        tree->EndUpdate();
        throw;
    }
    tree->EndUpdate();
    tree->InvalidateBranch(node);
}

void UpdateSubNodesCheckState(TQZVirtualStringTree* tree, PVirtualNode node) {
    TQZVirtualTreeEvents::VSTChecked(tree, node);
}

void InitVirtualTreeSorting(TQZVirtualStringTree* tree) {
    if (!tree->OnHeaderClick) tree->OnHeaderClick = &TQZVirtualTreeEvents::VSTHeaderClick;
    if (!tree->OnCompareNodes) tree->OnCompareNodes = &TQZVirtualTreeEvents::VSTCompareNodes;
}

void InitVirtualTree(TQZVirtualStringTree* tree, int nodeDataSize) {
    if (!tree) return;
    // Sorting is set up for AutoSort, or for a header that is both visible and shows sort glyphs.
    // Columns have to be added before this call: with none, no sort handler is installed.
    const bool headerSorts = (tree->HeaderOptions & hoVisible) && (tree->HeaderOptions & hoShowSortGlyphs);
    if ((tree->AutoSort || headerSorts) && tree->ColumnCount() > 0) InitVirtualTreeSorting(tree);
    // HintMode and ShowHint change only together with the handler, so a tree with its own
    // OnGetHint keeps its hint settings.
    if (!tree->OnGetHint) {
        tree->HintMode = hmTooltip;
        tree->ShowHint = true;
        tree->OnGetHint = &TQZVirtualTreeEvents::VSTGetHint;
    }
    tree->NodeDataSize = nodeDataSize;
}

PVirtualNode InsertVSTNode(TQZVirtualStringTree* tree, PVirtualNode parent, TVTNodeAttachMode attachMode,
                           std::any userData) {
    PVirtualNode node = tree->InsertNode(parent, attachMode, std::move(userData));
    // The flag is set even when userData is empty, as it is when AddVSTNode calls. A null from
    // InsertNode is handed on, so callers must test the result.
    if (node) node->InitialUserData = true;
    return node;
}

std::vector<PVirtualNode> AddVSTNodes(TQZVirtualStringTree* tree, PVirtualNode parent,
                                      std::vector<std::any> userData) {
    std::vector<PVirtualNode> nodes = tree->AddChildren(parent, std::move(userData));
    for (PVirtualNode node : nodes)
        node->InitialUserData = true;
    return nodes;
}

PVirtualNode AddVSTNode(TQZVirtualStringTree* tree, PVirtualNode parent, TVTNodeAttachMode attachMode) {
    return InsertVSTNode(tree, parent, attachMode, {});
}

PVirtualNode InsertVSTCheckNode(TQZVirtualStringTree* tree, bool checked, PVirtualNode parent,
                                TVTNodeAttachMode attachMode, std::any userData) {
    PVirtualNode node = InsertVSTNode(tree, parent, attachMode, std::move(userData));
    if (node) {
        // These fields are written straight into the record after the insert, not through the
        // tree's setters, so the repaint must be requested here.
        node->CheckType = ctCheckBox;
        node->CheckState = checked ? csCheckedNormal : csUncheckedNormal;
        tree->RepaintNode(node);
    }
    return node;
}

TNodeArray GetAllVSTNodes(TQZVirtualStringTree* tree) {
    return GetAllSubChildNodes(tree->RootNode());
}

TNodeArray GetAllVisibleVSTNodes(TQZVirtualStringTree* tree) {
    TNodeArray nodes;
    // A node counts only if it is visible itself and each ancestor below the root is both visible
    // and expanded. One collapsed grandparent is enough to leave it out. Scrolling plays no part.
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        bool shown = node->Visible;
        for (PVirtualNode parent = node->Parent; shown && parent && parent != tree->RootNode();
             parent = parent->Parent)
            shown = parent->Visible && tree->Expanded(parent);
        if (shown) nodes.push_back(node);
    }
    return nodes;
}

TNodeArray GetAllSubChildNodes(PVirtualNode node) {
    TNodeArray nodes;
    if (node) CollectSubChildren(node, nodes);
    return nodes;
}

TNodeArray GetAllCheckStatedSubChildNodes(PVirtualNode node, TCheckState state) {
    TNodeArray nodes;
    if (node) CollectMatching(node, state, true, nodes);
    return nodes;
}

TNodeArray GetAllNotCheckStatedSubChildNodes(PVirtualNode node, TCheckState state) {
    TNodeArray nodes;
    if (node) CollectMatching(node, state, false, nodes);
    return nodes;
}

TNodeArray GetAllCheckStatedNodes(TQZVirtualStringTree* tree, TCheckState state) {
    TNodeArray nodes;
    // Filters the flat list, so a matching node is found even below one that does not match,
    // unlike in GetAllCheckStatedSubChildNodes.
    for (PVirtualNode node : GetAllVSTNodes(tree))
        if (node->CheckState == state) nodes.push_back(node);
    return nodes;
}

TNodeArray GetAllNotCheckStatedNodes(TQZVirtualStringTree* tree, TCheckState state) {
    TNodeArray nodes;
    for (PVirtualNode node : GetAllVSTNodes(tree))
        if (node->CheckState != state) nodes.push_back(node);
    return nodes;
}

TNodeArray GetChildNodes(PVirtualNode node) {
    TNodeArray nodes;
    if (!node) return nodes;
    // Each child is stored at its own Index, so the result follows Index rather than the order of
    // Children. This relies on the indexes running from 0 to the child count less one, without
    // gaps or repeats.
    nodes.resize(node->Children.size());
    for (auto& child : node->Children)
        nodes[size_t(child->Index)] = child.get();
    return nodes;
}

void AppendNodesToNodes(TNodeArray& nodes, const TNodeArray& more) {
    nodes.insert(nodes.end(), more.begin(), more.end());
}

PVirtualNode GetNodeByScreenPoint(TQZVirtualStringTree* tree) {
    // Uses the cursor position at the moment of the call, converted from screen to viewport
    // coordinates.
    return tree->GetNodeAt(tree->viewport()->mapFromGlobal(QCursor::pos()));
}

void CheckVSTNode(PVirtualNode node, bool checked, bool makeCheckBox) {
    if (!node) return;
    if (makeCheckBox) node->CheckType = ctCheckBox;
    node->CheckState = checked ? csCheckedNormal : csUncheckedNormal;
}

void CheckVSTNode(TQZVirtualStringTree* tree, PVirtualNode node, bool checked, bool makeCheckBox) {
    if (!node) return;
    if (makeCheckBox) tree->SetCheckType(node, ctCheckBox);
    tree->SetCheckState(node, checked ? csCheckedNormal : csUncheckedNormal);
}

void SetAllVSTNodesCheckState(TQZVirtualStringTree* tree, TCheckState state) {
    tree->BeginUpdate();
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        node->CheckState = state;
    tree->EndUpdate();
}

void ShowAndSelectNode(TQZVirtualStringTree* tree, PVirtualNode node) {
    if (!node) return;
    tree->ScrollIntoView(node);
    tree->SetSelected(node, true);
    tree->SetFocusedNode(node);
}

int CompareBoolean(bool a, bool b) {
    return a == b ? 0 : (a ? 1 : -1);
}

bool IsVSTReadOnly(TQZVirtualStringTree* tree) {
    return tree->ReadOnly();
}
void SetVSTReadOnly(TQZVirtualStringTree* tree, bool readOnly) {
    tree->SetReadOnly(readOnly);
}

int AddVSTColumn(TQZVirtualStringTree* tree, const std::string& caption, int width, int minWidth,
                 TVTColumnOptions options) {
    TQZVirtualTreeColumn column;
    column.Text = caption;
    column.Width = width;
    column.MinWidth = minWidth;
    // Replaces the column's default options as a whole, so a column meant to be seen needs
    // coVisible among them.
    column.Options = options;
    return tree->AddColumn(column);
}

void HideVSTColumn(TQZVirtualStringTree* tree, int column) {
    // Clears just the one bit; the column keeps its index and other options. The index is not
    // checked here, so it must be valid.
    tree->Column(column).Options &= ~uint32_t(coVisible);
    tree->UpdateColumn(column);
}

bool IsVSTColumnVisible(TQZVirtualStringTree* tree, int column) {
    return (tree->Column(column).Options & coVisible) != 0;
}
