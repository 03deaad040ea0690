// The camera's PTZ controller and auto-PTZ controller against PTZ cameras of a test site: commands go through
// the camera, preset errors become an error box and false, an answer whose "Result" is not "Ok" counts as
// none, and the auto-PTZ state follows the server only through answered commands.
#include <gtest/gtest.h>

#include "sitecomponents/QZClientCameraPTZ.h"
#include "tests/sitecomponents/PTZSiteFixture.h"

namespace QZClientCameraPTZ_test {
namespace {

// The tests that use this fixture read error boxes as data, so a test can check how many were
// shown, in what order and with what text.
class ClientCameraPTZTest : public PTZSiteFixture {
  protected:
    void SetUp() override {
        // An override replaces the base SetUp, so the base must be called explicitly or the site
        // would not be prepared.
        PTZSiteFixture::SetUp();
        TQZClientCameraUIHooks hooks;
        // The text is copied into a string here because what() points into the exception, which
        // may be gone once the hook returns.
        hooks.ShowException = [this](const std::exception& e) { m_errors.push_back(e.what()); };
        SetClientCameraUIHooks(hooks);
    }
    // Texts in the order shown. GoogleTest builds a new fixture object for each test, so the list
    // starts empty every time.
    std::vector<std::string> m_errors;
};

} // namespace

TEST(ClientCameraPTZ, WithoutACameraNoControllerIsMade) {
    EXPECT_EQ("Cannot create PTZ controller for unkonow object!",
              ErrorTextOf([] { CreateClientPTZController(nullptr); }));
}

TEST(ClientCameraPTZ, APresetNameHasAtMost31Characters) {
    EXPECT_TRUE(CheckForValidPresetName(std::string(31, 'a')));
    EXPECT_FALSE(CheckForValidPresetName(std::string(32, 'a')));
    // The check sets an upper limit only, so an empty name passes.
    EXPECT_TRUE(CheckForValidPresetName(""));
    // Characters, not bytes: 31 two-byte letters pass.
    std::string umlauts;
    // Each round adds one UTF-8 letter of two bytes, so the name has 31 characters in 62 bytes. A
    // limit counted in bytes would refuse it.
    for (int i = 0; i < 31; ++i)
        umlauts += "\xC3\xA4";
    EXPECT_TRUE(CheckForValidPresetName(umlauts));
    EXPECT_FALSE(CheckForValidPresetName(umlauts + "a"));
}

TEST_F(ClientCameraPTZTest, EveryCameraOwnsAControllerThatSendsThroughIt) {
    const TQZClientPTZControllerPtr controller = Controller(1);
    ASSERT_TRUE(controller);
    EXPECT_EQ(Camera(1).get(), controller->GetCamera());
    EXPECT_EQ(2, controller->GetPresetCount()); // from the record
    // Index 4 lies beyond the two listed presets and still goes out unchanged: the controller does
    // not check it against its list.
    controller->GotoPresetIndex(4);
    const auto commands = m_ptz->Commands("ptzGotoPresetIndex");
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(4, commands[0]->GetInteger("PresetIndex", -1));
    const auto requests = m_ptz->Requests("SetPTZCommand");
    // The camera and client IDs are read from the enclosing SetPTZCommand request, while
    // PresetIndex is read from the command itself.
    EXPECT_EQ(TQZTestPTZCameras::CameraID(1), requests.back()->GetGUIDOrNull("CameraID"));
    EXPECT_EQ(CommunicationManager->GetHostID(), requests.back()->GetGUIDOrNull("ClientID"));
}

TEST_F(ClientCameraPTZTest, HomeIsSentWithItsFlagAndNeverListed) {
    const TQZClientPTZControllerPtr controller = Controller(1);
    EXPECT_TRUE(controller->CreatePreset("Home", true));
    const auto created = m_ptz->Commands("ptzCreatePreset");
    ASSERT_EQ(1u, created.size());
    EXPECT_EQ("Home", created[0]->GetString("PresetName", ""));
    EXPECT_TRUE(TQZTestPTZCameras::HasHomeFlag(created[0]));
    // Creating Home succeeds, yet the name is not found and the count stays at 2.
    EXPECT_EQ(-1, controller->IndexOfPreset("Home"));
    EXPECT_EQ(2, controller->GetPresetCount());

    EXPECT_TRUE(controller->CreatePreset("Porch", false));
    EXPECT_FALSE(TQZTestPTZCameras::HasHomeFlag(m_ptz->Commands("ptzCreatePreset")[1]));
    // The two presets from the record hold indexes 0 and 1, so Porch is appended at 2. Had Home
    // been listed, Porch would be at 3.
    EXPECT_EQ(2, controller->IndexOfPreset("Porch"));
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(ClientCameraPTZTest, PresetErrorsAreShownAndGiveFalse) {
    const TQZClientPTZControllerPtr controller = Controller(1);
    // A name already listed: nothing is sent.
    EXPECT_FALSE(controller->CreatePreset("Door", false));
    EXPECT_TRUE(m_ptz->Commands("ptzCreatePreset").empty());
    // An answer without "Ok" is no answer.
    m_ptz->SetPTZResult("Failed");
    EXPECT_FALSE(controller->CreatePreset("Porch", false));
    // Porch was sent, unlike Door, but without an accepted answer the name is not added to the
    // list.
    EXPECT_EQ(1u, m_ptz->Commands("ptzCreatePreset").size());
    EXPECT_EQ(-1, controller->IndexOfPreset("Porch"));
    EXPECT_FALSE(controller->RemovePreset("Door"));
    EXPECT_EQ(0, controller->IndexOfPreset("Door"));
    EXPECT_FALSE(controller->ApplyPresetChanges({"Door"}, {}, {"Gate"}, {}));
    // Four calls fail but only three texts appear: ApplyPresetChanges returns false here without a
    // box. The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<std::string>{"Preset name already exists.", "Failed to create PTZ preset.",
                                        "Failed to remove PTZ preset."}),
              m_errors);
}

TEST_F(ClientCameraPTZTest, PresetsTheServerKeptAreNamedInOneBox) {
    m_ptz->SetPresetChangesAnswer({"Door"}, {"Gate"});
    EXPECT_FALSE(Controller(1)->ApplyPresetChanges({"Door"}, {{"Gate", "Yard"}}, {"Door", "Gate"}, {}));
    ASSERT_EQ(1u, m_errors.size());
    // A failed rename is listed under the old name, Gate, not the wanted Yard. An extra line break
    // separates the two sections.
    EXPECT_EQ("Could not remove the following presets: \n\r   Door\n\r\n\r"
              "Could not rename the following presets: \n\r   Gate\n\r",
              m_errors[0]);
}

TEST_F(ClientCameraPTZTest, AnAnswerWithSettingsUpdatesTheController) {
    m_ptz->SetAnswerSettings(true);
    const TQZClientPTZControllerPtr controller = Controller(2);
    EXPECT_TRUE(controller->ApplyPresetChanges({"Left"}, {}, {"Right", "Up"}, {{"Up", 3}}));
    EXPECT_EQ(-1, controller->IndexOfPreset("Left"));
    // Up is second in the third argument, hence index 1. The assertion stops the test before the
    // position is read at that fixed index.
    ASSERT_EQ(1, controller->IndexOfPreset("Up"));
    EXPECT_EQ(3, controller->GetPresetPosition(1));
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(ClientCameraPTZTest, TheAutoPTZStateFollowsOnlyAnsweredCommands) {
    const IQZClientAutoPTZControllerPtr autoPTZ = Controller(1)->GetAutoPTZController();
    EXPECT_FALSE(autoPTZ->GetAutoPTZEnabled());
    autoPTZ->SetAutoPTZEnabled(false); // the known state: nothing is sent
    EXPECT_TRUE(m_ptz->Commands("ptzSetAutoPTZState").empty());

    autoPTZ->SetAutoPTZEnabled(true);
    EXPECT_TRUE(autoPTZ->GetAutoPTZEnabled());
    EXPECT_TRUE(m_ptz->GetAutoPTZEnabled());
    autoPTZ->SetAutoPTZEnabledForTest(true); // always sent, with the calibration flag
    const auto states = m_ptz->Commands("ptzSetAutoPTZState");
    // One command comes from the switch to true and one from the test call, which is sent although
    // the state is already true.
    ASSERT_EQ(2u, states.size());
    EXPECT_FALSE(states[0]->Exists("OpenForTestCalibrate"));
    EXPECT_TRUE(states[1]->GetBoolean("OpenForTestCalibrate", false));

    // A refused command leaves the state.
    m_ptz->SetPTZResult("Busy");
    autoPTZ->SetAutoPTZEnabled(false);
    EXPECT_TRUE(autoPTZ->GetAutoPTZEnabled());
    autoPTZ->RefreshAutoPTZState();
    EXPECT_TRUE(autoPTZ->GetAutoPTZEnabled());

    // A refresh reads the server's state.
    m_ptz->SetPTZResult("Ok");
    // This changes the server side only; the controller still holds true until the refresh. The
    // result has to be "Ok" again first, or the refresh would be ignored.
    m_ptz->SetAutoPTZEnabled(false);
    autoPTZ->RefreshAutoPTZState();
    EXPECT_FALSE(autoPTZ->GetAutoPTZEnabled());
}

TEST_F(ClientCameraPTZTest, FixedPointCommandsCarryTheirData) {
    const IQZClientAutoPTZControllerPtr autoPTZ = Controller(1)->GetAutoPTZController();
    const TGUID fixed = TQZTestPTZCameras::CameraID(3);
    // The rectangles run left, top, right, bottom, so the first has Right 3 and the second Bottom
    // 8. Eight different numbers make a swapped field or rectangle show up.
    autoPTZ->SaveFixedPoint(fixed, m_site->GetSiteID(), 2, {1, 2, 3, 4}, true, {5, 6, 7, 8});
    autoPTZ->MoveToPoint(fixed, 100, 200);
    autoPTZ->SetDefaultPosition(true, 30, false);
    // If no command was sent, at(0) throws and the test fails cleanly, where an index operator
    // would read past the end.
    const IQZDataPtr saved = m_ptz->Commands("ptzSaveFixedPoint").at(0);
    EXPECT_EQ(fixed, saved->GetGUIDOrNull("FixedCameraID"));
    EXPECT_EQ(2, saved->GetInteger("PointIndex", -1));
    EXPECT_EQ(3, saved->GetQZData("FixedPeopleRect")->GetInteger("Right", 0));
    EXPECT_EQ(8, saved->GetQZData("PTZPeopleRect")->GetInteger("Bottom", 0));
    EXPECT_EQ(200, m_ptz->Commands("ptzMoveToPoint").at(0)->GetInteger("PointY", 0));
    EXPECT_EQ(30, m_ptz->Commands("ptzSetDefaultPosition").at(0)->GetInteger("WaitBeforeJumpSec", 0));
}

} // namespace QZClientCameraPTZ_test
