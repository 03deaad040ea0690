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

#include "tests/uikit/QtWidgetsTestMain.h"

namespace {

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
    EXPECT_TRUE(form.grab().save(QDir(QCoreApplication::applicationDirPath()).filePath("CalibrateMapImageForm.png")));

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
    QTest::keyClicks(form.MeasureSpinEdit, "0.5");
    form.MeasureSpinEdit->interpretText();
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 1.0);
    form.MeasureSpinEdit->setValue(25);
    form.ClearMeasureButton->click();
    EXPECT_DOUBLE_EQ(form.MeasureSpinEdit->value(), 1.0);
}

} // namespace
