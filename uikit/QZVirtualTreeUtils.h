#pragma once
// One common set-up and one set of helpers for every list and tree of the client
// (TQZVirtualStringTree): click-to-sort headers, a tool-tip showing the cell text, nodes whose data the
// free-node event releases, node collections in tree order, check-state helpers, and the shared handlers
// of the filter trees, where checking a node drives the mixed state in its branch.
#include <any>
#include <string>
#include <vector>

#include "uikit/QZVirtualStringTree.h"

// The tint of the column a tree is sorted by (system colour 0x00BBGGRR).
inline constexpr uint32_t kSortColumnColor = 0x00F7F7F7;

// Event handlers any tree can use (a class without instances).
class TQZVirtualTreeEvents {
  public:
    TQZVirtualTreeEvents() = delete;
    // The current sort column reverses its direction; another column gives the old one its tree's colour
    // back and becomes the sort column, descending. Then the sort column is tinted and the tree sorted.
    static void VSTHeaderClick(TQZVirtualStringTree* tree, int column);
    static void VSTGetHint(TQZVirtualStringTree* tree, PVirtualNode node, int column, std::string& hint);
    // Case-insensitive comparison of the two cells' texts.
    static void VSTCompareNodes(TQZVirtualStringTree* tree, PVirtualNode node1, PVirtualNode node2,
                                int column, int& result);
    // A node whose parent is checked or mixed cannot become unchecked: it becomes mixed.
    static void VSTChecking(TQZVirtualStringTree* tree, PVirtualNode node, TCheckState& newState,
                            bool& allowed);
    // Checked: unchecked descendants become mixed; unchecked: mixed descendants become unchecked. The walk
    // enters only the subtrees of nodes that changed.
    static void VSTChecked(TQZVirtualStringTree* tree, PVirtualNode node);
};

// Set-up. Installs each handler only where the tree has none of its own.
void InitVirtualTree(TQZVirtualStringTree* tree, int nodeDataSize);
void InitVirtualTreeSorting(TQZVirtualStringTree* tree);

// Adding nodes. Every added node carries initial user data, so the tree's free-node event runs for it.
PVirtualNode AddVSTNode(TQZVirtualStringTree* tree, PVirtualNode parent, TVTNodeAttachMode attachMode);
PVirtualNode InsertVSTNode(TQZVirtualStringTree* tree, PVirtualNode parent, TVTNodeAttachMode attachMode,
                           std::any userData);
// Appends one node per record under Parent in a single insert (initial user data, as InsertVSTNode).
std::vector<PVirtualNode> AddVSTNodes(TQZVirtualStringTree* tree, PVirtualNode parent,
                                      std::vector<std::any> userData);
PVirtualNode InsertVSTCheckNode(TQZVirtualStringTree* tree, bool checked, PVirtualNode parent,
                                TVTNodeAttachMode attachMode, std::any userData);
// The node's record: a T made in the node's data area.
template <class T>
T* AddVSTRecord(TQZVirtualStringTree* tree, PVirtualNode parent, TVTNodeAttachMode attachMode) {
    PVirtualNode node = InsertVSTNode(tree, parent, attachMode, T{});
    return node ? std::any_cast<T>(&node->Data) : nullptr;
}
template <class T> T* AddVSTRecord(TQZVirtualStringTree* tree, TVTNodeAttachMode attachMode) {
    return AddVSTRecord<T>(tree, nullptr, attachMode);
}
template <class T>
T* InsertVSTRecord(TQZVirtualStringTree* tree, PVirtualNode parent, TVTNodeAttachMode attachMode,
                   T userData) {
    PVirtualNode node = InsertVSTNode(tree, parent, attachMode, std::move(userData));
    return node ? std::any_cast<T>(&node->Data) : nullptr;
}
template <class T>
T* InsertVSTCheckRecord(TQZVirtualStringTree* tree, bool checked, PVirtualNode parent,
                        TVTNodeAttachMode attachMode, T userData) {
    PVirtualNode node = InsertVSTCheckNode(tree, checked, parent, attachMode, std::move(userData));
    return node ? std::any_cast<T>(&node->Data) : nullptr;
}
// The record of a node (null when it holds none of that type).
template <class T> T* GetVSTRecord(PVirtualNode node) {
    return node ? std::any_cast<T>(&node->Data) : nullptr;
}

// Node collections.
TNodeArray GetAllVSTNodes(TQZVirtualStringTree* tree);
TNodeArray GetAllVisibleVSTNodes(TQZVirtualStringTree* tree);
TNodeArray GetAllSubChildNodes(PVirtualNode node);
TNodeArray GetAllCheckStatedSubChildNodes(PVirtualNode node, TCheckState state);
TNodeArray GetAllNotCheckStatedSubChildNodes(PVirtualNode node, TCheckState state);
TNodeArray GetAllCheckStatedNodes(TQZVirtualStringTree* tree, TCheckState state);
TNodeArray GetAllNotCheckStatedNodes(TQZVirtualStringTree* tree, TCheckState state);
TNodeArray GetChildNodes(PVirtualNode node);
void AppendNodesToNodes(TNodeArray& nodes, const TNodeArray& more);
// The node under the mouse cursor; null when none.
PVirtualNode GetNodeByScreenPoint(TQZVirtualStringTree* tree);

// Check states and selection.
// Sets the node record directly (no repaint, no events).
void CheckVSTNode(PVirtualNode node, bool checked, bool makeCheckBox);
// The same through the tree: repaints and fires its check events.
void CheckVSTNode(TQZVirtualStringTree* tree, PVirtualNode node, bool checked, bool makeCheckBox);
void SetAllVSTNodesCheckState(TQZVirtualStringTree* tree, TCheckState state);
// After a node's check changed: a checked node moves its unchecked descendants to the mixed state, an
// unchecked one moves its mixed descendants back to unchecked (records only; the branch is repainted).
void UpdateSubNodesCheckState(TQZVirtualStringTree* tree, PVirtualNode node);
void ShowAndSelectNode(TQZVirtualStringTree* tree, PVirtualNode node);
// -1, 0 or 1, False before True.
int CompareBoolean(bool a, bool b);

// Options and columns.
bool IsVSTReadOnly(TQZVirtualStringTree* tree);
void SetVSTReadOnly(TQZVirtualStringTree* tree, bool readOnly);
int AddVSTColumn(TQZVirtualStringTree* tree, const std::string& caption, int width, int minWidth,
                 TVTColumnOptions options);
void HideVSTColumn(TQZVirtualStringTree* tree, int column);
bool IsVSTColumnVisible(TQZVirtualStringTree* tree, int column);
