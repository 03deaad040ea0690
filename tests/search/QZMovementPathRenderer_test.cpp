// The movement-path renderer: the equalised colour levels of density maps (CPU), and the composed picture on
// a real device under Xvfb: the veil, the colours over a still, the map filling the picture texel for texel,
// the blur and its fall-backs, the legend. The pictures are written beside the test's output.
#include "search/QZMovementPathRenderer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZImageShader.h"

namespace QZMovementPathRenderer_test {
namespace {

// A map of width x height counts.
struct Map {
    Map(int32_t w, int32_t h, std::vector<int32_t> values) : counts(std::move(values)) {
        image.Data = reinterpret_cast<uint8_t*>(counts.data());
        image.Width = w, image.Height = h, image.ScanLine = w * 4, image.PixelSizeInByte = 4;
    }
    std::vector<int32_t> counts;
    TQZMemImage image;
};

TEST(DensityLevels, EqualisationAndScaling) {
    struct Case {
        const char* name;
        std::vector<int32_t> counts;
        int32_t levels;
        std::vector<int32_t> pixels;
    };
    const std::vector<Case> cases = {
        {"zeros colour nothing", {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
        {"0 and 1: every passed pixel at the top", {0, 1, 0, 1}, 1, {0, 1, 0, 1}},
        {"equalised over passed pixels", {0, 1, 2, 4}, 4, {0, 1, 3, 4}},
        {"negative counts count as 0", {-5, 3, 0, -1}, 3, {0, 3, 0, 0}},
        {"above 65536 scaled by half", {0, 131072, 65536, 0}, 65536, {0, 65536, 32768, 0}},
    };
    for (const Case& c : cases) {
        Map map(2, 2, c.counts);
        const TQZDensityLevels got = ComputeDensityLevels(map.image);
        EXPECT_EQ(got.Levels, c.levels) << c.name;
        EXPECT_EQ(got.Pixels, c.pixels) << c.name;
    }
    // Red at the top, blue at the bottom, transparent for 0.
    EXPECT_EQ(DensityLevelColor(1, 1), 0xDCFF0000u);
    EXPECT_EQ(DensityLevelColor(0, 5), 0u);
    EXPECT_EQ(DensityLevelColor(1, 1000000) & 0x00FFFFFFu, 0x000000FFu);
}

TEST(DensityLevels, MapsTheRendererCannotReadGiveNothing) {
    Map wide(2, 2, {1, 2, 3, 4});
    wide.image.ScanLine = 12;
    EXPECT_EQ(ComputeDensityLevels(wide.image).Levels, 0);
    Map bytes(2, 2, {1, 2, 3, 4});
    bytes.image.PixelSizeInByte = 2;
    EXPECT_TRUE(ComputeDensityLevels(bytes.image).Pixels.empty());
    EXPECT_EQ(ComputeDensityLevels(TQZMemImage{}).Levels, 0);
}

class MovementPathRender : public ::testing::Test {
  protected:
    std::optional<TQZScopedDirectXErrorBoxProc> m_scopedDirectXErrorBoxProc;
    void SetUp() override {
        REQUIRE_GL_APP();
        m_scopedDirectXErrorBoxProc.emplace([](const std::string&) {});
        ASSERT_TRUE(dx.Open("movement path", 320, 240));
    }
    void TearDown() override { dx.reset(); }
    // A mid-grey YUYV still.
    static IQZImagePtr Grey(int32_t w, int32_t h) {
        IQZImagePtr image = CreateQZImageBySizeInPixels(4, w, h);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = image->GetPtrOfPixelRow(y);
            for (int32_t x = 0; x < w * 2; x += 2)
                row[x] = 128, row[x + 1] = 128;
        }
        return image;
    }
    // 64 x 48: a band of passages across the middle rows, busier towards the right.
    static Map Band() {
        std::vector<int32_t> counts(64 * 48, 0);
        for (int32_t y = 20; y < 28; ++y)
            for (int32_t x = 0; x < 64; ++x)
                counts[size_t(y * 64 + x)] = 1 + x * 10;
        return Map(64, 48, counts);
    }
    TQZTestDevice dx;
};

TEST_F(MovementPathRender, VeilAndColoursOverTheStill) {
    TQZMovementPathRenderer renderer(dx.get());
    Map band = Band();
    const IQZImagePtr still = Grey(160, 120);
    // Strength 100: the still unveiled; the colours added on the band.
    QImage open = renderer.Render(still, 0, 0.0, 160, 120, band.image);
    SaveTestPicture(open, "unveiled");
    ASSERT_EQ(open.size(), QSize(160, 120));
    EXPECT_TRUE(PixelIs(open, 80, 10, 0x808080, 6));
    const QRgb right = open.pixel(155, 60), left = open.pixel(3, 60);
    EXPECT_GT(qRed(right), 0xF0);       // the busiest passage turns red
    EXPECT_GT(qBlue(left), qRed(left)); // the rarest blue
    EXPECT_EQ(renderer.MaxValue, 631);
    EXPECT_EQ(renderer.Legend.size(), QSize(20, 120));
    EXPECT_GT(qRed(renderer.Legend.pixel(10, 1)), 0xC0);    // maximum on top
    EXPECT_GT(qBlue(renderer.Legend.pixel(10, 118)), 0xC0); // minimum at the bottom
    // Strength 0: black under the colours.
    QImage dark = renderer.Render(still, 0, 1.0, 160, 120, band.image);
    SaveTestPicture(dark, "veiled");
    EXPECT_TRUE(PixelIs(dark, 80, 10, 0x000000, 2));
    EXPECT_GT(qRed(dark.pixel(155, 60)), 0xA0);
    EXPECT_NE(renderer.DensityTexture, -1);
}

TEST_F(MovementPathRender, TheMapFillsThePictureTexelForTexel) {
    // Colours of levels over black (veil 1): green, yellow and red, each added at alpha 220.
    struct Case {
        const char* name;
        int32_t w, h;
        std::vector<int32_t> counts;
        std::vector<uint32_t> pixels;
    };
    const std::vector<Case> cases = {
        {"3 x 2, levels 0 0 2 2 3 4",
         3,
         2,
         {0, 0, 2, 2, 3, 4},
         {0x000000, 0x000000, 0x00DC00, 0x00DC00, 0xDCDC00, 0xDC0000}},
        {"a single passage",
         3,
         3,
         {0, 0, 0, 0, 1, 0, 0, 0, 0},
         {0x000000, 0x000000, 0x000000, 0x000000, 0xDC0000, 0x000000, 0x000000, 0x000000, 0x000000}},
    };
    for (const Case& c : cases) {
        TQZMovementPathRenderer renderer(dx.get());
        Map map(c.w, c.h, c.counts);
        const QImage picture = renderer.Render(nullptr, 0, 1.0, c.w, c.h, map.image);
        ASSERT_EQ(picture.size(), QSize(c.w, c.h)) << c.name;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                EXPECT_TRUE(PixelIs(picture, x, y, c.pixels[size_t(y * c.w + x)], 1)) << c.name;
    }
}

TEST_F(MovementPathRender, ZerosAndBufferLessMaps) {
    TQZMovementPathRenderer renderer(dx.get());
    Map band = Band();
    renderer.Render(nullptr, 0, 0.0, 64, 48, band.image);
    ASSERT_EQ(renderer.MaxValue, 631);
    // A map without a buffer keeps the maximum and draws no colours: black without a still.
    QImage none = renderer.Render(nullptr, 0, 0.0, 64, 48, TQZMemImage{});
    EXPECT_EQ(renderer.MaxValue, 631);
    EXPECT_EQ(renderer.DensityTexture, -1);
    EXPECT_TRUE(PixelIs(none, 32, 24, 0x000000));
    // A map of zeros: 0 levels, nothing coloured.
    Map zeros(64, 48, std::vector<int32_t>(64 * 48, 0));
    QImage plain = renderer.Render(Grey(64, 48), 0, 0.0, 64, 48, zeros.image);
    EXPECT_EQ(renderer.MaxValue, 0);
    EXPECT_TRUE(PixelIs(plain, 32, 24, 0x808080, 6));
}

TEST_F(MovementPathRender, BlurAndItsFallBacksGiveTheUnblurredCopy) {
    Map band = Band();
    TQZMovementPathRenderer renderer(dx.get());
    const QImage sharp = renderer.Render(nullptr, 0, 1.0, 64, 48, band.image);
    EXPECT_EQ(renderer.BlurPasses, 0);
    SaveTestPicture(sharp, "blur0");
    // Blur 4 passes 4 to the effect and smears the band's edge.
    const QImage blurred = renderer.Render(nullptr, 4, 1.0, 64, 48, band.image);
    SaveTestPicture(blurred, "blur4");
    if (dx->GetPixelShaderVersion() >= 0xFFFF0200u) {
        EXPECT_EQ(renderer.BlurPasses, 1);
        EXPECT_NE(blurred.pixel(32, 18), sharp.pixel(32, 18));
    }
    // The shader switch off, and an effect that does not load: the plain copy.
    renderer.ShaderEnabled = false;
    EXPECT_EQ(renderer.Render(nullptr, 4, 1.0, 64, 48, band.image), sharp);
    renderer.ShaderEnabled = true;
    // No effect file; an effect file that does not compile.
    const std::filesystem::path missing = std::filesystem::path(::testing::TempDir()) / "mpath-no-effect";
    const std::filesystem::path broken = std::filesystem::path(::testing::TempDir()) / "mpath-broken-effect";
    std::filesystem::create_directories(missing);
    std::filesystem::remove(missing / "QZSharpen.fx");
    std::filesystem::create_directories(broken);
    {
        FILE* file = std::fopen((broken / "QZSharpen.fx").string().c_str(), "w");
        ASSERT_TRUE(file);
        std::fputs("//@common\nthis is not a shader\n//@technique Blur\nvoid main() { nonsense }\n", file);
        std::fclose(file);
    }
    for (const auto& folder : {missing, broken}) {
        TQZScopedDataFolder scopedDataFolder(folder.string());
        TQZMovementPathRenderer noEffect(dx.get());
        EXPECT_TRUE(!noEffect.Shader || noEffect.Shader->EffectId == -1) << folder;
        const QImage copy = noEffect.Render(nullptr, 4, 1.0, 64, 48, band.image);
        EXPECT_EQ(noEffect.BlurPasses, 0) << folder;
        EXPECT_EQ(copy, sharp) << folder;
    }
}

} // namespace

} // namespace QZMovementPathRenderer_test
