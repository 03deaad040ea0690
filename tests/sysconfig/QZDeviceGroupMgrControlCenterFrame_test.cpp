// The "Storage Groups" page against the test server's "DeviceGroupManager": the tree (categories, nested
// camera-group folders, texts, check boxes, kept expansion after Apply, header sorting), pending changes and
// the "Apply changes?" question, the special groups, the storage and week tabs, exceptions, removing and
// renaming, moving cameras by menu and by drop, the rights, and the registration. PNGs of the three tabs.
#include "sysconfig/devices/QZDeviceGroupMgrControlCenterFrame.h"

#include <optional>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolBar>

#include <chrono>
#include <deque>
#include <thread>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "comm/QZConfigStorage.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sysconfig/QZWeekShedulerPainter.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestDeviceGroups.h"
#include "tests/sysconfig/ProgramSiteFixture.h"
#include "tests/sysconfig/ControlCenterDoubles.h"
#include "shell/program/QZClientMain.h"
#include "foundation/QZLib.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "uikit/QZClientConnectionManager.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZInputBox.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

namespace QZDeviceGroupMgrControlCenterFrame_test {
namespace {

// Six cameras; all but the second are in the default group, the second in "Night recording".
std::vector<TGUID> SiteCameras() {
    return {TestCameraID(1), TestCameraID(2), TestCameraID(3),
            TestCameraID(4), TestCameraID(5), TestCameraID(6)};
}
// Camera number to camera-group path. A path ends in a backslash and each part becomes a folder:
// "North\Gate\" puts cameras 2, 3 and 4 in Gate below North. The empty path means no camera group.
const std::map<int, std::string> kPaths = {{1, "North\\"},       {2, "North\\Gate\\"}, {3, "North\\Gate\\"},
                                           {4, "North\\Gate\\"}, {5, "South\\"},       {6, ""}};

// The pictures are for looking at and are not compared. The error_code overload keeps a failure to
// create the directory from throwing into the test.
void SavePicture(QWidget& widget, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    widget.grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

// Runs the page against a test group manager registered on each server of the test site. The
// cameras come from a local map, message boxes are scripted through m_boxes, and input boxes are
// answered from a queue. A test calls Open first, unless it needs no logged-on page.
class StoragePageTest : public SitePageFixture {
  protected:
    void SetUp() override {
        SitePageFixture::SetUp();
        // Set before the frame is made, so that the date and time texts do not depend on the
        // machine's own locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_groups = std::make_unique<TQZTestDeviceGroups>(SiteCameras());
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_groups->Register(m_testSite->Server(i));
        for (const auto& [n, path] : kPaths) {
            IQZDataPtr record = CreateQZData();
            record->SetGUID("CameraID", TestCameraID(n));
            record->SetString("Name", "Camera " + std::to_string(n));
            // The camera objects are made here and not read from a registry. The group path is set
            // separately, since the record holds just the ID and the name.
            auto camera = MakeClientCamera<TQZBaseClientCamera>(record, m_testSite->SiteID());
            camera->SetGroupPath(path);
            m_cameras[GUIDToName(TestCameraID(n))] = camera;
        }
        m_item = CreateDeviceGroupManagerItem(&m_frame);
        // Takes the place of the item's own camera lookup. Another site or an unknown ID gives
        // null. The lambda uses the fixture's map, so the item must not outlive the fixture.
        m_item->CameraLookup = [this](const TGUID& siteID, const TGUID& id) -> TQZBaseClientCameraPtr {
            if (siteID != m_testSite->SiteID()) return nullptr;
            const auto it = m_cameras.find(GUIDToName(id));
            return it == m_cameras.end() ? nullptr : it->second;
        };
        m_frame->resize(1100, 560);
        // Stands in for the input box: each request is recorded and the next queued answer is
        // returned. With the queue empty it returns false, as if the user had cancelled, so a test
        // that expects no prompt needs no special setup.
        m_previousInput.emplace([this](const TQZInputBoxRequest& request, std::string& value) {
            m_inputs.push_back(request);
            if (m_inputAnswers.empty()) return false;
            value = m_inputAnswers.front();
            m_inputAnswers.pop_front();
            return true;
        });
    }
    // The item is deactivated and released before the base class takes the site down. A test that
    // never opened the page has no site connection on the item, so Deactivate is skipped.
    void TearDown() override {
        if (m_item && m_item->GetSiteConnection()) m_item->Deactivate();
        m_item.reset();
        SitePageFixture::TearDown();
    }
    // Logs on (admin, or "operator" with exactly the given rights) and shows the page.
    void Open(const std::vector<std::string>* rights = nullptr) {
        // The logon comes first because the page is activated on the resulting connection and
        // shows its controls by that user's rights.
        ConnectAs(rights);
        m_item->Activate(m_site, "StorageRuleManager", nullptr);
        m_frame->show();
        // Lets the pending show and layout events run, so that the tree has real positions by the
        // time Click asks for a node's rectangle.
        QApplication::processEvents();
    }
    // Throws for an unknown ID, so the test fails with the ID in its message and no null is
    // dereferenced.
    TQZClientDeviceGroup& Group(const TGUID& id) {
        TQZClientDeviceGroup* group = m_item->FindGroup(id);
        if (!group) throw std::runtime_error("no group " + GUIDToName(id));
        return *group;
    }
    // The group keeps its tree node in an untyped form, hence the cast. Look the node up again
    // after an Apply instead of holding on to nodes of the branch, because the branch is rebuilt.
    QTreeWidgetItem* Node(const TGUID& id) { return static_cast<QTreeWidgetItem*>(Group(id).Node); }
    // The node under a node by its path of texts.
    static QTreeWidgetItem* Child(QTreeWidgetItem* node, std::initializer_list<const char*> texts) {
        // Each step looks for an exact text in column 0 and takes the first match. A missing step
        // sets node to null, and the remaining steps then keep it null: {"North", "Nowhere",
        // "Camera 1"} returns null.
        for (const char* text : texts) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; node && i < node->childCount() && !next; ++i)
                if (node->child(i)->text(0) == QString::fromUtf8(text)) next = node->child(i);
            node = next;
        }
        return node;
    }
    // Sends a real mouse click, so selection, the current group and its "Apply changes?" question
    // run as they would for a user.
    void Click(QTreeWidgetItem* node, Qt::MouseButton button = Qt::LeftButton) {
        // The assertion leaves Click only: the calling test is marked as failed but goes on with
        // its next line.
        ASSERT_TRUE(node);
        // visualItemRect is usable only for a node that is in view, with its parents expanded, so
        // the tree is scrolled to the node first.
        m_frame->Tree->scrollToItem(node);
        const QRect rect = m_frame->Tree->visualItemRect(node);
        QTest::mouseClick(m_frame->Tree->viewport(), button, {}, QPoint(rect.left() + 20, rect.center().y()));
    }
    std::vector<std::string> TopLevel() {
        std::vector<std::string> texts;
        for (int i = 0; i < m_frame->Tree->topLevelItemCount(); ++i)
            texts.push_back(m_frame->Tree->topLevelItem(i)->text(0).toStdString());
        return texts;
    }
    // The texts of the boxes shown since m_boxes was last cleared, in order. An exact comparison
    // therefore also catches a box too many.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : m_boxes.Boxes)
            texts.push_back(box.Text);
        return texts;
    }

    std::unique_ptr<TQZTestDeviceGroups> m_groups;
    std::map<std::string, TQZBaseClientCameraPtr> m_cameras;
    TQZDeviceGrouptMgrControlCenterItemPtr m_item;
    // Handed out by CreateDeviceGroupManagerItem. The fixture does not delete it.
    TQZDeviceGroupMgrControlCenterFrame* m_frame = nullptr;
    std::optional<TQZScopedInputBoxProc> m_previousInput;
    std::vector<TQZInputBoxRequest> m_inputs;
    // Consumed from the front, one for each input box.
    std::deque<std::string> m_inputAnswers;
};

} // namespace

TEST_F(StoragePageTest, TheTreeListsGroupsWithCategoriesNestedFoldersAndCameras) {
    Open();
    // Sorted by name; the special groups compare equal to every group, so nothing passes them.
    EXPECT_EQ((std::vector<std::string>{"Default Group (5)", "Density Flows Group", "Event Group",
                                        "Large group (0)", "Night recording (1)"}),
              TopLevel());
    QTreeWidgetItem* group = Node(kDefaultDeviceGroupID);
    // The categories are made for device kinds that the group holds. With cameras alone there is a
    // single child.
    ASSERT_EQ(1, group->childCount());
    QTreeWidgetItem* cameras = Child(group, {"Cameras"});
    ASSERT_TRUE(cameras);
    // Cameras of one path share their folders; a camera in no camera group sits under the category.
    QTreeWidgetItem* gate = Child(cameras, {"North", "Gate"});
    ASSERT_TRUE(gate);
    EXPECT_EQ(TQZDeviceGroupMgrControlCenterFrame::NodeKind(gate), gnkFolder);
    // Camera 2 has the same path but belongs to the night group, so two cameras are listed here
    // and not three.
    ASSERT_EQ(2, gate->childCount());
    EXPECT_EQ("Camera 3", gate->child(0)->text(0).toStdString());
    EXPECT_EQ("Camera 4", gate->child(1)->text(0).toStdString());
    EXPECT_EQ("North\\Gate\\", gate->child(0)->text(2).toStdString());
    EXPECT_EQ(2, Child(cameras, {"North"})->childCount()) << "Camera 1 and the folder Gate";
    EXPECT_TRUE(Child(cameras, {"South", "Camera 5"}));
    EXPECT_TRUE(Child(cameras, {"Camera 6"}));
    EXPECT_EQ(3, cameras->childCount()) << "North, South and Camera 6";
    EXPECT_TRUE(gate->isExpanded());
    // "Record": the applied state and a check box; the night group's second camera is not recorded.
    EXPECT_EQ("     Yes", gate->child(0)->text(1).toStdString());
    EXPECT_EQ(Qt::Checked, gate->child(0)->checkState(1));
    // The night group builds its own North and Gate folders for its one camera: folders are shared
    // within a group and not between groups.
    QTreeWidgetItem* excluded = Child(Node(kTestNightGroupID), {"Cameras", "North", "Gate", "Camera 2"});
    ASSERT_TRUE(excluded);
    EXPECT_EQ("     No", excluded->text(1).toStdString());
    EXPECT_EQ(Qt::Unchecked, excluded->checkState(1));
    // Group, category and folder nodes bold; the special groups underlined too.
    EXPECT_TRUE(group->font(0).bold());
    EXPECT_TRUE(group->font(0).underline());
    EXPECT_FALSE(Node(kTestNightGroupID)->font(0).underline());
    EXPECT_TRUE(gate->font(0).bold());
    EXPECT_FALSE(gate->child(0)->font(0).bold());

    // Header clicks: descending, then the list order, then another column ascending by the count texts.
    m_frame->SortByColumn(0);
    EXPECT_EQ((std::vector<std::string>{"Default Group (5)", "Density Flows Group", "Event Group",
                                        "Night recording (1)", "Large group (0)"}),
              TopLevel());
    m_frame->SortByColumn(0);
    // The list order happens to give the same texts as the descending sort before it, so the sort
    // column of -1 is what shows that sorting is off.
    EXPECT_EQ(-1, m_frame->SortColumn());
    EXPECT_EQ((std::vector<std::string>{"Default Group (5)", "Density Flows Group", "Event Group",
                                        "Night recording (1)", "Large group (0)"}),
              TopLevel());
    m_frame->SortByColumn(1);
    // Ascending by count, the group with 0 devices comes before the one with 1, so "Large group"
    // moves back to index 3.
    EXPECT_EQ("Large group (0)", TopLevel()[3]);
    EXPECT_TRUE(gate->isExpanded()) << "sorting keeps the branches as they were";

    Click(group);
    EXPECT_EQ(&Group(kDefaultDeviceGroupID), m_frame->CurrentGroup);
    group->setExpanded(true);
    Node(kTestNightGroupID)->setExpanded(true);
    SavePicture(*m_frame, "storage_groups_storage_tab");
}

TEST_F(StoragePageTest, ABoxIsAPendingEditUntilApplyWhichKeepsTheFoldersAsTheyWere) {
    Open();
    Click(Node(kDefaultDeviceGroupID));
    QTreeWidgetItem* cameras = Child(Node(kDefaultDeviceGroupID), {"Cameras"});
    // The folders are given differing states, Gate closed and South open, so that the check after
    // Apply can tell kept states from a default.
    Child(cameras, {"North", "Gate"})->setExpanded(false);
    Child(cameras, {"South"})->setExpanded(true);
    QTreeWidgetItem* camera3 = Child(cameras, {"North", "Gate", "Camera 3"});
    // Only the box changes. The text beside it shows what the server has, so the two differ until
    // Apply.
    camera3->setCheckState(1, Qt::Unchecked);
    EXPECT_EQ("     Yes", camera3->text(1).toStdString()) << "the applied state until Apply";
    EXPECT_TRUE(m_frame->HasRecordingChanges(m_frame->CurrentGroup));

    // Discard puts the box back.
    m_frame->Discard();
    EXPECT_EQ(Qt::Checked, camera3->checkState(1));
    EXPECT_FALSE(m_frame->HasRecordingChanges(m_frame->CurrentGroup));

    camera3->setCheckState(1, Qt::Unchecked);
    // A second kind of change in the same group: the day count and the recording box must go out
    // together in one "SetGroup".
    m_frame->MinDaysEdit->setValue(7);
    m_groups->ClearRequests();
    m_frame->ApplyButton->click();
    const auto sets = m_groups->Requests("SetGroup");
    ASSERT_EQ(1u, sets.size());
    const IQZDataPtr recording = sets[0]->GetAsQZData("Group")->GetAsQZData("Recording");
    EXPECT_EQ(7, recording->GetAsInteger("MinimumDaysToStore"));
    // The server stores the exceptions, not the recorded cameras: unticking camera 3 puts it on
    // the excluded list, while ticked cameras do not appear.
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(3)}),
              recording->GetAsQZData("DevicesExcludedFromStorage")->GetAsQZData("Cameras")->GetGUIDs());
    // The branch is rebuilt from the server's record with the folders' states kept.
    cameras = Child(Node(kDefaultDeviceGroupID), {"Cameras"});
    EXPECT_FALSE(Child(cameras, {"North", "Gate"})->isExpanded());
    EXPECT_TRUE(Child(cameras, {"North"})->isExpanded());
    EXPECT_TRUE(Child(cameras, {"South"})->isExpanded());
    camera3 = Child(cameras, {"North", "Gate", "Camera 3"});
    EXPECT_EQ("     No", camera3->text(1).toStdString());
    EXPECT_EQ(Qt::Unchecked, camera3->checkState(1));
    EXPECT_EQ(7, Group(kDefaultDeviceGroupID).MinimumDaysToStore);
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

// Each row changes the night group and then clicks the default group. The question comes up during
// that click, and the answer decides whether one "SetGroup" goes out or none. The rows share one
// page, so each starts from what the row before left behind.
TEST_F(StoragePageTest, LeavingAGroupWithChangesAsksToApplyThem) {
    Open();
    struct Row {
        const char* name;
        TModalResult answer;
        bool recordingChange; // else the storage mode
    };
    for (const Row& row :
         {Row{"mode, Yes", mrYes, false}, Row{"mode, No", mrNo, false}, Row{"recording, Yes", mrYes, true}}) {
        SCOPED_TRACE(row.name);
        Click(Node(kTestNightGroupID));
        ASSERT_EQ(&Group(kTestNightGroupID), m_frame->CurrentGroup);
        // The next of the three modes, wrapping round: index 2 gives 0. It differs from the
        // current one whatever the previous row applied, so the change is a real one.
        const int mode = (m_frame->StorageModeCombo->currentIndex() + 1) % 3;
        if (row.recordingChange)
            Child(Node(kTestNightGroupID), {"Cameras", "North", "Gate", "Camera 2"})
                ->setCheckState(1, Qt::Checked);
        else
            m_frame->StorageModeCombo->setCurrentIndex(mode);
        // The recording boxes are tracked apart from the settings, by HasRecordingChanges, so
        // IsGroupModified is not required to be true in the recording row.
        EXPECT_TRUE(m_frame->IsGroupModified(m_frame->CurrentGroup) || row.recordingChange);
        m_groups->ClearRequests();
        m_boxes.Boxes.clear();
        // The answer must be in place before the click, because the box is shown and answered
        // inside it.
        m_boxes.Answers = {row.answer};
        Click(Node(kDefaultDeviceGroupID));
        EXPECT_EQ(std::vector<std::string>{"Apply changes?"}, BoxTexts());
        // The click goes through with either answer: "No" throws the changes away but does not
        // keep the user on the old group.
        EXPECT_EQ(&Group(kDefaultDeviceGroupID), m_frame->CurrentGroup);
        const auto sets = m_groups->Requests("SetGroup");
        ASSERT_EQ(row.answer == mrYes ? 1u : 0u, sets.size());
        if (row.answer == mrNo) {
            EXPECT_FALSE(m_frame->IsGroupModified(&Group(kTestNightGroupID)) &&
                         m_frame->CurrentGroup == &Group(kTestNightGroupID));
            EXPECT_NE(mode, Group(kTestNightGroupID).StorageMode) << "discarded";
        }
        if (row.answer == mrYes && !row.recordingChange) {
            EXPECT_EQ(mode, Group(kTestNightGroupID).StorageMode);
        }
        if (row.recordingChange) {
            // Camera 2 was the one excluded camera of this group. Ticking it leaves the excluded
            // list empty.
            EXPECT_TRUE(sets[0]
                            ->GetAsQZData("Group")
                            ->GetAsQZData("Recording")
                            ->GetAsQZData("DevicesExcludedFromStorage")
                            ->GetAsQZData("Cameras")
                            ->GetGUIDs()
                            .empty());
        }
    }
    // A click inside the current group with nothing changed asks nothing.
    m_boxes.Boxes.clear();
    // The category node belongs to the group that is already current, so moving between the two is
    // not leaving the group.
    Click(Child(Node(kDefaultDeviceGroupID), {"Cameras"}));
    Click(Node(kDefaultDeviceGroupID));
    EXPECT_TRUE(m_boxes.Boxes.empty());
    // A click on no node leaves no group current.
    QTest::mouseClick(m_frame->Tree->viewport(), Qt::LeftButton, {},
                      QPoint(10, m_frame->Tree->viewport()->height() - 5));
    EXPECT_EQ(nullptr, m_frame->CurrentGroup);
    EXPECT_FALSE(m_frame->RemoveRuleAction->isEnabled());
}

// Two groups hold day counts only, and the default group cannot be renamed or removed either. The
// disabled actions are checked first, then the methods are called directly to show that they
// refuse as well.
TEST_F(StoragePageTest, SpecialGroupsShowOnlyTheirDayCountsAndCannotBeRenamedRemovedOrDroppedOn) {
    Open();
    for (const TGUID& id : {kMovementPathGroupID, kEventsGroupID}) {
        Click(Node(id));
        EXPECT_EQ(1, m_frame->PageControl->count()) << "only the storage tab";
        // The one remaining tab carries the group's name.
        EXPECT_EQ(QString::fromStdString(Group(id).Name), m_frame->PageControl->tabText(0));
        EXPECT_TRUE(m_frame->MinDaysCheck->isVisibleTo(m_frame));
        EXPECT_TRUE(m_frame->MaxDaysEdit->isVisibleTo(m_frame));
        for (QWidget* hidden :
             std::initializer_list<QWidget*>{m_frame->SpeedLimitCheck, m_frame->FrequencyCombo,
                                             m_frame->StoreMotionCheck, m_frame->StorageModeCombo})
            EXPECT_FALSE(hidden->isVisibleTo(m_frame));
        EXPECT_FALSE(m_frame->RemoveRuleAction->isEnabled());
        EXPECT_FALSE(m_frame->RenameRuleAction->isEnabled());
    }
    SavePicture(*m_frame, "storage_groups_event_group");
    Click(Node(kTestNightGroupID));
    EXPECT_EQ(3, m_frame->PageControl->count()) << "the tabs come back for an ordinary group";
    EXPECT_TRUE(m_frame->RemoveRuleAction->isEnabled());

    m_groups->ClearRequests();
    // Six calls give three boxes: RenameRule refuses with the same text for all three groups, and
    // RemoveRule does nothing without a message.
    for (const TGUID& id : {kDefaultDeviceGroupID, kMovementPathGroupID, kEventsGroupID}) {
        m_frame->SetCurrentGroup(&Group(id));
        m_frame->RenameRule();
        m_frame->RemoveRule();
    }
    EXPECT_EQ((std::vector<std::string>(3, "You cannot rename Default Group.")), BoxTexts());
    // The refusal comes before the input box, so no name is asked for.
    EXPECT_TRUE(m_inputs.empty());
    EXPECT_TRUE(m_groups->Requests("SetGroup").empty());
    EXPECT_TRUE(m_groups->Requests("DeleteGroup").empty());

    // Drops: only from a tree, on a group node, from another group, never to or from the day-count groups.
    m_frame->SetCurrentGroup(&Group(kDefaultDeviceGroupID));
    // The current group is the source of the drop. The allowed case comes first, and each line
    // after it changes one condition: no source tree, the source group itself, a category node,
    // then a day-count group as the target.
    EXPECT_TRUE(m_frame->CanDropOn(Node(kTestNightGroupID), m_frame->Tree));
    EXPECT_FALSE(m_frame->CanDropOn(Node(kTestNightGroupID), nullptr));
    EXPECT_FALSE(m_frame->CanDropOn(Node(kDefaultDeviceGroupID), m_frame->Tree));
    EXPECT_FALSE(m_frame->CanDropOn(Child(Node(kTestNightGroupID), {"Cameras"}), m_frame->Tree));
    EXPECT_FALSE(m_frame->CanDropOn(Node(kMovementPathGroupID), m_frame->Tree));
    EXPECT_FALSE(m_frame->CanDropOn(Node(kEventsGroupID), m_frame->Tree));
    // Now a day-count group is the source, which makes the target that was accepted above invalid.
    m_frame->SetCurrentGroup(&Group(kEventsGroupID));
    EXPECT_FALSE(m_frame->CanDropOn(Node(kTestNightGroupID), m_frame->Tree));
}

TEST_F(StoragePageTest, RemovingAndRenamingGroups) {
    Open();
    // A group with devices is refused before any call.
    Click(Node(kTestNightGroupID));
    m_groups->ClearRequests();
    m_frame->RemoveRule();
    EXPECT_EQ(std::vector<std::string>{"You cannot remove this group. It contains devices."}, BoxTexts());
    EXPECT_TRUE(m_groups->Requests("DeleteGroup").empty());

    // Renaming: an empty name is refused; a name goes out as a rename and the group is read again.
    m_boxes.Boxes.clear();
    // The two answers serve the two RenameRule calls in turn: the first gets the empty name and is
    // refused, the second gets "Night shift".
    m_inputAnswers = {"", "Night shift"};
    m_frame->RenameRule();
    m_frame->RenameRule();
    ASSERT_EQ(2u, m_inputs.size());
    EXPECT_EQ("Rename Group", m_inputs[0].Caption);
    EXPECT_EQ("Rule Name: ", m_inputs[0].Prompt);
    EXPECT_EQ("Night recording", m_inputs[0].Value);
    EXPECT_EQ(std::vector<std::string>{"Invalid group name."}, BoxTexts());
    // Two attempts but one request, since the empty name does not reach the server.
    ASSERT_EQ(1u, m_groups->Requests("SetGroup").size());
    EXPECT_EQ("Night shift", Group(kTestNightGroupID).Name);
    EXPECT_EQ("Night shift (1)", Node(kTestNightGroupID)->text(0).toStdString());

    // Removing an empty group asks, calls and drops the group and its node.
    Click(Node(kTestLargeGroupID));
    m_boxes.Boxes.clear();
    // The large group has no devices, so this time RemoveRule gets as far as the question.
    m_boxes.Answers = {mrYes};
    m_frame->RemoveRule();
    EXPECT_EQ(std::vector<std::string>{"Are you sure to delete selected group?"}, BoxTexts());
    EXPECT_EQ(1u, m_groups->Requests("DeleteGroup").size());
    EXPECT_EQ(nullptr, m_item->FindGroup(kTestLargeGroupID));
    // The removed group was the current one. The page must let go of it, or CurrentGroup would
    // point to a group that is gone.
    EXPECT_EQ(nullptr, m_frame->CurrentGroup);
    EXPECT_EQ(4, m_frame->Tree->topLevelItemCount());

    // Adding: the input box, then the new group's node.
    m_inputAnswers = {"Yard"};
    // AddRule returns the new group with its node already in the tree, showing a count of 0.
    TQZClientDeviceGroup* added = m_frame->AddRule();
    ASSERT_TRUE(added);
    EXPECT_EQ("Add group...", m_inputs.back().Caption);
    EXPECT_EQ("Yard (0)", static_cast<QTreeWidgetItem*>(added->Node)->text(0).toStdString());
}

// Three switches depend on one another: week scheduling turns off the plain storage mode, the mode
// "If motion occurs" enables the frame control box, and that box enables the frequency list.
TEST_F(StoragePageTest, TheStorageTabFollowsWeekSchedulingAndTheStorageMode) {
    Open();
    Click(Node(kTestNightGroupID));
    // Night recording: continuous, 5 fps, week scheduling on.
    EXPECT_TRUE(m_frame->WeekSchedulingCheck->isChecked());
    EXPECT_FALSE(m_frame->StorageModeCombo->isEnabled());
    EXPECT_FALSE(m_frame->FrameControlCheck->isEnabled());
    EXPECT_TRUE(m_frame->InactiveLabel->isVisibleTo(m_frame));
    EXPECT_TRUE(m_frame->WeekModeCombo->isEnabled());
    EXPECT_TRUE(m_frame->SpeedLimitCheck->isChecked());
    EXPECT_EQ(5, m_frame->SpeedLimitEdit->value());
    EXPECT_TRUE(m_frame->Painter->Editable);
    // Filling the controls changes their values. That must not count as an edit, or merely looking
    // at a group would lead to "Apply changes?".
    EXPECT_FALSE(m_frame->IsGroupModified(m_frame->CurrentGroup)) << "showing the settings marks nothing";
    m_frame->PageControl->setCurrentWidget(m_frame->WeekTab);
    QApplication::processEvents();
    SavePicture(*m_frame, "storage_groups_week_tab");

    m_frame->WeekSchedulingCheck->click();
    EXPECT_TRUE(m_frame->StorageModeCombo->isEnabled());
    EXPECT_FALSE(m_frame->InactiveLabel->isVisibleTo(m_frame));
    EXPECT_FALSE(m_frame->FrameControlCheck->isEnabled()) << "only for \"If motion occurs\"";
    EXPECT_FALSE(m_frame->WeekModeCombo->isEnabled());
    // The flag is on the group itself, so the edit is known without comparing the schedules.
    EXPECT_TRUE(Group(kTestNightGroupID).ScheduleModified);
    // The combo's entries follow the order of the storage modes, so the mode value serves directly
    // as the index.
    m_frame->StorageModeCombo->setCurrentIndex(smIfMotionOccurs);
    EXPECT_TRUE(m_frame->FrameControlCheck->isEnabled());
    EXPECT_FALSE(m_frame->FrequencyCombo->isEnabled());
    m_frame->FrameControlCheck->click();
    EXPECT_TRUE(m_frame->FrequencyCombo->isEnabled());
    // Week scheduling goes back on and overrides the mode: both controls are disabled, although
    // "If motion occurs" is still chosen and the frame control box is still ticked.
    m_frame->WeekSchedulingCheck->click();
    EXPECT_FALSE(m_frame->FrameControlCheck->isEnabled());
    EXPECT_FALSE(m_frame->FrequencyCombo->isEnabled());

    // The speed limit and day counts follow their boxes.
    m_frame->SpeedLimitCheck->click();
    // A value of 0 stands for no limit. The spin box must accept 0 while the box is unticked, but
    // its minimum is 1 once it is ticked again.
    EXPECT_EQ(0, m_frame->SpeedLimitEdit->value());
    EXPECT_FALSE(m_frame->SpeedLimitEdit->isEnabled());
    m_frame->SpeedLimitCheck->click();
    // The earlier 5 is not remembered: ticking the box again starts from the minimum.
    EXPECT_EQ(1, m_frame->SpeedLimitEdit->value());
    EXPECT_EQ(1, m_frame->SpeedLimitEdit->minimum());
    m_frame->MaxDaysCheck->click();
    EXPECT_FALSE(m_frame->MaxDaysEdit->isEnabled());
    EXPECT_EQ(0, m_frame->MaxDaysEdit->value());

    // Applying sends the week grid's schedule.
    m_groups->ClearRequests();
    m_frame->Apply();
    const auto sets = m_groups->Requests("SetGroup");
    ASSERT_EQ(1u, sets.size());
    const IQZDataPtr recording = sets[0]->GetAsQZData("Group")->GetAsQZData("Recording");
    // The box was clicked twice, off and on, so the schedule goes out enabled, with the two Monday
    // entries that the grid holds.
    EXPECT_TRUE(recording->GetAsQZData("WeekScheduler")->GetAsBoolean("Enabled"));
    EXPECT_EQ(
        2,
        recording->GetAsQZData("WeekScheduler")->GetAsQZData("Days")->GetAsQZData("wsdMonday")->GetCount());
    // A successful Apply clears the flag, and the group then holds the speed limit that was sent.
    EXPECT_FALSE(Group(kTestNightGroupID).ScheduleModified);
    EXPECT_EQ(1, Group(kTestNightGroupID).SpeedLimitFPS);
}

TEST_F(StoragePageTest, ExceptionsAreInsertedInOrderAndOverlapsRefused) {
    Open();
    Click(Node(kTestNightGroupID));
    ASSERT_EQ(2, m_frame->ExceptionList->topLevelItemCount());
    // The stored exceptions count days from this epoch. The first one lies on day 46000, from 6:00
    // to 12:00.
    const QDate first = QDate(1899, 12, 30).addDays(46000);
    // The expected text is built with the same default locale that the page uses, so it does not
    // spell out one date format.
    const QString expected = QLocale().toString(QDateTime(first, QTime(6, 0)), QLocale::ShortFormat) + " - " +
                             QLocale().toString(QDateTime(first, QTime(12, 0)), QLocale::ShortFormat);
    EXPECT_EQ(expected, m_frame->ExceptionList->topLevelItem(0)->text(0));
    EXPECT_EQ("No storage", m_frame->ExceptionList->topLevelItem(0)->text(1).toStdString());

    // Fills the editors and clicks Add, with the day counted from the first stored exception. It
    // checks nothing itself, so the caller looks at the rows and the boxes.
    const auto add = [&](int day, QTime start, QTime end, int mode) {
        m_frame->StartDateEdit->setDate(first.addDays(day));
        m_frame->EndDateEdit->setDate(first.addDays(day));
        m_frame->StartTimeEdit->setTime(start);
        m_frame->EndTimeEdit->setTime(end);
        m_frame->ExceptionModeCombo->setCurrentIndex(mode);
        m_frame->AddExceptionButton->click();
    };
    // Between the two stored ones: inserted at row 1.
    add(5, QTime(10, 0), QTime(11, 0), smStoringContinuously);
    ASSERT_EQ(3, m_frame->ExceptionList->topLevelItemCount());
    EXPECT_EQ("Storing continuously", m_frame->ExceptionList->topLevelItem(1)->text(1).toStdString());
    EXPECT_TRUE(Group(kTestNightGroupID).ExceptionsModified);
    // Touching is accepted; overlapping and Start ≥ End are refused.
    add(5, QTime(11, 0), QTime(12, 0), smNoStorage);
    EXPECT_EQ(4, m_frame->ExceptionList->topLevelItemCount());
    EXPECT_TRUE(m_boxes.Boxes.empty());
    // 10:30 to 11:30 cuts into both neighbours, 10:00 to 11:00 and 11:00 to 12:00.
    add(5, QTime(10, 30), QTime(11, 30), smNoStorage);
    // Day 6 is otherwise free, so this one fails for its length of zero alone. It gets the same
    // message as an overlap.
    add(6, QTime(9, 0), QTime(9, 0), smNoStorage);
    EXPECT_EQ((std::vector<std::string>(2, "Invalid interval specified! The intervals must be disjoint.")),
              BoxTexts());
    EXPECT_EQ(4, m_frame->ExceptionList->topLevelItemCount());
    m_frame->PageControl->setCurrentWidget(m_frame->ExceptionsTab);
    QApplication::processEvents();
    SavePicture(*m_frame, "storage_groups_exceptions_tab");

    // Removing asks; "No" keeps the rows.
    m_boxes.Boxes.clear();
    // Rows 0 and 2 are the first stored exception and the one from 11:00 to 12:00. They are not
    // adjacent, so removing one must not shift the other out of reach.
    m_frame->ExceptionList->topLevelItem(0)->setSelected(true);
    m_frame->ExceptionList->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(m_frame->RemoveExceptionButton->isEnabled());
    // The first click is answered "No" and keeps four rows, the second "Yes". The selection must
    // survive the "No", since it is not made again.
    m_boxes.Answers = {mrNo, mrYes};
    m_frame->RemoveExceptionButton->click();
    EXPECT_EQ(4, m_frame->ExceptionList->topLevelItemCount());
    m_frame->RemoveExceptionButton->click();
    EXPECT_EQ((std::vector<std::string>(2, "Are you sure to delete selected exception(s) ?")), BoxTexts());
    ASSERT_EQ(2, m_frame->ExceptionList->topLevelItemCount());
    ASSERT_EQ(2u, Group(kTestNightGroupID).Exceptions.size());
    // Left are the added 10:00 to 11:00 entry, now in front, and the second stored one.
    EXPECT_EQ(smStoringContinuously, Group(kTestNightGroupID).Exceptions[0]->StorageMode);
    EXPECT_FALSE(m_frame->RemoveExceptionButton->isEnabled());

    // Applied, the list goes to the server in its order.
    m_groups->ClearRequests();
    m_frame->Apply();
    // Read from the test server's own group and not from the request, so this shows what was
    // really stored.
    const IQZDataPtr stored =
        m_groups->Group(kTestNightGroupID)->GetAsQZData("Recording")->GetAsQZData("StorageExceptions");
    ASSERT_EQ(2, stored->GetCount());
    // The mode is stored by its name, while the page uses its number.
    EXPECT_EQ("smStoringContinuously", stored->GetQZDataByIndex(0)->GetString("StorageMode", ""));
    EXPECT_EQ(2, m_frame->ExceptionList->topLevelItemCount());
}

TEST_F(StoragePageTest, CamerasMoveByTheMenuAndByDrops) {
    Open();
    QTreeWidgetItem* camera1 = Child(Node(kDefaultDeviceGroupID), {"Cameras", "North", "Camera 1"});
    // A right click must select the node as well as open the menu, because the menu works on the
    // selected devices.
    Click(camera1, Qt::RightButton);
    EXPECT_TRUE(camera1->isSelected());
    EXPECT_TRUE(m_frame->DeviceMenu->isVisible());
    // Click returned with the menu still open. It is closed here so that it does not take the
    // mouse clicks that follow.
    m_frame->DeviceMenu->hide();
    EXPECT_EQ(1, m_frame->SelectedDeviceCount);
    EXPECT_TRUE(m_frame->MoveDevicesAction->isEnabled());
    // The day-count groups take no devices: they are not offered.
    std::vector<std::string> entries;
    for (QAction* action : m_frame->MoveMenu->actions())
        entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    // The default group is left out too, since the camera is already there. The separator counts
    // as an action, which matters for the indexes used below.
    EXPECT_EQ((std::vector<std::string>{"Large group", "Night recording", "-", "New group..."}), entries);

    m_boxes.Answers = {mrYes};
    // Index 1 is "Night recording". The question is answered from the queue during the trigger.
    m_frame->MoveMenu->actions()[1]->trigger();
    EXPECT_EQ(
        std::vector<std::string>{"Are you sure to move devices from group Default Group to Night recording?"},
        BoxTexts());
    ASSERT_EQ(1u, m_groups->Requests("MoveDevices").size());
    EXPECT_EQ(
        (std::vector<TGUID>{TestCameraID(1)}),
        m_groups->Requests("MoveDevices")[0]->GetAsQZData("Devices")->GetAsQZData("Cameras")->GetGUIDs());
    // The default group goes from 5 to 4 and the night group from 1 to 2, and the camera keeps its
    // North folder in the new group.
    EXPECT_EQ("Default Group (4)", Node(kDefaultDeviceGroupID)->text(0).toStdString());
    EXPECT_EQ("Night recording (2)", Node(kTestNightGroupID)->text(0).toStdString());
    EXPECT_TRUE(Child(Node(kTestNightGroupID), {"Cameras", "North", "Camera 1"}));

    // A drag of a folder carries every camera below it; its group becomes current, the one left is settled
    // first and the tabs show the dragged group.
    Click(Node(kTestNightGroupID));
    // An edit left pending in the night group, so that the drag from another group has something
    // to settle.
    m_frame->MinDaysEdit->setValue(9);
    m_frame->Tree->clearSelection();
    // Selecting by code does not make the default group current. StartDrag has to do that from the
    // selected node.
    Child(Node(kDefaultDeviceGroupID), {"Cameras", "North", "Gate"})->setSelected(true);
    m_boxes.Boxes.clear();
    m_boxes.Answers = {mrNo};
    m_frame->StartDrag();
    EXPECT_EQ(std::vector<std::string>{"Apply changes?"}, BoxTexts());
    EXPECT_EQ(&Group(kDefaultDeviceGroupID), m_frame->CurrentGroup);
    // The edit shows the default group's own value, so the discarded 9 is gone from the control as
    // well as from the group.
    EXPECT_EQ(1, m_frame->MinDaysEdit->value());
    EXPECT_NE(9, Group(kTestNightGroupID).MinimumDaysToStore) << "answered No";
    // The folder itself is no device: the two are cameras 3 and 4 below it.
    EXPECT_EQ(2, m_frame->SelectedDeviceCount);
    ASSERT_TRUE(m_frame->CanDropOn(Node(kTestLargeGroupID), m_frame->Tree));
    m_boxes.Answers = {mrYes};
    m_frame->DropOn(Node(kTestLargeGroupID));
    EXPECT_EQ("Large group (2)", Node(kTestLargeGroupID)->text(0).toStdString());
    // Four cameras less the two that were dragged away leaves cameras 5 and 6.
    EXPECT_EQ("Default Group (2)", Node(kDefaultDeviceGroupID)->text(0).toStdString());

    // A failed move is shown and leaves the tree as it was.
    m_groups->SetFailing("MoveDevices", true);
    m_frame->Tree->clearSelection();
    Child(Node(kDefaultDeviceGroupID), {"Cameras", "Camera 6"})->setSelected(true);
    // Rebuilds the move entries for the new selection. The right click did this earlier, while
    // here the selection was made by code.
    m_frame->PrepareDeviceMenu();
    m_boxes.Boxes.clear();
    m_boxes.Answers = {mrYes};
    m_frame->MoveMenu->actions()[0]->trigger();
    // One box is the question and the other reports the refused call.
    EXPECT_EQ(2u, m_boxes.Boxes.size());
    EXPECT_EQ("Default Group (2)", Node(kDefaultDeviceGroupID)->text(0).toStdString());
    m_groups->SetFailing("MoveDevices", false);

    // "New group..." makes the group first and moves there; the menu's switches are pending edits.
    m_inputAnswers = {"Yard"};
    m_boxes.Answers = {mrYes};
    // Camera 6 is still selected because the failed move changed nothing, so the new group
    // receives exactly that camera.
    m_frame->PrepareDeviceMenu();
    m_frame->MoveMenu->actions().back()->trigger();
    // A new group is appended to the item's list, so it is the last one.
    TQZClientDeviceGroup* yard = m_item->Groups.back().get();
    EXPECT_EQ("Yard (1)", static_cast<QTreeWidgetItem*>(yard->Node)->text(0).toStdString());
    m_frame->Tree->clearSelection();
    // With a group node selected, the switch applies to the cameras below it, here including
    // camera 1.
    Node(kTestNightGroupID)->setSelected(true);
    m_frame->DisableRecordingAction->trigger();
    EXPECT_EQ(Qt::Unchecked, Child(Node(kTestNightGroupID), {"Cameras", "North", "Camera 1"})->checkState(1));
    EXPECT_EQ("     Yes",
              Child(Node(kTestNightGroupID), {"Cameras", "North", "Camera 1"})->text(1).toStdString());
}

// Rights: each change right shows exactly its actions and controls; without any there is no tool bar.
class StoragePageRights : public StoragePageTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoragePageRights, EachChangeRightShowsItsActions) {
    // One row per test parameter. Row 0 has no change right at all and is the case without a tool
    // bar.
    const std::vector<std::vector<std::string>> rows = {{},
                                                        {"AllAccess/DeviceGroupMgr/Change/Add"},
                                                        {"AllAccess/DeviceGroupMgr/Change/Remove"},
                                                        {"AllAccess/DeviceGroupMgr/Change/Modify"}};
    // A copy, because the view right is added to it below.
    std::vector<std::string> rights = rows[size_t(GetParam())];
    const auto has = [&](const char* right) {
        return std::find(rights.begin(), rights.end(), right) != rights.end();
    };
    const bool add = has("AllAccess/DeviceGroupMgr/Change/Add");
    const bool remove = has("AllAccess/DeviceGroupMgr/Change/Remove");
    const bool modify = has("AllAccess/DeviceGroupMgr/Change/Modify");
    // Added in every row: viewing is separate from changing, and the page has to be seen for the
    // checks to mean anything.
    rights.push_back("AllAccess/DeviceGroupMgr/View");
    Open(&rights);
    EXPECT_EQ(add, m_frame->AddRuleAction->isVisible());
    EXPECT_EQ(remove, m_frame->RemoveRuleAction->isVisible());
    EXPECT_EQ(modify, m_frame->RenameRuleAction->isVisible());
    EXPECT_EQ(modify, m_frame->RenameGroupMenuAction->isVisible());
    // The modify right governs the most: renaming, applying, moving, the recording switches and
    // the whole storage tab. Adding and removing have one action each.
    EXPECT_EQ(modify, m_frame->ApplyButton->isEnabled());
    EXPECT_EQ(modify, m_frame->MoveDevicesAction->isVisible());
    EXPECT_EQ(modify, m_frame->EnableRecordingAction->isVisible());
    EXPECT_EQ(modify, m_frame->DisableRecordingAction->isVisible());
    EXPECT_EQ(modify, m_frame->StorageTab->isEnabled());
    EXPECT_EQ(add || remove || modify, m_frame->ToolBar->isVisibleTo(m_frame));
}

// The range excludes its end, so it gives 0 to 3 for the four rows. A new row needs a higher end
// here.
INSTANTIATE_TEST_SUITE_P(Rights, StoragePageRights, ::testing::Range(0, 4));

// Uses a control centre of its own with test widgets and does not open the fixture's page, so no
// logon takes place.
TEST_F(StoragePageTest, TheControlCentreRegistersTheItemAtStorageRuleManager) {
    CentreWidgets widgets;
    auto sites = std::make_shared<FakeCentreSites>();
    auto centre = std::make_shared<TQZControlCenter>(widgets.Tree, widgets.Images, widgets.Pages, sites);
    const TQZDeviceGrouptMgrControlCenterItemPtr item = RegisterDeviceGroupManagerItem(*centre);
    ASSERT_TRUE(item);
    EXPECT_TRUE(qobject_cast<TQZDeviceGroupMgrControlCenterFrame*>(item->GetControl()));
    EXPECT_GE(item->GetImageList()->Count(), 1);
    // The place is already taken by the first registration, so a second one on the same control
    // centre throws.
    EXPECT_THROW(RegisterDeviceGroupManagerItem(*centre), EQZControlCenter);
}

TEST(StoragePageSettings, AutoHideStorageFrameIsReadAndWrittenUnderDialogSettings) {
    // The process ID keeps test processes that run side by side out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qz-storagepage-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto store = TQZConfig::CreateEmpty("LocalConfig", (dir / "LocalConfig.qze").string(), "test");
    TQZTestInstalls installs;
    // The global pointer is remembered before it is replaced, so that Undo can put it back.
    installs.Keep(LocalConfig);
    // The global only borrows the store, which stays owned by the local variable.
    LocalConfig = store.get();
    {
        // Each frame lives in its own block, so the next one can know the setting only from the
        // stored configuration.
        TQZDeviceGroupMgrControlCenterFrame frame;
        EXPECT_FALSE(frame.AutoHideSettings); // absent: false
        // isVisible is false below a window that is not shown, so the checks that follow need the
        // frame on screen.
        frame.show();
        // Without a current group the whole settings panel goes only when it hides itself.
        EXPECT_TRUE(frame.SettingsPanel->isVisible());
        EXPECT_FALSE(frame.PageControl->isVisible());
        // Ticking the action takes effect at once: with no current group the whole panel is
        // hidden, not just the tabs.
        frame.AutoHideAction->setChecked(true);
        EXPECT_FALSE(frame.SettingsPanel->isVisible());
    }
    {
        TQZStorageAccess section(*LocalConfig, "DialogSettings", TQZStorageAccess::Read);
        // The key has been absent until now and the default passed here is false, so true proves
        // that the setting was written.
        EXPECT_TRUE(section->GetQZData("DeviceGroupManager")->GetBoolean("AutoHideSettingsFrame", false));
    }
    {
        TQZDeviceGroupMgrControlCenterFrame frame;
        EXPECT_TRUE(frame.AutoHideSettings);
        EXPECT_TRUE(frame.AutoHideAction->isChecked());
        // Switching it off must be written as well, or the third frame would still read true.
        frame.AutoHideAction->setChecked(false);
    }
    {
        TQZDeviceGroupMgrControlCenterFrame frame;
        EXPECT_FALSE(frame.AutoHideSettings);
    }
    // The global must stop pointing to the store before the store is destroyed. The directory is
    // removed last, when nothing uses it any more.
    installs.Undo(); // the store goes next
    store.reset();
    std::filesystem::remove_all(dir);
}

// The page as the program shows it: the test site the test-server program serves, its cameras from the
// program's camera registry (with their camera-group paths), the item's own camera lookup.
class StoragePageOnTheTestSite : public ::testing::Test {
  protected:
    // The site and the program services are started once and shared by the tests of this suite.
    // StartProgramOnSite fills in the connection.
    static void SetUpTestSuite() {
        s_site = new TQZTestClientSite;
        s_services = new ProgramServices;
        StartProgramOnSite(*s_site, *s_services, s_connection);
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order: the program is ended while its services and the site
        // still exist, then both are deleted.
        EndProgramOnSite(*s_services, s_connection);
        delete s_services;
        delete s_site;
    }
    static TQZTestClientSite* s_site;
    static ProgramServices* s_services;
    static IQZSiteConnectionPtr s_connection;
};
TQZTestClientSite* StoragePageOnTheTestSite::s_site = nullptr;
ProgramServices* StoragePageOnTheTestSite::s_services = nullptr;
IQZSiteConnectionPtr StoragePageOnTheTestSite::s_connection;

TEST_F(StoragePageOnTheTestSite, TheSitesGroupsShowWithTheirCamerasUnderNestedFolders) {
    MessageBoxScript boxes;
    TQZDeviceGroupMgrControlCenterFrame* frame = nullptr;
    auto item = CreateDeviceGroupManagerItem(&frame);
    frame->resize(1100, 560);
    // No CameraLookup is set on the item, so the names and folders below come through its own
    // lookup.
    item->Activate(s_connection, "StorageRuleManager", nullptr);
    frame->show();
    QApplication::processEvents();
    std::vector<std::string> groups;
    for (int i = 0; i < frame->Tree->topLevelItemCount(); ++i)
        groups.push_back(frame->Tree->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ((std::vector<std::string>{"Default Group (3)", "Density Flows Group", "Event Group",
                                        "Large group (0)", "Night recording (1)"}),
              groups);
    TQZClientDeviceGroup* night = item->FindGroup(kTestNightGroupID);
    ASSERT_TRUE(night);
    auto* nightNode = static_cast<QTreeWidgetItem*>(night->Node);
    // Four levels below the group: the category, North, Gate and the camera.
    QTreeWidgetItem* parking = nightNode->child(0)->child(0)->child(0)->child(0);
    ASSERT_TRUE(parking);
    EXPECT_EQ("Cameras/North/Gate/Parking",
              (nightNode->child(0)->text(0) + "/" + nightNode->child(0)->child(0)->text(0) + "/" +
               nightNode->child(0)->child(0)->child(0)->text(0) + "/" + parking->text(0))
                  .toStdString());
    EXPECT_EQ("     No", parking->text(1).toStdString());

    // Switched on and applied against the site's server.
    frame->SetCurrentGroup(night);
    frame->ShowSettingsPanel();
    // Parking is the excluded camera, so ticking it must empty the excluded list on the server.
    parking->setCheckState(1, Qt::Checked);
    frame->Apply();
    EXPECT_TRUE(s_site->DeviceGroups()
                    .Group(kTestNightGroupID)
                    ->GetAsQZData("Recording")
                    ->GetAsQZData("DevicesExcludedFromStorage")
                    ->GetAsQZData("Cameras")
                    ->GetGUIDs()
                    .empty());
    // Apply rebuilt the branch, so the node is fetched again from the group. The earlier camera
    // node is not used after this point.
    nightNode = static_cast<QTreeWidgetItem*>(item->FindGroup(kTestNightGroupID)->Node);
    nightNode->setExpanded(true);
    static_cast<QTreeWidgetItem*>(item->FindGroup(kDefaultDeviceGroupID)->Node)->setExpanded(true);
    QApplication::processEvents();
    SavePicture(*frame, "storage_groups_test_site");
    // Loading, switching and applying all went through without a question or an error message.
    EXPECT_TRUE(boxes.Boxes.empty());
    // The connection is shared by the suite and outlives this test, so the item is detached from
    // it before it goes.
    item->Deactivate();
}

} // namespace QZDeviceGroupMgrControlCenterFrame_test
