// The alarm list pages against the test site, activated through their control-centre item: the rights and
// no-row-selected texts of every kind (one table), the rows and texts of detectors, partitions and actions,
// the selection rules, and add (a cancelled creation deleted again, also after "Appl&y"), modify (a missing
// camera; enabling a disabled on-board detector first), duplicate and delete with their confirmations.
// PNGs of the three pages beside the output.
#include "alarms/QZAlarmControlCenterItem.h"

#include <QAction>
#include <QPushButton>
#include <QVBoxLayout>

#include "alarms/QZAlarmModifyDialog.h"
#include "alarms/QZAlarmsModule.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "tests/alarms/QZAlarmModifyDialogTestSite.h"
#include "tests/shell/PageModules.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZAlarmControlCenterItem_test {
namespace {

// The one camera the test site lists. SetUp gives it to the motion detector, while the camera of
// the plate detector stays unknown to the site and its Device column reads "Unavailable device".
const TGUID kHallCameraID = NameToGUID("{CA3E7A00-0000-4000-8000-0000000000C2}");

// Drives one frame through its control-centre item against the fixture's test server. A test
// changes the server's records, opens a path, acts on the buttons or the tree, and reads back the
// message boxes in m_boxes and the requests the server received.
class AlarmPageTest : public AlarmEditorFixture {
  protected:
    void SetUp() override {
        AlarmEditorFixture::SetUp();
        m_testSite->RegisterProcedure("CameraManager", "GetCameraList", [](const IQZDataPtr&) {
            IQZDataPtr answer = CreateQZData();
            IQZDataPtr camera;
            answer->SetNewQZData("Cameras")->AddNewQZData(camera);
            camera->SetGUID("CameraID", kHallCameraID);
            camera->SetString("Name", "Hall camera");
            return answer;
        });
        ChangeDetector(kQZTestMotionDetectorID, [](IQZData& r) { r.SetGUID("CameraID", kHallCameraID); });
        GetCameraManager(m_site)->LoadCameras();
        m_parent = std::make_unique<QWidget>();
        new QVBoxLayout(m_parent.get());
        m_parent->resize(900, 400);
        // The frame is held as a plain pointer and the fixture does not delete it.
        // AfterConstruction has to be called by hand, since new runs just the constructor, and it
        // comes before the item receives the frame.
        m_frame = new TQZAlarmFrame("Alarm");
        m_frame->AfterConstruction();
        m_item = std::make_shared<TQZAlarmControlCenterItem>(m_frame);
    }
    // Takes things down from the inside out: the page is deactivated while its parent widget and
    // the site still exist, then the item and the parent go, and the base fixture comes last. The
    // check on m_item covers a SetUp that ended before the item was made.
    void TearDown() override {
        if (m_item) m_item->Deactivate();
        m_item.reset();
        m_parent.reset();
        AlarmEditorFixture::TearDown();
    }
    // Lets a test switch pages by calling Open again. A non-empty ActiveTreePath is taken to mean
    // that a page is active and has to be deactivated first, so the first Open skips that step.
    void Open(const std::string& path) {
        if (!m_item->ActiveTreePath().empty()) m_item->Deactivate();
        m_item->Activate(m_site, path, m_parent.get());
    }
    PVirtualNode Node(const TGUID& id) { return m_frame->NodeOfID(id); }
    // Collects the column 0 texts of the root's children. The next sibling is found through the
    // parent's Children by Index: with three groups the walk takes 0, 1 and 2, and at 2 the test 3
    // < 3 fails and ends it.
    std::vector<std::string> TopLevel() {
        std::vector<std::string> texts;
        for (PVirtualNode node = m_frame->ControlVST->RootNode()->FirstChild(); node;
             node = node->Index + 1 < node->Parent->ChildCount()
                        ? node->Parent->Children[size_t(node->Index + 1)].get()
                        : nullptr)
            texts.push_back(m_frame->ControlVST->Text(node, 0));
        return texts;
    }
    // Replaces the selection rather than adding to it. The IDs must have a row on the open page,
    // because the node found for each is passed on unchecked.
    void Select(std::initializer_list<TGUID> ids) {
        m_frame->ControlVST->clearSelection();
        for (const TGUID& id : ids)
            m_frame->ControlVST->SetSelected(Node(id), true);
    }

    std::unique_ptr<QWidget> m_parent;
    TQZAlarmFrame* m_frame = nullptr;
    std::shared_ptr<TQZAlarmControlCenterItem> m_item;
};

} // namespace

TEST_F(AlarmPageTest, EachKindGivesItsButtonsRightsAndTexts) {
    struct Case {
        const char* Path;
        TQZAlarmObjectKind Kind;
        const char* Prefix;
        const char* NoModify;
        const char* NoDelete;
        std::vector<std::string> Columns;
    } cases[] = {
        {"Alarm/Detectors",
         aokDetector,
         "AllAccess/Alarm/Detectors",
         "You have to select a detector before modifying.",
         "You have to select a detector before deleting.",
         {"Name", "Description", "State", "Location", "Device", "Class", "Partitions"}},
        {"Alarm/Partitions",
         aokPartition,
         "AllAccess/Alarm/Partitions",
         "You have to select a partition before modifying.",
         "You have to select a partition before deleting.",
         {"Name", "Description", "Armed", "Users", "Roles", "Actions"}},
        {"Alarm/Actions",
         aokAction,
         "AllAccess/Alarm/Actions",
         "You have to select an action before modifying.",
         "You have to select an action before deleting.",
         {"Name", "Description", "Valid", "References", "Class"}},
    };
    // The same item and frame serve the three rows in turn, so the loop also shows that a page
    // leaves no rights, texts or columns of the previous kind behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        Open(c.Path);
        EXPECT_EQ(c.Kind, m_frame->Kind);
        const std::string prefix = c.Prefix;
        EXPECT_EQ(prefix + "/View", m_frame->RefreshButton->GetRightID());
        // Enable and Disable go by the Modify right, and Duplicate, which creates an object, goes
        // by the Add right.
        EXPECT_EQ(prefix + "/Change/Modify", m_frame->EnableButton->GetRightID());
        EXPECT_EQ(prefix + "/Change/Modify", m_frame->DisableButton->GetRightID());
        EXPECT_EQ(prefix + "/Change/Add", m_frame->AddButton->GetRightID());
        EXPECT_EQ(prefix + "/Change/Add", m_frame->DuplicateButton->GetRightID());
        EXPECT_EQ(prefix + "/Change/Delete", m_frame->DeleteButton->GetRightID());
        EXPECT_EQ("", m_frame->EventFilterButton->GetRightID());
        EXPECT_EQ(c.NoModify, m_frame->ModifyButton->GetNoSelectionMessage());
        EXPECT_EQ(c.NoDelete, m_frame->DeleteButton->GetNoSelectionMessage());
        std::vector<std::string> columns;
        for (int i = 0; i < m_frame->ControlVST->ColumnCount(); ++i)
            if (m_frame->ControlVST->Column(i).Options & coVisible)
                columns.push_back(m_frame->ControlVST->Column(i).Text);
        EXPECT_EQ(c.Columns, columns);
        // Nothing is selected right after Open, so Modify ends in its message box instead of an
        // editor. Boxes holds the boxes shown so far, and the last one is from this pass.
        m_frame->ModifyButton->Execute();
        EXPECT_EQ(c.NoModify, m_boxes.Boxes.back().Text);
        // Adding 6 to the path steps over "Alarm/", so "Alarm/Detectors" is saved as
        // alarm_page_Detectors.
        SaveWidgetPng(m_parent.get(), std::string("alarm_page_") + (c.Path + 6));
    }
}

// Columns are addressed by number: 2 is State, 3 Location, 4 Device and 6 Partitions. Detectors
// are children of their group nodes, which is why a detector's Parent gives the group text.
TEST_F(AlarmPageTest, DetectorsByGroupWithDeviceTexts) {
    Open("Alarm/Detectors");
    // Unclassified (the class no table knows), Motion and Traffic; the empty groups are gone.
    EXPECT_EQ((std::vector<std::string>{"Unclassified", "Motion", "Traffic"}), TopLevel());
    TQZVirtualStringTree* list = m_frame->ControlVST;
    PVirtualNode lpr = Node(kQZTestLPRDetectorID);
    EXPECT_EQ("Traffic", list->Text(lpr->Parent, 0));
    EXPECT_EQ("Online", list->Text(lpr, 2));
    EXPECT_EQ("Onboard", list->Text(lpr, 3));
    EXPECT_EQ("Unavailable device", list->Text(lpr, 4));
    EXPECT_EQ("Entrance", list->Text(lpr, 6));
    EXPECT_EQ("Hall camera", list->Text(Node(kQZTestMotionDetectorID), 4));
    EXPECT_EQ("System", list->Text(Node(kQZTestCustomDetectorID), 3));
    // The check box mirrors whether the detector is enabled and is there for display; enabling
    // goes through the buttons and the server.
    EXPECT_EQ(csCheckedNormal, lpr->CheckState);
    // A click on the check box changes nothing.
    list->DoUserCheck(lpr, csUncheckedNormal);
    EXPECT_EQ(csCheckedNormal, lpr->CheckState);
}

TEST_F(AlarmPageTest, PartitionsAndActionsTexts) {
    std::vector<IQZDataPtr> partitions{TQZTestAlarms::PartitionRecord(kQZTestPartitionID1, "Entrance", true),
                                       TQZTestAlarms::PartitionRecord(kQZTestPartitionID2, "Yard", false)};
    // With an empty user list Yard reads "All" under both Users and Roles. Entrance has one user
    // and no roles and reads "1" and "0", so a zero beside a filled list is shown as a number, not
    // as "All".
    partitions[1]->SetNewQZData("NotifyUserIDs");
    m_alarms.SetPartitions(partitions);
    Open("Alarm/Partitions");
    TQZVirtualStringTree* list = m_frame->ControlVST;
    PVirtualNode entrance = Node(kQZTestPartitionID1), yard = Node(kQZTestPartitionID2);
    EXPECT_EQ("Yes", list->Text(entrance, 2));
    EXPECT_EQ("1", list->Text(entrance, 3));
    EXPECT_EQ("0", list->Text(entrance, 4));
    EXPECT_EQ("All", list->Text(yard, 3));
    EXPECT_EQ("All", list->Text(yard, 4));
    EXPECT_EQ("Text the guard", list->Text(entrance, 5));

    std::vector<IQZDataPtr> actions = TQZTestAlarms::DefaultActions();
    actions[0]->SetBoolean("Valid", false);
    m_alarms.SetActions(actions);
    Open("Alarm/Actions");
    // The six categories appear in this order although the default actions fill just some of them,
    // whereas the detector page drops its empty groups.
    EXPECT_EQ((std::vector<std::string>{"Client", "Server", "Camera", "Mobile", "Internet", "Miscellaneous"}),
              TopLevel());
    PVirtualNode sms = Node(kQZTestSMSActionID);
    EXPECT_EQ("No", m_frame->ControlVST->Text(sms, 2));
    EXPECT_EQ("1/2", m_frame->ControlVST->Text(sms, 3));
    // The paint handler is called directly with a default font, which is not bold, so the style of
    // the Valid column can be read without drawing the tree.
    QFont font;
    m_frame->ControlVST->OnPaintText(m_frame->ControlVST, sms, 2, font);
    EXPECT_TRUE(font.bold());

    // With no actions at all the six groups stay.
    m_alarms.SetActions({});
    m_frame->Refresh();
    EXPECT_EQ(6u, TopLevel().size());
}

TEST_F(AlarmPageTest, ActionsStandUnderTheirClasssCategoryAlsoWhenJustCreated) {
    // The site's actions as its server lists them: each record names its class's category.
    m_alarms.AddKindActions(CreateNewGUID(), CreateNewGUID());
    Open("Alarm/Actions");
    // Names the group a row stands under. A missing row gives "(none)", so an absent action fails
    // with a readable text instead of dereferencing null.
    const auto groupOf = [&](const TGUID& id) {
        PVirtualNode node = Node(id);
        return node && node->Parent ? m_frame->ControlVST->Text(node->Parent, 0) : std::string("(none)");
    };
    const struct {
        TGUID ID;
        const char* Group;
    } seeded[] = {{kQZTestSMSActionID, "Mobile"},        {kQZTestMailActionID, "Internet"},
                  {kQZTestKindMailActionID, "Internet"}, {kQZTestKindLaunchActionID, "Server"},
                  {kQZTestKindLogActionID, "Server"},    {kQZTestKindFTPLogActionID, "Server"},
                  {kQZTestKindPresetActionID, "Camera"}, {kQZTestKindNoPresetActionID, "Camera"},
                  {kQZTestKindSQLActionID, "Server"}};
    for (const auto& c : seeded)
        EXPECT_EQ(c.Group, groupOf(c.ID)) << GUIDToName(c.ID);
    SaveWidgetPng(m_parent.get(), "alarm_page_actions_grouped");

    // A new action takes the category of the class the server offers; a class offered without one is
    // "Miscellaneous".
    std::vector<IQZDataPtr> classes = TQZTestAlarms::KindActionClasses();
    IQZDataPtr uncategorised = CreateQZData();
    uncategorised->SetString("ActionClass", "PageTheMoon");
    uncategorised->SetInteger("ActionVersion", 0x10000);
    classes.push_back(uncategorised);
    m_alarms.SetActionClasses(classes);
    // Returning true plays an editor closed with OK, so Add keeps the new object and lists it
    // instead of deleting it again. The procedure stays in place for the three passes of the loop
    // below.
    m_frame->ModifyProc = [](const IQZSiteConnectionPtr&, TQZAlarmObjectKind, bool, const TGUID&) {
        return true;
    };
    for (const auto& [actionClass, group] : {std::pair<const char*, const char*>{"GoToPreset", "Camera"},
                                             {"SendEmail", "Internet"},
                                             {"PageTheMoon", "Miscellaneous"}}) {
        const TGUID id = CreateNewGUID();
        // The creation step is replaced by a direct server call, and newID tells Add which object
        // to carry on with. The lambda captures the id of this pass by reference, so Add must run
        // within the same pass.
        m_frame->AddActionProc = [&](const std::shared_ptr<TQZClientAlarmManager>& manager, TGUID& newID) {
            CreateAlarmObject(*manager, aokAction, CreateActionRequest(id, actionClass, "New", ""));
            newID = id;
            return true;
        };
        m_frame->Add();
        EXPECT_EQ(group, groupOf(id)) << actionClass;
    }
}

TEST_F(AlarmPageTest, SelectionDrivesEnableAndDisableAndSkipsGroups) {
    ChangeDetector(kQZTestCustomDetectorID, [](IQZData& r) { r.SetBoolean("Enabled", false); });
    Open("Alarm/Detectors");
    EXPECT_FALSE(m_frame->EnableAction->isEnabled());
    Select({kQZTestLPRDetectorID});
    EXPECT_TRUE(m_frame->DisableAction->isEnabled());
    EXPECT_FALSE(m_frame->EnableAction->isEnabled());
    // The mixed selection holds one enabled and one disabled detector, so both actions are
    // available; with the enabled one alone just Disable was.
    Select({kQZTestLPRDetectorID, kQZTestCustomDetectorID});
    EXPECT_TRUE(m_frame->DisableAction->isEnabled());
    EXPECT_TRUE(m_frame->EnableAction->isEnabled());
    // A group node refuses the selection, so a group can't end up among the IDs sent to the
    // server.
    m_frame->ControlVST->SetSelected(Node(kQZTestLPRDetectorID)->Parent, true);
    EXPECT_FALSE(m_frame->ControlVST->Selected(Node(kQZTestLPRDetectorID)->Parent));

    // Answers must be filled before Execute, because the confirmation is answered while Execute is
    // still running.
    m_boxes.Answers = {mrYes};
    m_frame->EnableButton->Execute();
    EXPECT_EQ("Are you sure you want to enable the selected detector(s)?", m_boxes.Boxes.back().Text);
    IQZDataPtr sent = LastCall("EnableDetectors");
    ASSERT_NE(nullptr, sent);
    // Both selected IDs go out, also that of the detector already enabled: the request is not
    // reduced to the ones that change.
    EXPECT_EQ(2, sent->GetQZData("Enable")->GetCount());
    EXPECT_TRUE(m_frame->ControlVST->Selected(Node(kQZTestCustomDetectorID)));
    EXPECT_EQ(csCheckedNormal, Node(kQZTestCustomDetectorID)->CheckState);
}

TEST_F(AlarmPageTest, AddingThenCancellingTheEditorDeletesTheNewObject) {
    Open("Alarm/Partitions");
    // The handler is set before the button runs, because the editor is shown and closed inside
    // Execute. Apply is clicked first, and Cancel must still remove the object: for a new object
    // it undoes the creation and not just the last edits.
    OnShown<TQZAlarmModifyDialog>([](TQZAlarmModifyDialog* d) {
        EXPECT_TRUE(d->windowTitle().startsWith("Create "));
        d->NameEdit->setText("Loading bay");
        d->ApplyButton->click();
        d->CancelButton->click();
    });
    m_frame->AddButton->Execute();
    IQZDataPtr created = LastCall("CreatePartition");
    ASSERT_NE(nullptr, created);
    const TGUID newID = created->GetGUIDOrNull("PartitionID");
    IQZDataPtr deleted = LastCall("DeletePartitions");
    ASSERT_NE(nullptr, deleted);
    EXPECT_EQ(newID, deleted->GetQZData("DeleteItems")->GetGUIDByIndex(0));
    EXPECT_EQ(nullptr, m_alarms.Record("PartitionID", newID));

    // OK refreshes the list and selects the new row.
    TGUID actionID = CreateNewGUID();
    // Setting Kind directly turns the open partition page into an action page without another
    // activation. It has to come before Add, which goes by Kind in choosing AddActionProc and
    // passes it on to ModifyProc.
    m_frame->Kind = aokAction;
    m_frame->AddActionProc = [&](const std::shared_ptr<TQZClientAlarmManager>& manager, TGUID& id) {
        CreateAlarmObject(*manager, aokAction, CreateActionRequest(actionID, "SendEmail", "Mail", ""));
        id = actionID;
        return true;
    };
    m_frame->ModifyProc = [](const IQZSiteConnectionPtr&, TQZAlarmObjectKind kind, bool isNew, const TGUID&) {
        EXPECT_EQ(aokAction, kind);
        EXPECT_TRUE(isNew);
        return true;
    };
    m_frame->Add();
    ASSERT_NE(nullptr, Node(actionID));
    EXPECT_EQ(std::vector<TGUID>{actionID}, m_frame->SelectedIDs());
}

TEST_F(AlarmPageTest, ANewDetectorWhoseEditorCannotOpenIsRemovedAndTheReasonShownPlainly) {
    // An on-board motion detector created on a device without a camera: its settings page cannot be made,
    // so the real editor never opens.
    const TAlarmFrameOverride cameraGone(TAlarmFrameOverride::ERegistry::Detector, "AlarmDetectorMotion",
                                         AlarmSettingsFrameClass<CameraGoneFrame>());
    Open("Alarm/Detectors");
    const std::vector<TGUID> before = m_frame->SelectedIDs();
    TGUID newID = CreateNewGUID();
    // The detector step gets the site connection where the action step gets the manager, so the
    // alarm manager is fetched from the site here. GUID_NULL is passed as the camera, which leaves
    // the detector with its sub-device alone.
    m_frame->AddDetectorProc = [&](const IQZSiteConnectionPtr& site, TGUID& id) {
        CreateAlarmObject(*GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager"), aokDetector,
                          CreateDetectorRequest(newID, "AlarmDetectorMotion", "Motion detector", "",
                                                ltOnBoard, ctOnBoardCamera, kQZTestAlarmSubDeviceID,
                                                GUID_NULL));
        id = newID;
        return true;
    };
    m_frame->AddButton->Execute();
    ASSERT_FALSE(m_boxes.Boxes.empty());
    const std::string text = m_boxes.Boxes.back().Text;
    // The text is a fixed sentence, an empty line and the plain reason. The two find checks below
    // guard against a class name leaking into it.
    EXPECT_EQ("The new detector could not be set up, so it was not added.\r\n\r\nCamera unavailable.", text);
    EXPECT_EQ(std::string::npos, text.find("TQZ")) << "no program class in a user's message";
    EXPECT_EQ(std::string::npos, text.find("Exception")) << "no exception class in a user's message";
    IQZDataPtr deleted = LastCall("DeleteDetectors");
    ASSERT_NE(nullptr, deleted);
    EXPECT_EQ(newID, deleted->GetQZData("DeleteItems")->GetGUIDByIndex(0));
    EXPECT_EQ(nullptr, m_alarms.Record("DetectorID", newID)) << "no half-made detector is left";
    EXPECT_EQ(nullptr, Node(newID));
}

TEST_F(AlarmPageTest, ModifyNeedsTheCameraAndEnablesADisabledOnBoardDetectorFirst) {
    // The motion detector has a listed camera from SetUp, so being disabled is the one thing that
    // stands between it and the editor.
    ChangeDetector(kQZTestMotionDetectorID, [](IQZData& r) { r.SetBoolean("Enabled", false); });
    Open("Alarm/Detectors");
    std::vector<TGUID> modified;
    // Records the IDs that reach the editor step, so an empty list proves that a check stopped
    // Modify before it.
    m_frame->ModifyProc = [&](const IQZSiteConnectionPtr&, TQZAlarmObjectKind, bool isNew, const TGUID& id) {
        EXPECT_FALSE(isNew);
        modified.push_back(id);
        return true;
    };
    Select({kQZTestLPRDetectorID}); // its camera is gone
    m_frame->ModifyButton->Execute();
    EXPECT_EQ("Unavailable device, cannot modify.", m_boxes.Boxes.back().Text);
    EXPECT_TRUE(modified.empty());

    Select({kQZTestMotionDetectorID});
    m_boxes.Answers = {mrNo};
    m_frame->ModifyButton->Execute();
    EXPECT_EQ("Disabled onboard detector cannot be edited. Do you want to enable it for editing?",
              m_boxes.Boxes.back().Text);
    EXPECT_TRUE(modified.empty());
    m_boxes.Answers = {mrYes};
    m_frame->ModifyButton->Execute();
    IQZDataPtr enabled = LastCall("EnableDetectors");
    ASSERT_NE(nullptr, enabled);
    // Yes leads to two steps for the same ID: the enable request and one call of ModifyProc.
    // Comparing with a list of one also rules out a second call.
    EXPECT_EQ(kQZTestMotionDetectorID, enabled->GetQZData("Enable")->GetGUIDByIndex(0));
    EXPECT_EQ(std::vector<TGUID>{kQZTestMotionDetectorID}, modified);
    EXPECT_EQ(std::vector<TGUID>{kQZTestMotionDetectorID}, m_frame->SelectedIDs());
}

TEST_F(AlarmPageTest, DuplicateAndDeleteConfirmWithTheKindsTexts) {
    Open("Alarm/Partitions");
    Select({kQZTestPartitionID1});
    m_boxes.Answers = {mrYes};
    m_frame->DuplicateButton->Execute();
    EXPECT_EQ(
        "By duplicating a partition you can create a new one with the same settings.\r\nThe duplicated "
        "partition remains disabled until you enable it.\r\nAre you sure you want to duplicate the selected "
        "partition (Entrance)?",
        m_boxes.Boxes.back().Text);
    IQZDataPtr duplicated = LastCall("DuplicatePartitions");
    ASSERT_NE(nullptr, duplicated);
    ASSERT_EQ(1, duplicated->GetCount());
    // The client chooses the copy's ID and sends it in the request, so the page can select the new
    // row without learning the ID from an answer.
    const TGUID copyID = duplicated->GetQZDataByIndex(0)->GetGUIDOrNull("DuplicatedID");
    EXPECT_EQ(std::vector<TGUID>{copyID}, m_frame->SelectedIDs());

    Select({kQZTestPartitionID1, copyID});
    m_boxes.Answers = {mrYes};
    m_frame->DeleteButton->Execute();
    EXPECT_EQ("Are you sure you want to delete the selected partitions?", m_boxes.Boxes.back().Text);
    EXPECT_EQ(2, LastCall("DeletePartitions")->GetQZData("DeleteItems")->GetCount());
    EXPECT_EQ(nullptr, Node(kQZTestPartitionID1));

    Open("Alarm/Detectors");
    Select({kQZTestLPRDetectorID});
    // No must stop before the server: the check is that no DeleteDetectors request was made, not
    // merely that the row is still there.
    m_boxes.Answers = {mrNo};
    m_frame->DeleteButton->Execute();
    EXPECT_EQ("Are you sure you want to delete the selected detector (Gate plates)?\r\n\r\nWarning!\r\nThe "
              "recorded events for the selected detector will be lost after removal.",
              m_boxes.Boxes.back().Text);
    EXPECT_TRUE(m_alarms.CallsOf("DeleteDetectors").empty());
}

TEST_F(AlarmPageTest, TheAlarmSlotIsInstalledAndAnUnknownPathLeavesThePageUnprepared) {
    // The "alarms" module sets the slot; the kind pages' registration leaves it alone.
    const bool slotBefore = bool(GetControlCenterRegistrationProc(crsAlarm));
    // The fixture's test pages are out of the way while the real registrations run, and are put
    // back before a page is opened.
    DropTestPages();
    RegisterAlarmFrames();
    EXPECT_EQ(bool(GetControlCenterRegistrationProc(crsAlarm)), slotBefore);
    std::unique_ptr<TQZModuleRegistry> modules = StartPageModule(CreateAlarmsModule(), true);
    PutTestPages();
    EXPECT_TRUE(bool(GetControlCenterRegistrationProc(crsAlarm)));
    Open("Alarm/Elsewhere");
    EXPECT_EQ(0, m_frame->ControlVST->TotalCount());
    EXPECT_TRUE(m_alarms.CallsOf("GetDetectors").size() <= 1u); // only the fixture's own load
    // Resetting the registry stops the module, and the slot must return to what it was before the
    // module started, set or not.
    modules.reset();
    EXPECT_EQ(bool(GetControlCenterRegistrationProc(crsAlarm)), slotBefore)
        << "the module's stop puts it back";
}

} // namespace QZAlarmControlCenterItem_test
