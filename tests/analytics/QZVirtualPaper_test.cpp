// The drawing paper driven with mouse sequences on a test control: drawing and its acceptance, limits,
// selection cycling, groups, editing of figures, stored polygons; polygon fills and trip-wire arrows by
// pixels.
#include "analytics/QZVirtualPaper.h"

#include <functional>
#include <optional>
#include <set>

#include "analytics/QZMotionInfos.h"

#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZVirtualPaper_test {
namespace {

// Feeds synthetic mouse events and direct calls to papers built over a 320 by 240 widget, then
// checks the figure count, selection, drag state and points that result. Papers are built on the
// bare pointer of `control`, so a test holds them as locals, which are gone before the fixture
// releases the widget. The tests that need no pixels run on this class alone; PaperDrawTest adds a
// device, paints the paper on it and reads the back buffer. Coordinates in the tests rely on the
// widget's size: 319 is the last column.
class PaperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stands before the widget is made because Qt needs an application object before a QWidget
        // can be constructed.
        REQUIRE_GL_APP();
        control = std::make_unique<QWidget>();
        control->resize(320, 240);
    }
    // Hands out a fresh paper per call, so rows of a table share no figures, limits or selection.
    // Papers made in one test still share the one control.
    std::unique_ptr<TQZVirtualPaper> Paper(TQZVirtualPaperMode mode) {
        return std::make_unique<TQZVirtualPaper>(control.get(), mode);
    }
    // A press, moves to the end and a release.
    static void Drag(TQZVirtualPaper& paper, QPoint from, QPoint to, TQZMouseButton button = mbLeft) {
        paper.MouseDown(button, from.x(), from.y(), 0);
        // The halfway move makes the figure follow the mouse in two steps, so its end has to be
        // replaced and not just set once. For x from 50 to 59 it is (50 + 59) / 2 = 54, by integer
        // division.
        paper.MouseMove(0, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        paper.MouseMove(0, to.x(), to.y());
        paper.MouseUp(button, to.x(), to.y(), 0);
    }
    // Sends no move between press and release. With `ssDouble` in `shift` it plays just the
    // double-click press; a test that needs the ordinary click before it must send that itself.
    static void Click(TQZVirtualPaper& paper, QPoint at, TQZMouseButton button = mbLeft,
                      TQZShiftState shift = 0) {
        paper.MouseDown(button, at.x(), at.y(), shift);
        paper.MouseUp(button, at.x(), at.y(), shift);
    }
    // Copies the points out, so a list taken before an edit stays as it was and can be compared
    // with the figure afterwards, order included.
    static std::vector<QPoint> PointsOf(const TQZPaperPoints* figure) {
        std::vector<QPoint> points;
        for (int i = 0; i < figure->GetPointCount(); ++i)
            points.push_back(figure->GetPoint(i));
        return points;
    }
    std::unique_ptr<QWidget> control;
};

// Each mode has its own smallest size, and the rows sit on both sides of it. A line of 9 pixels is
// dropped and one of 10 kept; a direction needs 20. A rectangle needs some extent on both axes: 0
// by 40 is dropped, 1 by 1 is kept. A dot is kept without any movement.
TEST_F(PaperTest, MouseUpAcceptsFiguresByTheirSize) {
    struct Row {
        TQZVirtualPaperMode mode;
        QPoint from, to;
        bool kept;
    } rows[] = {
        {pmLine, {50, 50}, {59, 50}, false},      {pmLine, {50, 50}, {60, 50}, true},
        {pmDirection, {50, 50}, {69, 50}, false}, {pmDirection, {50, 50}, {70, 50}, true},
        {pmRectangle, {50, 50}, {50, 90}, false}, {pmRectangle, {50, 50}, {51, 51}, true},
        {pmDot, {50, 50}, {50, 50}, true},        {pmAutoPTZCalibrator, {50, 50}, {60, 60}, true},
    };
    for (const Row& row : rows) {
        auto paper = Paper(row.mode);
        int drawn = 0;
        // Counts the event along with the figures, since a dropped figure must not be announced:
        // `drawn` has to be 0 for the rows not kept and exactly 1 for the others.
        paper->OnFigureDrawn = [&](TQZVirtualPaper*, TQZPaperPoints*) { ++drawn; };
        Drag(*paper, row.from, row.to);
        EXPECT_EQ(paper->GetCount(), row.kept ? 1 : 0) << int(row.mode) << " to " << row.to.x();
        EXPECT_EQ(paper->Selected != nullptr, row.kept);
        EXPECT_EQ(drawn, row.kept ? 1 : 0);
        // Holds for kept and dropped figures alike: the release ends drawing either way, so the
        // next press starts afresh.
        EXPECT_FALSE(paper->Drawing);
    }
}

TEST_F(PaperTest, RectangleRubberBandsToEitherSide) {
    auto paper = Paper(pmRectangle);
    // Drags leftwards and downwards, so the start is the right edge and the end the left one. The
    // sides must come out ordered, left 40 and right 100, though the press was at x = 100.
    Drag(*paper, {100, 100}, {40, 160});
    auto* rect = paper->GetRectangle(0);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->GetLeft(), 40);
    EXPECT_EQ(rect->GetRight(), 100);
    EXPECT_EQ(rect->GetTop(), 100);
    EXPECT_EQ(rect->GetBottom(), 160);
}

TEST_F(PaperTest, PolygonsNeedThreePointsAndIgnoreRepeatedClicks) {
    for (int points : {2, 3}) {
        auto paper = Paper(pmPolygon);
        const QPoint corners[] = {{50, 50}, {150, 50}, {100, 150}};
        // Left clicks add the corners one by one, and the figure stays open between them;
        // releasing the button does not finish a polygon as it does a dragged rectangle.
        for (int i = 0; i < points; ++i)
            Click(*paper, corners[i]);
        Click(*paper, corners[0]); // a point it already has
        ASSERT_TRUE(paper->Drawing);
        EXPECT_EQ(paper->NewFigure->GetPointCount(), points) << "a click on one of its points adds nothing";
        // The right press alone finishes the polygon: with 3 points it is kept and selected, with
        // 2 it is dropped. The checks stand before the release to pin that down.
        paper->MouseDown(mbRight, 200, 200, 0);
        EXPECT_FALSE(paper->Drawing);
        EXPECT_EQ(paper->GetCount(), points == 3 ? 1 : 0);
        EXPECT_EQ(paper->Selected != nullptr, points == 3);
        // The release arrives when nothing is being drawn any more. It must neither remove the
        // polygon just kept nor bring back the one just dropped.
        paper->MouseUp(mbRight, 200, 200, 0);
        EXPECT_EQ(paper->GetCount(), points == 3 ? 1 : 0) << "the release keeps what the press finished";
    }
}

TEST_F(PaperTest, AFigureStillBeingDrawnIsFinishedForSavingAsTheRightButtonWould) {
    // The smallest figure that is kept depends on the mode: three points for a polygon, two for a
    // trip wire. The rows take the last count that fails and the first that passes for both.
    const struct {
        TQZVirtualPaperMode Mode;
        int Points;
        bool Kept;
    } rows[] = {{pmPolygon, 2, false}, {pmPolygon, 3, true}, {pmTripWire, 1, false}, {pmTripWire, 2, true}};
    const QPoint corners[] = {{50, 50}, {150, 50}, {100, 150}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.Mode)) + " with " + std::to_string(row.Points));
        auto paper = Paper(row.Mode);
        for (int i = 0; i < row.Points; ++i)
            Click(*paper, corners[i]);
        ASSERT_TRUE(paper->Drawing);
        paper->FinishDrawnFigure();
        EXPECT_FALSE(paper->Drawing);
        EXPECT_EQ(paper->GetCount(), row.Kept ? 1 : 0);
        EXPECT_EQ(paper->Selected != nullptr, row.Kept);
        // A kept trip wire counts on the paper but is not part of the saved polygons, so the
        // expected number is 1 in just one of the four rows.
        EXPECT_EQ(paper->SavePolygonsToQZData(-1)->GetCount(), row.Kept && row.Mode == pmPolygon ? 1 : 0);
        paper->FinishDrawnFigure(); // nothing being drawn: nothing changes
        EXPECT_EQ(paper->GetCount(), row.Kept ? 1 : 0);
    }
    // A figure drawn by dragging is left to the button's release.
    auto paper = Paper(pmRectangle);
    // The press and moves are sent singly because Drag would add the release, and the call under
    // test has to come while the button is still down.
    paper->MouseDown(mbLeft, 50, 50, 0);
    paper->MouseMove(0, 120, 120);
    // Must leave the rectangle open even though 70 by 70 is large enough to be kept. Finishing it
    // here would take the figure away from the release that follows, which is what completes it.
    paper->FinishDrawnFigure();
    EXPECT_TRUE(paper->Drawing);
    paper->MouseUp(mbLeft, 120, 120, 0);
    EXPECT_EQ(paper->GetCount(), 1);
}

TEST_F(PaperTest, DoubleClickCancelsThePolygonBeingDrawn) {
    auto paper = Paper(pmPolygon);
    for (QPoint p : {QPoint(50, 50), QPoint(150, 50), QPoint(100, 150)})
        Click(*paper, p);
    // The double click falls on a spot that is not yet a point, so it cannot be passed over as a
    // repeated click. It throws the figure away without counting it.
    Click(*paper, {200, 100}, mbLeft, ssDouble);
    EXPECT_EQ(paper->GetCount(), 0);
    // Two outcomes are accepted: no new figure at all, or a fresh one begun by the same press with
    // its single point. What must not remain is the old polygon with a fourth point added.
    EXPECT_TRUE(!paper->NewFigure || paper->NewFigure->GetPointCount() == 1)
        << "the four-point polygon is gone";
}

TEST_F(PaperTest, TripWireEndsItselfAtItsSegmentLimit) {
    auto paper = Paper(pmTripWire);
    // The limit is set from the add event because the wire does not exist until the first click
    // creates it. With 2 segments the third click supplies point 3 and ends the drawing without a
    // right click.
    paper->OnAdd = [](TQZVirtualPaper*, TQZPaperPoints* figure) {
        if (auto* wire = dynamic_cast<TQZPaperTripWire*>(figure)) wire->MaxSegments = 2;
    };
    Click(*paper, {20, 20});
    Click(*paper, {120, 20});
    EXPECT_TRUE(paper->Drawing);
    Click(*paper, {120, 120});
    EXPECT_FALSE(paper->Drawing);
    ASSERT_EQ(paper->GetCount(), 1);
    EXPECT_EQ(paper->GetItem(0)->GetPointCount(), 3);
    EXPECT_EQ(paper->Selected, paper->GetItem(0));
}

TEST_F(PaperTest, LimitsAreSilent) {
    auto paper = Paper(pmRectangle);
    // The second drag starts at (200, 150), well clear of the rectangle from 20 to 60, so it can
    // be neither a selection nor a move. It draws nothing, but its press still clears the
    // selection.
    paper->MaxObjects = 1;
    Drag(*paper, {20, 20}, {60, 60});
    ASSERT_EQ(paper->GetCount(), 1);
    ASSERT_TRUE(paper->Selected);
    Drag(*paper, {200, 150}, {260, 200});
    EXPECT_EQ(paper->GetCount(), 1) << "nothing drawn beyond the limit";
    EXPECT_EQ(paper->Selected, nullptr) << "the click on an empty spot deselected";

    // A line limit counts directions too.
    auto lines = Paper(pmLine);
    // The direction is added by code, yet it uses up the line limit of 1, so the drag of 180
    // pixels, long enough for a line, adds nothing. Raising the limit to 2 lets the very same drag
    // through, which shows the limit was the reason.
    lines->AddDirection({10, 10}, {100, 10}, false);
    lines->SetModeLimit(pmLine, 1);
    Drag(*lines, {20, 100}, {200, 100});
    EXPECT_EQ(lines->GetCount(), 1);
    lines->SetModeLimit(pmLine, 2);
    Drag(*lines, {20, 100}, {200, 100});
    EXPECT_EQ(lines->GetCount(), 2);
}

TEST_F(PaperTest, DoubleClicksCycleThroughOverlappingFiguresSkippingTheSelectedOne) {
    auto paper = Paper(pmRectangle);
    // The three rectangles overlap so that (80, 80) lies in all of them: a spans 10 to 100, b 50
    // to 150 and c 70 to 200 on both axes.
    TQZPaperPoints* a = paper->AddRectangle({10, 10}, {100, 100}, false);
    TQZPaperPoints* b = paper->AddRectangle({50, 50}, {150, 150}, false);
    TQZPaperPoints* c = paper->AddRectangle({70, 70}, {200, 200}, false);
    paper->Select(nullptr);
    Click(*paper, {80, 80}); // the first click selects one of them
    std::vector<TQZPaperPoints*> seen;
    // Six double clicks are two rounds of three figures. Each must change the selection, and
    // together they must visit all three, so merely swapping between two figures would fail.
    for (int i = 0; i < 6; ++i) {
        TQZPaperPoints* before = paper->Selected;
        Click(*paper, {80, 80}, mbLeft, ssDouble);
        ASSERT_TRUE(paper->Selected);
        EXPECT_NE(paper->Selected, before) << "step " << i;
        seen.push_back(paper->Selected);
    }
    for (TQZPaperPoints* figure : {a, b, c})
        EXPECT_NE(std::find(seen.begin(), seen.end(), figure), seen.end());

    // A deleted figure leaves the cycle.
    paper->Delete(b);
    for (int i = 0; i < 4; ++i) {
        Click(*paper, {80, 80}, mbLeft, ssDouble);
        EXPECT_NE(paper->Selected, b);
        EXPECT_EQ(paper->IndexOf(paper->Selected) < paper->GetCount(), true);
    }
}

TEST_F(PaperTest, GroupsDeleteAndRenumber) {
    auto paper = Paper(pmPolygon);
    // Called on a new paper, which has one group. The count must not fall to 0, as the figures
    // added next need a group to go into.
    paper->DeleteGroup();
    EXPECT_EQ(paper->GroupCount, 1) << "the only group stays";

    std::vector<int32_t> changes;
    paper->OnGroupChange = [&](TQZVirtualPaper*, int32_t group) { changes.push_back(group); };
    TQZPaperPoints* first = paper->AddPolygonFigure({{10, 10}, {50, 10}, {30, 40}}, false);
    paper->AddPolygonFigure({{60, 10}, {90, 10}, {70, 40}}, false);
    // A new group becomes the active one, and figures added afterwards go into it. The result is
    // two polygons in group 0, one in group 1 and one in group 2.
    paper->AddGroup();
    paper->AddPolygonFigure({{10, 100}, {50, 100}, {30, 140}}, false);
    paper->AddGroup();
    TQZPaperPoints* third = paper->AddPolygonFigure({{10, 200}, {50, 200}, {30, 230}}, false);
    ASSERT_EQ(paper->GroupCount, 3);
    paper->SetActiveGroup(1, false);
    // Deletes the active group 1 with its one polygon, leaving 3 of the 4 figures. The group above
    // moves down to close the gap, so `third` goes from 2 to 1 and group numbers stay consecutive
    // from 0.
    paper->DeleteGroup();
    EXPECT_EQ(paper->GroupCount, 2);
    EXPECT_EQ(paper->GetCount(), 3);
    EXPECT_EQ(third->Group, 1) << "group 2 moved into 1";
    EXPECT_EQ(paper->ActiveGroup, 0);
    EXPECT_EQ(paper->Selected, first) << "group 0 active with its first figure";
    // Looks at the last event and not at the number of them, because the adding and switching of
    // groups before may report changes too.
    EXPECT_EQ(changes.back(), 0);
    // With two groups left, 0 and 1 are the valid numbers. A larger one leaves the active group as
    // it was and is not brought down to the last group.
    paper->SetActiveGroup(5, true);
    EXPECT_EQ(paper->ActiveGroup, 0) << "a group beyond the count is ignored";
}

TEST_F(PaperTest, RightClickDeletesPointsOfLargerPolygonsAndInsertsOnEdges) {
    auto paper = Paper(pmPolygon);
    auto* triangle = paper->AddPolygonFigure({{50, 50}, {150, 50}, {100, 150}}, false);
    // On a corner the right button removes that point, but a triangle stays whole because a
    // polygon needs at least three.
    Click(*paper, {150, 50}, mbRight);
    EXPECT_EQ(triangle->GetPointCount(), 3) << "a triangle keeps its points";

    auto* square = paper->AddPolygonFigure({{60, 60}, {160, 60}, {160, 160}, {60, 160}}, false);
    // Takes the triangle away and selects the square explicitly, so the right click that follows
    // acts on the square and does not depend on what deleting does to the selection.
    paper->Delete(triangle);
    paper->Select(square);
    Click(*paper, {160, 160}, mbRight);
    EXPECT_EQ(PointsOf(square), (std::vector<QPoint>{{60, 60}, {160, 60}, {60, 160}}));

    // A square with all points but one within 20 pixels of the border keeps its points.
    auto* clamped = paper->AddPolygonFigure({{5, 5}, {315, 5}, {315, 235}, {100, 100}}, false);
    EXPECT_TRUE(clamped->Clamped);
    Click(*paper, {100, 100}, mbRight);
    EXPECT_EQ(clamped->GetPointCount(), 4);

    // On an edge a point is inserted after the edge's start.
    auto edges = Paper(pmPolygon);
    auto* polygon = edges->AddPolygonFigure({{50, 50}, {150, 50}, {150, 150}, {50, 150}}, false);
    // The click is one pixel below the edge from (50, 50) to (150, 50), near enough to hit it. The
    // new point takes the clicked position, y = 51, and is not pulled onto the edge; it goes to
    // index 1.
    Click(*edges, {100, 51}, mbRight);
    EXPECT_EQ(PointsOf(polygon),
              (std::vector<QPoint>{{50, 50}, {100, 51}, {150, 50}, {150, 150}, {50, 150}}));

    // A trip wire has no edge handles.
    auto wires = Paper(pmTripWire);
    auto* wire = wires->AddTripWire({{20, 100}, {200, 100}, {200, 200}}, false);
    // One pixel off the segment, as near as the click that inserted a point in the polygon above,
    // so the difference in result comes from the kind of figure and not from the distance.
    Click(*wires, {100, 101}, mbRight);
    EXPECT_EQ(wire->GetPointCount(), 3);
    Click(*wires, {200, 200}, mbRight);
    EXPECT_EQ(wire->GetPointCount(), 2) << "a trip wire of three points gives one up";
}

TEST_F(PaperTest, RectangleEdgeMovesOnlyAcrossItselfAndStopsAtTheBorder) {
    auto paper = Paper(pmRectangle);
    auto* rect = paper->AddRectangle({100, 80}, {200, 160}, false);
    // Presses halfway down the left side, away from the corners at y = 80 and 160, so that the
    // edge is caught and not a corner.
    paper->MouseDown(mbLeft, 100, 120, 0);
    ASSERT_EQ(rect->DragState, dsEdge);
    // The mouse moves by 30 across and 20 down. The left side follows the 30, from 100 to 130, and
    // the 20 is dropped.
    paper->MouseMove(0, 130, 140);
    EXPECT_EQ(rect->GetLeft(), 130);
    EXPECT_EQ(rect->GetTop(), 80) << "only across the edge";
    EXPECT_EQ(rect->GetBottom(), 160);
    paper->MouseUp(mbLeft, 130, 140, 0);

    paper->MouseDown(mbLeft, 200, 120, 0);
    ASSERT_EQ(rect->DragState, dsEdge);
    paper->MouseMove(0, 300, 120);
    EXPECT_EQ(rect->GetRight(), 300);
    // The position is limited to the control before the edge follows it: 400 becomes 319, the last
    // column of a width of 320. The edge still moves up to the border and the drag is not refused.
    paper->MouseMove(0, 400, 120); // clamped to 319, still inside
    EXPECT_EQ(rect->GetRight(), 319);
    paper->MouseUp(mbLeft, 400, 120, 0);
    paper->MouseDown(mbLeft, 319, 120, 0);
    // Starts a new drag with the edge already on the last column. One more pixel outwards must
    // leave it at 319, or the edge would end up outside the control.
    paper->MouseMove(0, 320, 120);
    EXPECT_EQ(rect->GetRight(), 319) << "an end on the border does not move out";
}

TEST_F(PaperTest, CancelledRotationRestoresEveryPoint) {
    auto paper = Paper(pmPolygon);
    auto* polygon = paper->AddPolygonFigure({{100, 100}, {180, 110}, {150, 190}, {90, 170}}, false);
    std::vector<QPoint> before = PointsOf(polygon);
    // Four pixels beside the centroid the press catches the rotation handle, as the drag state
    // checked below confirms.
    QPoint ring = polygon->Centroid + QPoint(4, 0);
    paper->MouseDown(mbLeft, ring.x(), ring.y(), 0);
    ASSERT_EQ(polygon->DragState, dsRotate);
    // Goes from beside the centroid to straight below it, a quarter turn, large enough to change
    // the rounded points. That makes the comparison after the cancel meaningful.
    paper->MouseMove(0, polygon->Centroid.x(), polygon->Centroid.y() + 40);
    EXPECT_NE(PointsOf(polygon), before);
    // During a drag the right button cancels and does not delete or insert a point. The points
    // must match exactly, which turning back by calculation could miss through rounding, as the
    // coordinates are whole pixels.
    paper->MouseDown(mbRight, polygon->Centroid.x(), polygon->Centroid.y() + 40, 0);
    EXPECT_EQ(PointsOf(polygon), before);
    EXPECT_EQ(polygon->DragState, dsNone);
}

TEST_F(PaperTest, StoredPolygonsAreVirtualAndShortOnesAreSkipped) {
    control->resize(640, 480);
    auto paper = Paper(pmPolygon);
    // Virtual coordinates run to 16384 over the control's width. With 640 pixels, 8192 gives 8192
    // * 640 / 16384 = 320 on both axes; scaling y by the height of 480 would give 240 instead.
    paper->AddPolygonFigure({{8192, 8192}, {16384, 8192}, {8192, 12288}}, true);
    EXPECT_EQ(paper->GetPolygon(0)->GetPoint(0), QPoint(320, 320)) << "one size, the width, for both axes";
    IQZDataPtr saved = paper->SavePolygonsToQZData(-1);
    ASSERT_EQ(saved->GetCount(), 1);
    // The saved data is nested: the outer node holds one node per polygon, and that holds one node
    // per point with X and Y. Virtual values are stored, not pixels, so 320 goes back to 8192.
    IQZDataPtr first = saved->GetQZDatas()[0]->GetQZDatas()[0];
    EXPECT_EQ(first->GetInteger("X", 0), 8192);
    EXPECT_EQ(first->GetInteger("Y", 0), 8192);

    // Builds a polygon node by hand with two points, one short of the minimum, since the paper
    // itself would not keep such a figure to be saved.
    IQZDataPtr two = CreateQZData();
    for (int i = 0; i < 2; ++i) {
        IQZDataPtr point;
        two->AddNewQZData(point);
        point->SetInteger("X", i * 1000);
        point->SetInteger("Y", 0);
    }
    saved->AddQZData(two);
    auto loaded = Paper(pmPolygon);
    loaded->AddGroup();
    loaded->LoadPolygonsFromQZData(saved);
    ASSERT_EQ(loaded->GetCount(), 1);
    auto* polygon = loaded->GetPolygon(0);
    EXPECT_EQ(PointsOf(polygon), PointsOf(paper->GetPolygon(0)));
    EXPECT_EQ(polygon->InactiveFillColour, 0u) << "a loaded polygon is transparent outside its group";
    EXPECT_EQ(polygon->InactiveOutlineColour, 0u);

    // Draws by mouse in the corner from 20 to 120, clear of the loaded polygon that starts at 320,
    // so the clicks begin a new figure and do not select the old one.
    Click(*loaded, {20, 20});
    Click(*loaded, {120, 20});
    Click(*loaded, {70, 120});
    loaded->MouseDown(mbRight, 300, 300, 0);
    auto* drawn = loaded->GetPolygon(1);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->InactiveFillColour, 0x80808080u) << "a drawn one is grey";
}

TEST_F(PaperTest, CorrectionNeedsBothWidthsAndANarrowControlConvertsNothing) {
    auto paper = Paper(pmPolygon);
    // Sets the target width alone at first. Correction needs a source width as well; while that is
    // unset or 0 the point passes through unchanged, and just with both set does it move.
    paper->CorrectionTargetWidth = 400;
    EXPECT_EQ(paper->CorrectVirtual({4096, 4096}), QPoint(4096, 4096)) << "source width unset";
    paper->CorrectionSourceWidth = 0;
    EXPECT_EQ(paper->CorrectVirtual({4096, 4096}), QPoint(4096, 4096));
    paper->CorrectionSourceWidth = 320;
    EXPECT_NE(paper->CorrectVirtual({4096, 4096}), QPoint(4096, 4096));

    QWidget narrow;
    // A width of 0 leaves no scale to convert with, in either direction. The point comes back as
    // it was, which avoids dividing by zero.
    narrow.resize(0, 10);
    EXPECT_EQ(ControlVirtualToPixel(&narrow, {8192, 100}), QPoint(8192, 100));
    EXPECT_EQ(ControlPixelToVirtual(&narrow, {5, 6}), QPoint(5, 6));
}

TEST_F(PaperTest, TripWireTextsNeedAFirstSegment) {
    auto paper = Paper(pmTripWire);
    // A wire with a single point has no segment of its own, so the floating end stands in for the
    // second point when the texts are placed.
    auto* wire = paper->AddTripWire({{100, 100}}, false);
    TQZVector2 rtl, ltr;
    wire->FloatingEnd = {100, 100};
    EXPECT_FALSE(wire->DirectionTextCentres(rtl, ltr)) << "the floating end on point 0";
    wire->FloatingEnd = {200, 100};
    // The texts sit at the middle of the segment, x = (100 + 200) / 2 = 150, and 40 pixels to
    // either side of it: y = 100 - 40 = 60 and 100 + 40 = 140.
    ASSERT_TRUE(wire->DirectionTextCentres(rtl, ltr));
    EXPECT_FLOAT_EQ(rtl.x, 150);
    EXPECT_FLOAT_EQ(rtl.y, 60);
    EXPECT_FLOAT_EQ(ltr.y, 140);
    // Once a real point 1 exists it takes the place of the floating end. It lies on point 0, so
    // the segment has no direction to set the texts off from, although the floating end is still
    // 100 pixels away.
    wire->AddPoint(100, 100, false);
    EXPECT_FALSE(wire->DirectionTextCentres(rtl, ltr)) << "point 1 on point 0";
    TQZVector2 base, tip;
    EXPECT_FALSE(wire->DirectionArrow(0, 1, base, tip)) << "no arrow on a zero-length segment";
}

// ---- pixels ----

class PaperDrawTest : public PaperTest {
  protected:
    void SetUp() override {
        PaperTest::SetUp();
        // A skip inside the base SetUp returns from that function alone, so it has to be asked for
        // here before a device is opened.
        if (IsSkipped()) return;
        ASSERT_TRUE(dx.Open("paper", 320, 240, {.NoBranding = true}));
        gl = dx->GetDevice();
        // Without filtering, sampled colours are not blended with their neighbours, which the
        // checks of single pixels depend on.
        dx->SetLinearFiltering(false);
        dx->Clear(0xFF000000);
        // Notes the global mode before a test assigns it; TearDown puts it back, so one test's
        // choice does not reach the next.
        m_installs.Keep(PolygonFillMode);
    }
    void TearDown() override {
        m_installs.Undo();
        dx.reset();
    }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    // A five-pointed star drawn in one stroke: its inner pentagon is covered twice.
    static std::vector<QPoint> Star() { return {{160, 20}, {230, 220}, {50, 90}, {270, 90}, {90, 220}}; }
    // Red is tested as well as green so that grey does not pass: the inactive fill over black has
    // 64 in both channels, while the active fill has green 75 and red 0.
    static bool Greenish(uint32_t pixel) { return ((pixel >> 8) & 0xFF) > 40 && ((pixel >> 16) & 0xFF) < 40; }
    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    // The polygon fill mode a test chooses comes back.
    TQZTestInstalls m_installs;
};

TEST_F(PaperDrawTest, FillMethodsKeepTheTwiceCoveredPartEmpty) {
    for (int method : {0, 1, 2}) {
        PolygonFillMode = method;
        dx->Clear(0xFF000000);
        auto paper = Paper(pmPolygon);
        paper->AddPolygonFigure(Star(), false);
        // Deselects so that the selected figure's handles do not cover the pixels about to be
        // read.
        paper->Select(nullptr);
        paper->Paint(dx.get());
        QImage image = Picture();
        // At y = 50 the upper arm of the star spans about x = 150 to 170, so (160, 50) is covered
        // once. The centre (160, 130) lies in the inner pentagon, covered twice, and must stay
        // black with all three methods.
        uint32_t tip = PixelAt(image, 160, 50), centre = PixelAt(image, 160, 130);
        if (method == 2) {
            EXPECT_TRUE(PixelIs(image, 160, 50, 0x000000)) << "no fill";
        } else {
            EXPECT_TRUE(Greenish(tip)) << "method " << method << ": " << std::hex << tip << " "
                                       << SaveTestPicture(image, "method" + std::to_string(method));
            EXPECT_TRUE(PixelIs(image, 160, 130, 0x000000))
                << "method " << method << " centre " << std::hex << centre;
        }
    }
}

TEST_F(PaperDrawTest, StencilFillsReadNoLeftOverAndLeaveNone) {
    // Stencil values left by earlier drawing everywhere: each concave polygon still fills exactly its inside,
    // also in the corners of its box that it leaves free, and again when painted a second time.
    PolygonFillMode = 0;
    auto paper = Paper(pmPolygon);
    paper->AddPolygonFigure({{40, 40}, {120, 40}, {70, 60}, {40, 100}}, false);
    paper->AddPolygonFigure({{200, 120}, {250, 170}, {280, 200}, {200, 200}, {230, 180}}, false);
    paper->Select(nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        dx->Clear(0xFF000000);
        // Sets the stencil alone to 0xFF and leaves the colour just cleared. It is repeated per
        // pass, so the second paint meets the same leftovers as the first and cannot profit from
        // what that one reset.
        gl->Clear(qzgl::D3DCLEAR_STENCIL, 0, 1, 0xFF);
        paper->Paint(dx.get());
        const QImage image = Picture();
        for (const QPoint inside : {QPoint(50, 55), QPoint(215, 190)})
            EXPECT_TRUE(Greenish(PixelAt(image, inside.x(), inside.y())))
                << "pass " << pass << " inside " << inside.x() << "," << inside.y() << " "
                << SaveTestPicture(image, "stencil_leftover");
        // These points lie inside the bounding boxes, 40 to 120 by 40 to 100 and 200 to 280 by 120
        // to 200, but outside the polygons. A fill that covers the box wherever the stencil is not
        // zero would colour them.
        for (const QPoint free :
             {QPoint(119, 95), QPoint(120, 90), QPoint(110, 100), QPoint(275, 125), QPoint(280, 130)})
            EXPECT_TRUE(PixelIs(image, free.x(), free.y(), 0x000000))
                << "pass " << pass << " outside " << free.x() << "," << free.y() << " "
                << SaveTestPicture(image, "stencil_leftover");
    }
    // From a clean stencil, a fill leaves it clean, also where a polygon reaches past its paper: later
    // drawing that masks by the stencil finds nothing marked.
    gl->Clear(qzgl::D3DCLEAR_STENCIL, 0, 1, 0);
    auto narrow = Paper(pmPolygon);
    narrow->AddPolygonFigure({{100, 40}, {250, 40}, {150, 100}, {250, 200}, {100, 200}}, false);
    // Set after adding the polygon, so its points stay up to x = 250 while the paper ends at 160.
    // Stencil marks made beyond 160 would remain if clearing up were confined to the paper.
    narrow->SetPaperRect({0, 0, 160, 240}); // the polygon now reaches past its paper
    narrow->Select(nullptr);
    dx->Clear(0xFF000000);
    narrow->Paint(dx.get());
    EXPECT_TRUE(Greenish(PixelAt(Picture(), 120, 60))) << "the part inside the paper is filled";
    dx->SetTexture(-1);
    dx->SetAlphaBlending(false);
    dx->BeginStencilWrite(qzgl::D3DSTENCILOP_KEEP, false);
    // Lets the white quad through just where the stencil is 0 and changes no stencil value. A mark
    // left behind then shows as a spot that is not white.
    dx->SetStencilTest(qzgl::D3DCMP_EQUAL, qzgl::D3DSTENCILOP_KEEP, qzgl::D3DSTENCILOP_KEEP, 0);
    dx->DrawQuad(TQZFloatRect::Create(0, 0, 320, 240), 0xFFFFFFFF);
    dx->DisableStencil();
    const QImage masked = Picture();
    // Covers the polygon within the paper, two spots of the polygon beyond x = 160, and one spot
    // outside the polygon altogether.
    for (const QPoint p : {QPoint(120, 60), QPoint(200, 50), QPoint(230, 190), QPoint(10, 10)})
        EXPECT_TRUE(PixelIs(masked, p.x(), p.y(), 0xFFFFFF))
            << p.x() << "," << p.y() << " " << SaveTestPicture(masked, "stencil_left_behind");
}

TEST_F(PaperDrawTest, ConvexPolygonsFillWithoutTheStencilExactlyAsThroughIt) {
    // A polygon whose fan covers its inside once is filled by the fan itself; every shape gives the pixels of
    // the stencil fill (which a hook before the fill forces), the half transparent colour laid on once.
    PolygonFillMode = 0;
    const std::vector<std::vector<QPoint>> shapes = {
        {{40, 30}, {250, 60}, {120, 200}},                       // clockwise on the screen
        {{40, 30}, {120, 200}, {250, 60}},                       // counter-clockwise
        {{60, 40}, {160, 40}, {260, 40}, {260, 200}, {60, 200}}, // a point on an edge
        {{30, 100}, {290, 104}, {30, 106}},                      // a sliver
        {{60, 40}, {260, 40}, {260, 80}, {120, 80}, {120, 160}, {260, 160}, {260, 200}, {60, 200}}, // concave
        {{60, 40}, {260, 40}, {260, 200}, {160, 200}, {160, 120}, {160, 200}, {60, 200}}, // a spike back
        Star(), // all turns one way, twice round
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        QImage pictures[2];
        // Paints the same shapes twice, first free to choose the way of filling, then with the
        // hook set. The bool doubles as the index, so `pictures[0]` is the free choice and
        // `pictures[1]` the stencil fill.
        for (const bool stencil : {false, true}) {
            auto paper = Paper(pmPolygon);
            paper->AddPolygonFigure(shapes[i], false);
            paper->AddPolygonFigure({{200, 150}, {300, 150}, {300, 230}}, false); // overlapping a second time
            paper->Select(nullptr);
            if (stencil) paper->OnBeforeFill = [](TQZVirtualPaper*) {};
            dx->Clear(0xFF000000);
            paper->Paint(dx.get());
            pictures[stencil] = Picture();
        }
        // Compares whole pictures, so one pixel on an edge filled by one way and not the other
        // fails, as does a pixel that received the half transparent colour twice.
        EXPECT_TRUE(pictures[0] == pictures[1])
            << "shape " << i << " " << SaveTestPicture(pictures[0], "convex" + std::to_string(i)) << " "
            << SaveTestPicture(pictures[1], "stencil" + std::to_string(i));
    }
}

TEST_F(PaperDrawTest, InactiveGroupsFillGrey) {
    PolygonFillMode = 0;
    auto paper = Paper(pmPolygon);
    // Draws with the mouse because a polygon finished that way carries the grey inactive colour,
    // whereas a loaded one is transparent outside its group.
    for (QPoint p : {QPoint(20, 20), QPoint(120, 20), QPoint(70, 120)})
        Click(*paper, p);
    paper->MouseDown(mbRight, 300, 200, 0);
    // The new, empty group becomes active, which makes the triangle's group 0 inactive without
    // touching the triangle.
    paper->AddGroup();
    paper->Paint(dx.get());
    // Half grey at half opacity is 128 * 128 / 255, about 64 or 0x40. The active colour gives 200
    // * 96 / 255, about 75 or 0x4B, in green alone. The tolerance of 2 leaves room for rounding.
    QImage image = Picture();
    // 0x80808080 over black: half grey.
    EXPECT_TRUE(PixelIs(image, 70, 50, 0x404040, 2)) << "inactive fill";
    paper->SetActiveGroup(0, false);
    dx->Clear(0xFF000000);
    paper->Paint(dx.get());
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 70, 50, 0x004B00, 2)) << "active fill 0x6000C800 over black";
}

TEST_F(PaperDrawTest, TripWireArrowsFollowTheCrossDirection) {
    auto paper = Paper(pmTripWire);
    auto* wire = paper->AddTripWire({{60, 120}, {260, 120}}, false);
    wire->ShowDirectionArrows = true;
    // Handles are switched off so that nothing but the arrows and the wire is drawn near the
    // pixels tested.
    wire->ShowHandles = false;
    paper->Select(nullptr);
    for (uint8_t cross : {0, 1, 2}) {
        wire->CrossDirection = cross;
        dx->Clear(0xFF000000);
        paper->Paint(dx.get());
        QImage image = Picture();
        for (int side : {0, 1}) {
            TQZVector2 base, tip;
            ASSERT_TRUE(wire->DirectionArrow(0, side, base, tip));
            // Takes a point four tenths of the way from base to tip, on the arrow's axis and away
            // from both ends, where its edges could blur the colour.
            int x = int(base.x + (tip.x - base.x) * 0.4f), y = int(base.y + (tip.y - base.y) * 0.4f);
            uint32_t pixel = PixelAt(image, x, y);
            // Value 1 highlights the arrow of side 0 and value 2 that of side 1; with 0 neither
            // is. A highlighted arrow shows more green than red, the other does not.
            bool highlighted = (cross == 1 && side == 0) || (cross == 2 && side == 1);
            int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF;
            EXPECT_EQ(green > red, highlighted)
                << "cross " << int(cross) << " side " << side << " at " << x << "," << y << ": " << std::hex
                << pixel << " " << SaveTestPicture(image, "arrows");
        }
    }
}

// Records the figures' drawing calls and the device each is drawn on, then draws as the plain renderer does.
class TRecordingRenderer : public TQZDirectXObjectRenderer {
  public:
    // Keeps the device along with the name, so that a call made on a device other than the paper's
    // shows up and not just a missing call.
    std::vector<std::pair<std::string, TQZDirectX*>> Calls;
    void DrawLine(QPoint a, QPoint b, uint32_t c) override {
        // The call is noted first and then passed to the base class by its qualified name. Without
        // the qualification the override would call itself without end.
        Note("DrawLine"), TQZDirectXObjectRenderer::DrawLine(a, b, c);
    }
    void DrawThickLineOutlined(QPoint a, QPoint b, int w, uint32_t c, uint32_t o) override {
        Note("DrawThickLineOutlined"), TQZDirectXObjectRenderer::DrawThickLineOutlined(a, b, w, c, o);
    }
    void DrawPolygon(const std::vector<QPoint>& p, int h, uint32_t c) override {
        Note("DrawPolygon"), TQZDirectXObjectRenderer::DrawPolygon(p, h, c);
    }
    void DrawFilledPolygon(const TQZScreenVertexList& v, int n, uint32_t c) override {
        Note("DrawFilledPolygon"), TQZDirectXObjectRenderer::DrawFilledPolygon(v, n, c);
    }
    void FillPolygon(const std::vector<QPoint>& p, int h, uint32_t c) override {
        Note("FillPolygon"), TQZDirectXObjectRenderer::FillPolygon(p, h, c);
    }
    void DrawRectangleLines(const TQZFloatRect& r, uint32_t c, bool a) override {
        Note("DrawRectangleLines"), TQZDirectXObjectRenderer::DrawRectangleLines(r, c, a);
    }
    void DrawQuad(const TQZFloatRect& r, uint32_t c) override {
        Note("DrawQuad"), TQZDirectXObjectRenderer::DrawQuad(r, c);
    }
    void DrawQuadTexCoords(const TQZFloatRect& r, uint32_t c, const TQZFloatRect& t) override {
        Note("DrawQuadTexCoords"), TQZDirectXObjectRenderer::DrawQuadTexCoords(r, c, t);
    }
    void DrawCircle(QPoint p, float r, uint32_t c, bool o, uint32_t oc) override {
        Note("DrawCircle"), TQZDirectXObjectRenderer::DrawCircle(p, r, c, o, oc);
    }
    void DrawVerticalFadeLine(QPoint p, int h, int o, uint32_t c, uint8_t e, uint8_t m) override {
        Note("DrawVerticalFadeLine"), TQZDirectXObjectRenderer::DrawVerticalFadeLine(p, h, o, c, e, m);
    }
    void DrawHorizontalFadeLine(QPoint p, int h, int o, uint32_t c, uint8_t e, uint8_t m) override {
        Note("DrawHorizontalFadeLine"), TQZDirectXObjectRenderer::DrawHorizontalFadeLine(p, h, o, c, e, m);
    }
    void DrawDirectionArrow(TQZVector2 f, TQZVector2 t, float w, uint32_t o, uint32_t c) override {
        Note("DrawDirectionArrow"), TQZDirectXObjectRenderer::DrawDirectionArrow(f, t, w, o, c);
    }
    void RenderPolygonPath(TQZDirectX* d, const TQZScreenVertexList& p, uint32_t c, float w, bool s,
                           uint32_t b) override {
        // This method is given its device as an argument, so that one is recorded and not the
        // renderer's own as in Note; the two could differ.
        Calls.emplace_back("RenderPolygonPath", d),
            TQZDirectXObjectRenderer::RenderPolygonPath(d, p, c, w, s, b);
    }

  private:
    void Note(const char* name) { Calls.emplace_back(name, GetDirectX()); }
};

TEST_F(PaperDrawTest, EveryFigureDrawsThroughThePapersRendererOnThePapersDevice) {
    PolygonFillMode = 0;
    const struct {
        const char* Name;
        TQZVirtualPaperMode Mode;
        std::function<void(TQZVirtualPaper&)> Add;
        // A lower bound, not a full list: further calls are allowed. The concave polygon also
        // expects a DrawQuad, which the convex one does not list, in line with its fill going
        // through the stencil.
        std::vector<std::string> Expected; // calls the figure must make through the renderer
    } figures[] = {
        {"line",
         pmLine,
         [](TQZVirtualPaper& p) {
             p.Select(p.AddLine({40, 40}, {280, 200}, false));
         },
         {"DrawThickLineOutlined", "DrawQuad"}},
        {"direction",
         pmDirection,
         [](TQZVirtualPaper& p) {
             p.AddDirection({40, 120}, {280, 120}, false);
         },
         {"DrawDirectionArrow"}},
        {"rectangle",
         pmRectangle,
         [](TQZVirtualPaper& p) {
             p.AddRectangle({60, 60}, {200, 180}, false);
         },
         {"DrawQuad", "DrawRectangleLines"}},
        {"polygon",
         pmPolygon,
         [](TQZVirtualPaper& p) {
             p.AddPolygonFigure({{60, 40}, {260, 60}, {160, 100}, {160, 200}}, false);
             p.Select(nullptr);
         },
         {"FillPolygon", "DrawQuad", "DrawPolygon"}},
        {"convex polygon",
         pmPolygon,
         [](TQZVirtualPaper& p) {
             p.AddPolygonFigure({{60, 40}, {260, 60}, {160, 200}}, false);
             p.Select(nullptr);
         },
         {"FillPolygon", "DrawPolygon"}},
        {"trip wire",
         pmTripWire,
         [](TQZVirtualPaper& p) {
             auto* wire = p.AddTripWire({{40, 120}, {280, 120}}, false);
             wire->ShowDirectionArrows = true;
         },
         {"RenderPolygonPath", "DrawDirectionArrow"}},
        {"threshold direction",
         pmThresholdedDirection,
         [](TQZVirtualPaper& p) {
             p.AddThresholdDirection({160, 120}, true, 30, 0, 100);
         },
         {"DrawDirectionArrow", "DrawQuad"}},
        {"auto-PTZ calibrator",
         pmAutoPTZCalibrator,
         [](TQZVirtualPaper& p) {
             p.Select(p.AddAutoPTZCalibrator({60, 60}, {200, 160}, false));
         },
         {"DrawHorizontalFadeLine", "DrawVerticalFadeLine", "DrawCircle", "DrawQuad", "DrawRectangleLines"}},
        {"perspective direction",
         pmPersDirection,
         [](TQZVirtualPaper& p) {
             p.AddPerspectiveDirection({60, 60}, {260, 60}, {280, 200}, {40, 200}, 20, 20, false);
         },
         {"DrawFilledPolygon", "DrawPolygon"}},
    };
    for (const auto& figure : figures) {
        SCOPED_TRACE(figure.Name);
        // Paints the figure first with the default renderer, as the reference picture. The second
        // paper repeats the same steps with the recorder in place.
        auto plainPaper = Paper(figure.Mode);
        figure.Add(*plainPaper);
        dx->Clear(0xFF000000);
        plainPaper->Paint(dx.get());
        const QImage plain = Picture();

        auto paper = Paper(figure.Mode);
        // Ownership passes to the paper in the next statement, so `recorder` is valid just as long
        // as `paper` lives and must not be deleted here.
        auto* recorder = new TRecordingRenderer;
        paper->SetObjectRenderer(std::unique_ptr<TQZDirectXObjectRenderer>(recorder));
        EXPECT_EQ(recorder->GetDirectX(), nullptr) << "no device before the paper has one";
        figure.Add(*paper);
        dx->Clear(0xFF000000);
        paper->Paint(dx.get());
        const QImage recorded = Picture();
        // The renderer had no device until now; Paint has given it the one it was called with.
        EXPECT_EQ(recorder->GetDirectX(), dx.get());
        EXPECT_TRUE(recorded == plain) << SaveTestPicture(recorded, std::string("renderer-") + figure.Name);
        // A set is enough because the test asks whether a method was called, not how often or in
        // what order. The device is still checked for each recorded call.
        std::set<std::string> names;
        for (const auto& [name, device] : recorder->Calls) {
            names.insert(name);
            EXPECT_EQ(device, dx.get()) << name;
        }
        for (const std::string& expected : figure.Expected)
            EXPECT_TRUE(names.count(expected)) << expected;
    }
}

TEST_F(PaperTest, APapersRendererDrawsNothingBeforeTheDeviceAndSaysSoOnce) {
    std::vector<std::string> lines;
    SetObjectRendererLog([&](const std::string& line) { lines.push_back(line); });
    auto paper = Paper(pmLine);
    paper->ObjectRenderer().DrawLine({0, 0}, {10, 10}, 0xFFFFFFFF);
    paper->ObjectRenderer().DrawQuad(TQZFloatRect::Create(0, 0, 4, 4), 0xFFFFFFFF);
    // Removed before the check, since the callback refers to the local `lines` and would be left
    // dangling once the test returns.
    SetObjectRendererLog(nullptr);
    // Two draws of different kinds were asked for, yet one line is expected, so the message does
    // not repeat with each call.
    EXPECT_EQ(lines, std::vector<std::string>{"Object renderer: draw without a device"});
}

} // namespace

namespace {

TEST_F(PaperTest, OverlayAreasJoinTheFixedPaperUnselected) {
    auto paper = TQZVirtualPaper::CreateForRect(control.get(), pmPolygon, {0, 0, 160, 120});
    EXPECT_TRUE(paper->PaperRectFixed);
    TQZRenderData data = CreateRenderData(TQZFloatRect::Create(0, 0, 160, 120), false);
    // Passes one area of three points and one of two. The short one is left out, so a single
    // figure joins the paper.
    DrawMask({{{0, 0}, {8192, 0}, {8192, 8192}}, {{0, 0}, {100, 0}}}, data, nullptr, paper.get());
    ASSERT_EQ(paper->GetCount(), 1);
    // The scale is the fixed rectangle's width, not the control's: 8192 * 160 / 16384 = 80 on both
    // axes. The control's 320 would give 160, and scaling y by the height of 120 would give 60.
    EXPECT_EQ(paper->GetItem(0)->GetPoint(2), QPoint(80, 80));
    EXPECT_EQ(paper->Selected, nullptr) << "drawn in the paper's own style, without handles";
}

} // namespace

} // namespace QZVirtualPaper_test
