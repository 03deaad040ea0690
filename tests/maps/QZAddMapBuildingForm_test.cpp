// The building's modify dialog over a building of two levels, opened through the building renderer's
// properties command once the node dialogs are installed: the names it shows, the first floor and the
// building renamed and sent on "Modify", nothing changed on Cancel. The dialog is also written as a PNG.
#include "maps/ui/QZAddMapBuildingForm.h"

#include <QLineEdit>
#include <QPushButton>

#include "maps/ui/QZMapNodeDialogs.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

using BuildingFormTest = NodeDialogTest;

TEST_F(BuildingFormTest, PropertiesRenameTheBuildingAndItsFirstFloor) {
    InstallMapNodeDialogs();
    bool shown = false;
    WhenShown<TQZAddMapBuildingForm>([&](TQZAddMapBuildingForm* form) {
        shown = true;
        EXPECT_EQ(form->windowTitle(), "Modify Building");
        EXPECT_EQ(form->OKButton()->text(), "Modify");
        EXPECT_EQ(form->NodeNameEdit()->text(), "Tower");
        EXPECT_EQ(form->FirstFloorNameEdit()->text(), "L0");
        form->NodeNameEdit()->setText("Hall");
        form->FirstFloorNameEdit()->setText("Ground");
        SaveWidgetPng(form, "modify_building");
        form->OKButton()->click();
    });
    dynamic_cast<TQZMapNodeBuildingRenderer&>(*Renderer).ShowProperties();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Building->GetDisplayName(), "Hall");
    EXPECT_EQ(Level(0)->GetNode()->GetDisplayName(), "Ground");
    EXPECT_EQ(Level(1)->GetNode()->GetDisplayName(), "L1");
    EXPECT_EQ(Manager->Updated, (std::vector<std::string>{"Ground", "Hall"}));
}

TEST_F(BuildingFormTest, CancelChangesNothingAndARefusalIsReported) {
    WhenShown<TQZAddMapBuildingForm>([](TQZAddMapBuildingForm* form) {
        form->NodeNameEdit()->setText("Shed");
        form->CancelButton()->click();
    });
    EXPECT_FALSE(ExecuteModifyMapBuilding(View, Map, Renderer));
    EXPECT_EQ(Building->GetDisplayName(), "Tower");
    EXPECT_TRUE(Manager->Updated.empty());

    Manager->Accept = false;
    WhenShown<TQZAddMapBuildingForm>([](TQZAddMapBuildingForm* form) { form->OKButton()->click(); });
    EXPECT_FALSE(ExecuteModifyMapBuilding(View, Map, Renderer));
    EXPECT_EQ(Manager->Updated, (std::vector<std::string>{"L0", "Tower"}));
    // Not a building: no dialog.
    EXPECT_FALSE(ExecuteModifyMapBuilding(View, Map, Level(0)));
}
