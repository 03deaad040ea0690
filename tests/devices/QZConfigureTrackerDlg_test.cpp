// "Configure Tracker": a foreign camera class is refused, the dialog without a camera (no "Apply", OK gives a
// new "Tracker" container, Restore Defaults then Cancel changes nothing), "Cancel" after "Apply", and code 2
// end to end over the test server's "dlg" stream. Offscreen; PNGs.
#include "devices/QZConfigureTrackerDlg.h"

#include <optional>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>

#include "analytics/QZMotionInfos.h"
#include "analytics/QZVideoMonitor.h"
#include "comm/QZPTZCommon.h"
#include "devices/QZTrackerSettingsFrame.h"
#include "tests/devices/DialogSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "foundation/QZDataRead.h"

namespace QZConfigureTrackerDlg_test {
namespace {

const TGUID kSite{0x5173, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each call builds a fresh data tree wrapped in a container of class "Tracker". The tests rely on
// that, since they compare container pointers to tell an edited container from a replaced one.
IQZMotionDetectorSettingsPtr Container(bool enabled, int distance) {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", enabled);
    data->SetInteger("MaxFollowingDistance", distance);
    return CreateMotionDetectorSettingsOfClass("Tracker", data);
}

class TrackerDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { m_installs.Add(InstallDetectorKinds()); }
    // The dialog run by the test's script, without the frame's pause.
    TQZConfigureTrackerRun Driver() {
        // The lambda reads script when the dialog runs, not when Driver() is called, so a test may
        // assign a new script between two runs. It captures the fixture by pointer. With no script
        // set, the dialog counts as cancelled.
        return {[this](TQZConfigureTrackerForm& form) {
                    ++runs;
                    return script ? script(form) : int(QDialog::Rejected);
                },
                [](int) {}};
    }
    std::function<int(TQZConfigureTrackerForm&)> script;
    // Goes up before the script is called, so 0 proves that no dialog was run at all.
    int runs = 0;
    TQZTestInstalls m_installs;
};

TEST_F(TrackerDialogTest, AnotherCameraClassIsRefusedBeforeAnyWindow) {
    TQZTestDeviceKinds kinds(kSite);
    const TQZBaseClientCameraPtr axis = MakeClientCamera<TQZBaseClientCamera>(kinds.CameraRecord(3), kSite);
    ASSERT_EQ(axis->GetDeviceClass(), "Axis");
    IQZMotionDetectorSettingsPtr settings = Container(false, 30);
    try {
        ConfigureTrackerExecute(axis.get(), settings, nullptr, false, nullptr, Driver());
        // Reached only if nothing was thrown. FAIL() records the failure and leaves the test.
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown camera class (Axis). (Source: ConfigureTrackerExecute())");
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(TrackerDialogTest, WithoutACameraOkGivesANewContainerAndCancelKeepsTheOld) {
    IQZMotionDetectorSettingsPtr original = Container(false, 44);
    // Two pointers to one container. settings goes to the dialog, which may replace it, while
    // original keeps the old container for the comparisons below.
    IQZMotionDetectorSettingsPtr settings = original;
    script = [](TQZConfigureTrackerForm& form) {
        EXPECT_EQ(form.windowTitle(), "Configure Tracker");
        // isVisibleTo asks whether the button would be seen once the form is shown, so the answer
        // doesn't depend on the form being on screen.
        EXPECT_FALSE(form.ApplyButton->isVisibleTo(&form));
        EXPECT_TRUE(form.Frame->VideoMonitor->NoCamera);
        EXPECT_EQ(form.Frame->MaxFollowingDistanceTrackBar->value(), 44);
        form.Frame->EnableTrackerCheckBox->setChecked(true);
        SaveWidgetPng(&form, "ConfigureTracker-nocamera");
        // click() runs the button's handler before it returns, so result() on the next line
        // already holds the outcome.
        form.OKButton->click();
        return form.result();
    };
    ASSERT_TRUE(ConfigureTrackerExecute(nullptr, settings, nullptr, false, nullptr, Driver()));
    ASSERT_NE(settings, original);
    EXPECT_EQ(settings->GetClass(), "Tracker");
    // The fallback is the opposite of the expected value, here and in the check of original below,
    // so a missing "Enabled" key fails instead of passing by accident.
    EXPECT_TRUE(settings->GetData()->GetBoolean("Enabled", false));
    EXPECT_EQ(settings->GetData()->GetInteger("MaxFollowingDistance", 0), 44);
    EXPECT_FALSE(original->GetData()->GetBoolean("Enabled", true)) << "the caller's tree was not edited";

    MessageBoxScript boxes;
    // Restore Defaults asks first. The answer has to be queued before the script presses the
    // button.
    boxes.Answers = {mrYes};
    settings = original;
    script = [](TQZConfigureTrackerForm& form) {
        form.RestoreDefaultsButton->click();
        // The bar goes from the stored 44 to the default 30, but only in the controls. Cancel then
        // leaves both the pointer and the stored 44 as they were.
        EXPECT_EQ(form.Frame->MaxFollowingDistanceTrackBar->value(), 30);
        form.CancelButton->click();
        return form.result();
    };
    EXPECT_FALSE(ConfigureTrackerExecute(nullptr, settings, nullptr, false, nullptr, Driver()));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure to restore defaults ?");
    EXPECT_EQ(settings, original);
    EXPECT_EQ(settings->GetData()->GetInteger("MaxFollowingDistance", 0), 44);
}

class TrackerDialogSiteTest : public DialogSiteFixture {
  protected:
    void SetUp() override {
        DialogSiteFixture::SetUp();
        m_installs.Add(InstallDetectorKinds());
        // The cameras open the dialog through the dialog table: the test's entry runs it by script.
        m_installs.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, cdTracker);
        // Must come after KeepAt, which is given the getter and setter of this table entry,
        // because the registration replaces the entry.
        RegisterConfigureTrackerDialog(Driver());
    }
    TQZConfigureTrackerRun Driver() {
        // Unlike the driver of TrackerDialogTest, this one has no fallback: calling an empty
        // std::function throws std::bad_function_call, so each test sets script before it opens
        // the dialog.
        return {[this](TQZConfigureTrackerForm& form) { return script(form); }, [](int) {}};
    }
    std::function<int(TQZConfigureTrackerForm&)> script;
};

// A request nests two levels: "Data" is the saved container, and the "Data" inside it is the
// settings tree with the distance. A missing level or key gives -1, which can't be mistaken for a
// distance sent by the test.
int32_t SentDistance(const IQZDataPtr& request) {
    IQZDataPtr record = FindQZData(*request, "Data");
    IQZDataPtr data = record ? FindQZData(*record, "Data") : nullptr;
    return data ? data->GetInteger("MaxFollowingDistance", -1) : -1;
}

TEST_F(TrackerDialogSiteTest, CodeTwoEditsTheCamerasTrackerOverTheDlgStream) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    // The server gets the saved form of the container, the same layout that SentDistance unpacks
    // from the requests.
    IQZDataPtr stored = Container(true, 44)->SaveToQZData();
    m_kinds->SetMotionDetector(TrackerDetectorID, stored);
    // Capturing by reference works because ShowSettingDialog runs the script before it returns,
    // while the locals are still alive.
    script = [&](TQZConfigureTrackerForm& form) {
        TQZTrackerSettingsFrame& frame = *form.Frame;
        EXPECT_TRUE(form.ApplyButton->isVisibleTo(&form));
        EXPECT_TRUE(frame.EnableTrackerCheckBox->isChecked());
        EXPECT_EQ(frame.MaxFollowingDistanceTrackBar->value(), 44);
        EXPECT_TRUE(frame.SetFollowingDistanceByCalibCheckBox->isEnabled())
            << "the tracker lists the calibrated keys";
        EXPECT_EQ(m_tracker.Requests("GetTrackerDescription").size(), 1u);
        EXPECT_EQ(frame.VideoMonitor->VideoStream, camera->FindVideoStream("dlg"));
        // Motion information for the tracker is switched on once, when the dialog opens. The last
        // check of the test expects the matching switch-off.
        EXPECT_EQ(m_engine->MotionInfo, (std::vector<std::pair<TGUID, bool>>{{TrackerDetectorID, true}}));
        frame.MaxFollowingDistanceTrackBar->setValue(55);
        // Apply sends at once, as the count on the next line shows. The bar may move to 66 only
        // after that, or the first request would not carry 55.
        form.ApplyButton->click();
        EXPECT_EQ(m_kinds->Requests("SetMotionDetector").size(), 1u);
        frame.MaxFollowingDistanceTrackBar->setValue(66);
        SaveWidgetPng(&form, "ConfigureTracker-camera");
        form.OKButton->click();
        return form.result();
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogTracker, m_site, result);
    const std::vector<IQZDataPtr> sent = m_kinds->Requests("SetMotionDetector");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(SentDistance(sent[0]), 55);
    EXPECT_EQ(SentDistance(sent[1]), 66);
    EXPECT_EQ(FindQZData(*sent[1], "Data")->GetString("Class", ""), "Tracker");
    // Closing has to undo what opening did: the "dlg" stream is gone, one subscription has ended,
    // and the last motion information call switches the tracker off.
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    EXPECT_EQ(m_engine->MotionInfo.back(), std::make_pair(TrackerDetectorID, false));
}

TEST_F(TrackerDialogSiteTest, CancelAfterApplyKeepsTheAppliedTreeAndGivesFalse) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    // Set before the dialog opens, because the form decides then whether the calibration check box
    // can be used.
    m_tracker.SetCalibrated(false);
    IQZMotionDetectorSettingsPtr settings = Container(false, 20);
    const IQZMotionDetectorSettingsPtr original = settings;
    std::vector<int32_t> applied;
    script = [&](TQZConfigureTrackerForm& form) {
        EXPECT_FALSE(form.Frame->SetFollowingDistanceByCalibCheckBox->isEnabled());
        // 77 is applied and 88 is dropped by Cancel, so the two numbers tell apart what each
        // button kept.
        form.Frame->MaxFollowingDistanceTrackBar->setValue(77);
        form.ApplyButton->click();
        form.Frame->MaxFollowingDistanceTrackBar->setValue(88);
        form.CancelButton->click();
        return form.result();
    };
    // False only says that the dialog wasn't closed with OK. What Apply did before stays done, and
    // the callback has already received it.
    EXPECT_FALSE(ConfigureTrackerExecute(
        camera.get(), settings, m_site, false,
        [&](const IQZMotionDetectorSettingsPtr& container) {
            applied.push_back(container->GetData()->GetInteger("MaxFollowingDistance", 0));
        },
        Driver()));
    EXPECT_EQ(applied, std::vector<int32_t>{77});
    EXPECT_EQ(settings, original);
    // With a camera, Apply writes into the caller's own container: the pointer is the same but the
    // distance went from 20 to 77. Without a camera, OK builds a new container instead.
    EXPECT_EQ(settings->GetData()->GetInteger("MaxFollowingDistance", 0), 77);
}

} // namespace

} // namespace QZConfigureTrackerDlg_test
