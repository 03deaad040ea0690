// The "Devices/Cameras" page against the test site the test-server program serves, with the program's camera
// registry: the group tree (nested groups, two "Lobby" groups, a group without a name), group names,
// creating, renaming and deleting groups, drops and their refusals, failed moves, the move menu, renaming
// cameras, the settings page with "Apply changes?", the preview and its still image, statistics and rights.
// PNGs of the page, the preview and the chart.
#include "sysconfig/devices/QZCameraManagerControlCenterFrame.h"

#include <optional>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPieSeries>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "devices/QZClientCameraFrames.h"
#include "foundation/QZGuid.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientMain.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/sysconfig/ProgramSiteFixture.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "uikit/QZChart.h"
#include "uikit/QZClientConnectionManager.h"
#include "uikit/QZInputBox.h"
#include "video/QZVideoCardValidation.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

namespace QZCameraManagerControlCenterFrame_test {
namespace {

void SavePicture(QWidget& widget, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    widget.grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

void SaveImage(const QImage& image, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// A group path's names.
std::vector<std::string> Names(const IQZDataPtr& path) {
    std::vector<std::string> names;
    for (int32_t i = 0; path && i < path->GetCount(); ++i)
        names.push_back(path->GetStringByIndex(i));
    return names;
}

std::vector<std::string> Texts(QTreeWidgetItem* node) {
    std::vector<std::string> texts;
    for (int i = 0; node && i < node->childCount(); ++i)
        texts.push_back(node->child(i)->text(0).toStdString());
    return texts;
}

class CameraPageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_site = new TQZTestClientSite;
        s_cameras = s_site->Cameras().Cameras();
        s_services = new ProgramServices;
        StartProgramOnSite(*s_site, *s_services, s_connection);
    }
    static void TearDownTestSuite() {
        EndProgramOnSite(*s_services, s_connection);
        delete s_services;
        delete s_site;
    }

    void SetUp() override {
        TQZTestCameraRegistry& registry = s_site->CameraRegistry();
        registry.SetGroupTree(TQZTestCameraRegistry::CameraPageGroupTree());
        registry.ClearRequests();
        for (const char* proc : {"SetCamera", "AddGroup", "DeleteGroup", "MoveGroup", "SetCameraGroup"})
            registry.SetFailCall(proc, 0);
        registry.SetImageDelayMs(0);
        s_site->Cameras().SetCameras(s_cameras);
        m_installs.Keep(DirectXFunctions);
        DirectXFunctions = AllDirectXFunctions;
        m_previousInput.emplace([this](const TQZInputBoxRequest& request, std::string& value) {
            m_inputs.push_back(request);
            if (m_inputAnswers.empty()) return false;
            value = m_inputAnswers.front();
            m_inputAnswers.pop_front();
            return true;
        });
        m_item = CreateCameraManagerItem(&m_frame);
        m_frame->resize(1100, 560);
        m_item->Activate(s_connection, "Devices/Cameras", nullptr);
        m_frame->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        m_item->Deactivate();
        m_item.reset();
    }

    TQZTestCameraRegistry& Server() { return s_site->CameraRegistry(); }
    QTreeWidgetItem* Root() { return m_frame->Tree->invisibleRootItem(); }
    QTreeWidgetItem* Group(const TQZGroupPath& path) { return m_frame->GroupNode(path); }
    QTreeWidgetItem* Camera(int n) { return m_frame->CameraNode(TestCameraID(n)); }
    void Select(std::initializer_list<QTreeWidgetItem*> nodes) {
        m_frame->Tree->clearSelection();
        for (QTreeWidgetItem* node : nodes)
            node->setSelected(true);
    }
    void Drop(std::initializer_list<QTreeWidgetItem*> nodes, QTreeWidgetItem* target) {
        Select(nodes);
        m_frame->StartDrag();
        m_frame->DropOn(target);
    }
    // The server's group record at a path.
    IQZDataPtr ServerGroup(const std::vector<std::string>& path) {
        IQZDataPtr node = Server().GroupTree();
        for (const std::string& name : path) {
            const IQZDataPtr groups = node->GetQZData("Groups");
            IQZDataPtr next;
            for (int32_t i = 0; i < groups->GetCount(); ++i)
                if (groups->GetName(i) == name) next = groups->GetQZDataByIndex(i);
            if (!next) return nullptr;
            node = next;
        }
        return node;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : m_boxes.Boxes)
            texts.push_back(box.Text);
        return texts;
    }

    static TQZTestClientSite* s_site;
    static std::vector<TQZTestCamera> s_cameras;
    static ProgramServices* s_services;
    static IQZSiteConnectionPtr s_connection;

    MessageBoxScript m_boxes;
    TQZCameraManagerControlCenterFrame* m_frame = nullptr;
    TQZCameraManagerControlCenterItemPtr m_item;
    std::optional<TQZScopedInputBoxProc> m_previousInput;
    std::vector<TQZInputBoxRequest> m_inputs;
    std::deque<std::string> m_inputAnswers;
    TQZTestInstalls m_installs;
};
TQZTestClientSite* CameraPageTest::s_site = nullptr;
std::vector<TQZTestCamera> CameraPageTest::s_cameras;
ProgramServices* CameraPageTest::s_services = nullptr;
IQZSiteConnectionPtr CameraPageTest::s_connection;

TEST_F(CameraPageTest, CamerasShowInTheirGroupsWithDeviceStatesAndServers) {
    // The unnamed group's camera and group show where the unnamed group stands.
    EXPECT_EQ((std::vector<std::string>{"Dome", "Site1", "Lobby", "Storage", "Annex"}), Texts(Root()));
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Gate", "Lobby"}), Texts(Group({"Site1"})));
    EXPECT_EQ((std::vector<std::string>{"Parking"}), Texts(Group({"Site1", "Gate"})));
    EXPECT_TRUE(TQZCameraManagerControlCenterFrame::IsGroupNode(Group({"Site1"})));
    EXPECT_TRUE(Group({"Site1"})->font(0).bold());
    EXPECT_EQ("4 cameras found", m_frame->Panels[0]->text().toStdString());
    QTreeWidgetItem* entrance = Camera(1);
    ASSERT_TRUE(entrance);
    EXPECT_EQ("Test camera Entrance", entrance->text(1).toStdString());
    EXPECT_FALSE(entrance->text(2).isEmpty()); // the device state
    EXPECT_EQ(s_connection->GetServerName(s_cameras[0].RegisteredServerID), entrance->text(3).toStdString());
    EXPECT_TRUE(entrance->text(4).isEmpty());
    for (int column = 1; column < 5; ++column)
        EXPECT_TRUE(Group({"Site1"})->text(column).isEmpty());
    SavePicture(*m_frame, "camera_page_tree");
}

TEST_F(CameraPageTest, RenamingANestedGroupSendsItsOldAndNewPath) {
    Select({Group({"Site1", "Gate"})});
    m_inputAnswers = {"Entry"};
    m_frame->RenameGroup();
    ASSERT_EQ(1u, m_inputs.size());
    EXPECT_EQ("Change group name.", m_inputs[0].Caption);
    EXPECT_EQ("Gate", m_inputs[0].Value);
    const auto moves = Server().Requests("MoveGroup");
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ((std::vector<std::string>{"Site1", "Gate"}),
              Names(moves[0]->GetQZData("Group")->GetQZData("From")));
    EXPECT_EQ((std::vector<std::string>{"Site1", "Entry"}),
              Names(moves[0]->GetQZData("Group")->GetQZData("To")));
    EXPECT_TRUE(Group({"Site1", "Entry"}));
    EXPECT_TRUE(ServerGroup({"Site1", "Entry"}));
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

TEST_F(CameraPageTest, GroupNamesAreCheckedAgainstTheSiblingsCaseSensitively) {
    struct Case {
        const char* name;
        const char* box; // nullptr: the group is made
    };
    const Case cases[] = {
        {"", "Invalid group name."}, {"Lobby", "Group name already exists."}, {"lobby", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.Boxes.clear();
        Server().ClearRequests();
        m_frame->Tree->clearSelection();
        m_inputAnswers = {c.name};
        m_frame->CreateGroup();
        ASSERT_FALSE(m_inputs.empty());
        EXPECT_EQ("Specify group. (Root)", m_inputs.back().Caption);
        EXPECT_EQ("New Group", m_inputs.back().Value);
        if (c.box) {
            EXPECT_EQ(std::vector<std::string>{c.box}, BoxTexts());
            EXPECT_TRUE(Server().Requests("AddGroup").empty());
        } else {
            // The page's check passes and the name is sent; the server's data tree keeps names apart only
            // ignoring case, so it refuses, and no node is added.
            ASSERT_EQ(1u, Server().Requests("AddGroup").size());
            EXPECT_EQ(std::vector<std::string>{c.name},
                      Names(Server().Requests("AddGroup")[0]->GetQZData("Group")));
            EXPECT_EQ(1u, m_boxes.Boxes.size());
            EXPECT_FALSE(Group({c.name}));
        }
    }
    // Renaming to a sibling's name is refused the same way; inside a group the caption names the parent.
    m_boxes.Boxes.clear();
    Select({Group({"Site1", "Gate"})});
    m_inputAnswers = {"Lobby"};
    m_frame->RenameGroup();
    EXPECT_EQ(std::vector<std::string>{"Group name already exists."}, BoxTexts());
    EXPECT_TRUE(Server().Requests("MoveGroup").empty());
    Select({Group({"Site1"})});
    m_inputAnswers = {"Porch"};
    m_frame->CreateGroup();
    EXPECT_EQ("Specify group. (Site1)", m_inputs.back().Caption);
    EXPECT_EQ((std::vector<std::string>{"Site1", "Porch"}),
              Names(Server().Requests("AddGroup").back()->GetQZData("Group")));
    // A failing call adds nothing.
    Server().SetFailCall("AddGroup", 1);
    m_boxes.Boxes.clear();
    m_frame->Tree->clearSelection();
    m_inputAnswers = {"Yard"};
    m_frame->CreateGroup();
    EXPECT_FALSE(Group({"Yard"}));
    EXPECT_EQ(1u, m_boxes.Boxes.size());
}

TEST_F(CameraPageTest, DeletingANonEmptyAndAnEmptyGroupDeletesOnlyTheEmptyOne) {
    Select({Group({"Site1", "Gate"}), Group({"Site1", "Lobby"})});
    m_boxes.Answers = {mrOk};
    m_frame->DeleteGroups();
    EXPECT_EQ((std::vector<std::string>{"Are you sure to delete group(s)?", "Group is not empty."}),
              BoxTexts());
    const auto deletes = Server().Requests("DeleteGroup");
    ASSERT_EQ(1u, deletes.size());
    EXPECT_EQ((std::vector<std::string>{"Site1", "Lobby"}), Names(deletes[0]->GetQZData("Group")));
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Gate"}), Texts(Group({"Site1"})));
    EXPECT_FALSE(ServerGroup({"Site1", "Lobby"}));
    // Cancel sends nothing.
    m_boxes.Boxes.clear();
    m_boxes.Answers = {mrCancel};
    Select({Group({"Lobby"})});
    m_frame->DeleteGroups();
    EXPECT_EQ(1u, Server().Requests("DeleteGroup").size());
    EXPECT_TRUE(Group({"Lobby"}));
}

TEST_F(CameraPageTest, DropsOfGroupsWithTakenNamesAreRefused) {
    // Lobby onto Site1, which has a Lobby; the two Lobby groups together onto Gate.
    const std::vector<std::pair<std::vector<QTreeWidgetItem*>, QTreeWidgetItem*>> drops = {
        {{Group({"Lobby"})}, Group({"Site1"})},
        {{Group({"Lobby"}), Group({"Site1", "Lobby"})}, Group({"Site1", "Gate"})},
        {{Group({"Lobby"}), Group({"Site1", "Lobby"})}, nullptr}};
    for (const auto& [nodes, target] : drops) {
        m_boxes.Boxes.clear();
        m_frame->Tree->clearSelection();
        for (QTreeWidgetItem* node : nodes)
            node->setSelected(true);
        m_frame->StartDrag();
        m_frame->DropOn(target);
        EXPECT_EQ(std::vector<std::string>{"Group name already exists. Moving not allowed."}, BoxTexts());
    }
    EXPECT_TRUE(Server().Requests("MoveGroup").empty());
    EXPECT_TRUE(Server().Requests("SetCameraGroup").empty());
    EXPECT_EQ((std::vector<std::string>{"Dome", "Site1", "Lobby", "Storage", "Annex"}), Texts(Root()));
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Gate", "Lobby"}), Texts(Group({"Site1"})));
}

TEST_F(CameraPageTest, CamerasDroppedOnACameraGoBeforeItAndTheGroupListsAllItsCameras) {
    Drop({Camera(2), Camera(4)}, Camera(1));
    EXPECT_EQ((std::vector<std::string>{"Parking", "Storage", "Entrance", "Gate", "Lobby"}),
              Texts(Group({"Site1"})));
    const auto sets = Server().Requests("SetCameraGroup");
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(std::vector<std::string>{"Site1"}, Names(sets[0]->GetQZData("Group")));
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(2), TestCameraID(4), TestCameraID(1)}),
              sets[0]->GetQZData("CameraIDs")->GetGUIDs());
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(2), TestCameraID(4), TestCameraID(1)}),
              ServerGroup({"Site1"})->GetQZData("CameraIDs")->GetGUIDs());
    EXPECT_EQ(0, ServerGroup({"Site1", "Gate"})->GetQZData("CameraIDs")->GetCount());
    EXPECT_TRUE(m_boxes.Boxes.empty());

    // A group dropped on a group goes last, and a camera dropped on a group first; groups end up last.
    Server().ClearRequests();
    Drop({Group({"Lobby"})}, Group({"Site1", "Gate"}));
    const auto moves = Server().Requests("MoveGroup");
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ((std::vector<std::string>{"Site1", "Gate", "Lobby"}),
              Names(moves[0]->GetQZData("Group")->GetQZData("To")));
    Drop({Camera(3)}, Group({"Site1", "Gate"}));
    EXPECT_EQ((std::vector<std::string>{"Dome", "Lobby"}), Texts(Group({"Site1", "Gate"})));
    EXPECT_EQ((std::vector<std::string>{"Site1", "Annex"}), Texts(Root()));
    SavePicture(*m_frame, "camera_page_after_moves");
}

TEST_F(CameraPageTest, AFailedGroupMoveSendsTheEarlierMovesBackAndRefreshes) {
    Server().SetFailCall("MoveGroup", 2);
    Drop({Group({"Site1", "Gate"}), Group({"Site1", "Lobby"})}, Group({"Lobby"}));
    const auto moves = Server().Requests("MoveGroup");
    ASSERT_EQ(3u, moves.size());
    auto from = [&](size_t i) { return Names(moves[i]->GetQZData("Group")->GetQZData("From")); };
    auto to = [&](size_t i) { return Names(moves[i]->GetQZData("Group")->GetQZData("To")); };
    EXPECT_EQ((std::vector<std::string>{"Lobby", "Gate"}), to(0));
    EXPECT_EQ((std::vector<std::string>{"Site1", "Lobby"}), from(1));
    EXPECT_EQ((std::vector<std::string>{"Lobby", "Gate"}), from(2));
    EXPECT_EQ((std::vector<std::string>{"Site1", "Gate"}), to(2));
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_NE(std::string::npos, m_boxes.Boxes[0].Text.find("MoveGroup failed."));
    // Refreshed from the server: everything back in its group (the moved-back group now last).
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Lobby", "Gate"}), Texts(Group({"Site1"})));
    EXPECT_TRUE(Texts(Group({"Lobby"})).empty());
}

TEST_F(CameraPageTest, AFailedCameraMoveRefreshesThenShowsTheError) {
    Server().SetFailCall("SetCameraGroup", 1);
    std::vector<std::string> rootWhenShown;
    m_boxes.OnBox = [&](const TQZMessageBoxRequest&) { rootWhenShown = Texts(Root()); };
    m_boxes.Answers = {mrOk};
    Drop({Camera(3)}, Group({"Site1"}));
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_NE(std::string::npos, m_boxes.Boxes[0].Text.find("SetCameraGroup failed."));
    EXPECT_EQ((std::vector<std::string>{"Dome", "Site1", "Lobby", "Storage", "Annex"}), rootWhenShown);
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Gate", "Lobby"}), Texts(Group({"Site1"})));
}

TEST_F(CameraPageTest, TheMoveMenuMovesTheSelectionToTheRootOrAGroup) {
    Select({Camera(1)});
    m_frame->PreparePopup();
    ASSERT_TRUE(m_frame->MoveCamerasAction->isEnabled());
    const QList<QAction*> entries = m_frame->MoveMenu->actions();
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ("Root", entries[0]->text().toStdString());
    EXPECT_EQ("Site1", entries[2]->text().toStdString());
    entries[0]->trigger();
    const auto sets = Server().Requests("SetCameraGroup");
    ASSERT_EQ(1u, sets.size());
    EXPECT_TRUE(Names(sets[0]->GetQZData("Group")).empty());
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(1), TestCameraID(3), TestCameraID(4)}),
              sets[0]->GetQZData("CameraIDs")->GetGUIDs());
    EXPECT_EQ((std::vector<std::string>{"Entrance", "Dome", "Storage", "Site1", "Lobby", "Annex"}),
              Texts(Root()));
    // "This Group" of Lobby.
    Select({Camera(1)});
    m_frame->PreparePopup();
    QMenu* lobby = nullptr;
    for (QAction* action : m_frame->MoveMenu->actions())
        if (action->text() == "Lobby" && action->menu()) lobby = action->menu();
    ASSERT_TRUE(lobby);
    lobby->actions()[0]->trigger();
    EXPECT_EQ((std::vector<std::string>{"Entrance"}), Texts(Group({"Lobby"})));
    EXPECT_EQ(std::vector<std::string>{"Lobby"},
              Names(Server().Requests("SetCameraGroup").back()->GetQZData("Group")));
}

TEST_F(CameraPageTest, RenamingSeveralCamerasKeepsEachCamerasOwnUntickedField) {
    Select({Camera(1), Camera(2)});
    m_frame->RenameDialog = [](std::string& name, std::string& description, bool& nameChecked,
                               bool& descriptionChecked) {
        EXPECT_TRUE(name.empty());
        EXPECT_TRUE(description.empty());
        description = "Outdoor";
        nameChecked = false;
        descriptionChecked = true;
        return true;
    };
    m_frame->ChangeNameOrDescription();
    const auto sets = Server().Requests("SetCamera");
    ASSERT_EQ(2u, sets.size());
    EXPECT_EQ("Entrance", sets[0]->GetQZData("Changes")->GetString("Name", ""));
    EXPECT_EQ("Parking", sets[1]->GetQZData("Changes")->GetString("Name", ""));
    for (const auto& set : sets)
        EXPECT_EQ("Outdoor", set->GetQZData("Changes")->GetString("Description", ""));
    EXPECT_EQ("Entrance", Camera(1)->text(0).toStdString());
    EXPECT_EQ("Outdoor", Camera(2)->text(1).toStdString());
    EXPECT_EQ("Parking", s_site->Cameras().Cameras()[1].Name);

    // Both ticked: one call for all.
    Server().ClearRequests();
    Select({Camera(1), Camera(2)});
    m_frame->RenameDialog = [](std::string& name, std::string& description, bool& nameChecked,
                               bool& descriptionChecked) {
        name = "Yard";
        description = "Both";
        nameChecked = descriptionChecked = true;
        return true;
    };
    m_frame->ChangeNameOrDescription();
    ASSERT_EQ(1u, Server().Requests("SetCamera").size());
    EXPECT_EQ(2, Server().Requests("SetCamera")[0]->GetQZData("Cameras")->GetCount());
    EXPECT_EQ("Yard", Camera(2)->text(0).toStdString());
}

TEST_F(CameraPageTest, TheSettingsPageAsksToApplyOnLeavingAndRestoresOnFailure) {
    Select({Camera(1)});
    m_frame->Tree->setCurrentItem(Camera(1));
    m_frame->SelectionChanged(Camera(1));
    ASSERT_TRUE(m_frame->CameraPage);
    EXPECT_TRUE(m_frame->SettingsArea->isVisible()) << m_frame->Header->isVisible();
    EXPECT_EQ("Entrance", m_frame->CameraPage->NameEdit->text().toStdString());
    EXPECT_TRUE(m_frame->CameraPage->NameEdit->isEnabled());
    QApplication::processEvents();
    EXPECT_GT(m_frame->SettingsArea->width(), 200);
    SavePicture(*m_frame, "camera_page_settings");

    // OK applies.
    m_frame->CameraPage->NameEdit->setText("Front door");
    m_boxes.Answers = {mrOk};
    Select({Camera(3)});
    m_frame->SelectionChanged(Camera(3));
    EXPECT_EQ(std::vector<std::string>{"Apply changes?"}, BoxTexts());
    ASSERT_EQ(1u, Server().Requests("SetCamera").size());
    const IQZDataPtr request = Server().Requests("SetCamera")[0];
    EXPECT_EQ("Front door", request->GetQZData("Changes")->GetString("Name", ""));
    EXPECT_EQ(TestCameraID(1), request->GetQZData("Cameras")->GetGUIDs().at(0));
    EXPECT_TRUE(request->Exists("Data"));
    EXPECT_EQ("Front door", s_site->Cameras().Cameras()[0].Name);
    EXPECT_EQ("Front door", Camera(1)->text(0).toStdString());
    EXPECT_EQ("Dome", m_frame->CameraPage->NameEdit->text().toStdString());

    // Cancel reloads the page from its camera.
    m_boxes.Boxes.clear();
    m_frame->CameraPage->NameEdit->setText("Changed");
    m_boxes.Answers = {mrCancel};
    Select({Camera(1)});
    m_frame->SelectionChanged(Camera(1));
    EXPECT_EQ(std::vector<std::string>{"Apply changes?"}, BoxTexts());
    EXPECT_EQ(1u, Server().Requests("SetCamera").size());
    EXPECT_EQ("Dome", m_frame->Tree->findItems("Dome", Qt::MatchExactly | Qt::MatchRecursive)
                          .value(0)
                          ->text(0)
                          .toStdString());

    // A failed save shows the copy taken before while the error shows; the camera keeps its name.
    m_boxes.Boxes.clear();
    Server().SetFailCall("SetCamera", 1);
    ASSERT_EQ("Front door", m_frame->CameraPage->NameEdit->text().toStdString());
    m_frame->CameraPage->NameEdit->setText("Broken");
    std::string shownDuringError;
    m_boxes.OnBox = [&](const TQZMessageBoxRequest&) {
        shownDuringError = m_frame->CameraPage->NameEdit->text().toStdString();
    };
    m_boxes.Answers = {mrOk};
    m_frame->OnFrameApply();
    ASSERT_EQ(1u, m_boxes.Boxes.size());
    EXPECT_NE(std::string::npos, m_boxes.Boxes[0].Text.find("SetCamera failed."));
    EXPECT_EQ("Front door", shownDuringError);
    EXPECT_EQ("Front door", m_frame->CameraPage->GetCamera()->GetName());
    EXPECT_EQ("Front door", m_frame->CameraPage->NameEdit->text().toStdString());
}

TEST_F(CameraPageTest, HoveringACameraImageShowsThePreviewAndAsksForTheStillImageWhenTheTimerFires) {
    const size_t before = Server().ImageRequests().size();
    QTreeWidgetItem* entrance = Camera(1);
    const QRect image = m_frame->ImageRect(entrance);
    ASSERT_FALSE(image.isEmpty());
    m_frame->TreeMouseMove(image.center());
    ASSERT_TRUE(m_frame->PreviewForm);
    EXPECT_FALSE(m_frame->PreviewForm->Hidden);
    EXPECT_EQ(QSize(kCameraPreviewWidth, kCameraPreviewHeight), m_frame->PreviewForm->BoxRect.size());
    EXPECT_TRUE(m_frame->PreviewTimer->isActive());
    EXPECT_EQ(500, m_frame->PreviewTimer->interval());
    EXPECT_TRUE(m_frame->PreviewTimer->isSingleShot());
    EXPECT_EQ(before, Server().ImageRequests().size());

    // Leaving the row before the timer fires asks for nothing.
    m_frame->TreeMouseMove(QPoint(image.right() + 200, image.center().y()));
    EXPECT_TRUE(m_frame->PreviewForm->Hidden);
    EXPECT_FALSE(m_frame->PreviewTimer->isActive());
    EXPECT_EQ(before, Server().ImageRequests().size());
    // Nor does a group.
    m_frame->TreeMouseMove(m_frame->ImageRect(Group({"Site1"})).center());
    EXPECT_TRUE(m_frame->PreviewForm->Hidden);

    // Back on the image; the timer fires: the still image of 152 x 200 is drawn into the preview.
    m_frame->TreeMouseMove(image.center());
    m_frame->PreviewTimerTimeout();
    ASSERT_TRUE(qztest::WaitServing([&] { return !m_frame->ImagePending; }));
    const auto requests = Server().ImageRequests();
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ(TestCameraID(1), requests.back()->GetGUIDOrNull("CameraID"));
    EXPECT_EQ(152, requests.back()->GetInteger("Width", 0));
    EXPECT_EQ(200, requests.back()->GetInteger("Height", 0));
    const QPoint inside = m_frame->PreviewForm->PictureArea().topLeft() + QPoint(20, 20);
    const QColor drawn = m_frame->PreviewForm->Canvas().pixelColor(inside);
    EXPECT_GT(drawn.red(), 150);
    EXPECT_LT(std::abs(drawn.red() - drawn.blue()), 20); // grey, not the cream of a message
    SaveImage(m_frame->PreviewForm->Canvas(), "camera_page_preview");
}

TEST_F(CameraPageTest, LeavingWhileTheImageIsPendingCancelsTheRequest) {
    Server().SetImageDelayMs(300);
    const size_t before = Server().ImageRequests().size();
    const QRect image = m_frame->ImageRect(Camera(1));
    m_frame->TreeMouseMove(image.center());
    m_frame->PreviewTimerTimeout();
    EXPECT_TRUE(m_frame->ImagePending);
    ASSERT_TRUE(qztest::WaitServing([&] { return Server().ImageRequests().size() > before; }));
    m_frame->TreeMouseMove(QPoint(image.right() + 200, image.center().y()));
    EXPECT_FALSE(m_frame->ImagePending);
    EXPECT_TRUE(m_frame->PreviewForm->Hidden);
    // Hovered again at once: the late answer of the cancelled request draws nothing.
    m_frame->TreeMouseMove(image.center());
    m_frame->PreviewTimer->stop();
    const QImage waiting = m_frame->PreviewForm->Canvas().copy();
    ASSERT_TRUE(qztest::WaitServing([] { return ClientCameraMgr()->GetImageThreadCount() == 0; }));
    qztest::WaitServing([] { return false; }, 500);
    EXPECT_FALSE(m_frame->ImagePending);
    const QPoint inside = m_frame->PreviewForm->PictureArea().topLeft() + QPoint(20, 20);
    EXPECT_EQ(waiting.pixelColor(inside).rgb(), m_frame->PreviewForm->Canvas().pixelColor(inside).rgb());
}

TEST_F(CameraPageTest, APreviewTheCardCannotDrawShowsTheHardwareMessage) {
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfImagePreviews);
    m_frame->TreeMouseMove(m_frame->ImageRect(Camera(1)).center());
    m_frame->PreviewTimerTimeout();
    ASSERT_TRUE(qztest::WaitServing([&] { return !m_frame->ImagePending; }));
    const QColor shown = m_frame->PreviewForm->Canvas().pixelColor(
        m_frame->PreviewForm->PictureArea().topLeft() + QPoint(3, 3));
    EXPECT_EQ(PreviewBackColor.rgb(), shown.rgb());
    SaveImage(m_frame->PreviewForm->Canvas(), "camera_page_preview_not_supported");
}

TEST_F(CameraPageTest, StatisticsCountTheCamerasPerCurrentServer) {
    m_frame->Tabs->setCurrentIndex(1);
    QApplication::processEvents();
    QPieSeries* pie = m_frame->Chart->PieSeries();
    ASSERT_TRUE(pie);
    double total = 0;
    for (QPieSlice* slice : pie->slices())
        total += slice->value();
    EXPECT_EQ(4.0, total);
    EXPECT_EQ(2, pie->count());
    EXPECT_EQ(QString::fromStdString(s_connection->GetServerName(s_cameras[0].ServerID)),
              pie->slices()[0]->label());
    SavePicture(*m_frame, "camera_page_statistics");
}

TEST_F(CameraPageTest, TheChangeRightShowsTheGroupAndRenameEntries) {
    for (bool allowed : {false, true}) {
        m_item->HasRightProc = [allowed](const std::string& right) {
            return right != "AllAccess/CameraMgr/Change/Cameras" || allowed;
        };
        m_frame->ApplyRights();
        for (QAction* action :
             {m_frame->ChangeNameAction, m_frame->CreateGroupAction, m_frame->DeleteGroupAction,
              m_frame->RenameGroupAction, m_frame->MoveCamerasAction, m_frame->GroupSeparator1})
            EXPECT_EQ(allowed, action->isVisible()) << action->text().toStdString();
        EXPECT_TRUE(m_frame->SelectAllAction->isVisible());
    }
}

TEST_F(CameraPageTest, WithoutTheChangeRightTheSettingsPageIsReadOnly) {
    // An operator who may view cameras and devices but not change cameras, on a connection of its own.
    TQZTestSecurityManager& security = s_site->Site().Security();
    security.SetRoleRights(kQZTestOperatorRoleID,
                           {"AllAccess/CameraMgr/View/Cameras", "AllAccess/DeviceMgr/Devices/View"}, {});
    security.SetActingUser(kQZTestServerOperatorUserID);
    struct TAdminAgain {
        TQZTestSecurityManager& Security;
        ~TAdminAgain() { Security.SetActingUser(kQZTestServerAdminUserID); }
    } adminAgain{security};
    TQZCommunicationSystem client;
    const std::shared_ptr<TQZSiteConnection> site = ConnectTestSite(s_site->Site(), &client);
    ASSERT_FALSE(site->HasRight("AllAccess/CameraMgr/Change/Cameras"));
    m_item->Deactivate();
    m_item->Activate(site, "Devices/Cameras", nullptr);
    for (QAction* action : {m_frame->ChangeNameAction, m_frame->CreateGroupAction, m_frame->RenameGroupAction,
                            m_frame->MoveCamerasAction})
        EXPECT_FALSE(action->isVisible());
    EXPECT_EQ((std::vector<std::string>{"Dome", "Site1", "Lobby", "Storage", "Annex"}), Texts(Root()));
    Select({Camera(1)});
    m_frame->SelectionChanged(Camera(1));
    ASSERT_TRUE(m_frame->CameraPage);
    EXPECT_FALSE(m_frame->CameraPage->NameEdit->isEnabled() && !m_frame->CameraPage->NameEdit->isReadOnly());
    m_item->Deactivate();
    site->Disconnect();
    m_item->Activate(s_connection, "Devices/Cameras", nullptr);
}

TEST_F(CameraPageTest, PopupEntriesFollowTheSelection) {
    Select({Group({"Site1"}), Group({"Lobby"})});
    m_frame->PreparePopup();
    EXPECT_TRUE(m_frame->DeleteGroupAction->isEnabled());
    EXPECT_FALSE(m_frame->RenameGroupAction->isEnabled());
    EXPECT_FALSE(m_frame->CreateGroupAction->isEnabled());
    EXPECT_FALSE(m_frame->ChangeNameAction->isEnabled());
    Select({Camera(1)});
    m_frame->PreparePopup();
    EXPECT_TRUE(m_frame->ChangeNameAction->isEnabled());
    EXPECT_FALSE(m_frame->DeleteGroupAction->isEnabled());
    EXPECT_TRUE(m_frame->CreateGroupAction->isEnabled());
    m_frame->DeselectAll();
    EXPECT_EQ("0 selected", m_frame->Panels[1]->text().toStdString());
    EXPECT_FALSE(m_frame->SettingsArea->isVisible());
}

} // namespace

} // namespace QZCameraManagerControlCenterFrame_test
