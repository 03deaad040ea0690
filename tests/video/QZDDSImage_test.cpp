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
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZDDSImage_test {
using namespace qzgl;

namespace {

// Bits of the pixel format's flags field. The value 0x20000 appears again in Dds as a bit of the
// header's own flags, where it announces a mip count; the two fields are separate.
constexpr uint32_t kFourCCFlag = 0x4, kRgb = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000;

// Writes the lowest byte first, as DDS files store numbers. A texel 0xFF112233 becomes 33 22 11
// FF, which is why the pixel bytes in the tables below read blue, green, red, alpha.
void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

// Puts the first letter in the lowest byte, so that Put32 writes the letters in reading order:
// "DXT1" is 0x31545844 and lands in the file as D, X, T, 1. The casts to uint8_t keep a negative
// char from spreading its sign into the higher bytes. The text needs at least four characters.
uint32_t FourCC(const char* text) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// A DDS file: magic, the 124-byte header with its 32-byte pixel format, then the top level's bytes.
struct Format {
    // The order is that of the file, and Dds writes the fields in this order. The tests fill them
    // by position, so a block-compressed format names its flag and code and leaves the masks at 0.
    uint32_t flags = 0, fourCC = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
};
// A mip count above 0 sets the header's mip-count flag; caps2 marks cube maps and volumes.
std::vector<uint8_t> Dds(uint32_t width, uint32_t height, const Format& f, const std::vector<uint8_t>& pixels,
                         uint32_t mipCount = 0, uint32_t caps2 = 0) {
    // Nothing here compares the pixel bytes with the size or the mip count, so a test can also
    // build files that are too short or contradict themselves.
    std::vector<uint8_t> bytes{'D', 'D', 'S', ' '};
    Put32(bytes, 124);
    Put32(bytes, 0x1007 | (mipCount ? 0x20000 : 0)); // caps, height, width, pixel format (, mip count)
    // Height comes before width in the header, the reverse of this function's parameters.
    Put32(bytes, height);
    Put32(bytes, width);
    // With no pitch given, a reader has to work out the row length itself: three 16-bit texels
    // make 6 bytes.
    Put32(bytes, 0); // pitch
    Put32(bytes, 0); // depth
    Put32(bytes, mipCount);
    for (int i = 0; i < 11; ++i)
        Put32(bytes, 0); // reserved
    // This size field lies at byte 76: 4 of magic, 28 for the seven numbers and 44 reserved. The
    // refusal test patches that byte, and byte 4 for the header's size.
    Put32(bytes, 32);
    for (uint32_t v : {f.flags, f.fourCC, f.bits, f.r, f.g, f.b, f.a})
        Put32(bytes, v);
    Put32(bytes, 0x1000); // caps: texture
    Put32(bytes, caps2);
    for (int i = 0; i < 3; ++i)
        Put32(bytes, 0);
    // Guards the offsets the tests count on: the magic and 31 numbers of 4 bytes make 128.
    EXPECT_EQ(bytes.size(), 128u);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// A 4 x 4 colour block: two 5:6:5 end colours and 2-bit indices, texel 0 in the lowest bits.
std::vector<uint8_t> ColourBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
    // The end colours are stored low byte first as well, so pure red, 0xF800, becomes 00 F8.
    std::vector<uint8_t> block{uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8)};
    Put32(block, indices);
    return block;
}

// Used to put the 8 alpha bytes of a DXT3 or DXT5 block before its 8 colour bytes. The first list
// is taken by value, so the caller's copy is unchanged.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row gives a file and the texels expected from it. The expected values are written out by
// hand instead of being computed, so an error in a decoder cannot repeat itself in the test.
TEST(DDSImageTest, DecodesUncompressedAndBlockCompressedLayouts) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Format xrgb{kRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    const Format rgb24{kRgb, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    const Format r5g6b5{kRgb, 0, 16, 0xF800, 0x07E0, 0x001F, 0};
    // The luminance mask sits in the red field. The bytes 40 80 form 0x8040: luminance 0x40,
    // repeated in red, green and blue, and alpha 0x80.
    const Format a8l8{kLuminance | kAlphaPixels, 0, 16, 0xFF, 0, 0, 0xFF00};
    const Format dxt1{kFourCCFlag, FourCC("DXT1")}, dxt3{kFourCCFlag, FourCC("DXT3")},
        dxt5{kFourCCFlag, FourCC("DXT5")};
    struct Probe {
        int x, y;
        uint32_t argb;
    };
    // Indices 0xE4 are 11 10 01 00 in bits, so texels 0 to 3 take entries 0 to 3. Two thirds of
    // 255 is 170 (0xAA), one third 85 (0x55), and the half way value 127 (0x7F). A DXT3 alpha of 8
    // widens to 0x88. The DXT5 index bytes 88 0E hold 0, 1, 2, 7 in three bits each, and 6/7 and
    // 1/7 of 255 are cut down to 218 (0xDA) and 36 (0x24). In the 2 x 3 picture the blue texel is
    // in column 2, outside the picture.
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
        // Some probes expect a colour under an alpha of 0, such as 0x00FFFFFF. The decoded picture
        // therefore has to keep colour and alpha apart; a premultiplied one would lose the white.
        QImage image;
        ASSERT_TRUE(IsDDSData(row.file.data(), row.file.size())) << row.name;
        ASSERT_TRUE(LoadDDSImage(row.file.data(), row.file.size(), image)) << row.name;
        EXPECT_EQ(image.width(), row.width) << row.name;
        EXPECT_EQ(image.height(), row.height) << row.name;
        for (const Probe& p : row.probes)
            EXPECT_EQ(image.pixel(p.x, p.y), p.argb) << row.name << " at " << p.x << ", " << p.y;
    }
}

// In most rows one thing is wrong and the rest fits, so that the named fault is what causes the
// refusal. The picture of 16385 texels, for example, comes with all its bytes.
TEST(DDSImageTest, RefusesWhatIsNotAWholeFileOfAKnownLayout) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Format dxt1{kFourCCFlag, FourCC("DXT1")};
    std::vector<uint8_t> wrongSize = Dds(1, 1, argb, {0, 0, 0, 0});
    // Changes the low byte of the header's size from 124 to 100.
    wrongSize[4] = 100;
    std::vector<uint8_t> wrongFormatSize = Dds(1, 1, argb, {0, 0, 0, 0});
    // Changes the low byte of the pixel format's size from 32 to 24.
    wrongFormatSize[76] = 24;
    std::vector<uint8_t> cut = Dds(1, 1, argb, {});
    // Leaves 100 of the 128 header bytes, so the file ends inside the header although its magic is
    // right.
    cut.resize(100);
    // The short rows in numbers: 2 x 2 texels of 32 bits need 16 bytes and get 8; 8 x 4 in DXT1
    // needs two blocks of 8 bytes and gets one. An 8 x 8 DXT1 chain of three levels needs 32 + 8 +
    // 8, since a 2 x 2 level still takes a whole block, and gets 39. A 4 x 4 picture has three
    // levels at most, so a count of 4 is refused even with bytes to spare.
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
        // 4 x 4 with three levels needs 64 + 16 + 4 bytes.
        {"mip levels past the end", Dds(4, 4, argb, std::vector<uint8_t>(64 + 16), 3)},
        {"mip count beyond a full chain", Dds(4, 4, argb, std::vector<uint8_t>(64 + 16 + 4 + 4), 4)},
        {"huge mip count", Dds(4, 4, argb, std::vector<uint8_t>(64), 0xFFFFFFFF)},
        {"block levels past the end", Dds(8, 8, dxt1, std::vector<uint8_t>(32 + 7), 3)},
        {"cube map", Dds(1, 1, argb, std::vector<uint8_t>(6 * 4), 0, 0xFE00)},
        {"volume", Dds(1, 1, argb, std::vector<uint8_t>(4), 0, 0x200000)},
    };
    for (const Row& row : rows) {
        // Filled with a known colour first, so that a loader which writes to the picture before it
        // finds the fault is noticed.
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(0xFF123456);
        EXPECT_FALSE(LoadDDSImage(row.file.data(), row.file.size(), image)) << row.name;
        EXPECT_EQ(image.pixel(0, 0), 0xFF123456u) << row.name << ": the picture is left as it was";
    }
    // The length claims 200 bytes, so the null pointer has to be checked by itself and not through
    // the length.
    EXPECT_FALSE(IsDDSData(nullptr, 200));
}

TEST(DDSImageTest, TheResourceTableLoadsDDSFilesAndSixteenBitTiles) {
    REQUIRE_GL_APP();
    {
        // Declared before the texture reference in this block, so the device is destroyed after
        // it.
        TQZTestDevice dx;
        ASSERT_TRUE(dx.Open("dds", 16, 16));
        // A map texture file, read as A8R8G8B8 at its own (power-of-two) size.
        const Format dxt1{kFourCCFlag, FourCC("DXT1")};
        // The same block as in the decoding test: texel 0 is red and texel 2 is two thirds red,
        // one third blue.
        const auto file = Dds(4, 4, dxt1, ColourBlock(0xF800, 0x001F, 0xE4));
        const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "Map_Test.dds";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        int id = -1;
        ASSERT_EQ(QZDirectXResources->CreateTextureFromFile(dx.get(), path.string(), D3DX_DEFAULT,
                                                            D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_MANAGED, id),
                  D3D_OK);
        TQZGLTexturePtr texture = QZDirectXResources->GetTexture(id)->Texture;
        ASSERT_EQ(texture->Width(), 4u);
        TQZLockedRect locked;
        ASSERT_EQ(texture->LockRect(0, locked), D3D_OK);
        uint32_t first[4];
        // Copies the first row of four texels out while the level is locked; the pointer in locked
        // is not to be used after UnlockRect.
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
        ASSERT_EQ(QZDirectXResources->CreateTextureFromMemory(dx.get(), 64, 64, jpeg.constData(),
                                                              uint32_t(jpeg.size()), D3DFMT_R5G6B5, 0, id),
                  D3D_OK);
        texture = QZDirectXResources->GetTexture(id)->Texture;
        // 64, 32, 16, 8, 4, 2 and 1: a level count of 0 in the call asks for the whole chain.
        EXPECT_EQ(texture->LevelCount(), 7u);
        EXPECT_EQ(QZDirectXResources->GetTexture(id)->Format, D3DFMT_R5G6B5)
            << "the record keeps the asked format";
        texture.reset();
        QZDirectXResources->ReleaseTexture(id);
    }
}

// Every row has the same 21 texels behind its header, so the mip count alone decides how many
// levels come back. A count of 0 or 1 gives the top level and ignores the rest.
TEST(DDSImageTest, ReadsTheLevelsTheFileHolds) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    // 4 x 4 red, 2 x 2 green, 1 x 1 blue.
    std::vector<uint8_t> pixels;
    // The first element names std::pair so that the list's type can be deduced; the braces after
    // it convert to that type. The counts are the texels of each level: 4 x 4, 2 x 2 and 1 x 1.
    for (auto [count, texel] : {std::pair{16, 0xFFFF0000u}, {4, 0xFF00FF00u}, {1, 0xFF0000FFu}})
        for (int i = 0; i < count; ++i)
            Put32(pixels, texel);
    struct Row {
        const char* name;
        uint32_t mipCount;
        size_t levels;
    } rows[] = {
        {"no mip count", 0, 1}, {"a count of 1", 1, 1}, {"two of three", 2, 2}, {"the full chain", 3, 3}};
    for (const Row& row : rows) {
        std::vector<QImage> levels;
        // The file is a temporary that lives until the call returns, so its length is given as the
        // header's 128 bytes plus the pixels.
        ASSERT_TRUE(LoadDDSLevels(Dds(4, 4, argb, pixels, row.mipCount).data(), 128 + pixels.size(), levels))
            << row.name;
        ASSERT_EQ(levels.size(), row.levels) << row.name;
        const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
        for (size_t i = 0; i < levels.size(); ++i) {
            // Halves with each level: 4, 2, 1.
            EXPECT_EQ(levels[i].width(), 4 >> i) << row.name;
            EXPECT_EQ(levels[i].pixel(0, 0), colours[i]) << row.name << " level " << i;
        }
    }
    // A 4 x 1 picture keeps halving its width down to 1 x 1 (three levels).
    std::vector<QImage> levels;
    // The levels are 4 x 1, 2 x 1 and 1 x 1, hence 4 + 2 + 1 texels. The height stays at 1 where
    // plain halving would give 0 and an empty level.
    const auto strip = Dds(4, 1, argb, std::vector<uint8_t>((4 + 2 + 1) * 4, 0x80), 3);
    ASSERT_TRUE(LoadDDSLevels(strip.data(), strip.size(), levels));
    EXPECT_EQ(levels[2].width(), 1);
    EXPECT_EQ(levels[2].height(), 1);
}

// Texels of a texture level as 0xAARRGGBB.
std::vector<uint32_t> LevelTexels(const TQZGLTexturePtr& texture, uint32_t level) {
    // Meant for textures with 32-bit texels, because each row is read as uint32_t. A level that
    // cannot be locked gives an empty list.
    TQZLockedRect locked;
    std::vector<uint32_t> texels;
    if (texture->LockRect(level, locked) != D3D_OK) return texels;
    for (uint32_t y = 0; y < texture->LevelHeight(level); ++y) {
        // Steps by the pitch, in bytes, because a locked row may be longer than its texels.
        const auto* row = reinterpret_cast<const uint32_t*>(locked.Bits + size_t(y) * locked.Pitch);
        texels.insert(texels.end(), row, row + texture->LevelWidth(level));
    }
    texture->UnlockRect(level);
    return texels;
}

// Opens a device for each test and releases the texture that id names before the device goes. A
// test that makes several textures under the same id releases each one itself before making the
// next; TearDown sees just the last.
class DDSTextureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("ddsmip", 16, 16));
    }
    void TearDown() override {
        // A skipped SetUp (no X server) made nothing to release.
        if (QZDirectXResources && id >= 0) QZDirectXResources->ReleaseTexture(id);
        dx.reset();
    }
    // Looks the texture up by the current id each time, so it follows the newest one. It needs an
    // id the table knows, which is why the tests first ASSERT that the creation succeeded.
    TQZGLTexturePtr Texture() { return QZDirectXResources->GetTexture(id)->Texture; }
    TQZTestDevice dx;
    // Below 0 means there is nothing to release; a failed creation sets it back to -1.
    int id = -1;
};

TEST_F(DDSTextureTest, MipChainsComeFromTheFileOrFromLevelZero) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    // The file's own chain: red, green, blue levels are taken as they are.
    std::vector<uint8_t> pixels;
    for (auto [count, texel] : {std::pair{16, 0xFFFF0000u}, {4, 0xFF00FF00u}, {1, 0xFF0000FFu}})
        for (int i = 0; i < count; ++i)
            Put32(pixels, texel);
    const auto withChain = Dds(4, 4, argb, pixels, 3);
    ASSERT_EQ(QZDirectXResources->CreateTextureFromMemory(dx.get(), D3DX_DEFAULT, D3DX_DEFAULT,
                                                          withChain.data(), uint32_t(withChain.size()),
                                                          D3DFMT_A8R8G8B8, 0, id),
              D3D_OK);
    ASSERT_EQ(Texture()->LevelCount(), 3u);
    // A chain computed from level 0 would be red here, so green shows that the file's level was
    // used.
    EXPECT_EQ(LevelTexels(Texture(), 1)[0], 0xFF00FF00u);
    EXPECT_EQ(LevelTexels(Texture(), 2)[0], 0xFF0000FFu);
    QZDirectXResources->ReleaseTexture(id);

    // Only level 0 in the file: each further level is the 2 x 2 mean of the one above. Columns of white and
    // black, alternately opaque and clear, make grey at half alpha.
    std::vector<uint8_t> stripes;
    // The rows are four texels wide, so even and odd texels form columns. Each 2 x 2 group holds
    // two white opaque and two clear black texels, and the mean of each channel is 127.5, rounded
    // up to 0x80. Level 2 averages four equal texels and stays at 0x80.
    for (int i = 0; i < 16; ++i)
        Put32(stripes, i % 2 ? 0x00000000u : 0xFFFFFFFFu);
    const auto single = Dds(4, 4, argb, stripes);
    ASSERT_EQ(QZDirectXResources->CreateTextureFromMemory(dx.get(), D3DX_DEFAULT, D3DX_DEFAULT, single.data(),
                                                          uint32_t(single.size()), D3DFMT_A8R8G8B8, 0, id),
              D3D_OK);
    ASSERT_EQ(Texture()->LevelCount(), 3u);
    EXPECT_EQ(LevelTexels(Texture(), 0)[1], 0x00000000u);
    for (uint32_t level : {1u, 2u})
        for (uint32_t texel : LevelTexels(Texture(), level))
            EXPECT_EQ(texel, 0x80808080u) << "level " << level;
    QZDirectXResources->ReleaseTexture(id);

    // A 2 x 2 picture placed unscaled in a 4 x 4 texture: level 1's first texel covers the picture alone, the
    // rest covers the empty (clear) part, so the levels show the same picture.
    const auto small = Dds(2, 2, argb, std::vector<uint8_t>(16, 0xFF));
    ASSERT_EQ(QZDirectXResources->CreateTextureFromMemory(
                  dx.get(), 4, 4, small.data(), uint32_t(small.size()), D3DFMT_A8R8G8B8, D3DX_DEFAULT, id),
              D3D_OK);
    ASSERT_EQ(Texture()->LevelCount(), 3u);
    const auto level1 = LevelTexels(Texture(), 1);
    EXPECT_EQ(level1[0], 0xFFFFFFFFu);
    EXPECT_EQ(level1[3], 0x00000000u);
    // One white texel and three clear ones: 255 / 4 is 63.75, rounded to 0x40 in each channel.
    EXPECT_EQ(LevelTexels(Texture(), 2)[0], 0x40404040u);
}

// Runs each bad file through both entry points, from memory and from disk, and expects the same
// error and an id of -1 from each.
TEST_F(DDSTextureTest, BadFilesGiveInvalidDataAndNoTexture) {
    const Format argb{kRgb | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const Format dxt5{kFourCCFlag, FourCC("DXT5")};
    std::vector<uint8_t> truncated = Dds(4, 4, dxt5, std::vector<uint8_t>(16));
    // A 4 x 4 DXT5 picture is one block of 16 bytes; 10 of them are left after the header.
    truncated.resize(128 + 10);
    // The 64 x 64 row is one line short, with 63 lines of 256 bytes. The mip row holds all of
    // level 0 and is still refused: a file that lacks levels it declares does not fall back to its
    // top level.
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
    } rows[] = {
        {"truncated block", truncated},
        {"header cut",
         [&] {
             auto bytes = Dds(1, 1, argb, {0, 0, 0, 0});
             bytes.resize(64);
             return bytes;
         }()},
        {"size larger than the bytes", Dds(64, 64, argb, std::vector<uint8_t>(4 * 64 * 63))},
        {"mip levels past the bytes", Dds(4, 4, argb, std::vector<uint8_t>(64), 3)},
        {"unknown four-character code", Dds(4, 4, {kFourCCFlag, FourCC("ATI2")}, std::vector<uint8_t>(16))},
        {"unknown bit count", Dds(1, 1, {kRgb, 0, 48, 0xFF, 0xFF00, 0xFF0000, 0}, std::vector<uint8_t>(6))},
    };
    for (const Row& row : rows) {
        // A value other than -1, so that the check below proves the failed call wrote the id
        // itself.
        id = 7;
        // The bytes sit at the end of their own allocation, so a read past them is caught by the sanitizers.
        std::vector<uint8_t> exact(row.file);
        EXPECT_EQ(QZDirectXResources->CreateTextureFromMemory(dx.get(), D3DX_DEFAULT, D3DX_DEFAULT,
                                                              exact.data(), uint32_t(exact.size()),
                                                              D3DFMT_A8R8G8B8, 0, id),
                  D3DXERR_INVALIDDATA)
            << row.name;
        EXPECT_EQ(id, -1) << row.name;
        const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "Map_Bad.dds";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(exact.data()), std::streamsize(exact.size()));
        EXPECT_EQ(QZDirectXResources->CreateTextureFromFile(dx.get(), path.string(), id, D3DFMT_A8R8G8B8),
                  D3DXERR_INVALIDDATA)
            << row.name;
        EXPECT_EQ(id, -1) << row.name;
        std::filesystem::remove(path);
    }
    // A missing file has a result of its own, so a caller can tell it from one that is there but
    // cannot be read as a picture. The id is -1 here too, and TearDown then has nothing to
    // release.
    EXPECT_EQ(QZDirectXResources->CreateTextureFromFile(dx.get(), ::testing::TempDir() + "/Missing.dds", id,
                                                        D3DFMT_A8R8G8B8),
              D3DERR_NOTFOUND);
    EXPECT_EQ(id, -1);
}

TEST_F(DDSTextureTest, FileEntryPointMakesAFullChainAtPowerOfTwoSizes) {
    const Format xrgb{kRgb, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    // The unused fourth byte of each texel is 0x40 as well. The alpha of 0xFF expected below shows
    // that it is not taken for alpha.
    const auto file = Dds(5, 3, xrgb, std::vector<uint8_t>(5 * 3 * 4, 0x40));
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "Map_Odd.dds";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ASSERT_EQ(QZDirectXResources->CreateTextureFromFile(dx.get(), path.string(), id, D3DFMT_A8R8G8B8),
              D3D_OK);
    std::filesystem::remove(path);
    // Each side goes up to the next power of two: 5 becomes 8 and 3 becomes 4.
    EXPECT_EQ(Texture()->Width(), 8u);
    EXPECT_EQ(Texture()->Height(), 4u);
    EXPECT_EQ(Texture()->LevelCount(), 4u) << "8 x 4, 4 x 2, 2 x 1, 1 x 1";
    // The picture is stretched over the whole 8 x 4 texture. Had it been placed unscaled, as in
    // the 2 x 2 case above, the clear part would have darkened the smaller levels and lowered
    // their alpha.
    EXPECT_EQ(LevelTexels(Texture(), 3)[0], 0xFF404040u) << "a flat picture stays flat down the chain";
    EXPECT_EQ(QZDirectXResources->GetTexture(id)->Pool, uint32_t(D3DPOOL_MANAGED));
}

} // namespace

} // namespace QZDDSImage_test
