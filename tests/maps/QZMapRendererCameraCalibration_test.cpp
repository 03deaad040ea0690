// The map view's camera-calibration view under Xvfb: looking through a camera node, the overlay fitted to the
// camera's picture, the node following the view live, Apply storing the view in the node (sent with
// "UpdateNode") and Cancel restoring the saved record, the altitude in metres of the calibrated plan, the
// "Invalid Calibration" text, the live picture (translucent texture, sharpened uploads at most twice a
// second) and the camera node's "calib" menu item. Pictures of the view are written beside the output.
#include "maps/view/QZMapRenderer.h"

#include <optional>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/nodes/QZMapNodeCameraCalibration.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapKeys.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "platform/gl/QZGLDevice.h"
#include "supportlib/qzimage.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/maps/MapRendererFixture.h"

namespace QZMapRendererCameraCalibration_test {
using namespace qzgl;

namespace {

constexpr int kWidth = 1000, kHeight = 500;
const TGUID kMapID = NameToGUID("{7B3C8B21-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
const TGUID kRootID = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-000000000001}");
const TGUID kSiteID = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-000000000002}");
const TGUID kCameraNode = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-000000000003}");
const TGUID kQuayNode = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-000000000004}");
const TGUID kPlanID = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-0000000000A1}");
const TGUID kSiteGUID = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-0000000000F1}");
const TGUID kCameraGUID = NameToGUID("{7B3C8B21-0000-4E5F-8A9B-0000000000C1}");
const double kPi = std::numbers::pi;
const D3DXVECTOR3 kRotation{float(215 * kPi / 180), float(30 * kPi / 180), float(kPi)};
// Map units per metre of the calibrated plan.
constexpr double kPixelAspect = 2.0;

using MapRendererFixture::RecordingManager;

class FakeItems : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID&, const TGUID& itemID, bool, TQZMapStoreType type,
                                               TQZDirectX*) override {
        return type == stImage && itemID == kPlanID ? Plan : nullptr;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    IQZMapImageRendererPtr Plan;
};

// The real adapter of a camera renderer with a live picture of the test's choosing.
class LiveCamera : public IQZMapCalibratedCamera {
  public:
    explicit LiveCamera(IQZMapCalibratedCameraPtr inner) : Inner(std::move(inner)) {}
    IQZMapNodeRendererPtr GetRenderer() override { return Inner->GetRenderer(); }
    double GetRealFov() override { return Inner->GetRealFov(); }
    double GetRenderFov() override { return Inner->GetRenderFov(); }
    void SetFov(double realFov, double renderFov) override { Inner->SetFov(realFov, renderFov); }
    void GetImageSize(int32_t& width, int32_t& height) override { Inner->GetImageSize(width, height); }
    void SetStoreImageSize(bool value) override { Inner->SetStoreImageSize(value); }
    void BeginCalibrationView() override { Inner->BeginCalibrationView(); }
    void EndCalibrationView() override { Inner->EndCalibrationView(); }
    bool UpdateFootprint() override { return Inner->UpdateFootprint(); }
    IQZImagePtr GetVideoImage() override { return Image; }
    int GetVideoTexture(TQZDirectX*) override { return Texture; }
    IQZMapCalibratedCameraPtr Inner;
    IQZImagePtr Image;
    int Texture = -1;
};

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-3f) {
    if (std::fabs(got.x - want.x) < tolerance && std::fabs(got.y - want.y) < tolerance &&
        std::fabs(got.z - want.z) < tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") want ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, v);
    return n;
}

// Where a node with these angles looks (its -z axis), as a unit vector; worked out by hand from the yaw,
// pitch and roll order rather than through the matrix the view uses.
D3DXVECTOR3 LookDirection(const D3DXVECTOR3& angles) {
    // Roll about z leaves (0, 0, -1); pitch p about x gives (0, sin p, -cos p); yaw y about the vertical.
    const double p = angles.x, y = angles.y;
    const double x0 = 0, y0 = std::sin(p), z0 = -std::cos(p);
    return {float(x0 * std::cos(y) + z0 * std::sin(y)), float(y0),
            float(-x0 * std::sin(y) + z0 * std::cos(y))};
}

class CameraCalibrationTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // The shipped textures for the test, the program's folder again after it.
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("camcalib", kWidth, kHeight));
        gl = dx->GetDevice();
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Add(InstallMapNodeCamera());
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(Manager);
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Items);
        Items->Plan =
            CreateMapImageRenderer(CreateMapImage(GridPlanForm(800, 600, 0xFFE0E0D0, 0xFF303030)), dx.get());
        TQZMapImageInfo info;
        info.Valid = true;
        info.PixelAspect = kPixelAspect;
        Items->Plan->GetImage()->SetImageInfo(info);
    }
    void TearDown() override {
        if (View) ReleaseMapRenderer(View);
        View = nullptr;
        m_installs.Undo();
        Items->Plan = nullptr;
        dx.reset();
    }
    // Root > site "Harbour" with the calibrated plan > camera "Gate" 10 high at (20, 0, -10), turned yaw 30°
    // and pitched down 35° (as the view stores it: pitch + pi, yaw, pi). The view starts in 3D over the site
    // (editing on, so the "calib" item is live).
    void ShowMap(QWidget* host = nullptr) {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour"));
        AddTestMapChild(site, TestMapCameraRecord(kCameraNode, "Gate", kSiteGUID, kCameraGUID, 20, -10));
        AddTestMapChild(site, TestMapCameraRecord(kQuayNode, "Quay", kSiteGUID, kCameraGUID, -20, 15));
        Map = CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false);
        Site = Map->GetRoot()->GetChild(0);
        Site->SetImages({{kPlanID, Items->Plan->GetImage()->GetImageInfo()}});
        Camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(Site->GetChild(0));
        ASSERT_NE(Camera, nullptr);
        Camera->SetPosition({20, 10, -10});
        Camera->SetRotation(kRotation);
        View = CreateMapRenderer(host, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
        View->SetDebugOutput([](const std::string&) {});
        View->SetClock(Clock);
        View->CursorSource = [this] { return Cursor; };
        View->IncludeOptions(uint8_t(1u << kMapOptionEditing));
        View->SetMap(Map, Site);
        View->SetCamera({0, 80, -80}, {0, 0, 0});
        CameraRenderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(View->FindNodeRenderer(Camera));
        ASSERT_NE(CameraRenderer, nullptr);
    }
    IQZMapCalibratedCameraPtr Calibrated() { return CreateMapCalibratedCamera(CameraRenderer); }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    // Clicks the centre of a visible item of the view's own menu.
    bool ClickViewMenu(const std::string& key) {
        View->RenderFrame();
        TFastMenu* menu = View->GetMenu();
        for (int i = 0; i < menu->VisibleCount(); ++i) {
            TFastMenu::TFastMenuItem* item = menu->GetVisibleItem(i);
            if (item->Key != key) continue;
            const QPoint p(int(item->Rect.CenterX), int(item->Rect.CenterY));
            Cursor = p;
            View->HandleMouseDown(0, p);
            View->HandleMouseUp(0, p);
            return true;
        }
        return false;
    }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    std::shared_ptr<RecordingManager> Manager = std::make_shared<RecordingManager>();
    std::shared_ptr<FakeItems> Items = std::make_shared<FakeItems>();
    TQZManualClockPtr Clock = std::make_shared<TQZManualClock>(10000);
    TQZMapRendererPtr View;
    TQZMapPtr Map;
    TQZMapNodePtr Site;
    TQZMapNodeCameraPtr Camera;
    TQZMapNodeCameraRendererPtr CameraRenderer;
    QPoint Cursor{500, 250};
};

TEST_F(CameraCalibrationTest, TheOverlayFitsTheCameraPictureIntoTheView) {
    ShowMap();
    struct TRow {
        const char* Name;
        int ViewWidth, ViewHeight, ImageWidth, ImageHeight;
        float Width, Height;
    };
    const TRow rows[] = {
        {"4:3 in 1000 x 500: height-limited", 1000, 500, 640, 480, 533.33f, 400},
        {"16:9 in 1000 x 500", 1000, 500, 1280, 720, 711.11f, 400},
        {"4:3 in 500 x 1000: width-limited", 500, 1000, 640, 480, 400, 300},
        {"2:1 in 600 x 500: too wide, then width-limited", 600, 500, 800, 400, 500, 250},
    };
    View->BeginCameraCalibration(Calibrated(), true);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        View->SetBounds(TQZFloatRect::Create(0, 0, float(row.ViewWidth), float(row.ViewHeight)));
        Camera->SetImageSize(row.ImageWidth, row.ImageHeight);
        const TQZFloatRect overlay = View->CalcOverlayRect();
        EXPECT_NEAR(overlay.Width, row.Width, 0.01);
        EXPECT_NEAR(overlay.Height, row.Height, 0.01);
        EXPECT_NEAR(overlay.CenterX, row.ViewWidth / 2.0, 0.01);
        EXPECT_NEAR(overlay.CenterY, row.ViewHeight / 2.0, 0.01);
    }
    View->SetBounds(TQZFloatRect::Create(0, 0, kWidth, kHeight));
    Camera->SetImageSize(640, 480);
    const TQZFloatRect overlay = View->CalcOverlayRect();
    EXPECT_EQ(std::lround(overlay.Width), 533);
    EXPECT_EQ(std::lround(overlay.Height), 400);
    View->EndCameraCalibration(false);
}

TEST_F(CameraCalibrationTest, TheViewLooksThroughTheCameraAndApplyStoresWhatTheOperatorAligned) {
    ShowMap();
    // Start from a 2D view: the calibration looks in 3D and gives the 2D view back afterwards.
    View->ChangeView();
    ASSERT_EQ(View->GetViewMode(), 0);
    const D3DXVECTOR3 eye2D = View->GetCamera().GetEye();
    const double zoom2D = View->GetZoom();
    Camera->SetFov(0.3, 0.6);
    int moves = 0;
    View->BeginCameraCalibration(Calibrated(), true, [&] { ++moves; });
    EXPECT_EQ(View->GetViewMode(), 1);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {20, 10, -10}));
    const D3DXVECTOR3 want = LookDirection(kRotation);
    ASSERT_LT(want.y, -0.5f); // down
    EXPECT_TRUE(Near(Normalized(View->GetLookAt() - View->GetCamera().GetEye()), want));
    EXPECT_NEAR(View->GetCamera().GetFOV(), 0.6, 1e-6);
    EXPECT_EQ(View->GetMenu()->GetGroup(), "calib");
    EXPECT_TRUE(Camera->GetCalibrationView());
    EXPECT_TRUE(View->IsCalibrationViewActive());

    // Nothing is hovered; a left drag of 50 px upwards lifts the view by 0.5 and tells the caller.
    View->HoverPicker = [this](QPoint) { return IQZMapNodeRendererPtr(CameraRenderer); };
    View->HandleMouseDown(0, {500, 300});
    View->HandleMouseMove({500, 350});
    View->HandleMouseUp(0, {500, 350});
    EXPECT_EQ(View->GetHoverRenderer(), nullptr);
    EXPECT_NEAR(View->GetCamera().GetEye().y, 10.5, 1e-4);
    EXPECT_EQ(moves, 1);
    View->HandleKeyDown(VK_NUMPAD9);
    View->HandleKeyUp(VK_NUMPAD9);
    EXPECT_EQ(moves, 2);
    // A right drag looks around; the wheel narrows the field of view.
    View->HandleMouseDown(1, {500, 250});
    View->HandleMouseMove({560, 250});
    View->HandleMouseUp(1, {560, 250});
    bool handled = false;
    View->HandleMouseWheel(120, {500, 250}, handled);
    const double fov = View->GetCamera().GetFOV();
    EXPECT_LT(fov, 0.6);

    // Each frame the node follows the view; Apply (the menu's "calibok") keeps it and sends it.
    const D3DXVECTOR3 eye = View->GetCamera().GetEye(), lookAt = View->GetLookAt();
    View->RenderFrame();
    EXPECT_TRUE(Near(Camera->GetPosition(), eye));
    ASSERT_TRUE(ClickViewMenu("calibok"));
    EXPECT_TRUE(Near(Camera->GetPosition(), eye));
    EXPECT_TRUE(Near(LookDirection(Camera->GetRotation()), Normalized(lookAt - eye), 1e-4f));
    EXPECT_NEAR(Camera->GetRotation().z, kPi, 1e-5);
    EXPECT_NEAR(Camera->GetRenderFov(), fov, 1e-6);
    // The picture fills 400 of the view's 500 rows: the camera sees 4/5 of the view's tangent.
    EXPECT_NEAR(std::tan(Camera->GetRealFov() / 2), 0.8 * std::tan(fov / 2), 1e-6);
    EXPECT_TRUE(Camera->GetStoreImageSize());
    ASSERT_EQ(Manager->Updates.size(), 1u);
    EXPECT_EQ(Manager->Updates[0].first, kMapID);
    EXPECT_EQ(Manager->Updates[0].second, Camera);

    // The view is the 2D view it was, its menu the default one.
    EXPECT_EQ(View->GetCalibratedCamera(), nullptr);
    EXPECT_FALSE(Camera->GetCalibrationView());
    EXPECT_FALSE(View->IsCalibrationViewActive());
    EXPECT_EQ(View->GetViewMode(), 0);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye2D));
    EXPECT_DOUBLE_EQ(View->GetZoom(), zoom2D);
    EXPECT_EQ(View->GetMenu()->GetGroup(), "");
    bool viewItemEnabled = false;
    for (int i = 0; i < View->GetMenu()->VisibleCount(); ++i)
        if (View->GetMenu()->GetVisibleItem(i)->Key == "view")
            viewItemEnabled = !View->GetMenu()->GetVisibleItem(i)->Disabled;
    EXPECT_TRUE(viewItemEnabled);
    View->ChangeView();
    EXPECT_NEAR(View->GetCamera().GetFOV(), kPi / 4, 1e-6);
}

TEST_F(CameraCalibrationTest, CancelRestoresTheNodeFromItsSavedRecord) {
    ShowMap();
    Camera->SetFov(0.3, 0.6);
    const D3DXVECTOR3 position = Camera->GetPosition(), rotation = Camera->GetRotation();
    const D3DXVECTOR3 eye = View->GetCamera().GetEye(), lookAt = View->GetLookAt();
    View->BeginCameraCalibration(Calibrated(), true);
    View->DoHeight(4);
    View->DoStrafe(3);
    View->RenderFrame();
    ASSERT_FALSE(Near(Camera->GetPosition(), position)); // the node followed the view
    ASSERT_TRUE(ClickViewMenu("calibfalse"));
    EXPECT_TRUE(Near(Camera->GetPosition(), position));
    EXPECT_TRUE(Near(Camera->GetRotation(), rotation));
    EXPECT_NEAR(Camera->GetRealFov(), 0.3, 1e-9);
    EXPECT_NEAR(Camera->GetRenderFov(), 0.6, 1e-9);
    EXPECT_FALSE(Camera->GetStoreImageSize());
    EXPECT_TRUE(Manager->Updates.empty());
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
    EXPECT_TRUE(Near(View->GetLookAt(), lookAt));
    EXPECT_EQ(View->GetViewMode(), 1);
}

TEST_F(CameraCalibrationTest, WithoutApplyRightOrWithoutCameraTheMenuDoesLess) {
    ShowMap();
    const D3DXVECTOR3 eye = View->GetCamera().GetEye();
    // The wizard applies through its own buttons: Apply and Cancel are there but do nothing.
    View->BeginCameraCalibration(Calibrated(), false);
    ASSERT_TRUE(ClickViewMenu("calibok"));
    ASSERT_TRUE(ClickViewMenu("calibfalse"));
    EXPECT_NE(View->GetCalibratedCamera(), nullptr);
    View->EndCameraCalibration(false);
    EXPECT_TRUE(Manager->Updates.empty());

    // Without a camera only the menu group changes, there and back.
    View->BeginCameraCalibration(nullptr, true);
    EXPECT_EQ(View->GetMenu()->GetGroup(), "calib");
    EXPECT_EQ(View->GetCalibratedCamera(), nullptr);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
    View->EndCameraCalibration(true);
    EXPECT_EQ(View->GetMenu()->GetGroup(), "");
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
    EXPECT_EQ(View->GetViewMode(), 1);
    EXPECT_TRUE(Manager->Updates.empty());
    EXPECT_FALSE(Camera->GetCalibrationView());
    // Apply without a camera does nothing either.
    View->ApplyCameraCalibration();
    EXPECT_TRUE(Near(Camera->GetPosition(), {20, 10, -10}));
}

TEST_F(CameraCalibrationTest, TheAltitudeIsTheEyeHeightInMetresOfTheCalibratedPlan) {
    ShowMap();
    // No camera: no plan to measure by.
    EXPECT_EQ(View->GetSetAltitude(-1), 0);
    EXPECT_EQ(View->GetSetAltitude(10), 0);
    View->BeginCameraCalibration(Calibrated(), true);
    const D3DXVECTOR3 lookAt = View->GetLookAt();
    EXPECT_DOUBLE_EQ(View->GetSetAltitude(-1), 10 / kPixelAspect);
    EXPECT_DOUBLE_EQ(View->GetSetAltitude(10), 10);
    EXPECT_NEAR(View->GetCamera().GetEye().y, 10 * kPixelAspect, 1e-5);
    EXPECT_TRUE(Near(View->GetLookAt(), lookAt));
    EXPECT_NEAR(View->GetSetAltitude(-1), 10, 1e-6);
    EXPECT_DOUBLE_EQ(View->GetSetAltitude(2.5), 2.5);
    EXPECT_NEAR(View->GetCamera().GetEye().y, 2.5 * kPixelAspect, 1e-6);

    // An uncalibrated plan gives 0 and moves nothing.
    TQZMapImageInfo info = Items->Plan->GetImage()->GetImageInfo();
    info.Valid = false;
    Items->Plan->GetImage()->SetImageInfo(info);
    const D3DXVECTOR3 eye = View->GetCamera().GetEye();
    EXPECT_EQ(View->GetSetAltitude(-1), 0);
    EXPECT_EQ(View->GetSetAltitude(3), 0);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), eye));
    View->EndCameraCalibration(false);
}

// Pixels of the band where the "Invalid Calibration" text lies (the aim's lines left out) that are clearly
// red.
int RedPixelsInTextBand(const QImage& picture, const TQZFloatRect& overlay) {
    int count = 0;
    const int cx = int(overlay.CenterX), cy = int(overlay.CenterY);
    for (int y = cy - 30; y <= cy + 30; ++y)
        for (int x = cx - 250; x <= cx + 250; ++x) {
            if (std::abs(x - cx) < 60) continue;
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) > qGreen(c) + 25 && qRed(c) > qBlue(c) + 25) ++count;
        }
    return count;
}

TEST_F(CameraCalibrationTest, TheOverlayShowsTheStatusAndAnInvalidCalibration) {
    ShowMap();
    View->BeginCameraCalibration(Calibrated(), true);
    const TQZFloatRect overlay = View->CalcOverlayRect();

    // Looking down onto the plan: a footprint, no warning.
    View->SetCamera({20, 10, -10}, {20, 0, 0});
    View->RenderFrame();
    const QImage valid = Picture();
    SaveTestPicture(valid, "valid");
    EXPECT_EQ(View->GetFrameStats().InvalidCalibrations, 0);
    EXPECT_EQ(View->GetFrameStats().CalibrationOverlays, 1);
    char want[96];
    std::snprintf(want, sizeof want, "FOV: %0.2f\u00B0 | Altitude: %0.2fm",
                  2 * std::atan(0.8 * std::tan(kPi / 8)) * 180 / kPi, 10 / kPixelAspect);
    EXPECT_EQ(View->GetCameraCalibrationText(), want);
    EXPECT_EQ(View->GetCameraCalibrationText(), "FOV: 36.67\u00B0 | Altitude: 5.00m");
    // The frame around the picture and the aim's red centre.
    EXPECT_TRUE(PixelIs(valid, int(overlay.CenterX), int(overlay.Top), 0x404040, 8));
    EXPECT_TRUE(PixelIs(valid, int(overlay.Left), int(overlay.CenterY) + 60, 0x404040, 8));
    EXPECT_GT(qRed(valid.pixel(int(overlay.CenterX) + 20, int(overlay.CenterY))), 200);
    const int quiet = RedPixelsInTextBand(valid, overlay);

    // Looking up at the sky: no ground, the "Invalid Calibration" text shows.
    View->SetCamera({20, 10, -10}, {20, 30, 0});
    View->RenderFrame();
    const QImage invalid = Picture();
    SaveTestPicture(invalid, "invalid");
    EXPECT_EQ(View->GetFrameStats().InvalidCalibrations, 1);
    EXPECT_GT(RedPixelsInTextBand(invalid, overlay), quiet + 200) << SaveTestPicture(invalid, "failed");

    // The hint replaces everything else: no text, no warning.
    View->ToggleCalibrationHint();
    View->RenderFrame();
    SaveTestPicture(Picture(), "hint");
    EXPECT_EQ(View->GetFrameStats().InvalidCalibrations, 1);
    View->ToggleCalibrationHint();
    View->EndCameraCalibration(false);
}

TEST_F(CameraCalibrationTest, TheLivePictureIsTranslucentOrSharpenedAtMostTwiceASecond) {
    ShowMap();
    auto live = std::make_shared<LiveCamera>(Calibrated());
    QImage blue(64, 48, QImage::Format_ARGB32);
    blue.fill(0xFF0000FF);
    live->Texture = dx->CreateTextureFromBitmap(blue, QSize(64, 48), 1);
    ASSERT_GE(live->Texture, 0);
    live->Image = CreateQZImageBySizeInPixels(kcr::kPixelFormatYUYV, 64, 48);
    View->BeginCameraCalibration(live, true);
    View->SetCamera({20, 10, -10}, {20, 0, 0});
    const TQZFloatRect overlay = View->CalcOverlayRect();

    // The texture, alpha 165 over the scene: blue shows through, the scene too.
    View->RenderFrame();
    const QImage picture = Picture();
    SaveTestPicture(picture, "translucent");
    EXPECT_EQ(View->GetFrameStats().LivePictures, 1);
    const QRgb inside = picture.pixel(int(overlay.Left) + 40, int(overlay.Top) + 40);
    EXPECT_GT(qBlue(inside), 140);
    EXPECT_LT(qBlue(inside), 250);
    const QRgb outside = picture.pixel(int(overlay.Left) - 40, int(overlay.Top) + 40);
    EXPECT_LT(qBlue(outside) - qRed(outside), 40);

    // The picture switched off: nothing is drawn into the overlay.
    View->SetShowCameraImage(false);
    View->RenderFrame();
    EXPECT_EQ(View->GetFrameStats().LivePictures, 1);
    View->SetShowCameraImage(true);

    // Sharpened: uploaded at the first frame, then only once 501 ms have passed.
    View->ToggleCalibrationEdges();
    struct TStep {
        int64_t Advance;
        int Uploads;
    };
    for (const TStep& step :
         {TStep{0, 1}, TStep{100, 1}, TStep{400, 1}, TStep{1, 2}, TStep{500, 2}, TStep{1, 3}}) {
        SCOPED_TRACE(step.Advance);
        Clock->Advance(step.Advance);
        View->RenderFrame();
        EXPECT_EQ(View->GetFrameStats().PictureUploads, step.Uploads);
    }
    // Back to the texture: the next sharpened frame uploads at once.
    View->ToggleCalibrationEdges();
    View->RenderFrame();
    View->ToggleCalibrationEdges();
    View->RenderFrame();
    EXPECT_EQ(View->GetFrameStats().PictureUploads, 4);
    View->EndCameraCalibration(false);
    QZDirectXResources->ReleaseTexture(live->Texture);
}

TEST_F(CameraCalibrationTest, TheOtherCamerasConesFollowTheMenusToggle) {
    ShowMap();
    auto quay =
        std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(View->FindNodeRenderer(Site->GetChild(1)));
    ASSERT_NE(quay, nullptr);
    View->BeginCameraCalibration(Calibrated(), true);
    ASSERT_TRUE(ClickViewMenu("camswitch"));
    EXPECT_FALSE(View->GetCamerasShown());
    quay->MarkDirty();
    View->RenderFrame();
    EXPECT_TRUE(quay->IsMarkedDirty()); // its footprint was not asked for
    ASSERT_TRUE(ClickViewMenu("camswitch"));
    View->RenderFrame();
    EXPECT_FALSE(quay->IsMarkedDirty());
    View->EndCameraCalibration(false);
}

TEST_F(CameraCalibrationTest, TheCameraNodesCalibItemStartsTheViewAndOtherMapsApplyIt) {
    ShowMap();
    // A right press on the camera opens its menu; its "calib" item looks through the camera.
    View->HoverPicker = [this](QPoint) { return IQZMapNodeRendererPtr(CameraRenderer); };
    View->UpdateHover(true);
    View->HandleMouseDown(1, {500, 250});
    View->HandleMouseUp(1, {500, 250});
    View->RenderFrame();
    TFastMenu* menu = CameraRenderer->GetMenu();
    ASSERT_NE(menu, nullptr);
    TFastMenu::TFastMenuItem* calib = nullptr;
    for (int i = 0; i < menu->VisibleCount(); ++i)
        if (menu->GetVisibleItem(i)->Key == "calib") calib = menu->GetVisibleItem(i);
    ASSERT_NE(calib, nullptr);
    EXPECT_FALSE(calib->Disabled);
    const QPoint at(int(calib->Rect.CenterX), int(calib->Rect.CenterY));
    Cursor = at;
    View->HandleMouseDown(0, at);
    View->HandleMouseUp(0, at);
    ASSERT_NE(View->GetCalibratedCamera(), nullptr);
    EXPECT_EQ(View->GetCalibratedCamera()->GetRenderer(), CameraRenderer);
    EXPECT_TRUE(Near(View->GetCamera().GetEye(), {20, 10, -10}));
    EXPECT_EQ(View->GetMenu()->GetGroup(), "calib");
    View->HoverPicker = nullptr;

    // Showing another map ends the view, keeping the alignment.
    View->DoHeight(2);
    View->SetMap(nullptr, nullptr);
    EXPECT_EQ(View->GetCalibratedCamera(), nullptr);
    EXPECT_NEAR(Camera->GetPosition().y, 12, 1e-4);
    ASSERT_EQ(Manager->Updates.size(), 1u);
    EXPECT_EQ(Manager->Updates[0].second, Camera);
}

TEST_F(CameraCalibrationTest, ThePanelsMouseEventsPanTheViewAndApplyIt) {
    QWidget host;
    host.resize(kWidth, kHeight);
    ShowMap(&host);
    host.show();
    View->BeginCameraCalibration(Calibrated(), true);
    QWidget* panel = View->GetPanel();
    ASSERT_NE(panel, nullptr);
    // A left drag of 100 px downwards lifts the view by 1.
    Cursor = {400, 200};
    QTest::mousePress(panel, Qt::LeftButton, {}, Cursor);
    Cursor = {400, 300};
    QTest::mouseMove(panel, Cursor);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, Cursor);
    EXPECT_NEAR(View->GetCamera().GetEye().y, 11, 1e-4);
    EXPECT_NEAR(View->GetSetAltitude(-1), 11 / kPixelAspect, 1e-5);
    // "Apply" from the menu.
    View->RenderFrame();
    TFastMenu::TFastMenuItem* apply = nullptr;
    for (int i = 0; i < View->GetMenu()->VisibleCount(); ++i)
        if (View->GetMenu()->GetVisibleItem(i)->Key == "calibok") apply = View->GetMenu()->GetVisibleItem(i);
    ASSERT_NE(apply, nullptr);
    Cursor = {int(apply->Rect.CenterX), int(apply->Rect.CenterY)};
    QTest::mouseClick(panel, Qt::LeftButton, {}, Cursor);
    EXPECT_EQ(View->GetCalibratedCamera(), nullptr);
    EXPECT_NEAR(Camera->GetPosition().y, 11, 1e-4);
    EXPECT_EQ(Manager->Updates.size(), 1u);
    // The panel belongs to the host: the view (which the camera's renderer holds too) goes first.
    CameraRenderer = nullptr;
    ReleaseMapRenderer(View);
}

} // namespace

} // namespace QZMapRendererCameraCalibration_test
