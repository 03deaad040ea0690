#pragma once
// The "Storage Groups" page: the site's storage rules as a tree (each group, under it its device categories,
// camera-group folders and cameras with a "Record" check box each), the selected group's settings on the
// tabs "Storage", "Week Scheduler" and "Exceptions" written back with "Apply", and cameras moved between
// groups by drag and drop or the device menu. The groups and every server call belong to the page item
// (TQZDeviceGrouptMgrControlCenterItem); the frame shows them and keeps the pending edits.
//
// Check boxes are the check state of the "Record" column; a box is a pending edit until "Apply", while the
// column's text shows the applied state. UI thread only.
#include <QTreeWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sysconfig/devices/QZDeviceGroupMgrControlCenterItem.h"
#include "sysconfig/devices/QZDragTree.h"
#include "uikit/QZControlFrame.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QToolBar;
class TWeekShedulerPainter;
class TWeekShedulerPanel;

// Node kinds of the group tree.
enum TQZGroupNodeKind : uint8_t { gnkGroup = 0, gnkCategory = 1, gnkFolder = 2, gnkDevice = 3 };

// The group tree: devices are copied into groups; the frame decides every drop.
class TQZGroupTree : public TQZDragTree {
    Q_OBJECT
  public:
    explicit TQZGroupTree(QWidget* parent = nullptr);
    // The sort column, tinted; −1 for none.
    int TintColumn = 0;

  protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
};

class TQZDeviceGroupMgrControlCenterFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    explicit TQZDeviceGroupMgrControlCenterFrame(const std::string& caption = "Storage Groups",
                                                 QWidget* parent = nullptr);
    // Writes the client setting.
    ~TQZDeviceGroupMgrControlCenterFrame() override;
    // Becomes the item's page: its tree hooks and activation steps.
    void Attach(TQZDeviceGrouptMgrControlCenterItem* item);

    // Activation steps (the item calls them).
    void BeforeActivate();
    void AfterLoad();
    void BeforeDeactivate();

    // The tree.
    void RebuildGroupTree();
    void BuildTree(TQZClientDeviceGroup& group, bool keepStates);
    void UpdateGroupNode(TQZClientDeviceGroup& group);
    // Header clicks: the sort column ascending → descending → unsorted; another column ascending.
    void SortByColumn(int32_t column);
    int32_t SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    static TQZGroupNodeKind NodeKind(const QTreeWidgetItem* node);
    // The group a node belongs to.
    static TQZClientDeviceGroup* NodeGroup(const QTreeWidgetItem* node);
    // The group item a device node shows (nil for other nodes).
    static TQZClientGroupItemPtr NodeItem(const QTreeWidgetItem* node);

    // Selection: every device below a selected group, category or folder node, and selected device nodes.
    void CollectSelection(bool select);
    std::vector<QTreeWidgetItem*> SelectedNodes;
    std::vector<std::pair<std::string, std::vector<TGUID>>> SelectedDevices;
    int32_t SelectedDeviceCount = 0;

    // The current group and its pending changes.
    TQZClientDeviceGroup* CurrentGroup = nullptr;
    void SetCurrentGroup(TQZClientDeviceGroup* group);
    bool IsGroupModified(const TQZClientDeviceGroup* group) const;
    bool HasRecordingChanges(const TQZClientDeviceGroup* group) const;
    // Asks "Apply changes?" and applies (Yes) or discards (No).
    void AskApply();
    void Apply();
    void Discard();
    void ShowSettingsPanel();
    void HideSettingsPanel();
    void ShowGroupSettings();
    bool PendingChanges = false;
    bool AutoHideSettings = false;
    bool Updating = false;

    // Tree mouse and keys (the tree's viewport events land here).
    void TreeMousePress(Qt::MouseButton button, const QPoint& pos);
    void TreeMouseRelease(Qt::MouseButton button, const QPoint& pos);
    void TreeKeyRelease();
    void NodeChecked(QTreeWidgetItem* node);

    // Groups.
    // The new group; nil when none was made.
    TQZClientDeviceGroup* AddRule();
    void RemoveRule();
    void RenameRule();
    // Devices.
    void SetSelectedRecording(bool enabled);
    // The device menu's selection and submenu; a move to one of its groups (nil: a new group).
    void PrepareDeviceMenu();
    void MoveSelectionTo(TQZClientDeviceGroup* target);
    bool CanDropOn(QTreeWidgetItem* target, QObject* source) const;
    void StartDrag();
    void DropOn(QTreeWidgetItem* target);

    // Storage and week tabs.
    void WeekSchedulingClick();
    void UpdateFrameControl();
    // Exceptions tab.
    void AddException();
    void RemoveExceptions();
    static QString IntervalText(const TQZStorageInterval& interval);

    void ApplyRights();
    void LoadSettings();
    void SaveSettings();

    // Controls, for the item and for tests.
    TQZGroupTree* Tree = nullptr;
    QToolBar* ToolBar = nullptr;
    QAction *AddRuleAction = nullptr, *RemoveRuleAction = nullptr, *RenameRuleAction = nullptr;
    QAction *RenameGroupMenuAction = nullptr, *AutoHideAction = nullptr;
    QAction *EnableRecordingAction = nullptr, *DisableRecordingAction = nullptr, *MoveDevicesAction = nullptr;
    QMenu *DeviceMenu = nullptr, *GroupMenu = nullptr, *MoveMenu = nullptr;
    QWidget* SettingsPanel = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget *StorageTab = nullptr, *WeekTab = nullptr, *ExceptionsTab = nullptr;
    QWidget* Footer = nullptr;
    QAction *GroupMenuSeparator1 = nullptr, *GroupMenuSeparator2 = nullptr, *DeviceMenuSeparator = nullptr;
    QPushButton* ApplyButton = nullptr;
    QCheckBox *MinDaysCheck = nullptr, *MaxDaysCheck = nullptr, *SpeedLimitCheck = nullptr;
    QSpinBox *MinDaysEdit = nullptr, *MaxDaysEdit = nullptr, *SpeedLimitEdit = nullptr;
    QLabel* SpeedLimitLabel = nullptr;
    QCheckBox* StoreMotionCheck = nullptr;
    QLabel* StorageModeLabel = nullptr;
    QComboBox* StorageModeCombo = nullptr;
    QCheckBox* FrameControlCheck = nullptr;
    QLabel* FrequencyLabel = nullptr;
    QComboBox* FrequencyCombo = nullptr;
    QLabel* InactiveLabel = nullptr;
    QCheckBox* WeekSchedulingCheck = nullptr;
    QLabel* WeekModeLabel = nullptr;
    QComboBox* WeekModeCombo = nullptr;
    std::vector<QLabel*> LegendLabels;
    TWeekShedulerPanel* WeekPanel = nullptr;
    QLabel* HelpPanel = nullptr;
    std::unique_ptr<TWeekShedulerPainter> Painter;
    QDateEdit *StartDateEdit = nullptr, *EndDateEdit = nullptr;
    QTimeEdit *StartTimeEdit = nullptr, *EndTimeEdit = nullptr;
    QComboBox* ExceptionModeCombo = nullptr;
    QTreeWidget* ExceptionList = nullptr;
    QPushButton *AddExceptionButton = nullptr, *RemoveExceptionButton = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, TQZGroupNodeKind kind, TQZClientDeviceGroup* group,
                             const QString& text);
    QTreeWidgetItem* CreateOrCheckTreePath(QTreeWidgetItem* categoryNode, const std::string& path);
    void SortSubTree(QTreeWidgetItem* node);
    void SaveGroupStatus(QTreeWidgetItem* node, const QString& path, std::map<QString, bool>& states) const;
    void LoadGroupStatus(QTreeWidgetItem* groupNode, const std::map<QString, bool>& states);
    void SortTopLevel();
    void SetFrameControlsByGroupType(TQZClientDeviceGroup* group);
    void ForEachDevice(QTreeWidgetItem* node, const std::function<void(QTreeWidgetItem*)>& f) const;
    void SetCheck(QTreeWidgetItem* node, bool checked);
    // Settles the current group's unapplied changes before another group becomes current.
    void SettleCurrentGroup();
    void ReloadAfterMove(TQZClientDeviceGroup& from, TQZClientDeviceGroup& to);
    void PopupMenu(QMenu* menu, const QPoint& pos);
    bool HasRight(const std::string& right) const;

    TQZDeviceGrouptMgrControlCenterItem* m_item = nullptr;
    TGUID m_currentGroupID{};
    TGUID m_lastPressedGroupID{};
    bool m_ignoreChecks = false;
    int32_t m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_modifyRight = true;
};

// Registers the page item over this frame ("StorageRuleManager", "Storage Groups").
TQZDeviceGrouptMgrControlCenterItemPtr RegisterDeviceGroupManagerItem(IQZControlCenter& centre);
// The item with its frame (for the registration and for tests).
TQZDeviceGrouptMgrControlCenterItemPtr
CreateDeviceGroupManagerItem(TQZDeviceGroupMgrControlCenterFrame** frame = nullptr);
