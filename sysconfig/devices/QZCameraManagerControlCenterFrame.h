#pragma once
// The "Devices/Cameras" page: the site's cameras in their camera groups (from the camera registry's site
// data), with their device states; groups are created, renamed, deleted and moved, cameras moved between
// groups by drag and drop or by menu and renamed; the selected camera is edited in its settings page; a
// hovered camera image shows a still picture; the "Statistics" tab shows the cameras per server. Every change
// goes to the server component "CameraManager" (300 s a call).
//
// The item holds the site's camera list and groups record (the registry's, not owned) and its own device
// objects; the frame owns the tree, whose nodes name cameras by ID and groups by name. UI thread only.
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sysconfig/devices/QZDragTree.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class QToolBar;
class TDisplayPreviewForm;
class TQZBaseClientCameraFrame;
class TQZChart;
class TQZCameraManagerControlCenterFrame;

inline constexpr int32_t kCameraManagerTimeout = kQZComponentCallTimeout;
inline constexpr int32_t kCameraPreviewWidth = 152;
inline constexpr int32_t kCameraPreviewHeight = 200;
inline constexpr int32_t kCameraPreviewDelayMs = 500;

// A group path: the group names from the top level down (empty for the root).
using TQZGroupPath = std::vector<std::string>;
// The path as a request item: unnamed string items.
IQZDataPtr GroupPathToQZData(const TQZGroupPath& path);

class TQZCameraManagerControlCenterItem : public TQZControlCenterItem {
  public:
    // Over the page frame (made by CreateCameraManagerItem).
    explicit TQZCameraManagerControlCenterItem(TQZCameraManagerControlCenterFrame* frame);
    ~TQZCameraManagerControlCenterItem() override;

    TQZCameraManagerControlCenterFrame* Frame() const { return m_frame; }

    // The site's cameras and groups record ({"CameraIDs", "Groups"}), taken from the registry's site data.
    std::vector<TQZBaseClientCameraPtr> Cameras;
    IQZDataPtr Groups;
    // The site's devices (owned), with their states.
    std::vector<TQZBaseClientDevicePtr> Devices;
    TQZBaseClientCameraPtr FindCamera(const TGUID& cameraID) const;
    TQZBaseClientDevicePtr FindDevice(const TGUID& deviceID) const;

    // "GetDeviceList" (compressed); errors are shown and the list stays empty.
    void LoadDevices();
    // Devices (with the right to view them), then the registry's cameras and groups of the site.
    void RefreshData();

    // "CameraManager" calls; they raise.
    void SaveCamera(const TQZBaseClientCameraPtr& camera);
    void SetCameras(const IQZDataPtr& request);
    void AddGroup(const TQZGroupPath& path);
    void DeleteGroup(const TQZGroupPath& path);
    void MoveGroup(const TQZGroupPath& from, const TQZGroupPath& to);
    void SetCameraGroup(const TQZGroupPath& path, const std::vector<TGUID>& cameraIDs);
    // Camera profiles: the "Profiles" list; a profile made from the camera; the profile's items applied to
    // the cameras (LoadProfileTimeout seconds).
    IQZDataPtr GetProfiles();
    void CreateProfile(const TGUID& cameraID, const std::string& name, const std::string& description);
    void LoadProfile(const TGUID& profileID, const IQZDataPtr& items, const std::vector<TGUID>& cameraIDs,
                     int32_t timeout);
    // Top-level items x 2 x selected cameras + 60 seconds.
    static int32_t LoadProfileTimeout(int32_t itemCount, int32_t cameraCount);
    // The timeout of the last call, in seconds.
    int32_t LastCallTimeout = 0;

    // Where the camera registry is found (the process's by default).
    std::function<TQZClientCameraMgrPtr()> Registry;
    TGUID SiteID();
    // The site connection's rights unless a test answers them.
    std::function<bool(const std::string& right)> HasRightProc;
    bool HasRight(const std::string& right);
    std::string ServerName(const TGUID& serverID);

    void BeforeActivate() override;
    void AfterDeactivate() override;

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& request,
                    int32_t timeout = kCameraManagerTimeout);
    // The answer's camera changes go to the registry's site data.
    void ApplyCameraChanges(const IQZDataPtr& answer);

    TQZCameraManagerControlCenterFrame* m_frame;
    TGUID m_siteID{};
};
using TQZCameraManagerControlCenterItemPtr = std::shared_ptr<TQZCameraManagerControlCenterItem>;

// The camera tree: its drag and drop (nodes move inside this tree only) and mouse moves are the frame's.
class TQZCameraTree : public TQZDragTree {
    Q_OBJECT
  public:
    explicit TQZCameraTree(QWidget* parent = nullptr);
};

class TQZCameraManagerControlCenterFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZCameraManagerControlCenterFrame(const std::string& caption = "Cameras",
                                                QWidget* parent = nullptr);
    ~TQZCameraManagerControlCenterFrame() override;
    void Attach(TQZCameraManagerControlCenterItem* item) { m_item = item; }

    // Activation steps (the item calls them).
    void BeforeActivate();
    void AfterDeactivate();

    // Nodes.
    static bool IsGroupNode(const QTreeWidgetItem* node);
    TQZBaseClientCameraPtr NodeCamera(const QTreeWidgetItem* node) const;
    // The group a node stands in: the node itself for a group, else its parent (nil: the root).
    static QTreeWidgetItem* GroupOf(QTreeWidgetItem* node);
    static TQZGroupPath GroupPath(const QTreeWidgetItem* groupNode);
    // The node of a camera; nil when the tree has none.
    QTreeWidgetItem* CameraNode(const TGUID& cameraID) const;
    QTreeWidgetItem* GroupNode(const TQZGroupPath& path) const;

    // Refresh: the registry reloads, the tree is built again, selection and scroll position kept.
    void Refresh();
    void RebuildTree();
    void AddTreeNodes(QTreeWidgetItem* node, const IQZDataPtr& record);
    void CollectSelectedNodes();
    std::vector<QTreeWidgetItem*> SelectedCameras, SelectedGroups;

    // Groups. AddGroupNode asks for a name unless one is given; nil when nothing was added.
    QTreeWidgetItem* AddGroupNode(QTreeWidgetItem* parent, bool withRequest,
                                  const std::string* name = nullptr);
    void CreateGroup();
    void RenameGroup();
    void DeleteGroups();

    // Moves: the drag collects the dragged nodes; a drop on a node (nil: the root) moves and sends them.
    struct TQZDragNode {
        QTreeWidgetItem* Node = nullptr;
        TQZGroupPath From, To;
    };
    void StartDrag();
    bool CanDropOn(QTreeWidgetItem* target, QObject* source) const;
    bool CanDropGroups(QTreeWidgetItem* target) const;
    void DropOn(QTreeWidgetItem* target);
    // "Move Cameras to...": the selection moved into the group (nil: the root).
    void MoveSelectionTo(QTreeWidgetItem* group);
    void MoveGroupsBehindCameras(QTreeWidgetItem* node);
    std::vector<TQZDragNode> DraggingNodes;
    bool DropToRoot = false;

    // Camera profiles ("Create Profile", "Load Profile", "Manage Profiles"). Failures are shown.
    void CreateProfile();
    void LoadProfile();
    void ManageProfiles();

    // Cameras.
    void ChangeNameOrDescription();
    // The rename dialog (the "Change name and description" dialog by default): name, description, ticks.
    std::function<bool(std::string&, std::string&, bool&, bool&)> RenameDialog;
    void SelectionChanged(QTreeWidgetItem* node);
    void ShowCameraPage(const TQZBaseClientCameraPtr& camera);
    void OnFrameApply();
    void HideSettingsArea();
    void ShowSettingsArea();
    TQZBaseClientCameraFrame* CameraPage = nullptr;

    // Mouse (the tree's viewport events land here; tests call them).
    void TreeMouseMove(const QPoint& pos);
    void TreeMousePress(Qt::MouseButton button, const QPoint& pos);
    void PreparePopup();
    void BuildMoveMenu();
    // The area of a node's camera image, in viewport coordinates.
    QRect ImageRect(QTreeWidgetItem* node) const;

    // Preview: shown over a camera image, the still image asked for when PreviewTimer fires.
    void ShowPreview(QTreeWidgetItem* node);
    void HidePreview();
    void PreviewTimerTimeout();
    void ImageArrived(TQZGetImageThread* sender, const TGUID& cameraID, const QImage& image);
    TDisplayPreviewForm* PreviewForm = nullptr;
    QTimer* PreviewTimer = nullptr;
    QTreeWidgetItem* PreviewNode = nullptr;
    TGUID PreviewCameraID{};
    bool ImagePending = false;

    void FillStatistics();
    void ApplyRights();
    void UpdateCameraCount();
    void UpdateSelectedCount();
    void LoadSettings();
    void SaveSettings();
    void SelectAll();
    void DeselectAll();
    void AutoHideClicked(bool checked);
    void SortByColumn(int column);

    // Controls, for tests.
    TQZCameraTree* Tree = nullptr;
    QToolBar* ToolBar = nullptr;
    QTabWidget* Tabs = nullptr;
    TQZChart* Chart = nullptr;
    QWidget* SettingsArea = nullptr;
    QWidget* Header = nullptr;
    QWidget* PageHost = nullptr;
    QLabel *ProductNameLabel = nullptr, *ProductNameText = nullptr, *MACLabel = nullptr, *MACText = nullptr;
    QLabel* Panels[4] = {};
    QAction *ScanAction = nullptr, *CreateGroupAction = nullptr, *DeleteGroupAction = nullptr,
            *RenameGroupAction = nullptr, *ManageProfilesAction = nullptr;
    QAction *ChangeNameAction = nullptr, *CreateProfileAction = nullptr, *LoadProfileAction = nullptr,
            *SelectAllAction = nullptr, *DeselectAllAction = nullptr, *AutoHideAction = nullptr,
            *MoveCamerasAction = nullptr;
    QAction *GroupSeparator1 = nullptr, *GroupSeparator2 = nullptr, *MoveSeparator = nullptr;
    QMenu *PopupMenu = nullptr, *MoveMenu = nullptr;
    bool AutoHideSettingsFrame = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void ClearTree();
    QTreeWidgetItem* AddCameraNode(QTreeWidgetItem* parent, const TQZBaseClientCameraPtr& camera);
    void FillCameraRow(QTreeWidgetItem* node);
    void UpdateRows();
    void BeginWork(const std::string& text);
    void EndWork();
    void SendMovedNodes();
    std::vector<TGUID> SelectedCameraIDs() const;
    void RestoreSelection(const std::vector<TGUID>& ids);
    void ShowHeaderFor(const TQZBaseClientCameraPtr& camera);
    void AddMoveSubmenu(QMenu* menu, QTreeWidgetItem* group);
    QTreeWidgetItem* Root() const;

    // The settings area gets its share of the width when it shows after having been hidden.
    void GiveAreaWidth();

    TQZCameraManagerControlCenterItem* m_item = nullptr;
    class QSplitter* m_splitter = nullptr;
    std::string m_pageClass;
    bool m_hasPageClass = false;
    bool m_updating = false;
    int m_scroll = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// The item with its frame.
TQZCameraManagerControlCenterItemPtr
CreateCameraManagerItem(TQZCameraManagerControlCenterFrame** frame = nullptr);
