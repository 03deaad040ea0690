// Export of recorded video in the running program: the client starts in this process as its main starts it,
// logs in to the test site (which records every camera as qz-testserver does), goes to the Playback page
// (F2), selects two camera channels on the timeline, clicks Export and two rows, and confirms the export
// dialog. A headless manager replays the range into split-capable AVI files (ffprobe reads them) and a
// ".qzv" descriptor, the progress page comes and goes, the audit reaches both servers of the site and the
// Playback page is back at its time. Needs an X server for the program's renderer (xvfb-run).
#include <QApplication>
#include <QCalendarWidget>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/timeline/QZTimeLine.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/display/QZDisplayPanel.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "shell/window/QZMainFrm.h"
#include "shell/display/QZShellDisplayManager.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "tests/shell/PlaybackProgramFixture.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "tests/playback/AviTestSupport.h"
#include "playback/export/QZExportVideoFrm.h"
#include "playback/export/QZPlaybackExport.h"
#include "foundation/QZData.h"
#include <QDateEdit>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeEdit>
#include "video/QZDirectX.h"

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
TQZTimeLine* TimeLine() {
    return qobject_cast<TQZTimeLine*>(g_program->Form->GetTimeLine());
}

void SavePicture(const std::string& name) {
    SaveProgramPicture(*g_program, name);
}

class ExportProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        BeginSuiteProgram(g_program, g_rounds, [](PlaybackProgram& program) {
            return StartPlaybackProgram(program, "playback-export-program",
                                        {{kQZTestMotionDetectorID, "Hall motion"}});
        });
    }
    static void TearDownTestSuite() { EndSuiteProgram(g_program, g_rounds); }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
};

void Click(TQZTimeLine* timeLine, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(
            type, QPointF(at), timeLine->mapToGlobal(QPointF(at)), Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), modifiers);
        QApplication::sendEvent(timeLine, &event);
    }
}

TEST_F(ExportProgramTest, TwoChannelsExportThroughTheDialogIntoFilesAndADescriptor) {
    TMainForm* form = g_program->Form;
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    TQZTimeLine* timeLine = TimeLine();
    ASSERT_NE(timeLine, nullptr);
    form->SetMode(mmLive, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
    Displays()->SetDisplayLayout(0, LayoutMgr->GetQuadLayoutID(), false, false);
    ASSERT_TRUE(
        qztest::WaitServing([] { return !Primary()->IsLayoutPending() && Primary()->GetPaneCount() == 4; }));
    form->PlaybackButtonAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmPlayback && timeLine->isVisible(); }));
    ASSERT_TRUE(
        qztest::WaitServing([&] { return manager->SubDeviceCount() >= 3 && timeLine->ChannelCount() >= 3; }));
    const TUTCTime start = g_program->RecordedUpTo - 52 * 60 * 1000;
    manager->GotoTime(true, true, start);
    ASSERT_TRUE(qztest::WaitServing([&] { return timeLine->GetCurrentTime() / 1000 == start / 1000; }));

    // Two camera channels: the first column, then the second with Ctrl.
    const TQZTimeLineRect area = timeLine->ChannelArea();
    const int middle = (area.Top + area.Bottom) / 2;
    const auto column = [&](int i) { return QPoint(area.Left + i * kTimeLineColumnWidth + 10, middle); };
    Click(timeLine, column(0));
    Click(timeLine, column(1), Qt::ControlModifier);
    ASSERT_EQ(timeLine->GetSelectedChannels().size(), 2u);
    std::vector<std::string> names;
    for (const TGUID& id : timeLine->GetSelectedChannels())
        names.push_back(timeLine->GetChannelName(id));

    // Export, then two rows; the dialog takes a folder of the test's own and a four-second range.
    timeLine->ExportButtonClick();
    ASSERT_NE(timeLine->ExportControl(), nullptr);
    const std::filesystem::path folder = g_program->Home / "exports";
    std::filesystem::create_directories(folder);
    const std::string descriptor = (folder / "both.qzv").string();
    const TUTCTime begin = start / 1000 * 1000 + 1000;
    bool shown = false;
    WhenShown<TQZExportVideoForm>(
        [&](TQZExportVideoForm* dialog) {
            shown = true;
            dialog->SetInterval(begin, begin + 4000);
            dialog->OutputFileEdit->setText(QString::fromStdString(descriptor));
            dialog->OkButton->click();
        },
        20000);
    // The progress page and the timeline's marker follow the export.
    int marked = 0, paged = 0;
    const std::vector<TGUID> selected = timeLine->GetSelectedChannels();
    TQZScopedPlaybackExportHostHook scopedPlaybackExportHostHook([&](TQZPlaybackExportHost& host) {
        host.ProgressMarker = [&, marker = host.ProgressMarker](const TGUID& id, TUTCTime time) {
            if (marker) marker(id, time);
            const TQZTimeLine::TExportControl* control = timeLine->ExportControl();
            if (control && control->GetFollow() && control->MarkerChannel == id && control->MarkerY >= 0 &&
                std::find(selected.begin(), selected.end(), id) != selected.end())
                ++marked;
            if (ExportProgressDialog() && ExportProgressDialog()->isVisible()) ++paged;
        };
    });
    Click(timeLine, QPoint(column(0).x(), middle));
    Click(timeLine, QPoint(column(0).x(), middle + 20));
    EXPECT_TRUE(shown);
    EXPECT_GT(marked, 50);
    EXPECT_EQ(paged, marked);
    EXPECT_EQ(timeLine->ExportControl(), nullptr);
    EXPECT_EQ(ExportProgressDialog(), nullptr);
    EXPECT_TRUE(form->isEnabled());

    // One AVI per camera (ffprobe reads them) and the descriptor naming them without folder.
    ASSERT_TRUE(std::filesystem::exists(descriptor));
    IQZDataPtr tree = CreateQZData();
    tree->LoadFromFile(descriptor);
    const IQZDataPtr files = tree->GetQZData("Files");
    ASSERT_EQ(files->GetCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const std::string name = files->GetQZDataByIndex(i)->GetString("FileName", "");
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find('/'), std::string::npos);
        const std::string path = (folder / name).string();
        ASSERT_TRUE(std::filesystem::exists(path));
        if (avi_test::HasProgram("ffprobe")) {
            const auto out =
                avi_test::RunProgram({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                      "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
            ASSERT_TRUE(out.has_value());
            EXPECT_GT(std::stoi(*out), 10);
        }
    }

    // The audit reached both servers; the Playback page is back at its time.
    for (int32_t server : {0, 1}) {
        std::vector<std::string> events;
        for (const auto& request : g_program->Recordings->Requests("LogEvent"))
            if (request.Server == server) events.push_back(request.Data->GetString("EventName", ""));
        EXPECT_NE(std::find(events.begin(), events.end(), "PlaybackVideoExportStarted"), events.end());
        EXPECT_NE(std::find(events.begin(), events.end(), "PlaybackVideoExported"), events.end());
    }
    EXPECT_EQ(manager->GetTime(), start);
    SavePicture("playback-export-program");
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "playback-export-program");
}
