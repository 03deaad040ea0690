// The location's modify dialog, opened through the location renderer's properties command once the node
// dialogs are installed: the name it shows, the location renamed and sent on "Modify", nothing changed on
// Cancel. The dialog is also written as a PNG.
#include "maps/ui/QZAddMapSiteForm.h"

#include <QLineEdit>
#include <QPushButton>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "tests/maps/MapNodeDialogFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZAddMapSiteForm_test {
// Puts one location named Campus on the base fixture's map and creates its renderer, which the
// tests hand to the dialog functions or ask for its properties command.
class SiteFormTest : public NodeDialogTest {
  protected:
    SiteFormTest() {
        m_installs.Add(InstallMapNodeRenderers());
        Site = CreateMapNodeSite(Map, {0, 0, 0}, GUID_NULL, "Campus");
        SiteRenderer = Site->CreateRenderers(View);
    }
    TQZMapNodePtr Site;
    IQZMapNodeRendererPtr SiteRenderer;
};

TEST_F(SiteFormTest, PropertiesRenameTheLocation) {
    // ShowProperties reaches the dialog through the map's Dialogs; the tests below call
    // ExecuteModifyMapSite directly and so leave it unset.
    Map->Dialogs = CreateMapNodeDialogs();
    bool shown = false;
    // Set up ahead of ShowProperties because the form lives only during that call. The flag tells
    // a dialog that never opened from one that opened but didn't rename.
    WhenShown<TQZAddMapSiteForm>([&](TQZAddMapSiteForm* form) {
        shown = true;
        EXPECT_EQ(form->windowTitle(), "Modify Location");
        EXPECT_EQ(form->OKButton()->text(), "Modify");
        EXPECT_EQ(form->NodeNameEdit()->text(), "Campus");
        form->NodeNameEdit()->setText("North campus");
        SaveWidgetPng(form, "modify_location");
        form->OKButton()->click();
    });
    dynamic_cast<TQZMapNodeSiteRenderer&>(*SiteRenderer).ShowProperties();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Site->GetDisplayName(), "North campus");
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"North campus"});
}

TEST_F(SiteFormTest, CancelChangesNothingAndARefusalIsReported) {
    WhenShown<TQZAddMapSiteForm>([](TQZAddMapSiteForm* form) {
        form->NodeNameEdit()->setText("Elsewhere");
        form->CancelButton()->click();
    });
    EXPECT_FALSE(ExecuteModifyMapSite(View, Map, SiteRenderer));
    EXPECT_EQ(Site->GetDisplayName(), "Campus");
    EXPECT_TRUE(Manager->Updated.empty());

    // The manager records an update even when it refuses it, so Updated holds Campus, the unedited
    // name, while the call returns false.
    Manager->Accept = false;
    WhenShown<TQZAddMapSiteForm>([](TQZAddMapSiteForm* form) { form->OKButton()->click(); });
    EXPECT_FALSE(ExecuteModifyMapSite(View, Map, SiteRenderer));
    EXPECT_EQ(Manager->Updated, std::vector<std::string>{"Campus"});
    // Not a location: no dialog.
    EXPECT_FALSE(ExecuteModifyMapSite(View, Map, Renderer));
}

TEST_F(SiteFormTest, ALocationMayHaveNoPictureButNotMixedCalibrations) {
    MessageBoxScript boxes;
    TQZMapImageInfo calibrated = CreateEmptyMapImageInfo();
    calibrated.Valid = true;
    calibrated.Distance = 8;
    calibrated.PixelAspect = 4;
    GivePicture(Site, calibrated, "a.jpg");
    // The second picture has no calibration, so the location now mixes one calibrated picture with
    // one that isn't.
    GivePicture(Site, CreateEmptyMapImageInfo(), "b.jpg");
    WhenShown<TQZAddMapSiteForm>([&](TQZAddMapSiteForm* form) {
        EXPECT_EQ(form->Frame->GetImageCount(), 2);
        form->OKButton()->click();
        EXPECT_TRUE(form->isVisible());
        // The first click was refused and left the form open. With both calibrations valid the
        // second click is accepted, which is why a single box is expected in the end.
        form->Frame->SetCalibrations({calibrated, calibrated});
        form->OKButton()->click();
        // Closes a form that is still refusing, so the call below returns false and the test fails
        // instead of waiting.
        if (form->isVisible()) form->reject();
    });
    ASSERT_TRUE(ExecuteModifyMapSite(View, Map, SiteRenderer));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "If you have one calibrated image, you must calibrate the others too.");
    EXPECT_EQ(boxes.Boxes[0].Type, mtWarning);
    // The IDs come in the order the pictures were given, so index 1 is b.jpg, the one that started
    // uncalibrated.
    const std::vector<TGUID> ids = Site->GetImageIDs();
    ASSERT_EQ(ids.size(), 2u);
    TQZMapImageInfo info;
    ASSERT_TRUE(Site->GetImageCalibration(ids[1], info));
    EXPECT_TRUE(info.Valid) << "the second picture's new calibration";

    // A new location without pictures.
    WhenShown<TQZAddMapSiteForm>([](TQZAddMapSiteForm* form) {
        EXPECT_EQ(form->windowTitle(), "Create New Location");
        EXPECT_EQ(form->NodeNameEdit()->text(), "New location name");
        form->NodeNameEdit()->setText("Harbour");
        form->OKButton()->click();
        if (form->isVisible()) form->reject();
    });
    TQZMapNodePtr node;
    // Starts with one null entry, so that the empty array at the end proves the call cleared it.
    TQZMapImageRendererArray images{nullptr};
    ASSERT_TRUE(ExecuteAddMapSite(View, Map, node, images));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetNodeType(), mntSite);
    EXPECT_EQ(node->GetDisplayName(), "Harbour");
    EXPECT_TRUE(images.empty());
}

} // namespace QZAddMapSiteForm_test
