// The HIKvision motion detection dialog: block drags over the 22 x 18 cell grid (leaving the picture,
// crossing the anchor, clamping, erasing with Ctrl), the stored "Mask" row by row (an answer without one, a
// short one), sending only what changed, a failing send, read-only, and dialog code 0 of a test-server camera
// over its "dlg" stream. Offscreen; PNGs of the dialog beside the output.
#include "devices/QZHikVisionMotionDetectorForm.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZClientCameras.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZHikVisionMotionDetectorForm_test {
namespace {

// Both site tests reach the camera through this number, one as an object and one as an ID. The
// first checks that the object is a TQZHikvisionClientCamera before it relies on anything else.
constexpr int kHikVisionKind = 6;

// The centre of a cell of the 490 x 360 control.
QPoint CellCentre(int column, int row) {
    // A column is 490 / 22 = 22.27 pixels wide, so column edges seldom fall on whole pixels, while
    // a row is exactly 20 high. Aiming at the middle keeps the cut to int away from an edge: cell
    // (5, 4) gives (122, 90), well inside the column's 111.4 to 133.6.
    return {int((column + 0.5) * 490.0 / 22), int((row + 0.5) * 360.0 / 18)};
}

// The vector takes the size the record reports, not an assumed 396, so a test can check the length
// itself.
std::vector<uint8_t> MaskOf(const IQZDataPtr& settings) {
    std::vector<uint8_t> mask(size_t(settings->GetRawDataSize("Mask")));
    settings->ReadRawData("Mask", mask.data(), int32_t(mask.size()));
    return mask;
}

// The cells set in a mask, as (column, row), row by row.
std::vector<std::pair<int, int>> SetCells(const std::array<uint8_t, kHikVisionMaskSize>& mask) {
    std::vector<std::pair<int, int>> cells;
    // Byte 29 becomes column 29 % 22 = 7 in row 29 / 22 = 1. The rising index yields the cells in
    // the same order as Block, which matters because the tests compare the two vectors element by
    // element.
    for (int i = 0; i < kHikVisionMaskSize; ++i)
        if (mask[size_t(i)]) cells.emplace_back(i % 22, i / 22);
    return cells;
}

// Both corners are inclusive, so Block(5, 4, 8, 7) gives 16 cells and Block(5, 4, 5, 4) gives one.
// The left column and top row must come first; swapped corners give an empty list.
std::vector<std::pair<int, int>> Block(int left, int top, int right, int bottom) {
    std::vector<std::pair<int, int>> cells;
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column)
            cells.emplace_back(column, row);
    return cells;
}

TEST(HikVisionMotionDetectorForm, DragsFillTheBlockBetweenAnchorAndMovingCorner) {
    struct Case {
        const char* name;
        QPoint press;
        std::vector<QPoint> moves;
        std::vector<std::pair<int, int>> cells;
    };
    // The pressed cell stays a corner of the block while the last move sets the opposite one. In
    // "back over the start cell" the drag reaches column 8 and then column 3, and only 3 to 5 may
    // be set: cells 6 to 8 must not remain from the earlier position. Points outside the picture
    // are pulled to the nearest edge cell, so (2000, 2000) counts as (21, 17).
    const Case cases[] = {
        {"a single click", CellCentre(5, 4), {}, Block(5, 4, 5, 4)},
        {"right and down", CellCentre(5, 4), {CellCentre(8, 7)}, Block(5, 4, 8, 7)},
        {"leaving the picture on the left",
         CellCentre(5, 4),
         {QPoint(-30, CellCentre(5, 4).y())},
         Block(0, 4, 5, 4)},
        {"back over the start cell",
         CellCentre(5, 4),
         {CellCentre(8, 4), CellCentre(3, 4)},
         Block(3, 4, 5, 4)},
        {"up and back down past the start",
         CellCentre(5, 6),
         {CellCentre(5, 2), CellCentre(5, 9)},
         Block(5, 6, 5, 9)},
        {"beyond the bottom right", CellCentre(20, 16), {QPoint(2000, 2000)}, Block(20, 16, 21, 17)},
        {"beyond the top left", CellCentre(1, 1), {QPoint(-500, -500)}, Block(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        // A new form for each case starts with an empty mask, so cells of one drag cannot satisfy
        // or spoil the next comparison.
        TQZHikVisionMotionDetectorForm form;
        // The first argument tells whether Ctrl is held; false makes the drag set cells instead of
        // clearing them.
        form.MouseDown(false, c.press.x(), c.press.y());
        for (QPoint move : c.moves)
            form.MouseMove(move.x(), move.y());
        form.MouseUp();
        EXPECT_EQ(SetCells(form.Mask), c.cells) << c.name;
        EXPECT_FALSE(form.Dragging) << c.name;
    }
}

TEST(HikVisionMotionDetectorForm, HighlightFollowsTheBlockAndCtrlErases) {
    TQZHikVisionMotionDetectorForm form;
    form.show();
    // The control's own mouse events drive the grid; the highlight is the block in pixels.
    QTest::mousePress(form.VideoMonitor, Qt::LeftButton, {}, CellCentre(2, 3));
    QTest::mouseMove(form.VideoMonitor, CellCentre(4, 5));
    EXPECT_TRUE(form.Dragging);
    EXPECT_EQ(form.SelStart, (TQZGridCell{2, 3}));
    EXPECT_EQ(form.SelEnd, (TQZGridCell{4, 5}));
    // The rectangle starts one pixel inside the first cell and ends at the far edge of the last
    // one, hence end column 4 gives 5 x 22.27. In numbers: left 45.5, top 61, right 111.4, bottom
    // 120.
    EXPECT_FLOAT_EQ(form.HighlightRect.Left, 2 * 490.0f / 22 + 1);
    EXPECT_FLOAT_EQ(form.HighlightRect.Top, 3 * 20.0f + 1);
    EXPECT_FLOAT_EQ(form.HighlightRect.Right, 5 * 490.0f / 22);
    EXPECT_FLOAT_EQ(form.HighlightRect.Bottom, 6 * 20.0f);
    QTest::mouseRelease(form.VideoMonitor, Qt::LeftButton, {}, CellCentre(4, 5));
    EXPECT_EQ(SetCells(form.Mask), Block(2, 3, 4, 5));

    // Ctrl pressed during a drag (anywhere in the dialog) turns it into erasing; the release clears.
    QTest::mousePress(form.VideoMonitor, Qt::LeftButton, {}, CellCentre(3, 3));
    EXPECT_FALSE(form.EraseMode);
    // The key goes to the sensitivity bar and not to the picture, which shows that the form
    // notices Ctrl whichever of its controls receives it.
    QTest::keyPress(form.Sensitivity, Qt::Key_Control);
    EXPECT_TRUE(form.EraseMode);
    QTest::mouseMove(form.VideoMonitor, CellCentre(4, 4));
    SaveWidgetPng(&form, "HikVisionMotion-erasing");
    // The button must come up before Ctrl does: the block is cleared because erasing is still on
    // at the moment of the mouse release.
    QTest::mouseRelease(form.VideoMonitor, Qt::LeftButton, Qt::ControlModifier, CellCentre(4, 4));
    QTest::keyRelease(form.Sensitivity, Qt::Key_Control);
    EXPECT_FALSE(form.EraseMode);
    std::vector<std::pair<int, int>> left = Block(2, 3, 4, 5);
    // The erased block runs from (3, 3) to (4, 4). Of the nine cells set before, these four go and
    // five stay: (2, 3), (2, 4), (2, 5), (3, 5) and (4, 5).
    std::erase_if(left, [](auto cell) { return cell.first >= 3 && cell.second >= 3 && cell.second <= 4; });
    EXPECT_EQ(SetCells(form.Mask), left);

    // A press with Ctrl held erases from the start; moving without a button highlights one cell.
    form.MouseDown(true, CellCentre(2, 5).x(), CellCentre(2, 5).y());
    EXPECT_TRUE(form.EraseMode);
    form.MouseUp();
    form.MouseMove(CellCentre(9, 9).x(), CellCentre(9, 9).y());
    // With no drag in progress the start follows the pointer as well, so both ends are the same
    // cell.
    EXPECT_EQ(form.SelStart, (TQZGridCell{9, 9}));
    EXPECT_EQ(form.SelEnd, (TQZGridCell{9, 9}));
    // Cell (2, 5) was still set after the previous drag; the press and release with Ctrl, without
    // any move between them, cleared it.
    EXPECT_FALSE(form.Mask[5 * 22 + 2]);
}

TEST(HikVisionMotionDetectorForm, MaskLoadsRowByRowAndShortMasksFillOnlyWhatTheyCover) {
    TQZHikVisionMotionDetectorForm form;
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("Sensitivity", 9); // the bar keeps to 0..5
    // Thirty bytes cover the 22 cells of row 0 and the first 8 of row 1, columns 0 to 7. The cells
    // after them must stay clear.
    std::vector<uint8_t> shortMask(30, 1);
    settings->SetRawDataFromBuffer("Mask", shortMask.data(), int32_t(shortMask.size()));
    form.LoadSettings(settings);
    EXPECT_EQ(form.Sensitivity->value(), 5);
    std::vector<std::pair<int, int>> expected = Block(0, 0, 21, 0);
    for (int column = 0; column < 8; ++column)
        expected.emplace_back(column, 1);
    EXPECT_EQ(SetCells(form.Mask), expected);

    // Written back: 396 bytes, index = row x 22 + column.
    form.FillCells({21, 17}, {21, 17}, true);
    const std::vector<uint8_t> mask = MaskOf(form.GetSettings());
    ASSERT_EQ(mask.size(), 396u);
    // The last cell, (21, 17), is byte 17 x 22 + 21 = 395. Bytes 29 and 30 are the two sides of
    // the place where the short mask ended.
    EXPECT_EQ(mask[395], 1);
    EXPECT_EQ(mask[29], 1);
    EXPECT_EQ(mask[30], 0);
    // What is written is the position of the bar, so the stored 9 comes back as 5.
    EXPECT_EQ(form.GetSettings()->GetInteger("Sensitivity", -1), 5);
}

TEST(HikVisionMotionDetectorForm, ReadOnlyLeavesSensitivityAndGridButNothingToSend) {
    TQZHikVisionMotionDetectorForm form;
    // The callback receives the dialog that Run opens, and the value it returns counts as the
    // dialog's result. The checks therefore run while the dialog is open, and the click on Cancel
    // settles how it ends.
    TQZScopedCameraDialogRunProc scopedCameraDialogRunProc([](QDialog& dialog) {
        auto* hik = DialogAs<TQZHikVisionMotionDetectorForm>(dialog);
        EXPECT_FALSE(hik->OkButton->isEnabled());
        EXPECT_FALSE(hik->ApplyButton->isEnabled());
        EXPECT_FALSE(hik->VideoMonitor->isEnabled());
        EXPECT_TRUE(hik->Sensitivity->isEnabled());
        EXPECT_TRUE(hik->ShowGrid->isEnabled());
        EXPECT_TRUE(hik->VideoMonitor->NoCamera);
        SaveWidgetPng(&dialog, "HikVisionMotion-readonly");
        hik->CancelButton->click();
        return dialog.result();
    });
    IQZDataPtr settings = CreateQZData();
    EXPECT_FALSE(form.Run(nullptr, settings, true, nullptr));
    // The record is passed in and out: a filled pointer goes in, and after a cancelled dialog it
    // comes back null, so a caller cannot take the old settings for confirmed ones.
    EXPECT_FALSE(settings);
}

using HikVisionSiteTest = VendorMotionSiteFixture;

TEST_F(HikVisionSiteTest, CodeZeroEditsTheCamerasGridOverTheDlgStream) {
    const TQZBaseClientCameraPtr camera = Camera(kHikVisionKind);
    ASSERT_TRUE(std::dynamic_pointer_cast<TQZHikvisionClientCamera>(camera));
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZHikVisionMotionDetectorForm>(dialog);
        // A dialog of another class ends the script as rejected, instead of letting the lines
        // below use a null pointer.
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(form->windowTitle(), "Configure motion detector");
        EXPECT_EQ(form->Sensitivity->value(), 3);
        EXPECT_EQ(SetCells(form->Mask), Block(0, 0, 3, 2));
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        // The "dlg" stream exists only while the dialog is open: it is found here and must be gone
        // once ShowSettingDialog returns, with one subscription and one matching unsubscription.
        EXPECT_EQ(form->VideoMonitor->VideoStream, camera->FindVideoStream("dlg"));
        EXPECT_TRUE(form->ApplyButton->isVisibleTo(form));
        form->FillCells({10, 10}, {11, 10}, true);
        SaveWidgetPng(form, "HikVisionMotion-camera");
        form->OkButton->click();
        return form->result();
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogMotionMonitoring, m_site, result);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Subscribed.size(), 1u);
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    const std::vector<IQZDataPtr> sent = m_motion.Sent(camera->GetCameraID());
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t> mask = MaskOf(sent[0]);
    ASSERT_EQ(mask.size(), 396u);
    EXPECT_EQ(mask[10 * 22 + 10], 1);
    EXPECT_EQ(mask[10 * 22 + 11], 1);
    // Cell (3, 2) is the corner of the block the camera already had, and (3, 3) lies just below
    // it. The new cells must join the old mask without replacing or widening it.
    EXPECT_EQ(mask[2 * 22 + 3], 1);
    EXPECT_EQ(mask[3 * 22 + 3], 0);
    EXPECT_EQ(sent[0]->GetInteger("Sensitivity", -1), 3);
    ASSERT_TRUE(result);
    EXPECT_EQ(MaskOf(result), mask);

    // A failing read is shown; no dialog, no stream.
    MessageBoxScript boxes;
    m_motion.SetFailGet(true);
    camera->ShowSettingDialog(kQZDialogMotionMonitoring, m_site, result);
    EXPECT_EQ(runs, 1);
    // The count stays at one from the first dialog: the settings are read before the stream is
    // opened, so a failing read leaves no subscription to undo.
    EXPECT_EQ(m_engine->Subscribed.size(), 1u);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("The camera did not answer."), std::string::npos)
        << boxes.Boxes[0].Text;
}

TEST_F(HikVisionSiteTest, OnlyChangedSettingsAreSentAndAFailedSendIsRetried) {
    const TGUID id = TQZTestDeviceKinds::CameraID(kHikVisionKind);
    // Leaving out "Mask" is deliberate. It must load as an empty grid, while the sensitivity
    // beside it is still taken over.
    IQZDataPtr noMask = CreateQZData();
    noMask->SetInteger("Sensitivity", 4);
    m_motion.SetSettings(id, noMask);
    MessageBoxScript boxes;
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZHikVisionMotionDetectorForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_TRUE(SetCells(form->Mask).empty());
        // The first press always sends; the same settings again send nothing.
        form->ApplyButton->click();
        form->ApplyButton->click();
        EXPECT_EQ(m_motion.Sent(id).size(), 1u);
        // A failing send is shown, keeps the last sent, and the next press sends again.
        form->FillCells({0, 0}, {0, 0}, true);
        m_motion.SetFailSet(true);
        form->ApplyButton->click();
        EXPECT_EQ(boxes.Boxes.size(), 1u);
        m_motion.SetFailSet(false);
        form->ApplyButton->click();
        EXPECT_EQ(m_motion.Sent(id).size(), 2u);
        // "Ok" right after "Apply" sends nothing more.
        form->OkButton->click();
        return form->result();
    };
    IQZDataPtr result;
    Camera(kHikVisionKind)->ShowSettingDialog(kQZDialogMotionMonitoring, m_site, result);
    const std::vector<IQZDataPtr> sent = m_motion.Sent(id);
    // The test server lists two records although three sends were tried, as the failing one is not
    // among them. They are the first "Apply" and the retry.
    ASSERT_EQ(sent.size(), 2u);
    // A camera that gave no mask still receives a whole one, 396 zero bytes, with the first send.
    EXPECT_EQ(MaskOf(sent[0]), std::vector<uint8_t>(396, 0));
    EXPECT_EQ(sent[0]->GetInteger("Sensitivity", -1), 4);
    EXPECT_EQ(MaskOf(sent[1])[0], 1);
    // "Ok" sent nothing, yet the caller gets a result, because the dialog was accepted.
    ASSERT_TRUE(result);
}

} // namespace

} // namespace QZHikVisionMotionDetectorForm_test
