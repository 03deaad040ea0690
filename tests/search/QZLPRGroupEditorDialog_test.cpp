// The plate colours and the plate group editor. Offline: the colour table both ways (grey and other values
// give no plate colour) and the black or white text over a colour cell at the lightness boundary. Against
// the test site: a site that never customised its groups shows the 30 default rows; colour and name edits
// reach "SetLicensePlateGroups" with the message format; a failed save keeps the dialog open with its edits;
// the operator without "AllAccess/LPR/Change" sees the groups read-only and Execute stays false after OK;
// Add and Clear; the camera settings' plate buttons open both editors.
#include "search/QZLPRGroupEditorDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameraFrames.h"
#include "devices/QZClientDevices.h"
#include "search/QZLPRListEditorDialog.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameras.h"
#include "tests/search/PlateSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZLPRGroupEditorDialog_test {
namespace {

// Checks each pair in both directions, so the two functions must stay exact inverses for these
// seven colours. The integers hold red in the lowest byte and blue in the third: 0x0000FF is red
// and 0xFF0000 is blue.
TEST(LPRColorsTest, PlateColoursAndScreenColoursBothWays) {
    const struct {
        TQZLPRColor color;
        int32_t colour;
    } rows[] = {{lprUnknown, 0x808080}, {lprBlack, 0x000000}, {lprWhite, 0xFFFFFF}, {lprRed, 0x0000FF},
                {lprGreen, 0x008000},   {lprBlue, 0xFF0000},  {lprYellow, 0x00FFFF}};
    for (const auto& row : rows) {
        EXPECT_EQ(GetColorByLPR(row.color), row.colour) << row.color;
        EXPECT_EQ(GetLPRByColor(row.colour), row.color) << row.colour;
    }
    // A value outside the enum falls back to the same grey as lprUnknown.
    EXPECT_EQ(GetColorByLPR(TQZLPRColor(9)), 0x808080);
    // The match is exact, not nearest: pure green 0x00FF00 is not the plate green 0x008000, and
    // 0x010101 is not black. -1 is what a group row without a colour holds, so it has to map to
    // lprUnknown as well.
    for (int32_t other : {0x00FF00, -1, 0x010101, 0x1FFFFFFF})
        EXPECT_EQ(GetLPRByColor(other), lprUnknown) << other;
    EXPECT_EQ(GetColorText(0x0000FF), "Red");
    EXPECT_EQ(GetColorText(0x808080), "No color");
}

TEST(LPRColorsTest, TextOverAColourCellIsBlackFromLightness120) {
    // Lightness runs from 0 to 240 and agrees with (max + min) * 240 / 510 over the three
    // channels, rounded to nearest. 0xFD0000 gives 253 * 240 / 510 = 119.06, so 119 and white
    // text; 0xFF0000 gives exactly 120 and black text. These two rows pin the boundary from both
    // sides.
    const struct {
        int32_t colour;
        int32_t lightness;
        int32_t text;
    } rows[] = {
        {0x000000, 0, 0xFFFFFF},   {0xFFFFFF, 240, 0x000000}, {0x008000, 60, 0xFFFFFF},
        {0x0000FF, 120, 0x000000}, {0xFF0000, 120, 0x000000}, {0x00FFFF, 120, 0x000000},
        {0x7F0000, 60, 0xFFFFFF},  {0xFD0000, 119, 0xFFFFFF}, {0x80FFFF, 180, 0x000000},
        {0x808080, 120, 0x000000},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ColorLightness(row.colour), row.lightness) << std::hex << row.colour;
        EXPECT_EQ(ColorCellTextColor(row.colour), row.text) << std::hex << row.colour;
    }
}

class GroupEditorTest : public PlateSiteTest {
  protected:
    void TearDown() override { PlateSiteTest::TearDown(); }
    // The node stays owned by the tree, so the pointer is good only while that row exists. at()
    // throws on a missing row instead of reading past the end.
    static PVirtualNode RowNode(TQZLPRGroupEditorDialog& dialog, int row) {
        return dialog.LPVST->RootNode()->Children.at(size_t(row)).get();
    }
};

TEST_F(GroupEditorTest, DefaultGroupsEditedAndSavedOnOK) {
    Connect();
    // The expectations in the callback count for nothing if the dialog never appears, so this flag
    // is checked after Execute.
    bool ran = false;
    // Registered before Execute, which does not return until the dialog closes. Inside the
    // callback only EXPECT is used: a failing ASSERT would return from the lambda before accept()
    // and leave the dialog open.
    WhenShown<TQZLPRGroupEditorDialog>([&](TQZLPRGroupEditorDialog* shown) {
        TQZLPRGroupEditorDialog& dialog = *shown;
        ran = true;
        EXPECT_EQ(dialog.windowTitle(), "Edit License Plate Groups");
        EXPECT_TRUE(dialog.OKButton->isEnabled());
        TQZVirtualStringTree* list = dialog.LPVST;
        EXPECT_EQ(list->RootNode()->ChildCount(), 30);
        EXPECT_EQ(list->Text(RowNode(dialog, 0), kGroupColumnName), "Whitelisted");
        EXPECT_EQ(dialog.Row(RowNode(dialog, 0))->GroupColor, 0x008000);
        EXPECT_EQ(list->Text(RowNode(dialog, 0), kGroupColumnColor), "Green");
        EXPECT_EQ(list->Text(RowNode(dialog, 1), kGroupColumnName), "Blacklisted");
        EXPECT_EQ(list->Text(RowNode(dialog, 1), kGroupColumnColor), "Red");
        EXPECT_EQ(list->Text(RowNode(dialog, 29), kGroupColumnIndex), "30");
        // No colour is stored as -1 and drawn as an empty cell, not as the text "No color" that
        // grey gets.
        EXPECT_EQ(dialog.Row(RowNode(dialog, 29))->GroupColor, -1);
        EXPECT_EQ(list->Text(RowNode(dialog, 29), kGroupColumnColor), "");

        // Group 3 becomes blue "Staff"; the white list loses its colour through the grey entry.
        dialog.resize(640, 520);
        dialog.show();
        EXPECT_TRUE(dialog.EditCell(RowNode(dialog, 2), kGroupColumnColor));
        auto* colour = qobject_cast<TQZLPRColorPropertyEditLink*>(dialog.CellEdit.data());
        EXPECT_TRUE(colour && colour->Combo());
        // EXPECT does not stop the test, so the link and its combo are checked again before use.
        if (colour && colour->Combo()) {
            EXPECT_EQ(colour->Combo()->count(), 7);
            // The combo entries follow the order of TQZLPRColor, so an enum value serves as the
            // index. The row's -1 maps to lprUnknown, which is entry 0.
            EXPECT_EQ(colour->Combo()->currentIndex(), 0) << "no colour shows the grey entry";
            colour->Combo()->setCurrentIndex(lprBlue);
            // Read before EndEdit on purpose: the change of the combo itself writes the row.
            EXPECT_EQ(dialog.Row(RowNode(dialog, 2))->GroupColor, 0xFF0000) << "stored at once";
            colour->EndEdit();
        }
        EXPECT_TRUE(dialog.EditCell(RowNode(dialog, 2), kGroupColumnName));
        auto* name = qobject_cast<TQZTextEditLink*>(dialog.CellEdit.data());
        EXPECT_TRUE(name && name->Edit());
        if (name && name->Edit()) {
            name->Edit()->setText("Staff");
            name->EndEdit();
        }
        EXPECT_TRUE(dialog.EditCell(RowNode(dialog, 0), kGroupColumnColor));
        if (auto* link = qobject_cast<TQZLPRColorPropertyEditLink*>(dialog.CellEdit.data())) {
            EXPECT_EQ(link->Combo()->currentIndex(), lprGreen);
            // Picking grey must write -1, not the 0x808080 that GetColorByLPR returns for
            // lprUnknown. CancelEdit afterwards does not bring the old green back, because the
            // value was stored on selection.
            link->Combo()->setCurrentIndex(lprUnknown);
            link->CancelEdit();
        }
        EXPECT_EQ(dialog.Row(RowNode(dialog, 0))->GroupColor, -1)
            << "No color stores -1, also when cancelled";
        // Lets pending paint and layout events run, so that the picture shows the edited cells.
        QCoreApplication::processEvents();
        SaveWidgetPng(&dialog, "lpr-group-editor");
        dialog.accept();
    });
    IQZDataPtr saved;
    EXPECT_TRUE(TQZLPRGroupEditorDialog::Execute(connection, &saved));
    EXPECT_TRUE(ran);
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes.front().Text;
    const std::vector<IQZDataPtr> calls = Calls("SetLicensePlateGroups");
    // Has to be an ASSERT, since calls[0] below would be out of range without a recorded call.
    ASSERT_EQ(calls.size(), 1u);
    const IQZDataPtr sent = calls[0];
    EXPECT_TRUE(sent->GetBoolean("Customized", false));
    EXPECT_EQ(sent->GetString("GroupEventMessageFormat", ""), "%s license plate found");
    const IQZDataPtr items = sent->GetQZData("Items");
    // All rows are sent, not just the three that were edited.
    ASSERT_EQ(items->GetCount(), 30);
    // The default 0 differs from the expected -1, so a missing GroupColor fails here too.
    EXPECT_EQ(items->GetQZDataByIndex(0)->GetInteger("GroupColor", 0), -1);
    EXPECT_EQ(items->GetQZDataByIndex(1)->GetInteger("GroupColor", 0), 0x0000FF);
    EXPECT_EQ(items->GetQZDataByIndex(2)->GetString("GroupName", ""), "Staff");
    EXPECT_EQ(items->GetQZDataByIndex(2)->GetInteger("GroupColor", 0), 0xFF0000);
    // GroupIndex counts from 1 while the item position counts from 0: position 2 is group 3.
    EXPECT_EQ(items->GetQZDataByIndex(2)->GetInteger("GroupIndex", 0), 3);
    EXPECT_EQ(Plates()->GetGroupName(3), "Staff") << "the component takes the saved groups";
    ASSERT_TRUE(saved);
}

TEST_F(GroupEditorTest, AFailedSaveKeepsTheDialogOpenWithItsEdits) {
    Connect();
    // Affects one save only: the first accept() below fails and the second goes through.
    site->Plates().SetFailNextGroupsSave(true);
    WhenShown<TQZLPRGroupEditorDialog>([&](TQZLPRGroupEditorDialog* shown) {
        TQZLPRGroupEditorDialog& dialog = *shown;
        dialog.Row(RowNode(dialog, 4))->GroupName = "Visitors";
        dialog.accept();
        EXPECT_EQ(boxes.Boxes.size(), 1u);
        // A QDialog's result stays Rejected until it is closed with another code, so this value
        // shows that accept() did not finish the dialog.
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "still open";
        EXPECT_EQ(dialog.Row(RowNode(dialog, 4))->GroupName, "Visitors");
        dialog.accept();
    });
    EXPECT_TRUE(TQZLPRGroupEditorDialog::Execute(connection));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("Cannot store the groups."), std::string::npos) << boxes.Boxes[0].Text;
    // The failed attempt is counted too, hence two calls for one successful save.
    ASSERT_EQ(Calls("SetLicensePlateGroups").size(), 2u);
    // Reads what the site now holds, not what was sent, to prove that the second attempt was
    // stored.
    const IQZDataPtr groups = site->Plates().Groups();
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->GetQZData("Items")->GetQZDataByIndex(4)->GetString("GroupName", ""), "Visitors");
}

TEST_F(GroupEditorTest, WithoutTheRightTheGroupsAreReadOnlyAndExecuteStaysFalse) {
    Connect(true);
    WhenShown<TQZLPRGroupEditorDialog>([&](TQZLPRGroupEditorDialog* shown) {
        TQZLPRGroupEditorDialog& dialog = *shown;
        EXPECT_EQ(dialog.windowTitle(), "View License Plate Groups");
        EXPECT_FALSE(dialog.OKButton->isEnabled());
        EXPECT_FALSE(dialog.ApplyButton->isEnabled());
        EXPECT_TRUE(dialog.LPVST->ReadOnly());
        EXPECT_FALSE(dialog.EditCell(RowNode(dialog, 2), kGroupColumnName));
        // Calls the handler directly, so a disabled button cannot hide the result: the handler
        // itself must refuse to add a row.
        dialog.AddActionExecute();
        EXPECT_EQ(dialog.LPVST->RootNode()->ChildCount(), 30);
        // OK still closes the read-only dialog, but nothing is sent and Execute reports false.
        dialog.accept();
    });
    EXPECT_FALSE(TQZLPRGroupEditorDialog::Execute(connection));
    EXPECT_TRUE(Calls("SetLicensePlateGroups").empty());
}

TEST_F(GroupEditorTest, AddAppendsIndexZeroAndClearEmptiesTheSelectedRows) {
    // Set before Connect, so the dialog opens with these three rows instead of the 30 defaults.
    site->Plates().SetGroups(TQZTestPlateRecog::CustomGroups({{1, "Staff"}, {2, "Banned"}, {3, "Guests"}}));
    Connect();
    WhenShown<TQZLPRGroupEditorDialog>([&](TQZLPRGroupEditorDialog* shown) {
        TQZLPRGroupEditorDialog& dialog = *shown;
        EXPECT_EQ(dialog.LPVST->RootNode()->ChildCount(), 3) << "customised: the server's rows";
        dialog.show();
        dialog.AddActionExecute();
        EXPECT_EQ(dialog.LPVST->RootNode()->ChildCount(), 4);
        const TQZLPRGroupVSTItem* added = dialog.Row(RowNode(dialog, 3));
        // A new row gets index 0, not the next free number 4, and starts with real black 0x000000,
        // unlike a cleared row, which holds -1.
        EXPECT_EQ(added->GroupIndex, 0);
        EXPECT_EQ(added->GroupColor, 0x000000);
        EXPECT_EQ(dialog.LPVST->FocusedNode(), RowNode(dialog, 3));
        EXPECT_TRUE(qobject_cast<TQZTextEditLink*>(dialog.CellEdit.data())) << "its name is being edited";
        // Add leaves the name editor open; it is closed before the selection changes.
        if (dialog.CellEdit) dialog.CellEdit->CancelEdit();

        // Drops any selection left by Add, so that exactly rows 0 and 2 are cleared.
        dialog.LPVST->clearSelection();
        dialog.LPVST->SetSelected(RowNode(dialog, 0), true);
        dialog.LPVST->SetSelected(RowNode(dialog, 2), true);
        // The answer must be queued before the action, because the question is asked and answered
        // inside the call.
        boxes.Answers = {mrNo};
        dialog.ClearActionExecute();
        EXPECT_EQ(dialog.Row(RowNode(dialog, 0))->GroupName, "Staff") << "answered No";
        boxes.Answers = {mrYes};
        dialog.ClearActionExecute();
        EXPECT_EQ(boxes.Boxes.back().Text, "Are you sure you want to clear the selected items?");
        // Clear resets name and colour but keeps the rows and their numbers: row 0 stays group 1
        // and row 2 stays group 3. Row 1 was not selected and keeps its name.
        for (int row : {0, 2}) {
            EXPECT_EQ(dialog.Row(RowNode(dialog, row))->GroupName, "");
            EXPECT_EQ(dialog.Row(RowNode(dialog, row))->GroupColor, -1);
            EXPECT_EQ(dialog.Row(RowNode(dialog, row))->GroupIndex, row + 1) << "the index stays";
        }
        EXPECT_EQ(dialog.Row(RowNode(dialog, 1))->GroupName, "Banned");
        EXPECT_EQ(dialog.LPVST->SelectedCount(), 0);
        dialog.reject();
    });
    EXPECT_FALSE(TQZLPRGroupEditorDialog::Execute(connection));
    EXPECT_TRUE(Calls("SetLicensePlateGroups").empty()) << "Cancel saves nothing";
}

TEST_F(GroupEditorTest, TheCamerasPlateDialogEntriesOpenTheEditors) {
    Connect();
    TQZTestInstalls installs;
    installs.Add(RegisterLPREditorDialogs());
    // The camera manager and its cameras may appear only some time after Connect, so both are
    // polled before the camera is used.
    ASSERT_TRUE(qztest::WaitServing(
        [] { return ClientCameraMgr() && ClientCameraMgr()->GetCamera(TestCameraID(1)); }));
    TQZBaseClientCameraPtr camera = ClientCameraMgr()->GetCamera(TestCameraID(1));
    int groupEditors = 0, listEditors = 0;
    // Both callbacks are registered before the first click, since each click returns only after
    // its dialog has closed.
    WhenShown<TQZLPRGroupEditorDialog>([&](TQZLPRGroupEditorDialog* shown) {
        TQZLPRGroupEditorDialog& dialog = *shown;
        ++groupEditors;
        // OK without any edit still sends the groups, which is the one call counted at the end.
        dialog.accept();
    });
    WhenShown<TQZLPRListEditorDialog>([&](TQZLPRListEditorDialog* shown) {
        TQZLPRListEditorDialog& dialog = *shown;
        ++listEditors;
        EXPECT_EQ(dialog.LPVST->RootNode()->ChildCount(), int(TestPlateList().size()));
        dialog.reject();
    });
    // The camera settings' "License Plate Recognition" tab, as the camera pages show it.
    installs.Add(InstallClientDeviceKinds());
    QWidget host;
    host.resize(640, 420);
    std::unique_ptr<TQZBaseClientCameraFrame> frame(
        CreateClientCameraFrame(&host, camera->GetDeviceClass(), connection, nullptr));
    frame->LoadCamera(camera, false);
    frame->ApplyRights(connection);
    // click() does nothing on a disabled button, so a button that ApplyRights left disabled would
    // show up as a count of 0 below.
    frame->LPREditGroupsButton->click();
    frame->LPREditLicensePlateListButton->click();
    EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes.front().Text;
    EXPECT_EQ(groupEditors, 1);
    EXPECT_EQ(listEditors, 1);
    EXPECT_EQ(Calls("SetLicensePlateGroups").size(), 1u) << "the groups editor closed with OK";
    // Deletes the frame while the host it was created on still exists.
    frame.reset();
}

} // namespace

} // namespace QZLPRGroupEditorDialog_test
