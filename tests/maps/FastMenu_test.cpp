// The fast menu: its layouts, the arc a viewport leaves of its circle, groups and keys, the show and close
// fades frame by frame, clicks and hover through a host widget fed by QTest, hints after 500 ms, and the
// pixels it draws (under Xvfb; a failing picture is written beside the test's output).
#include "maps/view/FastMenu.h"

#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "foundation/QZTickCount.h"
#include "platform/gl/QZGLFont.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"

namespace FastMenu_test {
using namespace qzgl;

namespace {

constexpr double kPi = std::numbers::pi;
using TItem = TFastMenu::TFastMenuItem;

// The clock is moved only by hand, in milliseconds, so a fade or a hint delay depends on the ticks
// a test adds and not on how fast the machine runs.
uint32_t g_tick = 0;
uint32_t TestTick() {
    return g_tick;
}

TQZViewport Viewport(uint32_t width, uint32_t height) {
    return {0, 0, width, height};
}
TQZFloatRect Area(float width, float height) {
    return TQZFloatRect::Create(0, 0, width, height);
}

// The angle of a point round a centre, clockwise on screen from the positive x axis, in [0, 2 pi).
double AngleOf(TQZVector2 centre, double x, double y) {
    // Screen y grows downward, so atan2 turns clockwise here without a sign change. It returns
    // negative angles for points above the centre: straight up gives -pi/2, which becomes 3 pi /
    // 2.
    double angle = std::atan2(y - centre.y, x - centre.x);
    return angle < 0 ? angle + 2 * kPi : angle;
}
double Wrap(double angle) {
    // fmod keeps the sign of its first argument, so a negative difference needs one more turn. An
    // arc from 6.0 to 0.1 gives -5.9 and wraps to about 0.383.
    angle = std::fmod(angle, 2 * kPi);
    return angle < 0 ? angle + 2 * kPi : angle;
}

// A menu with items of the given keys, all in the empty group.
void AddItems(TFastMenu& menu, std::initializer_list<const char*> keys) {
    // The texture is -1, meaning untextured, so the layout tests need no graphics device to add
    // items.
    for (const char* key : keys)
        menu.AddItem(-1, key, "", false, nullptr, "", 0, false);
}

// The menu's own clock (foundation tick) and the state the tests share.
class FastMenuLayout : public ::testing::Test {
  protected:
    // An optional lets SetUp choose when the source is installed; it then lives as long as the
    // fixture object, past TearDown and the device the drawing fixture drops there.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        // Every test starts from the same tick, whatever the test before it added.
        g_tick = 100000;
        m_scopedTickCountSource.emplace(TestTick);
    }
};

TEST_F(FastMenuLayout, AddItemRowAndColumnPlaces) {
    TFastMenu menu(Area(320, 240), nullptr);
    AddItems(menu, {"a", "b", "c"});
    struct Row {
        const char* what;
        int item;
        float left, top, right, bottom;
    };
    // Added: 32 x 32 squares at the area's bottom, 33 pixels apart.
    for (const Row& row : {Row{"added 0", 0, 5, 202, 37, 234}, Row{"added 1", 1, 38, 202, 70, 234},
                           Row{"added 2", 2, 71, 202, 103, 234}}) {
        // The expected edges are whole numbers and are compared exactly, so any change in rounding
        // shows up here.
        const TQZFloatRect& r = menu.GetItem(row.item)->Rect;
        EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}),
                  (std::array{row.left, row.top, row.right, row.bottom}))
            << row.what;
        // Adding an item sets its base rectangle along with the current one; both start at the
        // same left edge.
        EXPECT_EQ(menu.GetItem(row.item)->BaseRect.Left, row.left) << row.what;
    }
    // Row: 5 pixels from the left and the bottom, 40 pixels further each; the area's halves round to even.
    menu.ArrangeInRow(Area(400, 100.5f), Viewport(400, 100));
    // The height 100.5 less 38 is 62.5, which rounds to the even 62; rounding halves up would give
    // 63. The 40-pixel step is the 32-pixel square plus a gap of 8.
    for (const Row& row : {Row{"row 0", 0, 5, 62, 37, 94}, Row{"row 1", 1, 45, 62, 77, 94},
                           Row{"row 2", 2, 85, 62, 117, 94}}) {
        const TQZFloatRect& r = menu.GetItem(row.item)->Rect;
        EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}),
                  (std::array{row.left, row.top, row.right, row.bottom}))
            << row.what;
    }
    // The radius reads -1 as long as no circle has been laid out, so a row cannot be taken for a
    // circle of radius 0.
    EXPECT_EQ(menu.GetRadius(), -1);
    // Only the item rectangles are rounded; the area is kept as it was given.
    EXPECT_EQ(menu.GetArea().Height, 100.5f);
    EXPECT_EQ(menu.GetViewport(), Viewport(400, 100));
    // Column of 24-pixel squares: each 32 pixels higher.
    menu.ArrangeInColumn(Area(320, 236), Viewport(320, 236), 24);
    // The first top is 236 - 30 = 206, a 24-pixel square with 6 pixels below it. The step is again
    // size plus 8, so the next tops are 174 and 142.
    for (const Row& row : {Row{"column 0", 0, 5, 206, 29, 230}, Row{"column 1", 1, 5, 174, 29, 198},
                           Row{"column 2", 2, 5, 142, 29, 166}}) {
        const TQZFloatRect& r = menu.GetItem(row.item)->Rect;
        EXPECT_EQ((std::array{r.Left, r.Top, r.Right, r.Bottom}),
                  (std::array{row.left, row.top, row.right, row.bottom}))
            << row.what;
    }
    // The initial place of a later item follows the area the last layout gave.
    TItem* later = menu.AddItem(-1, "d", "", false, nullptr, "", 0, false);
    EXPECT_EQ(later->Rect.Top, 198) << "round(236 - 38)";
    // A new item ignores the column it joins: it gets the initial 33-pixel spacing, 3 * 33 = 99
    // for index 3, and a top computed for a 32-pixel square. Another arrange call is needed to
    // line it up with the rest.
    EXPECT_EQ(later->Rect.Left, 5 + 99);
    EXPECT_EQ(later->Index, 3);
    EXPECT_EQ(later->State, TItem::kToBeOpened);
}

// When no viewport edge crosses the circle, the items share the full turn. That also holds for a
// circle wholly outside the viewport, which is laid out where it was asked for and not pulled in.
TEST_F(FastMenuLayout, AWholeCircleStartsAtTheTopPlusHalfAStep) {
    const TQZVector2 centre{160, 120};
    struct Row {
        const char* what;
        TQZVector2 centre;
        int items;
    } rows[] = {{"inside", centre, 3}, {"inside, five items", centre, 5}, {"wholly outside", {900, 700}, 4}};
    for (const Row& row : rows) {
        TFastMenu menu(Area(320, 240), nullptr);
        for (int i = 0; i < row.items; ++i)
            menu.AddItem(-1, "k" + std::to_string(i), "", false, nullptr, "", 0, false);
        // A start angle of 0 leaves the arc to the menu, so 0 cannot be used to ask for a first
        // item exactly at the right.
        menu.ArrangeInCircle(row.centre, Viewport(320, 240), 0, 40);
        double start = 0, sweep = 0;
        menu.CalcCirceAngles(start, sweep);
        EXPECT_DOUBLE_EQ(start, 3 * kPi / 2) << row.what;
        EXPECT_DOUBLE_EQ(sweep, 2 * kPi) << row.what;
        for (int i = 0; i < row.items; ++i) {
            // Each item sits in the middle of its share of the turn. With three items the step is
            // 120 degrees, so the first is at 270 + 60 = 330 degrees, up and to the right of the
            // centre.
            const double angle = 3 * kPi / 2 + kPi / row.items + 2 * kPi * i / row.items;
            const TQZFloatRect& r = menu.GetVisibleItem(i)->Rect;
            EXPECT_NEAR(r.CenterX, row.centre.x + 40 * std::cos(angle), 1e-3) << row.what << " item " << i;
            EXPECT_NEAR(r.CenterY, row.centre.y + 40 * std::sin(angle), 1e-3) << row.what << " item " << i;
            // Squares on a circle are 40 pixels wide, not the 32 of a row.
            EXPECT_FLOAT_EQ(r.Width, 40) << row.what;
            EXPECT_FLOAT_EQ(r.Height, 40) << row.what;
        }
        EXPECT_EQ(menu.GetRadius(), 40);
        // The area becomes the circle's bounding box and is not clipped to the viewport: for the
        // centre (900, 700) the left edge is 860.
        EXPECT_FLOAT_EQ(menu.GetArea().Left, row.centre.x - 40);
        EXPECT_FLOAT_EQ(menu.GetArea().Bottom, row.centre.y + 40);
    }
    // A start angle is taken as it is: the arrow pad's first item at the top, then right, bottom, left.
    TFastMenu pad(Area(320, 240), nullptr);
    AddItems(pad, {"up", "right", "down", "left"});
    pad.ArrangeInCircle({220, 140}, Viewport(320, 240), 1.5 * kPi, 40);
    // With a given start there is no half step: 270 degrees puts the first item straight above
    // (220, 140), at y = 100, and the others follow in steps of 90 degrees. A half step would have
    // moved it to 315 degrees.
    const float expected[4][2] = {{220, 100}, {260, 140}, {220, 180}, {180, 140}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(pad.GetVisibleItem(i)->Rect.CenterX, expected[i][0], 1e-3) << i;
        EXPECT_NEAR(pad.GetVisibleItem(i)->Rect.CenterY, expected[i][1], 1e-3) << i;
    }
}

TEST_F(FastMenuLayout, TheViewportsEdgesLimitTheArc) {
    const double s = std::sqrt(800.0); // half a chord 10 pixels from the centre of a circle of radius 30
    struct Row {
        const char* what;
        // The sweep runs clockwise on screen, so swapping the two crossings would describe the
        // part of the circle outside the viewport.
        TQZVector2 centre;
        // The two crossings: where the arc starts and where it ends, clockwise on screen.
        double startX, startY, endX, endY;
    } rows[] = {
        {"top edge: the arc below it", {160, 10}, 160 + s, 0, 160 - s, 0},
        {"right edge: the arc left of it", {310, 120}, 320, 120 + s, 320, 120 - s},
        {"bottom edge: the arc above it", {160, 230}, 160 - s, 240, 160 + s, 240},
        {"left edge: the arc right of it", {10, 120}, 0, 120 - s, 0, 120 + s},
        // Near a corner only the short arc between the two edges lies inside.
        {"bottom-right corner", {310, 230}, 310 - s, 240, 320, 230 - s},
        {"top-left corner", {10, 10}, 10 + s, 0, 0, 10 + s},
    };
    for (const Row& row : rows) {
        TFastMenu menu(Area(320, 240), nullptr);
        AddItems(menu, {"a", "b", "c"});
        menu.ArrangeInCircle(row.centre, Viewport(320, 240), 0, 30);
        double start = 0, sweep = 0;
        // Near a corner the circle crosses the line of each edge twice, but only crossings on the
        // edge itself count. For the centre (310, 230), the crossing of the bottom line at x =
        // 338.3 lies beyond the right edge and must be passed over.
        menu.CalcCirceAngles(start, sweep);
        const double expectedStart = AngleOf(row.centre, row.startX, row.startY);
        // The arc may pass angle 0, which makes the plain difference negative. For the top edge it
        // starts at 340.5 degrees and ends at 199.5, so -141 wraps to a sweep of 219 degrees.
        const double expectedSweep = Wrap(AngleOf(row.centre, row.endX, row.endY) - expectedStart);
        // The start may differ by whole turns and still name the same point. The sweep is compared
        // unwrapped, because the item step is derived from it and a negative or overlong value
        // would misplace the items.
        EXPECT_NEAR(Wrap(start), expectedStart, 1e-4) << row.what;
        EXPECT_NEAR(sweep, expectedSweep, 1e-4) << row.what;
        // Three items on the arc, half a step in from its ends, their centres inside the viewport.
        for (int i = 0; i < 3; ++i) {
            const TQZFloatRect& r = menu.GetVisibleItem(i)->Rect;
            // The top edge as an example: a sweep of 219 degrees gives steps of 73, so the items
            // are at about 17, 90 and 163 degrees and the middle one hangs straight below the
            // centre.
            const double angle = expectedStart + expectedSweep / 6 + expectedSweep / 3 * i;
            EXPECT_NEAR(r.CenterX, row.centre.x + 30 * std::cos(angle), 1e-3) << row.what << " item " << i;
            EXPECT_NEAR(r.CenterY, row.centre.y + 30 * std::sin(angle), 1e-3) << row.what << " item " << i;
            EXPECT_TRUE(r.CenterX > 0 && r.CenterX < 320 && r.CenterY > 0 && r.CenterY < 240)
                << row.what << " item " << i << " at " << r.CenterX << "," << r.CenterY;
        }
    }
}

TEST_F(FastMenuLayout, RemovedItemsLeaveTheArcToTheOthers) {
    TFastMenu menu(Area(320, 240), nullptr);
    AddItems(menu, {"move", "rotate", "scale", "delete", "prop"});
    EXPECT_EQ(menu.RemoveItem("nothing"), -1);
    EXPECT_EQ(menu.VisibleCount(), 5) << "an unknown key changes nothing";
    // The result is the item's place among the visible ones at the time of the call, not the order
    // of adding. So "scale", added third, comes back as 0 once "rotate" and "move" are gone.
    EXPECT_EQ(menu.RemoveItem("rotate"), 1);
    EXPECT_EQ(menu.RemoveItem("move"), 0);
    EXPECT_EQ(menu.RemoveItem("scale"), 0);
    EXPECT_EQ(menu.RemoveItem("move"), -1) << "no longer visible";
    ASSERT_EQ(menu.VisibleCount(), 2);
    EXPECT_EQ(menu.ItemCount(), 5) << "removed items stay in the menu";
    // A node near the bottom edge: the two items share the arc, a step of half the sweep.
    const TQZVector2 centre{160, 230};
    menu.ArrangeInCircle(centre, Viewport(320, 240), 0, 30);
    double start = 0, sweep = 0;
    menu.CalcCirceAngles(start, sweep);
    EXPECT_EQ(menu.GetVisibleItem(0)->Key, "delete");
    EXPECT_EQ(menu.GetVisibleItem(1)->Key, "prop");
    for (int i = 0; i < 2; ++i) {
        const TQZFloatRect& r = menu.GetVisibleItem(i)->Rect;
        // The step follows the visible count, not the item count. The sweep of about 219 degrees
        // is split in two, so the items sit a quarter and three quarters along it, near 215 and
        // 325 degrees.
        EXPECT_NEAR(AngleOf(centre, r.CenterX, r.CenterY), Wrap(start + sweep / 4 + sweep / 2 * i), 1e-4)
            << i;
    }
    // The group's items come back, in the order they were added.
    menu.SetGroup("");
    // The menu was in the empty group already, so setting the same group must still rebuild the
    // visible list; a shortcut for an unchanged group would lose the removed items.
    ASSERT_EQ(menu.VisibleCount(), 5);
    EXPECT_EQ(menu.GetVisibleItem(0)->Key, "move");
    EXPECT_EQ(menu.GetVisibleItem(4)->Key, "prop");
}

TEST_F(FastMenuLayout, KeysAndGroups) {
    TFastMenu menu(Area(320, 240), nullptr);
    // Two items may share a key as long as their groups differ; the current group then decides
    // which one a key means.
    TItem* live = menu.AddItem(1, "imgswitch", "Playback", false, nullptr, "live", 0, false);
    TItem* play = menu.AddItem(2, "imgswitch", "Live", false, nullptr, "play", 0, false);
    TItem* common = menu.AddItem(3, "zoom", "Zoom", false, nullptr, "", 0, false);
    EXPECT_EQ(menu.VisibleCount(), 1) << "only the current (empty) group shows";
    EXPECT_EQ(menu.GetVisibleItem(0), common);

    menu.SetGroup("play");
    // The empty group is a group like the others, not one shown everywhere: "zoom" disappears as
    // soon as "play" is chosen.
    ASSERT_EQ(menu.VisibleCount(), 1);
    EXPECT_EQ(menu.GetVisibleItem(0), play);
    // Keys are looked up among the visible items only, and the item found is returned so that a
    // caller can tell a hit from a miss.
    EXPECT_EQ(menu.SetItemDisabled("imgswitch", true), play);
    EXPECT_TRUE(play->Disabled);
    EXPECT_FALSE(live->Disabled);
    menu.SetItemHintAndTexture("imgswitch", "Live view", 7);
    EXPECT_EQ(play->Hint, "Live view");
    EXPECT_EQ(play->Texture, 7);
    EXPECT_EQ(live->Texture, 1);

    menu.SetGroup("Play");
    EXPECT_EQ(menu.VisibleCount(), 0) << "groups compare case-sensitively";
    menu.SetGroup("live");
    EXPECT_EQ(menu.GetVisibleItem(0), live);
    // The same key now reaches the other item, since the lookup follows the group switch.
    EXPECT_EQ(menu.SetItemDisabled("imgswitch", true), live);
    // Unknown keys and keys of other groups do nothing.
    EXPECT_EQ(menu.SetItemDisabled("zoom", true), nullptr);
    EXPECT_FALSE(common->Disabled);
    EXPECT_EQ(menu.SetItemDisabled("nothing", false), nullptr);
    menu.SetItemHintAndTexture("zoom", "changed", 9);
    EXPECT_EQ(common->Hint, "Zoom");
    EXPECT_EQ(common->Texture, 3);

    // Showing moves visible items to "to be opened"; changing the group changes no state.
    menu.Show(1, nullptr, nullptr);
    EXPECT_EQ(live->State, TItem::kToBeOpened);
    EXPECT_EQ(live->Mode, 1);
    // The state is set by hand to a value that neither adding nor showing gives, so a reset made
    // by the group change would be noticed.
    play->State = TItem::kOpen;
    menu.SetGroup("play");
    EXPECT_EQ(play->State, TItem::kOpen);
    EXPECT_EQ(live->State, TItem::kToBeOpened);
}

TEST_F(FastMenuLayout, ShowAndCloseCallbacksAndTheirData) {
    int shown = 0, closed = 0;
    // One pointer takes the data of both callbacks, so each check after a call also shows that
    // this call passed its own data and not the earlier one.
    void* seen = nullptr;
    int data = 0;
    TFastMenu* menuSeen = nullptr;
    {
        // The scope ends the menu's life before the checks that follow it, because the destructor
        // is part of what is tested.
        TFastMenu menu(Area(320, 240), nullptr);
        AddItems(menu, {"a"});
        menu.Show(
            0, [&](void* d, TFastMenu* m) { ++shown, seen = d, menuSeen = m; }, &data);
        // The show callback runs inside Show itself; no frame has been rendered here.
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(seen, &data);
        EXPECT_EQ(menuSeen, &menu);
        EXPECT_TRUE(menu.IsOpen());
        // The highest byte is alpha. Show aims the background at alpha 0x80 and Close at 0 with
        // the same grey, so the background fades without changing its hue.
        EXPECT_EQ(menu.MenuAnimator()->GetTargetColor(), 0x80808080u);
        menu.Close([&](void* d, TFastMenu*) { ++closed, seen = d; }, &shown);
        EXPECT_TRUE(menu.IsClosing());
        EXPECT_EQ(menu.GetVisibleItem(0)->State, TItem::kToBeClosed);
        EXPECT_EQ(menu.MenuAnimator()->GetTargetColor(), 0x00808080u);
        // A second Close while the first is under way is ignored, and its callback is neither run
        // nor kept. The step of 100 would make a wrong call stand out from a doubled one.
        menu.Close([&](void*, TFastMenu*) { closed += 100; }, nullptr);
        EXPECT_EQ(closed, 0);
    }
    // Freed while open (its items never faded out): the kept callback runs with its data.
    EXPECT_EQ(closed, 1);
    // The data is still that of the first Close, which confirms that the second one did not
    // replace it.
    EXPECT_EQ(seen, &shown);
    {
        TFastMenu menu(Area(320, 240), nullptr);
        // Close on a menu that is not open keeps nothing, so no callback is left for the
        // destructor to run.
        menu.Close([&](void*, TFastMenu*) { ++closed; }, nullptr);
        EXPECT_FALSE(menu.IsOpen());
    }
    EXPECT_EQ(closed, 1) << "a menu never shown runs no callback when freed";
}

// Crossings count only within the segment, and they come in order from a to b. Swapping the ends
// therefore swaps the points, which matters to a caller that takes one of them as the arc's start.
TEST(FastMenuGeometry, CircleSegmentIntersection) {
    struct Row {
        const char* what;
        TQZVector2 centre;
        double radius;
        TQZVector2 a, b;
        int count;
        // Points beyond the count are left blank in the table and not compared. The chord at
        // height 3 in a circle of radius 5 meets it at x = -4 and 4, since 25 - 9 = 16.
        TQZVector2 first, second;
    } rows[] = {
        {"through", {0, 0}, 5, {-10, 0}, {10, 0}, 2, {-5, 0}, {5, 0}},
        {"through, from the other end", {0, 0}, 5, {10, 0}, {-10, 0}, 2, {5, 0}, {-5, 0}},
        {"a chord off the centre", {0, 0}, 5, {-10, 3}, {10, 3}, 2, {-4, 3}, {4, 3}},
        {"touching", {0, 0}, 5, {-10, 5}, {10, 5}, 1, {0, 5}, {}},
        {"ends inside", {0, 0}, 5, {0, 0}, {0, 10}, 1, {0, 5}, {}},
        {"wholly inside", {0, 0}, 5, {-1, 0}, {1, 0}, 0, {}, {}},
        {"misses", {0, 0}, 5, {-10, 6}, {10, 6}, 0, {}, {}},
        {"stops short", {0, 0}, 5, {-10, 0}, {-6, 0}, 0, {}, {}},
        {"a point on the circle", {1, 1}, 5, {6, 1}, {6, 1}, 1, {6, 1}, {}},
        {"a point off it", {1, 1}, 5, {7, 1}, {7, 1}, 0, {}, {}},
        {"no radius", {0, 0}, std::nan(""), {-10, 0}, {10, 0}, 0, {}, {}},
    };
    for (const Row& row : rows) {
        TQZVector2 points[2];
        // The count must match before the points are read, as it says how many of them were filled
        // in.
        ASSERT_EQ(CircleSegmentIntersection(row.centre, row.radius, row.a, row.b, points), row.count)
            << row.what;
        if (row.count >= 1) {
            EXPECT_NEAR(points[0].x, row.first.x, 1e-4) << row.what;
            EXPECT_NEAR(points[0].y, row.first.y, 1e-4) << row.what;
        }
        if (row.count == 2) {
            EXPECT_NEAR(points[1].x, row.second.x, 1e-4) << row.what;
            EXPECT_NEAR(points[1].y, row.second.y, 1e-4) << row.what;
        }
    }
}

// A collision means that the rectangle crosses the viewport's border, being partly in and partly
// out. Touching an edge from inside is none, and neither is lying wholly outside, so a false
// result alone does not mean that the rectangle is visible.
TEST(FastMenuGeometry, CollideRect) {
    const TQZFloatRect viewport = TQZFloatRect::Create(0, 0, 100, 50);
    struct Row {
        const char* what;
        TQZFloatRect r;
        bool collides;
    } rows[] = {
        {"inside", TQZFloatRect::Create(10, 10, 20, 20), false},
        {"on the edges", TQZFloatRect::Create(0, 0, 100, 50), false},
        {"over the left edge", TQZFloatRect::Create(-1, 10, 20, 20), true},
        {"over the right edge", TQZFloatRect::Create(90, 10, 101, 20), true},
        {"over the top edge", TQZFloatRect::Create(10, -5, 20, 20), true},
        {"over the bottom edge", TQZFloatRect::Create(10, 10, 20, 51), true},
        {"wholly outside", TQZFloatRect::Create(200, 200, 220, 220), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TFastMenu::CollideRect(viewport, row.r), row.collides) << row.what;
}

// ---------------------------------------------------------------------------------------------------------
// Drawing, under Xvfb

// A host as a map view is one: it forwards moves and presses and counts what it kept for itself.
class TMenuHost : public QWidget {
  public:
    TMenuHost() {
        // Without tracking, Qt sends a widget moves only while a button is held, and hovering
        // could not be tested.
        setMouseTracking(true);
        // The size equals the test viewport's, so widget coordinates and menu coordinates are the
        // same numbers.
        resize(320, 240);
        show();
        // Qt drops a move to where the pointer already is, and the last test may have left it on a spot
        // this one moves to first: start from a corner no test uses.
        MoveMouse(QPoint(319, 1));
        // The parking move above reaches the host while it has no menu and would count as its own,
        // so the counter starts again here.
        OwnMoves = 0;
    }
    // A move without buttons through the host's window, as the window system delivers it (the widget form
    // of QTest's move only sets the cursor and waits for the server).
    void MoveMouse(QPoint pos) { QTest::mouseMove(windowHandle(), pos); }
    // The menu is borrowed, not owned. While this is null the host keeps every move and press for
    // itself.
    TFastMenu* Menu = nullptr;
    int OwnMoves = 0, OwnClicks = 0;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        // The menu's result says whether it took the event; only what it declines counts as the
        // host's own.
        if (!Menu || !Menu->MouseMove(event->position().toPoint().x(), event->position().toPoint().y()))
            ++OwnMoves;
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (!Menu || !Menu->MouseClick(event->position().toPoint().x(), event->position().toPoint().y()))
            ++OwnClicks;
    }
};

class FastMenuDraw : public FastMenuLayout {
  protected:
    void SetUp() override {
        // The base comes first, so the test clock is in place before the device opens and any
        // frame is drawn.
        FastMenuLayout::SetUp();
        REQUIRE_GL_APP();
        // A failed assertion in SetUp keeps the test body from running, so the bodies can use dx
        // and gl without checking them.
        ASSERT_TRUE(dx.Open("menu", 320, 240));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
    }
    void TearDown() override {
        // After this the borrowed gl pointer is dead too. The clock source outlives the device, as
        // it goes only with the fixture object.
        dx.reset();
        FastMenuLayout::TearDown();
    }
    int SolidTexture(uint32_t argb) {
        int id = -1;
        EXPECT_EQ(
            QZDirectXResources->CreateTexture(dx.get(), 32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id),
            D3D_OK);
        TQZDirectXTexture* texture = QZDirectXResources->GetTexture(id, true);
        // One colour over the whole texture makes a probe's result independent of which texel it
        // hits, also when the 32-pixel picture is stretched over a 40-pixel square.
        std::vector<uint32_t> pixels(32 * 32, argb);
        texture->Texture->WriteLevel(0, reinterpret_cast<const uint8_t*>(pixels.data()), 32 * 4);
        texture->Unlock();
        return id;
    }
    // One frame of the map view's 33 ms timer over a cleared picture.
    QImage Frame(TFastMenu& menu, uint32_t background = 0xFF000000) {
        // The clock moves before the drawing, so a test that needs a frame at an exact tick must
        // set the clock 33 ms earlier.
        g_tick += 33;
        // The menu blends over what is there, so without a fresh background each frame would add
        // to the last and no expected colour would hold.
        dx->Clear(background);
        menu.Render(dx.get());
        return gl->ReadSurface(dx->BackBuffer);
    }
    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
};

// 80 % of the texture over 20 % of the background, per channel.
uint32_t Over(uint32_t top, uint32_t bottom, double alpha) {
    uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        // Green at 0.8 over grey 0x80 gives 255 * 0.8 + 128 * 0.2 = 229.6 for green and 25.6 for
        // the other channels, so 0x1AE61A. The alpha byte stays 0, as only colours are compared.
        const double value = ((top >> shift) & 0xFF) * alpha + ((bottom >> shift) & 0xFF) * (1 - alpha);
        result |= uint32_t(std::lround(value)) << shift;
    }
    return result;
}

TEST_F(FastMenuDraw, ShowWithoutAnimationThenCloseTakesTenFrames) {
    TFastMenu menu(Area(320, 240), nullptr);
    const int red = SolidTexture(0xFFFF0000);
    menu.AddItem(red, "a", "", false, nullptr, "", 0, false);
    menu.ArrangeInRow(Area(320, 240), Viewport(320, 240));
    const int x = 20, y = 218; // inside the first square (5, 202)-(37, 234)
    // 255 * 0.8 = 204, so the settled square is 0xCC0000 on black.
    const uint32_t shown = Over(0xFF0000, 0x000000, 0.8);

    menu.Render(dx.get());
    EXPECT_EQ(menu.GetVisibleItem(0)->State, TItem::kToBeOpened) << "nothing renders before Show";
    menu.Show(0, nullptr, nullptr);
    EXPECT_TRUE(PixelIs(Frame(menu), x, y, 0x000000)) << "the first frame only starts the fade";
    // Mode 0 has neither delay nor flash: the second frame already has the final colour, and the
    // loop runs on long enough to catch a late flash.
    for (int frame = 2; frame <= 14; ++frame)
        ASSERT_TRUE(PixelIs(Frame(menu), x, y, shown, 1)) << "frame " << frame << ": 80 % at once, no flash";
    EXPECT_EQ(menu.GetVisibleItem(0)->State, TItem::kOpen);

    int closed = 0;
    int data = 0;
    void* seen = nullptr;
    TFastMenu* closedMenu = nullptr;
    menu.Close(
        [&](void* d, TFastMenu* m) {
            ++closed;
            seen = d;
            closedMenu = m;
        },
        &data);
    for (int frame = 1; frame <= 10; ++frame) {
        ASSERT_TRUE(PixelIs(Frame(menu), x, y, 0x000000)) << "closing frame " << frame << " shows nothing";
        // Checking in each frame ties the callback to the tenth, 330 ms after Close. The square is
        // gone from the first closing frame, but the menu counts as closed only when its items
        // have finished.
        EXPECT_EQ(closed, frame == 10 ? 1 : 0) << "closing frame " << frame;
    }
    EXPECT_EQ(seen, &data);
    EXPECT_EQ(closedMenu, &menu);
    EXPECT_FALSE(menu.IsOpen());
    EXPECT_EQ(menu.GetVisibleItem(0)->State, TItem::kClosed);
    Frame(menu);
    EXPECT_EQ(closed, 1) << "runs once";
    // Shown again with no visible item, the menu counts as closed at its first frame; the callback of the
    // earlier close has had its turn and does not run again.
    menu.SetGroup("empty");
    // This Show passes no callbacks, so anything that ran in the next frame could only be left
    // over from the earlier close.
    menu.Show(0, nullptr, nullptr);
    Frame(menu);
    EXPECT_FALSE(menu.IsOpen());
    EXPECT_EQ(closed, 1);
    menu.SetGroup("");
    // Back in the empty group the item lies under the point again, so it is the closed state that
    // refuses the click and not a lack of items.
    EXPECT_FALSE(menu.MouseClick(x, y)) << "a closed menu takes no click";
}

TEST_F(FastMenuDraw, AnimatedShowFlashesAfterItsDelayThenSettles) {
    TFastMenu menu(Area(320, 240), nullptr);
    const int blue = SolidTexture(0xFF000080);
    menu.AddItem(blue, "a", "", false, nullptr, "", 0, false);
    menu.AddItem(blue, "b", "", false, nullptr, "", 0, false);
    menu.ArrangeInRow(Area(320, 240), Viewport(320, 240));
    // The delays are handed out in item order: a gets 100 ms and b gets 0, so b must flash first
    // although it was added second.
    uint32_t delays[] = {100, 0};
    int asked = 0;
    // Replacing the random source makes the delays predictable, and the check inside fixes the
    // range the menu asks for.
    menu.Random = [&](uint32_t range) {
        EXPECT_EQ(range, 300u);
        return delays[asked++ % 2];
    };
    menu.Show(1, nullptr, nullptr);
    const int ax = 20, bx = 60, y = 218;
    // Frame 1 starts both fades; b's begins at once, a's after 100 ms (three more frames of 33 ms).
    QImage image = Frame(menu);
    EXPECT_TRUE(PixelIs(image, ax, y, 0x000000));
    EXPECT_TRUE(PixelIs(image, bx, y, 0x000000));
    image = Frame(menu);
    // The flash adds 0x66 to each channel: 0x80 + 0x66 = 0xE6 for blue and 0x66 for the other two.
    // It is opaque, so no background is mixed in.
    EXPECT_TRUE(PixelIs(image, bx, y, 0x6666E6, 1)) << "b flashes: light grey added, opaque";
    EXPECT_TRUE(PixelIs(image, ax, y, 0x000000)) << "a waits for its delay";
    // Counted from frame 1, frame 4 is at 99 ms, just short of the delay, and frame 5 at 132 ms.
    // The fade starts there and first shows one frame later, as b's did after frame 1.
    for (int frame = 3; frame <= 5; ++frame)
        EXPECT_TRUE(PixelIs(Frame(menu), ax, y, 0x000000))
            << "frame " << frame << ": a's fade begins in frame 5";
    image = Frame(menu);
    EXPECT_TRUE(PixelIs(image, ax, y, 0x6666E6, 1)) << "a flashes after its delay";
    for (int frame = 0; frame < 12; ++frame)
        image = Frame(menu);
    // 128 * 0.8 = 102.4, so blue settles at 0x66. Both items reach the same colour whatever their
    // delays were.
    EXPECT_TRUE(PixelIs(image, ax, y, Over(0x000080, 0, 0.8), 1)) << "settled at 80 %";
    EXPECT_TRUE(PixelIs(image, bx, y, Over(0x000080, 0, 0.8), 1));
    // One delay is drawn per item for a whole show; asking again in later frames would shift a
    // fade already under way.
    EXPECT_EQ(asked, 2);
}

TEST_F(FastMenuDraw, DisabledItemsHoverAndClicksThroughTheHost) {
    // The host is declared before the menu, so it is destroyed after it and the menu's owner stays
    // valid for the menu's whole life.
    TMenuHost host;
    TFastMenu menu(Area(320, 240), &host);
    EXPECT_EQ(menu.Owner(), &host) << "kept for the host";
    const int green = SolidTexture(0xFF00FF00);
    int data = 42;
    std::vector<std::pair<int, std::string>> runs;
    auto handler = [&runs, &data](TItem* item) { runs.emplace_back(data, item->Key); };
    TItem* plain = menu.AddItem(green, "plain", "", false, handler, "", 0, false);
    // This one is a toggle, and the last argument starts it checked, so its first flip must clear
    // it.
    TItem* toggle = menu.AddItem(green, "toggle", "", true, handler, "", 0, true);
    menu.ArrangeInRow(Area(320, 240), Viewport(320, 240));
    EXPECT_EQ(menu.SetItemDisabled("toggle", true), toggle);
    host.Menu = &menu;
    menu.Show(0, nullptr, nullptr);
    for (int frame = 0; frame < 11; ++frame)
        Frame(menu, 0xFF808080);

    // The disabled item draws at 20 % opacity, the enabled one at 80 %.
    QImage image = Frame(menu, 0xFF808080);
    EXPECT_TRUE(PixelIs(image, 20, 218, Over(0x00FF00, 0x808080, 0.8), 1));
    // At 0.2 the grey dominates: 128 * 0.8 = 102.4 for red and blue and 51 more for green, so
    // 0x669966.
    EXPECT_TRUE(PixelIs(image, 60, 218, Over(0x00FF00, 0x808080, 0.2), 1));

    // Hovering: the enabled item grows by 3 pixels, the disabled one does not.
    host.MoveMouse(QPoint(20, 218));
    EXPECT_TRUE(plain->Hovered);
    EXPECT_EQ(host.OwnMoves, 0) << "the menu took the move";
    image = Frame(menu, 0xFF808080);
    // The square starts at x = 5 and grows to 2, so x = 3 is covered only while the item is
    // hovered.
    EXPECT_TRUE(PixelIs(image, 3, 218, Over(0x00FF00, 0x808080, 0.8), 1)) << "inflated past the left edge";
    host.MoveMouse(QPoint(60, 218));
    EXPECT_FALSE(plain->Hovered);
    EXPECT_TRUE(toggle->Hovered);
    image = Frame(menu, 0xFF808080);
    // The second square starts at 45 and would reach 42 if it grew, so x = 43 tells the two cases
    // apart.
    EXPECT_TRUE(PixelIs(image, 43, 218, 0x808080, 1)) << "a disabled item does not grow";
    host.MoveMouse(QPoint(37, 218));
    EXPECT_EQ(host.OwnMoves, 1) << "an item's edge is not inside it";
    EXPECT_FALSE(toggle->Hovered);

    // Clicks: the enabled item runs its handler with its data; the disabled toggle flips and runs nothing.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(20, 218));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::pair<int, std::string>{42, "plain"}));
    EXPECT_FALSE(plain->Checked) << "not a toggle";
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(60, 218));
    // The flip does not depend on the disabled flag; only the handler does. A caller that disables
    // a toggle must expect its checked state to change on a click.
    EXPECT_FALSE(toggle->Checked);
    EXPECT_EQ(runs.size(), 1u);
    // The click on the disabled item was taken as well, so it does not fall through to the map
    // beneath.
    EXPECT_EQ(host.OwnClicks, 0);
    // Enabled again, the toggle flips and runs.
    menu.SetItemDisabled("toggle", false);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(60, 218));
    EXPECT_TRUE(toggle->Checked);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].second, "toggle");
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(200, 100));
    EXPECT_EQ(host.OwnClicks, 1) << "a click beside the items is the host's";
    // A closing item is drawn in its fade, disabled or not.
    menu.SetItemDisabled("toggle", true);
    menu.Close(nullptr, nullptr);
    image = Frame(menu, 0xFF808080);
    // If the disabled opacity took precedence over the closing fade, the square would still show
    // as 0x669966 here.
    EXPECT_TRUE(PixelIs(image, 60, 218, 0x808080, 1));
}

TEST_F(FastMenuDraw, HintsAfterHalfASecondInTheCandidatesOrder) {
    TFastMenu menu(Area(320, 240), nullptr);
    const int blue = SolidTexture(0xFF0000FF);
    TItem* item = menu.AddItem(blue, "config", "Configure", false, nullptr, "", 0, false);
    menu.ArrangeInRow(Area(320, 240), Viewport(320, 240));
    // Text is measured in the current font, and the hint is drawn in the large one, so the font
    // must be chosen before measuring.
    dx->FontId = dx->LargeFontId;
    TQZRect measured;
    dx->CalcTextRect("Configure", {-40, -10, 40, 10}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, measured);
    // The hint rectangle is the text's size plus a tenth in both directions.
    const float hw = measured.Width() * 1.1f, hh = measured.Height() * 1.1f;
    // The rows rely on this width: a narrower hint would fit above the item in the corner row, and
    // a different candidate would win.
    ASSERT_GT(hw, 50) << "the hint is wider than the item";

    struct Row {
        const char* what;
        TQZViewport viewport;
        TQZFloatRect rect;
        // 0 takes the first place that fits, trying below, above, right, left and then above left.
        // 1 to 4 ask for above, below, right and left.
        uint8_t position;
        float centreX, centreY; // the hint's centre before it is moved into the viewport
        // A place that was asked for is kept and only pushed back until its edge meets the
        // viewport's. With a hint 60 wide, the right edge of the right-hand row would be at 380,
        // so the shift is -60.
        float shiftX, shiftY;
    };
    const float below = 120 + 25 + hh / 2, above = 120 - 25 - hh / 2;
    const Row rows[] = {
        {"middle: below", Viewport(320, 240), TQZFloatRect::Create(140, 100, 180, 140), 0, 160, below, 0, 0},
        {"bottom: above", Viewport(320, 240), TQZFloatRect::Create(140, 194, 180, 234), 0, 160,
         214 - 25 - hh / 2, 0, 0},
        {"short viewport: right", Viewport(320, 40), TQZFloatRect::Create(20, 0, 60, 40), 0,
         40 + 25 + hw / 2 + 5, 20, 0, 0},
        {"short viewport, right end: left", Viewport(320, 40), TQZFloatRect::Create(268, 0, 308, 40), 0,
         288 - 25 - hw / 2 - 5, 20, 0, 0},
        {"bottom-right corner: above left", Viewport(320, 240), TQZFloatRect::Create(284, 216, 316, 248), 0,
         284 - hw / 2, 216 - hh / 2, 0, 0},
        {"asked above", Viewport(320, 240), TQZFloatRect::Create(140, 100, 180, 140), 1, 160, above, 0, 0},
        {"asked below, moved up", Viewport(320, 240), TQZFloatRect::Create(140, 195, 180, 235), 2, 160,
         215 + 25 + hh / 2, 0, 240 - (215 + 25 + hh)},
        {"asked right, moved left", Viewport(320, 240), TQZFloatRect::Create(270, 100, 310, 140), 3,
         290 + 25 + hw / 2 + 5, 120, 320 - (290 + 25 + hw + 5), 0},
        {"asked left, moved right", Viewport(320, 240), TQZFloatRect::Create(10, 100, 50, 140), 4,
         30 - 25 - hw / 2 - 5, 120, -(30 - 25 - hw - 5), 0},
    };
    for (const Row& row : rows) {
        // Arranging gives the menu the row's viewport but also moves the item, so the item's
        // rectangle must be set after it.
        menu.ArrangeInRow(Area(float(row.viewport.Width), float(row.viewport.Height)), row.viewport);
        item->Rect = row.rect;
        item->HintPosition = row.position;
        const TQZFloatRect hint = item->CalculateHintRect(dx.get(), "Configure");
        EXPECT_NEAR(hint.Width, hw, 1e-3) << row.what;
        EXPECT_NEAR(hint.Height, hh, 1e-3) << row.what;
        EXPECT_NEAR(hint.CenterX, row.centreX + row.shiftX, 1e-3) << row.what;
        EXPECT_NEAR(hint.CenterY, row.centreY + row.shiftY, 1e-3) << row.what;
    }

    // Drawn only once the pointer has rested more than 500 ms on the item, in the large font.
    menu.ArrangeInRow(Area(320, 240), Viewport(320, 240));
    item->HintPosition = 0;
    // The small font is current from here on, so that the drawing has to switch to the large one
    // and back by itself.
    dx->FontId = dx->SmallFontId;
    menu.Show(0, nullptr, nullptr);
    TMenuHost host;
    host.Menu = &menu;
    host.MoveMouse(QPoint(20, 218));
    ASSERT_TRUE(item->Hovered);
    EXPECT_EQ(item->HoverTick, g_tick);
    dx->FontId = dx->LargeFontId;
    // The expected place is worked out in the large font, as the menu will do it; the small font
    // would give a smaller rectangle and miss part of the text.
    const TQZRect place = item->CalculateHintRect(dx.get(), "Configure").ToRect();
    dx->FontId = dx->SmallFontId;
    // This background equals neither the white of the label nor the grey of its shadow, so an
    // exact colour match can only come from the hint.
    const uint32_t background = 0xFF2060A0;
    auto count = [&](const QImage& image, uint32_t rgb) {
        int found = 0;
        // The scan reaches 2 pixels past the hint but is cut to the picture, since a pixel outside
        // the image cannot be read.
        for (int y = std::max(0, place.Top - 2); y < std::min(240, place.Bottom + 2); ++y)
            for (int x = std::max(0, place.Left - 2); x < std::min(320, place.Right + 2); ++x)
                found += (image.pixel(x, y) & 0xFFFFFF) == rgb ? 1 : 0;
        return found;
    };
    const uint32_t hoverTick = item->HoverTick;
    // The first frame falls on exactly 500 ms and must show nothing; the next one, at 533 ms, must
    // show the hint. The limit itself is thus not yet enough.
    g_tick = hoverTick + 500 - 33; // Frame moves the clock by one frame first
    QImage image = Frame(menu, background);
    EXPECT_EQ(count(image, 0xFFFFFF), 0) << "no hint at 500 ms; picture: " << SaveTestPicture(image, "at500");
    EXPECT_EQ(count(image, 0x404040), 0);
    image = Frame(menu, background);
    // A person would rather look at a hint: its picture is written beside the test's output.
    SaveTestPicture(image, "hint");
    // Only exact colours are counted, so the minimum is kept low and does not depend on the shapes
    // of the letters.
    EXPECT_GT(count(image, 0xFFFFFF), 10) << "white label text";
    EXPECT_GT(count(image, 0x404040), 3) << "dark shadow text";
    EXPECT_EQ(dx->FontId, dx->SmallFontId) << "the default font is back";
    EXPECT_EQ(gl->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u) << "blending off after the menu";
    // Moving off the item ends the hint; a disabled item shows none.
    host.MoveMouse(QPoint(200, 100));
    image = Frame(menu, background);
    EXPECT_EQ(count(image, 0xFFFFFF), 0);
    host.MoveMouse(QPoint(20, 218));
    menu.SetItemDisabled("config", true);
    // The pointer has now rested twice the needed time, so only the disabled flag can be holding
    // the hint back.
    g_tick += 1000;
    image = Frame(menu, background);
    EXPECT_EQ(count(image, 0xFFFFFF), 0) << "a disabled item shows no hint";
}

TEST_F(FastMenuDraw, ThreeItemCircleMenuPixels) {
    TFastMenu menu(Area(320, 240), nullptr);
    const int red = SolidTexture(0xFFFF0000), green = SolidTexture(0xFF00FF00);
    menu.AddItem(red, "red", "", false, nullptr, "", 0, false);
    menu.AddItem(green, "green", "", false, nullptr, "", 0, false);
    // With no texture the item is drawn as plain black at 80 %: it darkens the disc to 0x1A1A1A
    // and cannot be seen on the black background.
    menu.AddItem(-1, "none", "", false, nullptr, "", 0, false);
    const TQZVector2 centre{160, 120};
    menu.ArrangeInCircle(centre, Viewport(320, 240), 0, 40);
    menu.Show(0, nullptr, nullptr);
    QImage image;
    for (int frame = 0; frame < 12; ++frame)
        image = Frame(menu, 0xFF000000);
    EXPECT_EQ(menu.GetRadius(), 40) << "three 40-pixel squares fit on radius 40 (they need 32.7)";
    // Items at -30, 90 and 210 degrees; the disc settles at opaque 0x808080 (its alpha doubled).
    const uint32_t disc = 0x808080;
    struct Probe {
        const char* what;
        // The red square is centred near (194.6, 100). The point (185, 105) is 29 pixels from the
        // circle's centre and so over the disc of radius 40; (208, 90) is 57 away and beyond it.
        int x, y;
        uint32_t rgb;
    } probes[] = {
        {"red item over the disc", 185, 105, Over(0xFF0000, disc, 0.8)},
        {"red item beyond the disc", 208, 90, Over(0xFF0000, 0x000000, 0.8)},
        {"green item over the disc", 160, 150, Over(0x00FF00, disc, 0.8)},
        {"green item beyond the disc", 160, 176, Over(0x00FF00, 0x000000, 0.8)},
        {"untextured item: its colour alone", 135, 105, Over(0x000000, disc, 0.8)},
        {"untextured item beyond the disc", 112, 90, 0x000000},
        {"the disc between the items", 160, 95, disc},
        {"the disc's centre", 160, 120, disc},
        {"outside", 40, 40, 0x000000},
        {"outside below the disc", 100, 170, 0x000000},
    };
    SaveTestPicture(image, "menu");
    for (const Probe& probe : probes)
        EXPECT_TRUE(PixelIs(image, probe.x, probe.y, probe.rgb, 2)) << probe.what;
    // The texture stage must be back at plain modulation after the menu, or whatever is drawn next
    // would inherit the menu's own blending.
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_COLOROP), uint32_t(D3DTOP_MODULATE));
    EXPECT_EQ(gl->GetTextureStageState(0, D3DTSS_ALPHAOP), uint32_t(D3DTOP_MODULATE));
}

TEST_F(FastMenuDraw, TheCircleGrowsUntilItsSquaresNoLongerOverlap) {
    struct Row {
        const char* what;
        int items;
        // A 40-pixel square has a half diagonal of 20 * sqrt(2) = 28.3, and half the distance
        // between neighbours is radius * sin(pi / items). Setting them equal gives 28.3 / 0.707 =
        // 40 for four items and 32.7 for three. For one item the sine is 0 and the formula has no
        // meaning, so that case is left out.
        double radius, expected;
    } rows[] = {
        {"four on 30 grow to 40", 4, 30, 40},
        {"three on 30 grow", 3, 30, 20 * std::sqrt(2.0) / std::sin(kPi / 3)},
        {"three on 50 stay", 3, 50, 50},
        {"one item never grows", 1, 10, 10},
    };
    for (const Row& row : rows) {
        TFastMenu menu(Area(320, 240), nullptr);
        for (int i = 0; i < row.items; ++i)
            menu.AddItem(-1, "k" + std::to_string(i), "", false, nullptr, "", 0, false);
        menu.ArrangeInCircle({160, 120}, Viewport(320, 240), 0, row.radius);
        // Growing belongs to rendering an open menu; laying out the circle keeps the radius that
        // was asked for.
        menu.Render(dx.get());
        EXPECT_EQ(menu.GetRadius(), row.radius) << row.what << ": not while closed";
        menu.Show(0, nullptr, nullptr);
        Frame(menu);
        EXPECT_NEAR(menu.GetRadius(), row.expected, 1e-3) << row.what;
        const TQZFloatRect& r = menu.GetVisibleItem(0)->Rect;
        // The items must move out with the circle in the same frame, or clicks would be tested
        // against places that are no longer drawn.
        EXPECT_NEAR(std::hypot(r.CenterX - 160, r.CenterY - 120), row.expected, 1e-3) << row.what;
        // A second frame shows that the growth stops at the needed radius and does not add up from
        // frame to frame.
        Frame(menu);
        EXPECT_NEAR(menu.GetRadius(), row.expected, 1e-3) << row.what << ": stays";
    }
}

TEST_F(FastMenuDraw, ACloseCallbackMayFreeTheMenu) {
    auto* menu = new TFastMenu(Area(320, 240), nullptr);
    AddItems(*menu, {"a", "b"});
    menu->ArrangeInRow(Area(320, 240), Viewport(320, 240));
    menu->Show(0, nullptr, nullptr);
    menu->Render(dx.get());
    int closed = 0, frames = 0;
    // The menu is deleted from inside its own Render, so after running the callback Render must
    // not touch a member again.
    menu->Close([&](void*, TFastMenu* m) { ++closed, delete m; }, nullptr);
    // The counter is checked before each use of the pointer, as the menu is gone once it is 1. The
    // limit of 20 ends the loop if the callback never comes.
    while (closed == 0 && frames < 20) {
        g_tick += 33;
        menu->Render(dx.get());
        ++frames;
    }
    // The destructor runs a callback still kept, so a count of 1 also shows that the menu let go
    // of it before calling it.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(frames, 10);
    // An item's handler may free the menu too.
    menu = new TFastMenu(Area(320, 240), nullptr);
    // The handler frees the menu through the item it was given, so neither the item nor the menu
    // may be used after it returns.
    menu->AddItem(
        -1, "bye", "", false, [](TItem* item) { delete item->Menu(); }, "", 0, false);
    menu->ArrangeInRow(Area(320, 240), Viewport(320, 240));
    menu->Show(0, nullptr, nullptr);
    // The true result has to be returned after the menu is gone. The pointer is dead from here on,
    // and nothing is left to delete.
    EXPECT_TRUE(menu->MouseClick(20, 218));
}

} // namespace

} // namespace FastMenu_test
