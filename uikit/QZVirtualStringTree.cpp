/*
 * Shows a tree of heap nodes, owned from a hidden root downwards, through a Qt model whose indexes
 * carry raw node pointers. Changes to the structure go through the tree class, which wraps them in
 * the model's begin and end calls and keeps each node's Index equal to its place in Children,
 * because the model builds indexes from that number. Cell texts, fonts, hints and check clicks
 * travel from the view through the model to the tree's event hooks. BeginUpdate holds back only
 * the data-changed signals; inserts, removals and sorts still reach the view at once.
 */
#include "uikit/QZVirtualStringTree.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

#include "foundation/QZDebugLog.h"

// The model the view shows: every index points at its node; the tree owns the nodes.
class TQZVirtualTreeModel : public QAbstractItemModel {
  public:
    explicit TQZVirtualTreeModel(TQZVirtualStringTree* tree) : QAbstractItemModel(tree), m_tree(tree) {}

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        PVirtualNode parentNode = NodeOrRoot(parent);
        // Qt may probe outside the tree; an invalid index is the expected answer.
        if (row < 0 || row >= parentNode->ChildCount() || column < 0 || column >= columnCount(parent))
            return {};
        return createIndex(row, column, parentNode->Children[size_t(row)].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return {};
        PVirtualNode node = static_cast<PVirtualNode>(child.internalPointer());
        PVirtualNode parentNode = node->Parent;
        // The root has no row in the view, so a top-level node reports an invalid parent.
        if (!parentNode || parentNode == m_tree->RootNode()) return {};
        return createIndex(parentNode->Index, 0, parentNode);
    }
    int rowCount(const QModelIndex& parent) const override {
        // By Qt's convention only the first column has children; the other cells of a row report
        // none.
        if (parent.isValid() && parent.column() != 0) return 0;
        return NodeOrRoot(parent)->ChildCount();
    }
    // Never zero: a tree without defined columns still needs one to show its rows. AddColumn
    // depends on this.
    int columnCount(const QModelIndex&) const override { return std::max(1, m_tree->ColumnCount()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        PVirtualNode node = static_cast<PVirtualNode>(index.internalPointer());
        // Without defined columns the handlers get NoColumn (-1) instead of 0, so they can tell
        // the two cases apart.
        const int column = m_tree->ColumnCount() == 0 ? NoColumn : index.column();
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(m_tree->Text(node, column));
        case Qt::CheckStateRole:
            // Tests the index's own column, since the local one is -1 in a tree without columns.
            // An empty value means that no indicator is drawn.
            if (index.column() != 0 || node->CheckType == ctNone) return {};
            return node->CheckState == csCheckedNormal ? Qt::Checked
                   : node->CheckState == csMixedNormal ? Qt::PartiallyChecked
                                                       : Qt::Unchecked;
        case Qt::BackgroundRole:
            // The test for column >= 0 comes first because Column(-1) would throw. Red sits in the
            // lowest byte: 0x000000FF becomes QColor(255, 0, 0).
            if (column >= 0 && !(m_tree->Column(column).Options & coParentColor)) {
                const uint32_t c = m_tree->Column(column).Color; // 0x00BBGGRR
                return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
            }
            return {};
        case Qt::FontRole:
            if (m_tree->OnPaintText) {
                QFont font = m_tree->font();
                m_tree->OnPaintText(m_tree, node, column, font);
                return font;
            }
            return {};
        case Qt::ToolTipRole:
            if (m_tree->ShowHint && m_tree->OnGetHint) {
                std::string hint;
                m_tree->OnGetHint(m_tree, node, column, hint);
                return QString::fromStdString(hint);
            }
            return {};
        default:
            return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        // Check states are the only thing the view can write; DoUserCheck decides whether the
        // click counts.
        if (!index.isValid() || role != Qt::CheckStateRole) return false;
        PVirtualNode node = static_cast<PVirtualNode>(index.internalPointer());
        const auto state = Qt::CheckState(value.toInt());
        return m_tree->DoUserCheck(node, state == Qt::Checked            ? csCheckedNormal
                                         : state == Qt::PartiallyChecked ? csMixedNormal
                                                                         : csUncheckedNormal);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        PVirtualNode node = static_cast<PVirtualNode>(index.internalPointer());
        // A read-only tree still draws its check marks, because data() reports them regardless;
        // without this flag clicks on them do nothing.
        if (index.column() == 0 && node->CheckType != ctNone && !m_tree->ReadOnly())
            result |= Qt::ItemIsUserCheckable;
        return result;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= m_tree->ColumnCount())
            return {};
        return QString::fromStdString(m_tree->Column(section).Text);
    }

    PVirtualNode NodeOrRoot(const QModelIndex& index) const {
        return index.isValid() ? static_cast<PVirtualNode>(index.internalPointer()) : m_tree->RootNode();
    }
    QModelIndex IndexOf(PVirtualNode node, int column) const {
        // Qt names the top level by an invalid index, so the root can be passed wherever a parent
        // index is wanted.
        if (!node || node == m_tree->RootNode()) return {};
        return createIndex(node->Index, column, node);
    }
    void NodeChanged(PVirtualNode node) {
        // The signal is dropped, not queued: the last EndUpdate announces the whole tree instead.
        if (m_tree->IsUpdating()) return;
        emit dataChanged(IndexOf(node, 0), IndexOf(node, columnCount({}) - 1));
    }
    // One notification for each node's row of children (a rectangle of siblings), not one per node: a list
    // of 100,000 rows changes with one signal.
    void BranchChanged(PVirtualNode node) {
        if (m_tree->IsUpdating()) return;
        if (node != m_tree->RootNode()) NodeChanged(node);
        ChildrenChanged(node);
    }
    void ChildrenChanged(PVirtualNode node) {
        // front() and back() need at least one child.
        if (node->Children.empty()) return;
        const int last = columnCount({}) - 1;
        emit dataChanged(IndexOf(node->Children.front().get(), 0),
                         IndexOf(node->Children.back().get(), last));
        for (auto& child : node->Children)
            ChildrenChanged(child.get());
    }

    using QAbstractItemModel::beginInsertColumns;
    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::beginRemoveRows;
    using QAbstractItemModel::beginResetModel;
    using QAbstractItemModel::changePersistentIndex;
    using QAbstractItemModel::endInsertColumns;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::endRemoveRows;
    using QAbstractItemModel::endResetModel;
    using QAbstractItemModel::headerDataChanged;
    using QAbstractItemModel::persistentIndexList;

  private:
    TQZVirtualStringTree* m_tree;
};

namespace {
// Restores Index for the children from the given position on. It must run before any index is
// built for them: an insert at position 2 among five siblings renumbers 2 to 5 and leaves 0 and 1
// alone.
void Renumber(PVirtualNode parent, size_t from = 0) {
    for (size_t i = from; i < parent->Children.size(); ++i)
        parent->Children[i]->Index = int(i);
}

// Draws a radio button's indicator where the style puts the check box; everything else as usual.
class TQZVirtualTreeDelegate : public QStyledItemDelegate {
  public:
    TQZVirtualTreeDelegate(TQZVirtualStringTree* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        PVirtualNode node = m_tree->NodeOf(index);
        if (!node || index.column() != 0 || node->CheckType != ctRadioButton) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        // Fills in the text, the font and the check feature from the model; the style needs them
        // to work out where the indicator goes.
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        // The background is painted over the whole cell first, because the content drawn next
        // starts to the right of the indicator and would leave that strip bare.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        QStyleOptionViewItem rest = opt;
        // With the feature removed, the style draws no check box of its own. The content then
        // starts after the indicator: a right edge of 20 and a margin of 2 give a left edge of 20
        // + 1 + 2 = 23.
        rest.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        rest.rect.setLeft(check.right() + 1 +
                          style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget));
        style->drawControl(QStyle::CE_ItemViewItem, &rest, painter, widget);
        QStyleOptionButton radio;
        radio.rect = check;
        // Only csUncheckedNormal is drawn as off, so a mixed radio button looks checked.
        radio.state = (opt.state & (QStyle::State_Enabled | QStyle::State_Active)) |
                      (node->CheckState == csUncheckedNormal ? QStyle::State_Off : QStyle::State_On);
        style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, painter, widget);
    }

  private:
    TQZVirtualStringTree* m_tree;
};
} // namespace

TQZVirtualStringTree::TQZVirtualStringTree(QWidget* parent)
    : QTreeView(parent), m_root(std::make_unique<TQZVirtualNode>()) {
    // The model belongs to the tree as its QObject child. The root already exists here, which
    // matters because setModel makes the view ask for rows.
    m_model = new TQZVirtualTreeModel(this);
    setModel(m_model);
    setItemDelegate(new TQZVirtualTreeDelegate(this));
    // The view measures one row and uses that height for all, which keeps long lists quick; a
    // larger font from OnPaintText does not make its row taller.
    setUniformRowHeights(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->hide();
    connect(header(), &QHeaderView::sectionClicked, this, &TQZVirtualStringTree::OnSectionClicked);
}

TQZVirtualStringTree::~TQZVirtualStringTree() {
    // The free-node event sees every node while the tree still stands.
    try {
        // FreeNode only raises the event; the memory goes with m_root afterwards. An exception
        // leaving a destructor would end the program, hence the catch.
        for (auto& child : m_root->Children)
            FreeNode(*child);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZVirtualStringTree::SetReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    // The item flags depend on this setting, so the view is told to read every node again.
    m_model->BranchChanged(m_root.get());
}

int TQZVirtualStringTree::AddColumn(const TQZVirtualTreeColumn& column) {
    const int index = ColumnCount();
    // The model's column count is max(1, defined columns). The first column leaves it at 1, so
    // announcing an insert would promise the view a column that never appears; the second takes it
    // from 1 to 2.
    if (index > 0) m_model->beginInsertColumns({}, index, index);
    m_columns.push_back(column);
    if (index > 0)
        m_model->endInsertColumns();
    else {
        // The model showed one unnamed column before: the view keeps its count, only the header changes.
        emit m_model->headerDataChanged(Qt::Horizontal, 0, 0);
    }
    // Runs after the insert has ended, when the header has a section of this index to size.
    UpdateColumn(index);
    return index;
}

void TQZVirtualStringTree::UpdateColumn(int index) {
    // An index out of range throws std::out_of_range here, before the header is touched.
    const TQZVirtualTreeColumn& column = m_columns.at(size_t(index));
    // The header has one minimum for all its sections, so it is only ever lowered: columns with a
    // MinWidth of 30 and then 10 leave it at 10 or less.
    header()->setMinimumSectionSize(std::min(header()->minimumSectionSize(), column.MinWidth));
    // A Width below MinWidth is raised to it: 5 with a MinWidth of 10 gives 10.
    header()->resizeSection(index, std::max(column.Width, column.MinWidth));
    header()->setSectionResizeMode(index, column.Options & coResizable ? QHeaderView::Interactive
                                                                       : QHeaderView::Fixed);
    setColumnHidden(index, !(column.Options & coVisible));
    emit m_model->headerDataChanged(Qt::Horizontal, index, index);
    // The cells take their background from the column, so they change along with the header.
    m_model->BranchChanged(m_root.get());
}

// Keeps the option bit and the header widget in step; writing HeaderOptions directly changes only
// the bit.
void TQZVirtualStringTree::SetHeaderVisible(bool visible) {
    if (visible)
        HeaderOptions |= hoVisible;
    else
        HeaderOptions &= ~uint32_t(hoVisible);
    header()->setVisible(visible);
}

// Moves only the glyph in the header; the rows keep their order until Sort is called. The same
// goes for SetSortDirection.
void TQZVirtualStringTree::SetSortColumn(int column) {
    m_sortColumn = column;
    ApplySortGlyph();
}

void TQZVirtualStringTree::SetSortDirection(TSortDirection direction) {
    m_sortDirection = direction;
    ApplySortGlyph();
}

// A change to hoShowSortGlyphs takes effect the next time the sort column or direction is set, as
// only those setters call this.
void TQZVirtualStringTree::ApplySortGlyph() {
    const bool show = (HeaderOptions & hoShowSortGlyphs) && m_sortColumn >= 0;
    header()->setSortIndicatorShown(show);
    if (show)
        header()->setSortIndicator(m_sortColumn,
                                   m_sortDirection == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TQZVirtualStringTree::OnSectionClicked(int logical) {
    // A tree without defined columns still has one header section, so the range is checked before
    // m_columns is read.
    if (logical < 0 || logical >= ColumnCount() || !(m_columns[size_t(logical)].Options & coAllowClick))
        return;
    try {
        // Called from a Qt signal, through which exceptions must not pass; they are logged here.
        if (OnHeaderClick) OnHeaderClick(this, logical);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZVirtualStringTree::Sort(PVirtualNode node, int column, TSortDirection direction) {
    // This signal must precede the list below: selection models answer it by turning their ranges
    // into persistent indexes, which then have to be in the list.
    emit m_model->layoutAboutToBeChanged();
    const QModelIndexList before = m_model->persistentIndexList();
    std::vector<std::pair<PVirtualNode, int>> nodes;
    nodes.reserve(size_t(before.size()));
    // A persistent index holds a row number that the sort makes stale, so each is remembered by
    // node and column. A node that moves from row 3 to row 0 gets its index rebuilt with row 0,
    // and selection, focus and expansion follow it.
    for (const QModelIndex& index : before)
        nodes.emplace_back(NodeOf(index), index.column());
    SortChildren(node ? node : m_root.get(), column, direction);
    for (qsizetype i = 0; i < before.size(); ++i)
        m_model->changePersistentIndex(before[i],
                                       m_model->IndexOf(nodes[size_t(i)].first, nodes[size_t(i)].second));
    emit m_model->layoutChanged();
}

void TQZVirtualStringTree::SortChildren(PVirtualNode node, int column, TSortDirection direction) {
    auto compare = [&](const std::unique_ptr<TQZVirtualNode>& a, const std::unique_ptr<TQZVirtualNode>& b) {
        int result = 0;
        // A negative result puts the first node ahead. Handlers must not add or delete nodes, as
        // the child list is being sorted around them. Without a handler the texts compared are
        // those of Text(), so OnGetText has its say.
        if (OnCompareNodes)
            OnCompareNodes(this, a.get(), b.get(), column, result);
        else
            result = QString::fromStdString(Text(a.get(), column))
                         .compare(QString::fromStdString(Text(b.get(), column)), Qt::CaseInsensitive);
        // Descending tests for > 0 rather than negating the ascending test: equal nodes must give
        // false both ways, or the ordering would be invalid and ties would lose their order.
        return direction == sdAscending ? result < 0 : result > 0;
    };
    // Only the owning pointers move; the nodes stay where they are in memory, so every
    // PVirtualNode remains valid.
    std::stable_sort(node->Children.begin(), node->Children.end(), compare);
    // Must be done before Sort rebuilds the persistent indexes, which read Index.
    Renumber(node);
    for (auto& child : node->Children)
        SortChildren(child.get(), column, direction);
}

// The node is the new one's sibling or its parent, depending on the mode. Returns null, with the
// record dropped, when there is no place for it: amNoWhere, or before or after the root, which a
// null node stands for.
PVirtualNode TQZVirtualStringTree::InsertNode(PVirtualNode node, TVTNodeAttachMode mode, std::any userData) {
    PVirtualNode parent = nullptr;
    int position = 0;
    if (!node) node = m_root.get();
    switch (mode) {
    case amInsertBefore:
    case amInsertAfter:
        if (node == m_root.get()) return nullptr;
        parent = node->Parent;
        // After a sibling with Index 2 the position is 3; before it, 2, and that sibling moves up.
        position = node->Index + (mode == amInsertAfter ? 1 : 0);
        break;
    case amAddChildFirst:
        parent = node;
        position = 0;
        break;
    case amAddChildLast:
        parent = node;
        position = node->ChildCount();
        break;
    case amNoWhere:
    default:
        return nullptr;
    }
    auto created = std::make_unique<TQZVirtualNode>();
    created->Parent = parent;
    created->Data = std::move(userData);
    PVirtualNode result = created.get();
    // Qt wants rows announced before they exist. The view may ask for indexes as soon as
    // endInsertRows runs, so the insertion and the renumbering both lie between the two calls.
    m_model->beginInsertRows(m_model->IndexOf(parent, 0), position, position);
    parent->Children.insert(parent->Children.begin() + position, std::move(created));
    Renumber(parent, size_t(position)); // the siblings before it keep their places
    m_model->endInsertRows();
    return result;
}

PVirtualNode TQZVirtualStringTree::AddChild(PVirtualNode parent, std::any userData) {
    return InsertNode(parent, amAddChildLast, std::move(userData));
}

std::vector<PVirtualNode> TQZVirtualStringTree::AddChildren(PVirtualNode parent,
                                                            std::vector<std::any> userData) {
    std::vector<PVirtualNode> result;
    if (userData.empty()) return result;
    if (!parent) parent = m_root.get();
    const int first = parent->ChildCount();
    result.reserve(userData.size());
    std::vector<std::unique_ptr<TQZVirtualNode>> created;
    created.reserve(userData.size());
    for (std::any& data : userData) {
        created.push_back(std::make_unique<TQZVirtualNode>());
        TQZVirtualNode& node = *created.back();
        node.Parent = parent;
        // The result's size is the number of nodes made so far. Two records under a parent with
        // three children get Index 3 and 4, and the insert below announces rows 3 to 4. Nothing
        // comes after them, so no renumbering is needed.
        node.Index = first + int(result.size());
        node.Data = std::move(data);
        result.push_back(&node);
    }
    m_model->beginInsertRows(m_model->IndexOf(parent, 0), first, first + int(created.size()) - 1);
    parent->Children.reserve(parent->Children.size() + created.size());
    for (auto& node : created)
        parent->Children.push_back(std::move(node));
    m_model->endInsertRows();
    return result;
}

// Raises the free-node event for a subtree, children before their parent, and releases no memory;
// the callers do that by removing the nodes from Children.
void TQZVirtualStringTree::FreeNode(TQZVirtualNode& node) {
    for (auto& child : node.Children)
        FreeNode(*child);
    // InitialUserData starts as false, even for a node created with a record, so the event runs
    // only for nodes on which it has been set.
    if (node.InitialUserData && OnFreeNode) OnFreeNode(this, &node);
}

void TQZVirtualStringTree::DeleteNode(PVirtualNode node) {
    if (!node || node == m_root.get()) return;
    PVirtualNode parent = node->Parent;
    // The handlers run while the node is still in its place, so they can read its parent, its
    // record and its texts.
    FreeNode(*node);
    const int row = node->Index;
    m_model->beginRemoveRows(m_model->IndexOf(parent, 0), row, row);
    // Destroys the node and its whole subtree; pointers to any of them are dead from here on. In a
    // loop, take GetNext before deleting.
    parent->Children.erase(parent->Children.begin() + row);
    Renumber(parent);
    m_model->endRemoveRows();
}

void TQZVirtualStringTree::DeleteChildren(PVirtualNode node) {
    if (!node) node = m_root.get();
    // An empty range (0 to -1) must not be announced to Qt.
    if (node->Children.empty()) return;
    for (auto& child : node->Children)
        FreeNode(*child);
    m_model->beginRemoveRows(m_model->IndexOf(node, 0), 0, node->ChildCount() - 1);
    // Frees the subtrees; no sibling is left, so there is nothing to renumber.
    node->Children.clear();
    m_model->endRemoveRows();
}

void TQZVirtualStringTree::Clear() {
    // Columns and options stay; only the nodes go.
    DeleteChildren(m_root.get());
}

// Walks the whole tree on each call, so the cost grows with its size. Hidden and collapsed nodes
// count, the root does not.
int TQZVirtualStringTree::TotalCount() const {
    int count = 0;
    for (PVirtualNode node = GetFirst(); node; node = GetNext(node))
        ++count;
    return count;
}

PVirtualNode TQZVirtualStringTree::GetFirst() const {
    return m_root->FirstChild();
}

// Goes to the first child, else to the next sibling, else climbs until an ancestor has one. With A
// holding B and C, followed by D, the order is A, B, C, D, null. Collapsed and hidden nodes are
// visited too.
PVirtualNode TQZVirtualStringTree::GetNext(PVirtualNode node) const {
    if (!node) return nullptr;
    if (node->ChildCount() > 0) return node->FirstChild();
    // Reaching the root ends the walk: it has no parent whose children could be looked at.
    while (node && node != m_root.get()) {
        PVirtualNode parent = node->Parent;
        if (node->Index + 1 < parent->ChildCount()) return parent->Children[size_t(node->Index + 1)].get();
        node = parent;
    }
    return nullptr;
}

void TQZVirtualStringTree::SetText(PVirtualNode node, int column, const std::string& text) {
    if (!node) return;
    // NoColumn (-1) shares slot 0 with the first column, so a text set before any column is
    // defined shows up in it.
    const size_t at = size_t(std::max(column, 0));
    // Slots skipped on the way stay empty: setting column 3 on a node with one text makes four
    // entries.
    if (node->Texts.size() <= at) node->Texts.resize(at + 1);
    node->Texts[at] = text;
    m_model->NodeChanged(node);
}

std::string TQZVirtualStringTree::Text(PVirtualNode node, int column) {
    if (!node) return {};
    const size_t at = size_t(std::max(column, 0));
    std::string text = at < node->Texts.size() ? node->Texts[at] : std::string();
    // The stored text is the starting value and the handler may replace it; it gets the column as
    // passed in, -1 included.
    if (OnGetText) OnGetText(this, node, column, text);
    return text;
}

void TQZVirtualStringTree::SetCheckState(PVirtualNode node, TCheckState state) {
    // An unchanged state raises no events.
    if (!node || node->CheckState == state) return;
    bool allowed = true;
    // The state goes by reference, so a handler can also replace it with another one instead of
    // refusing.
    if (OnChecking) OnChecking(this, node, state, allowed);
    if (!allowed) return;
    node->CheckState = state;
    m_model->NodeChanged(node);
    if (OnChecked) OnChecked(this, node);
    // Reads the node's state again, because an OnChecked handler may have changed it. The siblings
    // are unchecked only now, so OnChecked for the new button runs while the old one is still
    // checked. The nested calls set csUncheckedNormal, which fails this test, so they go no deeper
    // unless a handler alters the state. Each sibling's change passes through OnChecking too and
    // can be refused.
    if (node->CheckType == ctRadioButton && node->CheckState == csCheckedNormal && node->Parent)
        for (size_t i = 0; i < node->Parent->Children.size(); ++i)
            if (PVirtualNode sibling = node->Parent->Children[i].get();
                sibling != node && sibling->CheckType == ctRadioButton)
                SetCheckState(sibling, csUncheckedNormal);
}

// The user's route to a check state. The read-only rule applies here and not in SetCheckState, so
// code can still set states in a read-only tree. True means the click was taken up, not that the
// state changed: OnChecking may have refused it.
bool TQZVirtualStringTree::DoUserCheck(PVirtualNode node, TCheckState newState) {
    if (!node || m_readOnly || node->CheckType == ctNone) return false;
    // Clicking a checked radio button asks for unchecked, which is turned down; it loses its mark
    // only when a sibling is checked.
    if (node->CheckType == ctRadioButton && newState != csCheckedNormal) return false;
    SetCheckState(node, newState);
    // The view shows what the handlers left, which may differ from what the click asked for.
    m_model->NodeChanged(node);
    return true;
}

void TQZVirtualStringTree::SetCheckType(PVirtualNode node, TCheckType type) {
    if (!node) return;
    // CheckState stays as it was, and neither check event runs.
    node->CheckType = type;
    m_model->NodeChanged(node);
}

void TQZVirtualStringTree::SetNodeVisible(PVirtualNode node, bool visible) {
    if (!node || node == m_root.get()) return;
    // The view's hidden rows follow the nodes' flags (rows are hidden only here, and a moved or new node
    // keeps or starts with its flag), so an unchanged flag costs the view nothing.
    if (node->Visible == visible) return;
    node->Visible = visible;
    setRowHidden(node->Index, m_model->IndexOf(node->Parent, 0), !visible);
}

bool TQZVirtualStringTree::Expanded(PVirtualNode node) const {
    // The root has no row to collapse, so it counts as expanded.
    if (!node || node == m_root.get()) return true;
    return isExpanded(m_model->IndexOf(node, 0));
}

void TQZVirtualStringTree::SetExpanded(PVirtualNode node, bool expanded) {
    if (!node || node == m_root.get()) return;
    setExpanded(m_model->IndexOf(node, 0), expanded);
}

void TQZVirtualStringTree::SetSelected(PVirtualNode node, bool selected) {
    if (!node || node == m_root.get()) return;
    // Adds to or takes from the selection without clearing the rest. The Rows flag covers all
    // columns, which SelectedCount needs, as selectedRows lists only fully selected rows.
    selectionModel()->select(m_model->IndexOf(node, 0),
                             (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                 QItemSelectionModel::Rows);
}

bool TQZVirtualStringTree::Selected(PVirtualNode node) const {
    if (!node || node == m_root.get()) return false;
    // The selection model finds a row by its number and its parent, so this relies on Index being
    // current.
    return selectionModel()->isRowSelected(node->Index, m_model->IndexOf(node->Parent, 0));
}

int TQZVirtualStringTree::SelectedCount() const {
    return int(selectionModel()->selectedRows().size());
}

PVirtualNode TQZVirtualStringTree::FocusedNode() const {
    return NodeOf(currentIndex());
}

void TQZVirtualStringTree::SetFocusedNode(PVirtualNode node) {
    // NoUpdate moves the focus and leaves the selection alone. A null node gives an invalid index,
    // so no node is focused.
    selectionModel()->setCurrentIndex(m_model->IndexOf(node, 0), QItemSelectionModel::NoUpdate);
}

void TQZVirtualStringTree::ScrollIntoView(PVirtualNode node) {
    if (!node || node == m_root.get()) return;
    // Opens every ancestor below the root, the nearest first.
    for (PVirtualNode parent = node->Parent; parent && parent != m_root.get(); parent = parent->Parent)
        SetExpanded(parent, true);
    scrollTo(m_model->IndexOf(node, 0));
}

void TQZVirtualStringTree::RepaintNode(PVirtualNode node) {
    m_model->NodeChanged(node);
}

void TQZVirtualStringTree::InvalidateBranch(PVirtualNode node) {
    m_model->BranchChanged(node ? node : m_root.get());
}

void TQZVirtualStringTree::EndUpdate() {
    // Calls nest: after two BeginUpdate calls the first EndUpdate leaves the count at 1 and
    // announces nothing, the second reaches 0 and refreshes the tree. A surplus call does nothing.
    if (m_updateCount > 0 && --m_updateCount == 0) m_model->BranchChanged(m_root.get());
}

QModelIndex TQZVirtualStringTree::IndexOf(PVirtualNode node, int column) const {
    return m_model->IndexOf(node, column);
}

PVirtualNode TQZVirtualStringTree::NodeOf(const QModelIndex& index) const {
    // An index of another model, such as a proxy, holds a pointer that is not a node, so it must
    // not be cast.
    if (!index.isValid() || index.model() != m_model) return nullptr;
    return static_cast<PVirtualNode>(index.internalPointer());
}

PVirtualNode TQZVirtualStringTree::GetNodeAt(const QPoint& viewportPoint) const {
    // Over empty space indexAt returns an invalid index, which NodeOf turns into null.
    return NodeOf(indexAt(viewportPoint));
}

#include "moc_QZVirtualStringTree.cpp"
