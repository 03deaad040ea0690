// The export dialog and the progress page: captions and limits, the period pickers, default names, the
// options each tab gives, the close query and the exporters made on OK.
#include "playback/export/QZExportVideoFrm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include "foundation/QZSysUtils.h"
#include "testserver/QZTestStreams.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZDialogs.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/QZTestOutput.h"

namespace QZExportVideoFrmForm_test {
namespace {

// Site shared by the cameras that Camera() makes, so within a test they differ only by id and
// name.
constexpr TGUID kSite{0x61, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds a camera from a record holding just two fields. The id goes into the first part of the
// GUID and the rest is fixed, so ids 1 and 2 give two distinct cameras.
TQZBaseClientCameraPtr Camera(const std::string& name, uint32_t id) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", TGUID{id, 0x7, 0x7, {1, 2, 3, 4, 5, 6, 7, 8}});
    record->SetString("Name", name);
    return MakeClientCamera<TQZBaseClientCamera>(record, kSite);
}

// Takes wall-clock parts and returns UTC. The expected file names and picker times below are in
// local time, so going through the local zone here keeps them from depending on the zone of the
// machine.
TUTCTime Local(int year, int month, int day, int hour, int minute, int second) {
    return LocalFileTimeToUTCTime(EncodeFileTime(year, month, day, hour, minute, second));
}

// The exports folder is read once for each test and joined to file names by plain concatenation,
// so it has to end in a slash, which the first test checks.
class ExportFormTest : public ::testing::Test {
  protected:
    // The progress dialog is reached through free functions and would outlive a test that leaves
    // early on a failed ASSERT. Stopping it here also runs after tests that never opened it or
    // have already stopped it.
    void TearDown() override { StopExportProgressDialog(); }
    const std::string exports = DefaultExportFolder();
};

TEST_F(ExportFormTest, ExportsGoToTheUsersVideosFolderNotTheProgramsFolder) {
    // The test program's folder is writable (a build tree), as a client's is when run from where it was
    // built.
    const std::string folder = DefaultExportFolder();
    std::string program = GetProgramDir();
    // The slash makes the prefix test compare whole folder names. Without it a program in
    // "/opt/app" would seem to contain "/opt/app-data/".
    if (program.empty() || program.back() != '/') program += '/';
    EXPECT_NE(folder.rfind(program, 0), 0u) << folder;
    EXPECT_EQ(folder.rfind(QDir::homePath().toStdString() + "/", 0), 0u) << folder;
    // "/Exports/" has 9 characters. The size is tested first so that size() - 9, which is
    // unsigned, can't wrap on a short path.
    EXPECT_TRUE(folder.size() > 9 && folder.compare(folder.size() - 9, 9, "/Exports/") == 0) << folder;
}

TEST_F(ExportFormTest, IntervalComboAndItsChoice) {
    TQZExportVideoForm form;
    form.InitForCamera(0, Camera("Gate 1", 1), 0);
    QStringList texts;
    for (int i = 0; i < form.KeyFrameExportIntervalCombo->count(); ++i)
        texts << form.KeyFrameExportIntervalCombo->itemText(i);
    EXPECT_EQ(texts.join(','), "1 sec,5 sec,30 sec,1 min,5 min,10 min,30 min,1 hour");
    EXPECT_EQ(form.KeyFrameExportIntervalCombo->currentText(), "5 min");
    EXPECT_FALSE(form.KeyFrameExportIntervalCombo->isEnabled());
    // The combo already shows "5 min", but while the box is unchecked the interval is 0, meaning
    // none. Checking the box turns the same choice into 5 * 60 = 300 seconds.
    EXPECT_EQ(form.GetFrameInterval(), 0) << "unchecked";
    form.KeyFrameExportCheckBox->setChecked(true);
    EXPECT_TRUE(form.KeyFrameExportIntervalCombo->isEnabled());
    EXPECT_EQ(form.GetFrameInterval(), 300);
    // Index 7 is the last of the eight entries, "1 hour", hence 3600 seconds.
    form.KeyFrameExportIntervalCombo->setCurrentIndex(7);
    EXPECT_EQ(form.GetFrameInterval(), 3600);
}

// A first argument of 0 to InitForCamera gives the live dialog, whose period can't be edited; the
// playback tests pass 1 and get enabled pickers.
TEST_F(ExportFormTest, LiveDialogHasFixedPickersAndNamesFromNow) {
    TQZExportVideoForm form;
    form.InitForCamera(0, Camera("Gate:1/North", 1), 0);
    EXPECT_FALSE(form.BeginVideoExportDatePicker->isEnabled());
    EXPECT_FALSE(form.EndFrameExportTimePicker->isEnabled());
    EXPECT_EQ(form.SplitFileSpinEdit->maximum(), 2032);
    EXPECT_EQ(form.SplitFileSpinEdit->value(), 2032);
    EXPECT_EQ(form.SplitFileSpinEdit->minimum(), 64);
    const std::string name = form.GetDefaultFileName(false, nullptr);
    // Both ':' and '/' in the camera name become '-', since '/' would split the path and ':' is
    // not allowed in Windows file names.
    EXPECT_EQ(name.rfind("Gate-1-North_", 0), 0u) << name;
    // The time of the call can't be known beforehand, so only the length is compared: 13
    // characters of "Gate-1-North_" and 13 of the stamp make 26.
    EXPECT_EQ(name.size(), std::string("Gate-1-North_yymmdd_hhnnss").size());
    EXPECT_EQ(form.OutputFileEdit->text().toStdString(), exports + name + ".avi");
    form.resize(448, 316);
    // The picture is for viewing only. The error code is not read, so a folder that can't be made
    // doesn't fail the test.
    std::error_code error;
    std::filesystem::create_directories(TestOutputDir(), error);
    form.grab().save(QString::fromStdString((TestOutputDir() / "ExportDialogVideo.png").string()));
}

TEST_F(ExportFormTest, PlaybackNamesFollowTheBeginTime) {
    TQZExportVideoForm form;
    form.InitForCamera(1, Camera("Gate 1", 1), 0);
    EXPECT_TRUE(form.BeginVideoExportDatePicker->isEnabled());
    form.SetInterval(Local(2024, 3, 5, 14, 7, 9), Local(2024, 3, 5, 15, 0, 0));
    // The names carry the begin time, so they are rebuilt after SetInterval: 14:07:09 on 5 March
    // 2024 becomes 240305_140709. The folder for frames gets the same name without an extension.
    form.InitOutputNames(1);
    EXPECT_EQ(form.OutputFileEdit->text().toStdString(), exports + "Gate 1_240305_140709.avi");
    EXPECT_EQ(form.OutputQVCEdit->text().toStdString(), exports + "Gate 1_240305_140709.qvc3");
    EXPECT_EQ(form.OutputDirectoryEdit->text().toStdString(), exports + "Gate 1_240305_140709");
    EXPECT_EQ(form.GetDefaultFileName(true, nullptr), "Gate 1_240305_140709");

    // Several cameras: a descriptor, and each exporter its own AVI in the descriptor's folder.
    form.Cameras = {Camera("Gate 1", 1), Camera("Yard", 2)};
    // With two cameras no single name fits, so "Multiple" takes its place and the extension
    // changes from .avi to .qzv.
    form.InitOutputNames(1);
    EXPECT_EQ(form.OutputFileEdit->text().toStdString(), exports + "Multiple_240305_140709.qzv");
    // The options are set by hand here, without FillOptions, to give CreateExporters a known
    // descriptor path.
    form.Options.Kind = ekVideo;
    form.Options.OutputName = "/out/all.qzv";
    std::string outputName;
    const TQZVideoExporterArray exporters = form.CreateExporters(outputName);
    EXPECT_EQ(outputName, "/out/all.qzv");
    // An ASSERT, because the lines below index both exporters.
    ASSERT_EQ(exporters.size(), 2u);
    // The folder comes from "/out/all.qzv", while the file name is made anew from the exporter's
    // own camera and the begin time, so the two AVIs can't collide.
    EXPECT_EQ(exporters[0]->Options().OutputName, "/out/Gate 1_240305_140709.avi");
    EXPECT_EQ(exporters[1]->Options().OutputName, "/out/Yard_240305_140709.avi");
    EXPECT_TRUE(exporters[0]->PassThrough()) << "the program's own compressor is the default";
}

TEST_F(ExportFormTest, PickersKeepTheBeginBeforeTheEnd) {
    TQZExportVideoForm form;
    form.InitForCamera(1, Camera("Gate 1", 1), 0);
    // Collects each interval reported by the form. Only the last one is checked, so the test
    // doesn't depend on how many reports one edit causes.
    std::vector<std::pair<TUTCTime, TUTCTime>> changes;
    form.OnIntervalChange = [&](TUTCTime b, TUTCTime e) { changes.emplace_back(b, e); };
    const TUTCTime begin = Local(2024, 3, 5, 14, 0, 0), end = Local(2024, 3, 5, 15, 0, 0);
    form.SetInterval(begin, end);
    // A begin after the end moves to one second before it, on both tabs.
    form.BeginVideoExportTimePicker->setTime(QTime(16, 0, 0));
    TUTCTime b = 0, e = 0;
    form.GetInterval(b, e);
    // TUTCTime counts milliseconds, so 1000 is one second: a begin of 16:00:00 against an end of
    // 15:00:00 becomes 14:59:59.
    EXPECT_EQ(b, end - 1000);
    // The edit was made on the video tab and is read on the frames tab, which shows that the two
    // pairs of pickers are kept equal.
    EXPECT_EQ(form.BeginFrameExportTimePicker->time(), QTime(14, 59, 59));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().first, end - 1000);
    // An end at or before the begin moves to one second after it.
    form.EndFrameExportTimePicker->setTime(QTime(13, 0, 0));
    form.GetInterval(b, e);
    // The begin is now 14:59:59, so an end of 13:00:00 moves to one second after it, 15:00:00,
    // which happens to be the original end.
    EXPECT_EQ(e, end - 1000 + 1000);
    EXPECT_EQ(form.EndVideoExportTimePicker->time(), QTime(15, 0, 0));
}

// Enter in the split limit's box moves on to OK rather than closing the dialog.
TEST_F(ExportFormTest, EnterInTheSplitLimitMovesToOk) {
    TQZExportVideoForm form;
    form.InitForCamera(0, Camera("Gate 1", 1), 0);
    form.show();
    form.activateWindow();
    form.SplitFileSpinEdit->setFocus();
    // Showing, activation and focus take effect through events, so these are processed before the
    // key is sent.
    QCoreApplication::processEvents();
    QTest::keyClick(form.SplitFileSpinEdit, Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    // A rejected dialog also has result 0, so this only rules out acceptance; the visibility check
    // above rules out closing.
    EXPECT_EQ(form.result(), 0);
    EXPECT_TRUE(form.OkButton->hasFocus() || QApplication::focusWidget() == form.OkButton);
}

// While CodecSupport is set, time synchronization is checked and locked at 25 frames a second.
// Without it the box is free and starts unchecked at 5, and checking it brings back 25 together
// with the warning.
TEST_F(ExportFormTest, CompressorChoiceDrivesTimeSynchronization) {
    TQZExportVideoForm form;
    form.InitForCamera(0, Camera("Gate 1", 1), 0);
    EXPECT_TRUE(form.CodecSupport);
    EXPECT_TRUE(form.RealTimeCheckBox->isChecked());
    EXPECT_FALSE(form.RealTimeCheckBox->isEnabled());
    EXPECT_FALSE(form.ProcessClientAdjVideoCheckBox->isEnabled());
    EXPECT_EQ(form.TargetFPSSpinEdit->value(), 25);
    form.show();
    // The flag is set directly in place of picking another compressor, and UpdateCodecOptions then
    // brings the controls into line with it.
    form.CodecSupport = false;
    form.UpdateCodecOptions();
    EXPECT_FALSE(form.RealTimeCheckBox->isChecked());
    EXPECT_TRUE(form.RealTimeCheckBox->isEnabled());
    EXPECT_EQ(form.TargetFPSSpinEdit->value(), 5);
    // isHidden() reads the widget's own flag, while isVisible() would also be false when a parent
    // is not shown.
    EXPECT_TRUE(form.WarnImage->isHidden());
    // click() is used because setChecked() doesn't emit the clicked signal.
    form.RealTimeCheckBox->click();
    EXPECT_EQ(form.TargetFPSSpinEdit->value(), 25);
    EXPECT_FALSE(form.WarnImage->isHidden()) << "the warning of a slow export";
    form.RealTimeCheckBox->click();
    EXPECT_TRUE(form.WarnImage->isHidden());
}

// One form and one Options object serve all three tabs in turn, so each FillOptions must also
// overwrite what the tab before left: ScaleDown goes from 4 back to 1, and the split limit from
// 100 to 0.
TEST_F(ExportFormTest, EachTabFillsItsOptions) {
    TQZExportVideoForm form;
    form.InitForCamera(0, Camera("Gate 1", 1), 0);
    form.PageControl->setCurrentWidget(form.ExportFramesTabSheet);
    EXPECT_FALSE(form.JPegCompQualityTrackBar->isEnabled()) << "only for JPG";
    // A click sets the other buttons to the opposite of the clicked one.
    form.JPGRadioButton->click();
    EXPECT_TRUE(form.JPGRadioButton->isChecked());
    EXPECT_FALSE(form.BMPRadioButton->isChecked() || form.PNGRadioButton->isChecked() ||
                 form.DDSRadioButton->isChecked());
    EXPECT_TRUE(form.JPegCompQualityTrackBar->isEnabled());
    EXPECT_EQ(form.JPegComQualityLabel->text(), "JPEG compression quality (85)");
    form.StartCounterEdit->setText("5");
    // The choice is an index, not a factor: entry 2 stands for a scale-down of 4.
    form.FrameScaleDownCombo->setCurrentIndex(2);
    form.IncludeTimeStampCheckBox->setChecked(true);
    form.FillOptions();
    EXPECT_EQ(form.Options.Kind, ekFrames);
    EXPECT_EQ(form.Options.FrameExtension, ".jpg");
    EXPECT_EQ(form.Options.FPS, 15);
    EXPECT_EQ(form.Options.SplitLimitMB, 2032);
    EXPECT_EQ(form.Options.StartCounter, 5);
    EXPECT_EQ(form.Options.ScaleDown, 4);
    EXPECT_EQ(form.Options.JPEGQuality, 85);
    EXPECT_TRUE(form.Options.IncludeTimeStamp);
    EXPECT_EQ(form.Options.OutputName, form.OutputDirectoryEdit->text().toStdString());
    // No format checked: ".bmp".
    form.JPGRadioButton->setChecked(false);
    // This state can be reached only because the buttons don't use Qt's own exclusivity, which
    // would keep the checked button checked.
    form.FillOptions();
    EXPECT_EQ(form.Options.FrameExtension, ".bmp");

    // Video.
    form.PageControl->setCurrentWidget(form.ExportVideoTabSheet);
    // 100 lies within the box's range of 64 to 2032, so it is not clamped. It and the checked
    // interval stay set to show that the virtual camera tab ignores them.
    form.SplitFileSpinEdit->setValue(100);
    form.KeyFrameExportCheckBox->setChecked(true);
    form.FillOptions();
    EXPECT_EQ(form.Options.Kind, ekVideo);
    EXPECT_EQ(form.Options.FPS, 25);
    EXPECT_EQ(form.Options.SplitLimitMB, 100);
    EXPECT_TRUE(form.Options.TimeSynchronization);
    // The interval combo was not touched, so this is its initial "5 min" in seconds.
    EXPECT_EQ(form.Options.FrameIntervalSec, 300);
    EXPECT_EQ(form.Options.ScaleDown, 1);
    EXPECT_EQ(form.Options.OutputName, form.OutputFileEdit->text().toStdString());

    // Virtual camera: no split limit, no interval, whatever the video tab holds.
    form.PageControl->setCurrentWidget(form.ExportQVCTabSheet);
    form.FillOptions();
    EXPECT_EQ(form.Options.Kind, ekVirtualCamera);
    EXPECT_EQ(form.Options.SplitLimitMB, 0);
    EXPECT_EQ(form.Options.FrameIntervalSec, 0);
    EXPECT_EQ(form.Options.ScaleDown, 1);
    EXPECT_FALSE(form.Options.ApplyClientAdjustment);
    EXPECT_EQ(form.Options.OutputName, form.OutputQVCEdit->text().toStdString());
}

TEST_F(ExportFormTest, EveryTabCaptionShowsWhole) {
    TQZExportVideoForm form;
    form.InitForCamera(0, Camera("Gate 1", 1), 0);
    form.show();
    // The tab rectangles are measured only after the show and layout events have run.
    QApplication::processEvents();
    QTabBar* tabs = form.PageControl->tabBar();
    const QFontMetrics metrics(tabs->font());
    for (int i = 0; i < tabs->count(); ++i) {
        // A tab narrower than its text in the bar's own font would show a shortened caption. The
        // next check finds a tab that runs past the right edge of the page control.
        EXPECT_GE(tabs->tabRect(i).width(), metrics.horizontalAdvance(tabs->tabText(i))) << i;
        EXPECT_LE(tabs->tabRect(i).right(), form.PageControl->width()) << i;
    }
    form.hide();
}

// The one-camera dialog ends in one exporter; an empty output keeps it open with a message.
TEST_F(ExportFormTest, OneVideoDialogMakesTheExporterOfTheTabShown) {
    std::vector<std::string> messages;
    // Answers message boxes in place of the operator, so that no modal box stops the test. The
    // list is declared first because it must outlive the handler that writes to it.
    TQZScopedMessageBoxProc boxes([&](const TQZMessageBoxRequest& request) {
        messages.push_back(request.Text);
        return mrOk;
    });
    const auto camera = Camera("Gate 1", 1);
    // This is set up before the dialog is opened, because ExecuteExportOneVideoDialog returns only
    // when the dialog has closed; the steps run while it is open.
    WhenShown<TQZExportVideoForm>([&](TQZExportVideoForm* form) {
        EXPECT_EQ(form->windowTitle(), "Configure export");
        EXPECT_EQ(form->OkButton->text(), "Export");
        form->PageControl->setCurrentWidget(form->ExportQVCTabSheet);
        const QString name = form->OutputQVCEdit->text();
        // With the name cleared, the first OK is refused. Restoring it lets the second OK close
        // the dialog.
        form->OutputQVCEdit->clear();
        form->OkButton->click();
        EXPECT_TRUE(form->isVisible()) << "refused";
        form->OutputQVCEdit->setText(name);
        std::error_code error;
        std::filesystem::create_directories(TestOutputDir(), error);
        form->grab().save(QString::fromStdString((TestOutputDir() / "ExportDialog.png").string()));
        form->OkButton->click();
    });
    TQZVideoExporterPtr exporter;
    // The call returns 1 for OK and 2 for Cancel, as the second run below shows.
    EXPECT_EQ(ExecuteExportOneVideoDialog(0, camera, exporter, 0, 0, nullptr), 1);
    // Comparing the whole list also proves that the second OK raised no message.
    EXPECT_EQ(messages, std::vector<std::string>{"Please specify the output file."});
    ASSERT_TRUE(exporter);
    EXPECT_EQ(exporter->Camera(), camera);
    EXPECT_EQ(exporter->Options().Kind, ekVirtualCamera);
    EXPECT_NE(exporter->Options().OutputName.find(".qvc3"), std::string::npos);

    WhenShown<TQZExportVideoForm>([](TQZExportVideoForm* form) { form->CancelButton->click(); });
    TQZVideoExporterPtr none;
    EXPECT_EQ(ExecuteExportOneVideoDialog(0, camera, none, 0, 0, nullptr), 2);
    // Cancel leaves the caller's exporter empty, so the result code and the pointer agree.
    EXPECT_FALSE(none);
}

// The frame dialog saves the frame where the operator chooses, as a picture of the chosen type.
TEST_F(ExportFormTest, FrameDialogSavesTheFrame) {
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 320, 240);
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, true, (*encoded)[0].Frame, nullptr, nullptr);
    SetVideoFrameImageTime(frame, 13400000000000);
    const std::string path = (std::filesystem::path(testing::TempDir()) / "frame_dialog.png").string();
    // Removes a picture left by an earlier run, which could otherwise pass for the one saved here.
    std::filesystem::remove(path);
    std::string offered;
    WhenShown<TQZExportVideoForm>([&](TQZExportVideoForm* form) {
        EXPECT_EQ(form->windowTitle(), "Export frame");
        EXPECT_EQ(form->OkButton->text(), "Save");
        EXPECT_EQ(form->FrameResolutionLabel->text(), "320x240");
        EXPECT_EQ(form->VideoFramePageList->currentWidget(), form->ExportFramePageList);
        // Takes the place of the file choice: it notes the name the dialog offers and returns the
        // test's own path.
        form->ChooseFrameFile = [&](const std::string& current) {
            offered = current;
            return path;
        };
        form->OkButton->click();
    });
    std::vector<std::string> logged;
    EXPECT_EQ(
        ExecuteExportFrameDialog(1, Camera("Gate 1", 1), frame,
                                 [&](const std::string& camera, TUTCTime) { logged.push_back(camera); }),
        1);
    // Comparing the whole list shows that the callback ran exactly once, with the camera's name.
    EXPECT_EQ(logged, std::vector<std::string>{"Gate 1"}) << "a playback frame is audited";
    EXPECT_NE(offered.find("Gate 1_"), std::string::npos) << offered;
    const QImage saved(QString::fromStdString(path));
    // A QImage that fails to load has size 0x0, so this also proves that the file exists and can
    // be read.
    EXPECT_EQ(saved.size(), QSize(320, 240));
    std::filesystem::remove(path);
}

TEST_F(ExportFormTest, ProgressPageShowsStatusAndPreview) {
    std::vector<bool> follow;
    int32_t aborted = 0;
    // Both callbacks refer to local variables, so the dialog is stopped at the end of the test
    // while these still exist.
    StartExportProgressDialog([&] { ++aborted; }, [&](bool on) { follow.push_back(on); });
    TQZExportVideoForm* form = ExportProgressDialog();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->PageList->currentWidget(), form->ProgressPage);
    // The follow state is reported once at the start, before any click, so the caller begins with
    // the same state as the checked box.
    EXPECT_EQ(follow, std::vector<bool>{true});
    EXPECT_FALSE(ExportProgressShowsPreview());
    form->ShowPreviewChechBox->click();
    EXPECT_TRUE(ExportProgressShowsPreview());
    QImage preview(64, 48, QImage::Format_RGB32);
    preview.fill(Qt::red);
    // The status text is appended to "Exporting" as it is, hence its leading space. The gauge
    // holds whole numbers, so 42.4 shows as 42.
    SetExportProgressDialogStatus(&preview, " 3/10", false, 42.4f);
    EXPECT_EQ(form->ProgressGauge->value(), 42);
    EXPECT_EQ(form->windowTitle(), "Exporting 3/10");
    // A progress of -1 leaves the gauge at 42, while an empty text does replace the old one and
    // the title loses its count.
    SetExportProgressDialogStatus(nullptr, "", false, -1);
    EXPECT_EQ(form->ProgressGauge->value(), 42);
    EXPECT_EQ(form->windowTitle(), "Exporting");
    // Cancel only calls the abort callback. The form stays until StopExportProgressDialog, and the
    // next click still uses it.
    form->CancelProgressButton->click();
    EXPECT_EQ(aborted, 1);
    form->FollowExportCheckBox->click();
    EXPECT_EQ(follow, (std::vector<bool>{true, false}));
    StopExportProgressDialog();
    // After the stop the form pointer must not be used any more. The preview was on, yet the query
    // now answers false because there is no dialog.
    EXPECT_FALSE(ExportProgressDialog());
    EXPECT_FALSE(ExportProgressShowsPreview());
}

} // namespace

} // namespace QZExportVideoFrmForm_test
