// The timeline in the running program: the client starts in this process as its main starts it, with the
// timeline installed as the main frame's time line, logs in to the test site, and its Playback page shows the
// timeline at the current time; Live hides it. Needs an X server for the program's renderer (run under
// xvfb-run); a picture of the window goes to test-output/.
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "playback/QZPlaybackModule.h"
#include "playback/timeline/QZTimeLine.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/window/QZMainFrm.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/QZTestOutput.h"

namespace {

struct TimeLineProgram : TestProgram {
    IQZClientServices Services;

    std::string Start() {
        BeginTestProgram(*this, "timeline-program");
        Site = std::make_unique<TQZTestClientSite>();
        Site->Start();
        return StartTestProgram(*this, Services,
                                [](TQZModuleRegistry& modules) { modules.Add(CreateTimeLineModule()); });
    }
    void End() { EndTestProgram(*this, Services); }
};
TimeLineProgram* g_program = nullptr;

// The program starts once per process (it cannot start a second time in one process): a repeated run keeps
// it from the first round and ends it after the last.
class TimeLineProgramTest : public ProgramSuiteTest<TimeLineProgram, &g_program, true> {};

TEST_F(TimeLineProgramTest, ThePlaybackPageShowsTheTimeline) {
    TMainForm* form = g_program->Form;
    auto* timeLine = qobject_cast<TQZTimeLine*>(form->GetTimeLine());
    ASSERT_NE(timeLine, nullptr) << "the main frame kept the stand-in";
    const TUTCTime before = GetUTCNow();
    form->SetMode(mmPlayback, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return timeLine->isVisible(); }));
    EXPECT_GE(timeLine->GetCurrentTime(), before);
    EXPECT_LE(timeLine->GetCurrentTime(), GetUTCNow());
    EXPECT_EQ(timeLine->width(), 8 * 21 + 29);
    EXPECT_GT(timeLine->ChannelArea().Height(), 0);
    EXPECT_EQ(timeLine->TimeToY(timeLine->GetCurrentTime()), timeLine->CurrentTimeY());
    EXPECT_FALSE(timeLine->ScreenImage().isNull());
    QCoreApplication::processEvents();
    const std::filesystem::path dir = TestOutputDir();
    std::filesystem::create_directories(dir);
    form->grab().save(QString::fromStdString((dir / "TimeLine_program_playback.png").string()));

    form->SetMode(mmLive, false);
    EXPECT_TRUE(qztest::WaitServing([&] { return !timeLine->isVisible(); }));
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "timeline-program");
}
