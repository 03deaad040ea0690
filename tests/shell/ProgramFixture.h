#pragma once
// What the tests that run the whole program in their own process share: a home folder of the process's own,
// the operator's login through the site's login dialog, the program's start against the test site and its
// end (TestProgram), a suite over one program shared by its tests (ProgramSuiteTest), the test server's
// second site connected through the first site's domain, and a main that gives the offscreen platform
// screens larger than the main window's least size (1024 x 768: the primary display's back buffer takes the
// monitor's size and must hold every pane). Software GL renders on the calling thread: its thread pool, one
// per process, starves when several of these programs run side by side.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "comm/QZConnectionManager.h"
#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZKindModules.h"
#include "shell/program/QZModules.h"
#include "shell/window/MainFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZSiteConnectionLoginDialog.h"

// An empty home folder of this process's own (the tests run as processes of their own, side by side).
inline std::filesystem::path MakeProgramHome(const std::string& prefix) {
    const std::filesystem::path home =
        std::filesystem::path(::testing::TempDir()) / (prefix + "-home-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    return home;
}

// Runs show (the program's window shown) while the operator types the password into every login dialog,
// until connected() holds (a connect that fails on a loaded machine leaves the dialog open for another try).
// Each login typed is progress: the wait gives up only when neither a connect nor a further login came for
// the hang guard's five minutes. Gives how many logins were typed; -1 when not connected (an open dialog is
// closed).
inline int LoginThroughDialog(const std::function<void()>& show, const std::function<bool()>& connected) {
    int logins = 0;
    bool typing = false;
    QTimer operatorTimer;
    operatorTimer.setInterval(20);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TQZSiteConnectionLoginDialog*>(QApplication::activeModalWidget());
        if (!dialog || typing) return;
        typing = true;
        ++logins;
        dialog->PasswordEdit->setText("admin");
        QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
        typing = false;
    });
    operatorTimer.start();
    show();
    const bool ok = qztest::WaitServingProgressing(
        connected, [&] { return int64_t(logins); }, qztest::kHangGuardMs);
    operatorTimer.stop();
    if (ok) return logins;
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    return -1;
}

// What a test that runs the whole program holds of it: the test site it logs in to, the script that answers
// its message boxes, its modules (the detector and device kinds, the shell, and the page modules the test
// adds, as the program lists them), its main window, what went wrong at its start (empty: nothing) and its
// home folder. A test's program adds what else it runs beside them.
struct TestProgram {
    std::unique_ptr<TQZTestClientSite> Site;
    std::unique_ptr<MessageBoxScript> Boxes;
    std::unique_ptr<TQZModuleRegistry> Modules;
    TQZShellModule* Shell = nullptr;
    TMainForm* Form = nullptr;
    std::string StartError;
    std::filesystem::path Home;
};

// The program's first steps as its main takes them, in an empty home of the process's own (homePrefix).
inline void BeginTestProgram(TestProgram& program, const std::string& homePrefix) {
    program.Home = MakeProgramHome(homePrefix);
    ClientProgramInit("test");
    InitializeQZLibException();
}

// The home made ready for the program's start against its site: the site's first server in the client
// configuration there, the home the desktop's data folder, the message boxes answered by a script.
inline void PrepareTestProgramHome(TestProgram& program) {
    WriteTestClientConfig(program.Home.string(), kDefaultCompanyName, program.Site->Site().Server(0).Port());
    setenv("XDG_DATA_HOME", program.Home.c_str(), 1);
    program.Boxes = std::make_unique<MessageBoxScript>();
}

// Adds the page modules a test's program runs beside the shell (the program's own,
// client/QZClientModules.cpp).
using TAddTestModules = std::function<void(TQZModuleRegistry& modules)>;

// The program's modules stopped (the shell's shutdown runs ClientDone), as the program's end stops them.
inline void StopTestProgram(TestProgram& program) {
    program.Form = nullptr;
    program.Shell = nullptr;
    if (!program.Modules) return;
    try {
        program.Modules->Stop();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    program.Modules.reset();
}

// The program's modules started (the shell's ClientInit among them) and its window shown, and the operator
// logged in through the login dialog. An empty text once connected, else what failed (with the last message
// box the program opened).
inline std::string LaunchTestProgram(TestProgram& program, IQZClientServices& services,
                                     const TAddTestModules& addModules = {}) {
    program.Modules = std::make_unique<TQZModuleRegistry>();
    program.Modules->Add(CreateAnalyticsModule());
    program.Modules->Add(CreateDevicesModule());
    auto shell = std::make_unique<TQZShellModule>(services, std::vector<std::string>{});
    program.Shell = shell.get();
    program.Modules->Add(std::move(shell));
    if (addModules) addModules(*program.Modules);
    try {
        program.Modules->Start();
    } catch (const std::exception& e) {
        program.Modules.reset();
        program.Shell = nullptr;
        return "the program did not start: " + std::string(e.what()) +
               (program.Boxes->Boxes.empty() ? std::string() : ": " + program.Boxes->Boxes.back().Text);
    }
    program.Form = program.Shell->Form();
    TMainForm* form = program.Form;
    const int logins =
        LoginThroughDialog([&] { ClientProgramShow(form); },
                           [&] { return form->ConnectionManager && form->ConnectionManager->IsConnected(); });
    if (logins < 0) return "not connected";
    return {};
}

// The program started against its site (started by then) from its home with the page modules addModules
// adds, and logged in. An empty text once connected.
inline std::string StartTestProgram(TestProgram& program, IQZClientServices& services,
                                    const TAddTestModules& addModules = {}) {
    PrepareTestProgramHome(program);
    return LaunchTestProgram(program, services, addModules);
}

// The program ended (when it started), its site stopped and its home removed.
inline void EndTestProgram(TestProgram& program, IQZClientServices&) {
    StopTestProgram(program);
    program.Site.reset();
    std::error_code ec;
    std::filesystem::remove_all(program.Home, ec);
}

// A suite over one program that the test program's tests share, kept in the test file's pointer Global (its
// helpers read it): Program derives from TestProgram and has Start (an empty text once the program runs)
// and End. The suite starts it before its first test and ends it after its last; OncePerProcess keeps it
// from the first round of a repeated run and ends it after the last (for a program that cannot start twice
// in one process). Without an X server every test is skipped; a failed start fails every test with its
// text.
template <class Program, Program** Global, bool OncePerProcess = false>
class ProgramSuiteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ++s_rounds;
        if (!std::getenv("DISPLAY") || *Global) return;
        *Global = new Program;
        (*Global)->StartError = (*Global)->Start();
    }
    static void TearDownTestSuite() {
        if (!*Global || (OncePerProcess && s_rounds < GTEST_FLAG_GET(repeat))) return;
        (*Global)->End();
        delete *Global;
        *Global = nullptr;
    }
    void SetUp() override {
        if (!*Global) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ((*Global)->StartError, "");
    }

  private:
    static inline int s_rounds = 0;
};

// The test server's second site, connected the way the client connects further sites (the primary site's
// domain read, then ConnectSite), once the registry knows its cameras (a hang guard's bound: the connect
// arrives in one step, however slowly).
inline bool ConnectSecondSite() {
    const IQZConnectionManagerPtr manager = GetConnectionManager();
    if (!manager) return false;
    if (!manager->GetSiteConnection(kQZTestSecondSiteID)) {
        manager->RefreshRootSite();
        manager->ConnectSite(kQZTestSecondSiteID);
    }
    return qztest::WaitServing(
        [] {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            return registry && registry->GetSiteCamera(kQZTestSecondSiteID, TestCameraID(7)) != nullptr &&
                   registry->GetSiteCamera(kQZTestSecondSiteID, TestCameraID(5)) != nullptr;
        },
        qztest::kHangGuardMs);
}

// screens: how many screens side by side; the first is the primary one, each further one (800 x 600, so its
// software rendering costs less) gets an additional display of the program.
inline int RunProgramTests(int argc, char** argv, const std::string& screenName, int screens = 1) {
    setenv("LP_NUM_THREADS", "0", 0);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::filesystem::path config;
    if (!platform || std::string(platform) == "offscreen") {
        config = std::filesystem::temp_directory_path() /
                 ("qz-" + screenName + "-screen-" + std::to_string(getpid()) +
                  ".json"); // one per process: runs overlap
        std::ofstream file(config);
        file << R"({"screens": [)";
        for (int i = 0; i < screens; ++i)
            file << (i ? ", " : "") << R"({"name": ")" << screenName << (i ? "-" + std::to_string(i + 1) : "")
                 << R"(", "x": )" << (i ? 1280 + 800 * (i - 1) : 0) << R"(, "y": 0, "width": )"
                 << (i ? 800 : 1280) << R"(, "height": )" << (i ? 600 : 1024) << R"(, "logicalDpi": 96})";
        file << "]}";
        file.close();
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    }
    QApplication app(argc, argv);
    if (!config.empty()) std::filesystem::remove(config); // read by the platform plugin at start
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
