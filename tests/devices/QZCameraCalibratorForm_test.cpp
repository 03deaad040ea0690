// The camera calibrator dialog: a camera of another class refused, the plane check at the edges of the
// widened picture, the horizon scaled to 32768, a stored calibration filling the controls and the figure, the
// input tree, zero values refused, "Apply" sending only a changed input (and the empty calibration once the
// calibrator is gone), an invalid result reported, and read-only. Offscreen against the test server; PNGs of
// the dialog beside the output.
#include "devices/QZCameraCalibratorForm.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>

#include "analytics/QZPaperPerspectiveCalibrator.h"
#include "analytics/QZVideoMonitor.h"
#include "devices/QZClientCameras.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "testserver/QZTestCalibration.h"

namespace QZCameraCalibratorForm_test {
namespace {

// Virtual units of a pixel of the 480-pixel-wide control (rounded as the paper rounds).
int32_t V(int32_t pixel) {
    // The full width of 480 pixels is 16384 units, and adding 240, half the divisor, rounds to the
    // nearest unit. V(300) is (4915200 + 240) / 480 = 10240. Heights use the same scale, so a y
    // value is converted with the width as well. The rounding fits values from zero up, which is
    // all the tests pass.
    return (pixel * 16384 + 240) / 480;
}

// A stored input: a calibrator at (100, 100), (300, 100), (300, 250), (100, 250) with marker tops 60 pixels
// up.
IQZDataPtr StoredInput(double width = 2.5, double depth = 4, double height = 1.8) {
    // The keys are set in the order in which BuildInput() is expected to list them. The test of a
    // loaded calibration compares the saved text of both trees, so adding or moving a key here has
    // to match the form.
    IQZDataPtr input = CreateQZData();
    // Alternating x and y for corners 0 to 3, so each entry lines up with the key at the same
    // index below.
    const int32_t corners[8] = {V(100), V(100), V(300), V(100), V(300), V(250), V(100), V(250)};
    const char* keys[8] = {"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual",
                           "X2Virtual", "Y2Virtual", "X3Virtual", "Y3Virtual"};
    for (int i = 0; i < 8; ++i)
        input->SetInteger(keys[i], corners[i]);
    input->SetDouble("Distance01", width);
    input->SetDouble("Distance03", depth);
    input->SetDouble("HighInMeter", height);
    IQZDataPtr highs = input->SetNewQZData("Highs");
    // The two markers stand on corners 0 and 3, the ends of the side measured by "Distance03".
    // Their tops are at y = 40 and y = 190.
    for (auto [x, y] : {std::pair{100, 100}, {100, 250}}) {
        IQZDataPtr marker;
        highs->AddNewQZData(marker);
        marker->SetInteger("X0Virtual", V(x));
        marker->SetInteger("Y0Virtual", V(y));
        marker->SetInteger("X1Virtual", V(x));
        marker->SetInteger("Y1Virtual", V(y - 60));
    }
    return input;
}

// A camera made from a bare record, enough for the class check, which must fail before anything is
// asked of a server.
TQZBaseClientCameraPtr MakeCamera(const std::string& deviceClass) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", TGUID{0xCA3E, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
    record->SetString("DeviceClass", deviceClass);
    return MakeClientCamera<TQZBaseClientCamera>(record, TGUID{0x5173, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
}

TEST(CameraCalibratorForm, ACameraOfAnotherClassIsRefused) {
    try {
        // The temporary shared pointer lives until the end of this full statement, so the raw
        // pointer stays valid for the whole call.
        ExecuteCameraCalibratorDialog(MakeCamera("DynaColor").get(), false);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown camera class (DynaColor). (Source: ExecuteCameraCalibratorDialog)");
    }
}

// With a 480 x 360 picture the far line may end between x = -480 and 960 and as low as y = 720. In
// virtual units 960 pixels are 960 * 16384 / 480 = 32768. The negative edge depends on rounding:
// -16420 units are about -481.05 pixels by plain division and are still accepted, so these numbers
// should not be replaced by exact multiples.
TEST(CameraCalibratorForm, PlaneCheckAcceptsThePictureWidenedByItsOwnSize) {
    struct Case {
        const char* name;
        TQZTestCalibrationResult options;
        bool valid;
    };
    // Changes only the end of the far line. Everything else keeps the default of a good result, so
    // a refusal can only come from that point.
    const auto ending = [](int32_t x, int32_t y) {
        TQZTestCalibrationResult options;
        options.FarLineEndX = x, options.FarLineEndY = y;
        return options;
    };
    // Keeps its plausible default coordinates, so it is the missing success alone that makes this
    // case invalid.
    TQZTestCalibrationResult failed;
    failed.Success = false;
    const Case cases[] = {
        {"inside", {}, true},
        {"x = 960", ending(32768, 7168), true},
        {"x = 961", ending(32802, 7168), false},
        {"x = -480", ending(-16420, 7168), true},
        {"x = -481", ending(-16450, 7168), false},
        {"y = 720 (2 x 360)", ending(4096, 24576), true},
        {"y = 721", ending(4096, 24610), false},
        {"no success", failed, false},
    };
    for (const Case& c : cases) {
        // A new form for each case, so no case can be influenced by the result read before it.
        TQZCameraCalibratorForm form;
        EXPECT_EQ(form.ReadResult(TQZTestCalibration::MakeResult(c.options)), c.valid) << c.name;
    }
    TQZCameraCalibratorForm form;
    // No result at all is accepted, so a return value of true does not mean that there is a result
    // to draw.
    EXPECT_TRUE(form.ReadResult(nullptr));
}

TEST(CameraCalibratorForm, HorizonDirectionIsScaledTo32768) {
    TQZCameraCalibratorForm form;
    TQZTestCalibrationResult options;
    // The direction (3, 4) has length 5. Scaled to length 32768 it becomes 3 / 5 * 32768 = 19661
    // and 4 / 5 * 32768 = 26214. The two ends of the horizon lie that far before and after the
    // point, which is 8192 units or 240 pixels in both axes.
    options.HorizonX = 8192, options.HorizonY = 8192, options.DirectionX = 3, options.DirectionY = 4;
    form.ReadResult(TQZTestCalibration::MakeResult(options));
    // (19661, 26214) virtual is (576, 768) pixels; the point is (240, 240).
    EXPECT_FLOAT_EQ(form.HorizonA.x, 240 - 576);
    EXPECT_FLOAT_EQ(form.HorizonA.y, 240 - 768);
    EXPECT_FLOAT_EQ(form.HorizonB.x, 240 + 576);
    EXPECT_FLOAT_EQ(form.HorizonB.y, 240 + 768);
    // An assertion and not an expectation, because the next line indexes into the list and must
    // not run if it is too short.
    ASSERT_EQ(form.ValidAreas.size(), 3u);
    EXPECT_EQ(form.ValidAreas[1][0], QPoint(150, 15));

    // A direction of length zero cannot be scaled. Both ends must then fall on the point itself,
    // at 240, instead of becoming the result of a division by zero.
    options.DirectionX = 0, options.DirectionY = 0;
    form.ReadResult(TQZTestCalibration::MakeResult(options));
    EXPECT_FLOAT_EQ(form.HorizonA.x, 240);
    EXPECT_FLOAT_EQ(form.HorizonB.y, 240);
}

TEST(CameraCalibratorForm, AStoredCalibrationFillsTheControlsAndTheInputTreeKeepsItsKeys) {
    TQZCameraCalibratorForm form;
    // Without a figure the values and "Apply" are off; the boxes have their defaults.
    EXPECT_FALSE(form.DistanceSpinEdit1->isEnabled());
    EXPECT_FALSE(form.ApplyButton->isEnabled());
    EXPECT_TRUE(form.ShowMeshChekbox->isChecked());
    EXPECT_FALSE(form.ShowHorizontCheckBox->isChecked());
    // Without a figure there is no input to build and the result is null, so callers have to test
    // it before use.
    EXPECT_FALSE(form.BuildInput());

    // Each option set here is the opposite of what the form shows by default. The one for the
    // invalid area is left out on purpose of the check below: its box must keep its default,
    // checked.
    IQZDataPtr options = CreateQZData();
    options->SetBoolean("ShowHorizont", true);
    options->SetBoolean("ShowMesh", false);
    options->SetBoolean("ShowArrows", false);
    form.LoadCalibration(
        TQZTestCalibration::MakeStored(StoredInput(), TQZTestCalibration::MakeResult({}), options));
    EXPECT_DOUBLE_EQ(form.DistanceSpinEdit1->value(), 2.5);
    EXPECT_DOUBLE_EQ(form.DistanceSpinEdit2->value(), 4.0);
    EXPECT_DOUBLE_EQ(form.HeightSpinEdit->value(), 1.8);
    EXPECT_TRUE(form.ShowHorizontCheckBox->isChecked());
    EXPECT_FALSE(form.ShowMeshChekbox->isChecked());
    EXPECT_TRUE(form.ShowInvalidAreaCheckBox->isChecked());
    EXPECT_TRUE(form.DistanceSpinEdit1->isEnabled());
    EXPECT_TRUE(form.ApplyButton->isEnabled());
    TQZPaperPerspctiveCalibrator* figure = form.Calibrator();
    ASSERT_TRUE(figure);
    // The corner survives the trip through virtual units: 100 pixels are stored as 3413, which is
    // 99.99 pixels and rounds back to 100.
    EXPECT_EQ(figure->GetPoint(0), QPoint(100, 100));
    EXPECT_FALSE(figure->ShowArrows);
    EXPECT_FLOAT_EQ(figure->GetHeight0Top().y, 40);
    EXPECT_TRUE(form.ResultInfo->GetBoolean("Success", false));
    // The remembered input must hold only what a camera is sent. Were the result or the display
    // options left in it, a freshly built input would never equal it and would count as changed.
    EXPECT_FALSE(form.LastInput->Exists("Info"));
    EXPECT_FALSE(form.LastInput->Exists("ClientDatas"));

    // The input as the camera takes it: the corners, the three values, two markers.
    IQZDataPtr input = form.BuildInput();
    ASSERT_TRUE(input);
    // Comparing with a vector checks the order of the names as well as their presence.
    EXPECT_EQ(input->GetNames(),
              (std::vector<std::string>{"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual", "X2Virtual",
                                        "Y2Virtual", "X3Virtual", "Y3Virtual", "Distance01", "Distance03",
                                        "HighInMeter", "Highs"}));
    EXPECT_EQ(input->GetInteger("X1Virtual", 0), V(300));
    const std::vector<IQZDataPtr> highs = input->GetQZData("Highs")->GetQZDatas();
    ASSERT_EQ(highs.size(), 2u);
    EXPECT_EQ(highs[0]->GetNames(),
              (std::vector<std::string>{"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual"}));
    EXPECT_EQ(highs[0]->GetInteger("Y1Virtual", 0), V(40));

    // The same tree as loaded counts as unchanged: it would not be sent.
    EXPECT_EQ(input->SaveToString(), StoredInput()->SaveToString());
    SaveWidgetPng(&form, "Calibrator-loaded");
}

class CalibratorSiteTest : public CameraDialogSiteFixture {
  protected:
    // Adds the calibration requests to the test server. The same object then plays the camera's
    // side: it keeps what was sent and gives the stored calibration and the answers.
    void RegisterServer(TQZTestServer& server) override { m_calibration.Register(server); }
    TQZTestCalibration m_calibration;
};

TEST_F(CalibratorSiteTest, ApplySendsOnlyChangesAndZeroValuesAreRefused) {
    // Has to exist before the first click, since it stands in for the message boxes and records
    // their text and type for the checks at the end.
    MessageBoxScript boxes;
    TQZBaseClientCameraPtr camera = Camera(1);
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZCameraCalibratorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(form->windowTitle(), "Camera calibrator");
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        // The same figure as in StoredInput(): the corners, then the tops of the markers on
        // corners 0 and 3. The three measures are still zero, because drawing a figure does not
        // supply them.
        form->VideoMonitor->GetPaper()->AddPerspectiveCalibrator({100, 100}, {300, 100}, {300, 250},
                                                                 {100, 250}, {100, 40}, {100, 190}, false);
        // Zero values: the message, nothing sent, "Ok" does not close.
        form->ApplyButton->click();
        form->OkButton->click();
        EXPECT_EQ(form->result(), 0);
        EXPECT_TRUE(m_calibration.Sent().empty());
        form->DistanceSpinEdit1->setValue(2);
        form->DistanceSpinEdit2->setValue(3);
        // A height this small still counts as zero, so this click is refused like the two before
        // it and gives the third message box.
        form->HeightSpinEdit->setValue(0.00009);
        form->ApplyButton->click();
        EXPECT_TRUE(m_calibration.Sent().empty());
        form->HeightSpinEdit->setValue(1.5);
        // Twice unchanged: sent once.
        form->ApplyButton->click();
        form->ApplyButton->click();
        EXPECT_EQ(m_calibration.Sent().size(), 1u);
        EXPECT_TRUE(form->ResultInfo->GetBoolean("Success", false));
        // An implausible answer is reported and kept for display.
        TQZTestCalibrationResult far;
        // 40000 units are about 1172 pixels, well past the limit of 960, so the plane check
        // refuses this answer even though it reports success.
        far.FarLineEndX = 40000;
        m_calibration.SetAnswer(TQZTestCalibration::MakeResult(far));
        // The value has to change, otherwise "Apply" would find the input unchanged, send nothing
        // and never receive the new answer.
        form->HeightSpinEdit->setValue(1.6);
        form->ApplyButton->click();
        EXPECT_EQ(m_calibration.Sent().size(), 2u);
        // The calibrator deleted: "Apply" stays and sends the empty calibration.
        TQZVirtualPaper* paper = form->VideoMonitor->GetPaper();
        // Item 0 is the calibrator added at the start of the script.
        paper->Delete(paper->GetItem(0));
        // Handles pending events first, so the checks that follow see the controls after the form
        // has had its chance to react to the deletion.
        QCoreApplication::processEvents();
        // The button stays on because the removal itself is a change still to be sent. Once the
        // empty calibration is out there is nothing left to apply, and the button goes off.
        EXPECT_TRUE(form->ApplyButton->isEnabled());
        EXPECT_FALSE(form->DistanceSpinEdit1->isEnabled());
        form->ApplyButton->click();
        EXPECT_FALSE(form->ApplyButton->isEnabled());
        SaveWidgetPng(form, "Calibrator-applied");
        form->CancelButton->click();
        return form->result();
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogCalibration, m_site, result);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    const std::vector<IQZDataPtr> sent = m_calibration.Sent();
    // The order is the first valid input with height 1.5, the one with 1.6, then the empty
    // calibration. "Cancel" adds nothing and takes nothing back.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_DOUBLE_EQ(sent[0]->GetDouble("HighInMeter", 0), 1.5);
    EXPECT_EQ(sent[0]->GetInteger("X2Virtual", 0), V(300));
    EXPECT_EQ(sent[2]->GetCount(), 0);
    // Three refusals for zero values, from "Apply", "Ok" and "Apply" again, then one warning about
    // the implausible answer.
    ASSERT_EQ(boxes.Boxes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(boxes.Boxes[size_t(i)].Text, "The width, depth, and height parameters should not be zero.");
        EXPECT_EQ(boxes.Boxes[size_t(i)].Type, mtConfirmation);
    }
    EXPECT_EQ(boxes.Boxes[3].Text, "The calibration's data is invalid.");
    EXPECT_EQ(boxes.Boxes[3].Type, mtWarning);
}

TEST_F(CalibratorSiteTest, ReadOnlyShowsTheStoredCalibrationAndSendsNothing) {
    m_calibration.SetStored(
        TQZTestCalibration::MakeStored(StoredInput(), TQZTestCalibration::MakeResult({}), nullptr));
    // The cast is needed because the function called below takes the maker's camera class, while
    // Camera() returns the base class.
    auto camera = std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(Camera(1));
    ASSERT_TRUE(camera);
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZCameraCalibratorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_TRUE(form->Calibrator());
        EXPECT_DOUBLE_EQ(form->DistanceSpinEdit1->value(), 2.5);
        EXPECT_TRUE(form->VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating);
        // The casts give the list one common element type. Without them the compiler could not
        // deduce it from buttons and spin boxes.
        for (QWidget* widget :
             {static_cast<QWidget*>(form->ApplyButton), static_cast<QWidget*>(form->OkButton),
              static_cast<QWidget*>(form->RestoreDefaultsButton),
              static_cast<QWidget*>(form->DistanceSpinEdit1), static_cast<QWidget*>(form->HeightSpinEdit)})
            EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        // Calls the handlers directly, since a click on a disabled button does nothing. It shows
        // that read-only is enforced in the handlers too and does not rest on the disabled buttons
        // alone.
        form->ApplyInput();
        form->OkClick();
        SaveWidgetPng(form, "Calibrator-readonly");
        form->CancelButton->click();
        return form->result();
    };
    EXPECT_FALSE(ExecuteQuorvaneCameraCalibratorDialog(camera.get(), true));
    EXPECT_TRUE(m_calibration.Sent().empty());

    // Editable, "Restore Defaults" after the question: no figure, zeros, default boxes.
    MessageBoxScript boxes;
    // The answer for the question that "Restore Defaults" asks. It is set before the dialog runs
    // because the click waits for it.
    boxes.Answers = {mrYes};
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZCameraCalibratorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        form->ShowMeshChekbox->setChecked(false);
        // The figure is selected first, so restoring also covers removing an item that the paper
        // currently holds as its selection.
        form->VideoMonitor->GetPaper()->Select(form->Calibrator());
        form->RestoreDefaultsButton->click();
        EXPECT_FALSE(form->Calibrator());
        EXPECT_DOUBLE_EQ(form->DistanceSpinEdit1->value(), 0);
        EXPECT_TRUE(form->ShowMeshChekbox->isChecked());
        form->OkButton->click();
        return form->result();
    };
    // The read-only run sent nothing, so the single request counted below belongs to this run
    // alone.
    EXPECT_TRUE(ExecuteQuorvaneCameraCalibratorDialog(camera.get(), false));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure to restore defaults ?");
    // "Ok" without a figure sends the empty calibration.
    ASSERT_EQ(m_calibration.Sent().size(), 1u);
    EXPECT_EQ(m_calibration.Sent()[0]->GetCount(), 0);
}

} // namespace

} // namespace QZCameraCalibratorForm_test
