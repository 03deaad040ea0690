// "Configure License Plate Recognition": the settings table's reading and writing, the statistics memo, the
// engine list and its timeouts, the mask rectangle, "Apply" and read-only, and code 5 end to end over the
// test server's "dlg" stream. Offscreen; PNGs.
#include "devices/QZConfigureLPRDlg.h"

#include <optional>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "analytics/QZVideoMonitor.h"
#include "comm/QZPTZCommon.h"
#include "tests/devices/DialogSiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "foundation/QZDataRead.h"

namespace QZConfigureLPRDlg_test {
namespace {

// Runs the license plate settings form by script instead of waiting for a user. A test assigns
// `script`, the fixture opens the form with Driver() as its run function, and the script checks
// widgets, clicks, and returns the dialog's result code. What the form wrote or sent is checked
// after it closes. One fixture runs the form over a plain settings tree with no camera; the other
// opens it through a test site's camera and inspects the requests that reach the tracker. The
// script has to be in place before the dialog opens.
int Ok(TConfigureLPRForm& form) {
    form.OkButton->click();
    return form.result();
}

class LPRDialogTest : public ::testing::Test {
  protected:
    // The dialog run by the test's script.
    TQZConfigureLPRRunProc Driver() {
        // The lambda reads `script` when the form runs, not when Driver() is called. With no
        // script it answers Rejected, so Run() yields nil.
        return [this](TConfigureLPRForm& form) {
            ++runs;
            return script ? script(form) : int(QDialog::Rejected);
        };
    }
    // Runs the form without a camera over the stored tree; the tree written on "Ok" (nil for Cancel).
    IQZDataPtr Run(const IQZDataPtr& stored) {
        // Only the pointer is copied here, not the tree behind it. Execute finishes before
        // `settings` is read for the result, so the value returned is the one the form left there.
        TConfigureLPRForm form;
        IQZDataPtr settings = stored;
        return form.Execute(nullptr, settings, nullptr, false, nullptr, nullptr, Driver()) ? settings
                                                                                           : nullptr;
    }
    std::function<int(TConfigureLPRForm&)> script;
    int runs = 0;
};

TEST_F(LPRDialogTest, SettingsAreReadAndWrittenByTheTable) {
    // One case of the table: Store fills an empty tree, Shown checks the widgets after loading,
    // Written checks the tree after "Ok".
    struct Row {
        const char* Name;
        std::function<void(IQZData&)> Store;
        std::function<void(TConfigureLPRForm&)> Shown;
        std::function<void(IQZData&)> Written;
    };
    // Several rows pin values that do not survive unchanged. The time between events is edited in
    // whole seconds, so 2500 ms shows as 2 and is written as 2000. A ScaleDown of 3 shows as
    // "Half" and is written as 2, while 4 is kept as "Quarter".
    const std::vector<Row> rows = {
        {"RunningFPS 0", [](IQZData& d) { d.SetInteger("RunningFPS", 0); },
         [](TConfigureLPRForm& f) {
             // Zero means no limit: the slider rests at 1 but is disabled, and that 1 must not
             // replace the stored 0 on writing.
             EXPECT_FALSE(f.LimitSpeedCheckBox->isChecked());
             EXPECT_EQ(f.FrameCountTrackbar->value(), 1);
             EXPECT_FALSE(f.FrameCountTrackbar->isEnabled());
         },
         [](IQZData& s) { EXPECT_EQ(s.GetInteger("RunningFPS", -1), 0); }},
        {"absent RunningFPS", [](IQZData&) {},
         [](TConfigureLPRForm& f) {
             // With an empty tree these are the defaults: the limit is on at 4 frames, and one hit
             // is enough to accept a plate.
             EXPECT_TRUE(f.LimitSpeedCheckBox->isChecked());
             EXPECT_EQ(f.FrameCountTrackbar->value(), 4);
             EXPECT_EQ(f.FrameCountLabel->text(), "Frame count to recognize (in one sec) (4)");
             EXPECT_EQ(f.AcceptLicensePlateLabel->text(), "Accept license plate after 1 consecutive hits");
         },
         [](IQZData& s) {
             EXPECT_EQ(s.GetInteger("RunningFPS", -1), 4);
             EXPECT_EQ(s.GetInteger("Timeout", -1), 500);
             EXPECT_EQ(s.GetInteger("FilterEventsTimeoutMs", -1), 10000);
             EXPECT_EQ(s.GetString("EngineToUse", "?"), "") << "no engines without a site";
             EXPECT_LT(s.IndexOfName("Mask"), 0);
             // The comparison covers the order as well as the names, so a setting added, dropped
             // or moved in the form has to be changed here too. Mask and SeparatorChar are missing
             // because they are written only under a condition.
             EXPECT_EQ(s.GetNames(),
                       (std::vector<std::string>{"Enabled", "ConsecutiveHitCount", "RunningFPS", "Timeout",
                                                 "FilterEventsTimeoutMs", "AvgSize", "MinSize", "MaxSize",
                                                 "MinNumOfChar", "MaxNumOfChar", "ScaleDown", "EngineToUse",
                                                 "EnabledColorRecognize", "EnabledColorRecognizeDatabase",
                                                 "IncludeSeparator"}));
         }},
        {"FilterEventsTimeoutMs 2500", [](IQZData& d) { d.SetInteger("FilterEventsTimeoutMs", 2500); },
         [](TConfigureLPRForm& f) { EXPECT_EQ(f.TimeBetweenSameEventsSpinEdit->value(), 2); },
         [](IQZData& s) { EXPECT_EQ(s.GetInteger("FilterEventsTimeoutMs", -1), 2000); }},
        {"ScaleDown 3", [](IQZData& d) { d.SetInteger("ScaleDown", 3); },
         [](TConfigureLPRForm& f) { EXPECT_EQ(f.ImageSizeCombo->currentText(), "Half"); },
         [](IQZData& s) { EXPECT_EQ(s.GetInteger("ScaleDown", -1), 2); }},
        {"ScaleDown 4", [](IQZData& d) { d.SetInteger("ScaleDown", 4); },
         [](TConfigureLPRForm& f) { EXPECT_EQ(f.ImageSizeCombo->currentText(), "Quarter"); },
         [](IQZData& s) { EXPECT_EQ(s.GetInteger("ScaleDown", -1), 4); }},
        {"separator included",
         [](IQZData& d) {
             d.SetBoolean("Enabled", true);
             d.SetBoolean("IncludeSeparator", true);
             d.SetString("SeparatorChar", "/");
         },
         [](TConfigureLPRForm& f) {
             // The two edits hang on different switches: the separator on IncludeSeparator, the
             // timeout on Enabled. The color box stays disabled here although recognition is on.
             EXPECT_TRUE(f.SeparatorCharEdit->isEnabled());
             EXPECT_TRUE(f.TimeOutSpinEdit->isEnabled()) << "enabled with recognition";
             EXPECT_FALSE(f.ColorIdentificationCheckBox->isEnabled());
         },
         [](IQZData& s) { EXPECT_EQ(s.GetString("SeparatorChar", ""), "/"); }},
        {"separator not included", [](IQZData& d) { d.SetString("SeparatorChar", "/"); },
         [](TConfigureLPRForm& f) {
             // Neither Enabled nor IncludeSeparator is stored, so both edits are off, and the
             // stored "/" is dropped on writing instead of being carried along.
             EXPECT_FALSE(f.SeparatorCharEdit->isEnabled());
             EXPECT_FALSE(f.TimeOutSpinEdit->isEnabled()) << "recognition is off";
         },
         [](IQZData& s) { EXPECT_LT(s.IndexOfName("SeparatorChar"), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each case gets a new tree, so no value from an earlier row can hide a missing default.
        IQZDataPtr stored = CreateQZData();
        row.Store(*stored);
        // The script holds `row` by reference, which works because Run() calls it within the same
        // pass of the loop.
        script = [&](TConfigureLPRForm& form) {
            row.Shown(form);
            return Ok(form);
        };
        IQZDataPtr written = Run(stored);
        // A nil tree would mean the form was not accepted; stopping here keeps the next line from
        // dereferencing it.
        ASSERT_TRUE(written);
        row.Written(*written);
    }
}

TEST_F(LPRDialogTest, TheMaskIsTheOneRectangleOnTheVideo) {
    IQZDataPtr stored = CreateQZData();
    IQZDataPtr mask = stored->SetNewQZData("Mask");
    mask->SetInteger("Left", 1024), mask->SetInteger("Top", 2048), mask->SetInteger("Right", 8192),
        mask->SetInteger("Bottom", 6144);
    // Captured by reference, so the same script serves both runs: the first keeps the mask, the
    // second deletes it.
    bool deleteAfter = false;
    script = [&](TConfigureLPRForm& form) {
        TQZVirtualPaper* paper = form.VideoMonitor->GetPaper();
        EXPECT_EQ(paper->GetItemCountOfClass<TQZPaperRectangle>(), 1);
        EXPECT_EQ(paper->MaxObjects, 1);
        // The rectangle is selected first because the delete button is expected to be enabled, and
        // its click to act, with that selection in place.
        paper->Select(paper->GetRectangle(0));
        EXPECT_TRUE(form.DeleteMaskButton->isEnabled());
        if (deleteAfter) form.DeleteMaskButton->click();
        return Ok(form);
    };
    IQZDataPtr written = Run(stored);
    IQZDataPtr saved = FindQZData(*written, "Mask");
    ASSERT_TRUE(saved);
    // The corners may come back slightly moved from their trip through the video paper. Within 40
    // units is accepted, so a Left of 984 to 1064 passes for 1024.
    EXPECT_NEAR(saved->GetInteger("Left", 0), 1024, 40);
    EXPECT_NEAR(saved->GetInteger("Right", 0), 8192, 40);
    EXPECT_NEAR(saved->GetInteger("Bottom", 0), 6144, 40);
    deleteAfter = true;
    // The second run loads `stored` again and its script again expects one rectangle, so the first
    // "Ok" must not have taken the mask out of that tree. After deletion the Mask entry has to be
    // gone altogether, not left with empty corners.
    written = Run(stored);
    EXPECT_LT(written->IndexOfName("Mask"), 0);
}

TEST_F(LPRDialogTest, TheStatisticsMemoReadsLineByLine) {
    // The form is never executed here; FillStatistics is called directly on a form that was only
    // constructed.
    TConfigureLPRForm form;
    form.FillStatistics(TQZTestTracker::DefaultStatistics());
    EXPECT_EQ(
        form.StatisticsMemo->toPlainText().toStdString(),
        "Engine\n  Installed.\n  Status: Hanging for 1:2:5\n  Reset count: 4 (1 failed)\n\nRecognition\n"
        "  Count: 1200\n  Time (min/max/avg): 12 / 480 / 95 ms\n  Timed out: 4\n\nDelay\n"
        "  Time (max/avg): 700 / 120 ms");
    // Only the installed flag and the status are given, so this shows that missing counters read
    // as 0 and that "esWorking" is shown without its prefix. Just the beginning of the memo is
    // compared.
    IQZDataPtr working = CreateQZData();
    working->SetBoolean("Installed", true);
    working->SetNewQZData("Operation")->SetString("Status", "esWorking");
    form.FillStatistics(working);
    EXPECT_TRUE(form.StatisticsMemo->toPlainText().startsWith(
        "Engine\n  Installed.\n  Status: Working\n  Reset count: 0 (0 failed)"));
    // An empty tree counts as not installed, and the memo then ends after that line with no
    // further sections.
    form.FillStatistics(CreateQZData());
    EXPECT_EQ(form.StatisticsMemo->toPlainText(), "Engine\n  Not installed.");
    // Parts are not padded and hours do not roll over into days: 3725 is 1*3600 + 2*60 + 5, giving
    // "1:2:5", and 90061 is 25*3600 + 60 + 1, giving "25:1:1".
    for (auto [seconds, text] : {std::pair{int64_t(3725), "1:2:5"}, std::pair{int64_t(0), "0:0:0"},
                                 std::pair{int64_t(90061), "25:1:1"}})
        EXPECT_EQ(SecToTime(seconds), text) << seconds;
}

class LPRDialogSiteTest : public DialogSiteFixture {
  protected:
    void SetUp() override {
        DialogSiteFixture::SetUp();
        // The cameras open the dialog through the dialog table: the test's entry runs it by script.
        m_installs.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, cdPlateRecognition);
        // No script exists yet at this point. The registered function looks it up when a dialog
        // runs, so each test can assign its own later.
        RegisterConfigureLPRDialog(Driver());
    }
    // Unlike the other fixture there is no fallback: calling an empty std::function throws, so a
    // test must set `script` before it opens a dialog.
    TQZConfigureLPRRunProc Driver() {
        return [this](TConfigureLPRForm& form) {
            ++runs;
            return script(form);
        };
    }
    void TearDown() override { DialogSiteFixture::TearDown(); }
    std::function<int(TConfigureLPRForm&)> script;
    // Counts the dialogs run, which lets a test show that none was opened.
    int runs = 0;
};

TEST_F(LPRDialogSiteTest, CodeFiveOffersTheEnginesAppliesAndSaves) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    IQZDataPtr stored = CreateQZData();
    stored->SetBoolean("Enabled", true);
    stored->SetString("EngineToUse", "Cyrillic");
    stored->SetInteger("Timeout", 777);
    m_tracker.SetPlateRecognation(stored);
    script = [&](TConfigureLPRForm& form) {
        EXPECT_EQ(form.windowTitle(), "Configure License Plate Recognition");
        EXPECT_EQ(form.VideoMonitor->VideoStream, camera->FindVideoStream("dlg"));
        EXPECT_EQ(form.SelectEngineComboBox->count(), 3);
        EXPECT_EQ(form.SelectEngineComboBox->currentText(), "Cyrillic");
        EXPECT_EQ(form.TimeOutSpinEdit->value(), 777) << "loading keeps the stored timeout";
        EXPECT_TRUE(form.StatisticsMemo->toPlainText().contains("Status: Hanging for 1:2:5"));
        // The handler is called by hand because setting the index in code is not a user's choice;
        // QComboBox does not emit `activated` for it. Picking an engine replaces the stored 777
        // with that engine's own timeout, 500 and then 150.
        form.SelectEngineComboBox->setCurrentIndex(1);
        form.SelectEngineComboBoxChange();
        EXPECT_EQ(form.TimeOutSpinEdit->value(), 500) << "arabic";
        form.SelectEngineComboBox->setCurrentIndex(0);
        form.SelectEngineComboBoxChange();
        EXPECT_EQ(form.TimeOutSpinEdit->value(), 150);
        form.ApplyButton->click();
        EXPECT_EQ(m_tracker.Requests("SetPlateRecognation").size(), 1u);
        // The first entry comes from opening the dialog; the off and on pair after it is the
        // renewed request.
        EXPECT_EQ(m_engine->MotionInfo,
                  (std::vector<std::pair<TGUID, bool>>{
                      {kQZLPRDetectorID, true}, {kQZLPRDetectorID, false}, {kQZLPRDetectorID, true}}))
            << "the information is asked for anew";
        m_tracker.SetStatistics(nullptr);
        form.RefreshStatButton->click();
        EXPECT_TRUE(form.StatisticsMemo->toPlainText().contains("Hanging"))
            << "no statistics: the memo stays";
        // Changed after "Apply", so the 9 can only show up in the second request, the one sent by
        // "Ok".
        form.AcceptLicensePlateTrackBar->setValue(9);
        SaveWidgetPng(&form, "ConfigureLPR-camera");
        return Ok(form);
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogPlateRecognition, m_site, result);
    EXPECT_EQ(m_tracker.Requests("GetEngineList").size(), 1u);
    const std::vector<IQZDataPtr> sent = m_tracker.Requests("SetPlateRecognation");
    // The size is asserted first because both entries are indexed below: sent[0] comes from
    // "Apply", sent[1] from "Ok".
    ASSERT_EQ(sent.size(), 2u);
    IQZDataPtr applied = FindQZData(*sent[0], "Data");
    EXPECT_EQ(applied->GetString("EngineToUse", ""), "Latin");
    EXPECT_EQ(applied->GetInteger("Timeout", 0), 150);
    EXPECT_LT(applied->IndexOfName("PerformanceStatistics"), 0) << "read only";
    EXPECT_EQ(FindQZData(*sent[1], "Data")->GetInteger("ConsecutiveHitCount", 0), 9);
    // The "dlg" stream the form was showing must be gone from the camera once the dialog has
    // closed.
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);

    // Settings that cannot be read: no dialog, nothing sent.
    m_tracker.SetFailPlateRecognation(true);
    // The script is still set, so a dialog opened in spite of the failure would raise `runs`. The
    // request count likewise has to stay at the 2 sent before.
    const int before = runs;
    camera->ShowSettingDialog(kQZDialogPlateRecognition, m_site, result);
    EXPECT_EQ(runs, before);
    EXPECT_EQ(m_tracker.Requests("SetPlateRecognation").size(), 2u);
}

TEST_F(LPRDialogSiteTest, ReadOnlyKeepsOnlyCancelAndRefresh) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    IQZDataPtr stored = CreateQZData();
    stored->SetBoolean("Enabled", true);
    m_tracker.SetPlateRecognation(stored);
    int applied = 0;
    script = [&](TConfigureLPRForm& form) {
        // The widgets are checked in one loop, with the object name in the message to tell which
        // of them was left enabled.
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 form.EnableCheckBox, form.AcceptLicensePlateTrackBar, form.SelectEngineComboBox,
                 form.TimeOutSpinEdit, form.OkButton, form.ApplyButton, form.RestoreDefaultsButton,
                 form.DeleteMaskButton})
            EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        EXPECT_TRUE(form.CancelButton->isEnabled());
        EXPECT_TRUE(form.RefreshStatButton->isEnabled());
        // Disabled buttons would not stop a mask from being drawn with the mouse, so the paper
        // itself has to refuse new objects.
        EXPECT_TRUE(form.VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating);
        form.RefreshStatButton->click();
        SaveWidgetPng(&form, "ConfigureLPR-readonly");
        form.CancelButton->click();
        return form.result();
    };
    IQZDataPtr settings;
    // Called directly instead of through the camera, to pass the read-only flag and a callback
    // that counts applies. Closing by Cancel makes it return false.
    EXPECT_FALSE(ConfigureLPRExecute(
        camera.get(), settings, m_site, true, [&](const IQZDataPtr&, void*) { ++applied; }, nullptr,
        Driver()));
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(m_tracker.Requests("GetPlateRecognation").size(), 2u) << "opening and Refresh";
    EXPECT_TRUE(m_tracker.Requests("SetPlateRecognation").empty());
}

} // namespace

} // namespace QZConfigureLPRDlg_test
