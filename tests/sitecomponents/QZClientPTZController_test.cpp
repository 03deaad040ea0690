// The PTZ controller: command trees as the camera's server receives them over the test server's
// "SetPTZCommand", time-outs per command type, swallowed failures of single actions, preset creation,
// removal and changes with their errors, and the move thread that sends only the latest pending move.
#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "sitecomponents/QZClientPTZController.h"
#include "testserver/QZTestCameras.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"

namespace QZClientPTZController_test {
namespace {

const TGUID kServer{0x5E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA}};
const int32_t kWaitMs = qztest::kHangGuardMs; // bound of the waits for the server side: the hang guard's

// Runs a real controller against the test camera server, with the installed route in place of the
// client's normal way to a site. The tests then read the requests that the server recorded.
class PTZControllerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        CreateCommunicationManager();
        m_cameras.Register(*m_server);
        // The route captures this local copy and not the fixture, so it shares ownership of the
        // site until it is replaced or undone.
        auto site = m_site;
        m_installs.Set(&SetPTZServerComponentProc,
                       [site](const TGUID& siteID, const TGUID& serverID, const std::string& componentID,
                              const std::string& procName, const IQZDataPtr& data, int32_t timeout) {
                           EXPECT_EQ(site->SiteID, siteID);
                           return site->CallServerComponentProc(serverID, componentID, procName, data,
                                                                timeout);
                       });
        m_controller = std::make_shared<TQZClientPTZControllerBase>(m_site->SiteID, kServer, TestCameraID(3));
        // The third camera is index 2 of the list. Its settings supply the presets that the tests
        // rely on: "Gate" at index 0 and "Door" at index 1.
        IQZDataPtr settings =
            TestCameraRecord(m_cameras.Cameras()[2])->GetQZData("Config")->GetQZData("PTZSettings");
        m_controller->LoadSettings(*settings);
    }
    void TearDown() override {
        // Lets go of a command that is still held, for example after a failed assertion, so that a
        // running send can finish before the controller is destroyed.
        m_cameras.SetHoldCommands(false);
        m_controller.reset();
        m_installs.Undo(); // the route holds the site
        DestroyCommunicationManager();
        SiteComponentFixture::TearDown();
    }
    // A request's "Data" is the command, whose own "Data" holds the parameters; hence the second
    // GetQZData("Data") in the tests. At least one request must have arrived, since back() needs a
    // non-empty list.
    IQZDataPtr LastCommand() { return m_cameras.PTZRequests().back()->GetQZData("Data"); }
    size_t Sent() { return m_cameras.PTZRequests().size(); }

    TQZTestInstalls m_installs;
    TQZTestCameraManager m_cameras{BuildTestCameras({kServer})};
    std::shared_ptr<TQZClientPTZControllerBase> m_controller;
};

// The item names and text forms of a tree, in order: "Name=value;".
std::string Shape(const IQZDataPtr& data) {
    // Keeps a missing tree apart from an empty one, which gives an empty text.
    if (!data) return "nil";
    std::string text;
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        const TQZVariant value = data->GetVariantByIndex(i);
        // Stays empty for a value of another type, which then shows as "Name=;". Doubles are cut
        // to four characters of their six-decimal text: 1.5 becomes "1.50", -1 becomes "-1.0" and
        // -10 becomes "-10.". Digits beyond that are not compared.
        std::string shown;
        if (auto* s = std::get_if<std::string>(&value))
            shown = *s;
        else if (auto* b = std::get_if<bool>(&value))
            shown = *b ? "true" : "false";
        else if (auto* n = std::get_if<int32_t>(&value))
            shown = std::to_string(*n);
        else if (auto* d = std::get_if<double>(&value))
            shown = std::to_string(*d).substr(0, 4);
        // An item without a name shows as "=value;", as in "=Home;".
        text += data->GetName(i) + "=" + shown + ";";
    }
    return text;
}

} // namespace

TEST_F(PTZControllerTest, ActionsReachTheCamerasServerAsCommandTrees) {
    struct Row {
        std::function<void(IQZClientPTZController&)> action;
        const char* commandType;
        const char* data;
    };
    // The expected texts follow the key order of the tree, not the order of the arguments:
    // Step(ptzLeft, 5, true) puts Continuous before Speed. GoHome travels as ptzLoadPreset for
    // "home" with an extra unnamed item, and EnterOSDMenu carries no data.
    const Row rows[] = {
        {[](auto& c) { c.Step(ptzLeft, 5, true); }, "ptzStep", "Direction=ptzLeft;Continuous=true;Speed=5;"},
        {[](auto& c) { c.Zoom(ptzZoomContinous, 1.5); }, "ptzZoom", "Type=ptzZoomContinous;Value=1.50;"},
        {[](auto& c) { c.Focus(-1); }, "ptzFocus", "FocusSpeed=-1.0;"},
        {[](auto& c) { c.Iris(2); }, "ptzIris", "IrisSpeed=2.00;"},
        {[](auto& c) { c.SetPosition(1, 2, 3); }, "ptzSetPosition", "Pan=1.00;Tilt=2.00;Zoom=3.00;"},
        {[](auto& c) { c.SelectCenterPoint(4, 5); }, "ptzSelectCenterPoint", "Pan=4.00;Tilt=5.00;"},
        {[](auto& c) { c.SelectZoomArea(0.25f, 0.5f, 0.75f, 1); }, "ptzSelectZoomArea",
         "X1=0.25;Y1=0.50;X2=0.75;Y2=1.00;"},
        {[](auto& c) { c.GoHome(); }, "ptzLoadPreset", "PresetName=home;=Home;"},
        {[](auto& c) { c.LoadPreset("Door", false); }, "ptzLoadPreset", "PresetName=Door;"},
        {[](auto& c) { c.SetPresetIndex(4); }, "ptzSetPresetIndex", "PresetIndex=4;"},
        {[](auto& c) { c.GotoPresetIndex(2); }, "ptzGotoPresetIndex", "PresetIndex=2;"},
        {[](auto& c) { c.EnterOSDMenu(); }, "ptzEnterOSDMenu", "nil"},
    };
    for (const Row& row : rows) {
        row.action(*m_controller);
        const IQZDataPtr request = m_cameras.PTZRequests().back();
        const IQZDataPtr command = request->GetQZData("Data");
        EXPECT_EQ(row.commandType, command->GetString("CommandType", "")) << row.commandType;
        // Looks the name up first because GetQZData would add a missing child, and a command
        // without data could then not be told from one with an empty tree.
        const int32_t dataIndex = command->IndexOfName("Data");
        EXPECT_EQ(row.data, Shape(dataIndex < 0 ? nullptr : command->GetQZDataByIndex(dataIndex)))
            << row.commandType;
        // The envelope is the same for all commands: the camera, the sending host and the command
        // itself.
        EXPECT_EQ((std::vector<std::string>{"CameraID", "ClientID", "Data"}), request->GetNames());
        EXPECT_EQ(TestCameraID(3), request->GetGUIDOrNull("CameraID"));
        EXPECT_EQ(CommunicationManager->GetHostID(), request->GetGUIDOrNull("ClientID"));
        EXPECT_EQ(kServer, m_site->LastServerID); // "CallRegisteredProcLocal" on the camera's server
    }
    // The loop looks only at the latest request, so this count is what shows that no action sent
    // more than one.
    EXPECT_EQ(std::size(rows), Sent());
}

TEST_F(PTZControllerTest, SetConfigWaitsLongerAndSingleActionsSwallowFailures) {
    std::vector<int32_t> timeouts;
    // Takes the place of the fixture's route and records the time-out of each call. It holds
    // timeouts by reference, so it must be replaced before the test ends, as is done below.
    SetPTZServerComponentProc([&](const TGUID&, const TGUID&, const std::string&, const std::string&,
                                  const IQZDataPtr&, int32_t timeout) -> IQZDataPtr {
        timeouts.push_back(timeout);
        return CreateQZData();
    });
    IQZDataPtr result;
    // An empty answer still counts as success; only the tree itself has to be there.
    EXPECT_TRUE(m_controller->ExecuteCommand(ptzSetConfig, nullptr, result));
    EXPECT_NE(nullptr, result);
    m_controller->ExecuteCommand(ptzGetConfig, nullptr, result);
    m_controller->ApplyPresetChanges({}, {}, {}, {});
    // In call order: ptzSetConfig gets 360, ptzGetConfig and the preset changes get 300.
    EXPECT_EQ((std::vector<int32_t>{360, 300, 300}), timeouts);

    SetPTZServerComponentProc(nullptr);
    {
        DebugLogCapture log;
        m_controller->Step(ptzUp, 1, false); // nothing to send it through: swallowed and logged
        EXPECT_FALSE(m_controller->ExecuteCommand(ptzGetConfig, nullptr, result));
        // The variable held the answer of an earlier call, so null here shows that a failed call
        // clears it.
        EXPECT_EQ(nullptr, result);
        EXPECT_TRUE(log.Contains("No connection manager."));
    }
}

TEST_F(PTZControllerTest, AServerFailureOfASingleActionIsInvisibleToTheCaller) {
    m_cameras.SetFailingCommands({"ptzZoom"});
    DebugLogCapture log;
    // The request does reach the server, which refuses it. Zoom returns normally all the same, and
    // the log is the only trace.
    m_controller->Zoom(ptzZoomStep, 1);
    EXPECT_EQ(1u, Sent());
    EXPECT_TRUE(log.Contains("PTZ command failed: ptzZoom"));
}

TEST_F(PTZControllerTest, PresetsAreCreatedAndRemovedWithTheirErrors) {
    // Turns the outcome into a text, so that a missing exception shows up as a readable mismatch.
    // Exceptions of other types are not caught and fail the test.
    auto message = [&](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const EPTZControlException& e) {
            return e.what();
        }
        return "no exception";
    };
    // "Door" is already in the loaded settings, so the name is refused before anything is sent.
    EXPECT_EQ("Preset name already exists.", message([&] { m_controller->CreatePreset("Door", false); }));
    EXPECT_EQ(0u, Sent());

    m_controller->CreatePreset("Yard", false);
    EXPECT_EQ("ptzCreatePreset", LastCommand()->GetString("CommandType", ""));
    // The new preset goes behind "Gate" and "Door", at index 2, and has -1 as its position.
    ASSERT_EQ(2, m_controller->IndexOfPreset("Yard"));
    EXPECT_EQ(-1, m_controller->GetPresetPosition(2));
    // The command is sent, but the count below stays at 3: Gate, Door and Yard.
    m_controller->CreatePreset("home", true); // a home preset is not listed
    EXPECT_EQ("PresetName=home;=Home;", Shape(LastCommand()->GetQZData("Data")));
    EXPECT_EQ(3, m_controller->GetPresetCount());

    m_controller->RemovePreset("Door");
    EXPECT_EQ("PresetName=Door;", Shape(LastCommand()->GetQZData("Data")));
    EXPECT_EQ(-1, m_controller->IndexOfPreset("Door"));

    // The local list changes only once the server has accepted. After a refusal "Porch" is not
    // added and "Gate" keeps index 0.
    m_cameras.SetFailingCommands({"ptzCreatePreset", "ptzRemovePreset"});
    EXPECT_EQ("Failed to create PTZ preset.", message([&] { m_controller->CreatePreset("Porch", false); }));
    EXPECT_EQ(-1, m_controller->IndexOfPreset("Porch"));
    EXPECT_EQ("Failed to remove PTZ preset.", message([&] { m_controller->RemovePreset("Gate"); }));
    EXPECT_EQ(0, m_controller->IndexOfPreset("Gate"));
}

TEST_F(PTZControllerTest, PresetChangesTravelInOneCommandAndReportWhatTheServerRefused) {
    // The first list names the presets the server could not remove, the second those it could not
    // rename.
    m_cameras.SetPresetChangesAnswer({"A"}, {"B", "C"});
    try {
        // "X" is also to be deleted, but the answer does not name it, so it stays out of the
        // message. The order list comes before the added presets here, while the tree below has
        // "Added" before "PresetOrder".
        m_controller->ApplyPresetChanges({"A", "X"}, {{"B", "B2"}, {"C", "C2"}}, {"Gate", "Door"},
                                         {{"New", 7}});
        // Reached only when no exception was thrown.
        ADD_FAILURE();
    } catch (const EPTZControlException& e) {
        // Both kinds of refusal share one exception, with an empty line between them. Renames are
        // listed by their old names.
        EXPECT_STREQ("Could not remove the following presets: \n\r   A\n\r"
                     "\n\r"
                     "Could not rename the following presets: \n\r   B\n\r   C\n\r",
                     e.what());
    }
    const IQZDataPtr data = LastCommand()->GetQZData("Data");
    EXPECT_EQ("ptzPresetChanges", LastCommand()->GetString("CommandType", ""));
    EXPECT_EQ((std::vector<std::string>{"Deleted", "Renamed", "Added", "PresetOrder"}), data->GetNames());
    EXPECT_EQ("=A;=X;", Shape(data->GetQZData("Deleted")));
    EXPECT_EQ("B=B2;C=C2;", Shape(data->GetQZData("Renamed")));
    EXPECT_EQ("Name=New;Position=7;", Shape(data->GetQZData("Added")->GetQZDataByIndex(0)));
    EXPECT_EQ("=Gate;=Door;", Shape(data->GetQZData("PresetOrder")));

    // With nothing left unremoved, the message drops the first part together with the empty line.
    m_cameras.SetPresetChangesAnswer({}, {"B"});
    try {
        m_controller->ApplyPresetChanges({}, {{"B", "B2"}}, {}, {});
        ADD_FAILURE();
    } catch (const EPTZControlException& e) {
        EXPECT_STREQ("Could not rename the following presets: \n\r   B\n\r", e.what());
    }
    // An answer without refusals makes the call return true, even when all four lists are empty.
    m_cameras.SetPresetChangesAnswer({}, {});
    EXPECT_TRUE(m_controller->ApplyPresetChanges({}, {}, {}, {}));
}

TEST_F(PTZControllerTest, MovesDuringASlowSendCollapseIntoTheLastOne) {
    // The server keeps the first move's send waiting, so the moves that follow meet a busy thread.
    m_cameras.SetHoldCommands(true);
    m_controller->Move(0.5f, 0);
    // The first move has to be on its way before the others start; otherwise they could replace it
    // while it is still pending.
    ASSERT_TRUE(m_cameras.WaitForPTZRequests(1, kWaitMs));
    // Each move replaces the one still pending, so of the ten only (10, -10) is left to send.
    for (int i = 1; i <= 10; ++i)
        m_controller->Move(float(i), -float(i));
    m_cameras.SetHoldCommands(false);
    ASSERT_TRUE(m_cameras.WaitForPTZRequests(2, kWaitMs));
    // One more move shows that nothing else was pending: it arrives as the third command.
    m_controller->Move(0.25f, 0.25f);
    // Had one of the moves 1 to 9 been queued, it would arrive ahead of this one, and the values
    // checked for the second or third request would not match.
    ASSERT_TRUE(m_cameras.WaitForPTZRequests(3, kWaitMs));
    const auto requests = m_cameras.PTZRequests();
    ASSERT_EQ(3u, requests.size());
    const IQZDataPtr second = requests[1]->GetQZData("Data");
    EXPECT_EQ("ptzMove", second->GetString("CommandType", ""));
    EXPECT_EQ("DirXPercent=10.0;DirYPercent=-10.;", Shape(second->GetQZData("Data")));
    EXPECT_EQ("DirXPercent=0.25;DirYPercent=0.25;", Shape(requests[2]->GetQZData("Data")->GetQZData("Data")));
}

} // namespace QZClientPTZController_test
