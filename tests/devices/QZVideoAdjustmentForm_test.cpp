// "Set Video Adjustment": the record's defaults and conditional keys, rows found by value, the couplings
// between controls, the extreme-pixel and read-only rules, the form's initial positions when the camera
// cannot deliver its record, full video mode and the "dlg" stream on every way out, the sharpen preview and
// the excluded areas drawn on the paper. Offscreen; PNGs of the dialog beside the output.
#include "devices/QZVideoAdjustmentForm.h"

#include <optional>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <cmath>
#include <limits>

#include "analytics/QZVideoMonitor.h"
#include "comm/QZCommunication.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "testserver/QZTestDeviceKinds.h"
#include "testserver/QZTestVideoAdjustment.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "foundation/QZDataRead.h"

namespace QZVideoAdjustmentForm_test {
namespace {

// Two arbitrary identifiers that differ from each other; MakeCamera puts the camera's into its
// record and hands the site's over beside it.
const TGUID kSite{0x5173, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCameraID{0xCA3E, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Reads a path "A/B/C" of nested trees; nil when a step is missing.
IQZDataPtr At(const IQZDataPtr& data, const std::string& path) {
    // Walks one name per turn. For "A/B" the first turn looks up "A" and moves start to 2, the
    // second finds no further slash, looks up "B" and breaks. A null tree ends the walk at once,
    // so the result is null whether the start or a later step is missing. An empty path still
    // looks up one empty name; it does not return data itself.
    IQZDataPtr node = data;
    size_t start = 0;
    while (node && start <= path.size()) {
        const size_t end = path.find('/', start);
        node =
            FindQZData(*node, path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return node;
}

// Gives false both when the key is absent and when its tree is absent. A test that needs the tree
// itself must check At() separately, as the defaults test does for "VideoFormat".
bool Has(const IQZDataPtr& data, const std::string& path, const std::string& key) {
    IQZDataPtr node = At(data, path);
    return node && node->IndexOfName(key) >= 0;
}

// A maker's camera that records its server calls instead of making them.
class RecordingCamera : public TQZQuorvaneClientCamera {
  public:
    IQZDataPtr GetVideoAdjustment() override {
        Calls.push_back("GetVideoAdjustment");
        // A null record is the failing read. It differs from an empty record: null leaves the form
        // at its own positions, an empty one makes it take the record's defaults.
        if (FailRead) return nullptr;
        return Adjustment;
    }
    void SetVideoAdjustment(const IQZDataPtr& adjustment) override {
        Calls.push_back("SetVideoAdjustment");
        // Keeps the pointer it was given, not a copy.
        Written = adjustment;
    }
    std::vector<std::string> Calls;
    // Starts as an empty record, so a camera straight from MakeCamera reads successfully and the
    // dialog shows the defaults.
    IQZDataPtr Adjustment = CreateQZData();
    IQZDataPtr Written;
    bool FailRead = false;
};

std::shared_ptr<RecordingCamera> MakeCamera(std::vector<std::string> subFeatures,
                                            std::vector<int32_t> formats) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCameraID);
    record->SetString("Name", "Gate");
    // The dialog reads what the camera supports from "Config": names under "SubFeatures", format
    // codes under "VideoFormats". Both trees are made even for empty arguments, so a camera with
    // no sub-features has an empty list rather than a missing one.
    IQZDataPtr config = record->SetNewQZData("Config");
    IQZDataPtr features = config->SetNewQZData("SubFeatures");
    for (const std::string& name : subFeatures)
        features->AddString(name);
    IQZDataPtr list = config->SetNewQZData("VideoFormats");
    for (int32_t code : formats)
        list->AddInteger(code);
    return MakeClientCamera<RecordingCamera>(record, kSite);
}

// Presses "Ok" inside the modal run.
int Ok(TQZVideoAdjustmentForm& form) {
    // click() does nothing on a disabled button, so the dialog's real result is returned here
    // instead of a fixed Accepted; a form whose "Ok" is disabled would not pass as confirmed.
    form.OkButton->click();
    return form.result();
}

class VideoAdjustmentTest : public ::testing::Test {
  protected:
    // The dialog run by the test's script, with the test's video-card check.
    TQZVideoAdjustmentRun Driver() {
        // The lambda looks up script only when the dialog runs, while sharpenCheck is taken at the
        // moment Driver() is called, so both must be set before the call that opens the dialog. It
        // captures the fixture, so the returned value must not outlive the test. Without a script
        // the dialog counts as cancelled.
        return {[this](TQZVideoAdjustmentForm& form) {
                    ++runs;
                    return script ? script(form) : int(QDialog::Rejected);
                },
                sharpenCheck};
    }
    // Runs the dialog without a camera on the record; returns the result and leaves the record in settings.
    bool Run(IQZDataPtr& settings, bool readOnly = false) {
        // The first null is the camera and the second the apply callback, so the values come from
        // settings alone. On success settings holds the record the form wrote.
        return SetQuorvaneVideoAdjustmentDlgExecute(nullptr, settings, readOnly, nullptr, Driver());
    }
    // Stands in for the user: it works the controls and returns the dialog's result code.
    std::function<int(TQZVideoAdjustmentForm&)> script;
    // Left empty unless a test sets it, and then sharpening counts as unavailable and "Enable
    // sharpen" is disabled.
    TQZVideoAdjustmentSharpenCheck sharpenCheck;
    int runs = 0;
};

TEST_F(VideoAdjustmentTest, AnEmptyRecordAndRestoreDefaultsGiveTheTablesDefaults) {
    MessageBoxScript boxes;
    // One answer for the one question that "Restore Defaults" asks; the size check after the run
    // shows that nothing else opened a message box.
    boxes.Answers = {mrYes};
    script = [](TQZVideoAdjustmentForm& form) {
        EXPECT_EQ(form.Saturation.Position(), 200);
        // The bar holds whole hundredths: position 160 is shown as 1.60 and written below as the
        // double 1.6.
        EXPECT_EQ(form.Gamma.Label->text(), "Gamma (1.60)");
        EXPECT_EQ(form.Contrast.Position(), 10);
        EXPECT_EQ(form.CompressionQuality.Position(), 75);
        // The list shows the exposure as a fraction, but the record keeps only the denominator, so
        // this row is written as 250.0.
        EXPECT_EQ(form.Exposure->currentText(), "1 / 250");
        EXPECT_EQ(form.DayNightMode->currentText(), "Auto");
        EXPECT_FALSE(form.ApplyButton->isVisible());
        EXPECT_TRUE(form.VideoMonitor->NoCamera);
        EXPECT_FALSE(form.VideoFormat->isEnabled());
        // Changed, then restored.
        form.Saturation.SetPosition(7);
        form.AutoCompensation->setChecked(false);
        // Saturation was moved to 7 and the automatic box cleared just before, so the two checks
        // that follow can pass only if the button really resets the controls.
        form.DefaultsButton->click();
        EXPECT_EQ(form.Saturation.Position(), 200);
        EXPECT_TRUE(form.AutoCompensation->isChecked());
        SaveWidgetPng(&form, "VideoAdjustment-defaults");
        return Ok(form);
    };
    IQZDataPtr settings = CreateQZData();
    ASSERT_TRUE(Run(settings));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure to restore defaults ?");

    // The fallback passed to each getter in this block differs from the expected value, so a key
    // that was not written fails the check instead of passing by its fallback. Keep that when
    // adding keys.
    EXPECT_TRUE(At(settings, "CameraSettings/Brightness")->GetBoolean("Auto", false));
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetInteger("MaxCompensation", 0), 127);
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetInteger("OptimalValueInPercent", 0), 40);
    // "Auto" decides which brightness keys exist: switched on it writes "MaxCompensation" and
    // "OptimalValueInPercent", switched off it writes "Value" instead.
    EXPECT_FALSE(Has(settings, "CameraSettings/Brightness", "Value"));
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetString("DayNightMode", ""), "Auto");
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetString("IrisControl", ""), "Auto");
    EXPECT_FALSE(Has(settings, "CameraSettings/Brightness", "MaxGain"));
    EXPECT_EQ(At(settings, "CameraSettings/ImageAdjustment/Saturation")->GetInteger("ValueInPercent", 0),
              200);
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/ImageAdjustment/Gamma")->GetDouble("Value", 0), 1.6);
    EXPECT_EQ(At(settings, "CameraSettings/WhiteBalance/Hardware")->GetInteger("MaxCompensation", 0), 100);
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/Gain")->GetInteger("Value", 0), 512);
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/Advanced/Exposure")->GetDouble("Value", 0), 250.0);
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/AntiFlickering")->GetInteger("Frequency", 0), 50);
    // The expected value is false, so the fallback has to be true here.
    EXPECT_FALSE(At(settings, "CameraSettings/Advanced/AntiFlickering")->GetBoolean("Automatic", true));
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/RGBGain")->GetInteger("GValue", 0), 50);
    EXPECT_FALSE(Has(settings, "CameraSettings/Advanced/Sharpen", "XPower"));
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/CompressionQuality")->GetInteger("Value", 0), 75);
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/ReadoutMode")->GetString("Mode", ""), "Interpolation");
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/CompensationSpeed")->GetString("Mode", ""), "Slow");
    EXPECT_TRUE(At(settings, "CameraSettings/Advanced/IR")->GetBoolean("Enabled", false));
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/Settings/ReducedMonitoring")->GetDouble("FrameRate", 0),
                     1.0);
    EXPECT_EQ(At(settings, "CameraSettings/Settings/ReducedMonitoring")->GetString("FrameRateControl", ""),
              "AlarmManager+MotionDetector");
    EXPECT_EQ(At(settings, "CameraSettings/Settings/StorageFrameControl")->GetInteger("FrameRate", 0), 1);
    EXPECT_FALSE(Has(settings, "CameraSettings/Graph/Histogram", "DrawGrid"));
    // Every group tree is written, even empty; the kept format -1 is omitted.
    ASSERT_TRUE(At(settings, "CameraSettings/Advanced/VideoFormat"));
    // A count of zero proves that the format key was left out; the check before it proves that the
    // tree is there all the same.
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/VideoFormat")->GetCount(), 0);
    ASSERT_TRUE(At(settings, "CameraSettings/Brightness/OECHistogramDenyMask"));
    ASSERT_TRUE(At(settings, "ClientSettings/Sharpen"));
}

TEST_F(VideoAdjustmentTest, DependentKeysAreReadAndWrittenOnlyUnderTheirBox) {
    IQZDataPtr settings = CreateQZData();
    IQZDataPtr brightness = settings->SetNewQZData("CameraSettings")->SetNewQZData("Brightness");
    brightness->SetBoolean("Auto", false);
    brightness->SetInteger("Value", -40);
    brightness->SetInteger("MaxCompensation", 99); // not read without "Auto"
    // Fetches the "CameraSettings" tree made above, so that "Advanced" lands beside "Brightness"
    // under the same parent.
    IQZDataPtr advanced = settings->GetQZData("CameraSettings")->SetNewQZData("Advanced");
    IQZDataPtr sharpen = advanced->SetNewQZData("Sharpen");
    sharpen->SetBoolean("Enabled", true);
    sharpen->SetInteger("XPower", 9);
    // Two levels of condition: "Enabled" lets "XPower" and "EnabledY" count, while "YPower" also
    // needs "EnabledY". The 30 set next must therefore disappear from the result.
    sharpen->SetBoolean("EnabledY", false);
    sharpen->SetInteger("YPower", 30);
    IQZDataPtr histogram =
        settings->GetQZData("CameraSettings")->SetNewQZData("Graph")->SetNewQZData("Histogram");
    histogram->SetBoolean("Enabled", true);
    histogram->SetBoolean("DrawGrid", true);
    script = [](TQZVideoAdjustmentForm& form) {
        EXPECT_EQ(form.ManualBrightness.Label->text(), "Manual brightness (-40)");
        // With "Auto" off the manual bar is the usable one and the optimal brightness bar is
        // locked; the two are never enabled together here.
        EXPECT_TRUE(form.ManualBrightness.Bar->isEnabled());
        EXPECT_FALSE(form.OptimalBrightness.Bar->isEnabled());
        EXPECT_EQ(form.XPower.Position(), 9);
        EXPECT_FALSE(form.YPower.Bar->isEnabled());
        EXPECT_TRUE(form.DrawGrid->isChecked());
        return Ok(form);
    };
    ASSERT_TRUE(Run(settings));
    IQZDataPtr written = At(settings, "CameraSettings/Brightness");
    EXPECT_EQ(written->GetInteger("Value", 0), -40);
    // The incoming record held 99 under this key. Its absence shows that keys belonging to a box
    // that is off are dropped on "Ok", not carried over from the input.
    EXPECT_FALSE(Has(settings, "CameraSettings/Brightness", "MaxCompensation"));
    EXPECT_FALSE(Has(settings, "CameraSettings/Brightness", "OptimalValueInPercent"));
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/Sharpen")->GetInteger("XPower", 0), 9);
    // The switch itself is written although it is false, because its parent "Enabled" is on; only
    // the value below it is left out.
    EXPECT_TRUE(Has(settings, "CameraSettings/Advanced/Sharpen", "EnabledY"));
    EXPECT_FALSE(Has(settings, "CameraSettings/Advanced/Sharpen", "YPower"));
    EXPECT_TRUE(At(settings, "CameraSettings/Graph/Histogram")->GetBoolean("DrawGrid", false));
}

TEST_F(VideoAdjustmentTest, RowsAreFoundByValue) {
    struct Row {
        double exposure;
        int32_t frequency;
        const char* shownExposure;
        const char* shownFrequency;
    };
    // An exposure that matches no row falls back to the first row of its frequency: 300 gives 1 /
    // 12.5 at 50 Hz and 1 / 15 at 60 Hz. An unknown frequency such as 55 is taken as 50 Hz. The
    // match has a small tolerance, so 100.00005 still finds the row of 100. NaN equals nothing and
    // also ends on the first row.
    for (const Row& row : {Row{300, 50, "1 / 12.5", "50 Hz"}, Row{300, 60, "1 / 15", "60 Hz"},
                           Row{55, 55, "1 / 12.5", "50 Hz"}, Row{100.00005, 50, "1 / 100", "50 Hz"},
                           Row{std::numeric_limits<double>::quiet_NaN(), 50, "1 / 12.5", "50 Hz"}}) {
        IQZDataPtr settings = CreateQZData();
        IQZDataPtr advanced = settings->SetNewQZData("CameraSettings")->SetNewQZData("Advanced");
        advanced->SetNewQZData("Exposure")->SetDouble("Value", row.exposure);
        advanced->SetNewQZData("AntiFlickering")->SetInteger("Frequency", row.frequency);
        // Captures row by reference, which holds because Run finishes within the same turn of the
        // loop; script is replaced before the next dialog opens.
        script = [&](TQZVideoAdjustmentForm& form) {
            EXPECT_EQ(form.Exposure->currentText().toStdString(), row.shownExposure) << row.exposure;
            EXPECT_EQ(form.Frequency->currentText().toStdString(), row.shownFrequency) << row.frequency;
            return int(QDialog::Rejected);
        };
        // The script only looks and then rejects, so a false result is the expected end of each
        // case.
        EXPECT_FALSE(Run(settings));
    }

    // 50 -> 60 Hz on the row of 100 writes 120.
    IQZDataPtr settings = CreateQZData();
    settings->SetNewQZData("CameraSettings")
        ->SetNewQZData("Advanced")
        ->SetNewQZData("Exposure")
        ->SetDouble("Value", 100);
    script = [](TQZVideoAdjustmentForm& form) {
        form.AntiFlickering->setChecked(true);
        // Changing the frequency keeps the selected row, not its value: the row that read 1 / 100
        // in the 50 Hz list reads 1 / 120 in the 60 Hz list, and that is what "Ok" writes.
        form.Frequency->setCurrentIndex(1);
        EXPECT_EQ(form.Exposure->currentText(), "1 / 120");
        return Ok(form);
    };
    ASSERT_TRUE(Run(settings));
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/Advanced/Exposure")->GetDouble("Value", 0), 120.0);
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/AntiFlickering")->GetInteger("Frequency", 0), 60);

    // NaN and infinite doubles never become positions: the defaults are taken.
    settings = CreateQZData();
    // Converting infinity or NaN to an integer is undefined behaviour in C++, so such values have
    // to be caught before they are scaled to a bar position.
    settings->SetNewQZData("CameraSettings")
        ->SetNewQZData("ImageAdjustment")
        ->SetNewQZData("Gamma")
        ->SetDouble("Value", std::numeric_limits<double>::infinity());
    settings->SetNewQZData("ClientSettings")
        ->SetNewQZData("Sharpen")
        ->SetDouble("Power", std::numeric_limits<double>::quiet_NaN());
    // Makes sharpening available, so that "Power" is really taken from the record. Without it the
    // bar would stay at 10, as the sharpen preview test shows, and the NaN path would go
    // unchecked.
    sharpenCheck = [] { return true; };
    script = [](TQZVideoAdjustmentForm& form) {
        EXPECT_EQ(form.Gamma.Position(), 160);
        EXPECT_EQ(form.SharpenPower.Position(), 40);
        return Ok(form);
    };
    ASSERT_TRUE(Run(settings));
}

TEST_F(VideoAdjustmentTest, CouplingsRememberPositionsAndForceSlowWithAutoIris) {
    // Only the readout mode is supported, so every other sub-feature checked below must show as
    // unavailable. The format codes leave out 4, the record's default.
    auto camera = MakeCamera({"VariableReadoutMode"}, {0, 1, 3});
    camera->Adjustment = CreateQZData();
    camera->FailRead = false;
    // Starts null on purpose: with a camera the dialog gets its record from GetVideoAdjustment,
    // and settings only receives the result.
    IQZDataPtr settings;
    script = [](TQZVideoAdjustmentForm& form) {
        // Auto on (default): positions from the record's defaults.
        EXPECT_EQ(form.MaxCompensation.Position(), 127);
        // Differs from the 20 the form starts with when a read fails, so this also shows that the
        // empty record was applied.
        EXPECT_EQ(form.OptimalBrightness.Position(), 40);
        // Unchecking remembers both and zeroes them; the manual brightness comes back.
        form.OptimalBrightness.SetPosition(33);
        // The box remembers the positions at the moment it is cleared, so 33 has to be set before
        // this line.
        form.AutoCompensation->setChecked(false);
        EXPECT_EQ(form.OptimalBrightness.Position(), 0);
        EXPECT_EQ(form.MaxCompensation.Position(), 0);
        form.ManualBrightness.SetPosition(-12);
        form.AutoCompensation->setChecked(true);
        // The remembered 33 comes back, not the default 40.
        EXPECT_EQ(form.OptimalBrightness.Position(), 33);
        // The exchange works both ways: switching to automatic stores the manual -12 and shows 0,
        // and clearing the box again brings -12 back.
        EXPECT_EQ(form.ManualBrightness.Position(), 0);
        EXPECT_TRUE(form.EnableWhiteBalancing->isChecked());
        form.AutoCompensation->setChecked(false);
        EXPECT_EQ(form.ManualBrightness.Position(), -12);
        form.AutoCompensation->setChecked(true);
        // The camera lacks "FixedExposureandMaxGain": the linking does not enable its controls.
        EXPECT_FALSE(form.LockExposure->isEnabled());
        EXPECT_FALSE(form.LimitMaxGain->isEnabled());
        // Auto iris forces "Slow" and disables the speed.
        form.IrisControl->setCurrentIndex(1);
        // Moves the speed away from "Slow" first; otherwise the check after the iris goes back to
        // row 0 would pass without any coupling.
        form.CompensationSpeed->setCurrentIndex(2);
        EXPECT_TRUE(form.CompensationSpeed->isEnabled());
        form.IrisControl->setCurrentIndex(0);
        EXPECT_EQ(form.CompensationSpeed->currentText(), "Slow");
        EXPECT_FALSE(form.CompensationSpeed->isEnabled());
        // Sub-features: the readout list is filled; the day/night threshold is not supported but written.
        EXPECT_EQ(form.OperationMode->count(), 2);
        EXPECT_TRUE(form.OperationMode->isEnabled());
        EXPECT_FALSE(form.DayNightThreshold.Bar->isEnabled());
        EXPECT_EQ(form.DayNightHint->text(), "Control not supported by camera");
        EXPECT_FALSE(form.HorizontalFlip->isEnabled());
        // Formats: the camera's 0 and 3 (1 is not offered); the record's default 4 is not listed.
        EXPECT_EQ(form.VideoFormat->count(), 2);
        // The row number is not the format code: with code 1 left out, row 1 stands for code 3.
        EXPECT_EQ(form.VideoFormat->itemText(1), "Standard MJPEG");
        // An unlisted format leaves nothing selected, and "Ok" then writes no format at all, as
        // the empty tree after the run shows. Falling back to the first row would silently change
        // the camera's format.
        EXPECT_EQ(form.VideoFormat->currentIndex(), -1);
        // The bar is disabled for the user, but its position can still be set from code, and the
        // value is written although the camera does not support the control.
        form.DayNightThreshold.SetPosition(8);
        SaveWidgetPng(&form, "VideoAdjustment-camera");
        return Ok(form);
    };
    ASSERT_TRUE(SetQuorvaneVideoAdjustmentDlgExecute(camera.get(), settings, false, nullptr, Driver()));
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/VideoFormat")->GetCount(), 0);
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetInteger("DayNightThreshold", 0), 8);
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetInteger("OptimalValueInPercent", 0), 33);
}

TEST_F(VideoAdjustmentTest, ExtremePixelsAndReadOnly) {
    IQZDataPtr settings = CreateQZData();
    // No script is set for this first run, so the driver answers with Rejected. A stored true
    // still has to be switched off, which is why the call reports a change even after a cancel.
    settings->SetNewQZData("CameraSettings")
        ->SetNewQZData("Advanced")
        ->SetNewQZData("ShowExtremePixels")
        ->SetBoolean("Value", true);
    // Cancel still returns true, and the record carries false.
    EXPECT_TRUE(Run(settings));
    EXPECT_FALSE(At(settings, "CameraSettings/Advanced/ShowExtremePixels")->GetBoolean("Value", true));

    // Read-only: editing controls, "Ok" and "Apply" disabled; "Cancel" and "Restore Defaults" usable.
    MessageBoxScript boxes;
    boxes.Answers = {mrYes};
    settings = CreateQZData();
    // "Auto" starts off so that restoring the defaults really switches it on. In an editable form
    // the manual bar is enabled before that and the optimal brightness bar after it, so both
    // couplings get a chance to unlock something.
    settings->SetNewQZData("CameraSettings")->SetNewQZData("Brightness")->SetBoolean("Auto", false);
    // The text form of the whole record, compared after the run, catches any added, removed or
    // changed key.
    const std::string before = settings->SaveToString();
    script = [](TQZVideoAdjustmentForm& form) {
        EXPECT_FALSE(form.OkButton->isEnabled());
        EXPECT_FALSE(form.ApplyButton->isEnabled());
        EXPECT_TRUE(form.CancelButton->isEnabled());
        EXPECT_TRUE(form.DefaultsButton->isEnabled());
        EXPECT_FALSE(form.Saturation.Bar->isEnabled());
        EXPECT_FALSE(form.AutoCompensation->isEnabled());
        EXPECT_FALSE(form.Frequency->isEnabled());
        SaveWidgetPng(&form, "VideoAdjustment-readonly");
        // Restoring the defaults re-runs the couplings but leaves the dialog read-only.
        form.DefaultsButton->click();
        EXPECT_FALSE(form.ManualBrightness.Bar->isEnabled());
        // The defaults turn automatic brightness on, which would normally enable this bar;
        // read-only has to win over the coupling.
        EXPECT_FALSE(form.OptimalBrightness.Bar->isEnabled());
        EXPECT_FALSE(form.OkButton->isEnabled());
        form.CancelButton->click();
        return form.result();
    };
    EXPECT_FALSE(Run(settings, true));
    EXPECT_EQ(settings->SaveToString(), before);
}

TEST_F(VideoAdjustmentTest, AFailingReadKeepsTheFormsPositionsAndFullVideoModeEndsOnEveryWayOut) {
    auto camera = MakeCamera({}, {4});
    camera->FailRead = true;
    IQZDataPtr settings;
    script = [](TQZVideoAdjustmentForm& form) {
        // These positions differ on purpose from the record's defaults: 20 against 40 here, and
        // below saturation 100 against 200, gamma 0.50 against 1.60 and quality 85 against 75. A
        // null record treated like an empty one would fail each of these checks.
        EXPECT_EQ(form.OptimalBrightness.Position(), 20);
        EXPECT_EQ(form.Saturation.Position(), 100);
        EXPECT_EQ(form.Gamma.Label->text(), "Gamma (0.50)");
        EXPECT_EQ(form.CompressionQuality.Position(), 85);
        EXPECT_EQ(form.Frequency->currentText(), "50 Hz");
        EXPECT_EQ(form.ReducedRate->currentText(), "4 fps");
        EXPECT_EQ(form.Exposure->currentIndex(), -1);
        EXPECT_EQ(form.FrameRateLimit->currentIndex(), -1);
        EXPECT_FALSE(form.AutoCompensation->isChecked());
        return Ok(form);
    };
    ASSERT_TRUE(SetQuorvaneVideoAdjustmentDlgExecute(camera.get(), settings, false, nullptr, Driver()));
    // The automatic box is clear in this state, so "Value" is written. The fallback of 99 tells a
    // written 0 from a missing key.
    EXPECT_EQ(At(settings, "CameraSettings/Brightness")->GetInteger("Value", 99), 0);
    EXPECT_EQ(At(settings, "CameraSettings/ImageAdjustment/Saturation")->GetInteger("ValueInPercent", 0),
              100);
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/ImageAdjustment/Gamma")->GetDouble("Value", 0), 0.5);
    EXPECT_EQ(At(settings, "CameraSettings/Advanced/CompressionQuality")->GetInteger("Value", 0), 85);
    // With nothing selected the exposure and frame-rate lists write their first row.
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/Advanced/Exposure")->GetDouble("Value", 0), 12.5);
    // Row 0 stands for 0.0 here, so the fallback is 1 to make a missing key visible.
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/Settings/FrameRateLimit")->GetDouble("Value", 1), 0.0);
    // The record holds the reciprocal of the rate shown: "4 fps" is written as 1 / 4 = 0.25.
    EXPECT_DOUBLE_EQ(At(settings, "CameraSettings/Settings/ReducedMonitoring")->GetDouble("FrameRate", 0),
                     0.25);

    // An exception inside the run ends it with false.
    script = [](TQZVideoAdjustmentForm&) -> int { throw Exception("broken"); };
    // The exception must not leave the call; it ends like a cancel, with false.
    EXPECT_FALSE(SetQuorvaneVideoAdjustmentDlgExecute(camera.get(), settings, false, nullptr, Driver()));
}

TEST_F(VideoAdjustmentTest, ApplyHandsTheRecordOverAndTheDialogStaysOpen) {
    auto camera = MakeCamera({}, {4});
    IQZDataPtr settings;
    std::vector<IQZDataPtr> applied;
    script = [&](TQZVideoAdjustmentForm& form) {
        EXPECT_TRUE(form.ApplyButton->isEnabled());
        form.Contrast.SetPosition(-5);
        form.ApplyButton->click();
        // Checked while the script still runs, which shows that "Apply" delivers the record at
        // once and not when the dialog closes.
        EXPECT_EQ(applied.size(), 1u);
        // Cancelling afterwards makes the call return false but does not take back the record that
        // was already handed over.
        form.CancelButton->click();
        return form.result();
    };
    EXPECT_FALSE(SetQuorvaneVideoAdjustmentDlgExecute(
        camera.get(), settings, false, [&](const IQZDataPtr& record) { applied.push_back(record); },
        Driver()));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(At(applied[0], "CameraSettings/ImageAdjustment/Contrast")->GetInteger("Value", 0), -5);
    // The camera lists format 4, the record's default, so a row is selected and the key is
    // written, unlike with a camera that does not offer 4.
    EXPECT_EQ(At(applied[0], "CameraSettings/Advanced/VideoFormat")->GetInteger("Value", 0), 4);
}

TEST_F(VideoAdjustmentTest, SharpenPreviewAndExcludedAreas) {
    // No shader in an offscreen dialog: "Enable sharpen" is disabled and the client values keep the bars.
    IQZDataPtr settings = CreateQZData();
    // With sharpening unavailable this 12.0 is not shown: the bar stays at 10, and since ten
    // positions make 1.0, "Ok" writes 1.0.
    settings->SetNewQZData("ClientSettings")->SetNewQZData("Sharpen")->SetDouble("Power", 12.0);
    script = [](TQZVideoAdjustmentForm& form) {
        EXPECT_FALSE(form.EnableSharpen->isEnabled());
        EXPECT_EQ(form.SharpenPower.Position(), 10);
        return Ok(form);
    };
    ASSERT_TRUE(Run(settings));
    EXPECT_DOUBLE_EQ(At(settings, "ClientSettings/Sharpen")->GetDouble("Power", 0), 1.0);

    // Excluded areas: shown with over-exposure control; "Configure" down draws red polygons; "Delete" needs a
    // selected polygon; they come back in virtual coordinates.
    settings = CreateQZData();
    IQZDataPtr brightness = settings->SetNewQZData("CameraSettings")->SetNewQZData("Brightness");
    brightness->SetBoolean("OverExposureControl", true);
    script = [](TQZVideoAdjustmentForm& form) {
        TQZVideoMonitor* monitor = form.VideoMonitor;
        EXPECT_TRUE(form.ShowExcludedAreas->isChecked());
        EXPECT_TRUE(form.ConfigureButton->isEnabled());
        EXPECT_TRUE(monitor->GetPaintPaperOptions()->EnablePaintPaper);
        EXPECT_TRUE(monitor->GetPaintPaperOptions()->DisableObjectCreating);
        EXPECT_FALSE(form.DeleteButton->isEnabled());
        // "Configure" works as a toggle. Down, it switches zooming off and lets polygons be
        // created on the paper; the second click further below reverses this.
        form.ConfigureButton->click();
        EXPECT_FALSE(monitor->EnableZoom);
        EXPECT_FALSE(monitor->GetPaintPaperOptions()->DisableObjectCreating);
        // Fixes the size so that the pixel corners below map to known shares of the virtual paper.
        monitor->resize(320, 240);
        TQZVirtualPaper* paper = monitor->GetPaper();
        TQZPaperPolygon* polygon = paper->AddPolygonFigure({{10, 10}, {100, 10}, {100, 80}}, false);
        // ASSERT macros return void and cannot be used in a lambda that returns int, so the
        // failure is recorded by hand and the run ends before the null pointer is used.
        if (!polygon) {
            ADD_FAILURE() << "no polygon";
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(polygon->FillColour, 0x80FF0000u);
        EXPECT_EQ(polygon->OutlineColour, 0xFFFF0000u);
        // Clears the selection explicitly, so that the next check does not depend on whether
        // adding a polygon also selects it.
        paper->Select(nullptr);
        EXPECT_FALSE(form.DeleteButton->isEnabled());
        paper->Select(polygon);
        EXPECT_TRUE(form.DeleteButton->isEnabled());
        // Removes the polygon from the paper, so the pointer is not used after this line.
        form.DeleteButton->click();
        EXPECT_EQ(paper->GetCount(), 0);
        paper->AddPolygonFigure({{20, 20}, {160, 20}, {160, 120}, {20, 120}}, false);
        // Releasing "Configure" ends drawing and clears the selection.
        form.ConfigureButton->click();
        EXPECT_TRUE(monitor->EnableZoom);
        EXPECT_EQ(paper->Selected, nullptr);
        EXPECT_FALSE(form.DeleteButton->isEnabled());
        SaveWidgetPng(&form, "VideoAdjustment-excluded");
        return Ok(form);
    };
    ASSERT_TRUE(Run(settings));
    IQZDataPtr mask = At(settings, "CameraSettings/Brightness/OECHistogramDenyMask");
    ASSERT_TRUE(mask);
    // One child per excluded area, and in it one child per corner. The deleted triangle had three
    // corners, so a single area with four proves that the second polygon was the one saved.
    ASSERT_EQ(mask->GetQZDatas().size(), 1u);
    // 160 pixels of a 320-pixel control is half the virtual width.
    EXPECT_EQ(mask->GetQZDatas()[0]->GetQZDatas().size(), 4u);
}

TEST_F(VideoAdjustmentTest, AnExcludedAreaLeftOpenIsSaved) {
    // Drawn with the pointer and never closed with the right button; then OK at once, or "Configure"
    // released first (which ends the drawing).
    for (const bool releaseConfigure : {false, true}) {
        SCOPED_TRACE(releaseConfigure);
        IQZDataPtr settings = CreateQZData();
        settings->SetNewQZData("CameraSettings")
            ->SetNewQZData("Brightness")
            ->SetBoolean("OverExposureControl", true);
        script = [releaseConfigure](TQZVideoAdjustmentForm& form) {
            form.ConfigureButton->click();
            // The clicks go through the monitor's own mouse handling, unlike AddPolygonFigure,
            // which puts a finished polygon on the paper. Without a right click the drawing stays
            // open.
            for (const QPoint corner : {QPoint(20, 20), QPoint(160, 30), QPoint(90, 120)})
                QTest::mouseClick(form.VideoMonitor, Qt::LeftButton, {}, corner);
            TQZVirtualPaper* paper = form.VideoMonitor->GetPaper();
            EXPECT_TRUE(paper->Drawing);
            if (releaseConfigure) {
                form.ConfigureButton->click();
                EXPECT_FALSE(paper->Drawing);
                EXPECT_EQ(paper->GetCount(), 1);
            }
            return Ok(form);
        };
        ASSERT_TRUE(Run(settings));
        IQZDataPtr mask = At(settings, "CameraSettings/Brightness/OECHistogramDenyMask");
        ASSERT_TRUE(mask);
        ASSERT_EQ(mask->GetQZDatas().size(), 1u);
        // Exactly the three clicked corners are stored; finishing the drawing adds none for the
        // last pointer position.
        EXPECT_EQ(mask->GetQZDatas()[0]->GetQZDatas().size(), 3u);
    }
}

class VideoAdjustmentSiteTest : public CameraDialogSiteFixture {
  protected:
    // Lets m_fullMode answer on the test server, so that the tests can read the order of the calls
    // that switch full video mode on and off.
    void RegisterServer(TQZTestServer& server) override { m_fullMode.Register(server); }
    // The cameras open the dialog through the dialog table: the test's entry runs it by script.
    void InstallHooks() override {
        // Comes before the registration, while the table still holds the earlier entry for this
        // dialog.
        m_installs.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, cdVideoAdjustment);
        // Calls script without checking it, and an empty std::function throws when called, so each
        // test must set script before it opens the dialog. The null sharpen check leaves
        // sharpening unavailable.
        RegisterVideoAdjustmentDialog(
            {[this](TQZVideoAdjustmentForm& form) { return script(form); }, nullptr});
    }

    // The dialog's own modal run (it hides the base's script of plain dialogs).
    std::function<int(TQZVideoAdjustmentForm&)> script;
    TQZTestVideoAdjustment m_fullMode;
};

TEST_F(VideoAdjustmentSiteTest, CodeThreeOpensOverTheDlgStreamAndOkSendsTheRecord) {
    const TQZBaseClientCameraPtr camera = m_registry->GetCamera(TQZTestDeviceKinds::CameraID(1));
    ASSERT_TRUE(std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(camera));
    IQZDataPtr stored = CreateQZData();
    stored->SetNewQZData("CameraSettings")
        ->SetNewQZData("ImageAdjustment")
        ->SetNewQZData("Saturation")
        ->SetInteger("ValueInPercent", 321);
    // Has to be stored before the dialog opens, because the record is read on opening. The value
    // 321 is neither the default 200 nor the form's own 100, so seeing it proves that the read
    // went through the server.
    m_kinds->SetVideoAdjustment(stored);
    using Calls = std::vector<std::pair<TGUID, bool>>;
    const TGUID id = camera->GetCameraID();
    script = [&](TQZVideoAdjustmentForm& form) {
        EXPECT_EQ(form.windowTitle(), "Set Video Adjustment");
        EXPECT_EQ(form.Saturation.Position(), 321);
        // The stream exists only while the dialog runs: it is present here and gone after
        // ShowSettingDialog returns.
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        EXPECT_EQ(form.VideoMonitor->VideoStream, camera->FindVideoStream("dlg"));
        // Only the switch on has been sent at this point; the matching switch off must not come
        // before the dialog has ended.
        EXPECT_EQ(m_fullMode.FullVideoModeCalls(), (Calls{{id, true}}));
        form.Contrast.SetPosition(-5);
        return Ok(form);
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, m_site, result);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    // One subscription and one matching unsubscription, so the dialog leaves no stream running.
    EXPECT_EQ(m_engine->Subscribed.size(), 1u);
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    EXPECT_EQ(m_fullMode.FullVideoModeCalls(), (Calls{{id, true}, {id, false}}));
    const std::vector<IQZDataPtr> sent = m_kinds->Requests("SetVideoAdjustment");
    ASSERT_EQ(sent.size(), 1u);
    // The request wraps the record under this name, so it is unpacked before its paths can be
    // read.
    IQZDataPtr record = FindQZData(*sent[0], "VideoAdjustment");
    ASSERT_TRUE(record);
    EXPECT_EQ(At(record, "CameraSettings/ImageAdjustment/Contrast")->GetInteger("Value", 0), -5);
    // The script never touched the saturation; the stored value has to survive the way from server
    // to form and back.
    EXPECT_EQ(At(record, "CameraSettings/ImageAdjustment/Saturation")->GetInteger("ValueInPercent", 0), 321);

    // A failing read: the form's own positions; "Cancel" sends nothing; full video mode and the stream still
    // end.
    m_kinds->SetFailVideoAdjustment(true);
    script = [&](TQZVideoAdjustmentForm& form) {
        EXPECT_EQ(form.Saturation.Position(), 100);
        form.CancelButton->click();
        return form.result();
    };
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, m_site, result);
    // Still the one request from the first run, since the counts add up over both runs.
    EXPECT_EQ(m_kinds->Requests("SetVideoAdjustment").size(), 1u);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Unsubscribed.size(), 2u);
    // Two runs with one switch on and one switch off each make four calls; the last must be a
    // switch off, even though the read failed and the dialog was cancelled.
    EXPECT_EQ(m_fullMode.FullVideoModeCalls().size(), 4u);
    EXPECT_FALSE(m_fullMode.FullVideoModeCalls().back().second);
}

} // namespace

} // namespace QZVideoAdjustmentForm_test
