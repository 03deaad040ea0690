#pragma once
// The client's list and tree control: a QTreeView over a model of our own whose nodes carry what the
// pages rely on (a tri-state check box, a hidden flag, an expanded flag, user data released through the
// free-node event, per-column texts), with the event hooks the common tree handlers plug into (header
// click, hint, node comparison, checking and checked, cell text, free node).
//
// A node is reached through a plain pointer (PVirtualNode) that stays valid until the node is deleted.
// UI thread only.
#include <QFont>
#include <QTreeView>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TCheckState : int32_t { csUncheckedNormal, csCheckedNormal, csMixedNormal };
// A radio button is checked by the user only (a click on a checked one does nothing); checking one unchecks
// the radio buttons among its siblings.
enum TCheckType : int32_t { ctNone, ctCheckBox, ctRadioButton };
enum TVTNodeAttachMode : int32_t {
    amNoWhere,
    amInsertBefore,
    amInsertAfter,
    amAddChildFirst,
    amAddChildLast
};
enum TSortDirection : int32_t { sdAscending, sdDescending };
enum TVTHintMode : int32_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };

inline constexpr int NoColumn = -1;

class TQZVirtualStringTree;
class TQZVirtualTreeModel;

struct TQZVirtualNode {
    TQZVirtualNode* Parent = nullptr;
    int Index = 0; // position among its siblings
    TCheckState CheckState = csUncheckedNormal;
    TCheckType CheckType = ctNone;
    bool Visible = true;
    bool InitialUserData = false; // the free-node event runs for it
    std::any Data;                // the node's record
    std::vector<std::string> Texts;
    std::vector<std::unique_ptr<TQZVirtualNode>> Children;

    int ChildCount() const { return int(Children.size()); }
    TQZVirtualNode* FirstChild() const { return Children.empty() ? nullptr : Children.front().get(); }
};
using PVirtualNode = TQZVirtualNode*;
using TNodeArray = std::vector<PVirtualNode>;

// Column option bits.
enum TVTColumnOption : uint32_t {
    coVisible = 1u << 0,
    coResizable = 1u << 1,
    coAllowClick = 1u << 2,
    coParentColor = 1u << 3,
};
using TVTColumnOptions = uint32_t;
inline constexpr TVTColumnOptions kDefaultColumnOptions =
    coVisible | coResizable | coAllowClick | coParentColor;

// A header column. Color is a system colour (0x00BBGGRR); it paints the column's cells unless the column
// takes its tree's colour (coParentColor).
struct TQZVirtualTreeColumn {
    std::string Text;
    int Width = 50;
    int MinWidth = 10;
    TVTColumnOptions Options = kDefaultColumnOptions;
    uint32_t Color = 0x00FFFFFF;
};

// Header option bits.
enum TVTHeaderOption : uint32_t { hoVisible = 1u << 0, hoShowSortGlyphs = 1u << 1 };

class TQZVirtualStringTree : public QTreeView {
    Q_OBJECT
  public:
    using THeaderClickEvent = std::function<void(TQZVirtualStringTree*, int column)>;
    using TGetHintEvent =
        std::function<void(TQZVirtualStringTree*, PVirtualNode, int column, std::string& hint)>;
    using TCompareEvent =
        std::function<void(TQZVirtualStringTree*, PVirtualNode, PVirtualNode, int column, int& result)>;
    using TCheckingEvent =
        std::function<void(TQZVirtualStringTree*, PVirtualNode, TCheckState& newState, bool& allowed)>;
    using TNodeEvent = std::function<void(TQZVirtualStringTree*, PVirtualNode)>;
    using TGetTextEvent =
        std::function<void(TQZVirtualStringTree*, PVirtualNode, int column, std::string& text)>;
    // Asked for a cell's font (it starts as the tree's font); a page makes rows bold with it.
    using TPaintTextEvent = std::function<void(TQZVirtualStringTree*, PVirtualNode, int column, QFont& font)>;

    explicit TQZVirtualStringTree(QWidget* parent = nullptr);
    ~TQZVirtualStringTree() override;

    // Events. "Has a handler of its own" means the event is set.
    THeaderClickEvent OnHeaderClick;
    TGetHintEvent OnGetHint;
    TCompareEvent OnCompareNodes;
    TCheckingEvent OnChecking;
    TNodeEvent OnChecked;
    TNodeEvent OnFreeNode;
    TGetTextEvent OnGetText;
    TPaintTextEvent OnPaintText;

    // Options.
    bool AutoSort = false;
    bool ShowHint = false;
    TVTHintMode HintMode = hmDefault;
    int NodeDataSize = 0; // kept for the pages; records are typed, so nothing depends on it
    uint32_t HeaderOptions = 0;
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);

    // Columns.
    int ColumnCount() const { return int(m_columns.size()); }
    TQZVirtualTreeColumn& Column(int index) { return m_columns.at(size_t(index)); }
    int AddColumn(const TQZVirtualTreeColumn& column);
    void UpdateColumn(int index); // after a change to Column(index)
    void SetHeaderVisible(bool visible);
    int SortColumn() const { return m_sortColumn; }
    TSortDirection SortDirection() const { return m_sortDirection; }
    void SetSortColumn(int column);
    void SetSortDirection(TSortDirection direction);
    // Sorts the children of Node (the whole tree when null) and their subtrees by OnCompareNodes (the
    // case-insensitive cell texts without a handler); stable.
    void Sort(PVirtualNode node, int column, TSortDirection direction);
    void SortTree(int column, TSortDirection direction) { Sort(nullptr, column, direction); }

    // Nodes. Parent null: the top level.
    PVirtualNode RootNode() const { return m_root.get(); }
    PVirtualNode InsertNode(PVirtualNode node, TVTNodeAttachMode mode, std::any userData = {});
    PVirtualNode AddChild(PVirtualNode parent, std::any userData = {});
    // Appends one child per record to Parent (null: the top level) in a single model insert; the new nodes
    // in order (none for no records). What many AddChild calls would give, without a view update per row.
    std::vector<PVirtualNode> AddChildren(PVirtualNode parent, std::vector<std::any> userData);
    void DeleteNode(PVirtualNode node);
    void DeleteChildren(PVirtualNode node);
    void Clear();
    int TotalCount() const;
    PVirtualNode GetFirst() const;
    PVirtualNode GetNext(PVirtualNode node) const; // tree order
    void SetText(PVirtualNode node, int column, const std::string& text);
    std::string Text(PVirtualNode node, int column);

    // States through the tree (repaints; the check setter fires OnChecking and OnChecked; a radio button set
    // to checked unchecks its sibling radio buttons through the same setter).
    void SetCheckState(PVirtualNode node, TCheckState state);
    void SetCheckType(PVirtualNode node, TCheckType type);
    void SetNodeVisible(PVirtualNode node, bool visible);
    bool Expanded(PVirtualNode node) const;
    void SetExpanded(PVirtualNode node, bool expanded);
    void SetSelected(PVirtualNode node, bool selected);
    bool Selected(PVirtualNode node) const;
    int SelectedCount() const;
    PVirtualNode FocusedNode() const;
    void SetFocusedNode(PVirtualNode node);
    void ScrollIntoView(PVirtualNode node);
    void RepaintNode(PVirtualNode node);
    void InvalidateBranch(PVirtualNode node);

    // Updates: changes inside are painted once, at the last EndUpdate.
    void BeginUpdate() { ++m_updateCount; }
    void EndUpdate();
    bool IsUpdating() const { return m_updateCount > 0; }

    QModelIndex IndexOf(PVirtualNode node, int column = 0) const;
    PVirtualNode NodeOf(const QModelIndex& index) const;
    // The node under a point of the viewport; null when none.
    PVirtualNode GetNodeAt(const QPoint& viewportPoint) const;

    // Called by the model when the user clicks a check box or radio button.
    bool DoUserCheck(PVirtualNode node, TCheckState newState);

  private:
    friend class TQZVirtualTreeModel;
    void FreeNode(TQZVirtualNode& node);
    void SortChildren(PVirtualNode node, int column, TSortDirection direction);
    void OnSectionClicked(int logical);
    void ApplySortGlyph();

    std::unique_ptr<TQZVirtualNode> m_root;
    TQZVirtualTreeModel* m_model = nullptr;
    std::vector<TQZVirtualTreeColumn> m_columns;
    int m_sortColumn = NoColumn;
    TSortDirection m_sortDirection = sdAscending;
    int m_updateCount = 0;
    bool m_readOnly = false;
};
