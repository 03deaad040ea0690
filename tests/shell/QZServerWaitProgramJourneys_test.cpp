// The operator's waits for a server in the running program, each a row of one table: the client starts as
// its main starts it, logs in to the test site that records every camera, and for each journey the test
// server leaves the journey's calls unanswered. Wherever the program waits, the windows paint during the
// wait, the working window offers Cancel, Cancel ends the wait, and the client stays usable: once the server
// answers again the same journey reaches its end. A newly found wait site is one more row. Needs an X server
// for the program's renderer (xvfb-run).
#include <QApplication>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QZServerWait.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/timeline/QZTimeLine.h"
#include "shell/window/MainFrm.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestPlayback.h"
#include "tests/shell/PlaybackProgramFixture.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"

namespace {

PlaybackProgram* g_program = nullptr;
int g_rounds = 0;

TQZTimeLine* TimeLine() {
    return qobject_cast<TQZTimeLine*>(g_program->Form->GetTimeLine());
}

// One journey: Hold keeps its calls unanswered (on) or answers them again, the late ones too (off); Start
// takes the journey's step that waits; Reached tells, once the server answers, that the step reached its
// end (the client is usable).
struct TJourneyRow {
    std::string Name;
    std::function<void(bool on)> Hold;
    std::function<void()> Prepare; // before the calls are held: where the step starts from
    std::function<void()> Start;
    std::function<bool()> Reached;
};

void HoldPlayback(const std::string& command, bool on) {
    g_program->Recordings->SetHoldAnswers(command, on);
}

std::vector<TJourneyRow> Journeys() {
    static TUTCTime played = 0;
    return {
        {"playback start (OpenPlayback)", [](bool on) { HoldPlayback("OpenPlayback", on); },
         [] {
             // From Live: entering playback opens the sessions.
             TMainForm* form = g_program->Form;
             form->SetMode(mmLive, false);
             ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
         },
         [] {
             g_program->Form->PlaybackButtonAction->trigger();
             const TUTCTime at = g_program->RecordedUpTo - 40 * 60 * 1000;
             ClientPlaybackManager()->GotoTime(true, true, at);
             TimeLine()->SetPlayState(false, true);
         },
         [] {
             const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
             if (manager->GetState() != psForward) {
                 played = 0;
                 TimeLine()->SetPlayState(false, true);
                 return false;
             }
             if (!played) played = manager->GetTime();
             return manager->GetTime() > played + 2000;
         }},
    };
}

class ServerWaitProgramJourneyTest : public ::testing::TestWithParam<size_t> {
  protected:
    static void SetUpTestSuite() {
        ++g_rounds;
        if (!std::getenv("DISPLAY") || g_program) return;
        g_program = new PlaybackProgram;
        g_program->StartError =
            StartPlaybackProgram(*g_program, "wait-journeys", {{kQZTestMotionDetectorID, "Hall motion"}});
    }
    static void TearDownTestSuite() {
        if (!g_program || g_rounds < GTEST_FLAG_GET(repeat)) return;
        EndPlaybackProgram(g_program);
    }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
};

TEST_P(ServerWaitProgramJourneyTest, TheWaitPaintsCancelEndsItAndTheJourneyRunsOnceTheServerAnswers) {
    const TJourneyRow row = Journeys()[GetParam()];
    SCOPED_TRACE(row.Name);
    row.Prepare();
    if (HasFatalFailure()) return;
    row.Hold(true);
    bool pressed = false;
    std::string status;
    int paints = 0;
    {
        serverwaitprobe::ServerWaitProbe probe;
        const int64_t cancels = ServerWaitCancelCount();
        row.Start();
        // The step may wait at once or from a queued call: either way the wait ends by the operator's Cancel.
        EXPECT_TRUE(qztest::WaitServing([&] {
            return ServerWaitCancelCount() > cancels && TQZServerWaitLoop::Depth() == 0;
        })) << "no wait was cancelled";
        pressed = probe.Pressed;
        status = probe.Status;
        paints = probe.PaintsDuringWait();
    }
    EXPECT_TRUE(pressed) << "no Cancel offered";
    EXPECT_GE(paints, 2) << "the windows did not paint during the wait";
    EXPECT_EQ(WorkingForm(), nullptr);
    SCOPED_TRACE("the wait said: " + status);
    // The server answers again (the late answers go nowhere): the same journey reaches its end.
    row.Hold(false);
    g_program->Boxes->Boxes.clear();
    row.Prepare();
    row.Start();
    EXPECT_TRUE(qztest::WaitServing(row.Reached)) << "the client is not usable after the Cancel";
}

INSTANTIATE_TEST_SUITE_P(Journeys, ServerWaitProgramJourneyTest,
                         ::testing::Range<size_t>(0, Journeys().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             const std::string text = Journeys()[info.param].Name;
                             for (char c : text)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "wait-journeys");
}
