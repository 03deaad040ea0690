// The block motion detector dialog: a camera of another class refused before any dialog, the definition
// record handed to the page (with and without a camera, a container without "Config"), "Apply" into the given
// container and the caller's handler, "OK" as a new "AlarmDetectorMotion" container, read-only, the stand-in
// page, and dialog code 1 of the maker's test-server camera end to end. Offscreen; PNGs beside the output.
#include "devices/QZBlockMotionDetectorForm.h"

#include <optional>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "devices/QZAlarmSettingsFrames.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZBlockMotionDetectorForm_test {
namespace {

// The three GUIDs differ only in their first field, so a form that swapped the camera and the
// detector would fail the ID comparisons below.
const TGUID kSite{0x5173, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCameraID{0xCA3E, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kDetectorID{0xDE7E, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds the camera straight from a record, with no server behind it. An empty class leaves
// "DeviceClass" out of the record instead of storing an empty string, which gives the tests a
// camera that names no class at all.
TQZBaseClientCameraPtr MakeCamera(const std::string& deviceClass) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCameraID);
    if (!deviceClass.empty()) record->SetString("DeviceClass", deviceClass);
    return MakeClientCamera<TQZBaseClientCamera>(record, kSite);
}

// A page standing in for the alarm configuration's: records how it was made and answers a fixed record.
class RecordingPage : public TQZAlarmDetectorMotionSettingsFrame {
  public:
    using TQZAlarmDetectorMotionSettingsFrame::TQZAlarmDetectorMotionSettingsFrame;
    // Goes through GetSettingsData(), so a call here raises Answers too and returns a fresh
    // record, not the one handed out before.
    IQZDataPtr GetEditedConfig() override { return GetSettingsData()->GetQZData("Config"); }
    IQZDataPtr GetSettingsData() override {
        IQZDataPtr data = CreateQZData();
        // The counter is raised before it is stored: the first record of a page carries "Edited" =
        // 1, the second 2. The tests read this number back to tell which answer of the page ended
        // up in a container.
        data->SetNewQZData("Config")->SetInteger("Edited", ++Answers);
        return data;
    }
    // Only notes the request. The flag starts as true, so finding false later proves that the form
    // made the call.
    void SetDetectorParametersVisible(bool visible) override { ParametersVisible = visible; }
    bool ParametersVisible = true;
    int Answers = 0;
};

// Replaces the two outer ends of the dialog: the page comes from a factory that makes a
// RecordingPage, and running the dialog means calling the test's script. A test sets script first,
// then calls the execute function. The script acts on the form as a user would and returns the
// dialog's result code.
class BlockMotionTest : public ::testing::Test {
  protected:
    // Optional because it can only be filled in SetUp(). From then on it holds a callback that
    // captures this fixture.
    std::optional<TQZScopedCameraDialogRunProc> m_scopedCameraDialogRunProc;
    void SetUp() override {
        // The factory hands every constructor argument through to the page, so the tests can check
        // what the form passed, and it keeps the pointer for the script to use.
        m_installs.Set(
            &SetAlarmDetectorMotionSettingsFrameFactory,
            [this](QWidget* parent, TQZAlarmFrameChange change, QWidget* modify, const IQZDataPtr& definition,
                   bool readOnly, QStatusBar* bar) -> TQZAlarmDetectorMotionSettingsFrame* {
                page = new RecordingPage(parent, std::move(change), modify, definition, readOnly, bar);
                // This fixed size is where the 400 and the 300 in the size checks of the
                // definition record test come from.
                page->resize(400, 300);
                return page;
            });
        // With no script set, a dialog that opens is answered with Rejected, so a test that did
        // not expect it does not wait for a user.
        m_scopedCameraDialogRunProc.emplace(
            [this](QDialog& dialog) { return script ? script(dialog) : int(QDialog::Rejected); });
    }
    TQZTestInstalls m_installs;
    std::function<int(QDialog&)> script;
    // Set anew each time the factory makes a page. The tests use it only inside a script, while
    // the dialog that asked for the page is still running.
    RecordingPage* page = nullptr;
};

TEST_F(BlockMotionTest, ACameraOfAnotherClassIsRefusedWithoutADialog) {
    bool ran = false;
    // The script only leaves a trace. The exception alone would not show whether it was thrown
    // before or after a dialog had opened.
    script = [&](QDialog&) {
        ran = true;
        return int(QDialog::Rejected);
    };
    IQZMotionDetectorSettingsPtr settings =
        CreateMotionDetectorSettingsOfClass("AlarmDetectorMotion", CreateQZData());
    try {
        ConfigureBlockMotionDetectorDlgExecute(MakeCamera("HIKvision").get(), kDetectorID, settings, false,
                                               nullptr);
        // Reached only if the call returns normally. Without it a missing exception would let the
        // test pass.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Unknown camera class (HIKvision). (Source: ConfigureBlockMotionDetectorDlgExecute())");
    }
    EXPECT_FALSE(ran);
}

TEST_F(BlockMotionTest, TheDefinitionRecordCarriesTheContainersConfig) {
    // A container without "Config": an empty child is made in its tree and handed to the page.
    IQZDataPtr data = CreateQZData();
    // Makes the container non-empty while "Config" is still missing, so the case is a missing
    // child and not merely an empty record.
    data->SetInteger("Other", 1);
    IQZMotionDetectorSettingsPtr settings = CreateMotionDetectorSettingsOfClass("AlarmDetectorMotion", data);
    // No class in the record: the dialog has to open for such a camera, unlike for the "HIKvision"
    // one above.
    const TQZBaseClientCameraPtr camera = MakeCamera("");
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZBlockMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(form->windowTitle(), "Configure Motiondetector");
        IQZDataPtr record = page->DefinitionData;
        EXPECT_EQ(record->GetGUIDOrNull("CameraID"), kCameraID);
        EXPECT_EQ(record->GetGUIDOrNull("DetectorID"), kDetectorID);
        // The check is on the record the test created, not on the page's copy of the definition,
        // so the missing child must have been added to the container's own tree.
        EXPECT_TRUE(data->Exists("Config"));
        EXPECT_EQ(record->GetQZData("Parameters")->GetQZData("Config")->GetCount(), 0);
        // RecordingPage starts with true, so the form itself has asked the page to hide the
        // detector parameters.
        EXPECT_FALSE(page->ParametersVisible);
        EXPECT_EQ(page->StatusBar, form->StatusBar);
        EXPECT_TRUE(form->OkButton->isEnabled());
        EXPECT_TRUE(form->ApplyButton->isEnabled());
        // The dialog fits the page under the logo.
        EXPECT_EQ(form->width(), 400);
        EXPECT_EQ(page->y(), 32);
        // The height is the sum of the stacked parts: 32 pixels above the page, the page's 300,
        // then the footer and the status bar with whatever heights they have.
        EXPECT_EQ(form->height(), 32 + 300 + form->Footer->height() + form->StatusBar->height());
        return int(QDialog::Rejected);
    };
    EXPECT_FALSE(ConfigureBlockMotionDetectorDlgExecute(camera.get(), kDetectorID, settings, false, nullptr));

    // Without a camera: no "CameraID", and nothing can be sent.
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZBlockMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        // Tests for the key itself. A null GUID stored under "CameraID" would be a different
        // outcome and must not pass.
        EXPECT_FALSE(page->DefinitionData->Exists("CameraID"));
        EXPECT_FALSE(form->OkButton->isEnabled());
        EXPECT_FALSE(form->ApplyButton->isEnabled());
        return int(QDialog::Rejected);
    };
    // The same settings object is used again, so "Config" already exists from the first run. Only
    // the missing camera is new in this case.
    EXPECT_FALSE(ConfigureBlockMotionDetectorDlgExecute(nullptr, kDetectorID, settings, false, nullptr));

    // Read-only: the page is told, "OK" and "Apply" disabled.
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZBlockMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_TRUE(page->ReadOnly);
        EXPECT_FALSE(form->OkButton->isEnabled());
        EXPECT_FALSE(form->ApplyButton->isEnabled());
        // Closes through the button and returns the form's own result, so the path of "Cancel" is
        // covered and not just a code made up by the script.
        form->CancelButton->click();
        return form->result();
    };
    EXPECT_FALSE(ConfigureBlockMotionDetectorDlgExecute(camera.get(), kDetectorID, settings, true, nullptr));
}

TEST_F(BlockMotionTest, ApplyFillsTheGivenContainerAndOkMakesANewOne) {
    const TQZBaseClientCameraPtr camera = MakeCamera("Quorvane");
    // A class name different from the one "OK" creates, so the two containers can be told apart by
    // GetClass() at the end.
    IQZMotionDetectorSettingsPtr given = CreateMotionDetectorSettingsOfClass("SomethingElse", CreateQZData());
    // A second pointer to the same container. The execute function may replace settings, while
    // given keeps hold of the original for comparison.
    IQZMotionDetectorSettingsPtr settings = given;
    std::vector<IQZMotionDetectorSettingsPtr> applied;
    // "Cancel" after "Apply": false, but the container holds the applied record and the handler has run.
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZBlockMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        form->ApplyButton->click();
        form->CancelButton->click();
        return form->result();
    };
    // Collects the containers instead of counting calls, so both the number of calls and the
    // identity of the container can be checked.
    const auto onApply = [&](const IQZMotionDetectorSettingsPtr& container) { applied.push_back(container); };
    EXPECT_FALSE(ConfigureBlockMotionDetectorDlgExecute(camera.get(), kDetectorID, settings, false, onApply));
    EXPECT_EQ(settings, given);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], given);
    // The value 1 is the page's first answer, taken by "Apply". "Cancel" neither put the old
    // content back nor wrote a later answer.
    EXPECT_EQ(given->GetData()->GetQZData("Config")->GetInteger("Edited", 0), 1);

    // "OK": a new container of class "AlarmDetectorMotion" holding the page's record.
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZBlockMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        form->OkButton->click();
        return form->result();
    };
    // This run makes a new page whose counter starts at 0 again, so the "Edited" value of 1 below
    // is the first answer of the second page, not a leftover of the first run.
    EXPECT_TRUE(ConfigureBlockMotionDetectorDlgExecute(camera.get(), kDetectorID, settings, false, onApply));
    ASSERT_NE(settings, given);
    EXPECT_EQ(settings->GetClass(), "AlarmDetectorMotion");
    EXPECT_EQ(settings->GetData()->GetQZData("Config")->GetInteger("Edited", 0), 1);
    // The caller's old container keeps its class, so anyone else holding it sees no change of kind
    // after "OK".
    EXPECT_EQ(given->GetClass(), "SomethingElse");
    // Still the single entry from "Apply": "OK" does not run the handler. The caller learns of it
    // from the return value and the replaced settings pointer.
    EXPECT_EQ(applied.size(), 1u);
}

TEST(AlarmDetectorMotionStandIn, PassesTheStoredConfigThroughAndRefusesNoParent) {
    IQZDataPtr definition = CreateQZData();
    // The page looks for its values under "Parameters", then "Config", the same nesting the form's
    // definition record has in the test above.
    IQZDataPtr config = definition->SetNewQZData("Parameters")->SetNewQZData("Config");
    config->SetInteger("ImageScaledown", 3);
    config->SetBoolean("ShutdownAtLowBrightness", true);
    QWidget parent;
    TQZAlarmDetectorMotionSettingsFrame* frame =
        CreateAlarmDetectorMotionSettingsFrame(&parent, nullptr, nullptr, definition, true, nullptr);
    auto* standIn = dynamic_cast<TQZAlarmDetectorMotionStandInFrame*>(frame);
    ASSERT_TRUE(standIn);
    EXPECT_TRUE(standIn->ShutdownAtLowBrightness->isChecked());
    EXPECT_FALSE(standIn->ShutdownAtLowBrightness->isEnabled());
    frame->SetDetectorParametersVisible(false);
    // isHidden() is used because the parent is never shown: isVisible() would be false in any case
    // and would prove nothing.
    EXPECT_TRUE(standIn->DetectorParameters->isHidden());
    EXPECT_TRUE(standIn->ShutdownAtLowBrightness->isHidden());
    // Read after hiding the parameters and on a read-only page, so neither state may drop stored
    // values from the answer.
    IQZDataPtr data = frame->GetSettingsData();
    EXPECT_EQ(data->GetQZData("Config")->GetInteger("ImageScaledown", 0), 3);
    EXPECT_TRUE(data->GetQZData("Config")->GetBoolean("ShutdownAtLowBrightness", false));

    try {
        CreateAlarmDetectorMotionSettingsFrame(nullptr, nullptr, nullptr, definition, false, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cannot create frame, invalid parent.");
    }
}

using BlockMotionSiteTest = CameraDialogSiteFixture;

TEST_F(BlockMotionSiteTest, CodeOneEditsTheRecordingDetectorOfTheMakersCamera) {
    IQZDataPtr stored = CreateQZData();
    // The stored form of a container: its class name beside a "Data" child that holds the content.
    // The requests checked at the end must have the same nesting inside their own "Data".
    stored->SetString("Class", "AlarmDetectorMotion");
    IQZDataPtr config = stored->SetNewQZData("Data")->SetNewQZData("Config");
    config->SetInteger("ImageScaledown", 3);
    config->SetBoolean("ShutdownAtLowBrightness", true);
    m_kinds->SetMotionDetector(kQZRecordingMotionDetectorID, stored);
    const TQZBaseClientCameraPtr camera = Camera(1);
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZBlockMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        auto* standIn = dynamic_cast<TQZAlarmDetectorMotionStandInFrame*>(form->SettingsFrame);
        if (!standIn) {
            ADD_FAILURE() << "no stand-in page";
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(form->DefinitionRecord->GetGUIDOrNull("DetectorID"), kQZRecordingMotionDetectorID);
        EXPECT_EQ(form->DefinitionRecord->GetGUIDOrNull("CameraID"), camera->GetCameraID());
        EXPECT_TRUE(standIn->ShutdownAtLowBrightness->isChecked());
        SaveWidgetPng(form, "BlockMotion-camera");
        form->ApplyButton->click();
        form->OkButton->click();
        return form->result();
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogMotionRecording, m_site, result);
    // Requests are counted after the dialog has closed, so a send made while closing is included
    // in the count.
    const std::vector<IQZDataPtr> sent = m_kinds->Requests("SetMotionDetector");
    ASSERT_EQ(sent.size(), 2u); // "Apply", then "OK"
    // Both requests must carry the full stored content. The script changed no value, so
    // "ImageScaledown" has to arrive as 3, just as it was stored.
    for (const IQZDataPtr& request : sent) {
        EXPECT_EQ(request->GetGUIDOrNull("DetectorID"), kQZRecordingMotionDetectorID);
        IQZDataPtr data = request->GetQZData("Data");
        EXPECT_EQ(data->GetString("Class", ""), "AlarmDetectorMotion");
        EXPECT_EQ(data->GetQZData("Data")->GetQZData("Config")->GetInteger("ImageScaledown", 0), 3);
        EXPECT_TRUE(
            data->GetQZData("Data")->GetQZData("Config")->GetBoolean("ShutdownAtLowBrightness", false));
    }
}

} // namespace

} // namespace QZBlockMotionDetectorForm_test
