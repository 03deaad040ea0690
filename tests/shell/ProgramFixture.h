#pragma once
// What the tests that run the whole program in their own process share: a home folder of the process's own,
// the operator's login through the site's login dialog, the test server's second site connected through the
// first site's domain, and a main that gives the offscreen platform screens larger than the main window's
// least size (1024 x 768: the primary display's back buffer takes the monitor's size and must hold every
// pane). Software GL renders on the calling thread: its thread pool, one per process, starves when several
// of these programs run side by side.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/shell/TestClientServices.h"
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
