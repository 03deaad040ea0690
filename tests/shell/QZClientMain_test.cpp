// Start-up and shut-down of the client: the order of the steps, the log texts of failing shut-down steps,
// a failing start-up step, and the company name of the common start-up.
#include "shell/program/QZClientMain.h"

#include <algorithm>

#include "shell/program/QZCommonMain.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/shell/ShellFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDrawUtils.h"

namespace QZClientMain_test {
namespace {

// Records every step; the step named Fault raises.
class RecordingServices : public IQZClientServices {
  public:
    // Names in call order. A step that raises is in the list too, because Step records it before
    // it throws.
    std::vector<std::string> Steps;
    std::string Fault;

    // The name is pushed before the fault is raised, so a failing step counts as begun. The
    // expected lists below rely on this: with Fault set to "InitDirectX", "InitDirectX" is still
    // the last start step recorded.
    void Step(const std::string& name) {
        Steps.push_back(name);
        if (name == Fault) throw ETestFault("fault in " + name);
    }
    void ClientExceptionHandlerInit() override { Step("ClientExceptionHandlerInit"); }
    // The form is ignored here and in DoneMainForm, which is why the tests can pass nullptr for
    // it.
    void ApplyBranding(TMainForm*) override { Step("ApplyBranding"); }
    void InitMessages() override { Step("InitMessages"); }
    void CommonInit() override { Step("CommonInit"); }
    void InitLocalStorages() override { Step("InitLocalStorages"); }
    void InitDirectX() override { Step("InitDirectX"); }
    void LoadIniFile() override { Step("LoadIniFile"); }
    void CreateCommunicationManager() override { Step("CreateCommunicationManager"); }
    void CreateClientConnectionManager() override { Step("CreateClientConnectionManager"); }
    void InitClientMulticast() override { Step("InitClientMulticast"); }
    void InitClientNotify() override { Step("InitClientNotify"); }
    void InitClientMonitorModule() override { Step("InitClientMonitorModule"); }
    void InitStreamReader() override { Step("InitStreamReader"); }
    void StartVideoMonitoring() override { Step("StartVideoMonitoring"); }
    void StartEventMonitoring() override { Step("StartEventMonitoring"); }
    void InitClientCameraMgr() override { Step("InitClientCameraMgr"); }

    void StopCommunicationManager() override { Step("StopCommunicationManager"); }
    void DoneMainForm(TMainForm*) override { Step("DoneMainForm"); }
    void StopStreamReader() override { Step("StopStreamReader"); }
    void StopVideoMonitoring() override { Step("StopVideoMonitoring"); }
    void StopEventMonitoring() override { Step("StopEventMonitoring"); }
    void DoneStreamReader() override { Step("DoneStreamReader"); }
    void DoneClientCameraMgr() override { Step("DoneClientCameraMgr"); }
    void DoneClientMonitorModule() override { Step("DoneClientMonitorModule"); }
    void DoneClientNotify() override { Step("DoneClientNotify"); }
    void DoneClientMulticast() override { Step("DoneClientMulticast"); }
    void ReleaseClientConnectionManager() override { Step("ReleaseClientConnectionManager"); }
    void FreeCommunicationManager() override { Step("FreeCommunicationManager"); }
    void DoneLocalStorages() override { Step("DoneLocalStorages"); }
    void ClientExceptionHandlerDone() override { Step("ClientExceptionHandlerDone"); }
    void CommonDone() override { Step("CommonDone"); }
    void FinalizeDirectX() override { Step("FinalizeDirectX"); }
    // Pushes directly instead of going through Step, so Fault can't make it raise. It has no row
    // in kDoneSteps for the same reason: there is no failure text to check.
    void DoneMessages() override { Steps.push_back("DoneMessages"); }
};

// The rows stand in the order ClientDone must run them, and the first test compares that order
// exactly. The prefixes are matched literally, down to the trailing space, so a changed log text
// or a moved step has to be changed here as well.
const std::vector<std::pair<std::string, std::string>> kDoneSteps = {
    {"StopCommunicationManager", "Cannot stop CommunicationManager: "},
    {"DoneMainForm", "Cannot terminate MainForm: "},
    {"StopStreamReader", "Cannot stop StreamReader: "},
    {"StopVideoMonitoring", "Cannot stop VideoMonitoring: "},
    {"StopEventMonitoring", "Cannot stop EventMonitoring: "},
    {"DoneStreamReader", "Cannot terminate StreamReader: "},
    {"DoneClientCameraMgr", "Cannot terminate ClientCameraMgr: "},
    {"DoneClientMonitorModule", "Cannot terminate ClientMonitorModule: "},
    {"DoneClientNotify", "Cannot terminate ClientNofify: "},
    {"DoneClientMulticast", "Cannot terminate ClientMulticast: "},
    {"ReleaseClientConnectionManager", "Cannot terminate ClientConnectionManager: "},
    {"FreeCommunicationManager", "Cannot terminate CommunicationManager: "},
    {"DoneLocalStorages", "Cannot terminate LocalStorages: "},
    {"ClientExceptionHandlerDone", "Cannot terminate ExceptionHandler: "},
    {"CommonDone", "Cannot terminate Common: "},
    {"FinalizeDirectX", "Cannot finalize DirectX: "},
};

TEST(ClientDone, AFailingStepIsLoggedWithItsPrefixAndEveryLaterStepStillRuns) {
    std::vector<std::string> order;
    for (const auto& [name, prefix] : kDoneSteps)
        order.push_back(name);
    // DoneMessages closes the shut-down, after the sixteen steps that have a prefix.
    order.push_back("DoneMessages");
    // Each turn has its own log and services and exactly one failing step, so neither the recorded
    // steps nor the log count carries over from the turn before.
    for (const auto& [name, prefix] : kDoneSteps) {
        DebugLogCapture log;
        RecordingServices services;
        services.Fault = name;
        ClientDone(services, nullptr);
        EXPECT_EQ(services.Steps, order) << name;
        // The logged line is the prefix, the exception's class and its message, for example
        // "Cannot stop StreamReader: ETestFault: fault in StopStreamReader".
        EXPECT_TRUE(log.Contains(prefix + "ETestFault: fault in " + name)) << name;
        // All the prefixes start with "Cannot ", so a count of one shows that the fault was logged
        // once and that no other step failed because of it.
        EXPECT_EQ(log.Count("Cannot "), 1) << name;
    }
}

// A step a module adds after the shell's (the playback manager's) is taken down in its own place of
// ClientDone's order, not after the shell's steps: there between the stream reader and the camera registry.
TEST(ClientDone, AModulesStepIsTakenDownInItsPlaceOfTheOrder) {
    RecordingServices services;
    TQZStartSteps steps = ClientStartSteps(services);
    // An added step carries its name, its start call and its shut-down entries. Each entry has a
    // place in the order, a log prefix and a call. The lambdas hold services by reference, so it
    // has to outlive steps.
    steps.push_back({"InitClientPlaybackMgr",
                     [&](TMainForm*) { services.Step("InitClientPlaybackMgr"); },
                     {{cdDoneClientPlaybackMgr, "Cannot terminate ClientPlaybackMgr: ", [&] {
                           services.Step("DoneClientPlaybackMgr");
                       }}}});
    StopStartSteps(steps, services, nullptr);
    // Gives the index of the first record with that name, or the size of the list when the step
    // never ran.
    const auto at = [&](const std::string& name) {
        return std::find(services.Steps.begin(), services.Steps.end(), name) - services.Steps.begin();
    };
    EXPECT_EQ(at("DoneClientPlaybackMgr"), at("DoneStreamReader") + 1);
    EXPECT_EQ(at("DoneClientCameraMgr"), at("DoneClientPlaybackMgr") + 1);
    // 16 steps with a prefix, the added one and DoneMessages make 18. A start call run by mistake
    // would also be recorded and break the count.
    EXPECT_EQ(services.Steps.size(), kDoneSteps.size() + 2); // DoneMessages too
}

// A failing step ends the start: the later steps never run, and every step begun so far (the failing one too)
// is undone, newest first, each by its own shut-down steps, so that nothing of the start (its threads above
// all) outlives it. A table over every step.
TEST(ClientInit, AFailingStepEndsStartUpAndUndoesEveryStepBegunNewestFirst) {
    // Each step with the shut-down steps that undo it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> units = {
        {"ClientExceptionHandlerInit", {"ClientExceptionHandlerDone"}},
        {"ApplyBranding", {}},
        {"InitMessages", {"DoneMessages"}},
        {"CommonInit", {"CommonDone"}},
        {"InitLocalStorages", {"DoneLocalStorages"}},
        {"InitDirectX", {"FinalizeDirectX"}},
        {"LoadIniFile", {}},
        {"CreateCommunicationManager", {"StopCommunicationManager", "FreeCommunicationManager"}},
        {"CreateClientConnectionManager", {"ReleaseClientConnectionManager"}},
        {"InitClientMulticast", {"DoneClientMulticast"}},
        {"InitClientNotify", {"DoneClientNotify"}},
        {"InitClientMonitorModule", {"DoneClientMonitorModule"}},
        {"InitStreamReader", {"StopStreamReader", "DoneStreamReader"}},
        {"StartVideoMonitoring", {"StopVideoMonitoring"}},
        {"StartEventMonitoring", {"StopEventMonitoring"}},
        {"InitClientCameraMgr", {"DoneClientCameraMgr"}},
    };
    std::vector<std::string> initSteps;
    for (const auto& [name, undo] : units)
        initSteps.push_back(name);
    {
        RecordingServices names;
        std::vector<std::string> listed;
        // Only the names are read and no step is run. A step added to ClientStartSteps without a
        // row in units fails here, before the table is used.
        for (const TQZStartStep& step : ClientStartSteps(names))
            listed.push_back(step.Name);
        EXPECT_EQ(listed, initSteps) << "each step is named after the services method it runs";
    }
    for (size_t failing = 0; failing < units.size(); ++failing) {
        // A failing start shows a message box. The script answers it, so the test doesn't wait for
        // a person.
        MessageBoxScript boxes;
        RecordingServices services;
        services.Fault = units[failing].first;
        EXPECT_FALSE(ClientInit(services, nullptr)) << services.Fault;
        // The slice includes the failing step. With failing = 2 it holds
        // ClientExceptionHandlerInit, ApplyBranding and InitMessages.
        std::vector<std::string> expected(initSteps.begin(), initSteps.begin() + failing + 1);
        // The index is tested before it is decremented, so the body sees failing down to 0 and the
        // unsigned value is never used after wrapping. Units go backwards, but the steps inside a
        // unit keep their order: the communication manager is stopped, then freed. For failing = 2
        // this adds DoneMessages, nothing for ApplyBranding, then ClientExceptionHandlerDone.
        for (size_t i = failing + 1; i-- > 0;)
            expected.insert(expected.end(), units[i].second.begin(), units[i].second.end());
        EXPECT_EQ(services.Steps, expected) << services.Fault;
    }

    DebugLogCapture log;
    RecordingServices all;
    EXPECT_TRUE(ClientInit(all, nullptr));
    EXPECT_EQ(all.Steps, initSteps) << "nothing is taken down after a start that went through";
    EXPECT_TRUE(log.Contains("Creating ClientConnectionManager..."));
}

// A shut-down step that fails while a failed start is taken down is logged as ClientDone logs it, and the
// steps after it still run.
TEST(ClientInit, AFailingTakeDownIsLoggedWithItsPrefixAndTheOthersStillRun) {
    MessageBoxScript boxes;
    DebugLogCapture log;
    // Fault holds a single name and is needed for the start step, so the second failure comes from
    // an override. It records itself before throwing, as Step does.
    struct TFailingDone : RecordingServices {
        void DoneStreamReader() override {
            Steps.push_back("DoneStreamReader");
            throw ETestFault("stuck connect");
        }
    } failing;
    // The last start step fails, so every step has begun and the whole take-down runs, with
    // DoneStreamReader in the middle of it.
    failing.Fault = "InitClientCameraMgr";
    EXPECT_FALSE(ClientInit(failing, nullptr));
    EXPECT_TRUE(log.Contains("Cannot terminate StreamReader: ETestFault: stuck connect")) << log.Text();
    EXPECT_EQ(failing.Steps.back(), "ClientExceptionHandlerDone") << "the first step is undone last";
    // Newest first, this step comes after DoneStreamReader, so finding it shows that the take-down
    // went on past the failure.
    EXPECT_NE(std::find(failing.Steps.begin(), failing.Steps.end(), "ReleaseClientConnectionManager"),
              failing.Steps.end());
}

TEST(CommonInit, TheClientTakesTheCompanyNameFromTheBranding) {
    EXPECT_EQ(CompanyNameForKind(akServer), "Quorvane");
    // Without a branding file the client's company name is empty.
    TQZScopedDataFolder noBrandingFolder(::testing::TempDir() + "/no-branding-here");
    // Drops a handler made before the folder was switched, so that the lookup below can't be
    // answered from branding loaded earlier.
    FreeQZClientOEMHandler();
    EXPECT_EQ(CompanyNameForKind(akClient), "");
    // Drops the handler again, so that one made while the branding was absent doesn't stay for
    // later tests.
    FreeQZClientOEMHandler();
}

} // namespace

} // namespace QZClientMain_test
