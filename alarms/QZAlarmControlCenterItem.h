#pragma once
// The "Alarm" pages of the control centre: one item and one list page serve "Alarm/Detectors",
// "Alarm/Partitions" and "Alarm/Actions"; the tree path of the node decides which kind the page lists. The
// page lists the objects as the site's alarm manager knows them (detectors by class group, actions by
// category) and runs refresh, enable, disable, add (wizard or new-action dialog, then the editor; a cancelled
// creation is deleted again), modify, duplicate, delete and the event notification filter.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/QZAlarmDefinitions.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZControlFrameCommon.h"
#include "uikit/QZVirtualStringTree.h"

class QAction;
class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;
class TQZClientAlarmManager;
class TQZVirtualStringTree;

QZ_EXCEPTION_CLASS(EQZAlarmCCI, QZException)

// What the list page says when the editor of an object it has just created cannot be opened (the object is
// removed again): the cause carried by the editor's error, without the names of program classes.
std::string NotCreatedText(TQZAlarmObjectKind kind, const std::exception& e);

// The list's row records.
struct TDetectorVSTItem {
    IQZAlarmDetectorPtr Detector;
    std::string DeviceText;
    std::string PartitionsText;
    bool DeviceUnavailable = false;
    bool Group = false;
    int GroupIndex = 0;
};
struct TPartitionVSTItem {
    IQZAlarmPartitionPtr Partition;
    std::string ActionsText;
};
struct TActionVSTItem {
    IQZAlarmActionPtr Action;
    bool Group = false;
    int GroupIndex = 0;
};

class TQZAlarmFrame : public TQZControlListManagerFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmFrame(const std::string& caption, QWidget* parent = nullptr);

    // Re-creates the columns of Kind, gives the buttons their rights and texts, then Refresh.
    void RefreshRights() override;
    // Clears the list and reloads the detectors of the camera registry.
    void DoHide() override;

    void Refresh();
    void EnableSelected(bool enable);
    void EnableChecked() { EnableSelected(true); }
    void DisableChecked() { EnableSelected(false); }
    void Add();
    void Modify();
    void Duplicate();
    void Delete();
    void EventFilter();

    // The IDs of the selected object rows in list order.
    std::vector<TGUID> SelectedIDs();
    // The row of an object; nullptr when it is not listed.
    PVirtualNode NodeOfID(const TGUID& id);
    void SelectIDs(const std::vector<TGUID>& ids);
    // Group rows never stay selected; Enable and Disable follow the selected rows' states.
    void SelectionChanged();
    // The name of an object row (its first column).
    std::string RowName(PVirtualNode node);
    bool IsGroupRow(PVirtualNode node);

    TQZAlarmObjectKind Kind = aokDetector;
    TQZImageList* CCIImageList = nullptr;
    std::function<IQZSiteConnectionPtr()> SiteConnectionSource;
    QAction *RefreshAction = nullptr, *EnableAction = nullptr, *DisableAction = nullptr, *AddAction = nullptr,
            *ModifyAction = nullptr, *DuplicateAction = nullptr, *DeleteAction = nullptr,
            *EventFilterAction = nullptr;
    IQZToolBarButtonPtr RefreshButton, EnableButton, DisableButton, AddButton, ModifyButton, DuplicateButton,
        DeleteButton, EventFilterButton;

    // The dialogs the page opens (tests may replace them).
    std::function<bool(const IQZSiteConnectionPtr& site, TGUID& id)> AddDetectorProc;
    std::function<bool(const std::shared_ptr<TQZClientAlarmManager>& manager, TGUID& id)> AddActionProc;
    std::function<bool(const IQZSiteConnectionPtr& site, TQZAlarmObjectKind kind, bool isNew,
                       const TGUID& id)>
        ModifyProc;

  private:
    IQZSiteConnectionPtr Site();
    std::shared_ptr<TQZClientAlarmManager> AlarmManager();
    void FillDetectors(TQZClientAlarmManager& manager);
    void FillPartitions(TQZClientAlarmManager& manager);
    void FillActions(TQZClientAlarmManager& manager);
    void RefreshAndSelect(const std::vector<TGUID>& ids);
    bool RowEnabled(PVirtualNode node);

    bool m_inSelectionChanged = false;
};

class TQZAlarmControlCenterItem : public TQZControlCenterControlFrameItem {
  public:
    explicit TQZAlarmControlCenterItem(QWidget* control) : TQZControlCenterControlFrameItem(control) {}
    // The page's kind from the tree path ("Invalid TreePath: <path>" is logged for any other), the page's
    // connection, then the inherited preparation.
    void BeforeActivate() override;
};

// The "Alarm" group and its three pages, all on one item. Installed as the control centre's alarm slot by
// RegisterAlarmFrames.
void RegisterAlarmControlCenterItem(IQZControlCenter& centre);
