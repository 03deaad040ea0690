// The alarm object editor against the test site: what each kind shows (one table), a class without a page,
// a page that cannot be made, editing every tab of a detector, a partition and an action and saving them
// (PNGs of the tabs), the event messages, the linked lists and their confirmations, both tests with their
// boxes and failures, the event filter's class and code lists, the save in the close query, and the hour
// grid.
#include "alarms/QZAlarmModifyDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "alarms/QZAlarmPickDialogs.h"
#include "foundation/QZScheduler.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "tests/alarms/QZAlarmModifyDialogTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmModifyDialog_test {
namespace {

// Neither ID belongs to the default test records: AddGoToPresetAction adds an action under the
// first, and the unlisted-detector test creates its object under the second.
const TGUID kGoToPresetActionID = NameToGUID("{7E57AC70-0000-4000-8000-0000000000A3}");
const TGUID kNewDetectorID = NameToGUID("{7E57DE7E-0000-4000-8000-0000000000A4}");

// Reads the top-level rows in display order and does not descend into children. That suits the
// flat linked lists; in the message tree it would return the group rows instead of the messages.
std::vector<std::string> RowTexts(QTreeWidget* list, int column = 0) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.push_back(list->topLevelItem(i)->text(column).toStdString());
    return texts;
}

// A null record or a null list gives an empty vector, so comparing the result with an empty one
// does not tell a missing list from an empty list.
std::vector<TGUID> GUIDList(const IQZDataPtr& record, const char* key) {
    std::vector<TGUID> ids;
    IQZDataPtr list = record ? record->GetQZData(key) : nullptr;
    for (int32_t i = 0; list && i < list->GetCount(); ++i)
        ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// Every visible tab of the dialog as a PNG.
void SaveTabs(TQZAlarmModifyDialog* dialog, const std::string& prefix) {
    for (int i = 0; i < dialog->PageControl->count(); ++i) {
        // Hidden tabs keep their index in the control, so the loop runs over the full count and
        // skips them. An index here is therefore not a position among the visible tabs.
        if (!dialog->PageControl->isTabVisible(i)) continue;
        // Switching the current tab is more than preparation for the picture: it is also what
        // shows and hides the kind tab, which the detector test later reads from its page's Shown
        // and Hidden counters.
        dialog->PageControl->setCurrentIndex(i);
        // Lets the pending layout and paint events of the newly shown tab run before the picture
        // is taken.
        QApplication::processEvents();
        SaveWidgetPng(dialog, prefix + "_" + dialog->PageControl->widget(i)->objectName().toStdString());
    }
}

// Delivers one mouse event straight to the widget. sendEvent is synchronous, so the widget's
// handler has finished on return and the caller can check the state at once. The buttons argument
// is what is held after the event: the left button for a press or a drag, none for a release.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& point, Qt::MouseButtons buttons) {
    // A move carries no causing button, as in Qt's own move events; the held button is visible in
    // buttons alone. A stroke must therefore pass Qt::LeftButton there for its moves to count as a
    // drag.
    QMouseEvent event(type, QPointF(point), widget->mapToGlobal(QPointF(point)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class ModifyDialogTest : public AlarmEditorFixture {
  protected:
    // An action of the class "GoToPreset" beside the default ones.
    void AddGoToPresetAction() {
        // The action list is handed over as a whole, so the default actions go in together with
        // the new one. The mail and SMS cases of the table below still need them.
        std::vector<IQZDataPtr> actions = TQZTestAlarms::DefaultActions();
        IQZDataPtr preset = CreateQZData();
        preset->SetGUID("ActionID", kGoToPresetActionID);
        preset->SetString("DisplayName", "Turn to the gate");
        preset->SetString("ActionClass", "GoToPreset");
        actions.push_back(preset);
        m_alarms.SetActions(actions);
    }
};

} // namespace

// One table covers the three object kinds. A new kind or class needs a row here that states its
// visible tabs, its caption and which of the optional controls it shows.
TEST_F(ModifyDialogTest, EachKindShowsItsTabsAndControls) {
    // The records have to be in place before a dialog loads them, so this and the device name
    // change below come before the loop.
    AddGoToPresetAction();
    // The go-to-preset action is shown here as a class without a page (its real page, registered when another
    // test of the program ran RegisterAlarmFrames, needs the camera registry this fixture does not set up).
    const TAlarmFrameOverride noPresetPage(TAlarmFrameOverride::ERegistry::Action, "GoToPreset", {});
    // Gives the first case a device name of its own, so that the expected device text can come
    // from this record alone.
    ChangeDetector(kQZTestMotionDetectorID, [](IQZData& r) { r.SetString("DeviceName", "Hall camera box"); });
    // An empty Caption means the title is not compared as a whole, though its "Create " prefix
    // still is. DeviceText is compared just where Device is true, so its empty string matters for
    // the system camera detector and not for partitions or actions.
    struct Case {
        const char* Name;
        TQZAlarmObjectKind Kind;
        TGUID ID;
        bool IsNew;
        std::string Caption;
        std::vector<std::string> Tabs; // object names of the visible tabs, in order
        bool Location, Device, Test, Sizeable;
        std::string DeviceText;
    } cases[] = {
        {"on-board camera detector with a page",
         aokDetector,
         kQZTestMotionDetectorID,
         false,
         "",
         {"GeneralTab", "KindTab", "PartitionsTab", "MessagesTab"},
         true,
         true,
         true,
         false,
         "Hall camera box"},
        {"system camera detector of a class without a page",
         aokDetector,
         kQZTestCustomDetectorID,
         true,
         "Create Fence sensor",
         {"GeneralTab", "PartitionsTab", "MessagesTab"},
         true,
         true,
         true,
         false,
         ""},
        {"partition",
         aokPartition,
         kQZTestPartitionID1,
         false,
         "Modify Partition",
         {"GeneralTab", "ActionsTab", "UsersTab", "ScheduleTab"},
         false,
         false,
         false,
         true,
         ""},
        {"new partition",
         aokPartition,
         kQZTestPartitionID2,
         true,
         "Create Partition",
         {"GeneralTab", "ActionsTab", "UsersTab", "ScheduleTab"},
         false,
         false,
         false,
         true,
         ""},
        {"action with a page",
         aokAction,
         kQZTestMailActionID,
         false,
         "",
         {"GeneralTab", "KindTab", "ServersTab", "FilterTab"},
         false,
         false,
         true,
         false,
         ""},
        {"action without a page",
         aokAction,
         kQZTestSMSActionID,
         false,
         "",
         {"GeneralTab", "ServersTab", "FilterTab"},
         false,
         false,
         true,
         false,
         ""},
        {"go-to-preset action",
         aokAction,
         kGoToPresetActionID,
         false,
         "",
         {"GeneralTab", "FilterTab"},
         false,
         false,
         true,
         false,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQZAlarmModifyDialog dialog;
        // The dialog is loaded but not shown, which is enough to set up its tabs and controls and
        // keeps the loop free of modal dialogs.
        dialog.Load(m_site, c.Kind, false, c.IsNew, c.ID);
        std::vector<std::string> tabs;
        for (int i = 0; i < dialog.PageControl->count(); ++i)
            if (dialog.PageControl->isTabVisible(i))
                tabs.push_back(dialog.PageControl->widget(i)->objectName().toStdString());
        // Compares the order as well as the set of tabs, so moving a tab in the dialog makes this
        // fail.
        EXPECT_EQ(c.Tabs, tabs);
        if (!c.Caption.empty()) {
            EXPECT_EQ(c.Caption, dialog.windowTitle().toStdString());
        }
        // Checks both directions: a new object has the "Create " prefix, and an existing one, even
        // where the table leaves its caption open, must not have it.
        EXPECT_EQ(c.IsNew, dialog.windowTitle().startsWith("Create "));
        // isHidden rather than isVisible, because the dialog was not shown: isVisible would be
        // false for each control here, while isHidden tells whether the control itself was hidden.
        EXPECT_EQ(c.Location, !dialog.LocationText->isHidden());
        EXPECT_EQ(c.Device, !dialog.DeviceText->isHidden());
        EXPECT_EQ(c.Test, !dialog.TestButton->isHidden());
        EXPECT_EQ(c.Sizeable, dialog.Sizeable);
        if (c.Device) {
            EXPECT_EQ(c.DeviceText, dialog.DeviceText->text().toStdString());
        }
        // Whatever tabs the kind hides, the dialog must open on the general one.
        EXPECT_EQ(dialog.GeneralTab, dialog.PageControl->currentWidget());
        // Classes without a page leave SettingsFrame null and their kind tab hidden, so the
        // caption of that tab is checked just for the cases with a page. The ampersand is Qt's
        // marker for the keyboard mnemonic.
        if (dialog.SettingsFrame) {
            EXPECT_EQ(c.Kind == aokDetector ? "&Detector" : "&Action",
                      dialog.PageControl->tabText(dialog.PageControl->indexOf(dialog.KindTab)).toStdString());
        }
    }
}

// With no page there is nobody to supply an edited configuration, so the save has to carry the
// stored one through unchanged while the general tab's edits still arrive.
TEST_F(ModifyDialogTest, AClassWithoutAPageKeepsItsParameters) {
    // Puts a value into the stored configuration that no control of the dialog shows. It must come
    // back as 7 after the save; the default of 0 used in the check would reveal its loss.
    ChangeDetector(kQZTestCustomDetectorID, [](IQZData& r) {
        r.GetQZData("Parameters")->GetQZData("Config")->SetInteger("Threshold", 7);
    });
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokDetector, false, false, kQZTestCustomDetectorID);
    EXPECT_EQ(nullptr, dialog.SettingsFrame);
    EXPECT_EQ("System", dialog.LocationText->text().toStdString());
    dialog.NameEdit->setText("North fence");
    // Saves directly, without showing the dialog or pressing OK.
    dialog.WriteDefinition();
    IQZDataPtr stored = m_alarms.Record("DetectorID", kQZTestCustomDetectorID);
    EXPECT_EQ("North fence", stored->GetString("DisplayName", ""));
    EXPECT_EQ(7, stored->GetQZData("Parameters")->GetQZData("Config")->GetInteger("Threshold", 0));
    // A key this test does not edit has to survive as well: the editor writes back the loaded
    // record with its changes, not a record built from the controls alone.
    EXPECT_TRUE(stored->Exists("ServerBookkeeping"));
}

TEST_F(ModifyDialogTest, APageThatCannotBeMadeEndsExecuteBeforeTheDialogShows) {
    // Kept in a variable because its ClassName is part of the expected error text below.
    const TQZAlarmSettingsFrameClass frameClass = AlarmSettingsFrameClass<CameraGoneFrame>();
    // The override holds for this test's scope and replaces the page of the detector class that
    // the LPR detector uses. CameraGoneFrame raises in its constructor, so the failure happens
    // while the editor is making the page.
    const TAlarmFrameOverride lprPage(TAlarmFrameOverride::ERegistry::Detector, "AlarmDetectorLPR",
                                      frameClass);
    bool shown = false;
    TQZAlarmModifyDialog dialog;
    // Had the dialog shown, this closes it (and the test fails) instead of waiting for a person.
    QTimer::singleShot(2000, &dialog, [&] {
        // In the passing case Execute ends with the exception before it waits in the dialog, and
        // the timer is dropped together with the dialog, which is its context object.
        if (!dialog.isVisible()) return;
        shown = true;
        dialog.reject();
    });
    const std::string error =
        ErrorTextOf([&] { dialog.Execute(m_site, aokDetector, false, false, kQZTestLPRDetectorID); });
    // The text has two parts: the editor's own prefix with the name of the page class, then the
    // message the page raised. Both are compared literally, so rewording either one breaks this.
    EXPECT_EQ("Cannot create " + frameClass.ClassName +
                  " settings frame: EQZAlarmOnBoardCameraDetectorSettingsFrame: Camera unavailable.",
              error);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(m_alarms.CallsOf("ModifyDetector").empty());
}

// Runs the whole path: stored record, load, edits in the controls, OK, and the record as the test
// server holds it afterwards.
TEST_F(ModifyDialogTest, EditsEveryDetectorTabAndSavesOnOK) {
    ChangeDetector(kQZTestMotionDetectorID, [](IQZData& r) {
        // The messages are keyed by their code as a string. Code 1 starts as a signal and code 3
        // as an alarm, so the test can turn each into the other and see both directions saved.
        IQZDataPtr messages = r.SetNewQZData("EventMessages");
        messages->SetQZData("1", QZTestEventMessage(1, 0x100032, "etSignal"));
        messages->SetQZData("3", QZTestEventMessage(3, 0x103000, "etAlarm"));
        r.GetQZData("Parameters")->GetQZData("Config")->SetString("Sensitivity", "low");
    });
    TQZAlarmModifyDialog dialog;
    // Registered before Execute, which blocks until the dialog closes; the body then runs inside
    // that wait.
    OnShown<TQZAlarmModifyDialog>([this](TQZAlarmModifyDialog* d) {
        d->NameEdit->setText("Hall motion (night)");
        d->DescriptionEdit->setText("Only at night");
        d->EnabledCheck->setChecked(false);
        // The cast relies on the fixture's PutTestPages, which registers TestMotionFrame for the
        // motion detector class. If the program's page were active instead, the cast would be
        // invalid.
        auto* frame = static_cast<TestMotionFrame*>(d->SettingsFrame);
        EXPECT_EQ("low", frame->Edit->text().toStdString());
        frame->Edit->setText("high");
        // Column 3 is the alarm check box: checked is saved as "etAlarm" and unchecked as
        // "etSignal", as the stored messages show at the end of the test.
        d->MessageRow(1)->setCheckState(3, Qt::Checked);
        d->MessageRow(3)->setCheckState(3, Qt::Unchecked);
        // A second click on "Redefine message" of the selected row edits it; Return stores the text.
        d->PageControl->setCurrentWidget(d->MessagesTab);
        QApplication::processEvents();
        QTreeWidgetItem* row = d->MessageRow(1);
        d->MessagesTree->setCurrentItem(row, 2);
        // Looks for the line edit the item view creates under its viewport while a cell is being
        // edited. A leftover editor that is no longer visible counts as closed.
        auto editorOpen = [d] {
            auto* editor = d->MessagesTree->viewport()->findChild<QLineEdit*>();
            return editor && editor->isVisible() ? editor : nullptr;
        };
        // The signal is emitted directly, so no real mouse position is needed. The first click
        // must leave the cell closed, and the same click repeated must open it.
        emit d->MessagesTree->itemClicked(row, 2);
        EXPECT_EQ(nullptr, editorOpen());
        emit d->MessagesTree->itemClicked(row, 2);
        // A missing editor is reported without leaving the body, so the rest still runs and OK
        // still closes the dialog.
        if (QLineEdit* editor = editorOpen()) {
            editor->setText("Hall entered");
            QTest::keyClick(editor, Qt::Key_Return);
            QApplication::processEvents(); // the delegate commits on a queued call
        } else {
            ADD_FAILURE() << "no editor";
        }
        EXPECT_EQ("Hall entered", row->text(2).toStdString());
        // Add "Yard": "Entrance" is linked already and cannot be chosen again.
        OnShown<TQZAlarmModifyListAddDialog>([](TQZAlarmModifyListAddDialog* pick) {
            EXPECT_EQ("Add Partitions", pick->windowTitle().toStdString());
            EXPECT_FALSE(pick->RowOf(kQZTestPartitionID1)->flags() & Qt::ItemIsEnabled);
            SaveWidgetPng(pick, "alarm_pick_partitions");
            // The body for the pick dialog is registered before the button is clicked, because
            // that click does not return until the pick dialog has closed.
            pick->RowOf(kQZTestPartitionID2)->setSelected(true);
            pick->OKButton->click();
        });
        d->AddPartitionButton->click();
        EXPECT_EQ((std::vector<std::string>{"Entrance", "Yard"}), RowTexts(d->PartitionsList));
        // The row just added is left selected, so the user can see what was added.
        EXPECT_TRUE(d->RowOf(d->PartitionsList, kQZTestPartitionID2)->isSelected());
        // Also walks through the kind tab on its way, which is what the page's show and hide
        // counts below depend on.
        SaveTabs(d, "alarm_detector");
        d->OKButton->click();
    });
    EXPECT_TRUE(dialog.Execute(m_site, aokDetector, false, false, kQZTestMotionDetectorID));
    // The page gets the result of the dialog too. The dialog object still exists after Execute, so
    // its page can be read here.
    EXPECT_EQ(mrOk, dialog.SettingsFrame->ModalResult);
    // The kind tab told its page when it was shown and hidden.
    EXPECT_GE(static_cast<TestMotionFrame*>(dialog.SettingsFrame)->Shown, 1);
    EXPECT_GE(static_cast<TestMotionFrame*>(dialog.SettingsFrame)->Hidden, 1);

    IQZDataPtr stored = m_alarms.Record("DetectorID", kQZTestMotionDetectorID);
    EXPECT_EQ("Hall motion (night)", stored->GetString("DisplayName", ""));
    EXPECT_EQ("Only at night", stored->GetString("Description", ""));
    // The default passed is the opposite of the expected value, so a missing key fails the check
    // instead of passing by accident.
    EXPECT_FALSE(stored->GetBoolean("Enabled", true));
    EXPECT_EQ((std::vector<TGUID>{kQZTestPartitionID1, kQZTestPartitionID2}), GUIDList(stored, "Partitions"));
    EXPECT_EQ("high", stored->GetQZData("Parameters")->GetQZData("Config")->GetString("Sensitivity", ""));
    IQZDataPtr messages = stored->GetQZData("EventMessages");
    EXPECT_EQ("etAlarm", messages->GetQZData("1")->GetString("EventType", ""));
    EXPECT_EQ("Hall entered", messages->GetQZData("1")->GetString("MessageText", ""));
    EXPECT_EQ("etSignal", messages->GetQZData("3")->GetString("EventType", ""));
    EXPECT_TRUE(stored->Exists("ServerBookkeeping"));
    // Exactly one call: the tabs are saved together, not one by one, and closing after OK does not
    // save again.
    EXPECT_EQ(1u, m_alarms.CallsOf("ModifyDetector").size());
}

TEST_F(ModifyDialogTest, EditsEveryPartitionTabAndSavesOnOK) {
    TQZAlarmModifyDialog dialog;
    OnShown<TQZAlarmModifyDialog>([this](TQZAlarmModifyDialog* d) {
        // The starting links from the test records: one action, one user and no role. The three
        // lists below each grow by one entry from here.
        EXPECT_EQ(std::vector<std::string>{"Text the guard"}, RowTexts(d->ActionsList));
        EXPECT_EQ(std::vector<std::string>{"Administrator"}, RowTexts(d->UsersList));
        EXPECT_TRUE(RowTexts(d->RolesList).empty());
        OnShown<TQZAlarmModifyListAddDialog>([](TQZAlarmModifyListAddDialog* pick) {
            EXPECT_EQ("Add Actions", pick->windowTitle().toStdString());
            pick->RowOf(kQZTestMailActionID)->setSelected(true);
            pick->OKButton->click();
        });
        d->AddActionButton->click();
        OnShown<TQZAlarmModifyUsersAddDialog>([](TQZAlarmModifyUsersAddDialog* pick) {
            // The administrator is linked already, so the row is shown but cannot be chosen, as
            // with the partitions of a detector.
            EXPECT_FALSE(pick->RowOf(kQZTestServerAdminUserID)->flags() & Qt::ItemIsEnabled);
            // The pick dialog's first column has "operator", while the dialog's own list shows the
            // same user as "Operator" below. The two lists use different texts, so one cannot be
            // compared with the other.
            EXPECT_EQ("operator", pick->RowOf(kQZTestServerOperatorUserID)->text(0).toStdString());
            SaveWidgetPng(pick, "alarm_pick_users");
            pick->RowOf(kQZTestServerOperatorUserID)->setSelected(true);
            pick->OKButton->click();
        });
        d->AddUserButton->click();
        OnShown<TQZAlarmModifyListAddDialog>([](TQZAlarmModifyListAddDialog* pick) {
            EXPECT_EQ("Add Roles", pick->windowTitle().toStdString());
            EXPECT_EQ("Operators", pick->RowOf(kQZTestOperatorRoleID)->text(0).toStdString());
            pick->RowOf(kQZTestOperatorRoleID)->setSelected(true);
            pick->OKButton->click();
        });
        d->AddRoleButton->click();
        EXPECT_EQ((std::vector<std::string>{"Administrator", "Operator"}), RowTexts(d->UsersList));
        EXPECT_EQ(std::vector<std::string>{"Operators"}, RowTexts(d->RolesList));
        d->EnableSchedulingCheck->setChecked(true);
        d->PageControl->setCurrentWidget(d->ScheduleTab);
        QApplication::processEvents();
        // Monday 8 h to 17 h, painted with one stroke down the Monday column.
        TQZAlarmScheduleGrid* grid = d->ScheduleGrid;
        // The first weekday is not set in this test, so the column of Monday is searched for.
        // Column 0 holds the times, hence the start at 1.
        int mondayColumn = 1;
        while (grid->DayOfColumn(mondayColumn) != wsdMonday)
            ++mondayColumn;
        // The press on the unchecked cell of row 8 decides that the stroke checks cells; the moves
        // over rows 9 to 17 then apply the same to them. Every row gets its own move event, as the
        // test does not rely on skipped cells being filled in.
        SendMouse(grid, QEvent::MouseButtonPress, grid->CellRect(mondayColumn, 8).center(), Qt::LeftButton);
        for (int row = 9; row <= 17; ++row)
            SendMouse(grid, QEvent::MouseMove, grid->CellRect(mondayColumn, row).center(), Qt::LeftButton);
        SendMouse(grid, QEvent::MouseButtonRelease, grid->CellRect(mondayColumn, 17).center(), Qt::NoButton);
        SaveTabs(d, "alarm_partition");
        d->OKButton->click();
    });
    EXPECT_TRUE(dialog.Execute(m_site, aokPartition, false, false, kQZTestPartitionID1));

    IQZDataPtr stored = m_alarms.Record("PartitionID", kQZTestPartitionID1);
    EXPECT_EQ((std::vector<TGUID>{kQZTestSMSActionID, kQZTestMailActionID}), GUIDList(stored, "Actions"));
    EXPECT_EQ((std::vector<TGUID>{kQZTestServerAdminUserID, kQZTestServerOperatorUserID}),
              GUIDList(stored, "NotifyUserIDs"));
    EXPECT_EQ(std::vector<TGUID>{kQZTestOperatorRoleID}, GUIDList(stored, "NotifyRoleIDs"));
    EXPECT_TRUE(stored->GetBoolean("EnableScheduling", false));
    IQZDataPtr monday = stored->GetQZData("TimeSchedule")->GetQZData("wsdMonday");
    // The ten neighbouring cells 8 to 17 must be merged into a single period. ASSERT, because the
    // lines below read the entry at index 0.
    ASSERT_EQ(1, monday->GetCount());
    // A cell stands for the hour that begins at its row, so the end is the end of the last cell:
    // row 8 starts at 8 * 3600000 = 28800000 ms and row 17 ends at 18 * 3600000 = 64800000 ms.
    EXPECT_EQ(8 * 3600000, monday->GetQZDataByIndex(0)->GetInteger("StartTimeInMS", 0));
    EXPECT_EQ(18 * 3600000, monday->GetQZDataByIndex(0)->GetInteger("EndTimeInMS", 0));
    // A day without hours is still stored, as an empty list, so readers of the schedule find an
    // entry for it.
    EXPECT_EQ(0, stored->GetQZData("TimeSchedule")->GetQZData("wsdSunday")->GetCount());
}

TEST_F(ModifyDialogTest, EditsEveryActionTabAndSavesOnOK) {
    TQZAlarmModifyDialog dialog;
    OnShown<TQZAlarmModifyDialog>([this](TQZAlarmModifyDialog* d) {
        // Stored "smMasterOnly": the server list waits for "Specified servers".
        EXPECT_EQ(smMasterOnly, d->ServersMode->checkedId());
        EXPECT_FALSE(d->ServersList->isEnabled());
        d->ServersMode->button(smSpecifiedServers)->click();
        EXPECT_TRUE(d->ServersList->isEnabled());
        EXPECT_TRUE(d->ServersLabel->isEnabled());
        // A failing ASSERT leaves just this lambda, with the dialog still open. The time limit in
        // the fixture's OnShown then rejects the dialog, so Execute returns false instead of
        // hanging.
        ASSERT_EQ(2, d->ServersList->topLevelItemCount());
        // The second server is checked and the first left unchecked, so the saved list must hold
        // exactly one ID.
        d->RowOf(d->ServersList, m_testSite->ServerID(1))->setCheckState(0, Qt::Checked);
        static_cast<TestMailFrame*>(d->SettingsFrame)->Edit->setText("desk@example.com");
        d->FilterEnabledCheck->setChecked(true);
        d->SelectFilterClass(1); // "AlarmDetectorTripwire"
        // Index 2 is the third entry of the class's code list, which is code 3; the saved filter
        // must hold the code 3 and not the index 2.
        d->EventCodeCombo->setCurrentIndex(2);
        SaveTabs(d, "alarm_action");
        d->OKButton->click();
    });
    EXPECT_TRUE(dialog.Execute(m_site, aokAction, false, false, kQZTestMailActionID));

    IQZDataPtr stored = m_alarms.Record("ActionID", kQZTestMailActionID);
    EXPECT_EQ("desk@example.com", stored->GetQZData("Config")->GetString("Recipient", ""));
    EXPECT_EQ("smSpecifiedServers", stored->GetQZData("Servers")->GetString("Mode", ""));
    EXPECT_EQ(std::vector<TGUID>{m_testSite->ServerID(1)},
              GUIDList(stored->GetQZData("Servers"), "ServerIDs"));
    IQZDataPtr filter = stored->GetQZData("EventFilter");
    EXPECT_TRUE(filter->GetBoolean("DetectorClassesEnabled", false));
    // The filter is stored as a record with the class names as keys and a list of codes under
    // each. Just the chosen class may appear.
    EXPECT_EQ(std::vector<std::string>{"AlarmDetectorTripwire"},
              filter->GetQZData("DetectorClasses")->GetNames());
    EXPECT_EQ(3,
              filter->GetQZData("DetectorClasses")->GetQZData("AlarmDetectorTripwire")->GetIntegerByIndex(0));
    // The category part of the filter was not touched and must be stored as off; the default of
    // true makes a missing key fail.
    EXPECT_FALSE(filter->GetBoolean("CategoriesEnabled", true));
}

TEST_F(ModifyDialogTest, MessagesGroupTechnicalCodesAndSaveRedefinedTexts) {
    ChangeDetector(kQZTestMotionDetectorID, [](IQZData& r) {
        IQZDataPtr messages = r.SetNewQZData("EventMessages");
        IQZDataPtr own = QZTestEventMessage(2, 0x100032, "etSignal");
        own->SetString("MessageText", "Own text");
        // Stored out of order as 10, 2, 5, 4, so the order seen after sorting cannot come from the
        // order of the record.
        for (const IQZDataPtr& m :
             {QZTestEventMessage(10, 0x100032, "etAlarm"), own, QZTestEventMessage(5, 0x103004, "etSignal"),
              QZTestEventMessage(4, 0x103000, "etSignal")})
            messages->SetQZData(std::to_string(m->GetInteger("EventCode", 0)), m);
    });
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokDetector, false, false, kQZTestMotionDetectorID);
    // The messages made with 0x100032 belong to the normal group, those with 0x103000 and 0x103004
    // to the technical one. ASSERT, because the rows are used below.
    ASSERT_EQ(2, dialog.NormalEventsRow->childCount());
    ASSERT_EQ(2, dialog.TechnicalEventsRow->childCount());
    EXPECT_FALSE(dialog.TechnicalEventsRow->isHidden());
    EXPECT_EQ(dialog.TechnicalEventsRow, dialog.MessageRow(4)->parent());
    EXPECT_EQ(dialog.TechnicalEventsRow, dialog.MessageRow(5)->parent());
    // Column 1 is the registered text and column 2 the one in effect. Without a text of its own a
    // message shows the registered one in both, while code 2 shows its stored "Own text".
    EXPECT_EQ("Action test", dialog.MessageRow(10)->text(1).toStdString());
    EXPECT_EQ("Action test", dialog.MessageRow(10)->text(2).toStdString());
    EXPECT_EQ("Own text", dialog.MessageRow(2)->text(2).toStdString());
    EXPECT_EQ(Qt::Checked, dialog.MessageRow(10)->checkState(3));
    EXPECT_EQ(Qt::Unchecked, dialog.MessageRow(2)->checkState(3));

    // Sorting by "Code" compares numbers and keeps the groups.
    dialog.MessagesTree->header()->sectionClicked(0);
    // Compared as text, "10" would come before "2"; the numeric order puts 2 first.
    EXPECT_EQ("2", dialog.NormalEventsRow->child(0)->text(0).toStdString());
    EXPECT_EQ("10", dialog.NormalEventsRow->child(1)->text(0).toStdString());
    EXPECT_EQ(dialog.NormalEventsRow, dialog.MessagesTree->topLevelItem(0));

    // Setting the registered text again counts as having no text of its own, so the save must
    // write an empty string and not a copy of the registered text.
    dialog.MessageRow(2)->setText(2, "Action test"); // back to the registered text
    dialog.MessageRow(10)->setText(2, "Gate opened");
    dialog.MessageRow(4)->setCheckState(3, Qt::Checked);
    SaveWidgetPng(dialog.MessagesTab, "alarm_messages");
    dialog.WriteDefinition();
    IQZDataPtr messages = m_alarms.Record("DetectorID", kQZTestMotionDetectorID)->GetQZData("EventMessages");
    ASSERT_EQ(4, messages->GetCount());
    // The default "?" tells a stored empty text from a missing key, which would give "?".
    EXPECT_EQ("", messages->GetQZData("2")->GetString("MessageText", "?"));
    EXPECT_EQ("Gate opened", messages->GetQZData("10")->GetString("MessageText", ""));
    EXPECT_EQ("etAlarm", messages->GetQZData("4")->GetString("EventType", ""));
    // Code 5 was not edited and keeps its type, while code 4 next to it became an alarm through
    // its check box.
    EXPECT_EQ("etSignal", messages->GetQZData("5")->GetString("EventType", ""));

    // Without technical messages the group is hidden.
    TQZAlarmModifyDialog plain;
    plain.Load(m_site, aokDetector, false, false, kQZTestCustomDetectorID);
    EXPECT_TRUE(plain.TechnicalEventsRow->isHidden());
    EXPECT_EQ(1, plain.NormalEventsRow->childCount());
}

TEST_F(ModifyDialogTest, ListsFollowTheNamesOrderAndConfirmRemoval) {
    // The partitions are stored as Yard, Entrance, yet the list must show them sorted by name.
    ChangeDetector(kQZTestMotionDetectorID, [](IQZData& r) {
        IQZDataPtr list = r.SetNewQZData("Partitions");
        list->AddGUID(kQZTestPartitionID2);
        list->AddGUID(kQZTestPartitionID1);
    });
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokDetector, false, false, kQZTestMotionDetectorID);
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Yard"}), RowTexts(dialog.PartitionsList));

    dialog.RemovePartitionButton->click();
    // ASSERT guards the indexed access that follows. The scripted boxes add up over the test, so
    // the confirmations below are at indexes 1 and 2.
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_EQ(mtError, m_boxes.Boxes[0].Type);
    EXPECT_EQ("You have to select items before removing from the list.", m_boxes.Boxes[0].Text);

    dialog.RowOf(dialog.PartitionsList, kQZTestPartitionID1)->setSelected(true);
    m_boxes.Answers = {mrNo};
    dialog.RemovePartitionButton->click();
    // With a single row selected the question names it; with several it uses the plural and names
    // none.
    EXPECT_EQ("Are you sure you want to remove the selected item from the list?\r\n(Entrance)",
              m_boxes.Boxes[1].Text);
    EXPECT_EQ(2, dialog.PartitionsList->topLevelItemCount());

    // The refused removal left Entrance selected, so selecting Yard makes two selected rows and
    // leads to the plural question.
    dialog.RowOf(dialog.PartitionsList, kQZTestPartitionID2)->setSelected(true);
    m_boxes.Answers = {mrYes};
    dialog.RemovePartitionButton->click();
    EXPECT_EQ("Are you sure you want to remove the selected items from the list?", m_boxes.Boxes[2].Text);
    EXPECT_EQ(0, dialog.PartitionsList->topLevelItemCount());
    // The removal changes the loaded definition at once, before any save.
    EXPECT_TRUE(GUIDList(dialog.Definition, "Partitions").empty());

    // With every partition linked, the pick dialog offers none and OK asks for a choice.
    dialog.Definition->SetNewQZData("Partitions")->AddGUID(kQZTestPartitionID1);
    // Links both partitions in the definition directly, without filling the list widget again; the
    // pick dialog must judge by the definition.
    dialog.Definition->GetQZData("Partitions")->AddGUID(kQZTestPartitionID2);
    OnShown<TQZAlarmModifyListAddDialog>([this](TQZAlarmModifyListAddDialog* pick) {
        for (int i = 0; i < pick->List->topLevelItemCount(); ++i)
            EXPECT_FALSE(pick->List->topLevelItem(i)->flags() & Qt::ItemIsSelectable);
        // Pressing OK with nothing chosen must bring the message and keep the pick dialog open, so
        // Cancel is needed to get out of it.
        pick->OKButton->click();
        EXPECT_TRUE(pick->isVisible());
        EXPECT_EQ("You have to select items to add.", m_boxes.Boxes.back().Text);
        pick->CancelButton->click();
    });
    dialog.AddToLinkedList();
    // The cancelled pick leaves the two links as they were and adds no duplicates.
    EXPECT_EQ(2u, GUIDList(dialog.Definition, "Partitions").size());
}

TEST_F(ModifyDialogTest, TestDetectorAsksForAPlateAndReportsItsOutcome) {
    // Lives for the whole test, since it replaces the input box while it exists. Without it the
    // prompt would wait for a person.
    InputBoxScript inputs;
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokDetector, false, false, kQZTestLPRDetectorID);

    inputs.Answers = {{true, "AB 123"}};
    dialog.TestButton->click();
    ASSERT_EQ(1u, inputs.Requests.size());
    EXPECT_EQ("Detector test", inputs.Requests[0].Caption);
    EXPECT_EQ("Enter license plate for test event:", inputs.Requests[0].Prompt);
    // The first prompt has no default; the second one below offers the plate entered here.
    EXPECT_EQ("", inputs.Requests[0].Value);
    IQZDataPtr sent = LastCall("TestDetectorConfig");
    // The request carries two parts: the detector's record and a made-up event whose EventInfo
    // holds the plate.
    EXPECT_EQ(kQZTestLPRDetectorID, sent->GetQZData("Detector")->GetGUIDOrNull("DetectorID"));
    EXPECT_EQ("AB 123", sent->GetQZData("Event")->GetQZData("EventInfo")->GetString("Plate", ""));
    EXPECT_EQ("Detector successfully tested.", m_boxes.Boxes.back().Text);

    inputs.Answers = {{false, ""}}; // Cancel: the last plate was the default, none is sent
    dialog.TestButton->click();
    EXPECT_EQ("AB 123", inputs.Requests[1].Value);
    // Cancelling the prompt does not cancel the test: the request still goes out, just without a
    // plate.
    EXPECT_FALSE(LastCall("TestDetectorConfig")->GetQZData("Event")->GetQZData("EventInfo")->Exists("Plate"));

    m_alarms.SetRefusedProcedures({"TestDetectorConfig"});
    inputs.Answers = {{false, ""}};
    dialog.TestButton->click();
    EXPECT_EQ(mtError, m_boxes.Boxes.back().Type);
    // rfind with position 0 can match only at the start, so this is a prefix check. The rest of
    // the text comes from the refusal, which the next line looks for.
    EXPECT_EQ(0u, m_boxes.Boxes.back().Text.rfind("Detector test failed: ", 0)) << m_boxes.Boxes.back().Text;
    EXPECT_NE(std::string::npos, m_boxes.Boxes.back().Text.find("Refused by the test server"));
    // Testing a detector the list knows sends its record along and does not save it, unlike the
    // unlisted detector in the next test.
    EXPECT_TRUE(m_alarms.CallsOf("ModifyDetector").empty());
}

TEST_F(ModifyDialogTest, TestDetectorSavesADetectorTheListDoesNotKnowYet) {
    // Created on the server, but the site's alarm manager loaded its list before that.
    m_alarms.SetUnlistedDetectors({kNewDetectorID});
    // Loads the client's list while the server still withholds the new detector, so the editor
    // meets an object that is missing from it.
    GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager")->LoadDetectors(false);
    CreateAlarmObject(*GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager"), aokDetector,
                      CreateDetectorRequest(kNewDetectorID, "AlarmDetectorFenceX", "Fence", "", ltSystem,
                                            ctSystem, TGUID{}, TGUID{}));
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokDetector, false, true, kNewDetectorID);
    dialog.NameEdit->setText("Fence north");

    // Still unlisted after the reload: nothing is tested.
    dialog.TestDetector();
    // The test first saves the detector and loads the list again. As the server still leaves it
    // out, the run stops with this message and no test request is sent.
    EXPECT_EQ("Detector not created", m_boxes.Boxes.back().Text);
    EXPECT_TRUE(m_alarms.CallsOf("TestDetectorConfig").empty());
    // The edited name has reached the server all the same, because the save comes before the check
    // of the list.
    EXPECT_EQ("Fence north", m_alarms.Record("DetectorID", kNewDetectorID)->GetString("DisplayName", ""));

    m_alarms.SetUnlistedDetectors({});
    dialog.TestDetector();
    EXPECT_EQ(1u, m_alarms.CallsOf("TestDetectorConfig").size());
    EXPECT_EQ("Detector successfully tested.", m_boxes.Boxes.back().Text);
    // One save per call of TestDetector: at the start of the second call the client's list still
    // lacked the detector, so it was saved again before it was found and tested.
    EXPECT_EQ(2u, m_alarms.CallsOf("ModifyDetector").size());
}

// The opposite of the unlisted detector: an action is tested from the editor's current contents,
// and the server's stored action stays as it was.
TEST_F(ModifyDialogTest, TestActionSendsTheEditedUnsavedAction) {
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokAction, false, false, kQZTestMailActionID);
    dialog.NameEdit->setText("Mail the desk");
    static_cast<TestMailFrame*>(dialog.SettingsFrame)->Edit->setText("desk@example.com");
    dialog.TestButton->click();
    // Name, enabled flag and page configuration must all be in the request, so the general tab and
    // the page are both read before sending.
    IQZDataPtr action = LastCall("TestActionConfig")->GetQZData("Action");
    EXPECT_EQ("Mail the desk", action->GetString("DisplayName", ""));
    EXPECT_TRUE(action->GetBoolean("Enabled", false));
    EXPECT_EQ("desk@example.com", action->GetQZData("Config")->GetString("Recipient", ""));
    EXPECT_EQ("Action successfully tested.", m_boxes.Boxes.back().Text);
    EXPECT_TRUE(m_alarms.CallsOf("ModifyAction").empty());

    // A class without a page is tested with its stored configuration.
    std::vector<IQZDataPtr> actions = TQZTestAlarms::DefaultActions();
    // Entry 0 of the default actions is the SMS action, loaded by its ID below; the filter test
    // uses entry 1 as the mail action. Changing the order of the defaults breaks both.
    actions[0]->SetNewQZData("Config")->SetString("Number", "+100");
    m_alarms.SetActions(actions);
    TQZAlarmModifyDialog sms;
    sms.Load(m_site, aokAction, false, false, kQZTestSMSActionID);
    sms.TestAction();
    EXPECT_EQ(
        "+100",
        LastCall("TestActionConfig")->GetQZData("Action")->GetQZData("Config")->GetString("Number", ""));

    m_alarms.SetRefusedProcedures({"TestActionConfig"});
    sms.TestAction();
    EXPECT_EQ(0u, m_boxes.Boxes.back().Text.rfind("Action test failed: ", 0)) << m_boxes.Boxes.back().Text;
}

TEST_F(ModifyDialogTest, EventFilterListsCodesAndKeepsTheChosenOneAcrossClasses) {
    std::vector<IQZDataPtr> actions = TQZTestAlarms::DefaultActions();
    // Builds the stored form of a filter by hand: the class name as key with its list of codes,
    // and a separate flag that switches the class filter on.
    IQZDataPtr classes = actions[1]->SetNewQZData("EventFilter")->SetNewQZData("DetectorClasses");
    classes->SetNewQZData("AlarmDetectorTripwire")->AddInteger(3);
    actions[1]->GetQZData("EventFilter")->SetBoolean("DetectorClassesEnabled", true);
    m_alarms.SetActions(actions);
    TQZAlarmModifyDialog dialog;
    dialog.Load(m_site, aokAction, false, false, kQZTestMailActionID);
    EXPECT_TRUE(dialog.FilterEnabledCheck->isChecked());
    ASSERT_EQ(3, dialog.DetectorClassCombo->count());
    EXPECT_EQ(1, dialog.DetectorClassCombo->currentIndex());
    // Loading must select both the stored class and, within it, the stored code 3. An entry is
    // made of the code, a dash and the message text.
    EXPECT_EQ("3 - Initializing detector", dialog.EventCodeCombo->currentText().toStdString());

    // The steps build on each other: each starts with the class and code the one before left
    // selected, so they cannot be reordered or run alone. A CodeIndexBefore of 0 or more picks a
    // code by hand before the class changes.
    struct Step {
        int ClassIndex;
        int CodeIndexBefore; // -1: leave as it is
        std::vector<std::string> Codes;
        std::string Selected;
    } steps[] = {
        {0, -1, {"1 - Plate read", "2 - Listed plate"}, "1 - Plate read"},  // code 3 is not offered: first
        {0, 1, {"1 - Plate read", "2 - Listed plate"}, "2 - Listed plate"}, // not the first, offered: kept
        {1, -1, {"1 - Action test", "2 - ", "3 - Initializing detector"}, "2 - "},
        {2, -1, {}, ""}, // a class without messages
        {1, -1, {"1 - Action test", "2 - ", "3 - Initializing detector"}, "1 - Action test"},
    };
    // Traced: code 3 is not offered by class 0, so code 1 is taken; code 2 is picked by hand and
    // survives choosing class 0 again and then class 1, where it has no text; class 2 has no
    // codes, so the choice is lost; back in class 1 the first code is taken.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ClassIndex);
        if (step.CodeIndexBefore >= 0) dialog.EventCodeCombo->setCurrentIndex(step.CodeIndexBefore);
        dialog.SelectFilterClass(step.ClassIndex);
        std::vector<std::string> codes;
        for (int i = 0; i < dialog.EventCodeCombo->count(); ++i)
            codes.push_back(dialog.EventCodeCombo->itemText(i).toStdString());
        EXPECT_EQ(step.Codes, codes);
        EXPECT_EQ(step.Selected, dialog.EventCodeCombo->currentText().toStdString());
    }
}

// The first part has a save that fails once and then succeeds in the same open dialog; the second
// saves with Apply and leaves with Cancel.
TEST_F(ModifyDialogTest, AFailedSaveKeepsTheDialogOpenAndCancelAfterApplyReportsCancel) {
    m_alarms.SetRefusedProcedures({"ModifyPartition"});
    TQZAlarmModifyDialog dialog;
    OnShown<TQZAlarmModifyDialog>([this](TQZAlarmModifyDialog* d) {
        d->NameEdit->setText("Gate");
        // The server refuses this save, so OK must report the error and stay open with the edits
        // kept.
        d->OKButton->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(mtError, m_boxes.Boxes.back().Type);
        m_alarms.SetRefusedProcedures({});
        // The name is not entered again: the second OK has to save the text still in the dialog
        // from the failed attempt.
        d->OKButton->click();
    });
    EXPECT_TRUE(dialog.Execute(m_site, aokPartition, false, false, kQZTestPartitionID1));
    EXPECT_EQ("Gate", m_alarms.Record("PartitionID", kQZTestPartitionID1)->GetString("DisplayName", ""));

    TQZAlarmModifyDialog applied;
    OnShown<TQZAlarmModifyDialog>([](TQZAlarmModifyDialog* d) {
        d->NameEdit->setText("Yard west");
        d->ApplyButton->click();
        EXPECT_TRUE(d->isVisible());
        d->CancelButton->click();
    });
    // The result tells how the dialog was closed and not whether something was saved: Cancel gives
    // false although Apply has already stored the new name.
    EXPECT_FALSE(applied.Execute(m_site, aokPartition, false, true, kQZTestPartitionID2));
    EXPECT_EQ("Yard west", m_alarms.Record("PartitionID", kQZTestPartitionID2)->GetString("DisplayName", ""));
    // Refused calls are recorded too, and Cancel adds none.
    EXPECT_EQ(3u, m_alarms.CallsOf("ModifyPartition").size()); // refused, OK, Apply
}

TEST(AlarmScheduleGrid, ClicksPaintingAndHeaders) {
    TQZAlarmScheduleGrid grid;
    // Eight columns, the times and seven days, of 50 pixels each, and room for the header and 24
    // hour rows, so the centre of each cell lies inside the widget.
    grid.resize(8 * 50, TQZAlarmScheduleGrid::kHeaderHeight + 24 * TQZAlarmScheduleGrid::kRowHeight);
    // Fixes the week to begin on Monday, so the columns used below are known: 1 is Monday, 2
    // Tuesday and 7 Sunday.
    grid.SetFirstWeekday(1);
    EXPECT_EQ(wsdMonday, grid.DayOfColumn(1));
    EXPECT_EQ(wsdSunday, grid.DayOfColumn(7));
    auto click = [&](int column, int row) {
        // A negative row stands for the header of the column.
        const QPoint point = row < 0 ? grid.HeaderRect(column).center() : grid.CellRect(column, row).center();
        SendMouse(&grid, QEvent::MouseButtonPress, point, Qt::LeftButton);
        SendMouse(&grid, QEvent::MouseButtonRelease, point, Qt::NoButton);
    };
    click(1, 5);
    EXPECT_TRUE(grid.Hours()[wsdMonday][5]);

    // A stroke from a checked cell unchecks every cell it passes.
    TQZAlarmWeekHours hours{};
    // Tuesday 0 to 5 is checked, two rows more than the stroke will pass, so the rows it must
    // leave alone can be seen.
    for (int row = 0; row < 6; ++row)
        hours[wsdTuesday][size_t(row)] = true;
    grid.SetHours(hours);
    // The press alone already changes the first cell and fixes the stroke's value: the cell was
    // checked, so the stroke unchecks. Painting stays set until the release.
    SendMouse(&grid, QEvent::MouseButtonPress, grid.CellRect(2, 0).center(), Qt::LeftButton);
    EXPECT_TRUE(grid.Painting);
    for (int row = 1; row < 4; ++row)
        SendMouse(&grid, QEvent::MouseMove, grid.CellRect(2, row).center(), Qt::LeftButton);
    SendMouse(&grid, QEvent::MouseButtonRelease, grid.CellRect(2, 3).center(), Qt::NoButton);
    EXPECT_FALSE(grid.Painting);
    // The stroke covered rows 0 to 3, so just 4 and 5 are still checked.
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(row >= 4, grid.Hours()[wsdTuesday][size_t(row)]) << row;

    // The "Time" cell of a row sets its seven days; a day header a whole day; the "Time" header everything.
    click(0, 12);
    // Hour 12 was empty on all seven days before the click, so each of them must have been set by
    // it.
    for (int day = 0; day < 7; ++day)
        EXPECT_TRUE(grid.Hours()[size_t(day)][12]);
    click(7, -1);
    for (int row = 0; row < 24; ++row)
        EXPECT_TRUE(grid.Hours()[wsdSunday][size_t(row)]);
    click(0, -1);
    // The header of a day column reports itself as checked once the whole day is set, here for the
    // third column.
    EXPECT_TRUE(grid.HeaderFlag(3));
    for (int day = 0; day < 7; ++day)
        for (int row = 0; row < 24; ++row)
            EXPECT_TRUE(grid.Hours()[size_t(day)][size_t(row)]);
    // With everything set, the same header click clears the grid; a single cell is checked as a
    // sample.
    click(0, -1);
    EXPECT_FALSE(grid.Hours()[wsdFriday][20]);
    SaveWidgetPng(&grid, "alarm_schedule_grid");
}

} // namespace QZAlarmModifyDialog_test
