#pragma once
// The small modal dialogs of the alarm pages: the pick dialogs the alarm object editor adds links with
// (partitions, actions or roles from a names answer; users from the security manager) and the detector event
// notification filter, which stores per detector class and event whether users are notified
// ("SetServerDetectorClasses", sent through a dialog communicator).
//
// Entries already linked are listed disabled, so nothing is linked twice. UI thread only.
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZDialogCommunicator.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TQZClientAlarmManager;
class TQZClientSecurityManager;

// What a list pick dialog offers; the caption and the keys each entry of the names answer is read with.
enum TQZAlarmListAddKind { lakPartitions, lakActions, lakRoles };

// The common part of both pick dialogs: the header image, a multi-selection list, OK and Cancel. A double
// click with a selected row presses OK; OK without a selected row shows NoSelectionText and stays open.
class TQZAlarmPickDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    TQZAlarmPickDialog(const std::string& noSelectionText, QWidget* parent);

    // The IDs of the selected rows in list order, each once.
    std::vector<TGUID> SelectedIDs() const;
    // The row of an ID, nullptr when none.
    QTreeWidgetItem* RowOf(const TGUID& id) const;

    QLabel* HeaderImage = nullptr;
    QTreeWidget* List = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

  protected:
    // A row with its ID; disabled (neither selectable nor enabled) when Linked.
    QTreeWidgetItem* AddRow(const TGUID& id, const QStringList& texts, bool linked);
    void showEvent(QShowEvent* event) override;

  private:
    std::string m_noSelectionText;
};

class TQZAlarmModifyListAddDialog : public TQZAlarmPickDialog {
    Q_OBJECT
  public:
    explicit TQZAlarmModifyListAddDialog(QWidget* parent = nullptr);

    // Caption by the kind; one row per item of Names in order: the item's name read as an ID text (a
    // malformed one raises EConvertError), name and description by the kind's keys; rows of LinkedIDs
    // disabled.
    void Fill(TQZAlarmListAddKind kind, const IQZDataPtr& names, const std::vector<TGUID>& linkedIDs);

    // Names: the answer of "GetPartitionNames", "GetActionNames" or "GetRoles". IDs: the linked ones on
    // entry; after OK the chosen ones. Cancel leaves them and answers false.
    static bool Execute(TQZAlarmListAddKind kind, const IQZDataPtr& names, std::vector<TGUID>& ids);
};

class TQZAlarmModifyUsersAddDialog : public TQZAlarmPickDialog {
    Q_OBJECT
  public:
    explicit TQZAlarmModifyUsersAddDialog(QWidget* parent = nullptr);

    // Reloads the manager's users; one row per user (login name, display name, role name).
    void Fill(TQZClientSecurityManager& securityManager, const std::vector<TGUID>& linkedIDs);
    static bool Execute(TQZClientSecurityManager& securityManager, std::vector<TGUID>& ids);
};

// The detector event notification filter: detector class groups, their classes and, checked when users are
// notified ("FilterOut" false), the classes' events.
class TQZAlarmDetectorEventFilterDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorEventFilterDialog(QWidget* parent = nullptr);

    // Group rows 1..7 (classes of group 0 stand at the top level), then one row per class under its group
    // and one check-box row per event message of the class.
    void Fill(const TQZAlarmDetectorClassDescriptorArray& classes);
    // {class name: descriptor record with the edited "FilterOut" flags} for every class row.
    IQZDataPtr ServerDetectorClasses() const;
    // The row of a class's event, nullptr when none.
    QTreeWidgetItem* EventRow(const std::string& className, int32_t eventCode) const;

    QLabel* HeaderImage = nullptr;
    QLabel* HintLabel = nullptr;
    QTreeWidget* Tree = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

  private:
    void ItemChanged(QTreeWidgetItem* item, int column);

    TQZAlarmDetectorClassDescriptorArray m_classes;
    bool m_filling = false;
};

// Runs the filter dialog over the alarm manager's server detector classes; an error while preparing is shown
// and the dialog is not run. True when it ended with OK (the classes were stored).
bool ShowDetectorEventFilter(const std::shared_ptr<TQZClientAlarmManager>& alarmManager);
