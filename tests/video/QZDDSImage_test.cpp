// DDS files as map textures: uncompressed layouts by their masks, the three block-compressed ones, refusals
// of files that are short or of an unknown layout, and the resource table loading them (and 16-bit formats)
// into textures.
#include "video/QZDDSImage.h"

#include <QBuffer>
#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

constexpr uint32_t kFourCCFlag = 0x4, kRgb = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000;

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

uint32_t FourCC(const char* text) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// A DDS file: magic, the 124-byte header with its 32-byte pixel format, then the top level's bytes.
struct Format {
    uint32_t flags = 0, fourCC = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
};
std::vector<uint8_t> Dds(uint32_t width, uint32_t height, const Format& f,
                         const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> bytes{'D', 'D', 'S', ' '};
    Put32(bytes, 124);
    Put32(bytes, 0x1007); // caps, height, width, pixel format
    Put32(bytes, height);
    Put32(bytes, width);
    for (int i = 0; i < 3 + 11; ++i)
        Put32(bytes, 0); // pitch, depth, mip count, reserved
    Put32(bytes, 32);
    for (uint32_t v : {f.flags, f.fourCC, f.bits, f.r, f.g, f.b, f.a})
        Put32(bytes, v);
    Put32(bytes, 0x1000); // caps: texture
    for (int i = 0; i < 4; ++i)
        Put32(bytes, 0);
    EXPECT_EQ(bytes.size(), 128u);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// A 4 x 4 colour block: two 5:6:5 end colours and 2-bit indices, texel 0 in the lowest bits.
std::vector<uint8_t> ColourBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
    std::vector<uint8_t> block{uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8)};
    Put32(block, indices);
    return block;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DDSImageTest, DecodesUncompressedAndBlockCompressedLayouts) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Format xrgb{kRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    const Format rgb24{kRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    const Format r5g6b5{kRgb, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
    const Format a8l8{kLuminance | kAlphaPixels, 0, 16, 0xFF, 0, 0, 0xFF00};
    const Format dxt1{kFourCCFlag, FourCC("DXT1")}, dxt3{kFourCCFlag, FourCC("DXT3")},
        dxt5{kFourCCFlag, FourCC("DXT5")};
    struct Probe {
        int x, y;
        uint32_t argb;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        int width, height;
        std::vector<Probe> probes;
    } rows[] = {
        {"A8R8G8B8",
         Dds(2, 1, argb, {0x33, 0x22, 0x11, 0x80, 0x66, 0x55, 0x44, 0xFF}),
         2,
         1,
         {{0, 0, 0x80112233}, {1, 0, 0xFF445566}}},
        {"X8R8G8B8 reads opaque", Dds(1, 1, xrgb, {0x33, 0x22, 0x11, 0x00}), 1, 1, {{0, 0, 0xFF112233}}},
        {"R8G8B8", Dds(1, 1, rgb24, {0x33, 0x22, 0x11}), 1, 1, {{0, 0, 0xFF112233}}},
        {"R5G6B5",
         Dds(3, 1, r5g6b5, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}),
         3,
         1,
         {{0, 0, 0xFFFF0000}, {1, 0, 0xFF00FF00}, {2, 0, 0xFF0000FF}}},
        {"A8L8", Dds(1, 1, a8l8, {0x40, 0x80}), 1, 1, {{0, 0, 0x80404040}}},
        // Red and blue ends with the four indices 0, 1, 2, 3 in the first row: the thirds between them.
        {"DXT1 four colours",
         Dds(4, 4, dxt1, ColourBlock(0xF800, 0x001F, 0xE4)),
         4,
         4,
         {{0, 0, 0xFFFF0000},
          {1, 0, 0xFF0000FF},
          {2, 0, 0xFFAA0055},
          {3, 0, 0xFF5500AA},
          {3, 3, 0xFFFF0000}}},
        // The first end not above the second: the half way colour and transparent black.
        {"DXT1 three colours",
         Dds(4, 4, dxt1, ColourBlock(0x001F, 0xF800, 0xE4)),
         4,
         4,
         {{2, 0, 0xFF7F007F}, {3, 0, 0x00000000}}},
        // Explicit 4-bit alpha: texel 0 takes 0xF, texel 1 takes 0x8.
        {"DXT3",
         Dds(4, 4, dxt3, Join({0x8F, 0, 0, 0, 0, 0, 0, 0}, ColourBlock(0xFFFF, 0xFFFF, 0))),
         4,
         4,
         {{0, 0, 0xFFFFFFFF}, {1, 0, 0x88FFFFFF}, {2, 0, 0x00FFFFFF}}},
        // Alpha ends 255 and 0 with indices 0, 1, 2, 7: 255, 0, 6/7 and 1/7 of 255.
        {"DXT5",
         Dds(4, 4, dxt5, Join({0xFF, 0x00, 0x88, 0x0E, 0, 0, 0, 0}, ColourBlock(0xFFFF, 0xFFFF, 0))),
         4,
         4,
         {{0, 0, 0xFFFFFFFF}, {1, 0, 0x00FFFFFF}, {2, 0, 0xDAFFFFFF}, {3, 0, 0x24FFFFFF}}},
        // A picture smaller than a block keeps its own size.
        {"DXT1 of 2 x 3",
         Dds(2, 3, dxt1, ColourBlock(0xF800, 0x001F, 0x00000010)),
         2,
         3,
         {{0, 0, 0xFFFF0000}, {0, 2, 0xFFFF0000}, {1, 0, 0xFFFF0000}}},
    };
    for (const Row& row : rows) {
        QImage image;
        ASSERT_TRUE(IsDDSData(row.file.data(), row.file.size())) << row.name;
        ASSERT_TRUE(LoadDDSImage(row.file.data(), row.file.size(), image)) << row.name;
        EXPECT_EQ(image.width(), row.width) << row.name;
        EXPECT_EQ(image.height(), row.height) << row.name;
        for (const Probe& p : row.probes)
            EXPECT_EQ(image.pixel(p.x, p.y), p.argb) << row.name << " at " << p.x << ", " << p.y;
    }
}

TEST(DDSImageTest, RefusesWhatIsNotAWholeFileOfAKnownLayout) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Format dxt1{kFourCCFlag, FourCC("DXT1")};
    std::vector<uint8_t> wrongSize = Dds(1, 1, argb, {0, 0, 0, 0});
    wrongSize[4] = 100;
    std::vector<uint8_t> wrongFormatSize = Dds(1, 1, argb, {0, 0, 0, 0});
    wrongFormatSize[76] = 24;
    std::vector<uint8_t> cut = Dds(1, 1, argb, {});
    cut.resize(100);
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
    } rows[] = {
        {"not a DDS file", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}},
        {"header size not 124", wrongSize},
        {"pixel format size not 32", wrongFormatSize},
        {"header cut short", cut},
        {"pixels cut short", Dds(2, 2, argb, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"blocks cut short", Dds(8, 4, dxt1, ColourBlock(0, 0, 0))},
        {"no width", Dds(0, 1, argb, {})},
        {"side beyond 16384", Dds(16385, 1, argb, std::vector<uint8_t>(16385 * 4))},
        {"DX10 extension", Dds(1, 1, {kFourCCFlag, FourCC("DX10")}, std::vector<uint8_t>(64))},
        {"12-bit pixels", Dds(1, 1, {kRgb, 0, 12, 0xF00, 0xF0, 0xF, 0}, {0, 0})},
        {"no layout flags", Dds(1, 1, {0, 0, 32, 0, 0, 0, 0}, {0, 0, 0, 0})},
    };
    for (const Row& row : rows) {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(0xFF123456);
        EXPECT_FALSE(LoadDDSImage(row.file.data(), row.file.size(), image)) << row.name;
        EXPECT_EQ(image.pixel(0, 0), 0xFF123456u) << row.name << ": the picture is left as it was";
    }
    EXPECT_FALSE(IsDDSData(nullptr, 200));
}

TEST(DDSImageTest, TheResourceTableLoadsDDSFilesAndSixteenBitTiles) {
    REQUIRE_GL_APP();
    InitalizeDirectX();
    DirectXValidated = true;
    {
        TQZDirectX dx(nullptr, 0, "dds", false, 16, 16, false, false);
        ASSERT_TRUE(dx.Usable) << dx.ErrorText;
        // A map texture file, read as A8R8G8B8 at its own (power-of-two) size.
        const Format dxt1{kFourCCFlag, FourCC("DXT1")};
        const auto file = Dds(4, 4, dxt1, ColourBlock(0xF800, 0x001F, 0xE4));
        const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "Map_Test.dds";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        int id = -1;
        ASSERT_EQ(QZDirectXResources->CreateTextureFromFile(&dx, path.string(), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                                            0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id),
                  D3D_OK);
        TQZGLTexturePtr texture = QZDirectXResources->GetTexture(id)->Texture;
        ASSERT_EQ(texture->Width(), 4u);
        TQZLockedRect locked;
        ASSERT_EQ(texture->LockRect(0, locked), D3D_OK);
        uint32_t first[4];
        std::memcpy(first, locked.Bits, sizeof(first));
        texture->UnlockRect(0);
        EXPECT_EQ(first[0], 0xFFFF0000u);
        EXPECT_EQ(first[2], 0xFFAA0055u);
        QZDirectXResources->ReleaseTexture(id);
        std::filesystem::remove(path);
        // A JPEG tile in R5G6B5 with a full mip chain, as the map's picture tiles are made.
        QImage tile(64, 64, QImage::Format_RGB32);
        tile.fill(qRgb(200, 100, 50));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(tile.save(&buffer, "JPG", 95));
        ASSERT_EQ(QZDirectXResources->CreateTextureFromMemory(&dx, 64, 64, jpeg.constData(),
                                                              uint32_t(jpeg.size()), D3DFMT_R5G6B5, 0, id),
                  D3D_OK);
        texture = QZDirectXResources->GetTexture(id)->Texture;
        EXPECT_EQ(texture->LevelCount(), 7u);
        EXPECT_EQ(QZDirectXResources->GetTexture(id)->Format, D3DFMT_R5G6B5)
            << "the record keeps the asked format";
        texture.reset();
        QZDirectXResources->ReleaseTexture(id);
    }
    FinalizeDirectX();
    DirectXValidated = false;
}

} // namespace
