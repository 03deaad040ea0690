#pragma once
// The alarm object editor: one modal dialog for a detector, a partition or an action of a site. It loads the
// object's definition record with the kind's Get procedure, edits that record in place (name, description,
// enabled state, the kind's settings page, linked partitions or actions, notified users and roles, the week
// schedule, event messages, executing servers and the event filter) and sends it back with the kind's Modify
// procedure. It also sends test events for detectors and actions.
//
// The record goes out while the dialog closes with OK: a save that fails is shown and the dialog stays open
// with the edits (a new object would otherwise be left unlisted on the server). UI thread only.
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alarms/QZAlarmDefinitions.h"
#include "devices/QZAlarmSettingsFrames.h"
#include "foundation/QZBaseException.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZDialogCommunicator.h"

class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TQZClientAlarmManager;

QZ_EXCEPTION_CLASS(EQZAlarmModifyDlg, Exception)

// The partition's hour grid: a "Time" column and seven day columns (the first one the locale's first day of
// the week), 24 rows of hours, each cell a check box. Pressing the left button on a cell inverts it (on the
// "Time" column the row flag, copied to the row's seven days) and paints that value over every cell the
// pointer passes while the button is held. A click on a day header inverts it and sets that day in all rows;
// on the "Time" header it sets everything.
class TQZAlarmScheduleGrid : public QWidget {
    Q_OBJECT
  public:
    explicit TQZAlarmScheduleGrid(QWidget* parent = nullptr);

    // 0 = Sunday ... 6; column c (1..7) shows day (c - 1 + FirstWeekday) mod 7.
    void SetFirstWeekday(int32_t firstWeekday);
    int32_t FirstWeekday() const { return m_firstWeekday; }
    // The day (TQZWeekSchedulingDay) a day column shows.
    int32_t DayOfColumn(int column) const { return (column - 1 + m_firstWeekday) % 7; }
    // Sets the day flags; row flags and header images start off.
    void SetHours(const TQZAlarmWeekHours& hours);
    const TQZAlarmWeekHours& Hours() const { return m_hours; }
    bool RowFlag(int hour) const { return m_rowFlags[size_t(hour)]; }
    bool HeaderFlag(int column) const { return m_headerFlags[size_t(column)]; }

    // The cell rectangle (column 0..7, row 0..23) and the header cell of a column, in widget coordinates.
    QRect CellRect(int column, int row) const;
    QRect HeaderRect(int column) const;
    int ColumnWidth() const { return width() / kColumns; }

    bool Painting = false;
    bool PaintValue = false;

    static constexpr int kColumns = 8;
    static constexpr int kHeaderHeight = 20;
    static constexpr int kRowHeight = 17;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

  private:
    // Column and row under a point; row -1 on the header; false outside the grid.
    bool HitTest(const QPoint& point, int& column, int& row) const;
    void SetCell(int column, int row, bool value);
    void HeaderClick(int column);

    int32_t m_firstWeekday = 0;
    TQZAlarmWeekHours m_hours{};
    std::array<bool, 24> m_rowFlags{};
    std::array<bool, kColumns> m_headerFlags{};
};

class TQZAlarmModifyDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZAlarmModifyDialog(QWidget* parent = nullptr);
    ~TQZAlarmModifyDialog() override;

    // Loads the object (a failing Get raises before anything is shown), fills the dialog by its kind and runs
    // it modally. True when it closed with OK, the record then sent. ReadOnly reaches the settings page only.
    // A settings page that cannot be made ends it with EQZAlarmDetectorSettingsFrame "Cannot create <class>
    // settings frame: <error class>: <message>" before the dialog shows.
    bool Execute(const IQZSiteConnectionPtr& siteConnection, TQZAlarmObjectKind kind, bool readOnly,
                 bool isNew, const TGUID& objectID);
    // The steps of Execute before the dialog runs (tests look at the filled dialog without running it).
    void Load(const IQZSiteConnectionPtr& siteConnection, TQZAlarmObjectKind kind, bool readOnly, bool isNew,
              const TGUID& objectID);

    // Copies the controls into Definition and sends it with the kind's Modify procedure.
    void WriteDefinition();
    // EQZAlarmModifyDlg "Invalid SiteConnection in TQZAlarmModifyDialog" without one.
    IQZSiteConnectionPtr GetSiteConnection();
    std::shared_ptr<TQZClientAlarmManager> AlarmManager();
    void TestDetector();
    void TestAction();

    // The pieces of the lists and the message tree the buttons and tests use.
    void AddToLinkedList();
    void AddUsers();
    void AddRoles();
    // Removes the selected rows of List (the linked list, users or roles) after the confirmation.
    void RemoveFromList(QTreeWidget* list);
    // The rows of the linked list ("Partitions" of a detector, "Actions" of a partition) in order.
    std::vector<TGUID> ListIDs(QTreeWidget* list) const;
    QTreeWidgetItem* RowOf(QTreeWidget* list, const TGUID& id) const;
    // The message row of an event code; nullptr when none.
    QTreeWidgetItem* MessageRow(int32_t eventCode) const;
    // Stores an edited "Redefine message" text as the row's message text (empty when equal to the
    // registered text).
    void SetRedefinedMessage(QTreeWidgetItem* row, const std::string& text);
    // Selects a detector class of the event filter by index (rebuilds the code list).
    void SelectFilterClass(int index);

    // State.
    IQZDataPtr Definition;
    IQZSiteConnectionPtr SiteConnection;
    TQZAlarmObjectKind Kind = aokDetector;
    TGUID ObjectID;
    bool IsNew = false;
    bool ReadOnly = false;
    std::string ClassName;
    TQZAlarmBaseSettingsFrame* SettingsFrame = nullptr;
    // The pause the kind page over live video takes before it asks for its detector's information (empty: a
    // single-shot timer).
    std::function<void(QObject* context, int ms, std::function<void()> run)> PageRequestDelay;
    TQZAlarmDetectorClassDescriptorArray ServerDetectorClasses;
    TQZAlarmEventMessageArray FilterMessages;
    std::string TestPlate;
    int32_t FirstWeekday = 0;

    // Controls.
    QLabel* HeaderImage = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* GeneralTab = nullptr;
    QWidget* KindTab = nullptr;
    QWidget* PartitionsTab = nullptr;
    QWidget* ActionsTab = nullptr;
    QWidget* UsersTab = nullptr;
    QWidget* MessagesTab = nullptr;
    QWidget* ServersTab = nullptr;
    QWidget* ScheduleTab = nullptr;
    QWidget* FilterTab = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QLabel* LocationLabel = nullptr;
    QLabel* LocationText = nullptr;
    QLabel* DeviceLabel = nullptr;
    QLabel* DeviceText = nullptr;
    QCheckBox* EnabledCheck = nullptr;
    QTreeWidget* PartitionsList = nullptr;
    QPushButton* AddPartitionButton = nullptr;
    QPushButton* RemovePartitionButton = nullptr;
    QTreeWidget* ActionsList = nullptr;
    QPushButton* AddActionButton = nullptr;
    QPushButton* RemoveActionButton = nullptr;
    QTreeWidget* UsersList = nullptr;
    QPushButton* AddUserButton = nullptr;
    QPushButton* RemoveUserButton = nullptr;
    QTreeWidget* RolesList = nullptr;
    QPushButton* AddRoleButton = nullptr;
    QPushButton* RemoveRoleButton = nullptr;
    QTreeWidget* MessagesTree = nullptr;
    QTreeWidgetItem* NormalEventsRow = nullptr;
    QTreeWidgetItem* TechnicalEventsRow = nullptr;
    QLabel* ServersLabel = nullptr;
    QTreeWidget* ServersList = nullptr;
    QGroupBox* ServersModeGroup = nullptr;
    QButtonGroup* ServersMode = nullptr;
    QLabel* ScheduleLabel = nullptr;
    TQZAlarmScheduleGrid* ScheduleGrid = nullptr;
    QCheckBox* EnableSchedulingCheck = nullptr;
    QCheckBox* FilterEnabledCheck = nullptr;
    QComboBox* DetectorClassCombo = nullptr;
    QComboBox* EventCodeCombo = nullptr;
    QStatusBar* StatusBar = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* TestButton = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    // Fixed for detectors and actions, sizeable for partitions.
    bool Sizeable = false;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BuildGeneralTab();
    void BuildListTab(QWidget* tab, QTreeWidget*& list, QPushButton*& add, QPushButton*& remove);
    void BuildUsersTab();
    void BuildMessagesTab();
    void BuildServersTab();
    void BuildScheduleTab();
    void BuildFilterTab();
    void CreateSettingsFrame();
    void FillLinkedList(QTreeWidget* list, const std::vector<TGUID>& select = {});
    void FillUsers(const std::vector<TGUID>& select = {});
    void FillRoles(const std::vector<TGUID>& select = {});
    void FillMessages();
    void FillServers();
    void LoadEventFilter();
    void WriteEventMessages();
    void WriteServers();
    void WriteEventFilter();
    void ApplyClicked();
    void TestClicked();
    void UpdateServersEnabled();
    void MessageClicked(QTreeWidgetItem* item, int column);
    std::vector<TQZAlarmObjectName> LinkedNames();
    // The record's GUID list of a key, created empty when missing.
    IQZDataPtr IDList(const char* key);

    QSize m_frameDesignSize;
    QTreeWidgetItem* m_lastClickedMessage = nullptr;
    bool m_fillingMessages = false;
};
