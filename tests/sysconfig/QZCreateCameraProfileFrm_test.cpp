// Camera profiles from the "Devices/Cameras" page against the served test site (cameras 2 and 4 of another
// maker, so without profiles): the three dialog modes, creating a profile from one camera, applying checked
// parts of a stored profile to several cameras (items tree, camera list, timeout, refresh), editing a
// subprofile and deleting a profile in the manage mode, and the failures of every call. A PNG per mode.
#include "sysconfig/devices/QZCreateCameraProfileFrm.h"

#include <optional>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <thread>

#include "devices/QZBlockMotionDetectorForm.h"
#include "devices/QZCameraDialogRun.h"
#include "foundation/QZGuid.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientMain.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sysconfig/devices/QZCameraManagerControlCenterFrame.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/sysconfig/ProgramSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "tests/uikit/WhenShown.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "uikit/QZClientConnectionManager.h"
#include "video/QZVideoCardValidation.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

namespace QZCreateCameraProfileFrm_test {
namespace {

// The test cameras, "Parking" (2) and "Storage" (4) of another maker: they offer no profiles.
TQZTestClientSiteContent ProfileSiteContent() {
    // The changes go on vector indexes 1 and 3 because the vector counts from 0 while TestCameraID
    // counts from 1, so these are cameras 2 and 4.
    TQZTestClientSiteContent content;
    content.BuildCameras = [](const std::vector<TGUID>& serverIDs) {
        std::vector<TQZTestCamera> cameras = BuildTestCameras(serverIDs);
        cameras[1].DeviceClass = "HIKvision";
        cameras[3].DeviceClass = "HIKvision";
        return cameras;
    };
    return content;
}

std::vector<std::string> Names(const IQZDataPtr& tree) {
    std::vector<std::string> names;
    // The null check sits in the loop condition, so a missing tree gives an empty list, the same
    // result as a tree without entries.
    for (int32_t i = 0; tree && i < tree->GetCount(); ++i)
        names.push_back(tree->GetName(i));
    return names;
}

std::vector<std::string> Rows(QTreeWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.push_back(list->topLevelItem(i)->text(0).toStdString());
    return rows;
}

PVirtualNode NodeByText(TQZVirtualStringTree* tree, const std::string& text) {
    // GetNext also walks into child nodes, so "Tracker" is found below "Motion". The first node
    // with the text wins, and null means there is none.
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        if (tree->Text(node, 0) == text) return node;
    return nullptr;
}

QTreeWidgetItem* RowByText(QTreeWidget* list, const std::string& text) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).toStdString() == text) return list->topLevelItem(i);
    return nullptr;
}

int32_t Sensitivity(const IQZDataPtr& profile, const char* detector) {
    // A default of -1 keeps a missing value apart from the ones the tests expect, such as 30 or
    // 77. The steps in between are followed without checks, so the profile must hold the whole
    // path down to "Config".
    return profile->GetQZData("SubProfiles")
        ->GetQZData("MotionDetectorSettings")
        ->GetQZData(detector)
        ->GetQZData("Data")
        ->GetQZData("Config")
        ->GetInteger("Sensitivity", -1);
}

// Closes any modal dialog still open after the bound (a dialog that should not have opened). The timer is
// the guard's own: it ends with the guard's scope, so it can never close a dialog of a later test.
struct ModalGuard {
    // Stays false unless a modal window was still open when the timer fired, so a test reads it to
    // prove that a call opened no dialog.
    bool Closed = false;
    QTimer Timer;
    explicit ModalGuard(int ms = 3000) {
        Timer.setSingleShot(true);
        // A modal dialog runs its own event loop, which lets this timer fire while the tested call
        // is still blocked. If the call returns early, the guard and its timer go away before the
        // bound.
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                Closed = true;
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            }
        });
        Timer.start(ms);
    }
};

// The site, the program services and the connection are started once for the suite, as they serve
// all its tests. SetUp therefore puts the server's profiles, failures, refusals and cameras back
// to a known state, and each test gets a page of its own.
class CameraProfileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_site = new TQZTestClientSite({}, ProfileSiteContent());
        // Keeps the cameras as first built. Some tests rename cameras on the server, and SetUp
        // uses this list to undo that.
        s_cameras = s_site->Cameras().Cameras();
        s_services = new ProgramServices;
        StartProgramOnSite(*s_site, *s_services, s_connection);
    }
    static void TearDownTestSuite() {
        // The program is ended while its services and the site still exist, and the site goes last
        // because the connection runs against it.
        EndProgramOnSite(*s_services, s_connection);
        delete s_services;
        delete s_site;
    }

    void SetUp() override {
        TQZTestCameraProfiles& profiles = Server();
        profiles.SetProfiles(TQZTestCameraProfiles::DefaultProfiles());
        profiles.ClearRequests();
        // A failure armed by an earlier test but not used up there would otherwise hit a call in
        // this one, so the count is set to 0 for every procedure of the profiles.
        for (const char* proc :
             {"GetProfiles", "CreateProfile", "LoadProfile", "SetProfile", "RemoveProfile"})
            profiles.SetFailCall(proc, 0);
        profiles.SetRefusedProcedures({});
        s_site->Cameras().SetCameras(s_cameras);
        // Keep has to come before the assignment, as it must see the value from before the test
        // and not the replacement.
        m_installs.Keep(DirectXFunctions);
        DirectXFunctions = AllDirectXFunctions;
        // The frame comes back through the argument. Tests work the page through the frame and
        // read LastCallTimeout from the item.
        m_item = CreateCameraManagerItem(&m_frame);
        m_frame->resize(1000, 520);
        m_item->Activate(s_connection, "Devices/Cameras", nullptr);
        m_frame->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The page is deactivated while the item still exists, and the item is released after
        // that.
        m_item->Deactivate();
        m_item.reset();
    }

    TQZTestCameraProfiles& Server() { return s_site->CameraProfiles(); }
    // Looks the row up on every call instead of keeping a pointer, so a test that reads a name
    // after a refresh gets the row the page has now.
    QTreeWidgetItem* Camera(int n) { return m_frame->CameraNode(TestCameraID(n)); }
    // Replaces the whole selection, then prepares the popup so that the actions' enabled states
    // match it. The cameras named must have rows in the tree, since the result of the lookup is
    // used unchecked.
    void Select(std::initializer_list<int> cameras) {
        m_frame->Tree->clearSelection();
        for (int n : cameras)
            Camera(n)->setSelected(true);
        m_frame->PreparePopup();
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : m_boxes.Boxes)
            texts.push_back(box.Text);
        return texts;
    }
    // Looks for a part of the text, so a test need not know what else the message box says around
    // the error.
    bool BoxContains(const std::string& text) const {
        for (const auto& box : m_boxes.Boxes)
            if (box.Text.find(text) != std::string::npos) return true;
        return false;
    }

    static TQZTestClientSite* s_site;
    static std::vector<TQZTestCamera> s_cameras;
    static ProgramServices* s_services;
    static IQZSiteConnectionPtr s_connection;

    // Records the message boxes and answers them. Queued Answers are used first; with none queued,
    // the delete question counts as confirmed, which the manage test relies on.
    MessageBoxScript m_boxes;
    TQZCameraManagerControlCenterFrame* m_frame = nullptr;
    TQZCameraManagerControlCenterItemPtr m_item;
    TQZTestInstalls m_installs;
};
TQZTestClientSite* CameraProfileTest::s_site = nullptr;
std::vector<TQZTestCamera> CameraProfileTest::s_cameras;
ProgramServices* CameraProfileTest::s_services = nullptr;
IQZSiteConnectionPtr CameraProfileTest::s_connection;

// ---- create

TEST_F(CameraProfileTest, CreateModeMakesAProfileFromTheSelectedCamera) {
    Select({1});
    EXPECT_TRUE(m_frame->CreateProfileAction->isEnabled());
    // The checks inside the callback run only if the dialog appears. Without this flag a dialog
    // that never opened would let them pass unnoticed.
    bool shown = false;
    // The callback is set up before the action is triggered, because the trigger does not return
    // until the dialog has closed.
    WhenShown<TQZCreateCameraProfileFrm>([&](TQZCreateCameraProfileFrm* form) {
        shown = true;
        EXPECT_EQ(cpmCreate, form->Mode());
        EXPECT_EQ("Create camera profile", form->windowTitle().toStdString());
        EXPECT_EQ("Create", form->OkButton->text().toStdString());
        EXPECT_EQ("Cancel", form->CancelButton->text().toStdString());
        // With Cancel as the default button, pressing Enter does not create a profile by accident.
        EXPECT_TRUE(form->CancelButton->isDefault());
        EXPECT_FALSE(form->DeleteButton->isVisible());
        EXPECT_EQ("New profile name", form->NameEdit->text().toStdString());
        // The whole suggested name is selected, so the first typed character replaces it.
        EXPECT_EQ("New profile name", form->NameEdit->selectedText().toStdString());
        EXPECT_EQ("New profile description", form->DescriptionEdit->text().toStdString());
        SaveWidgetPng(form, "camera_profile_create");
        form->NameEdit->setText("Entrance day");
        form->DescriptionEdit->setText("Bright entrance");
        form->OkButton->click();
    });
    m_frame->CreateProfileAction->trigger();
    ASSERT_TRUE(shown);
    const auto requests = Server().Requests("CreateProfile");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(TestCameraID(1), requests[0]->GetGUIDOrNull("CameraID"));
    EXPECT_EQ("Entrance day", requests[0]->GetString("ProfileName", ""));
    EXPECT_EQ("Bright entrance", requests[0]->GetString("ProfileDescription", ""));
    // The two default profiles and the new one.
    EXPECT_EQ(3u, Server().Profiles().size());
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

TEST_F(CameraProfileTest, CancellingTheCreateDialogReturnsTheTextsAndSendsNothing) {
    WhenShown<TQZCreateCameraProfileFrm>([](TQZCreateCameraProfileFrm* form) {
        form->NameEdit->setText("Half typed");
        form->CancelButton->click();
    });
    // The starting texts differ from what is typed, which shows both directions: "B" goes into the
    // dialog and comes back untouched, while "A" is replaced by the typed name. After a cancel the
    // texts may thus have changed, and the false result is what tells the caller not to use them.
    std::string name = "A", description = "B";
    EXPECT_FALSE(ExecuteCreateCameraProfileDialog(s_connection, name, description));
    EXPECT_EQ("Half typed", name);
    EXPECT_EQ("B", description);

    // The same through the page: a rejected dialog must end CreateProfile before a request is
    // sent.
    Select({3});
    WhenShown<TQZCreateCameraProfileFrm>([](TQZCreateCameraProfileFrm* form) { form->reject(); });
    m_frame->CreateProfile();
    EXPECT_TRUE(Server().Requests("CreateProfile").empty());
}

TEST_F(CameraProfileTest, ProfileEntriesFollowTheSelectedCamerasFeature) {
    Select({2}); // another maker's camera
    EXPECT_FALSE(m_frame->CreateProfileAction->isEnabled());
    EXPECT_FALSE(m_frame->LoadProfileAction->isEnabled());
    // A mixed selection separates the two entries. Loading stays possible because camera 1 offers
    // profiles, while creating is off.
    Select({1, 2});
    EXPECT_FALSE(m_frame->CreateProfileAction->isEnabled());
    EXPECT_TRUE(m_frame->LoadProfileAction->isEnabled());
    Select({3});
    EXPECT_TRUE(m_frame->CreateProfileAction->isEnabled());
    EXPECT_TRUE(m_frame->LoadProfileAction->isEnabled());
    EXPECT_TRUE(m_frame->ManageProfilesAction->isEnabled());
}

TEST_F(CameraProfileTest, AFailedCreateIsShown) {
    // The 1 means the next call counted from here, whatever was called before; 0 turns the failure
    // off.
    Server().SetFailCall("CreateProfile", 1);
    Select({1});
    WhenShown<TQZCreateCameraProfileFrm>([](TQZCreateCameraProfileFrm* form) { form->OkButton->click(); });
    m_frame->CreateProfile();
    EXPECT_TRUE(BoxContains("CreateProfile failed.")) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(2u, Server().Profiles().size());
}

// ---- load

TEST_F(CameraProfileTest, CheckingALeafInAGroupChecksTheGroupAndCollectsBoth) {
    IQZDataPtr list = CreateQZData();
    for (const IQZDataPtr& profile : TQZTestCameraProfiles::DefaultProfiles())
        list->AddQZData(profile);
    // The form is filled and read directly without being run, so no event loop or server call is
    // needed for the tree checks.
    TQZCreateCameraProfileFrm form(cpmLoad, s_connection);
    form.SetProfiles(list);
    // The combo counts from 0, so index 1 is the second default profile. Changing the index also
    // sets the selected ID, the description and the items tree that the next checks read.
    form.ProfileCombo->setCurrentIndex(1); // "Night"
    EXPECT_EQ(TestProfileID(2), form.SelectedProfileID);
    EXPECT_EQ("Low light", form.SelectedDescription->text().toStdString());
    TQZVirtualStringTree* tree = form.ItemsTree;
    PVirtualNode motion = NodeByText(tree, "Motion");
    PVirtualNode trackerNode = NodeByText(tree, "Tracker");
    ASSERT_TRUE(motion && trackerNode);
    EXPECT_EQ(3, motion->ChildCount());

    // Checking a leaf passes the check up to its group but not across to its siblings, so a single
    // member can be loaded on its own.
    tree->SetCheckState(trackerNode, csCheckedNormal);
    EXPECT_EQ(csCheckedNormal, motion->CheckState);
    EXPECT_EQ(csUncheckedNormal, NodeByText(tree, "Monitoring motion detector")->CheckState);
    // The collected tree has the shape of the items tree: "Motion" at the root with the chosen
    // members below it. Here that is "Tracker" alone.
    IQZDataPtr items = form.CollectItems();
    EXPECT_EQ((std::vector<std::string>{"Motion"}), Names(items));
    EXPECT_EQ((std::vector<std::string>{"Tracker"}), Names(items->GetQZData("Motion")));

    // Checking the group puts its other members in the mixed state: mixed nodes count as chosen.
    tree->SetCheckState(motion, csUncheckedNormal);
    tree->SetCheckState(motion, csCheckedNormal);
    EXPECT_EQ(csMixedNormal, NodeByText(tree, "Recording motion detector")->CheckState);
    items = form.CollectItems();
    EXPECT_EQ(
        (std::vector<std::string>{"Monitoring motion detector", "Recording motion detector", "Tracker"}),
        Names(items->GetQZData("Motion")));
    // Unchecking clears the mixed members; a checked member keeps the group out once the group is off.
    tree->SetCheckState(motion, csUncheckedNormal);
    EXPECT_EQ(csUncheckedNormal, NodeByText(tree, "Recording motion detector")->CheckState);
    // A group that is off leaves no entry at all, not even a "Motion" node without children.
    EXPECT_TRUE(Names(form.CollectItems()).empty());
}

TEST_F(CameraProfileTest, LoadAppliesCheckedItemsToTheCamerasOfferingProfiles) {
    // A name changed on the server shows once the page has refreshed after the load.
    std::vector<TQZTestCamera> renamed = s_cameras;
    renamed[0].Name = "Entrance (profiled)";
    s_site->Cameras().SetCameras(renamed);
    Select({1, 2, 3, 4});
    bool shown = false;
    WhenShown<TQZCreateCameraProfileFrm>([&](TQZCreateCameraProfileFrm* form) {
        shown = true;
        EXPECT_EQ("Load camera profile", form->windowTitle().toStdString());
        EXPECT_EQ("Apply", form->OkButton->text().toStdString());
        EXPECT_TRUE(form->OkButton->isEnabled());
        EXPECT_FALSE(form->DeleteButton->isVisible());
        ASSERT_EQ(2, form->ProfileCombo->count());
        EXPECT_EQ("Day", form->ProfileCombo->itemText(0).toStdString());
        EXPECT_EQ("Daylight settings", form->SelectedDescription->text().toStdString());
        // These three captions lie at the root of the items tree, so they arrive in the request as
        // a flat list without a "Motion" group.
        for (const char* name : {"VideoAdjustment", "LPR", "Reduced monitoring settings"})
            form->ItemsTree->SetCheckState(NodeByText(form->ItemsTree, name), csCheckedNormal);
        SaveWidgetPng(form, "camera_profile_load");
        form->OkButton->click();
    });
    m_frame->LoadProfileAction->trigger();
    ASSERT_TRUE(shown);
    const auto requests = Server().Requests("LoadProfile");
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(TestProfileID(1), requests[0]->GetGUIDOrNull("ProfileID"));
    EXPECT_EQ((std::vector<std::string>{"VideoAdjustment", "LPR", "Reduced monitoring settings"}),
              Names(requests[0]->GetQZData("SubProfilesToLoad")));
    // In tree order: "Dome" at the root, then "Entrance" in "North".
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(3), TestCameraID(1)}),
              requests[0]->GetQZData("CameraIDs")->GetGUIDs());
    // 3 items x 2 x 4 selected cameras + 60.
    EXPECT_EQ(84, m_item->LastCallTimeout);
    EXPECT_EQ("Entrance (profiled)", Camera(1)->text(0).toStdString());
    EXPECT_TRUE(m_boxes.Boxes.empty()) << ::testing::PrintToString(BoxTexts());
}

TEST_F(CameraProfileTest, LoadTimeoutTable) {
    struct Case {
        int32_t items, cameras, seconds;
    };
    // The bound is 60 seconds plus 2 for each pair of item and camera. With 6 items and 10 cameras
    // that is 6 x 10 x 2 + 60 = 180, and with no items the 60 remain however many cameras there
    // are.
    for (const Case& c : {Case{3, 4, 84}, Case{0, 5, 60}, Case{1, 1, 62}, Case{6, 10, 180}})
        EXPECT_EQ(c.seconds, TQZCameraManagerControlCenterItem::LoadProfileTimeout(c.items, c.cameras));
}

TEST_F(CameraProfileTest, LoadOntoCamerasWithoutProfilesSendsAnEmptyList) {
    Select({2, 4});
    WhenShown<TQZCreateCameraProfileFrm>([](TQZCreateCameraProfileFrm* form) {
        form->ItemsTree->SetCheckState(NodeByText(form->ItemsTree, "Tracker"), csCheckedNormal);
        form->OkButton->click();
    });
    // Calls the method directly, so the state of the menu entry plays no part.
    m_frame->LoadProfile();
    const auto requests = Server().Requests("LoadProfile");
    ASSERT_EQ(1u, requests.size());
    // Both selected cameras are filtered out, yet the request still goes out, with an empty camera
    // list.
    EXPECT_EQ(0, requests[0]->GetQZData("CameraIDs")->GetCount());
    // 1 item x 2 x 2 selected cameras + 60. Checking "Tracker" also checks "Motion", but the group
    // is not counted as an item; with it the result would be 68.
    EXPECT_EQ(64, m_item->LastCallTimeout);
}

TEST_F(CameraProfileTest, WithoutProfilesApplyIsDisabled) {
    // An empty list is a valid answer: the dialog still opens and only Apply is blocked. A failed
    // GetProfiles call, in contrast, opens no dialog.
    Server().SetProfiles({});
    Select({1});
    bool shown = false;
    WhenShown<TQZCreateCameraProfileFrm>([&](TQZCreateCameraProfileFrm* form) {
        shown = true;
        EXPECT_FALSE(form->OkButton->isEnabled());
        EXPECT_EQ(0, form->ProfileCombo->count());
        form->CancelButton->click();
    });
    m_frame->LoadProfile();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(Server().Requests("LoadProfile").empty());
}

TEST_F(CameraProfileTest, FailedCallsAreShownAndAFailedListOpensNoDialog) {
    Select({1});
    Server().SetFailCall("GetProfiles", 1);
    {
        // Without the guard a dialog opened by mistake would wait for input and the test would
        // never go on. The inner scope ends the guard before the next step.
        ModalGuard guard;
        m_frame->LoadProfile();
        EXPECT_FALSE(guard.Closed);
    }
    EXPECT_TRUE(BoxContains("GetProfiles failed."));
    // Armed again because the first failure was used up by LoadProfile.
    Server().SetFailCall("GetProfiles", 1);
    {
        ModalGuard guard;
        m_frame->ManageProfiles();
        EXPECT_FALSE(guard.Closed);
    }
    EXPECT_EQ(2u, m_boxes.Boxes.size());

    // The server refuses the load for want of the right: shown, and the page still refreshes.
    Server().SetRefusedProcedures({"LoadProfile"});
    std::vector<TQZTestCamera> renamed = s_cameras;
    // Index 2 is camera 3, which is not selected. Its new name therefore shows that the page was
    // refreshed as a whole and not just the row of camera 1.
    renamed[2].Name = "Dome (partly profiled)";
    s_site->Cameras().SetCameras(renamed);
    WhenShown<TQZCreateCameraProfileFrm>([](TQZCreateCameraProfileFrm* form) {
        form->ItemsTree->SetCheckState(NodeByText(form->ItemsTree, "LPR"), csCheckedNormal);
        form->OkButton->click();
    });
    m_frame->LoadProfile();
    // The two failed lists from above and the refused load, one box for each.
    EXPECT_EQ(3u, m_boxes.Boxes.size());
    // The no-right error: its text once a suite of the program has registered the security messages, else its
    // code.
    EXPECT_TRUE(BoxContains("No right for this action.") || BoxContains("0006000D"))
        << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(1u, Server().Requests("LoadProfile").size());
    // 1 item x 2 x 1 camera + 60. The timeout is recorded even though the server refused the call.
    EXPECT_EQ(62, m_item->LastCallTimeout);
    EXPECT_EQ("Dome (partly profiled)", Camera(3)->text(0).toStdString());
}

// ---- manage

TEST_F(CameraProfileTest, EditorTableNamesTheRecordPartsAndDetectors) {
    const TQZSubProfileEditor* monitoring = FindSubProfileEditor("Monitoring motion detector");
    const TQZSubProfileEditor* recording = FindSubProfileEditor("Recording motion detector");
    ASSERT_TRUE(monitoring && recording);
    EXPECT_EQ("{26797F20-DF5A-4966-BFF4-7F4EC18490E2}", GUIDToName(monitoring->DetectorID));
    EXPECT_EQ("{D920ADD3-361D-4F4B-85DE-2E18F98A04C0}", GUIDToName(recording->DetectorID));
    for (const TQZSubProfileEditor* editor : {monitoring, recording}) {
        EXPECT_EQ(sekBlockMotion, editor->Kind);
        EXPECT_STREQ("AlarmDetectorMotion", editor->DefaultClass);
    }
    // Copies the path into strings so that the comparison goes by text.
    const auto path = [](const TQZSubProfileEditor* editor) {
        return std::vector<std::string>(editor->Path.begin(), editor->Path.end());
    };
    EXPECT_EQ((std::vector<std::string>{"SubProfiles", "MotionDetectorSettings", "RecordingMotionDetector"}),
              path(recording));
    EXPECT_EQ((std::vector<std::string>{"SubProfiles", "VideoAdjustment"}),
              path(FindSubProfileEditor("VideoAdjustment")));
    EXPECT_EQ(sekTracker, FindSubProfileEditor("Tracker")->Kind);
    EXPECT_STREQ("", FindSubProfileEditor("LPR")->DefaultClass);
    EXPECT_EQ((std::vector<std::string>{"SubProfiles", "LPR"}), path(FindSubProfileEditor("LPR")));
    // This row of the subprofile list has no editor. The null result is what a caller must expect
    // here, and the manage dialog keeps Edit disabled for it.
    EXPECT_EQ(nullptr, FindSubProfileEditor(kReducedMonitoringCaption));
    // One editor for each subprofile row of "Day" except the reduced monitoring settings, which
    // makes five for six rows.
    EXPECT_EQ(5u, SubProfileEditors().size());
}

TEST_F(CameraProfileTest, ManageEditsASubprofileKeepingUnknownPartsAndDeletesAProfile) {
    std::vector<std::string> edited;
    bool shown = false;
    WhenShown<TQZCreateCameraProfileFrm>([&](TQZCreateCameraProfileFrm* form) {
        shown = true;
        // Takes the place of the real editor dialog. It changes one value inside the part it is
        // given, and returning true tells the form to save the profile.
        form->SubProfileEditProc = [&](const TQZSubProfileEditor& editor, IQZDataPtr& part,
                                       const IQZSiteConnectionPtr&) {
            edited.push_back(editor.Caption);
            part->GetQZData("Data")->GetQZData("Config")->SetInteger("Sensitivity", 77);
            return true;
        };
        EXPECT_EQ("Manage camera profiles", form->windowTitle().toStdString());
        // Changes in this mode are saved as they are made, so there is nothing to confirm: the
        // accept button is hidden and the cancel button, renamed "Ok", just closes the dialog.
        EXPECT_FALSE(form->OkButton->isVisible());
        EXPECT_EQ("Ok", form->CancelButton->text().toStdString());
        EXPECT_TRUE(form->DeleteButton->isVisible());
        EXPECT_FALSE(form->DeleteButton->isEnabled());
        EXPECT_FALSE(form->EditButton->isEnabled());
        EXPECT_EQ((std::vector<std::string>{"Day", "Night"}), Rows(form->ProfileList));
        EXPECT_EQ("Daylight settings", form->ProfileList->topLevelItem(0)->text(1).toStdString());

        // Choosing a profile enables Delete and fills the subprofile list. Edit needs a chosen
        // subprofile with an editor as well.
        form->ProfileList->setCurrentItem(form->ProfileList->topLevelItem(0));
        EXPECT_TRUE(form->DeleteButton->isEnabled());
        EXPECT_EQ((std::vector<std::string>{"VideoAdjustment", "Monitoring motion detector",
                                            "Recording motion detector", "Tracker", "LPR",
                                            "Reduced monitoring settings"}),
                  Rows(form->SubProfileList));
        form->SubProfileList->setCurrentItem(RowByText(form->SubProfileList, kReducedMonitoringCaption));
        EXPECT_FALSE(form->EditButton->isEnabled());
        form->SubProfileList->setCurrentItem(RowByText(form->SubProfileList, "Recording motion detector"));
        ASSERT_TRUE(form->EditButton->isEnabled());
        SaveWidgetPng(form, "camera_profile_manage");
        form->EditButton->click();
        EXPECT_EQ(77, Sensitivity(form->FindProfile(TestProfileID(1)), "RecordingMotionDetector"));

        // A failed save keeps the record as it was.
        Server().SetFailCall("SetProfile", 1);
        form->SubProfileEditProc = [](const TQZSubProfileEditor&, IQZDataPtr& part,
                                      const IQZSiteConnectionPtr&) {
            part->GetQZData("Data")->GetQZData("Config")->SetInteger("Sensitivity", 88);
            return true;
        };
        // The value 88 is set by the edit, but the form's own record still reads 77. An edited
        // part must reach that record only after the server has accepted the save.
        form->EditButton->click();
        EXPECT_EQ(77, Sensitivity(form->FindProfile(TestProfileID(1)), "RecordingMotionDetector"));
        EXPECT_TRUE(BoxContains("SetProfile failed."));

        // A failed delete keeps the row; a confirmed one takes it away.
        Server().SetFailCall("RemoveProfile", 1);
        // No answer is queued, so the question is confirmed and the armed failure is what stops
        // the delete.
        form->DeleteButton->click();
        EXPECT_EQ((std::vector<std::string>{"Day", "Night"}), Rows(form->ProfileList));
        EXPECT_TRUE(BoxContains("RemoveProfile failed."));
        // Serves the next question alone; the click after it is confirmed again.
        m_boxes.Answers = {mrCancel};
        form->DeleteButton->click();
        EXPECT_EQ(2, form->ProfileList->topLevelItemCount());
        form->DeleteButton->click();
        EXPECT_EQ((std::vector<std::string>{"Night"}), Rows(form->ProfileList));
        // The remaining "Night" row does not become the current one, so the subprofile list is
        // empty and both buttons are off again.
        EXPECT_EQ(0, form->SubProfileList->topLevelItemCount());
        EXPECT_FALSE(form->DeleteButton->isEnabled());
        EXPECT_FALSE(form->EditButton->isEnabled());
        EXPECT_EQ(nullptr, form->FindProfile(TestProfileID(1)));
        form->CancelButton->click();
    });
    m_frame->ManageProfilesAction->trigger();
    ASSERT_TRUE(shown);
    // One entry, because the second edit procedure does not add to this list.
    EXPECT_EQ((std::vector<std::string>{"Recording motion detector"}), edited);
    const auto sets = Server().Requests("SetProfile");
    // The saved edit and the failed one: the test server records a request even when it makes the
    // call fail.
    ASSERT_EQ(2u, sets.size());
    // The whole record went out, the parts the client does not know included.
    EXPECT_EQ("kept as it is", sets[0]->GetString("Vendor", ""));
    EXPECT_EQ("unchanged", sets[0]->GetQZData("SubProfiles")->GetQZData("Extra")->GetString("Keep", ""));
    // The neighbouring detector keeps its 30, so the edit reached just the part named by the
    // editor's path.
    EXPECT_EQ(30, Sensitivity(sets[0], "MonitoringMotionDetector"));
    EXPECT_EQ(77, Sensitivity(sets[0], "RecordingMotionDetector"));
    const auto removes = Server().Requests("RemoveProfile");
    // The failed delete and the confirmed one. The cancelled question sent nothing.
    ASSERT_EQ(2u, removes.size());
    EXPECT_EQ(TestProfileID(1), removes[1]->GetGUIDOrNull("ProfileID"));
    const auto stored = Server().Profiles();
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(TestProfileID(2), stored[0]->GetGUIDOrNull("ProfileID"));
    // The failed save, then question, failure, refused question and the question of the delete.
    ASSERT_EQ(5u, m_boxes.Boxes.size());
    // Indexes 0 and 2 are the failed save and the failed delete; the other three are the questions
    // of the three clicks.
    for (size_t i : {1u, 3u, 4u})
        EXPECT_EQ("Are you sure to delete selected profile ?", m_boxes.Boxes[i].Text);
}

TEST_F(CameraProfileTest, BlockMotionSubprofileIsEditedWithoutACamera) {
    const TQZSubProfileEditor* editor = FindSubProfileEditor("Monitoring motion detector");
    ASSERT_TRUE(editor);
    // Both flags start at the opposite of what is expected, so the checks fail if the dialog
    // procedure is never run.
    bool okEnabled = false, applyEnabled = true;
    // Runs in place of the dialog's own modal loop and hands back the result directly, so no click
    // is needed to end it.
    TQZScopedCameraDialogRunProc scopedCameraDialogRunProc([&](QDialog& dialog) {
        auto* form = qobject_cast<TQZBlockMotionDetectorForm*>(&dialog);
        // Any other kind of dialog is turned down, which makes the edit return false and the test
        // fail.
        if (!form) return int(QDialog::Rejected);
        okEnabled = form->OkButton->isEnabled();
        applyEnabled = form->ApplyButton->isEnabled();
        // Shown for the picture alone; the button states were read before.
        form->show();
        QApplication::processEvents();
        SaveWidgetPng(form, "camera_profile_block_motion");
        form->hide();
        return int(QDialog::Accepted);
    });
    IQZDataPtr part = TQZTestCameraProfiles::DefaultProfiles()[0]
                          ->GetQZData("SubProfiles")
                          ->GetQZData("MotionDetectorSettings")
                          ->GetQZData("MonitoringMotionDetector");
    part->Delete(part->IndexOfName("Class")); // a stored tree without a class takes the default one
    // The part is edited in place: the accepted dialog writes its settings back and the missing
    // class is filled from the editor's default.
    const bool ok = EditSubProfile(*editor, part, s_connection);
    EXPECT_TRUE(okEnabled);
    EXPECT_FALSE(applyEnabled);
    ASSERT_TRUE(ok);
    EXPECT_EQ("AlarmDetectorMotion", part->GetString("Class", ""));
    EXPECT_TRUE(part->Exists("Data"));
}

} // namespace

} // namespace QZCreateCameraProfileFrm_test
