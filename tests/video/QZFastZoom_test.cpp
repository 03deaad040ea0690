// The magnifier: box placement, zoom levels, drawing on the back buffer and putting it back.
#include "video/QZFastZoom.h"

#include <QKeyEvent>
#include <optional>
#include <stdexcept>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZVideoCardValidation.h"

namespace QZFastZoom_test {
using namespace qzgl;

namespace {

// Drives the magnifier through its public calls on a 640 x 480 test device and checks the geometry
// it computes, the cursor numbers it asks for and the pixels it leaves in the back buffer. Update
// has to come first: it places the box and picks the source area, which Render then draws and
// RestoreBackground covers up again. Overlay drawing is checked with a recorder that can also
// throw, and the screen panel is tested by itself with Qt key events and callbacks.
class FastZoomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        DirectXFunctions = AllDirectXFunctions;
        StretchRectFilter = 1;
        ASSERT_TRUE(dx.Open("zoom", 640, 480));
    }
    // DirectXFunctions is a global and one test clears a bit in it, so the full set is put back
    // for whatever test runs next.
    void TearDown() override {
        dx.reset();
        DirectXFunctions = AllDirectXFunctions;
    }
    TQZTestDevice dx;
    std::vector<int> cursors;
    // Captures the fixture, so all magnifiers built with it append to the same list; tests clear
    // the list before a sequence they want to compare.
    const TQZCursorProc recordCursor = [this](int cursor) { cursors.push_back(cursor); };
    // The tests use only its address, as the source passed to Update. Source turning null again is
    // how they see that the magnifier went off.
    int source = 0;
};

TEST_F(FastZoomTest, TheBoxFollowsThePaneAndStaysInsideThePicture) {
    TQZFastZoom zoom(dx.get(), true, 0.75, recordCursor);
    TQZRect pane{0, 0, 400, 300};
    EXPECT_TRUE(zoom.Update(200, 150, -1, &pane, &source, nullptr));
    EXPECT_EQ(zoom.BoxSize, QPoint(200, 150));
    // The box is centred on the cursor: 200 - 200 / 2 = 100 and 150 - 150 / 2 = 75, with right and
    // bottom at 300 and 225.
    EXPECT_EQ(zoom.BoxRect, (TQZRect{100, 75, 300, 225}));
    TQZRect small{0, 0, 200, 120};
    zoom.Update(100, 60, -1, &small, &source, nullptr);
    // A small pane gets a box of three quarters of its sides, 200 x 120 giving 150 x 90, while the
    // 400 x 300 pane above gets only half of each side.
    EXPECT_EQ(zoom.BoxSize, QPoint(150, 90));
    // Near the right edge the box ends at the picture's edge.
    zoom.Update(390, 150, -1, &pane, &source, nullptr);
    // Centred on 390 the box would run from 290 to 490. It is shifted, not shrunk, so it keeps its
    // width of 200 and spans 200 to 400.
    EXPECT_EQ(zoom.BoxRect.Right, 400);
    EXPECT_EQ(zoom.BoxRect.Left, 200);
    zoom.Update(5, 5, -1, &pane, &source, nullptr);
    EXPECT_EQ(zoom.BoxRect.Left, 0);
    EXPECT_EQ(zoom.BoxRect.Top, 0);
    // On the picture's edge the magnifier is off, and so is the blank cursor.
    cursors.clear();
    EXPECT_FALSE(zoom.Update(0, 150, -1, &pane, &source, nullptr));
    EXPECT_EQ(zoom.Source, nullptr);
    EXPECT_TRUE(zoom.Update(1, 150, -1, &pane, &source, nullptr));
    zoom.Hide();
    // One entry per call since the list was cleared: 0 from the refused Update, -3 from the one at
    // x = 1, 0 from Hide.
    EXPECT_EQ(cursors, (std::vector<int>{0, -3, 0})) << "blank only while active";
    EXPECT_EQ(zoom.ZoomTextureId, -1);
}

TEST_F(FastZoomTest, ZoomLevelsAndTheSourceArea) {
    TQZFastZoom zoom(dx.get(), false, 1, recordCursor);
    // ZoomIn still answers true once the level has reached its limit of 32, so its result says
    // that zooming is available, not that the level changed.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(zoom.ZoomIn());
    EXPECT_EQ(zoom.ZoomLevel, 32);
    TQZRect pane{0, 0, 400, 300};
    zoom.OriginalSize = QPoint(800, 600);
    zoom.Update(200, 150, -1, &pane, &source, nullptr);
    // Level 0 would be min(200 / 1.5, 400 / 800 x 200) = 100 pixels wide.
    EXPECT_NEAR(zoom.SourceSize.x(), 100 * std::pow(0.95, 32), 1e-3);
    // The height follows the 400 x 300 pane, whose sides have the ratio 0.75: about 19.37 pixels
    // wide gives about 14.53 high.
    EXPECT_NEAR(zoom.SourceSize.y(), zoom.SourceSize.x() * 0.75, 1e-6);
    for (int i = 0; i < 40; ++i)
        zoom.ZoomOut();
    EXPECT_EQ(zoom.ZoomLevel, 0);
    // A source area that sticks out is moved inside, keeping its size, then taken as fractions.
    zoom.Update(5, 5, -1, &pane, &source, nullptr);
    EXPECT_FLOAT_EQ(zoom.SourceRect.Left, 0);
    EXPECT_FLOAT_EQ(zoom.SourceRect.Top, 0);
    // Centred on 5 the 100 pixel wide area would start at -45. Moved to 0 it ends at 100, a
    // quarter of the pane's 400; the height gives 75 / 300, also a quarter.
    EXPECT_NEAR(zoom.SourceRect.Right, 100.0 / 400, 1e-6);
    EXPECT_NEAR(zoom.SourceRect.Bottom, 75.0 / 300, 1e-6);

    DirectXFunctions &= ~DXF(dxfFastZoom);
    // The earlier successful updates have already recorded cursor changes, so the list must be
    // emptied before checking that nothing more arrives.
    cursors.clear();
    EXPECT_FALSE(zoom.Update(200, 150, -1, &pane, &source, nullptr));
    EXPECT_FALSE(zoom.ZoomIn());
    EXPECT_TRUE(cursors.empty()) << "the cursor never disappears without the feature";
}

TEST_F(FastZoomTest, RenderDrawsAFramedEnlargementAndRestoresTheBackground) {
    // The picture: a 64 x 48 surface, left half red, right half blue, with a one-pixel green column at x = 1.
    int surfaceId = -1;
    ASSERT_EQ(QZDirectXResources->CreateOffscreenPlainSurface(dx.get(), 64, 48, D3DFMT_X8R8G8B8,
                                                              D3DPOOL_DEFAULT, surfaceId),
              D3D_OK);
    TQZGLSurfacePtr surface = QZDirectXResources->GetSurface(surfaceId)->Surface;
    TQZLockedRect locked;
    ASSERT_EQ(surface->LockRect(locked), D3D_OK);
    // Rows are addressed through Pitch, in bytes, because a locked surface may have padding after
    // its 64 pixels.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            reinterpret_cast<uint32_t*>(locked.Bits + y * locked.Pitch)[x] = x == 1   ? 0xFF00FF00
                                                                             : x < 32 ? 0xFFFF0000
                                                                                      : 0xFF0000FF;
    surface->UnlockRect();
    dx->Clear(0xFF202020);
    // The picture is enlarged ten times without smoothing, so the red and blue halves meet at x =
    // 320, exactly where the cursor is placed below.
    TQZRect image{0, 0, 640, 480};
    dx->StretchSurfaceToBackBuffer(surfaceId, nullptr, &image, D3DTEXF_POINT);
    QImage before = dx->GetDevice()->ReadSurface(dx->BackBuffer);

    TQZFastZoom zoom(dx.get(), true, 0.75, recordCursor);
    ASSERT_TRUE(zoom.Update(320, 240, surfaceId, &image, &source, nullptr));
    zoom.Render(false, false, false);
    QImage drawn = dx->GetDevice()->ReadSurface(dx->BackBuffer);
    // A reference to the live member, not a copy: the next Update moves it, so the background
    // checks have to come before that call.
    const TQZRect& box = zoom.BoxRect;
    EXPECT_TRUE(PixelIs(drawn, box.Left, box.Top, 0x808080)) << "grey frame";
    EXPECT_TRUE(PixelIs(drawn, box.Right - 1, box.Bottom - 1, 0x808080));
    EXPECT_TRUE(PixelIs(drawn, box.Left + 10, (box.Top + box.Bottom) / 2, 0xFF0000));
    EXPECT_TRUE(PixelIs(drawn, box.Right - 10, (box.Top + box.Bottom) / 2, 0x0000FF));
    zoom.RestoreBackground();
    QImage restored = dx->GetDevice()->ReadSurface(dx->BackBuffer);
    // Two opposite frame corners, a point inside and one just outside the box are compared with
    // the picture taken before Render; the mask drops the alpha byte.
    for (auto [x, y] : {std::pair{box.Left, box.Top},
                        {box.Left + 10, (box.Top + box.Bottom) / 2},
                        {box.Right - 1, box.Bottom - 1},
                        {box.Left - 1, box.Top - 1}})
        EXPECT_TRUE(PixelIs(restored, x, y, before.pixel(x, y) & 0xFFFFFF)) << x << "," << y;

    // At the picture's left edge the source starts at x = 1: the widening stops at the picture, and the green
    // column is what the box shows first.
    zoom.Update(12, 240, surfaceId, &image, &source, nullptr);
    // Set after Update, which computes SourceRect itself and would overwrite it. The fractions
    // select picture columns 1 to 8 and rows 12 to 23.
    zoom.SourceRect = TQZFloatRect::Create(1.0f / 64, 0.25f, 9.0f / 64, 0.5f);
    zoom.Render(false, false, false);
    drawn = dx->GetDevice()->ReadSurface(dx->BackBuffer);
    // Eight columns fill the box, so at a width of 200 each takes 25 pixels and offset 12 is the
    // middle of the first one, the green column.
    EXPECT_TRUE(
        PixelIs(drawn, zoom.BoxRect.Left + 12, (zoom.BoxRect.Top + zoom.BoxRect.Bottom) / 2, 0x00FF00))
        << SaveTestPicture(drawn, "edge");
}

} // namespace

namespace {

// Records what the magnifier hands an overlay renderer.
class StubDetector : public TQZOverlayRenderer {
  public:
    void DoRender(TQZDirectX* device, const TQZRenderData& data,
                  TQZBaseDisplayDetectorSettings* settings) override {
        // Everything is recorded before the throw below, so a raising detector still leaves its
        // data behind.
        ++calls;
        received = data;
        viewport = device->GetDevice()->GetViewport();
        divider = GetPaintPaperTextCoorGenerationDivider();
        hadSettings = settings != nullptr;
        if (raise) throw std::runtime_error("overlay failed");
    }
    int calls = 0;
    TQZRenderData received;
    TQZViewport viewport;
    int divider = 0;
    // Starts as true so that a false afterwards can only come from a DoRender call with null
    // settings.
    bool hadSettings = true;
    bool raise = false;
};

TEST_F(FastZoomTest, OverlaysDrawIntoTheBoxWithTheZoomWindow) {
    int surfaceId = -1;
    ASSERT_EQ(QZDirectXResources->CreateOffscreenPlainSurface(dx.get(), 64, 48, D3DFMT_X8R8G8B8,
                                                              D3DPOOL_DEFAULT, surfaceId),
              D3D_OK);
    // Declared before the magnifier, as is the list of raw pointers to them, so they are still
    // alive when it is destroyed.
    StubDetector first, second;
    // The raising detector is last in the list, so the checks after Render show the state left
    // behind by a failed overlay.
    second.raise = true;
    std::vector<TQZOverlayRenderer*> detectors = {&first, &second};
    TQZRect image{0, 0, 640, 480};
    TQZFastZoom zoom(dx.get(), true, 0.75, recordCursor);
    ASSERT_TRUE(zoom.Update(320, 240, surfaceId, &image, &source, &detectors));
    TQZViewport own = dx->GetDevice()->GetViewport();
    zoom.Render(false, false, false);
    EXPECT_EQ(first.calls, 1);
    // During the call the device's viewport is the box itself, so the overlay is confined to it.
    EXPECT_EQ(first.viewport, CreateViewPortFromRect(zoom.BoxRect));
    EXPECT_EQ(first.divider, 3);
    EXPECT_FALSE(first.hadSettings);
    EXPECT_FLOAT_EQ(first.received.DestRect.Left, float(zoom.BoxRect.Left));
    // The overlay gets the same picture fractions that the magnifier enlarges, which lets it place
    // its figures to match.
    EXPECT_FLOAT_EQ(first.received.ZoomWindow.Left, zoom.SourceRect.Left);
    EXPECT_FALSE(first.received.HideFigures);
    EXPECT_EQ(first.received.PictureSize, QPointF(0, 0));
    EXPECT_EQ(GetPaintPaperTextCoorGenerationDivider(), 8) << "back to the default, also after a raise";
    EXPECT_EQ(dx->GetDevice()->GetViewport(), own);
    // The frame is still drawn after an overlay raised.
    EXPECT_TRUE(
        PixelIs(dx->GetDevice()->ReadSurface(dx->BackBuffer), zoom.BoxRect.Left, zoom.BoxRect.Top, 0x808080));
}

TEST_F(FastZoomTest, ScreenPanelHandsEventsToItsOwner) {
    TQZScreenPanel panel;
    EXPECT_EQ(panel.size(), QSize(100, 100));
    EXPECT_FLOAT_EQ(panel.AspectRatio(), 4.0f / 3.0f);
    std::vector<std::string> events;
    panel.OnKeyDown = [&](int key) { events.push_back("down " + std::to_string(key)); };
    panel.OnKeyUp = [&](int key) { events.push_back("up " + std::to_string(key)); };
    panel.OnMouseLeave = [&] { events.push_back("leave"); };
    // sendEvent delivers at once and leaves ownership with the caller, so events on the stack are
    // fine and the list is filled when it returns.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &press);
    QCoreApplication::sendEvent(&panel, &release);
    panel.move(5000, 5000); // far from the cursor
    panel.CheckMouseLeave();
    EXPECT_EQ(events, (std::vector<std::string>{"down " + std::to_string(Qt::Key_Left),
                                                "up " + std::to_string(Qt::Key_Left), "leave"}));
    // Replaces the recording callback, so this comes after the list was compared. The exception
    // must stop inside CheckMouseLeave and not reach the caller.
    panel.OnMouseLeave = [] { throw std::runtime_error("owner failed"); };
    EXPECT_NO_THROW(panel.CheckMouseLeave());
    panel.SetAspectRatio(16.0f / 9.0f);
    EXPECT_FLOAT_EQ(panel.AspectRatio(), 16.0f / 9.0f);
}

} // namespace

} // namespace QZFastZoom_test
