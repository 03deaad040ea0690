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
#include "playback/timeline/QZTimeLine.h"
#include "shell/MainFrm.h"
#include "shell/QZClientMain.h"
#include "shell/QZClientProgram.h"
#include "shell/QZMainFrm.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/QZTestOutput.h"

namespace {

struct TimeLineProgram {
    std::unique_ptr<TQZTestClientSite> Site;
    std::unique_ptr<MessageBoxScript> Boxes;
    IQZClientServices Services;
    TMainForm* Form = nullptr;
    std::string StartError;
    std::filesystem::path Home;
};
TimeLineProgram* g_program = nullptr;
// The program starts once per process (it cannot start a second time in one process): a repeated run keeps
// it from the first round and ends it after the last.
int g_rounds = 0;

std::string StartProgram(TimeLineProgram& program) {
    program.Home = MakeProgramHome("timeline-program");
    ClientProgramInit("test");
    InitializeQZLibException();
    program.Site = std::make_unique<TQZTestClientSite>();
    program.Site->Start();
    WriteTestClientConfig(program.Home.string(), kDefaultCompanyName, program.Site->Site().Server(0).Port());
    setenv("XDG_DATA_HOME", program.Home.c_str(), 1);
    program.Boxes = std::make_unique<MessageBoxScript>();
    // As the program's main does before its start.
    InstallTimeLine();
    program.Form = ClientProgramStart(program.Services, {});
    if (!program.Form) return "the program did not start";
    const int logins = LoginThroughDialog(
        [&] { ClientProgramShow(program.Form); },
        [&] { return program.Form->ConnectionManager && program.Form->ConnectionManager->IsConnected(); });
    if (logins < 0) return "not connected";
    return {};
}

class TimeLineProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ++g_rounds;
        if (!std::getenv("DISPLAY") || g_program) return;
        g_program = new TimeLineProgram;
        g_program->StartError = StartProgram(*g_program);
    }
    static void TearDownTestSuite() {
        if (!g_program || g_rounds < GTEST_FLAG_GET(repeat)) return;
        if (g_program->Form) ClientProgramEnd(g_program->Services, g_program->Form);
        g_program->Site.reset();
        ResetMainFormFactories();
        std::error_code ec;
        std::filesystem::remove_all(g_program->Home, ec);
        delete g_program;
        g_program = nullptr;
    }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
};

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
