// The level's modify dialog over a building of two levels, opened through the level renderer's properties
// command once the node dialogs are installed: what it shows, what "Modify" writes and sends, and that
// Cancel changes nothing. The dialog is also written as a PNG.
#include "maps/ui/QZAddMapLevelForm.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <string>
#include <vector>

#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

using LevelFormTest = NodeDialogTest;

TEST_F(LevelFormTest, PropertiesModifyTheNameAndSendTheLevel) {
    InstallMapNodeDialogs();
    bool shown = false;
    WhenShown<TQZAddMapLevelForm>([&](TQZAddMapLevelForm* form) {
        shown = true;
        EXPECT_EQ(form->windowTitle(), "Modify Level");
        EXPECT_EQ(form->OKButton()->text(), "Modify");
        EXPECT_EQ(form->NodeNameEdit()->text(), "L1");
        EXPECT_EQ(form->FloorNumSpinEdit()->value(), 1);
        EXPECT_FALSE(form->FloorNumSpinEdit()->isEnabled());
        form->NodeNameEdit()->setText("Roof");
        SaveWidgetPng(form, "modify_level");
        form->OKButton()->click();
    });
    dynamic_cast<TQZMapNodeFloorRenderer&>(*Level(1)).ShowProperties();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Level(1)->GetNode()->GetDisplayName(), "Roof");
    EXPECT_EQ(Level(0)->GetNode()->GetDisplayName(), "L0");
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"Roof"});
}

TEST_F(LevelFormTest, CancelChangesNothingAndARefusalIsReported) {
    WhenShown<TQZAddMapLevelForm>([](TQZAddMapLevelForm* form) {
        form->NodeNameEdit()->setText("Basement");
        form->CancelButton()->click();
    });
    EXPECT_FALSE(ExecuteModifyMapLevel(View, Map, Level(0)));
    EXPECT_EQ(Level(0)->GetNode()->GetDisplayName(), "L0");
    EXPECT_TRUE(Manager->Updated.empty());

    Manager->Accept = false;
    WhenShown<TQZAddMapLevelForm>([](TQZAddMapLevelForm* form) { form->OKButton()->click(); });
    EXPECT_FALSE(ExecuteModifyMapLevel(View, Map, Level(0)));
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"L0"});
    // Not a level: no dialog.
    EXPECT_FALSE(ExecuteModifyMapLevel(View, Map, Renderer));
}
