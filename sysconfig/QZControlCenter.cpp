/*
 * Shows the sites of a domain and the registered configuration pages in one tree, and hands the
 * page panel from page to page as the focus moves. Registration fills a separate tree of records;
 * Refresh copies the granted ones under each connected site into the model. Every move of the
 * focus goes through the selection model, which asks the centre first and commits afterwards, so
 * the old page can refuse. Site changes are queued under a lock and handled later from the event
 * loop. Nodes are raw pointers owned by the model, so the focus has to leave a node before it is
 * deleted.
 */
#include "sysconfig/QZControlCenter.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QThread>
#include <QTreeView>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "sysconfig/QZControlCenterPages.h"
#include "uikit/QZControlFrameCommon.h"
#include "uikit/QZDialogs.h"
#include "video/QZClientOEMHandler.h"

namespace {

// ---------------------------------------------------------------------------------------------------------
// The registration tree

class TQZRegisteredControlCenterItem : public IQZRegisteredControlCenterItem {
  public:
    // Builds the record that FillNode later copies into the tree. A folder comes without an item,
    // so its flags and image list keep their defaults until SetImage. With an item that has an
    // image list, an index at or past the end is refused: for a list of 3 images, 2 passes and 3
    // throws. A negative index passes and simply shows no icon, see the model's data().
    TQZRegisteredControlCenterItem(const IQZControlCenterItemPtr& item, const std::string& caption,
                                   const std::string& description, const std::string& treePath,
                                   const TQZStringArray& rightIDs, int32_t imageIndex) {
        m_record.Kind = nkItem;
        m_record.Caption = caption;
        m_record.Description = description;
        m_record.TreePath = treePath;
        m_record.RightIDs = rightIDs;
        m_record.Item = item;
        m_record.ImageIndex = imageIndex;
        if (item) {
            m_record.Flags = uint8_t(item->GetNodeFlags());
            TQZImageList* list = item->GetImageList();
            m_record.ImageList = list;
            if (list && imageIndex >= list->Count())
                throw EQZControlCenter(Format("Invalid image index (%d) in ", {imageIndex}) + treePath);
        }
    }
    void GetTreePath(std::string& treePath) override { treePath = m_record.TreePath; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = m_record.RightIDs; }
    void SetImage(TQZImageList* imageList, int32_t imageIndex) override {
        m_record.ImageList = imageList;
        m_record.ImageIndex = imageIndex;
    }
    // Each site gets its own copy of the record, stamped with that site's connection. The item
    // pointer inside is shared, so one item object serves the nodes of all connected sites and
    // learns from Activate which site it is shown for.
    void FillNode(TControlCenterVSTItem& node, const IQZSiteConnectionPtr& siteConnection) override {
        node = m_record;
        node.SiteConnection = siteConnection;
    }
    void GetChildren(TQZRegisteredControlCenterItemArray& children) override { children = m_children; }
    void AddChild(const IQZRegisteredControlCenterItemPtr& registered) override {
        m_children.push_back(registered);
    }

  private:
    TControlCenterVSTItem m_record;
    TQZRegisteredControlCenterItemArray m_children;
};

// ---------------------------------------------------------------------------------------------------------
// The process's connection manager

class TQZManagerSites : public IQZControlCenterSites {
  public:
    // Without a manager yet, the subscription is made at the first look at the manager's state.
    void Subscribe(const TQZSiteChangeHandler& handler) override {
        // The handler and the wish to be subscribed are stored before the attempt, so
        // EnsureSubscribed can repeat it later if there is no manager yet.
        m_handler = handler;
        m_wanted = true;
        EnsureSubscribed();
    }
    // Clearing the wish first keeps a later IsConnected from subscribing again. The weak pointer
    // leads back to the very manager that was subscribed to, which may already be gone; then there
    // is nothing to undo.
    void Unsubscribe(const TQZSiteChangeHandler& handler) override {
        m_wanted = false;
        if (auto manager = m_manager.lock()) manager->UnsubscribeSiteChangeEvent(handler);
        m_manager.reset();
    }
    bool IsConnected() override {
        // This is the place where a missed subscription is made up for, since Refresh asks for the
        // connection state before it reads any site.
        EnsureSubscribed();
        auto manager = GetConnectionManager();
        return manager && manager->GetConnected();
    }
    void RefreshRootSite() override {
        if (auto manager = GetConnectionManager()) manager->RefreshRootSite();
    }
    // The queries answer null without a manager, while ConnectSite and DisconnectSite throw
    // through Manager(): a user command that cannot be carried out has to be reported, an empty
    // tree does not.
    IQZDomainSitePtr GetRootSite() override {
        auto manager = GetConnectionManager();
        return manager ? manager->GetRootSite() : nullptr;
    }
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override {
        auto manager = GetConnectionManager();
        return manager ? manager->GetSiteConnection(siteID) : nullptr;
    }
    void ConnectSite(const TGUID& siteID) override { Manager()->ConnectSite(siteID); }
    void DisconnectSite(const TGUID& siteID) override { Manager()->DisconnectSite(siteID); }

  private:
    static std::shared_ptr<TQZConnectionManager> Manager() {
        auto manager = GetConnectionManager();
        if (!manager) throw EQZControlCenter("No connection manager.");
        return manager;
    }
    void EnsureSubscribed() {
        // An expired pointer means either that no subscription was made or that the manager it was
        // made with is gone; in both cases the present manager gets the handler. While the
        // subscribed manager lives, this returns at once, so the handler is not added twice.
        if (!m_wanted || !m_manager.expired()) return;
        if (auto manager = GetConnectionManager()) {
            manager->SubscribeSiteChangeEvent(m_handler);
            // Held weakly, so the subscription does not keep the manager alive.
            m_manager = manager;
        }
    }
    TQZSiteChangeHandler m_handler;
    bool m_wanted = false;
    std::weak_ptr<TQZConnectionManager> m_manager;
};

// A missing branding handler, a missing icon and an exception all end in a null QIcon, so the
// constructor can add the result to the image list without a check.
QIcon CompanyIcon() {
    try {
        if (TQZClientOEMHandler* branding = QZClientOEMHandler())
            if (const QIcon* icon = branding->GetIcon("CompanyIcon")) return *icon;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return QIcon();
}

} // namespace

IQZControlCenterSitesPtr ConnectionManagerSites() {
    return std::make_shared<TQZManagerSites>();
}

// The row is searched for among the parent's children rather than stored, so it needs no upkeep
// when siblings come and go. The cost grows with the number of siblings. The invisible top node
// has no parent and answers 0.
int TQZControlCenterNode::Row() const {
    if (!Parent) return 0;
    for (size_t i = 0; i < Parent->Children.size(); ++i)
        if (Parent->Children[i].get() == this) return int(i);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// The model

TQZControlCenterModel::TQZControlCenterModel(TQZControlCenter* centre)
    : QAbstractItemModel(centre), m_centre(centre) {}

// The node pointer travels in the index itself. That works because nodes are held by unique_ptr: a
// growing Children vector moves the pointers, not the nodes. After a node is deleted, an index
// still carrying it must not be passed here.
PControlCenterNode TQZControlCenterModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<PControlCenterNode>(index.internalPointer()) : nullptr;
}

// The invisible top node maps to the invalid index, which is Qt's way of naming the parent of
// top-level rows. Append relies on this when it inserts directly below the top.
QModelIndex TQZControlCenterModel::IndexOf(PControlCenterNode node) const {
    if (!node || node == &m_top) return QModelIndex();
    return createIndex(node->Row(), 0, node);
}

QModelIndex TQZControlCenterModel::index(int row, int column, const QModelIndex& parent) const {
    const TQZControlCenterNode* holder = parent.isValid() ? NodeOf(parent) : &m_top;
    if (column != 0 || row < 0 || size_t(row) >= holder->Children.size()) return QModelIndex();
    return createIndex(row, 0, holder->Children[size_t(row)].get());
}

// The visible root's parent is the top node, which has no index of its own, so the root reports an
// invalid parent. Any deeper node gets its parent's index with the parent's real row.
QModelIndex TQZControlCenterModel::parent(const QModelIndex& child) const {
    PControlCenterNode node = NodeOf(child);
    if (!node || !node->Parent || node->Parent == &m_top) return QModelIndex();
    return IndexOf(node->Parent);
}

int TQZControlCenterModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) return 0;
    const TQZControlCenterNode* holder = parent.isValid() ? NodeOf(parent) : &m_top;
    return int(holder->Children.size());
}

int TQZControlCenterModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool TQZControlCenterModel::hasChildren(const QModelIndex& parent) const {
    const TQZControlCenterNode* holder = parent.isValid() ? NodeOf(parent) : &m_top;
    // HasButton draws the expand button before there is anything below the node. Server children
    // are created in OnExpanded, so without it the user could not open such a node for the first
    // time.
    return !holder->Children.empty() || holder->HasButton;
}

QVariant TQZControlCenterModel::data(const QModelIndex& index, int role) const {
    PControlCenterNode node = NodeOf(index);
    if (!node) return {};
    const TControlCenterVSTItem& d = node->Data;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(d.Caption);
    case Qt::ToolTipRole:
        return d.Description.empty() ? QVariant() : QString::fromStdString(d.Description);
    case Qt::DecorationRole:
        // Registration lets negative indexes through, and SetImage stores list and index
        // unchecked, so the range is tested here at each use.
        if (d.ImageList && d.ImageIndex >= 0 && d.ImageIndex < d.ImageList->Count())
            return d.ImageList->Icon(d.ImageIndex);
        return {};
    case Qt::FontRole:
        if (d.Kind == nkSite) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

// Takes a null parent as the top level. The new node goes last, and its row is announced to the
// view before the vector changes: with 2 children present, row 2 is inserted. The returned pointer
// stays valid until the node or one of its ancestors is deleted.
PControlCenterNode TQZControlCenterModel::Append(PControlCenterNode parent, TControlCenterVSTItem data) {
    if (!parent) parent = &m_top;
    const int row = int(parent->Children.size());
    beginInsertRows(IndexOf(parent), row, row);
    auto node = std::make_unique<TQZControlCenterNode>();
    node->Data = std::move(data);
    node->Parent = parent;
    // Fixed at creation; a later change of Data.Flags does not alter the button.
    node->HasButton = (node->Data.Flags & kNodeFlagExpandButton) != 0;
    PControlCenterNode result = node.get();
    parent->Children.push_back(std::move(node));
    endInsertRows();
    return result;
}

// Removes the whole subtree below node but keeps node. The focus must not be inside it, because
// m_focused would be left pointing at freed memory; DeleteChildrenReleasing sees to that.
void TQZControlCenterModel::DeleteChildren(PControlCenterNode node) {
    if (!node || node->Children.empty()) return;
    // The last row is inclusive, 0 to 2 for three children. With no children it would be -1, which
    // the check above rules out.
    beginRemoveRows(IndexOf(node), 0, int(node->Children.size()) - 1);
    // The records go after the rows (an item's destructor may touch widgets).
    auto children = std::move(node->Children);
    node->Children.clear();
    endRemoveRows();
    children.clear();
}

// Replaces everything by a single root node. The old nodes are moved aside and destroyed after
// endResetModel, so the view has let go of their indexes by the time the destructors of items run.
// The caller has to drop its own node pointers, m_focused among them.
void TQZControlCenterModel::Reset(TControlCenterVSTItem rootData) {
    beginResetModel();
    auto children = std::move(m_top.Children);
    m_top.Children.clear();
    auto root = std::make_unique<TQZControlCenterNode>();
    root->Data = std::move(rootData);
    root->Parent = &m_top;
    m_top.Children.push_back(std::move(root));
    endResetModel();
    children.clear();
}

// Tells the view to repaint a node whose Data was edited in place. The top node and null give an
// invalid index and are passed over.
void TQZControlCenterModel::NodeChanged(PControlCenterNode node) {
    const QModelIndex index = IndexOf(node);
    if (index.isValid()) emit dataChanged(index, index);
}

// ---------------------------------------------------------------------------------------------------------
// The selection model

TQZControlCenterSelectionModel::TQZControlCenterSelectionModel(TQZControlCenterModel* model,
                                                               TQZControlCenter* centre)
    : QItemSelectionModel(model, centre), m_centre(centre) {}

namespace {
// The node the selection model may select besides the focused one: set while a change is committed.
thread_local PControlCenterNode t_committing = nullptr;
} // namespace

// The gate for every change of the focus, whether by mouse, keyboard or SetFocusedNode.
// FocusChanging asks the old page and deactivates it, the base class then moves the current index,
// and FocusChanged records the node and activates its page. If the old page refuses, nothing has
// been changed and the old node stays current.
void TQZControlCenterSelectionModel::setCurrentIndex(const QModelIndex& index,
                                                     QItemSelectionModel::SelectionFlags command) {
    auto* model = static_cast<const TQZControlCenterModel*>(this->model());
    PControlCenterNode newNode = model->NodeOf(index);
    PControlCenterNode oldNode = m_centre->FocusedNode();
    if (newNode == oldNode) {
        // The node already has the focus, so its page is not deactivated and activated again; just
        // the view's state is brought up to date.
        QItemSelectionModel::setCurrentIndex(index, command);
        return;
    }
    if (!m_centre->FocusChanging(oldNode, newNode)) return; // the page keeps the focus
    // The base class calls select() from inside setCurrentIndex, while FocusedNode() still returns
    // the old node. Naming the new node here lets that selection through. The previous value is
    // put back so that a nested change does not clear the outer one's permission.
    PControlCenterNode previous = t_committing;
    t_committing = newNode;
    QItemSelectionModel::setCurrentIndex(index, command);
    t_committing = previous;
    m_centre->FocusChanged(newNode);
}

void TQZControlCenterSelectionModel::select(const QModelIndex& index,
                                            QItemSelectionModel::SelectionFlags command) {
    // Routed into the range version below, so that both forms of selecting meet the same check.
    select(QItemSelection(index, index), command);
}

void TQZControlCenterSelectionModel::select(const QItemSelection& selection,
                                            QItemSelectionModel::SelectionFlags command) {
    // Commands that merely clear or deselect pass unchecked. A selecting command that touches any
    // other node is dropped as a whole, including its Clear part, so a refused change of focus
    // leaves the old row highlighted.
    if (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) {
        auto* model = static_cast<const TQZControlCenterModel*>(this->model());
        for (const QModelIndex& index : selection.indexes()) {
            PControlCenterNode node = model->NodeOf(index);
            if (node != m_centre->FocusedNode() && node != t_committing)
                return; // only the focused node is selected
        }
    }
    QItemSelectionModel::select(selection, command);
}

// ---------------------------------------------------------------------------------------------------------
// The centre

TQZControlCenter::TQZControlCenter(QTreeView* tree, TQZImageList* imageList, QWidget* pageHostPanel,
                                   IQZControlCenterSitesPtr sites)
    : m_tree(tree), m_imageList(imageList), m_pageHost(pageHostPanel),
      m_sites(sites ? std::move(sites) : ConnectionManagerSites()) {
    // The root of the registration tree has the empty path and no item. RegisterItemAt starts its
    // search here, and BuildSite hangs this root's children below each connected site.
    m_registrationRoot =
        std::make_shared<TQZRegisteredControlCenterItem>(nullptr, "", "", "", TQZStringArray{}, 0);

    auto icon = [this](int32_t index) { return m_imageList ? m_imageList->Icon(index) : QIcon(); };
    TreePopupMenu = new QMenu(tree);
    TreeRefreshAction = TreePopupMenu->addAction(icon(2), QStringLiteral("Refresh"));
    SitePopupMenu = new QMenu(tree);
    ConnectAction = SitePopupMenu->addAction(icon(0), QStringLiteral("Connect"));
    DisconnectAction = SitePopupMenu->addAction(icon(1), QStringLiteral("Disconnect"));
    SitePopupMenu->addSeparator();
    SynchronizeAction = SitePopupMenu->addAction(QStringLiteral("Synchronize"));
    SitePopupMenu->addSeparator();
    SiteRefreshAction = SitePopupMenu->addAction(icon(2), QStringLiteral("Refresh"));
    // An error escaping a menu action would leave the event loop: every action shows its own.
    connect(ConnectAction, &QAction::triggered, this, [this] { SafeExecuteMethod([this] { DoConnect(); }); });
    connect(DisconnectAction, &QAction::triggered, this,
            [this] { SafeExecuteMethod([this] { DoDisconnect(); }); });
    connect(SynchronizeAction, &QAction::triggered, this, [this] { DoSynchronize(); });
    connect(SiteRefreshAction, &QAction::triggered, this, [this] { Refresh(); });
    connect(TreeRefreshAction, &QAction::triggered, this, [this] { Refresh(); });

    m_model = new TQZControlCenterModel(this);
    m_selection = new TQZControlCenterSelectionModel(m_model, this);
    // setModel gives the view a selection model of its own. Ours can replace it only afterwards,
    // because Qt requires both to belong to the same model, and Qt leaves deleting the replaced
    // one to the caller.
    tree->setModel(m_model);
    QItemSelectionModel* previous = tree->selectionModel();
    tree->setSelectionModel(m_selection);
    if (previous && previous != m_selection) previous->deleteLater();
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::expanded, this, &TQZControlCenter::OnExpanded);
    connect(tree, &QTreeView::collapsed, this, &TQZControlCenter::OnCollapsed);
    connect(tree, &QWidget::customContextMenuRequested, this, &TQZControlCenter::OnContextMenu);

    m_rootData.Kind = nkRoot;
    m_rootData.Caption = "Sites";
    m_rootData.TreePath = "ROOT";
    m_rootData.ImageList = m_imageList;
    m_rootData.ImageIndex = m_imageList ? m_imageList->Add(CompanyIcon()) : -1;
    ClearTree();
    m_handler = SiteChangeHandler(this, &TQZControlCenter::OnSiteChange);
    // Subscribing comes last, when model, selection and root node exist, since a change may be
    // reported from this point on.
    m_sites->Subscribe(m_handler);
}

// The order matters: first no more site changes are reported, then the page is released while its
// node still exists, then the view is detached and the nodes are destroyed. Each step has its own
// try, so a failure in one does not keep the others from running or escape the destructor.
TQZControlCenter::~TQZControlCenter() {
    try {
        m_sites->Unsubscribe(m_handler);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        ReleaseActivePage();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        if (m_tree) m_tree->setModel(nullptr);
        // The page may have refused to be released, so the pointer is cleared by hand before the
        // nodes go.
        m_focused = nullptr;
        m_model->Reset(m_rootData);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZControlCenter::GetDebugInfo(IQZDataPtr& data) {
    TQZInterfacedObject::GetDebugInfo(data);
    IQZDataPtr saved = data->SetNewQZData("SavedSelection");
    saved->SetGUID("SiteID", m_savedSelection.SiteID);
    saved->SetString("TreePath", m_savedSelection.TreePath);
    saved->SetGUID("ComponentID", m_savedSelection.ComponentID);
    if (m_focused) data->SetString("FocusedTreePath", m_focused->Data.TreePath);
    data->SetInt64("DroppedSiteChanges", DroppedSiteChanges());
}

PControlCenterNode TQZControlCenter::RootNode() {
    auto& top = m_model->Top();
    return top.Children.empty() ? nullptr : top.Children.front().get();
}

// Collects the nodes depth first, each parent ahead of its children, starting with the visible
// root. RestoreSelection depends on this order when several nodes share a path. The pointers are
// valid only until the tree changes.
void TQZControlCenter::AllNodes(std::vector<PControlCenterNode>& nodes) {
    nodes.clear();
    std::function<void(TQZControlCenterNode&)> walk = [&](TQZControlCenterNode& node) {
        for (auto& child : node.Children) {
            nodes.push_back(child.get());
            walk(*child);
        }
    };
    walk(m_model->Top());
}

PControlCenterNode TQZControlCenter::FindNode(const std::function<bool(const TQZControlCenterNode&)>& match) {
    std::vector<PControlCenterNode> nodes;
    AllNodes(nodes);
    for (PControlCenterNode node : nodes)
        if (match(*node)) return node;
    return nullptr;
}

bool TQZControlCenter::IsExpanded(PControlCenterNode node) const {
    return m_tree && node && m_tree->isExpanded(m_model->IndexOf(node));
}

// This goes through the view, so its expanded signal runs OnExpanded just as a click does: the
// item may refuse, and server children are created.
void TQZControlCenter::Expand(PControlCenterNode node) {
    if (m_tree && node) m_tree->expand(m_model->IndexOf(node));
}

void TQZControlCenter::Collapse(PControlCenterNode node) {
    if (m_tree && node) m_tree->collapse(m_model->IndexOf(node));
}

// Describes a node by values that survive a rebuild of the tree, unlike its pointer. A site that
// is not connected has no SiteConnection, so its ID comes from the domain site; the root has
// neither and keeps the default ID.
TQZControlCenterNodePath TQZControlCenter::NodePath(const TQZControlCenterNode& node) const {
    TQZControlCenterNodePath path;
    if (node.Data.SiteConnection)
        path.SiteID = node.Data.SiteConnection->GetSiteID();
    else if (node.Data.DomainSite)
        node.Data.DomainSite->GetSiteID(path.SiteID);
    path.TreePath = node.Data.TreePath;
    path.ComponentID = node.Data.ComponentID;
    return path;
}

// ---- registration ----

IQZRegisteredControlCenterItemPtr
TQZControlCenter::RegisterItemAt(const IQZControlCenterItemPtr& item, const std::string& caption,
                                 const std::string& description, const std::string& treePath,
                                 const TQZStringArray& rightIDs, int32_t imageIndex,
                                 const IQZRegisteredControlCenterItemPtr& parent) {
    // Walks down from the given parent, or the root, to the node whose path is everything before
    // the last slash. For "A/B/C" the parent path is "A/B": the root's empty path differs, child
    // "A" matches the prefix "A/", its child "A/B" matches "A/B/", and there the paths are equal
    // and the item is added. A path without a slash goes directly below the root. Parents
    // therefore have to be registered before their children.
    IQZRegisteredControlCenterItemPtr current = parent ? parent : m_registrationRoot;
    const size_t slash = treePath.rfind('/');
    const std::string parentPath = slash == std::string::npos ? std::string() : treePath.substr(0, slash);
    for (;;) {
        std::string currentPath;
        current->GetTreePath(currentPath);
        TQZRegisteredControlCenterItemArray children;
        current->GetChildren(children);
        if (parentPath != currentPath) {
            IQZRegisteredControlCenterItemPtr next;
            for (const auto& child : children) {
                std::string childPath;
                child->GetTreePath(childPath);
                // The added slash keeps "A/B" from being taken for an ancestor of "A/BC/D".
                if (treePath.starts_with(childPath + "/")) {
                    next = child;
                    break;
                }
            }
            if (!next) throw EQZControlCenter("Invalid treepath, missing parent: " + treePath);
            current = next;
            continue;
        }
        for (const auto& child : children) {
            std::string childPath;
            child->GetTreePath(childPath);
            // Comparing siblings is enough, because equal full paths lead to the same parent.
            if (childPath == treePath) throw EQZControlCenter("Item already registered: " + treePath);
        }
        auto registered = std::make_shared<TQZRegisteredControlCenterItem>(item, caption, description,
                                                                           treePath, rightIDs, imageIndex);
        current->AddChild(registered);
        return registered;
    }
}

void TQZControlCenter::RegisterFolder(const std::string& caption, const std::string& description,
                                      const std::string& treePath, const TQZStringArray& rightIDs,
                                      TQZImageList* imageList, int32_t imageIndex) {
    // A folder has no item to supply an image list, so the list is set after the record is in the
    // tree.
    RegisterItemAt(nullptr, caption, description, treePath, rightIDs, imageIndex, nullptr)
        ->SetImage(imageList, imageIndex);
}

void TQZControlCenter::RegisterControlFrameItem(const IQZControlCenterControlFrameItemPtr& item,
                                                const std::string& treePath, const TQZStringArray& rightIDs,
                                                int32_t imageIndex) {
    // Caption and description are read once, at registration; the nodes built later show these
    // copies.
    std::string caption, description;
    item->GetCaption(caption);
    item->GetDescription(description);
    RegisterItemAt(item, caption, description, treePath, rightIDs, imageIndex, nullptr);
}

void TQZControlCenter::RegisterAdvancedItem(const IQZControlCenterAdvancedItemPtr& item) {
    std::string treePath;
    item->GetTreePath(treePath);
    TQZStringArray rights;
    item->GetRightIDs(rights);
    RegisterControlFrameItem(item, treePath, rights, item->GetImageIndex());
}

void TQZControlCenter::RegisterAdvancedItemForControl(const TQZControlCenterAdvancedItemClass& itemClass,
                                                      QWidget* control) {
    RegisterAdvancedItem(itemClass(control));
}

void TQZControlCenter::RegisterAdvancedItemForFrameClass(const TQZControlCenterAdvancedItemClass& itemClass,
                                                         const TQZControlFrameClass& frameClass,
                                                         const std::string& caption) {
    // The frame is created without a parent widget, so nothing else would delete it if itemClass
    // throws. Once itemClass has returned, the frame is left to the item.
    TQZControlFrame* frame = frameClass(nullptr, caption);
    IQZControlCenterAdvancedItemPtr item;
    try {
        item = itemClass(frame);
    } catch (...) {
        delete frame;
        throw;
    }
    RegisterAdvancedItem(item);
}

void TQZControlCenter::RegisterItemWithRight(const IQZControlCenterItemPtr& item, const std::string& treePath,
                                             const std::string& caption, TQZImageList* imageList,
                                             int32_t imageIndex, const std::string& rightID) {
    RegisterItem(item, treePath, caption, imageList, imageIndex, TQZStringArray{rightID});
}

void TQZControlCenter::RegisterItem(const IQZControlCenterItemPtr& item, const std::string& treePath,
                                    const std::string& caption, TQZImageList* imageList, int32_t imageIndex,
                                    const TQZStringArray& rightIDs) {
    // SetImage overrides the image list that the constructor took from the item.
    RegisterItemAt(item, caption, "", treePath, rightIDs, imageIndex, nullptr)
        ->SetImage(imageList, imageIndex);
}

void TQZControlCenter::RegisterAllItems() {
    // The sequence is the order of the rows below each site, and it has to put parents ahead of
    // children, because RegisterItemAt throws for a missing parent.
    RegisterQZSiteControlCenterItem(*this);
    RegisterQZSiteServersControlCenterItem(*this);
    RegisterQZSiteClientsControlCenterItem(*this);
    RegisterQZDomainControlCenterItem(*this);
    RegisterQZSecurityMainControlCenterItem(*this);
    RegisterQZSecurityControlCenterItem(*this);
    RegisterQZEventLogMainControlCenterItem(*this);
    RegisterQZStorageControlCenterItem(*this);
    RegisterQZDeviceGroupManagerControlCenterItem(*this);
    RegisterQZDeviceManagerControlCenterItem(*this);
    RegisterQZCameraManagerControlCenterItem(*this);
    RegisterQZLoadBalancingControlCenterItem(*this);
    RegisterQZAccessoriesControlCenterItem(*this);
    RegisterQZMultiIOManagerControlCenterItem(*this);
    RegisterQZTrafficLoggerManagerControlCenterItem(*this);
    // A registration procedure supplied for this slot takes the place of the built-in item; the
    // map slot below works the same way.
    if (auto alarm = GetControlCenterRegistrationProc(crsAlarm))
        alarm(*this);
    else
        RegisterQZAlarmControlCenterItem(*this);
    if (auto map = GetControlCenterRegistrationProc(crsConfigureMap))
        map(*this);
    else
        RegisterQZConfigureMapStandInItem(*this);
}

// ---- the tree ----

void TQZControlCenter::ClearTree() {
    // A page that refuses to be released keeps the whole tree as it is. Otherwise the focus and
    // the popup index are dropped before Reset destroys the nodes they refer to.
    if (!ReleaseActivePage()) return;
    m_focused = nullptr;
    m_popupIndex = QPersistentModelIndex();
    m_model->Reset(m_rootData);
}

// Rebuilds the tree from the current sites and returns to the node that had the focus. If the
// active page refuses to go, for instance through CanDeactivate, nothing is touched. Without a
// connection the tree shrinks to the root node.
void TQZControlCenter::Refresh() {
    if (!SaveSelectionAndRelease()) return;
    try {
        // Painting is off while nodes are removed and added one by one. Both ways out of the block
        // turn it on again, the failing one before the error is shown.
        if (m_tree) m_tree->setUpdatesEnabled(false);
        ClearTree();
        if (m_sites->IsConnected()) {
            m_sites->RefreshRootSite();
            if (IQZDomainSitePtr root = m_sites->GetRootSite()) BuildSite(RootNode(), root);
        }
        Expand(RootNode());
        if (m_tree) m_tree->setUpdatesEnabled(true);
        RestoreSelection();
    } catch (const std::exception& e) {
        if (m_tree) m_tree->setUpdatesEnabled(true);
        ShowException(e);
    }
}

// Adds one site with its granted items and then, recursively, its child sites, so items stand
// above child sites. A site without a connection still appears and can be connected from its menu,
// but has no items, since rights are asked of the connection.
void TQZControlCenter::BuildSite(PControlCenterNode parent, const IQZDomainSitePtr& site) {
    TGUID siteID;
    site->GetSiteID(siteID);
    IQZSiteConnectionPtr connection = m_sites->GetSiteConnection(siteID);
    TControlCenterVSTItem data;
    data.Kind = nkSite;
    site->GetDisplayName(data.Caption);
    site->GetDescription(data.Description);
    data.TreePath = GUIDToName(siteID);
    // The site's ID is stored here too, because DoConnect needs it for sites that have no
    // connection to ask.
    data.ComponentID = siteID;
    data.SiteConnection = connection;
    data.DomainSite = site;
    data.ImageList = m_imageList;
    data.ImageIndex = connection ? 0 : 1;
    PControlCenterNode node = m_model->Append(parent, std::move(data));
    if (connection) BuildCCI(node, m_registrationRoot, connection);
    TQZSiteArray children;
    site->GetSites(children);
    for (const auto& child : children)
        BuildSite(node, child);
    // Fully visible and expanded.
    std::vector<PControlCenterNode> chain;
    // Collected from the node upwards and expanded in reverse, so ancestors open first: for root,
    // A, B the chain is B, A, root and the calls are root, A, B.
    for (PControlCenterNode p = node; p && p != &m_model->Top(); p = p->Parent)
        chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        Expand(*it);
}

// Copies the registration tree below parent, level by level, for one connection. Order and nesting
// follow the registration, and the rights are checked at every level.
void TQZControlCenter::BuildCCI(PControlCenterNode parent,
                                const IQZRegisteredControlCenterItemPtr& registered,
                                const IQZSiteConnectionPtr& siteConnection) {
    TQZRegisteredControlCenterItemArray children;
    registered->GetChildren(children);
    for (const auto& child : children) {
        TQZStringArray rights;
        child->GetRightIDs(rights);
        // A registered node that is not granted hides its whole subtree.
        if (!siteConnection->HasAnyRight(rights)) continue;
        TControlCenterVSTItem data;
        child->FillNode(data, siteConnection);
        PControlCenterNode node = m_model->Append(parent, std::move(data));
        BuildCCI(node, child, siteConnection);
    }
}

// Deletes the nodes below node after moving the focus out of them. It climbs from the focused
// node; if node turns up as an ancestor, the focus goes to node itself, which gives the active
// page the chance to refuse. Then false is returned and the children stay. A focus elsewhere in
// the tree is not disturbed.
bool TQZControlCenter::DeleteChildrenReleasing(PControlCenterNode node) {
    for (PControlCenterNode p = m_focused; p; p = p->Parent)
        if (p->Parent == node) {
            if (!SetFocusedNode(node)) return false;
            break;
        }
    m_model->DeleteChildren(node);
    return true;
}

// Creates one child per server of the site. All of them share the item, path and rights from
// GetDynamicItemData and differ in ComponentID and caption, which is why such nodes are later
// activated through ActivateForComponent.
void TQZControlCenter::AddDynamicChildren(PControlCenterNode node) {
    TQZDynamicControlCenterItemData dynamic;
    node->Data.Item->GetDynamicItemData(dynamic);
    const IQZSiteConnectionPtr connection = node->Data.SiteConnection;
    // A second expansion without a collapse between replaces the per-server children.
    if (!DeleteChildrenReleasing(node)) return;
    try {
        if (!connection) throw EQZControlCenter("Unavailable SiteConnection.");
        const TQZGUIDArray servers = connection->GetServerIDs();
        const TGUID master = connection->GetMasterID();
        for (const TGUID& serverID : servers) {
            TControlCenterVSTItem data;
            data.Kind = nkComponentItem;
            data.ComponentID = serverID;
            data.Caption = connection->GetServerName(serverID);
            data.Item = dynamic.Item;
            data.TreePath = dynamic.TreePath;
            data.RightIDs = dynamic.RightIDs;
            data.ImageList = dynamic.ImageList;
            // The master server gets image 1 and every other server image 0 of the item's list.
            data.ImageIndex = serverID == master ? 1 : 0;
            data.SiteConnection = connection;
            m_model->Append(node, std::move(data));
        }
    } catch (...) {
        // No half-filled list stays behind. The exception goes on to OnExpanded, which shows it
        // and collapses the node again.
        m_model->DeleteChildren(node);
        throw;
    }
}

void TQZControlCenter::FitColumns() {
    if (m_tree) m_tree->resizeColumnToContents(0);
}

// Runs after the view has expanded the node, so a refusal cannot prevent the expansion and has to
// undo it. An exception from CanExpand or from creating the children counts as a refusal.
// Expanded() is called once the children exist.
void TQZControlCenter::OnExpanded(const QModelIndex& index) {
    if (m_quietExpansion) return;
    PControlCenterNode node = m_model->NodeOf(index);
    if (!node) return;
    bool allowed = true;
    try {
        if (node->Data.Item) node->Data.Item->CanExpand(allowed);
        if (allowed && node->Data.Item && (node->Data.Flags & kNodeFlagServerChildren))
            AddDynamicChildren(node);
    } catch (const std::exception& e) {
        allowed = false;
        ShowException(e);
    }
    if (!allowed) {
        // The collapse below makes the view emit collapsed; the counter has OnCollapsed ignore it,
        // so the item is not asked for permission to close a node it just declined to open.
        ++m_quietExpansion;
        if (m_tree) m_tree->collapse(m_model->IndexOf(node));
        --m_quietExpansion;
        return;
    }
    FitColumns();
    try {
        if (node->Data.Item) node->Data.Item->Expanded();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// The counterpart of OnExpanded: a refusal expands the node again, quietly. Nodes flagged for it
// then lose their children, which are created afresh at the next expansion; a page that will not
// give up the focus keeps them.
void TQZControlCenter::OnCollapsed(const QModelIndex& index) {
    if (m_quietExpansion) return;
    PControlCenterNode node = m_model->NodeOf(index);
    if (!node) return;
    bool allowed = true;
    try {
        if (node->Data.Item) node->Data.Item->CanCollapse(allowed);
    } catch (const std::exception& e) {
        allowed = false;
        ShowException(e);
    }
    if (!allowed) {
        ++m_quietExpansion;
        if (m_tree) m_tree->expand(m_model->IndexOf(node));
        --m_quietExpansion;
        return;
    }
    FitColumns();
    try {
        if (node->Data.Item) node->Data.Item->Collapsed();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    if (node->Data.Flags & kNodeFlagDeleteOnCollapse) DeleteChildrenReleasing(node);
}

// ---- the page hand-over ----

bool TQZControlCenter::FocusChanging(PControlCenterNode oldNode, PControlCenterNode newNode) {
    // Prepares a change of focus, and returns false if it must not happen. The old item is asked
    // first; then the new item's availability is found out and stored for FocusChanged; last the
    // old item is deactivated. Either node may be null: a null new node releases the page without
    // showing another.
    if (oldNode == newNode) return true;
    if (m_handingOver) return false; // a page's hook cannot move the focus while it is handed over
    m_handingOver = true;
    // A guard object, because the function has several returns and the flag has to be cleared on
    // each.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{m_handingOver};
    if (oldNode && oldNode->Data.Item) {
        bool allow = true;
        try {
            oldNode->Data.Item->CanDeactivate(allow);
        } catch (const std::exception& e) {
            ShowException(e);
            // A page that fails while being asked is treated as one that refuses, so the focus
            // stays with it.
            allow = false;
        }
        if (!allow) return false;
    }
    std::exception_ptr error;
    if (newNode) {
        newNode->Data.Available = false;
        if (newNode->Data.Item) {
            try {
                newNode->Data.Available = newNode->Data.Item->IsAvailableFor(newNode->Data.SiteConnection);
            } catch (const std::exception& e) {
                newNode->Data.Available = false;
                DebugPrintProcException(e);
                // Kept until the old page is deactivated, so that a failing new page does not
                // leave the old one active. The first error wins. It does not stop the change: the
                // new node gets the focus but, being unavailable, shows no page.
                error = std::current_exception();
            }
        }
    }
    if (oldNode && oldNode->Data.Item) {
        try {
            oldNode->Data.Item->Deactivate();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
    return true;
}

// Called when the view has already moved to newNode. m_focused is set before the page is
// activated, so a page asking for the focused node while it starts sees itself. Site and root
// nodes are of other kinds than the two below and activate nothing.
void TQZControlCenter::FocusChanged(PControlCenterNode newNode) {
    m_focused = newNode;
    if (!newNode || !newNode->Data.Available || !newNode->Data.Item) return;
    const TControlCenterVSTItem& d = newNode->Data;
    try {
        if (d.Kind == nkItem)
            d.Item->Activate(d.SiteConnection, d.TreePath, m_pageHost);
        else if (d.Kind == nkComponentItem)
            d.Item->ActivateForComponent(d.ComponentID, d.SiteConnection, d.TreePath, m_pageHost);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Moves the focus from code along the same path as a click. Since a page can refuse, the answer
// comes from comparing m_focused afterwards rather than from the call.
bool TQZControlCenter::SetFocusedNode(PControlCenterNode node) {
    if (node == m_focused) return true;
    const QModelIndex index = m_model->IndexOf(node);
    m_selection->setCurrentIndex(index,
                                 node ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Clear);
    return m_focused == node;
}

bool TQZControlCenter::ReleaseActivePage() {
    return SetFocusedNode(nullptr);
}

bool TQZControlCenter::SaveSelectionAndRelease() {
    // With nothing focused the place saved earlier is kept, so a second Refresh in a row does not
    // wipe it. During termination nothing is saved.
    if (!QZApplicationTerminating.load() && m_focused) m_savedSelection = NodePath(*m_focused);
    return ReleaseActivePage();
}

void TQZControlCenter::RestoreSelection() {
    std::vector<PControlCenterNode> nodes;
    AllNodes(nodes);
    // Looks for the saved node in the rebuilt tree. The same tree path occurs once per site, so a
    // match on the path alone is tentative and the search goes on for one with equal site and
    // component IDs. With the path below sites 1, 2 and 3, a saved site 2 stops at the second
    // node; a saved site that has gone ends at the third. With no path match the root gets the
    // focus.
    PControlCenterNode candidate = RootNode();
    for (PControlCenterNode node : nodes) {
        if (node->Data.TreePath != m_savedSelection.TreePath) continue;
        candidate = node;
        const TQZControlCenterNodePath path = NodePath(*node);
        if (path.SiteID == m_savedSelection.SiteID && path.ComponentID == m_savedSelection.ComponentID) break;
    }
    if (!candidate) return;
    if (SetFocusedNode(candidate) && m_tree)
        m_tree->scrollTo(m_model->IndexOf(candidate), QAbstractItemView::EnsureVisible);
}

QWidget* TQZControlCenter::GetActiveControl() {
    // Goes by the selected row, which the selection model keeps to the focused node; null if
    // nothing is selected or the node has no item, as for folders and sites.
    const QModelIndexList rows = m_selection->selectedRows(0);
    if (rows.isEmpty()) return nullptr;
    PControlCenterNode node = m_model->NodeOf(rows.front());
    return node && node->Data.Item ? node->Data.Item->GetControl() : nullptr;
}

// ---- site changes ----

void TQZControlCenter::OnSiteChange(const TGUID& siteID, uint8_t kind) {
    // Queues the change and returns without touching the tree, so it may be called while the tree
    // is in use elsewhere. Only the call that finds no drain pending posts one: three changes in
    // quick succession lead to one DrainSiteChanges that handles all three in order.
    bool post = false;
    {
        std::lock_guard guard(m_pendingLock);
        // The bound keeps the queue from growing while the event loop is busy. The newest change
        // is the one dropped, counted for GetDebugInfo.
        if (m_pending.size() >= kMaxPendingSiteChanges) {
            ++m_dropped;
            DebugPrint(
                Format("Control centre: site change %d dropped (%d dropped)", {int32_t(kind), m_dropped}));
            return;
        }
        m_pending.emplace_back(siteID, kind);
        if (!m_drainQueued) {
            m_drainQueued = true;
            post = true;
        }
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { DrainSiteChanges(); }, Qt::QueuedConnection);
}

int64_t TQZControlCenter::DroppedSiteChanges() const {
    std::lock_guard guard(m_pendingLock);
    return m_dropped;
}

void TQZControlCenter::DrainSiteChanges() {
    for (;;) {
        std::pair<TGUID, uint8_t> change;
        {
            std::lock_guard guard(m_pendingLock);
            if (m_pending.empty()) {
                // Cleared under the same lock that saw the queue empty. A change arriving just
                // after finds the flag down and posts a new drain, so none is left lying in the
                // queue.
                m_drainQueued = false;
                return;
            }
            // Taken out first and handled without the lock, so OnSiteChange can add changes
            // meanwhile. The flag is still up then, so they are picked up by this loop and no
            // second drain starts, even if a handler runs an event loop of its own.
            change = m_pending.front();
            m_pending.pop_front();
        }
        try {
            HandleSiteChange(change.first, change.second);
        } catch (const std::exception& e) {
            // Logged only, so that one failing change does not hold up those behind it.
            DebugPrintProcException(e);
        }
    }
}

void TQZControlCenter::HandleSiteChange(const TGUID& siteID, uint8_t kind) {
    switch (kind) {
    // A new name or description is written into the existing node, which spares a rebuild and
    // leaves the active page alone. Only connected sites are found, since the texts come from the
    // connection.
    case sckSiteInfoChanged: {
        PControlCenterNode node = FindNode([&](const TQZControlCenterNode& n) {
            return n.Data.Kind == nkSite && n.Data.SiteConnection &&
                   n.Data.SiteConnection->GetSiteID() == siteID;
        });
        if (!node) return;
        node->Data.Caption = node->Data.SiteConnection->GetDisplayName();
        node->Data.Description = node->Data.SiteConnection->GetDescription();
        m_model->NodeChanged(node);
        break;
    }
    case sckDisconnecting:
        // The pages are released and the nodes dropped while the connection is still closing, so
        // none of them goes on holding it. The Refresh on sckDisconnected then rebuilds what is
        // left.
        ClearTree();
        break;
    case sckConnected:
    case sckDisconnected:
        Refresh();
        break;
    default:
        break;
    }
}

// ---- popup menus ----

PControlCenterNode TQZControlCenter::PopupNode() const {
    // The persistent index turns invalid when its row is removed or the model is reset, so an
    // action chosen after the tree changed gets null instead of a dead node.
    return m_popupIndex.isValid() ? m_model->NodeOf(m_popupIndex) : nullptr;
}

// Remembers the node the menu is opened for, because popup() returns at once and the action fires
// later. Site nodes get the site menu, with Connect enabled exactly when Disconnect and
// Synchronize are not. Other nodes and the empty area get the plain one.
QMenu* TQZControlCenter::PreparePopupMenu(PControlCenterNode node) {
    m_popupIndex = node ? QPersistentModelIndex(m_model->IndexOf(node)) : QPersistentModelIndex();
    if (!node || node->Data.Kind != nkSite) return TreePopupMenu;
    const bool connected = node->Data.SiteConnection != nullptr;
    ConnectAction->setEnabled(!connected);
    DisconnectAction->setEnabled(connected);
    SynchronizeAction->setEnabled(connected);
    return SitePopupMenu;
}

void TQZControlCenter::OnContextMenu(const QPoint& pos) {
    if (!m_tree) return;
    QMenu* menu = PreparePopupMenu(m_model->NodeOf(m_tree->indexAt(pos)));
    menu->popup(m_tree->viewport()->mapToGlobal(pos));
}

void TQZControlCenter::DoConnect() {
    PControlCenterNode node = PopupNode();
    // The site is named by ComponentID, where BuildSite stored its ID. If no site node is behind
    // the menu any more, a default TGUID is passed on.
    m_sites->ConnectSite(node && node->Data.Kind == nkSite ? node->Data.ComponentID : TGUID{});
}

void TQZControlCenter::DoDisconnect() {
    PControlCenterNode node = PopupNode();
    m_sites->DisconnectSite(node && node->Data.Kind == nkSite ? node->Data.ComponentID : TGUID{});
}

void TQZControlCenter::DoSynchronize() {
    PControlCenterNode node = PopupNode();
    // The connection is copied out of the node, because Refresh below destroys the node while this
    // function still runs.
    const IQZSiteConnectionPtr connection = node ? node->Data.SiteConnection : nullptr;
    if (!connection) {
        ShowError("Unavailable SiteConnection.");
        return;
    }
    try {
        connection->CallComponentProc("DomainManager", "SynchronizeNow", nullptr, kQZComponentCallTimeout);
        Refresh();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

IQZControlCenterPtr CreateControlCenter(QTreeView* tree, TQZImageList* imageList, QWidget* pageHostPanel) {
    // Passes no site source, so the constructor falls back on ConnectionManagerSites().
    return std::make_shared<TQZControlCenter>(tree, imageList, pageHostPanel);
}

#include "moc_QZControlCenter.cpp"
