// The map view's measuring mode under Xvfb: entering only modes 1 and 3, placing both ground points by
// clicks, taking a point up and putting it down again, clicks away from both points, and the record the
// points and the distance give. The cursor is injected; the client map manager is a recording double.
#include "maps/view/QZMapRenderer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapKeys.h"
#include "platform/gl/QZGLDevice.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZFastZoom.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/maps/MapRendererFixture.h"

namespace QZMapRendererCalibration_test {
using namespace qzgl;

namespace {

using namespace MapRendererFixture;

class MapRendererCalibrationTest : public MapRendererTest {};

D3DXVECTOR3 GroundAt(TQZMapRenderer& view, QPoint& cursor, QPoint p) {
    cursor = p;
    D3DXVECTOR3 g{0, 0, 0};
    EXPECT_TRUE(view.GetMouseGroundPoint(g));
    return g;
}

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want) {
    if (std::fabs(got.x - want.x) < 1e-3f && std::fabs(got.y - want.y) < 1e-3f &&
        std::fabs(got.z - want.z) < 1e-3f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") want ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

bool Same(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.z - b.z) < 1e-3f;
}

TEST_F(MapRendererCalibrationTest, OnlyMeasuringAndPointsModesCanBeEntered) {
    ShowMap();
    View->SetCamera({0, 60, -60}, {0, 0, 0});
    for (uint8_t mode : {uint8_t(0), uint8_t(2), uint8_t(4)}) {
        SCOPED_TRACE(int(mode));
        try {
            View->BeginMapCalibration(mode);
            ADD_FAILURE() << "no exception";
        } catch (const EQZMapRenderer& e) {
            EXPECT_STREQ(e.what(), "Entering calibration mode failed.");
        }
        EXPECT_EQ(View->GetMeasure().Mode, kMapCalibNone);
        EXPECT_EQ(View->GetViewMode(), 1); // still 3D: nothing changed
    }
    View->BeginMapCalibration(kMapCalibPoints);
    EXPECT_TRUE(View->GetMeasure().LayerMode);
    EXPECT_FALSE(View->GetMeasure().MeasureEnabled);
    View->EndMapCalibration();
    View->BeginMapCalibration(kMapCalibMeasure);
    EXPECT_EQ(View->GetViewMode(), 0); // measuring is done from above
    EXPECT_DOUBLE_EQ(View->GetMeasure().FixRadius, 1.65);
    EXPECT_DOUBLE_EQ(View->GetMeasure().Distance, 1.0);
    EXPECT_FALSE(View->GetMeasure().P1Set || View->GetMeasure().P2Set);
    EXPECT_EQ(View->GetMeasure().Grabbed, -1);
    View->EndMapCalibration();
    EXPECT_EQ(View->GetMeasure().Mode, kMapCalibNone);
}

TEST_F(MapRendererCalibrationTest, AStoredMeasureShowsItsLineAndTheViewOverIt) {
    ShowMap();
    const TGUID picture = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-0000000000A1}");
    struct TRow {
        const char* Name;
        D3DXVECTOR3 P1, P2;
        bool Set;
        D3DXVECTOR3 LookAt;
        double Zoom;
    };
    // 320 x 240 view; the line 20 x 6 across gives 30 x 9, widened to 4:3 (30 x 22) and 2 more each way:
    // 32 x 24, ten pixels per unit. Points 0.005 apart are no line: nothing is set and the view stays.
    const TRow rows[] = {
        {"a line", {-10, 0, 0}, {10, 0, 6}, true, {0, 0, 3}, 10},
        {"points 0.005 apart", {4, 0, 4}, {4.003f, 0, 4.004f}, false, {7, 0, 9}, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TQZMapImageInfo info;
        info.Valid = true;
        info.P1 = row.P1, info.P2 = row.P2, info.Distance = 12.5;
        Map->GetRoot()->SetImages({{picture, info}});
        View->SetCamera({7, 60, -60}, {7, 0, 9});
        View->BeginMapCalibration(kMapCalibMeasure);
        const auto& m = View->GetMeasure();
        EXPECT_EQ(m.P1Set, row.Set);
        EXPECT_EQ(m.P2Set, row.Set);
        EXPECT_DOUBLE_EQ(m.Distance, 12.5);
        EXPECT_EQ(View->GetViewMode(), 0);
        EXPECT_TRUE(Near(View->GetLookAt(), row.LookAt));
        if (row.Set) {
            EXPECT_NEAR(View->GetZoom(), row.Zoom, 1e-9);
            EXPECT_NEAR(View->GetCamera().GetEye().x, row.LookAt.x, 1e-3);
            EXPECT_NEAR(View->GetCamera().GetEye().z, row.LookAt.z, 1e-2);
            TQZMapImageInfo again;
            EXPECT_TRUE(View->GetMeasureCalibration(again));
            EXPECT_TRUE(Near(again.P1, row.P1));
            EXPECT_TRUE(Near(again.P2, row.P2));
        }
        View->EndMapCalibration();
        View->ChangeView();
    }
}

TEST_F(MapRendererCalibrationTest, ClicksPlaceTakeUpAndPutDownTheMeasurePoints) {
    ShowMap();
    View->SetCamera({0, 60, -60}, {0, 0, 0});
    View->BeginMapCalibration(kMapCalibMeasure);
    const auto click = [&](QPoint p) {
        Cursor = p;
        Press(0, p);
        Release(0, p);
    };
    const QPoint a{100, 120}, b{220, 120}, far{160, 40}, d{160, 200};
    const D3DXVECTOR3 ga = GroundAt(*View, Cursor, a), gb = GroundAt(*View, Cursor, b),
                      gd = GroundAt(*View, Cursor, d);
    const D3DXVECTOR3 eye = View->GetCamera().GetEye();

    TQZMapImageInfo info;
    EXPECT_FALSE(View->GetMeasureCalibration(info));
    click(a);
    EXPECT_TRUE(View->GetMeasure().P1Set);
    EXPECT_FALSE(View->GetMeasure().P2Set);
    EXPECT_FALSE(View->GetMeasureCalibration(info));
    click(b);
    const auto& m = View->GetMeasure();
    ASSERT_TRUE(m.P1Set && m.P2Set);
    EXPECT_TRUE(Same(m.P1, ga));
    EXPECT_TRUE(Same(m.P2, gb));
    // Clicks measure, they never pan.
    EXPECT_TRUE(Same(View->GetCamera().GetEye(), eye));

    // Away from both points: nothing.
    click(far);
    EXPECT_TRUE(m.P1Set && m.P2Set);
    EXPECT_TRUE(Same(m.P1, ga));
    EXPECT_TRUE(Same(m.P2, gb));

    // On P2: taken up; the next click puts it down where the mouse is.
    click(b);
    EXPECT_TRUE(m.P1Set);
    EXPECT_FALSE(m.P2Set);
    View->RenderFrame(); // the loose end follows the mouse
    click(d);
    EXPECT_TRUE(m.P1Set && m.P2Set);
    EXPECT_TRUE(Same(m.P1, ga));
    EXPECT_TRUE(Same(m.P2, gd));

    // The record: the points, the distance and the picture units per metre.
    View->SetMeasureDistance(4);
    ASSERT_TRUE(View->GetMeasureCalibration(info));
    EXPECT_TRUE(info.Valid);
    EXPECT_TRUE(Same(info.P1, ga));
    EXPECT_TRUE(Same(info.P2, gd));
    EXPECT_DOUBLE_EQ(info.Distance, 4);
    EXPECT_NEAR(info.PixelAspect, D3DXVec3Length(gd - ga) / 4, 1e-3);
    View->RenderFrame();

    // A distance of 0 or less never makes a valid calibration.
    for (double distance : {0.0, -2.0}) {
        View->SetMeasureDistance(distance);
        EXPECT_FALSE(View->GetMeasureCalibration(info)) << distance;
        EXPECT_FALSE(info.Valid);
    }
    View->ResetMeasurePoints();
    EXPECT_FALSE(m.P1Set || m.P2Set);
    EXPECT_DOUBLE_EQ(m.Distance, 1.0);
    View->EndMapCalibration();
}

TEST_F(MapRendererCalibrationTest, LayersAlignOnTheFirstLayersPointsAndClicksMarkThem) {
    ShowMap();
    View->SetCamera({0, 60, -60}, {0, 0, 0});
    View->BeginMapCalibration(kMapCalibPoints);
    TQZImageLayerRenderDataArray layers(3);
    for (auto& layer : layers) {
        layer.Rect = TQZFloatRect::Create(0, 0, 100, 100);
        layer.Visible = true;
        layer.Modified = true;
    }
    View->SetCalibrationLayers(&layers, 1);
    // Layer 1's rectangle is 10 x 10 around the current node.
    const TQZFloatRect before = View->GetTransformedRect(layers[1]);
    EXPECT_FLOAT_EQ(before.Width, 10);
    const D3DXVECTOR3 c{before.Left + 5, 0, before.Top + 5};
    layers[0].Point1 = c, layers[0].Point2 = c + D3DXVECTOR3{10, 0, 0};
    layers[1].Point1 = c + D3DXVECTOR3{2, 0, 0}, layers[1].Point2 = c + D3DXVECTOR3{7, 0, 0};
    // Layer 2's points coincide: no length to scale by, so it stays as it is.
    layers[2].Point1 = layers[2].Point2 = c + D3DXVECTOR3{3, 0, 3};
    for (auto& layer : layers)
        layer.Point1Set = layer.Point2Set = true;

    View->AlignCalibrationLayers();
    EXPECT_TRUE(Near(layers[1].Translation, c - (c + D3DXVECTOR3{2, 0, 0})));
    EXPECT_TRUE(Near(layers[1].Scale, {2, 2, 2}));
    EXPECT_TRUE(Near(layers[1].Point1, c + D3DXVECTOR3{2, 0, 0}));
    EXPECT_TRUE(Near(layers[1].Point2, c + D3DXVECTOR3{12, 0, 0}));
    EXPECT_TRUE(Near(layers[2].Scale, {1, 1, 1}));
    EXPECT_TRUE(Near(layers[2].Translation, {0, 0, 0}));
    for (const auto& layer : layers)
        EXPECT_FALSE(layer.Modified);
    EXPECT_TRUE(std::isfinite(layers[2].Point1.x));

    // Clicks on the selected layer: the first unset point, then a set point is taken up and follows the
    // mouse (the layer is modified), and the next click lets go of it.
    layers[2].Point1Set = layers[2].Point2Set = false;
    View->SetCalibrationLayers(&layers, 2);
    const auto click = [&](QPoint p) {
        Cursor = p;
        Press(0, p);
        Release(0, p);
    };
    const QPoint a{100, 120}, b{220, 120}, d{160, 200};
    const D3DXVECTOR3 ga = GroundAt(*View, Cursor, a), gb = GroundAt(*View, Cursor, b),
                      gd = GroundAt(*View, Cursor, d);
    click(a);
    click(b);
    EXPECT_TRUE(layers[2].Point1Set && layers[2].Point2Set);
    EXPECT_TRUE(Same(layers[2].Point1, ga));
    EXPECT_TRUE(Same(layers[2].Point2, gb));
    click(a);
    EXPECT_EQ(View->GetMeasure().Grabbed, 0);
    MoveTo(d);
    EXPECT_TRUE(Same(layers[2].Point1, gd));
    EXPECT_TRUE(layers[2].Modified);
    click(d);
    EXPECT_EQ(View->GetMeasure().Grabbed, -1);
    // An invisible selected layer takes no clicks.
    layers[2].Visible = false;
    click(b);
    EXPECT_EQ(View->GetMeasure().Grabbed, -1);
    View->EndMapCalibration();
}

// Mode 3 draws the set points of every visible layer: the selected layer's first point red, its second
// green, the other layers' points grey, each under a small red cross; an invisible layer's points are not
// drawn. The pick-up radius follows the eye's height: a fiftieth of it, within 0.3 and 4.
TEST_F(MapRendererCalibrationTest, FixPointsOfTheVisibleLayersAreDrawnWithARadiusByTheEyesHeight) {
    ShowMap();
    View->BeginMapCalibration(kMapCalibPoints);
    ASSERT_EQ(View->GetViewMode(), 0);
    TQZImageLayerRenderDataArray layers(3);
    for (auto& layer : layers) {
        layer.Rect = TQZFloatRect::Create(0, 0, 100, 100);
        layer.Visible = true;
    }
    layers[2].Visible = false;
    View->SetCalibrationLayers(&layers, 0);
    // From 150 up the radius is 3 units; the 2D zoom gives the units' size on the screen.
    View->SetCamera({0, 150, -0.001f}, {0, 0, 0});
    const QPoint a{80, 80}, b{240, 80}, c{80, 180}, d{240, 180};
    const D3DXVECTOR3 ga = GroundAt(*View, Cursor, a), gb = GroundAt(*View, Cursor, b),
                      gc = GroundAt(*View, Cursor, c), gd = GroundAt(*View, Cursor, d);
    const double pixelsPerUnit = 160 / double(D3DXVec3Length(gb - ga));
    const int inside = int(3 * pixelsPerUnit * 0.6);
    ASSERT_GE(inside, 3) << "the circles are too small to look at";
    View->RenderFrame();
    const QImage empty = dx->GetDevice()->ReadSurface(dx->BackBuffer);

    layers[0].Point1 = ga, layers[0].Point2 = gb;
    layers[0].Point1Set = layers[0].Point2Set = true;
    layers[1].Point1 = gc, layers[1].Point1Set = true;
    layers[2].Point1 = gd, layers[2].Point1Set = true;
    struct TRow {
        float EyeHeight;
        double Radius;
    };
    for (const TRow& row : {TRow{10, 0.3}, TRow{100, 2.0}, TRow{1000, 4.0}, TRow{150, 3.0}}) {
        View->SetCamera({0, row.EyeHeight, -0.001f}, {0, 0, 0});
        View->RenderFrame();
        EXPECT_DOUBLE_EQ(View->GetMeasure().FixRadius, row.Radius) << row.EyeHeight;
    }
    const QImage picture = dx->GetDevice()->ReadSurface(dx->BackBuffer);
    SaveTestPicture(picture, "fixpoints");
    // Inside each circle, off its cross: half-opaque fills over the empty frame.
    const auto fill = [&](QPoint p) { return picture.pixel(p.x(), p.y() + inside); };
    const auto under = [&](QPoint p) { return empty.pixel(p.x(), p.y() + inside); };
    EXPECT_GT(qRed(fill(a)), qRed(under(a)) + 60) << SaveTestPicture(picture, "failed");
    EXPECT_LT(qGreen(fill(a)), qGreen(under(a)) + 10);
    EXPECT_GT(qGreen(fill(b)), qGreen(under(b)) + 60);
    EXPECT_LT(qRed(fill(b)), qRed(under(b)) + 10);
    const uint32_t grey = fill(c);
    EXPECT_GT(qGray(grey), qGray(under(c)) + 20);
    EXPECT_LE(std::abs(qRed(grey) - qGreen(grey)), 8);
    EXPECT_LE(std::abs(qGreen(grey) - qBlue(grey)), 8);
    EXPECT_EQ(fill(d), under(d)) << "an invisible layer's point is drawn";
    // The cross at the centre of a point is red, whichever layer it belongs to.
    for (QPoint p : {a, b, c}) {
        int red = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint32_t pixel = picture.pixel(p.x() + dx, p.y() + dy);
                red += qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
            }
        EXPECT_GE(red, 1) << "no red cross at " << p.x() << "," << p.y();
    }
    // Picking up follows the drawn radius: just inside it takes the point, just outside does not.
    View->SetCalibrationLayers(&layers, 1);
    const auto click = [&](QPoint p) {
        Cursor = p;
        Press(0, p);
        Release(0, p);
    };
    click(c + QPoint(0, int(3.3 * pixelsPerUnit)));
    EXPECT_EQ(View->GetMeasure().Grabbed, -1);
    EXPECT_TRUE(layers[1].Point2Set) << "the click away from the point set the second point";
    layers[1].Point2Set = false;
    click(c + QPoint(0, int(2.7 * pixelsPerUnit)));
    EXPECT_EQ(View->GetMeasure().Grabbed, 0);
    View->EndMapCalibration();
}

TEST_F(MapRendererCalibrationTest, PlacementLooksStraightDownOnTheNodeFrom2DAnd3D) {
    ShowMap();
    const IQZMapNodeRendererPtr site = RendererOf(kSiteID);
    ASSERT_NE(site, nullptr);
    const D3DXVECTOR3 position = site->GetNode()->GetPosition();
    for (bool from2D : {false, true}) {
        SCOPED_TRACE(from2D ? "from 2D" : "from 3D");
        View->SetCamera({0, 60, -60}, {0, 0, 0});
        if (from2D != (View->GetViewMode() == 0)) View->ChangeView();
        View->BeginNodePlacement(site->GetNode());
        EXPECT_EQ(View->GetMeasure().Mode, kMapCalibPlacement);
        EXPECT_EQ(View->GetViewMode(), 0);
        EXPECT_FALSE(View->GetCaptionsOn());
        const D3DXVECTOR3 eye = View->GetCamera().GetEye(), at = View->GetLookAt();
        EXPECT_NEAR(at.x, position.x, 1e-3);
        EXPECT_NEAR(at.z, position.z, 1e-3);
        EXPECT_NEAR(eye.x, position.x, 1e-3);
        // Never exactly above: the view matrix needs a direction that is not parallel to up.
        EXPECT_NE(eye.z, at.z);
        EXPECT_NEAR(eye.z, position.z, 1e-2);
        View->EndPlacement();
        EXPECT_EQ(View->GetMeasure().Mode, kMapCalibNone);
    }
}

} // namespace

} // namespace QZMapRendererCalibration_test
