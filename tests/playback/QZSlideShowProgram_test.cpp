// The slide show in the running program: the client starts in this process as its main starts it (the
// timeline, the playback links, the slide show's private manager and the slide-show page installed), logs in
// to the test site, which records every camera as qz-testserver does, and the operator goes to the Playback
// page with the site's cameras on the displays and picks the "Slideshow" tab. The displayed cameras become
// rows whose stills fetch their recorded pictures from the site; a double click on a still goes back to the
// "Playback" tab at the still's time. Needs an X server for the program's renderer (xvfb-run); the window's
// picture with the slide show goes to test-output/.
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTabBar>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/QZSlideShowFrm.h"
#include "playback/timeline/QZTimeLine.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/display/QZDisplay.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "shell/display/QZShellDisplayManager.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "tests/shell/PlaybackProgramFixture.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"

namespace {

PlaybackProgram* g_program = nullptr;
// The program starts once per process: a repeated run keeps it from the first round and ends it after the
// last.
int g_rounds = 0;

TQZShellDisplayManager* Displays() {
    return ProgramDisplays(*g_program);
}
TQZDisplay* Primary() {
    return ProgramPrimary(*g_program);
}
TQZSlideShowFrame* Page() {
    return dynamic_cast<TQZSlideShowFrame*>(g_program->Form->SlideShowFrame.get());
}

// The window with the slide show's picture over its panel.
void SavePicture(TQZSlideShow& show, const std::string& name) {
    TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(show.SwapChainId());
    TQZScreenPanel* panel = Page()->Panel();
    if (!chain || !chain->SwapChain || !panel) {
        const QImage none;
        SaveProgramPicture(*g_program, name, &none);
        return;
    }
    const QImage picture = show.Device()->GetDevice()->ReadSurface(chain->SwapChain->BackBuffer());
    SaveProgramPicture(*g_program, name, &picture, panel);
}

std::string StartProgram(PlaybackProgram& program) {
    // The "playback" module gives the tab its page and the slide show its headless playback manager.
    const std::string error = StartPlaybackProgram(program, "slideshow-program", {});
    if (!error.empty()) return error;
    if (!Page()) return "the slide-show tab kept the stand-in";
    return {};
}

class SlideShowProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BeginSuiteProgram(g_program, g_rounds,
                          [](PlaybackProgram& program) { return StartProgram(program); });
    }
    static void TearDownTestSuite() { EndSuiteProgram(g_program, g_rounds); }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
};

TEST_F(SlideShowProgramTest,
       TheSlideshowTabShowsTheDisplayedCamerasRecordingsAndADoubleClickGoesBackToPlayback) {
    TMainForm* form = g_program->Form;
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    // Live: the quad of the site's cameras; then the Playback page, back in the recordings.
    form->SetMode(mmLive, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
    Displays()->SetDisplayLayout(0, LayoutMgr->GetQuadLayoutID(), false, false);
    ASSERT_TRUE(
        qztest::WaitServing([] { return !Primary()->IsLayoutPending() && Primary()->GetPaneCount() == 4; }));
    form->PlaybackButtonAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmPlayback; }));
    std::vector<TGUID> shown;
    ASSERT_TRUE(qztest::WaitServing([&] {
        shown = form->DisplayManager->GetShownCameras();
        return shown.size() >= 3 && manager->SubDeviceCount() >= 3;
    })) << shown.size()
        << " cameras shown";
    const TUTCTime entered = g_program->RecordedUpTo - 40 * 60 * 1000;
    manager->GotoTime(true, true, entered);
    ASSERT_TRUE(qztest::WaitServing([&] { return manager->GetTime() / 1000 == entered / 1000; }));

    // The "Slideshow" tab: the page enters with the displayed cameras as rows, centred on the playback time.
    form->PlaybackTabSet->setCurrentIndex(1);
    TQZSlideShowFrame* page = Page();
    TQZSlideShow* show = page->SlideShow();
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(form->DisplayManager->IsSlideShowActive());
    EXPECT_EQ(form->DisplayPageList->currentWidget(), form->SlideShowPage);
    EXPECT_EQ(form->StatusPanelText(5), "SlideShow");
    EXPECT_EQ(show->GetCentreTime(), entered);
    ASSERT_EQ(show->ChannelCount(), int32_t(std::min<size_t>(shown.size(), 4)));
    for (int32_t i = 0; i < show->ChannelCount(); ++i)
        EXPECT_EQ(show->GetChannel(i)->GetCameraID(), shown[size_t(i)]) << i;

    // The stills of the first row that lie in the recordings get their pictures from the site.
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0));
    qzslideshow::TQZSlideShowFramePtr recorded;
    ASSERT_TRUE(qztest::WaitServing([&] {
        for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
            const auto still = row->GetFrame(i);
            const TQZFloatRect r = still->GetRect();
            if (still->GetState() == qzslideshow::fsShown && r.Left > 30 &&
                r.Right < page->Panel()->width() - 30) {
                recorded = still;
                return true;
            }
        }
        return false;
    }));
    EXPECT_LE(recorded->GetImageTime(), recorded->GetTime());
    EXPECT_GT(recorded->GetImageTime(), g_program->RecordedUpTo - 2 * 3600 * 1000 - 1000);

    // Hovered, the still shows in the preview; a double click goes back to playback at its picture's time.
    TQZScreenPanel* panel = page->Panel();
    const QPointF on(recorded->GetRect().CenterX, recorded->GetRect().CenterY);
    QCursor::setPos(panel->mapToGlobal(on.toPoint()));
    const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, on, panel->mapToGlobal(on), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &event);
    };
    ASSERT_TRUE(qztest::WaitServing([&] {
        send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
        return show->HotStill() == recorded;
    }));
    EXPECT_EQ(show->PreviewStill(), recorded);
    show->Render(true);
    SavePicture(*show, "slideshow-program");
    const TUTCTime pictureTime = recorded->GetImageTime();
    row.reset();
    recorded.reset();
    send(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(qztest::WaitServing([&] { return page->SlideShow() == nullptr; }));
    EXPECT_FALSE(form->DisplayManager->IsSlideShowActive());
    EXPECT_EQ(form->PlaybackTabSet->currentIndex(), 0);
    EXPECT_EQ(form->DisplayPageList->currentWidget(), form->PlaybackPage);
    EXPECT_EQ(form->StatusPanelText(5), "");
    EXPECT_TRUE(qztest::WaitServing([&] { return std::llabs(manager->GetTime() - pictureTime) < 1000; }))
        << manager->GetTime() - pictureTime;
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "slideshow-program");
}
