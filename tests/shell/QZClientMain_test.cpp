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
    std::vector<std::string> Steps;
    std::string Fault;

    void Step(const std::string& name) {
        Steps.push_back(name);
        if (name == Fault) throw ETestFault("fault in " + name);
    }
    void ClientExceptionHandlerInit() override { Step("ClientExceptionHandlerInit"); }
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
    void InitClientPlaybackMgr(QWidget*, QWidget*) override { Step("InitClientPlaybackMgr"); }

    void StopCommunicationManager() override { Step("StopCommunicationManager"); }
    void DoneMainForm(TMainForm*) override { Step("DoneMainForm"); }
    void StopStreamReader() override { Step("StopStreamReader"); }
    void StopVideoMonitoring() override { Step("StopVideoMonitoring"); }
    void StopEventMonitoring() override { Step("StopEventMonitoring"); }
    void DoneStreamReader() override { Step("DoneStreamReader"); }
    void DoneClientPlaybackMgr() override { Step("DoneClientPlaybackMgr"); }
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
    void DoneMessages() override { Steps.push_back("DoneMessages"); }
};

const std::vector<std::pair<std::string, std::string>> kDoneSteps = {
    {"StopCommunicationManager", "Cannot stop CommunicationManager: "},
    {"DoneMainForm", "Cannot terminate MainForm: "},
    {"StopStreamReader", "Cannot stop StreamReader: "},
    {"StopVideoMonitoring", "Cannot stop VideoMonitoring: "},
    {"StopEventMonitoring", "Cannot stop EventMonitoring: "},
    {"DoneStreamReader", "Cannot terminate StreamReader: "},
    {"DoneClientPlaybackMgr", "Cannot terminate ClientPlaybackMgr: "},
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
    order.push_back("DoneMessages");
    for (const auto& [name, prefix] : kDoneSteps) {
        DebugLogCapture log;
        RecordingServices services;
        services.Fault = name;
        ClientDone(services, nullptr);
        EXPECT_EQ(services.Steps, order) << name;
        EXPECT_TRUE(log.Contains(prefix + "ETestFault: fault in " + name)) << name;
        EXPECT_EQ(log.Count("Cannot "), 1) << name;
    }
}

// A failing step ends the start: the later steps never run, and what the steps begun so far (the failing one
// too) brought up is taken down by their own shut-down steps in ClientDone's order, so that nothing of the
// start (its threads above all) outlives it.
TEST(ClientInit, AFailingStepEndsStartUpAndTakesDownEveryStepBegunInShutDownOrder) {
    const std::vector<std::string> initSteps = {"ClientExceptionHandlerInit",
                                                "ApplyBranding",
                                                "InitMessages",
                                                "CommonInit",
                                                "InitLocalStorages",
                                                "InitDirectX",
                                                "LoadIniFile",
                                                "CreateCommunicationManager",
                                                "CreateClientConnectionManager",
                                                "InitClientMulticast",
                                                "InitClientNotify",
                                                "InitClientMonitorModule",
                                                "InitStreamReader",
                                                "StartVideoMonitoring",
                                                "StartEventMonitoring",
                                                "InitClientCameraMgr",
                                                "InitClientPlaybackMgr"};
    struct TRow {
        std::string Fault;
        std::vector<std::string> TakenDown;
    };
    const TRow rows[] = {
        {"ClientExceptionHandlerInit", {"ClientExceptionHandlerDone"}},
        {"InitLocalStorages",
         {"DoneLocalStorages", "ClientExceptionHandlerDone", "CommonDone", "DoneMessages"}},
        {"StartVideoMonitoring",
         {"StopCommunicationManager", "StopStreamReader", "StopVideoMonitoring", "DoneStreamReader",
          "DoneClientMonitorModule", "DoneClientNotify", "DoneClientMulticast",
          "ReleaseClientConnectionManager", "FreeCommunicationManager", "DoneLocalStorages",
          "ClientExceptionHandlerDone", "CommonDone", "FinalizeDirectX", "DoneMessages"}},
        // The last step: everything but the window's own end, which belongs to its deferred start.
        {"InitClientPlaybackMgr",
         {"StopCommunicationManager", "StopStreamReader", "StopVideoMonitoring", "StopEventMonitoring",
          "DoneStreamReader", "DoneClientPlaybackMgr", "DoneClientCameraMgr", "DoneClientMonitorModule",
          "DoneClientNotify", "DoneClientMulticast", "ReleaseClientConnectionManager",
          "FreeCommunicationManager", "DoneLocalStorages", "ClientExceptionHandlerDone", "CommonDone",
          "FinalizeDirectX", "DoneMessages"}},
    };
    for (const TRow& row : rows) {
        MessageBoxScript boxes;
        RecordingServices services;
        services.Fault = row.Fault;
        EXPECT_FALSE(ClientInit(services, nullptr)) << row.Fault;
        std::vector<std::string> expected(initSteps.begin(),
                                          std::find(initSteps.begin(), initSteps.end(), row.Fault) + 1);
        expected.insert(expected.end(), row.TakenDown.begin(), row.TakenDown.end());
        EXPECT_EQ(services.Steps, expected) << row.Fault;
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
    struct TFailingDone : RecordingServices {
        void DoneStreamReader() override {
            Steps.push_back("DoneStreamReader");
            throw ETestFault("stuck connect");
        }
    } failing;
    failing.Fault = "InitClientCameraMgr";
    EXPECT_FALSE(ClientInit(failing, nullptr));
    EXPECT_TRUE(log.Contains("Cannot terminate StreamReader: ETestFault: stuck connect")) << log.Text();
    EXPECT_EQ(failing.Steps.back(), "DoneMessages");
    EXPECT_NE(std::find(failing.Steps.begin(), failing.Steps.end(), "ReleaseClientConnectionManager"),
              failing.Steps.end());
}

TEST(CommonInit, TheClientTakesTheCompanyNameFromTheBranding) {
    EXPECT_EQ(CompanyNameForKind(akServer), "Quorvane");
    // Without a branding file the client's company name is empty.
    TQZScopedDataFolder noBrandingFolder(::testing::TempDir() + "/no-branding-here");
    FreeQZClientOEMHandler();
    EXPECT_EQ(CompanyNameForKind(akClient), "");
    FreeQZClientOEMHandler();
}

} // namespace

} // namespace QZClientMain_test
