// A start of the program's modules (the program's own list) that fails late, in the playback manager's step,
// the last of ClientInit, after the manager was made: the program ends with exit code 1, the failure shown
// once, and no thread the start made is left running under the foundation's end.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/QZClientModules.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZThreadPool.h"
#include "playback/QZClientPlaybackLinks.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZFailedStart_test {
namespace {

// The process's threads less the pool's: an idle pool thread ends by itself after a while without work.
int OwnThreadCount() {
    int tasks = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++tasks;
    return tasks - SystemThreadPool().ThreadCount();
}

// The program's steps with its playback manager's (client/QZClient.cpp), the desktop's left out; with
// FailInPlayback the playback step raises after its own work.
class PlaybackStepServices : public ProgramServices {
  public:
    bool FailInPlayback = false;
    void InitClientPlaybackMgr(QWidget* timeLine, QWidget* monthCalendar) override {
        ClientPlaybackMgrStartStep(timeLine, monthCalendar);
        if (FailInPlayback) throw QZException("no playback manager");
    }
    void DoneClientPlaybackMgr() override { ClientPlaybackMgrDoneStep(); }
};

TEST(FailedStart, AStartFailingInThePlaybackManagersStepLeavesNoThreadOfItsOwnRunning) {
    // A whole start and stop first: what Qt and the libraries keep once made is there before the count.
    {
        PlaybackStepServices services;
        TQZModuleRegistry modules;
        AddClientModules(modules, services, {});
        ASSERT_EQ(RunClientProgram(modules, [] { return 0; }), 0);
    }
    const int before = OwnThreadCount();

    MessageBoxScript boxes;
    PlaybackStepServices services;
    services.FailInPlayback = true;
    TQZModuleRegistry modules;
    AddClientModules(modules, services, {});
    EXPECT_EQ(RunClientProgram(modules,
                               [] {
                                   ADD_FAILURE() << "no message loop after a failed start";
                                   return 0;
                               }),
              1);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("no playback manager"), std::string::npos) << boxes.Boxes[0].Text;
    int after = 0;
    EXPECT_TRUE(qztest::WaitUntil([&] { return (after = OwnThreadCount()) <= before; }))
        << after - before << " threads of the start still run";
}

} // namespace
} // namespace QZFailedStart_test
