/*
 * Tests how a monitor reads its record, how a pixel maps to a pane index and how its layout is
 * replaced. WholeAreaMonitor saves a one-pane layout into a record and constructs the monitor from
 * it, so the layout passes through its saved form before a test sees it. GetPanelIndexAt then fits
 * an area of the layout's aspect into the given rectangle and returns the pane under the pixel, or
 * -1. The later tests split or replace that layout on the same monitor.
 */
#include "comm/QZFarMonitor.h"

#include <gtest/gtest.h>

#include <limits>

namespace QZFarMonitor_test {
namespace {

// Only D1 is set, so comparing the results of two calls relies on TGUID giving its other fields
// fixed defaults.
TGUID Guid(uint32_t d1) {
    TGUID g;
    g.D1 = d1;
    return g;
}

// A monitor whose layout has one pane covering the whole area.
TQZFarMonitor WholeAreaMonitor(bool vertical, float aspect) {
    auto layout = TQZLayout::CreateNew(vertical, aspect);
    auto pane = std::make_unique<TQZLayoutItem>(nullptr, 0, nullptr);
    // Pane rectangles are fractions of the area, so 0 to 1 on both axes covers it whole.
    pane->SetRect({0, 0, 1, 1});
    layout->AddItem(std::move(pane));
    IQZDataPtr record = CreateQZData();
    record->SetString("Name", "Wall 1");
    record->SetQZData("Layout", layout->SaveToQZData());
    record->SetGUID("MonitorID", Guid(5));
    return TQZFarMonitor(record, Guid(1), Guid(2));
}

TEST(QZFarMonitor, ReadsItsRecord) {
    TQZFarMonitor monitor = WholeAreaMonitor(false, 4.0f / 3.0f);
    EXPECT_EQ(monitor.Name, "Wall 1");
    EXPECT_EQ(monitor.MonitorID, Guid(5));
    EXPECT_EQ(monitor.SiteID, Guid(1));
    EXPECT_EQ(monitor.HostID, Guid(2));
    ASSERT_NE(monitor.GetLayoutItem(0), nullptr);
    EXPECT_EQ(monitor.GetLayoutItem(1), nullptr);

    // A null record is accepted and leaves the monitor without a layout; the lookups must then
    // answer null or -1 instead of reaching through it.
    TQZFarMonitor bare(nullptr, Guid(1), Guid(2));
    EXPECT_EQ(bare.GetLayout(), nullptr);
    EXPECT_EQ(bare.GetLayoutItem(0), nullptr);
    EXPECT_EQ(bare.GetPanelIndexAt({0, 0, 400, 400}, 200, 200), -1);
}

TEST(QZFarMonitor, PanelIndexAtKeepsTheAspectWithAMarginCentred) {
    struct Row {
        const char* name;
        bool vertical;
        float aspect;
        TQZPixelRect rect;
        int x, y, expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A twentieth of the side is kept as margin. Horizontal: 400 - 20 = 380 wide, 380 / (4/3) =
    // 285 high, offsets 20 / 2 = 10 and 115 / 2 = 57. Vertical fixes the height at 380 instead, so
    // the width is 506.67, rounded to 507, and the offset -107 / 2 is cut towards zero to -53. The
    // first pixel past the right end is therefore -53 + 507 = 454.
    const Row rows[] = {
        // 380 x 285 at 10, 57: the pane spans 10..389 and 57..341.
        {"inside", false, 4.0f / 3.0f, {0, 0, 400, 400}, 11, 58, 0},
        {"outside, in the margin", false, 4.0f / 3.0f, {0, 0, 400, 400}, 5, 5, -1},
        {"top-left corner", false, 4.0f / 3.0f, {0, 0, 400, 400}, 10, 57, 0},
        {"right edge excluded", false, 4.0f / 3.0f, {0, 0, 400, 400}, 390, 100, -1},
        {"last column", false, 4.0f / 3.0f, {0, 0, 400, 400}, 389, 341, 0},
        {"below the area", false, 4.0f / 3.0f, {0, 0, 400, 400}, 100, 342, -1},
        // Vertical: 507 x 380 at -53, 10, wider than the rectangle.
        {"vertical, left of the rectangle", true, 4.0f / 3.0f, {0, 0, 400, 400}, -53, 10, 0},
        {"vertical, past its left", true, 4.0f / 3.0f, {0, 0, 400, 400}, -54, 10, -1},
        {"vertical, right end", true, 4.0f / 3.0f, {0, 0, 400, 400}, 453, 389, 0},
        {"vertical, past its right", true, 4.0f / 3.0f, {0, 0, 400, 400}, 454, 100, -1},
        {"vertical, above", true, 4.0f / 3.0f, {0, 0, 400, 400}, 100, 9, -1},
        // 50 - 2.5 = 47.5 rounds to the even 48; H = round(48 / 2) = 24; DX = 1, DY = 13.
        {"half to even: left of the area", false, 2.0f, {0, 0, 50, 50}, 0, 20, -1},
        {"half to even: first column", false, 2.0f, {0, 0, 50, 50}, 1, 13, 0},
        {"half to even: last column", false, 2.0f, {0, 0, 50, 50}, 48, 36, 0},
        {"half to even: past the last column", false, 2.0f, {0, 0, 50, 50}, 49, 20, -1},
        {"half to even: past the last row", false, 2.0f, {0, 0, 50, 50}, 20, 37, -1},
        // An aspect that is no usable ratio finds no pane.
        {"zero aspect", false, 0.0f, {0, 0, 400, 400}, 200, 200, -1},
        {"negative aspect", true, -1.0f, {0, 0, 400, 400}, 200, 200, -1},
        {"NaN aspect", false, nan, {0, 0, 400, 400}, 200, 200, -1},
        {"infinite aspect", true, inf, {0, 0, 400, 400}, 200, 200, -1},
        {"huge aspect", true, 1e30f, {0, 0, 400, 400}, 200, 200, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TQZFarMonitor monitor = WholeAreaMonitor(row.vertical, row.aspect);
        // Set again directly, so that the row's exact value, NaN and infinity included, reaches
        // GetPanelIndexAt whatever the trip through the record made of it.
        monitor.Layout->Aspect = row.aspect;
        EXPECT_EQ(monitor.GetPanelIndexAt(row.rect, row.x, row.y), row.expected);
    }
}

TEST(QZFarMonitor, PanelIndexAtFindsTheRightPane) {
    TQZFarMonitor monitor = WholeAreaMonitor(false, 4.0f / 3.0f);
    monitor.Layout->SplitItem(0, 2); // 0: top-left, 1: bottom-left, 2: top-right, 3: bottom-right
    // Area 380 x 285 at 10, 57; halves at 200 and 199.5 -> 200 (round to even of 142.5 = 142, + 57 = 199).
    EXPECT_EQ(monitor.GetPanelIndexAt({0, 0, 400, 400}, 20, 60), 0);
    // The probes keep 100 pixels or more from both dividing lines, so this test checks the order
    // of the panes and not the rounding at the split.
    EXPECT_EQ(monitor.GetPanelIndexAt({0, 0, 400, 400}, 20, 300), 1);
    EXPECT_EQ(monitor.GetPanelIndexAt({0, 0, 400, 400}, 300, 60), 2);
    EXPECT_EQ(monitor.GetPanelIndexAt({0, 0, 400, 400}, 300, 300), 3);
}

TEST(QZFarMonitor, LayoutChanges) {
    TQZFarMonitor monitor = WholeAreaMonitor(false, 4.0f / 3.0f);
    auto other = TQZLayout::CreateNew(true, 1.0f);
    other->Name = "Other";
    monitor.SetLayout(*other);
    EXPECT_EQ(monitor.Layout->Name, "Other");
    // The ID comes along with the name, so the monitor's layout counts as the same layout and not
    // as a new one.
    EXPECT_EQ(monitor.Layout->ID, other->ID);
    EXPECT_EQ(monitor.Layout->GetCount(), 0);

    // The temporary monitor is gone after this statement, so the loaded layout may keep nothing
    // that belongs to it.
    monitor.SetLayoutData(WholeAreaMonitor(false, 2.0f).Layout->SaveToQZData());
    ASSERT_EQ(monitor.Layout->GetCount(), 1);

    // Index 7 differs on purpose from the target pane 0: assigning takes over the camera, but the
    // pane keeps its own index.
    TQZLayoutItem item(nullptr, 7, nullptr);
    item.CameraID = Guid(9);
    monitor.AssignLayoutItem(0, item);
    EXPECT_EQ(monitor.GetLayoutItem(0)->CameraID, Guid(9));
    EXPECT_EQ(monitor.GetLayoutItem(0)->Index, 0);
    monitor.AssignLayoutItem(3, item); // no such pane: nothing happens
    EXPECT_EQ(monitor.Layout->GetCount(), 1);
}

} // namespace

} // namespace QZFarMonitor_test
