// The alarm pick dialogs and the detector event notification filter: captions and keys per kind (one
// table), linked entries disabled, a malformed names answer, OK without a choice, the chosen IDs in list
// order; the filter's groups, classes and events against the test site, and the one flag an unchecked event
// changes in what "SetServerDetectorClasses" receives. PNGs of the dialogs beside the output.
#include "alarms/QZAlarmPickDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "tests/alarms/QZAlarmModifyDialogTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmPickDialogs_test {
namespace {

// The IDs rise with their last digit, as the names First, Second, Third do, so a list given out of
// that order shows whether a dialog sorts it.
const TGUID kID1 = NameToGUID("{11111111-0000-4000-8000-000000000001}");
const TGUID kID2 = NameToGUID("{11111111-0000-4000-8000-000000000002}");
const TGUID kID3 = NameToGUID("{11111111-0000-4000-8000-000000000003}");

// Builds a names answer: one child per entry, named by the ID's text, with the name under nameKey
// and a description made from it, so "First" gets "First text". The key must be the one the
// dialog's kind reads: "Name" for roles, "DisplayName" for partitions and actions.
IQZDataPtr Names(const char* nameKey, std::initializer_list<std::pair<TGUID, const char*>> entries) {
    IQZDataPtr names = CreateQZData();
    for (const auto& [id, name] : entries) {
        IQZDataPtr entry = names->SetNewQZData(GUIDToName(id));
        entry->SetString(nameKey, name);
        entry->SetString("Description", std::string(name) + " text");
    }
    return names;
}

// For the tests that need a connected site; the list dialog is filled straight from a names answer
// and does without one.
class PickDialogTest : public AlarmEditorFixture {};

} // namespace

TEST(AlarmModifyListAddDialog, CaptionsKeysAndLinkedRowsByKind) {
    struct Case {
        TQZAlarmListAddKind Kind;
        const char* Caption;
        const char* NameKey;
    } cases[] = {
        {lakPartitions, "Add Partitions", "DisplayName"},
        {lakActions, "Add Actions", "DisplayName"},
        {lakRoles, "Add Roles", "Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption);
        TQZAlarmModifyListAddDialog dialog;
        // kID2 comes first and kID1, the linked one, second. Sorting by ID or by name would put
        // "First" in row 0, where "Second" is expected.
        dialog.Fill(c.Kind, Names(c.NameKey, {{kID2, "Second"}, {kID1, "First"}, {kID3, "Third"}}), {kID1});
        EXPECT_EQ(c.Caption, dialog.windowTitle().toStdString());
        // Stops here on a wrong count, because topLevelItem(0) is null in an empty list. The
        // linked entry counts too: it is disabled, not left out.
        ASSERT_EQ(3, dialog.List->topLevelItemCount());
        EXPECT_EQ("Second", dialog.List->topLevelItem(0)->text(0).toStdString()); // the answer's order
        EXPECT_EQ("Second text", dialog.List->topLevelItem(0)->text(1).toStdString());
        EXPECT_FALSE(dialog.RowOf(kID1)->flags() & Qt::ItemIsEnabled);
        EXPECT_TRUE(dialog.RowOf(kID3)->flags() & Qt::ItemIsSelectable);
    }
}

TEST(AlarmModifyListAddDialog, AMalformedIDTextStopsTheDialog) {
    IQZDataPtr names = Names("DisplayName", {{kID1, "First"}});
    // The valid entry comes first, so the exception shows that one bad key fails the whole fill
    // instead of being skipped.
    names->SetNewQZData("not an ID")->SetString("DisplayName", "Broken");
    TQZAlarmModifyListAddDialog dialog;
    EXPECT_THROW(dialog.Fill(lakPartitions, names, {}), EConvertError);
}

TEST(AlarmModifyListAddDialog, OKNeedsAChoiceAndGivesTheChosenInListOrder) {
    MessageBoxScript boxes;
    // Goes in as the IDs already linked and comes back as the chosen ones.
    std::vector<TGUID> ids{kID2};
    // Set up before Execute, since the clicks that end the dialog have to happen while Execute is
    // still running.
    WhenShown<TQZAlarmModifyListAddDialog>([&boxes](TQZAlarmModifyListAddDialog* dialog) {
        dialog->OKButton->click();
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(1u, boxes.Boxes.size());
        EXPECT_EQ("You have to select items to add.", boxes.Boxes[0].Text);
        // Selected third row first, against the list order, so that the result can tell list order
        // from click order.
        dialog->RowOf(kID3)->setSelected(true);
        dialog->RowOf(kID1)->setSelected(true);
        dialog->RowOf(kID2)->setSelected(true); // linked: cannot be selected
        SaveWidgetPng(dialog, "alarm_pick_list");
        dialog->OKButton->click();
    });
    EXPECT_TRUE(TQZAlarmModifyListAddDialog::Execute(
        lakActions, Names("DisplayName", {{kID1, "First"}, {kID2, "Second"}, {kID3, "Third"}}), ids));
    // kID3 was selected before kID1, yet kID1 leads. kID2, which was in the vector on entry, is
    // gone: the choice replaces the linked IDs rather than being added to them.
    EXPECT_EQ((std::vector<TGUID>{kID1, kID3}), ids);

    WhenShown<TQZAlarmModifyListAddDialog>([](TQZAlarmModifyListAddDialog* dialog) {
        // A row is selected before Cancel, so an unchanged vector below means that the choice was
        // dropped, not that there was none.
        dialog->RowOf(kID1)->setSelected(true);
        dialog->CancelButton->click();
    });
    std::vector<TGUID> unchanged{kID2};
    EXPECT_FALSE(
        TQZAlarmModifyListAddDialog::Execute(lakActions, Names("DisplayName", {{kID1, "First"}}), unchanged));
    EXPECT_EQ(std::vector<TGUID>{kID2}, unchanged);
}

TEST_F(PickDialogTest, UsersDialogListsTheReloadedUsers) {
    auto security = GetSecurityManager(m_site);
    std::vector<TGUID> ids{kQZTestServerAdminUserID};
    WhenShown<TQZAlarmModifyUsersAddDialog>([this](TQZAlarmModifyUsersAddDialog* dialog) {
        EXPECT_EQ("Add Users", dialog->windowTitle().toStdString());
        ASSERT_EQ(2, dialog->List->topLevelItemCount());
        QTreeWidgetItem* operatorRow = dialog->RowOf(kQZTestServerOperatorUserID);
        EXPECT_EQ("operator", operatorRow->text(0).toStdString());
        EXPECT_EQ("Operator", operatorRow->text(1).toStdString());
        EXPECT_EQ("Operators", operatorRow->text(2).toStdString());
        EXPECT_FALSE(dialog->RowOf(kQZTestServerAdminUserID)->flags() & Qt::ItemIsEnabled);
        // Nothing is selected yet, so this click must only bring up the message; the dialog has to
        // stay open for the second OK, which ends it with true.
        dialog->OKButton->click();
        EXPECT_EQ("You have to select users to add.", m_boxes.Boxes.back().Text);
        operatorRow->setSelected(true);
        dialog->OKButton->click();
    });
    // Takes the users from the security manager instead of a names answer. The administrator goes
    // in as linked, and only the operator comes out.
    EXPECT_TRUE(TQZAlarmModifyUsersAddDialog::Execute(*security, ids));
    EXPECT_EQ(std::vector<TGUID>{kQZTestServerOperatorUserID}, ids);
}

TEST_F(PickDialogTest, EventFilterShowsGroupsAndSendsTheUncheckedEvent) {
    auto manager = GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager");
    WhenShown<TQZAlarmDetectorEventFilterDialog>([](TQZAlarmDetectorEventFilterDialog* dialog) {
        EXPECT_EQ("Detector Event Notification Filter", dialog->windowTitle().toStdString());
        EXPECT_EQ("Uncheck events to disable user notification", dialog->HintLabel->text().toStdString());
        // Seven groups, then the class of group 0 at the top level, without children.
        ASSERT_EQ(8, dialog->Tree->topLevelItemCount());
        EXPECT_EQ("Sabotage", dialog->Tree->topLevelItem(0)->text(0).toStdString());
        EXPECT_TRUE(dialog->Tree->topLevelItem(0)->font(0).bold());
        EXPECT_EQ("System", dialog->Tree->topLevelItem(6)->text(0).toStdString());
        QTreeWidgetItem* fence = dialog->Tree->topLevelItem(7);
        EXPECT_EQ("Fence sensor", fence->text(0).toStdString());
        EXPECT_EQ(0, fence->childCount());
        QTreeWidgetItem* traffic = dialog->Tree->topLevelItem(4);
        ASSERT_EQ(1, traffic->childCount());
        EXPECT_TRUE(traffic->isExpanded());
        QTreeWidgetItem* plate = dialog->EventRow("AlarmDetectorLPR", 2);
        ASSERT_NE(nullptr, plate);
        // Three levels: the group holds the class, and the class holds its events. Event 2 is
        // therefore a grandchild of the traffic group.
        EXPECT_EQ(traffic->child(0), plate->parent());
        EXPECT_EQ("2. Action test", plate->text(0).toStdString());
        EXPECT_EQ("", plate->text(1).toStdString());
        EXPECT_EQ(Qt::Checked, plate->checkState(0));
        // The only change made in the dialog; every difference between the flags checked below
        // comes from it.
        plate->setCheckState(0, Qt::Unchecked);
        SaveWidgetPng(dialog, "alarm_event_filter");
        dialog->OKButton->click();
    });
    EXPECT_TRUE(ShowDetectorEventFilter(manager));

    IQZDataPtr sent = LastCall("SetServerDetectorClasses");
    ASSERT_NE(nullptr, sent);
    IQZDataPtr classes = sent->GetQZData("ServerDetectorClasses");
    // All the classes are sent, not just the changed one, including the fence sensor, which has no
    // event rows.
    EXPECT_EQ((std::vector<std::string>{"AlarmDetectorLPR", "AlarmDetectorTripwire", "AlarmDetectorFenceX"}),
              classes->GetNames());
    IQZDataPtr lprMessages = classes->GetQZData("AlarmDetectorLPR")->GetQZData("EventMessages");
    // FilterOut is the reverse of the check mark: event 1 stayed checked, so false; event 2 was
    // unchecked, so true. Each default is the opposite of the expected value, so a missing flag
    // fails the check instead of passing as the default.
    EXPECT_FALSE(lprMessages->GetQZData("1")->GetBoolean("FilterOut", true));
    EXPECT_TRUE(lprMessages->GetQZData("2")->GetBoolean("FilterOut", false));
    // The message text travels with the flag, and it is not the row's label, which reads "2.
    // Action test".
    EXPECT_EQ("Listed plate", lprMessages->GetQZData("2")->GetString("MessageText", ""));
    IQZDataPtr wireMessages = classes->GetQZData("AlarmDetectorTripwire")->GetQZData("EventMessages");
    for (int32_t i = 0; i < wireMessages->GetCount(); ++i)
        EXPECT_FALSE(wireMessages->GetQZDataByIndex(i)->GetBoolean("FilterOut", true));
}

TEST_F(PickDialogTest, EventFilterOfAUserWithoutTheRightIsRefusedByTheServer) {
    // The alarm manager asks the site's security manager, as a server does; "operator" may not change
    // detectors, and the client shows the server's refusal.
    m_alarms.SetRightCheck(
        [this](const std::string& path) { m_testSite->Security().CheckActingUserRight(path); });
    m_testSite->Security().SetActingUser(kQZTestServerOperatorUserID);
    bool stayedOpen = false;
    WhenShown<TQZAlarmDetectorEventFilterDialog>([&](TQZAlarmDetectorEventFilterDialog* dialog) {
        dialog->EventRow("AlarmDetectorLPR", 2)->setCheckState(0, Qt::Unchecked);
        dialog->OKButton->click();
        // Read between the two clicks: after Cancel the dialog would be hidden whatever OK had
        // done.
        stayedOpen = dialog->isVisible();
        dialog->CancelButton->click();
    });
    ShowDetectorEventFilter(GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager"));
    ASSERT_FALSE(m_boxes.Boxes.empty());
    // Searches for the fixed start of the message only, as more text may follow it.
    EXPECT_NE(std::string::npos, m_boxes.Boxes.back().Text.find("No right for this action. Right needed:"))
        << m_boxes.Boxes.back().Text;
    EXPECT_TRUE(stayedOpen) << "the operator's choice is kept after the refusal";
    EXPECT_FALSE(m_testSite->Security().ActingUserHasRight("AllAccess/Alarm/Detectors/Change/Modify"));
    m_testSite->Security().SetActingUser(kQZTestServerAdminUserID);
    // The same right is denied to the operator and granted to the administrator, so the refusal
    // came from the acting user and not from the site's setup.
    EXPECT_TRUE(m_testSite->Security().ActingUserHasRight("AllAccess/Alarm/Detectors/Change/Modify"));
}

TEST_F(PickDialogTest, EventFilterShowsAPreparationErrorAndDoesNotRun) {
    // Refuses the call that reads the classes, so the filter fails before it has anything to show.
    // No WhenShown handler is set, as no dialog is expected.
    m_alarms.SetRefusedProcedures({"GetServerDetectorClasses"});
    EXPECT_FALSE(ShowDetectorEventFilter(GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager")));
    ASSERT_FALSE(m_boxes.Boxes.empty());
    EXPECT_NE(std::string::npos, m_boxes.Boxes.back().Text.find("Refused by the test server"));
    EXPECT_TRUE(m_alarms.CallsOf("SetServerDetectorClasses").empty());
}

} // namespace QZAlarmPickDialogs_test
