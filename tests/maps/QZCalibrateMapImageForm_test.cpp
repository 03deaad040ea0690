// The picture calibration wizard's frame offscreen: the pictures listed, Finish or Next on page one by their
// number, and the distance edit kept at 1 m or more. The first page is written as a PNG.
#include "maps/ui/QZCalibrateMapImageForm.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/QZTestOutput.h"

namespace QZCalibrateMapImageForm_test {
namespace {

// Each test builds its own form, fills it through SetItems with default or prepared items, then
// reads the widgets or presses the wizard's buttons. Tests that check button visibility show the
// form first, because Qt reports a child of a hidden window as not visible. Questions and errors
// raised by the form go to a MessageBoxScript in the test's scope, which answers and records them.
// The Finish test writes the layer flags through GetLayers instead of placing points by mouse.
TEST(CalibrateMapImageFormTest, OnePictureFinishesOnThePageOneMoreGoOn) {
    TQZCalibrateMapImageForm form;
    form.SetItems({TQZMapImageRendererWithInfo{}});
    form.show();
    ASSERT_EQ(form.currentId(), TQZCalibrateMapImageForm::CalibPageId);
    EXPECT_TRUE(form.button(QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(form.button(QWizard::NextButton)->isVisible());
    ASSERT_EQ(form.AdjustImagesCheckBoxList->count(), 1);
    EXPECT_EQ(form.AdjustImagesCheckBoxList->item(0)->text(), "Invalid");
    EXPECT_EQ(form.AdjustImagesCheckBoxList->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(form.grab().save(QString::fromStdString(TestOutputPath("CalibrateMapImageForm.png"))));

    // The form is already open here, so the buttons must follow a later SetItems and not only the
    // state at show.
    form.SetItems({TQZMapImageRendererWithInfo{}, TQZMapImageRendererWithInfo{}});
    EXPECT_TRUE(form.button(QWizard::NextButton)->isVisible());
    EXPECT_FALSE(form.button(QWizard::FinishButton)->isVisible());
    EXPECT_EQ(form.AdjustImagesCheckBoxList->item(1)->checkState(), Qt::Unchecked);
    form.next();
    EXPECT_EQ(form.currentId(), TQZCalibrateMapImageForm::AdjustPageId);
    EXPECT_TRUE(form.button(QWizard::FinishButton)->isVisible());
}

TEST(CalibrateMapImageFormTest, TheDistanceStaysAtOneMetreOrMore) {
    TQZCalibrateMapImageForm form;
    form.SetItems({TQZMapImageRendererWithInfo{}});
    form.show();
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 1.0);
    form.MeasureSpinEdit->setFocus();
    form.MeasureSpinEdit->selectAll();
    // The selected text is replaced by the typed one, and interpretText commits it without Enter
    // or a loss of focus.
    QTest::keyClicks(form.MeasureSpinEdit, "0.5");
    form.MeasureSpinEdit->interpretText();
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 1.0);
    form.MeasureSpinEdit->setValue(25);
    MessageBoxScript boxes;
    // The answers are used in order: No on the first click keeps 25, Yes on the second brings back
    // 1.
    boxes.Answers = {mrNo, mrYes};
    form.ClearMeasureButton->click();
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 25.0);
    form.ClearMeasureButton->click();
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 1.0);
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Are you sure to clear the calibration ?");
}

TEST(CalibrateMapImageFormTest, APictureCalibratedBeforeOpensWithItsDistance) {
    TQZMapImageRendererWithInfo item;
    item.Info = CreateEmptyMapImageInfo();
    item.Info.Valid = true;
    // Any value other than the default of 1 would do; it shows that the distance was read from the
    // item.
    item.Info.Distance = 42.5;
    TQZCalibrateMapImageForm form;
    form.SetItems({item});
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 42.5);
}

TEST(CalibrateMapImageFormTest, FinishOnPageTwoNeedsBothPointsOfEveryPictureAndACheckedResult) {
    TQZCalibrateMapImageForm form;
    form.SetItems({TQZMapImageRendererWithInfo{}, TQZMapImageRendererWithInfo{}});
    form.show();
    form.next();
    ASSERT_EQ(form.currentId(), TQZCalibrateMapImageForm::AdjustPageId);
    ASSERT_EQ(form.GetLayers().size(), 2u);
    MessageBoxScript boxes;
    // A refused Finish leaves result() at its initial Rejected, so the helper returns false until
    // the dialog is really accepted.
    const auto finish = [&] {
        form.button(QWizard::FinishButton)->click();
        return form.result() == QDialog::Accepted;
    };
    // The first picture is complete and the second has one point, so looking at only one picture
    // or one point would let this Finish through.
    form.GetLayers()[0].Point1Set = form.GetLayers()[0].Point2Set = true;
    form.GetLayers()[1].Point1Set = true;
    EXPECT_FALSE(finish());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Please define the same two point on both images!");
    EXPECT_EQ(boxes.Boxes[0].Type, mtError);

    form.GetLayers()[1].Point2Set = true;
    // All four points are set now, which leaves Modified as the only reason to refuse.
    form.GetLayers()[1].Modified = true;
    EXPECT_FALSE(finish());
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[1].Text, "Please check the result before finish the calibration!");
    EXPECT_TRUE(form.isVisible());

    form.GetLayers()[1].Modified = false;
    EXPECT_TRUE(finish());
    EXPECT_EQ(boxes.Boxes.size(), 2u);
}

} // namespace

} // namespace QZCalibrateMapImageForm_test
