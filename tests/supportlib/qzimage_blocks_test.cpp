#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "supportlib/base_exports.h"
#include "supportlib/qzimage.h"
#include "supportlib/qzimage_blocks.h"
#include "tests/supportlib/library_failure.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace qzimage_blocks_test {
namespace {

using Triple = std::array<int, 3>;

// An image of format, dx x dy pixels, every byte 0.
std::unique_ptr<CQZImageImplBase> MakeImage(int format, int dx, int dy) {
    auto image = CreateImageImpl(format, dx / GetSampleDxOf(format), dy / GetSampleDyOf(format));
    for (int y = 0; y < image->GetDyInSamples(); ++y)
        std::memset(image->GetPtrOfSample(0, y), 0, static_cast<size_t>(image->GetRowSize()));
    return image;
}

template <typename S> S& SampleAt(CQZImageImplBase& image, int x, int y) {
    return *static_cast<S*>(image.GetPtrOfSample(x, y));
}

Triple YuvAt(const CQZImageImplBase& image, int x, int y) {
    const auto& p = *static_cast<const TYUV8*>(image.GetPtrOfSample(x, y));
    return {p.y, p.u, p.v};
}
Triple RgbAt(const CQZImageImplBase& image, int x, int y) {
    const auto& p = *static_cast<const TRGB8*>(image.GetPtrOfSample(x, y));
    return {p.r, p.g, p.b};
}

// One pixel through the plain conversions, as the block kernels must use them.
Triple RgbOf(Triple yuv) {
    auto one = MakeImage(kPixelFormatYUV, 1, 1);
    SampleAt<TYUV8>(*one, 0, 0) = {static_cast<unsigned char>(yuv[0]), static_cast<unsigned char>(yuv[1]),
                                   static_cast<unsigned char>(yuv[2]), 0};
    return RgbAt(*one->ConvertTo(kPixelFormatRGB), 0, 0);
}
Triple YuvOf(Triple rgb) {
    auto one = MakeImage(kPixelFormatRGB, 1, 1);
    SampleAt<TRGB8>(*one, 0, 0) = {static_cast<unsigned char>(rgb[2]), static_cast<unsigned char>(rgb[1]),
                                   static_cast<unsigned char>(rgb[0]), 0};
    return YuvAt(*one->ConvertTo(kPixelFormatYUV), 0, 0);
}

TEST(QZImageBlocksTest, SupportedAndRefusedPairs) {
    LogCapture log;
    const std::set<std::pair<int, int>> supported = {{6, 2}, {6, 4}, {7, 1}, {7, 2}, {7, 3}, {7, 4},
                                                     {7, 8}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5},
                                                     {8, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}};
    for (int from = 0; from < kPixelFormatCount; ++from)
        for (int to = 0; to < kPixelFormatCount; ++to) {
            if (!IsBlockFormatPair(from, to)) continue;
            const auto source = MakeImage(from, 32, 32);
            if (supported.count({from, to})) {
                const auto target = source->ConvertTo(to);
                EXPECT_EQ(target->GetPixelFormat(), to) << from << " -> " << to;
                EXPECT_EQ(target->GetDxInPixels(), 32) << from << " -> " << to;
                EXPECT_EQ(target->GetDyInPixels(), 32) << from << " -> " << to;
            } else {
                EXPECT_THROW(source->ConvertTo(to), CException) << from << " -> " << to;
                EXPECT_EQ(source->GetPixelFormat(), from);
            }
        }

    // Through the exports the refusal is the library error, and the image keeps its picture.
    CQZImage* cells = D_QZIMAGE_CreateBySizeInPixels(kPixelFormatYUVBayerBlock, 8, 8);
    EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_SetPixelFormat(cells, kPixelFormatUYVY); }), "<none>");
    EXPECT_EQ(D_QZIMAGE_GetPixelFormat(cells), kPixelFormatYUVBayerBlock);
    D_QZIMAGE_Destroy(cells);
}

// ---- Macroblocks ----

TEST(QZImageBlocksTest, YuvPacksIntoMacroblocks) {
    auto yuv = MakeImage(kPixelFormatYUV, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            SampleAt<TYUV8>(*yuv, x, y) = {static_cast<unsigned char>(x + 16 * y), 0, 77, 0};
    // Cb of the top-left 2 x 2 cell from U 10, 11, 12, 13: (46 + 2) >> 2.
    SampleAt<TYUV8>(*yuv, 0, 0).u = 10;
    SampleAt<TYUV8>(*yuv, 1, 0).u = 11;
    SampleAt<TYUV8>(*yuv, 0, 1).u = 12;
    SampleAt<TYUV8>(*yuv, 1, 1).u = 13;
    const auto block = yuv->ConvertTo(kPixelFormatYUV420Block);
    const auto& mb = *static_cast<const TYUV420Block8*>(block->GetPtr());
    EXPECT_EQ(mb.cb[0], 12);
    EXPECT_EQ(mb.cb[1], 0);
    EXPECT_EQ(mb.cr[63], 77);
    // The four luma blocks: top-left, top-right, bottom-left, bottom-right, each row by row.
    EXPECT_EQ(mb.y[0][9], 17);   // pixel (1, 1)
    EXPECT_EQ(mb.y[1][0], 8);    // pixel (8, 0)
    EXPECT_EQ(mb.y[2][0], 128);  // pixel (0, 8)
    EXPECT_EQ(mb.y[3][63], 255); // pixel (15, 15)

    // YUYV packs directly: chroma rows are averaged with +1, luma placed as above.
    auto yuyv = MakeImage(kPixelFormatYUYV, 16, 16);
    SampleAt<TYUYV8>(*yuyv, 1, 0) = {3, 10, 4, 200};
    SampleAt<TYUYV8>(*yuyv, 1, 1) = {5, 13, 6, 101};
    const auto direct = yuyv->ConvertTo(kPixelFormatYUV420Block);
    const auto& d = *static_cast<const TYUV420Block8*>(direct->GetPtr());
    EXPECT_EQ(d.cb[1], 12);
    EXPECT_EQ(d.cr[1], 151);
    EXPECT_EQ((std::array<int, 4>{d.y[0][2], d.y[0][3], d.y[0][10], d.y[0][11]}),
              (std::array<int, 4>{3, 4, 5, 6}));
}

// Two macroblocks side by side: the left one with Cb 100 in its left half and 200 in its right half, the
// right one with Cb 50; Y 128 and Cr 128 everywhere.
std::unique_ptr<CQZImageImplBase> TwoMacroblocks() {
    auto image = MakeImage(kPixelFormatYUV420Block, 32, 16);
    for (int bx = 0; bx < 2; ++bx) {
        auto& mb = SampleAt<TYUV420Block8>(*image, bx, 0);
        std::memset(mb.y, 128, sizeof mb.y);
        std::memset(mb.cr, 128, sizeof mb.cr);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                mb.cb[8 * j + i] = bx == 1 ? 50 : (i < 4 ? 100 : 200);
    }
    return image;
}

TEST(QZImageBlocksTest, MacroblocksToYuvSmoothOverTheWholePicture) {
    const auto yuv = TwoMacroblocks()->ConvertTo(kPixelFormatYUV);
    struct Case {
        int x, y, u;
    };
    const Case cases[] = {
        {7, 5, 125},  {8, 5, 175}, {7, 6, 125},  {8, 6, 175}, // (9*100 + 3*200 + 3*100 + 200 + 8) >> 4
        {0, 5, 100},  {7, 0, 100}, {8, 15, 200},              // row 0, the last row and column 0 keep theirs
        {15, 5, 163}, {16, 5, 88},                            // across the macroblock edge too
        {31, 5, 50},  {6, 5, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YuvAt(*yuv, c.x, c.y), (Triple{128, c.u, 128})) << c.x << ", " << c.y;

    const auto grey = TwoMacroblocks()->ConvertTo(kPixelFormatGray);
    EXPECT_EQ(*static_cast<const unsigned char*>(grey->GetPtrOfSample(31, 15)), 128);
}

TEST(QZImageBlocksTest, MacroblocksToRgbSmoothInsideEachMacroblock) {
    const auto rgb = TwoMacroblocks()->ConvertTo(kPixelFormatRGB);
    struct Case {
        int x, y, u;
    };
    const Case cases[] = {
        {7, 5, 125}, {8, 5, 175},  {0, 5, 100},
        {7, 0, 100}, {15, 5, 200}, {16, 5, 50}, // the common edge keeps the copied chroma
    };
    for (const Case& c : cases)
        EXPECT_EQ(RgbAt(*rgb, c.x, c.y), RgbOf({128, c.u, 128})) << c.x << ", " << c.y;
}

// The smoothed expansion of single macroblocks of random content against the 2 x 2 walk written out here:
// each group at odd offsets blended 9:3:3:1 toward its own cell, the outer rows and columns left as copied.
TEST(QZImageBlocksTest, SmoothedMacroblockExpansionMatchesTheTwoByTwoWalk) {
    uint32_t state = 7;
    auto next = [&] { return static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24); };
    for (int round = 0; round < 50; ++round) {
        TYUV420Block8 block;
        for (auto& plane : block.y)
            for (auto& b : plane)
                b = next();
        for (int i = 0; i < 64; ++i) {
            block.cb[i] = round == 0 ? 255 : next(); // the first round has the largest sums
            block.cr[i] = round == 0 ? 0 : next();
        }
        TYUV8 expected[16][16] = {}, got[16][16] = {};
        ExpandMacroblock(block, &expected[0][0], 16, false);
        for (int r = 1; r <= 13; r += 2)
            for (int c = 1; c <= 13; c += 2)
                for (unsigned char TYUV8::*ch : {&TYUV8::u, &TYUV8::v}) {
                    const int a = expected[r][c].*ch, b = expected[r][c + 1].*ch;
                    const int d = expected[r + 1][c].*ch, e = expected[r + 1][c + 1].*ch;
                    expected[r][c].*ch = static_cast<unsigned char>((9 * a + 3 * b + 3 * d + e + 8) >> 4);
                    expected[r][c + 1].*ch = static_cast<unsigned char>((9 * b + 3 * a + 3 * e + d + 8) >> 4);
                    expected[r + 1][c].*ch = static_cast<unsigned char>((9 * d + 3 * a + 3 * e + b + 8) >> 4);
                    expected[r + 1][c + 1].*ch =
                        static_cast<unsigned char>((9 * e + 3 * b + 3 * d + a + 8) >> 4);
                }
        ExpandMacroblock(block, &got[0][0], 16, true);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ((Triple{got[y][x].y, got[y][x].u, got[y][x].v}),
                          (Triple{expected[y][x].y, expected[y][x].u, expected[y][x].v}))
                    << "round " << round << " at " << x << ", " << y;
    }
}

// The whole RGB path on random macroblocks, byte for byte: each macroblock's smoothed expansion through the
// scalar YUV row kernel, and every fourth byte 0 (the target is not cleared first).
TEST(QZImageBlocksTest, MacroblocksToRgbIsTheSmoothedExpansionThroughTheScalarKernel) {
    constexpr int kBlocksX = 3, kBlocksY = 2;
    auto picture = MakeImage(kPixelFormatYUV420Block, 16 * kBlocksX, 16 * kBlocksY);
    uint32_t state = 99;
    for (int by = 0; by < kBlocksY; ++by)
        for (int bx = 0; bx < kBlocksX; ++bx) {
            auto* bytes = static_cast<unsigned char*>(picture->GetPtrOfSample(bx, by));
            for (size_t i = 0; i < sizeof(TYUV420Block8); ++i)
                bytes[i] = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
        }
    const auto rgb = picture->ConvertTo(kPixelFormatRGB);
    for (int by = 0; by < kBlocksY; ++by)
        for (int bx = 0; bx < kBlocksX; ++bx) {
            TYUV8 yuv[16][16] = {};
            ExpandMacroblock(SampleAt<TYUV420Block8>(*picture, bx, by), &yuv[0][0], 16, true);
            for (int y = 0; y < 16; ++y) {
                TRGB8 expected[16];
                std::memset(expected, 0, sizeof expected);
                YUVToRGBRowScalar(yuv[y], expected, 16);
                const auto* got = static_cast<const TRGB8*>(rgb->GetPtrOfSample(16 * bx, 16 * by + y));
                ASSERT_EQ(std::memcmp(got, expected, sizeof expected), 0)
                    << "block " << bx << ", " << by << " row " << y;
            }
        }
}

TEST(QZImageBlocksTest, MacroblocksTo422SmoothOnlyTheFirstRowBoundaries) {
    auto image = MakeImage(kPixelFormatYUV420Block, 16, 16);
    auto& mb = SampleAt<TYUV420Block8>(*image, 0, 0);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            mb.cb[8 * j + i] = static_cast<unsigned char>(j % 2 == 0 ? 100 : 140);
            mb.cr[8 * j + i] = 128;
        }
    mb.y[1][0] = 9;  // pixel (8, 0)
    mb.y[1][1] = 10; // pixel (9, 0)

    // Row pairs (1, 2) and (5, 6) become 110 and 133 (the second uses the new first), (3, 4) 130 and 108;
    // from rows 7 and 8 on nothing is smoothed.
    const int expectedU[16] = {100, 110, 133, 130, 108, 110, 133, 140,
                               100, 100, 140, 140, 100, 100, 140, 140};
    const auto yuyv = image->ConvertTo(kPixelFormatYUYV);
    const auto uyvy = image->ConvertTo(kPixelFormatUYVY);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(static_cast<const TYUYV8*>(yuyv->GetPtrOfSample(5, y))->u, expectedU[y])
            << "YUYV row " << y;
        EXPECT_EQ(static_cast<const TUYVY8*>(uyvy->GetPtrOfSample(5, y))->u, expectedU[y])
            << "UYVY row " << y;
    }
    const auto& first = *static_cast<const TYUYV8*>(yuyv->GetPtrOfSample(4, 0));
    EXPECT_EQ((std::array<int, 4>{first.y0, first.u, first.y1, first.v}),
              (std::array<int, 4>{9, 100, 10, 128}));
    const auto* bytes = static_cast<const unsigned char*>(uyvy->GetPtrOfSample(4, 0));
    EXPECT_EQ((std::array<int, 4>{bytes[0], bytes[1], bytes[2], bytes[3]}),
              (std::array<int, 4>{100, 9, 128, 10}));
}

// ---- Mosaic ----

TEST(QZImageBlocksTest, MosaicToRgbWritesOnlyTheInterior) {
    const int values[4][4] = {{1, 2, 3, 4}, {5, 7, 11, 13}, {17, 19, 23, 29}, {31, 37, 41, 43}};
    auto mosaic = MakeImage(kPixelFormatRGBBayer, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SampleAt<TRGBBayer8>(*mosaic, x, y).value = static_cast<unsigned char>(values[y][x]);
    const auto rgb = mosaic->ConvertTo(kPixelFormatRGB);
    EXPECT_EQ(RgbAt(*rgb, 1, 1), (Triple{10, 7, 8}));   // green on a B G row
    EXPECT_EQ(RgbAt(*rgb, 2, 1), (Triple{13, 11, 11})); // blue site
    EXPECT_EQ(RgbAt(*rgb, 1, 2), (Triple{19, 21, 22})); // red site
    EXPECT_EQ(RgbAt(*rgb, 2, 2), (Triple{24, 23, 26})); // green on a G R row
    for (int i = 0; i < 4; ++i)
        for (auto [x, y] : {std::pair{i, 0}, std::pair{i, 3}, std::pair{0, i}, std::pair{3, i}})
            EXPECT_EQ(RgbAt(*rgb, x, y), (Triple{0, 0, 0})) << x << ", " << y;
}

// The YUYV sample at (s, y) from the two pixels' colours: U from the first pixel and V from the second at
// the row ends, both averaged inside.
std::array<int, 4> SampleOf(Triple firstRgb, Triple secondRgb, bool averaged) {
    const Triple a = YuvOf(firstRgb), b = YuvOf(secondRgb);
    return {a[0], averaged ? (a[1] + b[1] + 1) >> 1 : a[1], b[0], averaged ? (a[2] + b[2] + 1) >> 1 : b[2]};
}
std::array<int, 4> YuyvAt(const CQZImageImplBase& image, int s, int y) {
    const auto& p = *static_cast<const TYUYV8*>(image.GetPtrOfSample(s, y));
    return {p.y0, p.u, p.y1, p.v};
}

TEST(QZImageBlocksTest, MosaicToYuyvEdgeGroupsAndTheLastPair) {
    const int values[4][6] = {
        {10, 20, 30, 40, 50, 60}, {70, 80, 90, 100, 110, 120}, {15, 25, 35, 45, 55, 65}, {1, 2, 3, 4, 5, 6}};
    auto mosaic = MakeImage(kPixelFormatRGBBayer, 6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            SampleAt<TRGBBayer8>(*mosaic, x, y).value = static_cast<unsigned char>(values[y][x]);
    const auto yuyv = mosaic->ConvertTo(kPixelFormatYUYV);
    // Row 0 mirrors row 1 above itself, so its vertical averages are row 1.
    EXPECT_EQ(YuyvAt(*yuyv, 0, 0), SampleOf({20, 10, 70}, {20, 50, 80}, false));
    EXPECT_EQ(YuyvAt(*yuyv, 1, 0), SampleOf({30, 30, 90}, {40, 100, 90}, false));
    EXPECT_EQ(YuyvAt(*yuyv, 2, 0), SampleOf({60, 50, 110}, {60, 50, 110}, false));
    // Row 1 (B G): vertical averages (row 0 + row 2 + 1) >> 1 = 13, 23, 33, 43, 53, 63.
    EXPECT_EQ(YuyvAt(*yuyv, 0, 1), SampleOf({23, 13, 70}, {23, 80, 80}, false));
    EXPECT_EQ(YuyvAt(*yuyv, 1, 1), SampleOf({33, 61, 90}, {43, 100, 90}, false));
    EXPECT_EQ(YuyvAt(*yuyv, 2, 1), SampleOf({63, 120, 110}, {63, 120, 110}, false));
}

TEST(QZImageBlocksTest, MosaicToYuyvInteriorAverages) {
    auto mosaic = MakeImage(kPixelFormatRGBBayer, 12, 4);
    for (int x = 0; x < 12; ++x) {
        SampleAt<TRGBBayer8>(*mosaic, x, 0).value = static_cast<unsigned char>(5 + 10 * x);
        SampleAt<TRGBBayer8>(*mosaic, x, 1).value = static_cast<unsigned char>(200 - 7 * x);
    }
    const auto yuyv = mosaic->ConvertTo(kPixelFormatYUYV);
    // Pixels 4 (G) and 5 (R) of row 0: R (35 + 55 + 1) >> 1, G (45 + 65 + 2 * 165 + 2) >> 2,
    // B (172 + 158 + 1) >> 1.
    EXPECT_EQ(YuyvAt(*yuyv, 2, 0), SampleOf({45, 45, 172}, {55, 110, 165}, true));
}

TEST(QZImageBlocksTest, MosaicToYuyvPreconditions) {
    LogCapture log;
    struct Case {
        int dx, dy;
        bool ok;
    };
    const Case cases[] = {{6, 3, false}, {7, 4, false}, {2, 4, false}, {4, 4, true}, {6, 4, true}};
    for (const Case& c : cases) {
        auto mosaic = CreateImageImpl(kPixelFormatRGBBayer, c.dx, c.dy);
        if (c.ok)
            EXPECT_NO_THROW(mosaic->ConvertTo(kPixelFormatYUYV)) << c.dx << " x " << c.dy;
        else
            EXPECT_THROW(mosaic->ConvertTo(kPixelFormatYUYV), CException) << c.dx << " x " << c.dy;
    }
    // A part of a mosaic that starts off a 4-byte boundary.
    const auto whole = MakeImage(kPixelFormatRGBBayer, 12, 4);
    const auto part = whole->CreateSubImage({1, 0, 8, 4});
    EXPECT_THROW(part->ConvertTo(kPixelFormatYUYV), CException);
    EXPECT_NO_THROW(whole->CreateSubImage({4, 0, 8, 4})->ConvertTo(kPixelFormatYUYV));
}

// ---- Cells ----

// 8 x 8 cells (16 x 16 pixels): L0 = 10 cx + cy, L1 = L0 + 101, U = 8 cx + 16 cy, V = 4 cx + 8 cy + 20.
std::unique_ptr<CQZImageImplBase> Cells8x8() {
    auto cells = MakeImage(kPixelFormatYUVBayerBlock, 16, 16);
    for (int cy = 0; cy < 8; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            const int l0 = 10 * cx + cy;
            SampleAt<TYUVBayerBlock8>(*cells, cx, cy) = {static_cast<unsigned char>(l0),
                                                         static_cast<unsigned char>(l0 + 101),
                                                         static_cast<unsigned char>(8 * cx + 16 * cy),
                                                         static_cast<unsigned char>(4 * cx + 8 * cy + 20)};
        }
    return cells;
}

TEST(QZImageBlocksTest, CellsToGreyLeaveATwoPixelBorder) {
    const auto grey = Cells8x8()->ConvertTo(kPixelFormatGray);
    const auto at = [&](int x, int y) {
        return *static_cast<const unsigned char*>(grey->GetPtrOfSample(x, y));
    };
    EXPECT_EQ(at(6, 6), 33);  // top-left: L0
    EXPECT_EQ(at(7, 7), 134); // bottom-right: L1
    EXPECT_EQ(at(7, 6), 85);  // (33 + 134 + 43 + 133) >> 2, no rounding constant
    EXPECT_EQ(at(6, 7), 81);  // (33 + 134 + 124 + 34) >> 2
    EXPECT_EQ(at(2, 2), 11);
    EXPECT_EQ(at(13, 13), 167);
    for (int i = 0; i < 16; ++i)
        for (int edge : {0, 1, 14, 15}) {
            EXPECT_EQ(at(i, edge), 0) << i << ", " << edge;
            EXPECT_EQ(at(edge, i), 0) << edge << ", " << i;
        }
}

TEST(QZImageBlocksTest, CellsToYuvCentredChroma) {
    const auto yuv = Cells8x8()->ConvertTo(kPixelFormatYUV);
    // Cell (3, 3): U 72, left 64, right 80, above 56, below 88, diagonals 48, 64, 80, 96.
    EXPECT_EQ(YuvAt(*yuv, 6, 6)[1], 66);
    EXPECT_EQ(YuvAt(*yuv, 7, 6)[1], 70);
    EXPECT_EQ(YuvAt(*yuv, 6, 7)[1], 74);
    EXPECT_EQ(YuvAt(*yuv, 7, 7)[1], 78);
    EXPECT_EQ(YuvAt(*yuv, 7, 6)[0], 86); // (343 + 2) >> 2: this path rounds
    EXPECT_EQ(YuvAt(*yuv, 6, 7)[0], 81);
    EXPECT_EQ(YuvAt(*yuv, 1, 6), (Triple{0, 0, 0}));
    EXPECT_EQ(YuvAt(*yuv, 14, 6), (Triple{0, 0, 0}));

    // The 4:2:2 and macroblock paths go through this picture.
    const auto yuyv = Cells8x8()->ConvertTo(kPixelFormatYUYV);
    // V of the two pixels: (9*56 + 3*52 + 3*48 + 44 + 8) >> 4 = 53 and (9*56 + 3*60 + 3*48 + 52 + 8) >> 4
    // = 55.
    EXPECT_EQ(YuyvAt(*yuyv, 3, 6), (std::array<int, 4>{33, 68, 86, 54}));
}

TEST(QZImageBlocksTest, CellsToRgbSitedChromaAndFilledBorder) {
    const auto rgb = Cells8x8()->ConvertTo(kPixelFormatRGB);
    struct Case {
        int x, y;
        Triple yuv;
    };
    const Case cases[] = {
        {6, 6, {33, 68, 52}},   // top-left of cell (3, 3)
        {7, 6, {85, 72, 54}},   // top-right
        {6, 7, {81, 76, 56}},   // bottom-left
        {7, 7, {134, 80, 58}},  // bottom-right
        {0, 0, {0, 0, 20}},     // border rows from the cell: L0 on row 0 ...
        {5, 1, {121, 16, 28}},  // ... L1 on row 1 (cell (2, 0))
        {9, 14, {47, 144, 92}}, // row height - 2: L0 of cell (4, 7)
        {1, 5, {103, 32, 36}},  // column 1: L1 of cell (0, 2)
        {14, 7, {73, 104, 72}}, // column width - 2: L0 of cell (7, 3)
    };
    for (const Case& c : cases)
        EXPECT_EQ(RgbAt(*rgb, c.x, c.y), RgbOf(c.yuv)) << c.x << ", " << c.y;
}

} // namespace
} // namespace qzimage_blocks_test

} // namespace kcr
