// The building's modify dialog over a building of two levels, opened through the building renderer's
// properties command once the node dialogs are installed: the names it shows, the first floor and the
// building renamed and sent on "Modify", nothing changed on Cancel. The dialog is also written as a PNG.
#include "maps/ui/QZAddMapBuildingForm.h"

#include <QLineEdit>
#include <QPushButton>

#include "maps/ui/QZMapNodeDialogs.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZAddMapBuildingForm_test {
using BuildingFormTest = NodeDialogTest;

// ShowProperties runs the dialog to its end, so the callback given to WhenShown beforehand does
// all the user's work: it checks the form, types the new names and clicks Modify.
TEST_F(BuildingFormTest, PropertiesRenameTheBuildingAndItsFirstFloor) {
    // The map starts with no dialogs, and the properties command would then open nothing.
    Map->Dialogs = CreateMapNodeDialogs();
    // Only level 0 gets a picture, so the count of 1 checked below can only come from the first
    // floor.
    GivePicture(Level(0)->GetNode(), CreateEmptyMapImageInfo());
    bool shown = false;
    WhenShown<TQZAddMapBuildingForm>([&](TQZAddMapBuildingForm* form) {
        shown = true;
        EXPECT_EQ(form->windowTitle(), "Modify Building");
        EXPECT_EQ(form->OKButton()->text(), "Modify");
        EXPECT_EQ(form->NodeNameEdit()->text(), "Tower");
        EXPECT_EQ(form->FirstFloorNameEdit()->text(), "L0");
        EXPECT_EQ(form->Frame->GetImageCount(), 1) << "the first floor's pictures";
        form->NodeNameEdit()->setText("Hall");
        form->FirstFloorNameEdit()->setText("Ground");
        SaveWidgetPng(form, "modify_building");
        form->OKButton()->click();
    });
    dynamic_cast<TQZMapNodeBuildingRenderer&>(*Renderer).ShowProperties();
    // The checks inside the callback run only if the dialog opens; without this flag a dialog that
    // never appeared would go unnoticed there.
    EXPECT_TRUE(shown);
    EXPECT_EQ(Building->GetDisplayName(), "Hall");
    EXPECT_EQ(Level(0)->GetNode()->GetDisplayName(), "Ground");
    EXPECT_EQ(Level(1)->GetNode()->GetDisplayName(), "L1");
    // The floor is sent before the building, once each. L1 is missing because the dialog edits
    // only the first level.
    EXPECT_EQ(Manager->Updated, (std::vector<std::string>{"Ground", "Hall"}));
}

TEST_F(BuildingFormTest, CancelChangesNothingAndARefusalIsReported) {
    GivePicture(Level(0)->GetNode(), CreateEmptyMapImageInfo());
    WhenShown<TQZAddMapBuildingForm>([](TQZAddMapBuildingForm* form) {
        form->NodeNameEdit()->setText("Shed");
        form->CancelButton()->click();
    });
    EXPECT_FALSE(ExecuteModifyMapBuilding(View, Map, Renderer));
    EXPECT_EQ(Building->GetDisplayName(), "Tower");
    EXPECT_TRUE(Manager->Updated.empty());

    // The manager still records a name before it refuses. Both names are therefore listed, which
    // shows that a refused floor does not keep the building from being sent.
    Manager->Accept = false;
    WhenShown<TQZAddMapBuildingForm>([](TQZAddMapBuildingForm* form) { form->OKButton()->click(); });
    EXPECT_FALSE(ExecuteModifyMapBuilding(View, Map, Renderer));
    EXPECT_EQ(Manager->Updated, (std::vector<std::string>{"L0", "Tower"}));
    // Not a building: no dialog.
    EXPECT_FALSE(ExecuteModifyMapBuilding(View, Map, Level(0)));
}

TEST_F(BuildingFormTest, ABuildingNeedsAPictureForItsFirstFloor) {
    MessageBoxScript boxes;
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    const std::string file = PictureDir.filePath("ground.jpg").toStdString();
    ASSERT_TRUE(picture.save(QString::fromStdString(file), "JPG"));
    WhenShown<TQZAddMapBuildingForm>([&](TQZAddMapBuildingForm* form) {
        EXPECT_EQ(form->windowTitle(), "Create New Building");
        EXPECT_EQ(form->NodeNameEdit()->text(), "New building name");
        EXPECT_EQ(form->FirstFloorNameEdit()->text(), "First floor name");
        // The form has no picture yet, so this click must leave it open; the rest of the callback
        // goes on with the same form.
        form->OKButton()->click();
        EXPECT_TRUE(form->isVisible());
        // Stands in for the file chooser and has to be set before the button's handler asks for a
        // file.
        form->Frame->SetOpenFileProc([&] { return file; });
        form->Frame->AddImageButtonClick();
        form->NodeNameEdit()->setText("Depot");
        form->FirstFloorNameEdit()->setText("Hall");
        SaveWidgetPng(form, "add_building");
        form->OKButton()->click();
        // Closes a form that refused the last click, so that the call below returns and the test
        // fails instead of hanging.
        if (form->isVisible()) form->reject();
    });
    TQZMapNodePtr node;
    std::string firstFloor;
    TQZMapImageRendererArray images;
    ASSERT_TRUE(ExecuteAddMapBuilding(View, Map, node, firstFloor, images));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "You must define an image for first floor, to create a building!");
    EXPECT_EQ(boxes.Boxes[0].Type, mtWarning);
    ASSERT_NE(std::dynamic_pointer_cast<TQZMapNodeBuilding>(node), nullptr);
    EXPECT_EQ(node->GetDisplayName(), "Depot");
    EXPECT_EQ(firstFloor, "Hall");
    EXPECT_EQ(images.size(), 1u);
    EXPECT_TRUE(Manager->Updated.empty());

    // The variables still hold the first run's results, so the checks below show that Cancel
    // clears the node and the floor name.
    WhenShown<TQZAddMapBuildingForm>([](TQZAddMapBuildingForm* form) { form->CancelButton()->click(); });
    EXPECT_FALSE(ExecuteAddMapBuilding(View, Map, node, firstFloor, images));
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(firstFloor.empty());
}

} // namespace QZAddMapBuildingForm_test
