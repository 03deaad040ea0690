// The level's modify dialog over a building of two levels, opened through the level renderer's properties
// command once the node dialogs are installed: what it shows, what "Modify" writes and sends, and that
// Cancel changes nothing. The dialog is also written as a PNG.
#include "maps/ui/QZAddMapLevelForm.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <deque>
#include <string>
#include <vector>

#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZAddMapLevelForm_test {
using LevelFormTest = NodeDialogTest;

TEST_F(LevelFormTest, PropertiesModifyTheNameAndSendTheLevel) {
    // ShowProperties reaches the dialog through the map's Dialogs, so they have to be set before
    // it is called.
    Map->Dialogs = CreateMapNodeDialogs();
    GivePicture(Level(1)->GetNode(), CreateEmptyMapImageInfo());
    // The expectations in the callback run only if the dialog opens. The flag turns a dialog that
    // never appeared into a failure instead of a silent pass.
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
    // The cast is to a reference, so a renderer of another type throws std::bad_cast here instead
    // of giving a null pointer to call through.
    dynamic_cast<TQZMapNodeFloorRenderer&>(*Level(1)).ShowProperties();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Level(1)->GetNode()->GetDisplayName(), "Roof");
    // The neighbouring level is checked too, to show that the change went to the level whose
    // renderer was asked.
    EXPECT_EQ(Level(0)->GetNode()->GetDisplayName(), "L0");
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"Roof"});
}

TEST_F(LevelFormTest, CancelChangesNothingAndARefusalIsReported) {
    GivePicture(Level(0)->GetNode(), CreateEmptyMapImageInfo());
    WhenShown<TQZAddMapLevelForm>([](TQZAddMapLevelForm* form) {
        form->NodeNameEdit()->setText("Basement");
        form->CancelButton()->click();
    });
    EXPECT_FALSE(ExecuteModifyMapLevel(View, Map, Level(0)));
    EXPECT_EQ(Level(0)->GetNode()->GetDisplayName(), "L0");
    EXPECT_TRUE(Manager->Updated.empty());

    // The fake manager now turns the update down but still records it. The call therefore returns
    // false although the level was sent.
    Manager->Accept = false;
    WhenShown<TQZAddMapLevelForm>([](TQZAddMapLevelForm* form) { form->OKButton()->click(); });
    EXPECT_FALSE(ExecuteModifyMapLevel(View, Map, Level(0)));
    // This is the first entry, since the cancelled dialog sent nothing, and its name shows that
    // "Basement" was not kept.
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"L0"});
    // Not a level: no dialog.
    EXPECT_FALSE(ExecuteModifyMapLevel(View, Map, Renderer));
}

// OK is pressed three times in one dialog: without a picture (first message), with one of two
// pictures calibrated (second message), and with both calibrated, which is accepted.
TEST_F(LevelFormTest, ALevelNeedsPicturesCalibratedAlikeAndTakesTheGivenNumber) {
    // Created before the dialog opens so that both messages are caught, in order, in Boxes.
    MessageBoxScript boxes;
    std::vector<std::string> files;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        files.push_back(PictureDir.filePath(QString::fromLatin1(name)).toStdString());
        ASSERT_TRUE(picture.save(QString::fromStdString(files.back()), "JPG"));
    }
    TQZMapImageInfo calibrated = CreateEmptyMapImageInfo();
    calibrated.Valid = true;
    // The distance has to be positive, because the frame does not keep a calibration as valid
    // without one, whatever its Valid flag says.
    calibrated.Distance = 5;
    calibrated.PixelAspect = 10;
    WhenShown<TQZAddMapLevelForm>([&](TQZAddMapLevelForm* form) {
        TQZAddMapNodeLevelFrame& frame = *form->Frame;
        EXPECT_EQ(form->windowTitle(), "Add New Level");
        EXPECT_EQ(form->FloorNumSpinEdit()->value(), 2);
        EXPECT_FALSE(form->FloorNumSpinEdit()->isEnabled());
        EXPECT_FALSE(frame.PageControl->isTabVisible(frame.PageControl->indexOf(frame.ModelTab)));
        form->OKButton()->click();
        std::deque<std::string> next(files.begin(), files.end());
        // Each click takes the next file, so the two clicks below use up the queue and a third
        // would read from an empty one. The queue is local to this callback and captured by
        // reference, so the picker must not be used after it ends.
        frame.SetOpenFileProc([&] {
            std::string file = next.front();
            next.pop_front();
            return file;
        });
        frame.AddImageButtonClick();
        frame.AddImageButtonClick();
        // One calibration for two pictures leaves the second uncalibrated. That mix is refused and
        // the dialog stays open, so the same form can be corrected and pressed again.
        frame.SetCalibrations({calibrated});
        form->OKButton()->click();
        EXPECT_TRUE(form->isVisible());
        frame.SetCalibrations({calibrated, calibrated});
        form->NodeNameEdit()->setText("Attic");
        form->OKButton()->click();
        if (form->isVisible()) form->reject();
    });
    TQZMapImageRendererArray images;
    TQZMapNodePtr node;
    // The 2 passed here is the number that the disabled spin box shows and that the new level
    // gets; the user cannot change it.
    ASSERT_TRUE(ExecuteAddMapLevel(View, Map, 2, images, node));
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "You must define an image to create a level!");
    EXPECT_EQ(boxes.Boxes[1].Text, "If you have one calibrated image, you must calibrate the others too.");
    auto level = std::dynamic_pointer_cast<TQZMapNodeFloor>(node);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->GetFloorNum(), 2);
    EXPECT_EQ(level->GetDisplayName(), "Attic");
    EXPECT_EQ(images.size(), 2u);
    // As with a new detector, the level is only handed back together with its picture renderers;
    // nothing is sent to the manager.
    EXPECT_TRUE(Manager->Updated.empty());
}

} // namespace QZAddMapLevelForm_test
