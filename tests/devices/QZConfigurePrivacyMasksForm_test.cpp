// The privacy zones dialog: a camera without zones, adding a zone after an empty one, deleting the last zone
// with and without polygons, IDs kept over "Apply" and "Ok", tab order and groups, renaming, selecting a zone
// by its polygon, read-only, a zone name that is no GUID, and dialog code 8 of a test-server camera end to
// end. Offscreen; PNGs of the dialog beside the output.
#include "devices/QZConfigurePrivacyMasksForm.h"

#include <optional>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "analytics/QZVideoMonitor.h"
#include "foundation/QZBaseException.h"
#include "tests/devices/CameraDialogSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZConfigurePrivacyMasksForm_test {
namespace {

// Fixed, distinct IDs, so a test can tell an ID that was kept from one the dialog made anew.
const TGUID kZoneA{0x0A0A0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kZoneB{0x0B0B0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// Corners in pixels of the video control. Polygon() scales them for a stored record, while
// AddPolygonFigure() takes them as they are.
const TPoints kTriangle{{10, 10}, {100, 10}, {100, 80}};
const TPoints kSquare{{200, 200}, {300, 200}, {300, 300}, {200, 300}};

// A zone flattened for comparison. The defaulted equality covers the ID, the name and the number
// of polygons, but not where their corners lie.
struct Zone {
    TGUID ID;
    std::string Name;
    size_t Polygons;
    bool operator==(const Zone&) const = default;
};

// Reads the zones in list order, so the index in the result can be compared with the tab order.
// The record must hold "Zones", and each zone "Masks", because both are used without a null check.
// The ID comes from the item's name, not from a field inside the zone.
std::vector<Zone> ZonesOf(const IQZDataPtr& record) {
    std::vector<Zone> zones;
    IQZDataPtr list = record->GetQZData("Zones");
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        IQZDataPtr zone = list->GetQZDataByIndex(i);
        // A zone without a name reads as "?", which no test expects, so a lost name shows up as a
        // mismatch.
        zones.push_back({NameToGUID(list->GetName(i)), zone->GetString("Name", "?"),
                         zone->GetQZData("Masks")->GetQZDatas().size()});
    }
    return zones;
}

// Turns pixel corners into stored virtual coordinates, where 16384 units span the control's width.
// Y is divided by the width too, so both axes share one scale. The division truncates: x = 100 at
// width 480 gives 1638400 / 480 = 3413.
IQZDataPtr Polygon(const TPoints& points, int width = 480) {
    IQZDataPtr polygon = CreateQZData();
    for (QPoint p : points) {
        IQZDataPtr point;
        polygon->AddNewQZData(point);
        point->SetInteger("X", p.x() * 16384 / width);
        point->SetInteger("Y", p.y() * 16384 / width);
    }
    return polygon;
}

// The starting record of several tests: "Door" with one polygon, then "Window" with two. The
// differing counts reveal polygons that land in the wrong zone.
IQZDataPtr TwoZones() {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr zones = record->SetNewQZData("Zones");
    IQZDataPtr a = zones->SetNewQZData(GUIDToName(kZoneA));
    a->SetString("Name", "Door");
    a->SetNewQZData("Masks")->AddQZData(Polygon(kTriangle));
    IQZDataPtr b = zones->SetNewQZData(GUIDToName(kZoneB));
    b->SetString("Name", "Window");
    b->SetNewQZData("Masks")->AddQZData(Polygon(kSquare));
    b->GetQZData("Masks")->AddQZData(Polygon({{300, 20}, {400, 20}, {400, 90}}));
    return record;
}

// Runs the dialog without a user: the installed procedure hands the form to the test's script, and
// the script's return value stands for the dialog's result. A dialog of another type, or a test
// that set no script, ends as Rejected.
class PrivacyZonesTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedCameraDialogRunProc> m_scopedCameraDialogRunProc;
    void SetUp() override {
        m_scopedCameraDialogRunProc.emplace([this](QDialog& dialog) {
            auto* form = DialogAs<TQZConfigurePrivacyMasksForm>(dialog);
            return form && script ? script(*form) : int(QDialog::Rejected);
        });
    }
    // Clicks the real button, so the form's own handler runs and sets the result that is passed
    // on.
    static int Ok(TQZConfigurePrivacyMasksForm& form) {
        form.OkButton->click();
        return form.result();
    }
    // Must be set before ConfigurePrivacyMasksExecute is called. It may be replaced between two
    // calls to play a second session.
    std::function<int(TQZConfigurePrivacyMasksForm&)> script;
};

TEST_F(PrivacyZonesTest, WithoutZonesOneEmptyZoneComesBackWithANewID) {
    MessageBoxScript boxes;
    script = [&](TQZConfigurePrivacyMasksForm& form) {
        EXPECT_EQ(form.windowTitle(), "Configure privacy zones");
        EXPECT_EQ(form.Tabs->count(), 1);
        EXPECT_EQ(form.Tabs->tabText(0), "Privacy zone(1)");
        EXPECT_EQ(form.NameEdit->text(), "Privacy zone(1)");
        EXPECT_TRUE(form.VideoMonitor->NoCamera);
        EXPECT_FALSE(form.DeleteMaskButton->isEnabled());
        // A QDialog presses its default button on Enter, so a stray Enter here cancels instead of
        // saving.
        EXPECT_TRUE(form.CancelButton->isDefault());
        // "Add zone" while the last zone is empty: the information, nothing added.
        form.AddZoneButton->click();
        EXPECT_EQ(form.Tabs->count(), 1);
        // Deleting the only, empty zone is refused (the button is off, the action says why).
        EXPECT_FALSE(form.DeleteZoneButton->isEnabled());
        // Called directly because click() on a disabled button does nothing, and the refusal
        // message would never appear.
        form.DeleteZoneClick();
        EXPECT_EQ(form.Tabs->count(), 1);
        SaveWidgetPng(&form, "PrivacyZones-empty");
        return Ok(form);
    };
    IQZDataPtr zones;
    // The record goes in as null and the dialog creates it. The callback and the camera are null
    // as well, which the dialog has to accept.
    ASSERT_TRUE(ConfigurePrivacyMasksExecute(nullptr, zones, nullptr));
    const std::vector<Zone> result = ZonesOf(zones);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_NE(result[0].ID, GUID_NULL);
    EXPECT_EQ(result[0].Name, "Privacy zone(1)");
    EXPECT_EQ(result[0].Polygons, 0u);
    // One box from "Add zone" and one from the direct delete call, in that order. Neither action
    // changed the tab count.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "The 1th zone is empty.");
    EXPECT_EQ(boxes.Boxes[0].Type, mtInformation);
    EXPECT_EQ(boxes.Boxes[1].Text, "Last zone cannot be deleted.");
}

TEST_F(PrivacyZonesTest, ZonesFollowTheTabsAndKeepTheirIDsOverApplyAndOk) {
    std::vector<IQZDataPtr> applied;
    MessageBoxScript boxes;
    script = [&](TQZConfigurePrivacyMasksForm& form) {
        TQZVirtualPaper* paper = form.VideoMonitor->GetPaper();
        // Loaded in order: tabs, names, and each zone's polygons in its group.
        EXPECT_EQ(form.Tabs->count(), 2);
        EXPECT_EQ(form.Tabs->tabText(1), "Window");
        // A zone's tab index is also the group number of its polygons on the paper, so the two
        // counts have to stay equal.
        EXPECT_EQ(paper->GroupCount, 2);
        EXPECT_EQ(paper->GetGroupItemCount(0), 1);
        EXPECT_EQ(paper->GetGroupItemCount(1), 2);
        EXPECT_EQ(form.Tabs->currentIndex(), 0);
        // A new zone after a zone with polygons; then a polygon in it.
        form.Tabs->setCurrentIndex(1);
        // Allowed because "Window" has polygons. The new zone goes to the end, becomes the current
        // one and takes its default name from its position, here 3.
        form.AddZoneButton->click();
        EXPECT_EQ(form.Tabs->count(), 3);
        EXPECT_EQ(form.Tabs->currentIndex(), 2);
        EXPECT_EQ(form.Tabs->tabText(2), "Privacy zone(3)");
        form.AddZoneButton->click(); // the new zone is still empty
        EXPECT_EQ(form.Tabs->count(), 3);
        // No group is passed: the figure joins the zone of the current tab and gets the colours of
        // a selected mask.
        TQZPaperPolygon* drawn = paper->AddPolygonFigure({{50, 200}, {150, 200}, {100, 300}}, false);
        EXPECT_EQ(drawn->Group, 2);
        EXPECT_EQ(drawn->FillColour, kPrivacyMaskSelectedFill);
        EXPECT_EQ(drawn->OutlineColour, kPrivacyMaskSelectedOutline);
        EXPECT_TRUE(form.DeleteMaskButton->isEnabled());
        // Renaming changes the tab at once.
        form.NameEdit->setText("Gate");
        EXPECT_EQ(form.Tabs->tabText(2), "Gate");
        // Selecting a polygon of another zone selects that zone's tab.
        paper->Select(paper->GetItem(0));
        // Item 0 is the triangle of "Door" in group 0, so the current tab jumps from 2 back to 0
        // and the name field follows.
        EXPECT_EQ(form.Tabs->currentIndex(), 0);
        EXPECT_EQ(form.NameEdit->text(), "Door");
        SaveWidgetPng(&form, "PrivacyZones-three");
        form.ApplyButton->click();
        return Ok(form);
    };
    IQZDataPtr zones = TwoZones();
    ASSERT_TRUE(ConfigurePrivacyMasksExecute(nullptr, zones,
                                             [&](const IQZDataPtr& record) { applied.push_back(record); }));
    // Both "Apply" and "Ok" were clicked, yet the callback ran once: "Ok" hands its record back
    // through the zones argument instead.
    ASSERT_EQ(applied.size(), 1u);
    const std::vector<Zone> result = ZonesOf(zones);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0], (Zone{kZoneA, "Door", 1}));
    EXPECT_EQ(result[1], (Zone{kZoneB, "Window", 2}));
    EXPECT_EQ(result[2].Name, "Gate");
    EXPECT_EQ(result[2].Polygons, 1u);
    // The comparison includes the ID of the new zone "Gate", so "Ok" must reuse the ID that
    // "Apply" already gave out rather than make another.
    EXPECT_EQ(ZonesOf(applied[0]), result);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "The 3th zone is empty.");
    // The polygons come back in virtual coordinates of the 480-pixel control.
    IQZDataPtr first =
        zones->GetQZData("Zones")->GetQZDataByIndex(0)->GetQZData("Masks")->GetQZDataByIndex(0);
    // Point 1 of the triangle has x = 100. Adding 240, half the width, rounds to the nearest unit:
    // 1638640 / 480 = 3413, the same value the record started with.
    EXPECT_EQ(first->GetQZDataByIndex(1)->GetInteger("X", 0), (100 * 16384 + 240) / 480);
}

TEST_F(PrivacyZonesTest, DeletingZones) {
    MessageBoxScript boxes;
    // Used up in order, one per question: "Yes" removes "Window", "No" keeps "Door", and the last
    // "Yes" removes "Door".
    boxes.Answers = {mrYes, mrNo, mrYes};
    TGUID firstID;
    script = [&](TQZConfigurePrivacyMasksForm& form) {
        TQZVirtualPaper* paper = form.VideoMonitor->GetPaper();
        // The second of two zones, after the question: the first stays with its polygons.
        form.Tabs->setCurrentIndex(1);
        form.DeleteZoneButton->click();
        EXPECT_EQ(form.Tabs->count(), 1);
        EXPECT_EQ(paper->GroupCount, 1);
        // Only the triangle of "Door" is left; both polygons of "Window" went with their group.
        EXPECT_EQ(paper->GetCount(), 1);
        // Remembered before the zone is deleted, to prove later that the replacement is a new zone
        // and not the old one emptied.
        firstID = form.ZoneList[0]->GetID();
        // The only zone with polygons: "No" keeps it; "Yes" leaves one fresh, empty zone.
        form.DeleteZoneButton->click();
        EXPECT_EQ(paper->GetCount(), 1);
        form.DeleteZoneButton->click();
        EXPECT_EQ(form.Tabs->count(), 1);
        EXPECT_EQ(form.Tabs->tabText(0), "Privacy zone(1)");
        EXPECT_EQ(paper->GetCount(), 0);
        EXPECT_FALSE(form.DeleteZoneButton->isEnabled());
        return Ok(form);
    };
    IQZDataPtr zones = TwoZones();
    ASSERT_TRUE(ConfigurePrivacyMasksExecute(nullptr, zones, nullptr));
    const std::vector<Zone> result = ZonesOf(zones);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].Name, "Privacy zone(1)");
    EXPECT_NE(result[0].ID, firstID);
    EXPECT_NE(result[0].ID, GUID_NULL);
    EXPECT_EQ(result[0].Polygons, 0u);
    ASSERT_EQ(boxes.Boxes.size(), 3u);
    for (const auto& box : boxes.Boxes)
        EXPECT_EQ(box.Text, "Are you sure to delete zone ?");
}

TEST_F(PrivacyZonesTest, ReadOnlyDrawsAndChangesNothing) {
    script = [&](TQZConfigurePrivacyMasksForm& form) {
        EXPECT_TRUE(form.VideoMonitor->GetPaintPaperOptions()->DisableObjectCreating);
        // The casts give all the entries one type, without which the braced list could not be
        // deduced for the loop.
        for (QWidget* widget :
             {static_cast<QWidget*>(form.AddZoneButton), static_cast<QWidget*>(form.DeleteZoneButton),
              static_cast<QWidget*>(form.DeleteMaskButton), static_cast<QWidget*>(form.NameEdit),
              static_cast<QWidget*>(form.ApplyButton), static_cast<QWidget*>(form.OkButton)})
            EXPECT_FALSE(widget->isEnabled()) << widget->metaObject()->className();
        // Choosing a polygon does not enable anything either.
        form.VideoMonitor->GetPaper()->Select(form.VideoMonitor->GetPaper()->GetItem(0));
        // In an editable dialog a selected polygon enables this button, so the read-only state has
        // to win over the selection handler.
        EXPECT_FALSE(form.DeleteMaskButton->isEnabled());
        EXPECT_FALSE(form.DeleteZoneButton->isEnabled());
        EXPECT_EQ(form.Tabs->count(), 2);
        SaveWidgetPng(&form, "PrivacyZones-readonly");
        form.CancelButton->click();
        return form.result();
    };
    IQZDataPtr zones = TwoZones();
    // Leaving by "Cancel" makes the call return false.
    EXPECT_FALSE(ConfigurePrivacyMasksExecute(nullptr, zones, nullptr, true));
}

TEST_F(PrivacyZonesTest, AMaskLeftOpenCountsForItsZoneAndIsSavedAndComesBack) {
    // Each zone gets a mask drawn with the pointer and never closed with the right button.
    const std::vector<std::vector<QPoint>> drawn{{{30, 40}, {150, 40}, {90, 130}},
                                                 {{250, 150}, {400, 170}, {380, 300}, {260, 290}}};
    MessageBoxScript boxes;
    script = [&](TQZConfigurePrivacyMasksForm& form) {
        TQZVirtualPaper* paper = form.VideoMonitor->GetPaper();
        for (size_t zone = 0; zone < drawn.size(); ++zone) {
            // "Add zone" counts the open mask: the first zone is not empty.
            if (zone > 0) form.AddZoneButton->click();
            for (const QPoint& corner : drawn[zone])
                QTest::mouseClick(form.VideoMonitor, Qt::LeftButton, {}, corner);
            // Left clicks alone only add corners, so the mask is still being drawn when the next
            // zone is added or "Ok" is clicked.
            EXPECT_TRUE(paper->Drawing);
        }
        EXPECT_EQ(form.Tabs->count(), 2);
        return Ok(form);
    };
    IQZDataPtr zones;
    ASSERT_TRUE(ConfigurePrivacyMasksExecute(nullptr, zones, nullptr));
    // Had the open mask not counted, "Add zone" would have reported the first zone as empty.
    EXPECT_TRUE(boxes.Boxes.empty());
    const std::vector<Zone> result = ZonesOf(zones);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].Polygons, 1u);
    EXPECT_EQ(result[1].Polygons, 1u);
    // Opened again: each mask in its zone, where it was drawn.
    script = [&](TQZConfigurePrivacyMasksForm& form) {
        TQZVirtualPaper* paper = form.VideoMonitor->GetPaper();
        for (int32_t zone = 0; zone < 2; ++zone) {
            EXPECT_EQ(paper->GetGroupItemCount(zone), 1);
            // With one mask in each zone, the polygon's index equals the zone's index.
            TQZPaperPolygon* polygon = paper->GetPolygon(zone);
            if (!polygon || polygon->Group != zone) {
                // An ASSERT macro needs a function returning void and this script returns int, so
                // the failure is recorded and the zone skipped before a null polygon could be
                // used.
                ADD_FAILURE() << "no mask in zone " << zone;
                continue;
            }
            const std::vector<QPoint>& corners = drawn[size_t(zone)];
            EXPECT_EQ(polygon->GetPointCount(), int(corners.size()));
            // Bounded by both counts, so a wrong number of corners fails the check above without
            // reading past either list.
            for (int i = 0; i < polygon->GetPointCount() && i < int(corners.size()); ++i) {
                // One pixel of tolerance, because corners pass through whole virtual units: x =
                // 250 becomes 8533.33, stored as 8533, which is slightly less than 250 when scaled
                // back.
                EXPECT_LE(std::abs(polygon->GetPoint(i).x() - corners[size_t(i)].x()), 1);
                EXPECT_LE(std::abs(polygon->GetPoint(i).y() - corners[size_t(i)].y()), 1);
            }
        }
        return Ok(form);
    };
    ASSERT_TRUE(ConfigurePrivacyMasksExecute(nullptr, zones, nullptr));
}

class PrivacyZonesSiteTest : public CameraDialogSiteFixture {};

TEST_F(PrivacyZonesSiteTest, CodeEightSavesTheZonesAndANameThatIsNoGUIDStopsTheDialog) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    script = [&](QDialog& dialog) {
        auto* form = DialogAs<TQZConfigurePrivacyMasksForm>(dialog);
        if (!form) return int(QDialog::Rejected);
        EXPECT_EQ(form->Tabs->count(), 2);
        EXPECT_EQ(form->Tabs->tabText(0), "Door");
        // The dialog's stream exists while the dialog runs, and the monitor shows that same
        // stream. After closing, the lookup has to find nothing.
        EXPECT_TRUE(camera->FindVideoStream("dlg"));
        EXPECT_EQ(form->VideoMonitor->VideoStream, camera->FindVideoStream("dlg"));
        form->VideoMonitor->GetPaper()->AddPolygonFigure(kTriangle, false);
        form->OkButton->click();
        return form->result();
    };
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogPrivacyZones, m_site, result);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
    EXPECT_EQ(m_engine->Unsubscribed.size(), 1u);
    const std::vector<IQZDataPtr> sent = m_kinds->Requests("SetPrivacyZones");
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<Zone> zones = ZonesOf(sent[0]->GetQZData("Data"));
    ASSERT_EQ(zones.size(), 2u);
    // The triangle was added while the first tab was current, so "Door" has one polygon and
    // "Window" none. Both keep the IDs the server gave them.
    EXPECT_EQ(zones[0], (Zone{TQZTestDeviceKinds::ZoneID(1), "Door", 1}));
    EXPECT_EQ(zones[1], (Zone{TQZTestDeviceKinds::ZoneID(2), "Window", 0}));
    // The server's echo became the camera's zones.
    ASSERT_TRUE(camera->GetPrivacyZones());
    EXPECT_EQ(ZonesOf(camera->GetPrivacyZones()), zones);

    // A zone whose item name is no GUID stops the dialog with the conversion error; the stream is closed.
    IQZDataPtr bad = camera->GetPrivacyZones();
    bad->GetQZData("Zones")->SetNewQZData("Porch")->SetString("Name", "Porch");
    // Compared afterwards to show that the error comes before the dialog is ever run.
    const int runsBefore = runs;
    try {
        ConfigurePrivacyMasksExecute(camera.get(), bad, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'Porch' is not a valid GUID value");
    }
    EXPECT_EQ(runs, runsBefore);
    // The totals cover both calls. The second subscription shows that the stream was already open
    // when the conversion failed, so the error path has to close it too.
    EXPECT_EQ(m_engine->Subscribed.size(), 2u);
    EXPECT_EQ(m_engine->Unsubscribed.size(), 2u);
    EXPECT_FALSE(camera->FindVideoStream("dlg"));
}

} // namespace

} // namespace QZConfigurePrivacyMasksForm_test
