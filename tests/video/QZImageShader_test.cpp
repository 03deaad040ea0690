// The image shader: uploads, the YUYV conversion, the sharpening effect and its parameters.
#include "video/QZImageShader.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "supportlib/qzimage.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZImageShader_test {
using namespace qzgl;

namespace {

// Checks how the image shader takes pixels in, converts them and puts them on the back buffer of a
// 64 x 32 test device, with and without the sharpening effect. Pixels go into a surface through an
// upload; from there they are either stretched straight to the back buffer or drawn as a textured
// quad through the effect. Expected YUYV colours come from the support library's own conversion,
// and the remaining pictures are small patterns computed in the tests. Failure paths are covered
// as well: low shader versions, missing or broken effect files, impossible sizes and a device
// reset.
class ImageShaderTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedDataFolder> m_scopedDataFolder;
    std::optional<TQZScopedDirectXErrorBoxProc> m_scopedDirectXErrorBoxProc;
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        m_installs.Keep(YUVSurfaceFormat);
        // The surface format is a global. YUY2 is the starting point here, and tests that upload
        // 32-bit pixels switch it to AdapterFormat themselves.
        YUVSurfaceFormat = D3DFMT_YUY2;
        m_scopedDataFolder.emplace(QZ_BINARY_DIR "/Data");
        // Error texts are collected in a list, so a test can count them and read their wording.
        m_scopedDirectXErrorBoxProc.emplace([this](const std::string& text) { boxes.push_back(text); });
        ASSERT_TRUE(dx.Open("shader", 64, 32));
        dx->Clear(0xFF000000);
    }
    void TearDown() override { dx.reset(); }
    QImage Picture() { return dx->GetDevice()->ReadSurface(dx->BackBuffer); }
    TQZTestDevice dx;
    std::vector<std::string> boxes;
};

// Eight colour bars of 8 pixels in YUYV, 64 x 8, made by the support library from RGB.
struct Bars {
    // Both images are created in the constructor and released in the destructor; Bars is their
    // only owner.
    kcr::CQZImage* yuyv = nullptr;
    kcr::CQZImage* rgb = nullptr;
    Bars() {
        const uint32_t colours[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                     0xFF00FF, 0xFF0000, 0x0000FF, 0x101010};
        rgb = kcr::D_QZIMAGE_CreateBySizeInPixels(kcr::kPixelFormatRGB, 64, 8);
        for (int y = 0; y < 8; ++y) {
            auto* row = static_cast<kcr::TRGB8*>(kcr::D_QZIMAGE_GetPtrOfPixelRow(rgb, y));
            for (int x = 0; x < 64; ++x) {
                uint32_t c = colours[x / 8];
                // The lowest byte, blue, is stored first: 0xFFFF00 becomes the bytes 00, FF, FF,
                // 0.
                row[x] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
            }
        }
        yuyv = kcr::D_QZIMAGE_Create();
        // The conversion works in place, so the RGB bars are copied first and the copy is switched
        // to YUYV. Afterwards rgb is overwritten with the way back, and so carries the same
        // conversion losses as the picture under test.
        kcr::D_QZIMAGE_Assign(yuyv, rgb);
        kcr::D_QZIMAGE_SetPixelFormat(yuyv, kcr::kPixelFormatYUYV);
        // What the support library itself makes of the YUYV picture.
        kcr::D_QZIMAGE_Assign(rgb, yuyv);
        kcr::D_QZIMAGE_SetPixelFormat(rgb, kcr::kPixelFormatRGB);
    }
    ~Bars() {
        kcr::D_QZIMAGE_Destroy(yuyv);
        kcr::D_QZIMAGE_Destroy(rgb);
    }
    // Packs the pixel as 0xRRGGBB, the layout in which PixelIs is given its colours.
    uint32_t Expected(int x, int y) const {
        auto* row = static_cast<const kcr::TRGB8*>(kcr::D_QZIMAGE_GetPtrOfPixelRow(rgb, y));
        return uint32_t(row[x].r) << 16 | uint32_t(row[x].g) << 8 | row[x].b;
    }
};

TEST_F(ImageShaderTest, YuyvBarsReadBackAsTheSupportLibraryConvertsThem) {
    Bars bars;
    TQZImageShader shader(dx.get(), QPoint(64, 8));
    ASSERT_TRUE(shader.ResourcesOK) << shader.ErrorText;
    IQZImagePtr frame = CreateQZImageBySizeInPixels(kcr::kPixelFormatYUYV, 64, 8);
    // YUYV takes two bytes per pixel, so a row of 64 is 128 bytes. Rows are copied one by one
    // because each image supplies its own row addresses.
    for (int y = 0; y < 8; ++y)
        std::memcpy(frame->GetPtrOfPixelRow(y), kcr::D_QZIMAGE_GetPtrOfPixelRow(bars.yuyv, y), 128);
    shader.UploadImage(frame, false);
    shader.StretchToBackBuffer(TQZFloatRect::Create(0, 0, 64, 8));
    QImage image = Picture();
    for (int bar = 0; bar < 8; ++bar) {
        // The middle of each bar (the library smooths chroma across bar edges).
        int x = bar * 8 + 4;
        EXPECT_TRUE(PixelIs(image, x, 3, bars.Expected(x, 3), 2)) << "bar " << bar;
    }
}

TEST_F(ImageShaderTest, RgbUploadsExactlyAndShortRowsFillTheStartOfEachRow) {
    YUVSurfaceFormat = AdapterFormat;
    TQZImageShader shader(dx.get(), QPoint(8, 4));
    ASSERT_TRUE(shader.ResourcesOK);
    std::vector<uint32_t> pixels(8 * 4);
    // Gives each pixel its own colour without a carry between channels: the last one, i = 31, is
    // 0x9B5D1F. A swapped row, column or channel would therefore show.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | uint32_t(i * 0x050301);
    // The arguments after the data are the number of rows and the bytes per row: 4 rows of 8
    // pixels at 4 bytes make 32.
    shader.UploadImageData(reinterpret_cast<const uint8_t*>(pixels.data()), 4, 32, false);
    shader.StretchToBackBuffer(TQZFloatRect::Create(0, 0, 8, 4));
    QImage image = Picture();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_TRUE(PixelIs(image, x, y, pixels[size_t(y * 8 + x)])) << x << "," << y;
    // Rows of 3 pixels, and more rows than the surface has: only the start of each row changes.
    std::vector<uint32_t> shortRows(3 * 10, 0xFFFFFFFF);
    // Ten rows are offered to a surface of four; the surplus ones must not be written.
    shader.UploadImageData(reinterpret_cast<const uint8_t*>(shortRows.data()), 10, 12, false);
    shader.StretchToBackBuffer(TQZFloatRect::Create(0, 0, 8, 4));
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 2, 3, 0xFFFFFF));
    // Column 3 is the first one past the short row. It still holds pixel 27 of the first upload,
    // which shows that an upload writes into the existing surface without clearing it.
    EXPECT_TRUE(PixelIs(image, 3, 3, pixels[3 * 8 + 3]));
    // Rows longer than the surface's are cut at its width.
    std::vector<uint32_t> longRows(16 * 4, 0xFF00FF00);
    shader.UploadImageData(reinterpret_cast<const uint8_t*>(longRows.data()), 4, 64, false);
    shader.StretchToBackBuffer(TQZFloatRect::Create(0, 0, 8, 4));
    EXPECT_TRUE(PixelIs(Picture(), 7, 3, 0x00FF00));
}

TEST_F(ImageShaderTest, SharpenParametersChooseTheTechnique) {
    TQZImageShader shader(dx.get(), QPoint(16, 16));
    shader.AddSharpenShader(0, 2.0f, 0.00005f);
    ASSERT_EQ(shader.GetShaderCount(), 1) << (boxes.empty() ? "" : boxes[0]);
    EXPECT_TRUE(shader.UseShader);
    // A borrowed pointer: the shader's list owns the object, so it must not be used after
    // RemoveSharpenShader below.
    auto* sharpen = static_cast<TQZSharpenShader*>(shader.Shaders[0].get());
    ASSERT_NE(sharpen->EffectId, -1);
    TQZGLEffect& effect = *QZDirectXResources->GetEffect(sharpen->EffectId)->Effect;
    for (const char* technique : {"Sharpen", "SharpenNoThreshold", "EdgeDetect", "GrayBlur", "Blur"})
        EXPECT_TRUE(effect.HasTechnique(technique)) << technique;
    struct {
        int mode;
        float threshold;
        const char* technique;
    } rows[] = {{0, 0.00005f, "SharpenNoThreshold"},
                {0, 0.0001f, "Sharpen"},
                {1, 0.1f, "EdgeDetect"},
                {2, 0.1f, "GrayBlur"},
                {7, 0.1f, "GrayBlur"}};
    // The first two rows enclose the limit: in mode 0 a threshold of 0.00005 counts as none, while
    // 0.0001 already selects the technique that applies it. The last row shows that a mode above 2
    // is handled like 2.
    for (auto& row : rows) {
        sharpen->SetParams(row.mode, 2.0f, row.threshold);
        // SetParams only takes the values; the technique is checked after ApplyParams, which gets
        // the texture size and the step of one texel, 1/16 in each direction.
        sharpen->ApplyParams(QPointF(16, 16), QPointF(1.0 / 16, 1.0 / 16), -1);
        EXPECT_EQ(sharpen->Technique(), row.technique) << row.mode << " " << row.threshold;
    }
    // The loop ended on GrayBlur, so the sharpening technique is selected again before its
    // parameters are looked up.
    effect.SetTechnique("Sharpen");
    for (const char* name : {"boost", "sharpen_noise_threshold", "texInc", "texSize", "OrigTex"})
        EXPECT_TRUE(effect.HasParameter(name)) << name;
    float value = 0;
    // Reads the value back from the effect itself, which proves that it got through and was not
    // just stored in the shader object.
    ASSERT_TRUE(effect.GetFloat("boost", value));
    EXPECT_EQ(value, 2.0f);
    // NaN keeps the old value; the mode becomes sharpen.
    shader.SetSharpenParams(std::nanf(""), 0.3f);
    EXPECT_EQ(sharpen->Boost, 2.0f);
    EXPECT_EQ(sharpen->NoiseThreshold, 0.3f);
    // The mode was still 7 from the last row of the table, so this 0 was set by SetSharpenParams.
    EXPECT_EQ(sharpen->Mode, 0);
    // The same rule the other way round: a NaN threshold leaves 0.3 in place while the boost
    // changes.
    shader.SetSharpenParams(5.0f, std::nanf(""));
    EXPECT_EQ(sharpen->Boost, 5.0f);
    EXPECT_EQ(sharpen->NoiseThreshold, 0.3f);
    shader.RemoveSharpenShader();
    EXPECT_EQ(shader.GetShaderCount(), 0);
    EXPECT_FALSE(shader.UseShader);
    // Removing the effect does not take the surface with it, so uploads and plain stretching can
    // go on.
    EXPECT_NE(shader.SurfaceId, -1);
}

TEST_F(ImageShaderTest, SharpeningOvershootsAnEdgeOnBothSides) {
    YUVSurfaceFormat = AdapterFormat;
    // A vertical edge: grey 80 on the left half, 160 on the right.
    std::vector<uint32_t> pixels(16 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            pixels[size_t(y * 16 + x)] = x < 8 ? 0xFF505050 : 0xFFA0A0A0;
    // Each run builds its own shader and clears the back buffer, so the sharpened picture cannot
    // contain anything left over from the plain one.
    auto run = [&](bool sharpen) {
        TQZImageShader shader(dx.get(), QPoint(16, 4));
        if (sharpen) shader.AddSharpenShader(0, 2.0f, 0);
        EXPECT_EQ(shader.UseShader, sharpen);
        shader.UploadImageData(reinterpret_cast<const uint8_t*>(pixels.data()), 4, 64, false);
        dx->Clear(0xFF000000);
        if (sharpen) {
            // With point sampling and a quad shifted by half a pixel, each texel lands on exactly
            // one pixel, as Direct3D 9 puts pixel centres on whole coordinates. Without this,
            // blending between neighbours would blur the edge being measured.
            dx->SetLinearFiltering(false);
            shader.DrawTexture(TQZFloatRect::Create(-0.5f, -0.5f, 15.5f, 3.5f));
        } else {
            shader.StretchToBackBuffer(TQZFloatRect::Create(0, 0, 16, 4));
        }
        return Picture();
    };
    QImage plain = run(false), sharp = run(true);
    EXPECT_TRUE(PixelIs(plain, 7, 1, 0x505050));
    EXPECT_TRUE(PixelIs(plain, 8, 1, 0xA0A0A0));
    // Pixel 7 is the last dark one and must fall below 70 from 80; pixel 8, the first light one,
    // must rise above 170 from 160.
    EXPECT_LT(qRed(sharp.pixel(7, 1)), 0x50 - 10) << SaveTestPicture(sharp, "sharpened");
    EXPECT_GT(qRed(sharp.pixel(8, 1)), 0xA0 + 10);
    // Pixel 2 is well away from the edge, where its neighbours have the same grey and there is no
    // difference to amplify.
    EXPECT_TRUE(PixelIs(sharp, 2, 1, 0x505050, 1)) << "flat areas stay";
}

TEST_F(ImageShaderTest, WithoutShaderSupportOrFileThePlainPathStays) {
    TQZImageShader shader(dx.get(), QPoint(16, 16));
    // Pixel shader version 1.4 in Direct3D's encoding, with the major number in the second lowest
    // byte. The effect is refused and no entry is added.
    dx->Caps.PixelShaderVersion = 0xFFFF0104;
    shader.AddSharpenShader(0, 2, 0.1f);
    EXPECT_EQ(shader.GetShaderCount(), 0);
    EXPECT_FALSE(shader.UseShader);
    // Back to version 3.0, so that the next refusal can only be due to the missing file.
    dx->Caps.PixelShaderVersion = 0xFFFF0300;
    TQZScopedDataFolder noEffectFolder(::testing::TempDir() + "/no-effect-here");
    shader.AddSharpenShader(0, 2, 0.1f);
    EXPECT_EQ(shader.GetShaderCount(), 0);

    // A file that does not compile: the compiler's messages in a box, listed with EffectId -1, the quad drawn
    // without effect.
    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "broken-effect";
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the shader reads it.
    std::ofstream(dir / "QZSharpen.fx") << "//@technique Sharpen\nvoid main() { this does not compile; }\n";
    TQZScopedDataFolder brokenEffectFolder(dir.string());
    shader.AddSharpenShader(0, 2, 0.1f);
    // Unlike a missing file, one that fails to compile does add an entry, and UploadImageData and
    // DrawTexture still have to work with it.
    ASSERT_EQ(shader.GetShaderCount(), 1);
    EXPECT_EQ(static_cast<TQZSharpenShader*>(shader.Shaders[0].get())->EffectId, -1);
    // One box for all three attempts: the low version and the missing file were passed over
    // without a message.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Technique Sharpen"), std::string::npos);
    std::vector<uint32_t> picture(16 * 16, 0xFF336699);
    YUVSurfaceFormat = AdapterFormat;
    shader.UploadImageData(reinterpret_cast<const uint8_t*>(picture.data()), 16, 64, false);
    dx->Clear(0xFF000000);
    dx->SetLinearFiltering(false);
    shader.DrawTexture(TQZFloatRect::Create(-0.5f, -0.5f, 15.5f, 15.5f));
    QImage image = Picture();
    // Opposite corners are checked, so a quad that is shifted or too small would be noticed.
    EXPECT_TRUE(PixelIs(image, 0, 0, 0x336699)) << "the picture, drawn without the effect";
    EXPECT_TRUE(PixelIs(image, 15, 15, 0x336699));
    std::filesystem::remove_all(dir);
}

TEST_F(ImageShaderTest, ResourcesAndTheirErrors) {
    TQZImageShader shader(dx.get());
    // With nothing created before, a zero side leaves the shader without a surface and with size 0
    // x 0. Further down the same call on a working shader keeps what it has.
    shader.ReCreateResources(QPoint(0, 10), false);
    EXPECT_FALSE(shader.ResourcesOK);
    EXPECT_EQ(shader.SurfaceId, -1);
    EXPECT_EQ(shader.Size, QPoint(0, 0));
    shader.ReCreateResources(QPoint(16, 8), false);
    EXPECT_TRUE(shader.ResourcesOK);
    shader.ReCreateResources(QPoint(0, 8), false);
    EXPECT_TRUE(shader.ResourcesOK) << "a zero side changes nothing";
    EXPECT_EQ(shader.Size, QPoint(16, 8));
    // A width of 1048576 is more than the device can create, so this request fails and, unlike a
    // zero side, does clear ResourcesOK.
    shader.ReCreateResources(QPoint(1 << 20, 8), false);
    EXPECT_FALSE(shader.ResourcesOK);
    // Searching backwards from position 0 finds the text only at the very start, so the message
    // must begin with this prefix; what follows it may vary.
    EXPECT_EQ(shader.ErrorText.rfind("Error!\n\rProc: ReCreateResources()\n\rMessage: ", 0), 0u)
        << shader.ErrorText;
}

TEST_F(ImageShaderTest, ADestroyedShaderLeavesNoHandlerForTheNextReset) {
    // Counted relative to the start, since the device may already have handlers of its own.
    size_t before = dx->Notifications.size();
    {
        TQZImageShader shader(dx.get(), QPoint(8, 8));
        EXPECT_EQ(dx->Notifications.size(), before + 1);
    }
    EXPECT_EQ(dx->Notifications.size(), before);
    // Makes the device report that it needs a reset. A handler left by the destroyed shader would
    // be called on a dead object during CheckDeviceLost.
    dx->GetDevice()->SetLostStateForTest(D3DERR_DEVICENOTRESET);
    EXPECT_EQ(dx->CheckDeviceLost(), 1);
}

} // namespace

namespace {

// What a camera's client settings do with its pane's shader ("Sharpen": Enabled, Power, Threshold); the
// camera class itself comes later.
void ApplyCameraSharpen(TQZImageShader& shader, bool enabled, float power, float threshold) {
    if (enabled) {
        // Updating the existing entry keeps repeated settings from stacking a second sharpening
        // pass on the first.
        if (shader.GetShaderCount() > 0)
            shader.SetSharpenParams(power, threshold);
        else
            shader.AddSharpenShader(0, power, threshold);
    } else {
        shader.RemoveSharpenShader();
    }
}

TEST_F(ImageShaderTest, CameraSettingsSwitchSharpeningOnAndOff) {
    TQZImageShader shader(dx.get(), QPoint(16, 16));
    ApplyCameraSharpen(shader, true, 2.0f, 0.1f);
    ASSERT_EQ(shader.GetShaderCount(), 1);
    auto* sharpen = static_cast<TQZSharpenShader*>(shader.Shaders[0].get());
    // The sharpen pointer taken above stays valid across this call because the object is changed
    // in place, not replaced.
    ApplyCameraSharpen(shader, true, 3.0f, 0.2f);
    EXPECT_EQ(shader.GetShaderCount(), 1) << "the existing shader takes the new values";
    EXPECT_EQ(sharpen->Boost, 3.0f);
    EXPECT_EQ(sharpen->NoiseThreshold, 0.2f);
    EXPECT_TRUE(shader.UseShader);
    EXPECT_NE(shader.TextureId, -1);
    // When switching off, power and threshold are ignored, so the zeros have no effect.
    ApplyCameraSharpen(shader, false, 0, 0);
    EXPECT_EQ(shader.GetShaderCount(), 0);
    EXPECT_FALSE(shader.UseShader);
    // The texture is there only for the effect and goes with it, while the surface stays for the
    // plain path.
    EXPECT_EQ(shader.TextureId, -1);
    EXPECT_NE(shader.SurfaceId, -1);
}

} // namespace

} // namespace QZImageShader_test
