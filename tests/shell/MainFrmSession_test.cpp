// The main window's session: command line, connect and disconnect, session lock and power events, and
// the stored client configuration.
#include <QAction>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "comm/QZConfigStorage.h"
#include "shell/program/QZClientContext.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZSessionLockSource.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/shell/ShellFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/support/QZTestWait.h"

namespace MainFrmSession_test {
namespace {

// The camera that "cam one" is expected to resolve to, in whatever case it is typed.
const std::string kCameraID = "{CCCCCCCC-0000-0000-0000-000000000001}";
// Given in GUID form, so the command line must connect by ID and not by name.
const std::string kDescID = "{DDDDDDDD-0000-0000-0000-000000000009}";

// Playback needs the switch, a site, a camera and a time; with fewer arguments or another switch
// the login dialog comes up. Switch, camera name and the final start are matched without regard to
// case. An unknown camera or an unreadable time still connects and still counts as playback from
// the command line, but opens and plays nothing.
TEST(MainFrmCommandLine, ConnectsAsTheCommandLineSays) {
    struct Row {
        std::vector<std::string> args;
        std::string connect;
        bool playback;
        std::string opened; // empty when no camera is opened
        bool plays;
    };
    const std::string open = "OpenCameraInPlayback " + kCameraID;
    const Row rows[] = {
        {{}, "ConnectWithLoginDialog", false, "", false},
        {{"/playback", "Site", "cam one"}, "ConnectWithLoginDialog", false, "", false},
        {{"/other", "Site", "cam one", "2026-03-01T10:00:00"}, "ConnectWithLoginDialog", false, "", false},
        {{"/PLAYBACK", "Site", "CAM ONE", "2026-03-01T10:00:00"}, "ConnectByName Site", true, open, false},
        {{"/playback", kDescID, kCameraID, "2026-03-01T10:00:00", "START"},
         "ConnectByID " + kDescID,
         true,
         open,
         true},
        {{"/playback", "Site", "cam one", "2026-03-01T10:00:00", "stop"},
         "ConnectByName Site",
         true,
         open,
         false},
        {{"/playback", "Site", "nobody", "2026-03-01T10:00:00", "start"},
         "ConnectByName Site",
         true,
         "",
         false},
        {{"/playback", "Site", "cam one", "not a time", "start"}, "ConnectByName Site", true, "", false},
    };
    for (const Row& row : rows) {
        std::string label;
        // Names the failing row in each message, since all rows share the same checks.
        for (const auto& a : row.args)
            label += a + " ";
        MessageBoxScript boxes;
        ShellFakes fakes;
        // Must be set before MakeForm, because the window already connects while it is being made.
        fakes.Connection->DialogConnects = true;
        auto form = fakes.MakeForm(true, row.args);
        EXPECT_TRUE(fakes.J.Has(row.connect)) << label;
        EXPECT_EQ(form->PlaybackFromCommandLine, row.playback) << label;
        // A row without a camera must rule out every open call, whatever the ID, so the else
        // branch counts calls that begin with the name instead of looking for one exact string.
        if (!row.opened.empty())
            EXPECT_TRUE(fakes.J.Has(row.opened)) << label;
        else
            EXPECT_EQ(
                std::count_if(fakes.J.Calls.begin(), fakes.J.Calls.end(),
                              [](const std::string& c) { return c.rfind("OpenCameraInPlayback", 0) == 0; }),
                0)
                << label;
        EXPECT_EQ(fakes.J.Has("PlaybackPlay"), row.plays) << label;
        // Even a bad camera or time is passed over without a message box.
        EXPECT_TRUE(boxes.Boxes.empty()) << label;
    }
}

// Answering No must leave connection, actions and journal as they were; Yes disconnects, and the
// window keeps the site and its displays for a later connect.
TEST(MainFrmDisconnect, AsksUnlessReconnectingAndNoChangesNothing) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    fakes.Connection->DialogConnects = true;
    auto form = fakes.MakeForm(true);
    ASSERT_TRUE(fakes.Connection->Connected);
    EXPECT_FALSE(form->ConnectAction->isEnabled());
    EXPECT_TRUE(form->DisconnectAction->isEnabled());
    EXPECT_EQ(form->StatusPanelText(1), "Test site (127.0.0.1:53540)");
    EXPECT_EQ(form->StatusPanelText(2), "admin");

    // Making the window may already have logged such calls, so the check after No compares with
    // this count and not with zero.
    const int disconnects = fakes.J.Count("DisconnectAll");
    boxes.Answers = {mrNo};
    EXPECT_FALSE(form->Disconnect());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure to disconnect?");
    EXPECT_EQ(boxes.Boxes[0].Buttons, mbYesNo);
    EXPECT_TRUE(fakes.Connection->Connected);
    EXPECT_EQ(fakes.J.Count("DisconnectAll"), disconnects);
    EXPECT_TRUE(form->DisconnectAction->isEnabled());

    boxes.Answers = {mrYes};
    EXPECT_TRUE(form->Disconnect());
    EXPECT_FALSE(fakes.Connection->Connected);
    EXPECT_TRUE(form->ConnectAction->isEnabled());
    EXPECT_FALSE(form->DisconnectAction->isEnabled());
    EXPECT_EQ(form->StatusPanelText(1), "Disconnected");
    // Kept after the disconnect: the next connect compares it with the new site to decide whether
    // the saved displays may come back.
    EXPECT_EQ(form->SiteID, fakes.Connection->Site.SiteID);
    ASSERT_NE(form->Displays, nullptr);
    // The marker comes from the fake display manager, which shows that the layouts were fetched
    // from it during the disconnect and not left over.
    EXPECT_EQ(form->Displays->GetString("Saved", ""), "yes");
    EXPECT_FALSE(fakes.Session->HasSoundThread());
}

// The status bar follows the connection to the site's server, not only the window's connect and
// disconnect: its refresh shows a site whose server went away "Disconnected", and connected again when it
// is back.
TEST(MainFrmConnectionStatus, FollowsTheServerConnectionOnEveryRefresh) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    fakes.Connection->DialogConnects = true;
    auto form = fakes.MakeForm(true);
    ASSERT_TRUE(fakes.Connection->Connected);
    EXPECT_EQ(form->StatusPanelText(1), "Test site (127.0.0.1:53540)");
    // Changes only the server's reachability; Connected stays true, so the text must come from the
    // refresh asking again.
    fakes.Connection->Online = false;
    form->RefreshStatusBar();
    EXPECT_EQ(form->StatusPanelText(1), "Disconnected");
    // The user name goes too, not just the site text, and both return below without a new login.
    EXPECT_EQ(form->StatusPanelText(2), "");
    fakes.Connection->Online = true;
    form->RefreshStatusBar();
    EXPECT_EQ(form->StatusPanelText(1), "Test site (127.0.0.1:53540)");
    EXPECT_EQ(form->StatusPanelText(2), "admin");
    EXPECT_TRUE(boxes.Boxes.empty());
}

// In this mode the page decides: if it refuses to be released, Disconnect returns false and the
// connection stays; once it agrees, the disconnect goes through without a question.
TEST(MainFrmDisconnect, InSystemConfigurationThePageIsReleasedInsteadOfAskedAndARefusalCancels) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    fakes.Connection->DialogConnects = true;
    auto form = fakes.MakeForm(true);
    ASSERT_TRUE(fakes.Connection->Connected);
    form->ControlCenterButtonAction->trigger();
    ASSERT_EQ(form->Mode, mmSystemConfiguration);
    // Entering the mode has logged calls of its own, so only those after this point are examined.
    const size_t before = fakes.J.Calls.size();
    fakes.ControlCentre->Refuse = true;
    EXPECT_FALSE(form->Disconnect());
    EXPECT_TRUE(fakes.Connection->Connected);
    fakes.ControlCentre->Refuse = false;
    EXPECT_TRUE(form->Disconnect());
    EXPECT_FALSE(fakes.Connection->Connected);
    EXPECT_TRUE(boxes.Boxes.empty()) << "no question in System Configuration";
    std::vector<std::string> centre;
    for (size_t i = before; i < fakes.J.Calls.size(); ++i)
        if (fakes.J.Calls[i] == "ReleaseActivePage" || fakes.J.Calls[i] == "LeaveCurrentPage")
            centre.push_back(fakes.J.Calls[i]);
    // One release for the refused attempt and one for the accepted attempt; the page is not left
    // by the other call.
    EXPECT_EQ(centre, (std::vector<std::string>{"ReleaseActivePage", "ReleaseActivePage"}));
}

// Saving the views, disconnecting the site and ending the sound thread all fail in one run. Each
// failure must be logged on its own, which proves that an earlier one does not skip the later
// steps, and Disconnect still returns true.
TEST(MainFrmDisconnect, FailuresAreLoggedAndTheWindowEndsDisconnected) {
    DebugLogCapture log;
    MessageBoxScript boxes;
    ShellFakes fakes;
    fakes.Connection->DialogConnects = true;
    auto form = fakes.MakeForm(true);
    fakes.DisplayManager->ThrowOnSave = true;
    fakes.Connection->ThrowOnDisconnectAll = true;
    fakes.Session->ThrowOnFreeSound = true;
    boxes.Answers = {mrYes};
    EXPECT_TRUE(form->Disconnect());
    EXPECT_TRUE(log.Contains("Error during disconnecting: views unavailable"));
    EXPECT_TRUE(log.Contains("Error during disconnecting, cannot disconnect from site: socket gone"));
    EXPECT_TRUE(log.Contains("Cannot terminate SoundThread during disconnecting: sound device stuck"));
    EXPECT_TRUE(form->ConnectAction->isEnabled());
    EXPECT_FALSE(form->DisconnectAction->isEnabled());
}

// A lock disconnects without asking and remembers the login's description; the unlock reconnects
// with it, without the login dialog.
TEST(MainFrmSessionLock, LockDisconnectsSilentlyAndUnlockReconnectsWithTheSameLogin) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    fakes.Connection->DialogConnects = true;
    auto form = fakes.MakeForm(true);
    ASSERT_TRUE(fakes.Connection->Connected);

    form->SessionChange(WTS_SESSION_LOCK);
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_FALSE(fakes.Connection->Connected);
    EXPECT_EQ(form->ReconnectDescID, fakes.Connection->Description);
    // A second lock keeps the description.
    fakes.Connection->Description = CreateNewGUID();
    // The fake now reports another description. Had the second lock stored it, the first login
    // would be lost and the unlock would connect elsewhere.
    form->SessionChange(WTS_SESSION_LOCK);
    EXPECT_EQ(GUIDToName(form->ReconnectDescID), "{AAAAAAAA-0000-0000-0000-000000000001}");

    const int dialogs = fakes.J.Count("ConnectWithLoginDialog");
    form->SessionChange(WTS_SESSION_UNLOCK);
    // The unlock only queues the reconnect, so nothing has changed until the event loop runs; the
    // wait below serves it.
    EXPECT_TRUE(fakes.Connection->IsConnected() == false); // queued, not yet
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return fakes.J.Has("ConnectWithLastLogin {AAAAAAAA-0000-0000-0000-000000000001}"); }));
    // Compared with the earlier count, because making the window used the dialog once.
    EXPECT_EQ(fakes.J.Count("ConnectWithLoginDialog"), dialogs);
    EXPECT_TRUE(fakes.Connection->Connected);
    // Used up by the reconnect, so no stale login remains for a later unlock.
    EXPECT_TRUE(IsNullGUID(form->ReconnectDescID));
    EXPECT_TRUE(boxes.Boxes.empty());
}

// With no connection there is no login to remember, so the unlock must not connect a user who had
// not been connected.
TEST(MainFrmSessionLock, LockedWhileDisconnectedNothingHappens) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    ASSERT_FALSE(fakes.Connection->Connected);
    // Any further journal entry, whatever it is, fails the test; comparing the size catches calls
    // nobody thought to name.
    const size_t before = fakes.J.Calls.size();
    form->SessionChange(WTS_SESSION_LOCK);
    form->SessionChange(WTS_SESSION_UNLOCK);
    // Whatever the unlock queued has run: nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(IsNullGUID(form->ReconnectDescID));
    EXPECT_EQ(fakes.J.Calls.size(), before);
}

TEST(MainFrmSessionLock, PowerCodesLockAndUnlock) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    // Runs while disconnected, so the codes that lock or unlock have no login to act on and only
    // the return value is tested. Codes such as 1, 3 and 5 must be reported as not handled.
    for (uint32_t code = 0; code <= 18; ++code) {
        const bool handled = code == 0 || code == 2 || code == 4 || code == 6 || code == 7;
        EXPECT_EQ(form->PowerEvent(code), handled) << code;
    }
    // Suspend locks (disconnects), resume unlocks (reconnects).
    fakes.Connection->Connected = true;
    EXPECT_TRUE(form->PowerEvent(4));
    EXPECT_FALSE(fakes.Connection->Connected);
    EXPECT_TRUE(form->PowerEvent(7));
    // As with a session unlock, the reconnect is queued, so the test has to serve the event loop
    // before it can see it.
    ASSERT_TRUE(qztest::WaitServing([&] { return fakes.Connection->Connected; }));
}

// The first connect reaches the site the window remembers and restores its displays with their
// cameras; the second finds a different remembered site, so it clears the alarm list and restores
// nothing.
TEST(MainFrmConnect, AnotherSiteEmptiesTheAlarmListAndRestoresNoDisplays) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    // Set by hand to the site the fake connects to, together with non-null Displays, so that the
    // window takes the connect for a return to the same site.
    form->SiteID = fakes.Connection->Site.SiteID;
    form->Displays = CreateQZData();
    fakes.Connection->DialogConnects = true;
    form->ConnectAction->trigger();
    EXPECT_TRUE(fakes.J.Has("LoadDisplays cameras"));
    EXPECT_FALSE(fakes.J.Has("ClearMonitoringAlarmList"));

    boxes.Answers = {mrYes};
    form->Disconnect();
    // The disconnect has just saved displays again, so the changed ID alone is what must keep them
    // from being restored.
    form->SiteID = CreateNewGUID();
    // Drops the first connect's LoadDisplays entry, which would otherwise make the next check
    // fail.
    fakes.J.Calls.clear();
    form->ConnectAction->trigger();
    EXPECT_FALSE(fakes.J.Has("LoadDisplays cameras"));
    EXPECT_TRUE(fakes.J.Has("ClearMonitoringAlarmList"));
    EXPECT_TRUE(fakes.J.Has("OpenNotifySession"));
}

// Settings stored under the misspelled key must still load, and the next save must write them
// under the corrected one with the same value.
TEST(MainFrmConfig, OlderBandwidthKeyIsReadAndWrittenUnderTheNewName) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    IQZDataPtr config = CreateQZData();
    config->SetGUID("SiteID", fakes.Connection->Site.SiteID);
    config->SetNewQZData("BandwithConfig")->SetInteger("PlaybackBandwidth", 512);
    form->LoadClientConfig(config);
    ASSERT_NE(fakes.BandwidthFrame->Loaded, nullptr);
    EXPECT_EQ(fakes.BandwidthFrame->Loaded->GetInteger("PlaybackBandwidth", 0), 512);
    EXPECT_EQ(form->SiteID, fakes.Connection->Site.SiteID);
    // The loaded configuration had no displays, so none may be made up.
    EXPECT_EQ(form->Displays, nullptr);

    IQZDataPtr saved = form->SaveClientConfig();
    // Fails only if an entry is found and its stored name is the old spelling, so a lookup that
    // also finds the new name under the old one does no harm.
    EXPECT_FALSE(saved->Exists("BandwithConfig") &&
                 saved->GetName(saved->IndexOfName("BandwithConfig")) == "BandwithConfig");
    ASSERT_TRUE(saved->Exists("BandwidthConfig"));
    EXPECT_EQ(saved->GetQZData("BandwidthConfig")->GetInteger("PlaybackBandwidth", 0), 512);
    EXPECT_TRUE(saved->Exists("DisplayTours"));
    EXPECT_EQ(saved->GetGUIDOrNull("SiteID"), fakes.Connection->Site.SiteID);
}

// Without live monitoring the window still stores its site, form and panel settings, but leaves
// out the keys that belong to live displays. A missing key is what is checked, not an empty value.
TEST(MainFrmConfig, WithoutLiveMonitoringTheLiveItemsAreLeftOut) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(false);
    IQZDataPtr saved = form->SaveClientConfig();
    for (const char* key : {"SiteID", "Form", "NavigationPanel", "AlarmPanel", "CameraTreeView"})
        EXPECT_TRUE(saved->Exists(key)) << key;
    for (const char* key : {"Displays", "BandwidthConfig", "DisplayTours"})
        EXPECT_FALSE(saved->Exists(key)) << key;
    // No step here sets a width, so this is what a new window stores by itself.
    EXPECT_EQ(saved->GetQZData("Form")->GetInteger("ControlTreePanelWidth", 0), 185);
}

// Two windows in turn share nothing but the settings store, so whatever the second one shows must
// have been written by the first.
TEST(MainFrmConfig, StoredInTheLocalSettingsAndReadBackByTheNextWindow) {
    // The process ID keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("shellcfg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto store = TQZConfig::CreateEmpty("LocalConfig", (dir / "LocalConfig.qze").string(), "test");
    // A plain pointer to what store owns, which the windows read and write through; it has to stay
    // valid until both are gone.
    LocalConfig = store.get();
    const TGUID site = CreateNewGUID();
    {
        MessageBoxScript boxes;
        ShellFakes fakes;
        auto form = fakes.MakeForm(true);
        form->SiteID = site;
        form->Displays = CreateQZData();
        form->Displays->SetInteger("Monitors", 2);
        // Writes the settings; the fakes and the window are then destroyed before the second
        // window starts.
        form->DoneMainForm();
    }
    {
        MessageBoxScript boxes;
        ShellFakes fakes;
        auto form = fakes.MakeForm(true);
        // Already read back while the window was made, with no connect needed.
        EXPECT_EQ(form->SiteID, site);
        ASSERT_NE(form->Displays, nullptr);
        EXPECT_EQ(form->Displays->GetInteger("Monitors", 0), 2);
        // The layouts come back without cameras at start.
        EXPECT_TRUE(fakes.J.Has("LoadDisplays empty"));
        EXPECT_TRUE(fakes.J.Has("LoadTours"));
    }
    // Cleared before the store is destroyed, so no later test finds a dangling pointer.
    LocalConfig = nullptr;
    store.reset();
    std::filesystem::remove_all(dir);
}

// The ini name is the program's path with its extension replaced, or with .ini added when it has
// none. The setting counts only in its own section; a missing key, section or file gives 0.
TEST(ClientIniFile, HideCameraLostFromTheIniBesideTheProgram) {
    EXPECT_EQ(ProgramIniFileName("/opt/qz/bin/QZClient"), "/opt/qz/bin/QZClient.ini");
    EXPECT_EQ(ProgramIniFileName("/opt/qz/bin/QZClient.exe"), "/opt/qz/bin/QZClient.ini");
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("shellini-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Row {
        const char* content; // null: no file
        int32_t expected;
    };
    int rowNumber = 0;
    for (const Row& row :
         {Row{"[VideoMonitoring]\nHideCameraLost=1\n", 1}, Row{"[VideoMonitoring]\nHideCameraLost=0\n", 0},
          Row{"[VideoMonitoring]\nOther=1\n", 0}, Row{"[Other]\nHideCameraLost=1\n", 0}, Row{nullptr, 0}}) {
        // A file of its own per row: the settings reader keeps what it read of a file while its time and size
        // stay the same, and two rows written within one second differ in neither.
        const auto ini = dir / ("QZClient" + std::to_string(++rowNumber) + ".ini");
        std::filesystem::remove(ini);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // LoadIniFile reads it.
        if (row.content) std::ofstream(ini) << row.content;
        TQZClientContext context;
        // A value no row expects: a 0 afterwards proves that loading wrote the default and did not
        // just leave the old setting in place.
        context.SetHideCameraLost(7);
        LoadIniFile(ini.string(), context);
        EXPECT_EQ(context.HideCameraLostValue(), row.expected) << (row.content ? row.content : "(no file)");
        EXPECT_EQ(context.HideCameraLost(), row.expected != 0);
    }
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace MainFrmSession_test
