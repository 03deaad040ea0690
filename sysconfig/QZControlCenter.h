#pragma once
// The control centre: the administration tree of the System Configuration mode. Its root "Sites" holds one
// node per site of the domain, nested as the domain nests them; under every connected site it shows the
// registered pages that the user's rights on that site allow, arranged by their tree paths. Selecting a node
// hands the page host panel from the old node's item to the new one's; a site node offers "Connect",
// "Disconnect", "Synchronize" and "Refresh".
//
// The tree is a QTreeView over the centre's own model. The page hand-over happens before the selection model
// commits a focus change, so a page that refuses to be left keeps both the focus and the selection. Site
// changes arrive on the connection manager's threads; each is queued to the UI thread before the tree is
// touched. Everything else runs on the UI thread.
#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QTreeView>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "shell/window/QZSystemSettingsFrame.h"

class QMenu;
class QAction;

// What the centre needs of the client connection manager (a double in tests).
class IQZControlCenterSites {
  public:
    virtual ~IQZControlCenterSites() = default;
    virtual void Subscribe(const TQZSiteChangeHandler& handler) = 0;
    virtual void Unsubscribe(const TQZSiteChangeHandler& handler) = 0;
    // The manager exists and is in its Connected state.
    virtual bool IsConnected() = 0;
    virtual void RefreshRootSite() = 0;
    virtual IQZDomainSitePtr GetRootSite() = 0;
    virtual IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) = 0;
    virtual void ConnectSite(const TGUID& siteID) = 0;
    virtual void DisconnectSite(const TGUID& siteID) = 0;
};
using IQZControlCenterSitesPtr = std::shared_ptr<IQZControlCenterSites>;

// The process's connection manager as the centre sees it (asked at every call; nothing while there is none).
IQZControlCenterSitesPtr ConnectionManagerSites();

// Identifies a node across rebuilds.
struct TQZControlCenterNodePath {
    TGUID SiteID;
    std::string TreePath;
    TGUID ComponentID;
};

// One tree node.
struct TQZControlCenterNode {
    TControlCenterVSTItem Data;
    TQZControlCenterNode* Parent = nullptr;
    std::vector<std::unique_ptr<TQZControlCenterNode>> Children;
    bool HasButton = false;
    int Row() const;
};
using PControlCenterNode = TQZControlCenterNode*;

class TQZControlCenter;

class TQZControlCenterModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    explicit TQZControlCenterModel(TQZControlCenter* centre);
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    PControlCenterNode NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(PControlCenterNode node) const;
    // The invisible holder of the root node.
    TQZControlCenterNode& Top() { return m_top; }
    PControlCenterNode Append(PControlCenterNode parent, TControlCenterVSTItem data);
    void DeleteChildren(PControlCenterNode node);
    void Reset(TControlCenterVSTItem rootData);
    void NodeChanged(PControlCenterNode node);

  private:
    TQZControlCenter* m_centre;
    TQZControlCenterNode m_top;
};

// Vetoes a focus change the page refuses, before it is committed.
class TQZControlCenterSelectionModel : public QItemSelectionModel {
    Q_OBJECT
  public:
    TQZControlCenterSelectionModel(TQZControlCenterModel* model, TQZControlCenter* centre);
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

  private:
    TQZControlCenter* m_centre;
};

class TQZControlCenter : public QObject, public TQZInterfacedObject, public IQZControlCenter {
    Q_OBJECT
  public:
    // Over the frame's tree, image list and page host panel (none owned). sites: nil for the process's
    // connection manager.
    TQZControlCenter(QTreeView* tree, TQZImageList* imageList, QWidget* pageHostPanel,
                     IQZControlCenterSitesPtr sites = nullptr);
    ~TQZControlCenter() override;

    // ---- IQZControlCenter ----
    void GetDebugInfo(IQZDataPtr& data) override;
    bool ReleaseActivePage() override;
    bool SaveSelectionAndRelease() override;
    void RestoreSelection() override;
    QWidget* GetActiveControl() override;
    void RegisterAllItems() override;
    IQZRegisteredControlCenterItemPtr
    RegisterItemAt(const IQZControlCenterItemPtr& item, const std::string& caption,
                   const std::string& description, const std::string& treePath,
                   const TQZStringArray& rightIDs, int32_t imageIndex,
                   const IQZRegisteredControlCenterItemPtr& parent) override;
    void RegisterFolder(const std::string& caption, const std::string& description,
                        const std::string& treePath, const TQZStringArray& rightIDs, TQZImageList* imageList,
                        int32_t imageIndex) override;
    void RegisterControlFrameItem(const IQZControlCenterControlFrameItemPtr& item,
                                  const std::string& treePath, const TQZStringArray& rightIDs,
                                  int32_t imageIndex) override;
    void RegisterAdvancedItem(const IQZControlCenterAdvancedItemPtr& item) override;
    void RegisterAdvancedItemForControl(const TQZControlCenterAdvancedItemClass& itemClass,
                                        QWidget* control) override;
    void RegisterAdvancedItemForFrameClass(const TQZControlCenterAdvancedItemClass& itemClass,
                                           const TQZControlFrameClass& frameClass,
                                           const std::string& caption) override;
    void RegisterItemWithRight(const IQZControlCenterItemPtr& item, const std::string& treePath,
                               const std::string& caption, TQZImageList* imageList, int32_t imageIndex,
                               const std::string& rightID) override;
    void RegisterItem(const IQZControlCenterItemPtr& item, const std::string& treePath,
                      const std::string& caption, TQZImageList* imageList, int32_t imageIndex,
                      const TQZStringArray& rightIDs) override;

    // ---- the centre's own operations ----
    void ClearTree();
    void Refresh();
    void BuildSite(PControlCenterNode parent, const IQZDomainSitePtr& site);
    void BuildCCI(PControlCenterNode parent, const IQZRegisteredControlCenterItemPtr& registered,
                  const IQZSiteConnectionPtr& siteConnection);
    void AddDynamicChildren(PControlCenterNode node);
    // From the connection manager, on any thread: queued to the UI thread (run at once when called there).
    void OnSiteChange(const TGUID& siteID, uint8_t kind);
    // The change itself, on the UI thread.
    void HandleSiteChange(const TGUID& siteID, uint8_t kind);

    // The page hand-over: asked before a focus change is committed (false keeps the old focus), then told.
    bool FocusChanging(PControlCenterNode oldNode, PControlCenterNode newNode);
    void FocusChanged(PControlCenterNode newNode);
    // Moves the focus (and the selection) through the hand-over; false when the page refused.
    bool SetFocusedNode(PControlCenterNode node);
    PControlCenterNode FocusedNode() const { return m_focused; }

    // The popup menu for a node (nil: no node), its entries enabled for it; the menu's actions work on it.
    QMenu* PreparePopupMenu(PControlCenterNode node);
    void DoConnect();
    void DoDisconnect();
    void DoSynchronize();

    // Reading the tree.
    TQZControlCenterModel* Model() const { return m_model; }
    QTreeView* Tree() const { return m_tree; }
    PControlCenterNode RootNode();
    PControlCenterNode FindNode(const std::function<bool(const TQZControlCenterNode&)>& match);
    void AllNodes(std::vector<PControlCenterNode>& nodes);
    IQZRegisteredControlCenterItemPtr RegistrationRoot() const { return m_registrationRoot; }
    const TQZControlCenterNodePath& SavedSelection() const { return m_savedSelection; }
    bool IsExpanded(PControlCenterNode node) const;
    void Expand(PControlCenterNode node);
    void Collapse(PControlCenterNode node);

    QMenu* TreePopupMenu = nullptr;
    QMenu* SitePopupMenu = nullptr;
    QAction* ConnectAction = nullptr;
    QAction* DisconnectAction = nullptr;
    QAction* SynchronizeAction = nullptr;
    QAction* SiteRefreshAction = nullptr;
    QAction* TreeRefreshAction = nullptr;

    // Pending site changes wait here for the UI thread.
    static constexpr size_t kMaxPendingSiteChanges = 256;
    int64_t DroppedSiteChanges() const;

  private:
    void OnExpanded(const QModelIndex& index);
    void OnCollapsed(const QModelIndex& index);
    void OnContextMenu(const QPoint& pos);
    void DrainSiteChanges();
    void FitColumns();
    PControlCenterNode PopupNode() const;
    TQZControlCenterNodePath NodePath(const TQZControlCenterNode& node) const;
    bool DeleteChildrenReleasing(PControlCenterNode node);

    QPointer<QTreeView> m_tree;
    QPointer<TQZImageList> m_imageList;
    QPointer<QWidget> m_pageHost;
    IQZControlCenterSitesPtr m_sites;
    TQZControlCenterModel* m_model = nullptr;
    TQZControlCenterSelectionModel* m_selection = nullptr;
    TControlCenterVSTItem m_rootData;
    IQZRegisteredControlCenterItemPtr m_registrationRoot;
    TQZControlCenterNodePath m_savedSelection;
    PControlCenterNode m_focused = nullptr;
    QPersistentModelIndex m_popupIndex;
    bool m_handingOver = false;
    int m_quietExpansion = 0;
    TQZSiteChangeHandler m_handler;
    mutable std::mutex m_pendingLock;
    std::deque<std::pair<TGUID, uint8_t>> m_pending;
    bool m_drainQueued = false;
    int64_t m_dropped = 0;
};

// Makes the centre over the System Configuration frame's controls (the shell's factory).
IQZControlCenterPtr CreateControlCenter(QTreeView* tree, TQZImageList* imageList, QWidget* pageHostPanel);
