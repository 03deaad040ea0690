// The card test over an injected capability record, and once over the real context under Xvfb.
#include "video/QZVideoCardValidation.h"

#include <optional>

#include "tests/foundation/DebugLogCapture.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "video/QZDirectX.h"

namespace QZVideoCardValidation_test {
using namespace qzgl;

namespace {

// Baseline that must validate as vcsOk with no function lost. Tests start from it and spoil chosen
// fields, so a changed result comes from those fields. The memory is in bytes: 512 << 20 is read
// back as 512 in TextureMemoryMB.
TQZVideoCardCaps FullCard() {
    TQZVideoCardCaps caps;
    caps.MaxTextureWidth = 8192;
    caps.MaxAnisotropy = 16;
    caps.TextureMemory = uint64_t(512) << 20;
    return caps;
}

// Runs the card test on made-up capabilities. SetUp saves the renderer's global variables before
// anything changes them, then initialises, enables the full function set and redirects message
// boxes into a list the tests can inspect.
class VideoCardTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedDirectXErrorBoxProc> m_scopedDirectXErrorBoxProc;
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        // The card test writes every unit variable of the renderer; each comes back when the test ends.
        m_installs.Keep(AdapterFormat);
        m_installs.Keep(DirectXFunctions);
        m_installs.Keep(DirectXValidated);
        m_installs.Keep(VideoPixelFormat);
        m_installs.Keep(YUVSurfaceFormat);
        m_installs.Keep(StretchRectFilter);
        m_installs.Keep(PolygonFillMode);
        m_installs.Keep(StencilSupported);
        m_installs.Keep(MaxAnisotropy);
        m_installs.Keep(TextureMemoryMB);
        m_installs.Keep(DestBlendFactor);
        InitalizeDirectX();
        // Validation takes bits out of this mask, so it has to start full for the losses to be
        // visible.
        DirectXFunctions = AllDirectXFunctions;
        m_scopedDirectXErrorBoxProc.emplace([this](const std::string& text) { boxes.push_back(text); });
    }
    void TearDown() override { FinalizeDirectX(); }
    // The lambda takes the place of the hardware query and reports success in every case. Even a
    // machine without Direct3D is described through a field of caps, not through the return value.
    TQZVideoCardState Run(const TQZVideoCardCaps& caps, bool showMessages = true) {
        return Validate_Video_Card(D3DFMT_X8R8G8B8, showMessages, [caps](TQZVideoCardCaps& out) {
            out = caps;
            return true;
        });
    }
    // Walks the functions by index, so expected lists must be in the order of
    // DirectXFunctionNames.
    static std::vector<std::string> Missing() {
        std::vector<std::string> names;
        for (int f = 0; f < kDirectXFunctionCount; ++f)
            if (!HasDirectXFunction(DirectXFunctions, TQZDirectXFunction(f)))
                names.push_back(DirectXFunctionNames[f]);
        return names;
    }
    std::vector<std::string> boxes;
};

// The losses do not simply grow as the card gets weaker: width 128 costs Draw Motioninfos but
// keeps both zooms, while 256 and 511 cost the zooms and keep Draw Motioninfos. Width 511 shows
// that one pixel short of 512 is still too narrow. A missing depth-stencil lowers the state
// without removing a function.
TEST_F(VideoCardTest, DeficitsRemoveTheirFunctions) {
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(TQZVideoCardCaps&);
        TQZVideoCardState state;
        std::vector<std::string> missing;
    } rows[] = {
        {"texture width 128",
         [](TQZVideoCardCaps& c) { c.MaxTextureWidth = 128; },
         vcsLowSupport,
         {"Draw Motioninfos", "Movement path"}},
        {"texture width 256",
         [](TQZVideoCardCaps& c) { c.MaxTextureWidth = 256; },
         vcsLowSupport,
         {"FastZoom", "VantriZoom", "Movement path"}},
        {"texture width 511",
         [](TQZVideoCardCaps& c) { c.MaxTextureWidth = 511; },
         vcsLowSupport,
         {"FastZoom", "VantriZoom", "Movement path"}},
        {"no non-power-of-two",
         [](TQZVideoCardCaps& c) { c.NonPow2Textures = false; },
         vcsLowSupport,
         {"FastZoom", "VantriZoom", "Draw Motioninfos", "Movement path"}},
        {"no render-target texture",
         [](TQZVideoCardCaps& c) { c.RenderTargetTexture = false; },
         vcsLowSupport,
         {"FastZoom", "VantriZoom", "Drag Images", "Image Previews", "Movement path"}},
        {"16 MiB",
         [](TQZVideoCardCaps& c) { c.TextureMemory = uint64_t(16) << 20; },
         vcsLowSupport,
         {DirectXFunctionNames[dxfMultipleLayouts]}},
        {"no depth-stencil", [](TQZVideoCardCaps& c) { c.DepthStencil = false; }, vcsLowSupport, {}},
        {"no hardware rasterization", [](TQZVideoCardCaps& c) { c.HardwareRasterization = false; },
         vcsCantMonitor,
         std::vector<std::string>(DirectXFunctionNames, DirectXFunctionNames + kDirectXFunctionCount)},
        {"full", [](TQZVideoCardCaps&) {}, vcsOk, {}},
    };
    for (const Row& row : rows) {
        // The mask is shared by the rows. Without this refill the "full" row would report every
        // function missing, since the row before it clears them all.
        DirectXFunctions = AllDirectXFunctions;
        TQZVideoCardCaps caps = FullCard();
        row.change(caps);
        EXPECT_EQ(Run(caps, false), row.state) << row.what;
        EXPECT_EQ(Missing(), row.missing) << row.what;
    }
    EXPECT_TRUE(boxes.empty()) << "no box without ShowMessages";
}

// Follows the globals the renderer reads after validation, first for a full card and then as
// capabilities are taken away.
TEST_F(VideoCardTest, UnitVariablesFollowTheCard) {
    EXPECT_EQ(Run(FullCard()), vcsOk);
    EXPECT_EQ(VideoPixelFormat, 4);
    EXPECT_EQ(YUVSurfaceFormat, D3DFMT_YUY2);
    EXPECT_EQ(TextureMemoryMB, 512u);
    EXPECT_EQ(MaxAnisotropy, 16u);
    EXPECT_EQ(PolygonFillMode, 0);
    EXPECT_TRUE(StencilSupported);
    EXPECT_TRUE(DirectXValidated);
    EXPECT_EQ(DestBlendFactor, uint32_t(D3DBLEND_DESTCOLOR));
    EXPECT_TRUE(boxes.empty());

    TQZVideoCardCaps caps = FullCard();
    caps.DepthStencil = false;
    EXPECT_EQ(Run(caps, false), vcsLowSupport);
    EXPECT_EQ(PolygonFillMode, 1);
    EXPECT_FALSE(StencilSupported);
    // DepthStencil is still false from the run above, so this run has both deficits, and the fill
    // mode goes from 1 to 2.
    caps.NonPow2Textures = false;
    Run(caps, false);
    EXPECT_EQ(PolygonFillMode, 2);

    // Starting again from the full card leaves just two deficits: without YUY2 conversion the
    // surface falls back to X8R8G8B8 and pixel format 2, and without destination-colour blending
    // the factor becomes D3DBLEND_ONE.
    caps = FullCard();
    caps.YUY2Conversion = false;
    caps.DestBlendColor = false;
    EXPECT_EQ(Run(caps, false), vcsLowSupport);
    EXPECT_EQ(VideoPixelFormat, 2);
    EXPECT_EQ(YUVSurfaceFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(DestBlendFactor, uint32_t(D3DBLEND_ONE));
}

// Each run must put its whole report into a single box. The closing sentence depends on the
// outcome: a list of lost functions, a note on emulation, or the notice of limited monitoring.
TEST_F(VideoCardTest, MessagesTellWhatIsMissingInOneBox) {
    TQZVideoCardCaps caps = FullCard();
    caps.MaxTextureWidth = 128;
    Run(caps);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Your videocard does not support the following features:\r\n"
                        "\r\n  \u2022 The maximal texture resolution is too low.\r\n\r\n"
                        "So the client program is unable to use the following function(s):\r\n"
                        "\r\n  \u2022 Draw Motioninfos\r\n  \u2022 Movement path");

    boxes.clear();
    // The width-128 run took two functions out of the mask, and they would otherwise still be
    // missing in this run.
    DirectXFunctions = AllDirectXFunctions;
    caps = FullCard();
    // This deficit removes no function, so the text ends with the emulation sentence instead of a
    // function list.
    caps.YUY2Conversion = false;
    Run(caps);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Your videocard does not support the following features:\r\n"
              "\r\n  \u2022 Hardware color conversion is not supported. The client program will emulate it "
              "by software.\r\n     This will significantly reduce performance. Please, upgrade your "
              "videocard.\r\n\r\n"
              "The client program can emulate this imperfections, but it reduces performance.");

    boxes.clear();
    caps = FullCard();
    caps.HardwareRasterization = false;
    EXPECT_EQ(Run(caps), vcsCantMonitor);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Your videocard does not support the following features:\r\n"
              "\r\n  \u2022 Cannot support hardware rasterization.\r\n\r\n"
              "So the client has highly limited monitoring functionality. (Monitoring available only in "
              "Contol Center)");
    EXPECT_EQ(DirectXFunctions, 0u);

    boxes.clear();
    caps = FullCard();
    // The rest of the card is full, so the desktop depth alone causes the refusal, and the box has
    // no feature list.
    caps.DesktopBitsPerPixel = 16;
    EXPECT_EQ(Run(caps), vcsCantMonitor);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Your desktop pixel format is not supported. Please change it to 32 bit.\r\n"
              "So the client has highly limited monitoring functionality. (Monitoring available only in "
              "Contol Center)");
    EXPECT_EQ(VideoPixelFormat, 2);
    EXPECT_EQ(Run(caps, false), vcsOk) << "the desktop is tested only with messages";

    // No context at all: the box comes even without ShowMessages.
    boxes.clear();
    caps.Direct3DAvailable = false;
    EXPECT_EQ(Run(caps, false), vcsCantMonitor);
    EXPECT_EQ(boxes, std::vector<std::string>{"Cannot create Direct3D."});
}

TEST_F(VideoCardTest, DisabledFunctionsAreBulletLines) {
    // The starting "x" shows that the call replaces the text instead of appending to it: with the
    // full mask from SetUp the result is empty.
    std::string text = "x";
    GetDisabledFunctions(text);
    EXPECT_EQ(text, "");
    // Clearing two bits gives two lines. Each begins with its own line break, so the text does not
    // end with one.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfDragImages) & ~DXF(dxfExportImages);
    GetDisabledFunctions(text);
    EXPECT_EQ(text, "\r\n  \u2022 Drag Images\r\n  \u2022 Export images");
}

TEST_F(VideoCardTest, TheRealContextUnderXvfbCanMonitor) {
    DebugLogCapture log;
    // Undoes the initialisation from SetUp, so that InitDirectX goes through its own start-up and
    // the log captures it.
    FinalizeDirectX();
    EXPECT_TRUE(InitDirectX());
    EXPECT_TRUE(log.Contains("Initializing DirectX..."));
    EXPECT_TRUE(log.Contains("Testing DirectX..."));
    EXPECT_TRUE(log.Contains("VideoCardState: vcsOk")) << log.Text() << (boxes.empty() ? "" : boxes[0]);
    // Reading boxes[0] is fine here because gtest evaluates the streamed message only on failure,
    // when the list has at least one entry.
    EXPECT_TRUE(boxes.empty()) << boxes[0];
    // The same value the full made-up card yields, so the real context also gets the YUY2 path.
    EXPECT_EQ(VideoPixelFormat, 4);
}

} // namespace

} // namespace QZVideoCardValidation_test
