#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/oldlayout_picture.h"
#include "supportlib/qzimage.h"
#include "tests/supportlib/oldlayout_test_encoder.h"

namespace kcr {
namespace oldlayout_picture_test {
namespace {

using oldlayout::Bytes;
using oldlayout::Coefficients;
using oldlayout::TOldLayoutSource;

// ---- Coefficient order ----

TEST(OldLayoutShellOrder, RunsShellByShellAlternatingDirection) {
    const std::vector<int> expected = {0,                                  //
                                       8,  9,  1,                          // along row 1, up column 1
                                       2,  10, 18, 17, 16,                 // down column 2, back along row 2
                                       24, 25, 26, 27, 19, 11, 3,          //
                                       4,  12, 20, 28, 36, 35, 34, 33, 32, //
                                       40, 41, 42, 43, 44, 45, 37, 29, 21, 13, 5,          //
                                       6,  14, 22, 30, 38, 46, 54, 53, 52, 51, 50, 49, 48, //
                                       56, 57, 58, 59, 60, 61, 62, 63, 55, 47, 39, 31, 23, 15, 7};
    EXPECT_EQ(std::vector<int>(kShellOrder.begin(), kShellOrder.end()), expected);
    // Layers 0..k (1, 4, 16, 64 coefficients) cover the 2^k x 2^k low-frequency square.
    for (int k = 0, count = 1; k < 4; ++k, count *= 4)
        for (int n = 0; n < count; ++n)
            EXPECT_TRUE(kShellOrder[n] / 8 < (1 << k) && kShellOrder[n] % 8 < (1 << k))
                << "layer " << k << " n " << n;
}

// ---- Huffman code ----

THuffmanTree TreeOf(std::initializer_list<std::pair<int, uint16_t>> symbolWeights) {
    uint16_t weights[kSymbolCount] = {};
    for (auto [s, w] : symbolWeights)
        weights[s] = w;
    THuffmanTree tree;
    BuildHuffmanTree(weights, tree);
    return tree;
}

std::vector<int> Decode(const THuffmanTree& tree, const Bytes& bits, size_t count) {
    std::vector<uint8_t> out(count);
    HuffmanDecode(tree, bits.data(), bits.size(), out.data(), count);
    return {out.begin(), out.end()};
}

TEST(OldLayoutHuffman, EqualWeightsFollowTheHeapNotInsertionOrder) {
    // Two equal weights: the first appended leaves first and gets bit 0.
    const THuffmanTree two = TreeOf({{3, 5}, {7, 5}});
    EXPECT_EQ(two.node[0][0], 256 + 3);
    EXPECT_EQ(two.node[0][1], 256 + 7);

    // Three equal weights: the hole at the top moves to the last position on a tie, so symbols 1 and 3 pair
    // first and symbol 2 gets the one-bit code. A stable priority queue would pair 1 and 2.
    const THuffmanTree three = TreeOf({{1, 1}, {2, 1}, {3, 1}});
    EXPECT_EQ(three.node[1][0], 256 + 1);
    EXPECT_EQ(three.node[1][1], 256 + 3);
    EXPECT_EQ(three.node[0][0], 256 + 2);
    EXPECT_EQ(three.node[0][1], 1);
    // Codes 2 = 0, 1 = 10, 3 = 11, least significant bit first: 0b11010.
    EXPECT_EQ(Decode(three, {0x1A}, 3), (std::vector<int>{2, 1, 3}));
}

TEST(OldLayoutHuffman, DegenerateTablesTakeOneBitPerSymbol) {
    const THuffmanTree single = TreeOf({{42, 9}});
    EXPECT_EQ(Decode(single, {0x5A}, 8), std::vector<int>(8, 42));
    const THuffmanTree none = TreeOf({});
    EXPECT_EQ(Decode(none, {0xFF}, 8), std::vector<int>(8, 0));
}

TEST(OldLayoutHuffman, BitsAreReadAsLittleEndianWordsAcrossSymbols) {
    // Weights 1, 1, 2 for symbols 10, 11, 12: 12 = 0, 10 = 10, 11 = 11 (same tie rule as above).
    const THuffmanTree tree = TreeOf({{10, 1}, {11, 1}, {12, 2}});
    // Eleven codes "11" then "10": the 23rd and 24th bits straddle bytes 2 and 3.
    Bytes bits(4);
    size_t bit = 0;
    auto put = [&](int b) { bits[bit / 8] |= static_cast<uint8_t>(b << (bit % 8)), ++bit; };
    for (int i = 0; i < 11; ++i)
        put(1), put(1);
    put(1), put(0);
    std::vector<int> expected(11, 11);
    expected.push_back(10);
    EXPECT_EQ(Decode(tree, bits, 12), expected);
    EXPECT_THROW(Decode(tree, bits, 40), CException); // 32 bits hold at most 32 symbols
}

TEST(OldLayoutCodeTable, UnpacksFixedWeightsAndBitPlanes) {
    Bytes table(32);
    oldlayout::PutLE(table, 0, 0x1234, 2);  // symbol 0
    oldlayout::PutLE(table, 14, 7, 2);      // symbol 7
    oldlayout::PutLE(table, 16, 0x8001, 2); // symbol 128
    oldlayout::PutLE(table, 18, 3, 2);      // symbol 249
    oldlayout::PutLE(table, 30, 65535, 2);  // symbol 255
    // 480 plane bytes: byte 0 = 0x01 (bit 0 of symbol 8), byte 14 = 0x80 (bit 0 of symbol 127), byte 44 =
    // 0x80 (bit 1 of symbol 127), byte 465 = 0x01 (bit 15 of symbol 129); a literal 128 is written 128, 0.
    const Bytes packed = {0x01, 128, 13, 128, 0, 128, 29, 128, 0, 128, 255, 128, 165, 0x01, 128, 14};
    table.insert(table.end(), packed.begin(), packed.end());
    table.push_back(0xEE); // the layer's next bytes

    uint16_t weights[kSymbolCount];
    EXPECT_EQ(UnpackCodeTable(table.data(), table.size(), weights), 32u + packed.size());
    std::vector<std::pair<int, int>> nonZero;
    for (int s = 0; s < kSymbolCount; ++s)
        if (weights[s]) nonZero.push_back({s, weights[s]});
    EXPECT_EQ(
        nonZero,
        (std::vector<std::pair<int, int>>{
            {0, 0x1234}, {7, 7}, {8, 1}, {127, 3}, {128, 0x8001}, {129, 0x8000}, {249, 3}, {255, 65535}}));

    // The test encoder's packing round-trips through the unpacking for every weight position.
    uint16_t all[kSymbolCount];
    for (int s = 0; s < kSymbolCount; ++s)
        all[s] = static_cast<uint16_t>(s * 257 + 1);
    const Bytes repacked = oldlayout::PackCodeTable(all);
    EXPECT_EQ(UnpackCodeTable(repacked.data(), repacked.size(), weights), repacked.size());
    EXPECT_TRUE(std::equal(weights, weights + kSymbolCount, all));
}

TEST(OldLayoutCodeTable, RefusesTablesThatDoNotExpandToExactly480Bytes) {
    Bytes overshoot(32);
    overshoot.insert(overshoot.end(), {128, 255, 128, 226}); // 481 zero bytes
    Bytes truncated(32);
    truncated.insert(truncated.end(), {128, 255, 128}); // the count is missing
    Bytes tooShort(31);
    uint16_t weights[kSymbolCount];
    for (const Bytes* table : {&overshoot, &truncated, &tooShort})
        EXPECT_THROW(UnpackCodeTable(table->data(), table->size(), weights), CException);
}

// ---- Token parsers ----

template <typename Reader> std::vector<int> ReadAll(const Bytes& tokens, int count) {
    Reader reader(tokens.data(), tokens.size());
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(reader.Next());
    return values;
}

TEST(OldLayoutTokens, ParsersReadEveryTokenForm) {
    struct Row {
        const char* name;
        std::function<std::vector<int>(const Bytes&, int)> read;
        Bytes tokens;
        std::vector<int> values;
    };
    const Row rows[] = {
        // Differences against the running value; -128 escapes to an int16 difference.
        {"dpcm",
         ReadAll<CDPCMReader>,
         {5, 0xFB, 0x80, 0x10, 0x27, 0x01, 0x80, 0x00, 0x80},
         {5, 0, 10000, 10001, -22767}},
        // c; -128 k = k zeros (0: none); -128 255 v = one int16.
        {"short runs",
         ReadAll<CShortRunReader>,
         {3, 0x80, 2, 0x80, 0, 0xFF, 0x80, 0xFF, 0x00, 0x80, 0x81},
         {3, 0, 0, -1, -32768, -127}},
        // b v; 253 _ n; 254 _ n v; 255 v n.
        {"long runs",
         ReadAll<CLongRunReader>,
         {2, 0x05, 253, 0xAA, 3, 0, 254, 0xAA, 1, 0, 0xE8, 0x03, 255, 0xF6, 2, 0, 0, 0x80},
         {0, 0, 5, 0, 0, 0, 0, 1000, 0, 0, -10, -128}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.read(row.tokens, static_cast<int>(row.values.size())), row.values) << row.name;
}

TEST(OldLayoutTokens, ReadingPastTheStreamIsRefusedAndAbsentStreamsGiveZeros) {
    EXPECT_THROW(ReadAll<CDPCMReader>({0x80, 0x01}, 1), CException);
    EXPECT_THROW(ReadAll<CShortRunReader>({0x80, 2}, 3), CException);
    EXPECT_THROW(ReadAll<CLongRunReader>({254, 0, 1, 0, 7}, 2), CException);
    CLongRunReader absent;
    EXPECT_EQ(absent.Next(), 0);
}

// ---- Dequantisation ----

constexpr int kAnnexKLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

TEST(OldLayoutDequantisation, KindZeroAtQuality50IsAnnexKTimes64) {
    int16_t luminance[64], chrominance[64];
    ASSERT_TRUE(MakeDequantisationTables(0, 50, 0, luminance, chrominance));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(luminance[i], kAnnexKLuminance[i] * 64) << i;
    EXPECT_EQ(chrominance[0], 17 * 64);
    EXPECT_EQ(chrominance[3], 47 * 64);
    EXPECT_EQ(chrominance[63], 99 * 64);
}

TEST(OldLayoutDequantisation, QualityScalingLimitsAndKinds) {
    struct Row {
        int kind, quality, tableSet, position;
        int luminance;
    };
    const Row rows[] = {
        {0, 10, 0, 0, 16 * 5 * 64}, // s = 5
        {0, 0, 0, 0, 16320},        // quality 1: s = 50, limited to 16320
        {0, 99, 0, 0, 64},          // 16 * 0.02 * 64 + 0.5 = 20.98, limited to 64
        {0, 75, 0, 1, 352},         // 11 * 0.5 * 64
        {1, 50, 2, 2, 640},         // on an anchor: the libjpeg table at 50 = Annex K, natural order
        {1, 50, 0, 2, 800},  // first table set: zig-zag listing (entry 2 is natural 8 = 12), (12 + 0.5) * 64
        {1, 50, 0, 0, 1056}, // (16 + 0.5) * 64
        {1, 45, 2, 0, 1152}, // halfway between 40 (20) and 50 (16): 18 * 64
        {1, 5, 2, 0, 11342}, // between 1 (255) and 10 (80): x = 5/9, v = 177.22
        {1, 100, 2, 0, 64},  // limited to 99: between 95 (2) and 99 (1): x = 0, v = 1
        {1, 97, 2, 0, 96},   // x = 0.5, v = 1.5
    };
    for (const Row& row : rows) {
        int16_t luminance[64], chrominance[64];
        ASSERT_TRUE(MakeDequantisationTables(row.kind, row.quality, row.tableSet, luminance, chrominance));
        EXPECT_EQ(luminance[row.position], row.luminance)
            << "kind " << row.kind << " quality " << row.quality << " set " << row.tableSet;
    }
    int16_t luminance[64], chrominance[64];
    EXPECT_FALSE(MakeDequantisationTables(2, 50, 0, luminance, chrominance));
}

// ---- Inverse DCT ----

// The textbook 8 x 8 inverse DCT in double precision.
std::array<double, 64> ReferenceIDCT(const int16_t in[64]) {
    std::array<double, 64> out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
                    sum += cu * cv * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                           std::cos((2 * y + 1) * v * M_PI / 16);
                }
            out[y * 8 + x] = sum / 4;
        }
    return out;
}

TEST(OldLayoutInverseDCT, DcOnlyBlocksAreFlatExceptTheKnownRoundingCase) {
    // A DC value d gives (d + 4) >> 3 everywhere, except when d mod 8 is 4: then the row rounding leaves rows
    // 3 and 4 one lower, as the old decoder's transform does.
    for (int d : {0, 8, -8, 100, -100, 1, 7, 2047, -2048, 4, 12, -4}) {
        int16_t block[64] = {static_cast<int16_t>(d)};
        InverseDCT(block);
        const int level = (d + 4) >> 3;
        for (int i = 0; i < 64; ++i) {
            const int row = i / 8;
            const int expected = (d & 7) == 4 && (row == 3 || row == 4) ? level - 1 : level;
            ASSERT_EQ(block[i], expected) << "d " << d << " position " << i;
        }
    }
}

TEST(OldLayoutInverseDCT, StaysWithinOneOfTheExactTransform) {
    std::mt19937 random(7);
    // Values whose transform stays inside the 16-bit range of the intermediate results.
    std::uniform_int_distribution<int> low(-400, 400), any(-60, 60);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t block[64];
        for (int i = 0; i < 64; ++i)
            block[i] = static_cast<int16_t>(i < 16 ? low(random) : trial % 2 ? any(random) : 0);
        const auto reference = ReferenceIDCT(block);
        // The column pass holds results times 64 in 16 bits: outputs beyond +-511 saturate by design.
        if (std::any_of(reference.begin(), reference.end(), [](double v) { return std::abs(v) > 500; }))
            continue;
        InverseDCT(block);
        for (int i = 0; i < 64; ++i)
            ASSERT_LE(std::abs(block[i] - reference[i]), 1.5) << "trial " << trial << " position " << i;
    }
}

TEST(OldLayoutInverseDCT, SaturatesInsteadOfWrapping) {
    for (int d : {32767, -32768}) {
        // The row pass gives 8 d + 32, far outside 16 bits: wrapped, it would come out near 0.
        int16_t block[64] = {static_cast<int16_t>(d)};
        InverseDCT(block);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(d > 0 ? block[i] >= 255 : block[i] <= -128)
                << "d " << d << " position " << i << " " << block[i];
    }
}

// ---- Whole pictures ----

// A picture of 4 x 2 macroblocks (64 x 32) whose luminance blocks each hold their own DC value, under one
// colour.
TOldLayoutSource BlockLevels() {
    TOldLayoutSource source = oldlayout::FlatSource(64, 32, 0, -6, 9);
    for (size_t i = 0; i < source.blocks.size(); ++i)
        if (i % 6 < 4)
            source.blocks[i][0] = static_cast<int16_t>(3 * static_cast<int>(i / 6 * 4 + i % 6) - 40);
    return source;
}

// Luminance level of 8 x 8 block (bx, by) of BlockLevels: quality 50, kind 0, DC c dequantises to 16 c, the
// transform gives 2 c.
int BlockLevel(int bx, int by) {
    const int mb = (by / 2) * 4 + bx / 2, b = (by % 2) * 2 + bx % 2;
    return 2 * (3 * (mb * 4 + b) - 40) + 128;
}

std::unique_ptr<CQZImageImplBase> Decode(const Bytes& picture, int format, int dx, int dy, int scale) {
    CQZImage image;
    CreateBySizeInPixels(image, format, dx, dy);
    DecodeOldLayoutPicture(picture.data(), picture.size(), scale, image);
    return image.GetImpl()->CreateShared();
}

const TYUV8& YuvAt(const CQZImageImplBase& image, int x, int y) {
    return *static_cast<const TYUV8*>(image.GetPtrOfSample(x, y));
}

// Mean of n values v as the reduced scales take it: (sum + n / 2) / n, rounded toward zero, so a negative
// level comes out one higher than the flat block it averages.
int ReducedMean(int v, int n) {
    return (n * v + n / 2) / n + 128;
}

TEST(OldLayoutPicture, LayerZeroOnlyGivesFlatBlocksAtEveryScale) {
    const Bytes picture = oldlayout::EncodeOldLayoutPicture(BlockLevels());
    // Chroma: Cb -6 dequantises to -102 (17 x 64 / 64 per step), Cr 9 to 153: levels (d + 4) >> 3.
    const int cb = (-102 + 4) >> 3, cr = (153 + 4) >> 3;
    for (int scale : {1, 2, 4, 8}) {
        const int side = 8 / scale;                                         // pixels per 8 x 8 block
        const int lumaArea = scale * scale, chromaArea = scale * scale / 4; // 0 at scale 1: no averaging
        const auto image = Decode(picture, kPixelFormatYUV, 64 / scale, 32 / scale, scale);
        for (int y = 0; y < 32 / scale; ++y)
            for (int x = 0; x < 64 / scale; ++x) {
                const TYUV8& p = YuvAt(*image, x, y);
                const int level = BlockLevel(x / side, y / side) - 128;
                ASSERT_EQ(p.y, ReducedMean(level, lumaArea)) << "scale " << scale << " at " << x << "," << y;
                ASSERT_EQ(p.u, chromaArea ? ReducedMean(cb, chromaArea) : cb + 128) << "scale " << scale;
                ASSERT_EQ(p.v, chromaArea ? ReducedMean(cr, chromaArea) : cr + 128) << "scale " << scale;
            }
    }
}

TEST(OldLayoutPicture, EveryOutputFormatAtEveryScaleHoldsTheSameColour) {
    // Positive levels: the reduced scales' means keep them exactly.
    TOldLayoutSource source = oldlayout::FlatSource(32, 16, 20, 7, 5);
    source.layers = 1;
    const Bytes picture = oldlayout::EncodeOldLayoutPicture(source);
    // The colour as a YUV pixel, and what the plain conversions make of it in each format.
    auto yuv = CreateImageImpl(kPixelFormatYUV, 2, 1);
    for (int x = 0; x < 2; ++x) {
        auto* p = static_cast<TYUV8*>(yuv->GetPtrOfSample(x, 0));
        *p = {static_cast<unsigned char>(168), static_cast<unsigned char>(((119 + 4) >> 3) + 128),
              static_cast<unsigned char>(((85 + 4) >> 3) + 128), 0};
    }
    for (int format : {kPixelFormatRGB, kPixelFormatYUV, kPixelFormatYUYV, kPixelFormatUYVY}) {
        const auto expected = ConvertImageImpl(*yuv, format);
        const int bytes = format == kPixelFormatYUYV || format == kPixelFormatUYVY ? 4 : 3;
        for (int scale : {1, 2, 4, 8}) {
            const auto image = Decode(picture, format, 32 / scale, 16 / scale, scale);
            ASSERT_EQ(image->GetDxInPixels(), 32 / scale);
            for (int y = 0; y < image->GetDyInSamples(); ++y)
                for (int x = 0; x < image->GetDxInSamples(); ++x)
                    ASSERT_EQ(0,
                              std::memcmp(image->GetPtrOfSample(x, y), expected->GetPtrOfSample(0, 0), bytes))
                        << "format " << format << " scale " << scale << " sample " << x << "," << y;
        }
    }
}

// Random coefficients in every layer; groups of 3 macroblocks over rows of 5 leave a remainder group of 2.
TOldLayoutSource Textured(int layers) {
    TOldLayoutSource source = oldlayout::FlatSource(80, 32, 0, 0, 0);
    source.macroblocksPerGroup = 3;
    source.quantiserKind = 1;
    source.quality = 60;
    source.tableSet = 2;
    source.layers = layers;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> dc(-20, 20), ac(-4, 4);
    for (auto& block : source.blocks) {
        block[0] = static_cast<int16_t>(dc(random));
        for (int i = 1; i < 64; ++i)
            block[i] = static_cast<int16_t>(i % 5 == 0 || i < 10 ? ac(random) : 0);
    }
    source.blocks[7][kShellOrder[20]] = 300; // an int16 value in layer 3
    source.blocks[8][kShellOrder[5]] = -200; // and in layer 2
    return source;
}

// What the picture's luminance block must decode to: dequantised and transformed by the checked steps above,
// with the coefficients of the layers the scale leaves out dropped.
std::array<int16_t, 64> ExpectedBlock(const TOldLayoutSource& source, size_t block, int coefficients) {
    int16_t luminance[64], chrominance[64];
    MakeDequantisationTables(source.quantiserKind, source.quality, source.tableSet, luminance, chrominance);
    const int16_t* q = block % 6 < 4 ? luminance : chrominance;
    std::array<int16_t, 64> values{};
    for (int n = 0; n < coefficients; ++n) {
        const int i = kShellOrder[n];
        values[i] = static_cast<int16_t>((source.blocks[block][i] * q[i] + 32) >> 6);
    }
    InverseDCT(values.data());
    return values;
}

TEST(OldLayoutPicture, CoefficientsOfAllLayersReachTheirPlaces) {
    struct Row {
        int layers, scale, coefficients;
    };
    for (const Row row : {Row{4, 1, 64}, Row{3, 1, 16}, Row{4, 2, 16}, Row{4, 4, 4}}) {
        const TOldLayoutSource source = Textured(row.layers);
        const Bytes picture = oldlayout::EncodeOldLayoutPicture(source);
        const int s = row.scale, side = 8 / s;
        const auto image = Decode(picture, kPixelFormatYUV, 80 / s, 32 / s, s);
        for (int y = 0; y < 32 / s; ++y)
            for (int x = 0; x < 80 / s; ++x) {
                const int mb = (y / (2 * side)) * 5 + x / (2 * side);
                const int b = (y / side % 2) * 2 + x / side % 2;
                const auto luma = ExpectedBlock(source, static_cast<size_t>(mb * 6 + b), row.coefficients);
                int sum = 0;
                for (int dy = 0; dy < s; ++dy)
                    for (int dx = 0; dx < s; ++dx)
                        sum += luma[((y % side) * s + dy) * 8 + (x % side) * s + dx];
                const int expected = std::clamp((sum + s * s / 2) / (s * s) + 128, 0, 255);
                ASSERT_EQ(YuvAt(*image, x, y).y, expected)
                    << "layers " << row.layers << " scale " << s << " at " << x << "," << y;
                if (s == 2) { // each pixel has its own chrominance: the Cb block itself
                    const auto cb = ExpectedBlock(source, static_cast<size_t>(mb * 6 + 4), row.coefficients);
                    ASSERT_EQ(YuvAt(*image, x, y).u,
                              std::clamp(cb[(y % (2 * side)) * 8 + x % (2 * side)] + 128, 0, 255));
                }
            }
    }
}

TEST(OldLayoutPicture, FullScaleYUVIsConvertedMacroblockByMacroblockLikeRGB) {
    // Two macroblocks of different chroma side by side: no smoothing across their edge.
    TOldLayoutSource source = oldlayout::FlatSource(32, 16, 0, -6, 0);
    source.blocks[6 + 4][0] = 9;
    const auto yuv = Decode(oldlayout::EncodeOldLayoutPicture(source), kPixelFormatYUV, 32, 16, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(YuvAt(*yuv, x, y).u, x < 16 ? ((-102 + 4) >> 3) + 128 : ((153 + 4) >> 3) + 128)
                << x << "," << y;

    // Textured macroblocks: the YUV picture is the one the RGB path converts.
    const Bytes textured = oldlayout::EncodeOldLayoutPicture(Textured(4));
    const int dx = Textured(4).width, dy = Textured(4).height;
    const auto rgb = Decode(textured, kPixelFormatRGB, dx, dy, 1);
    const auto viaYUV = ConvertImageImpl(*Decode(textured, kPixelFormatYUV, dx, dy, 1), kPixelFormatRGB);
    for (int y = 0; y < dy; ++y)
        for (int x = 0; x < dx; ++x) {
            const auto* a = static_cast<const TRGB8*>(rgb->GetPtrOfSample(x, y));
            const auto* b = static_cast<const TRGB8*>(viaYUV->GetPtrOfSample(x, y));
            ASSERT_TRUE(a->r == b->r && a->g == b->g && a->b == b->b) << x << "," << y;
        }
}

TEST(OldLayoutPicture, UnknownScaleOrQuantiserKindLeavesTheImageCleared) {
    TOldLayoutSource source = oldlayout::FlatSource(16, 16, 1, 1, 1);
    const Bytes picture = oldlayout::EncodeOldLayoutPicture(source);
    source.quantiserKind = 2;
    const Bytes otherKind = oldlayout::EncodeOldLayoutPicture(source);
    for (auto [bytes, scale] : {std::pair{&picture, 3}, std::pair{&otherKind, 1}}) {
        CQZImage image;
        CreateBySizeInPixels(image, kPixelFormatYUV, 16, 16);
        std::memset(image.GetPtr(), 0x5A, 16 * 16 * 4);
        DecodeOldLayoutPicture(bytes->data(), bytes->size(), scale, image);
        const auto* p = static_cast<const unsigned char*>(image.GetPtr());
        EXPECT_TRUE(std::all_of(p, p + 16 * 16 * 4, [](unsigned char b) { return b == 0; })) << scale;
    }
}

TEST(OldLayoutPicture, RefusesTablesThatPointOutsideTheirData) {
    const Bytes good = oldlayout::EncodeOldLayoutPicture(Textured(4));
    const auto field = [](int offset) {
        return [offset](Bytes& b, int32_t v) { oldlayout::PutLE(b, offset, v, 4); };
    };
    struct Row {
        const char* name;
        std::function<void(Bytes&, int32_t)> patch;
        int32_t value;
    };
    const auto size = static_cast<int32_t>(good.size());
    const Row rows[] = {
        {"macroblocks per group 0", field(96), 0},
        {"layer 0 beyond the data", field(64), size},
        {"layer 3 size past the end", field(92), size},
        {"negative layer size", field(80), -1},
        {"stream 0 before its layer", field(16), 8},
        {"stream 5 after its layer", field(36), size - 1},
        {"stream 3 longer than its bits", field(52), 0x7FFFFFFF},
        {"stream 0 too short for the picture", field(40), 3},
        {"stream 4 negative length", field(56), -5},
        {"picture larger than the image", field(100), 96},
    };
    for (const Row& row : rows) {
        Bytes bad = good;
        row.patch(bad, row.value);
        CQZImage image;
        CreateBySizeInPixels(image, kPixelFormatYUV, 80, 32);
        EXPECT_THROW(DecodeOldLayoutPicture(bad.data(), bad.size(), 1, image), CException) << row.name;
    }
    CQZImage image;
    CreateBySizeInPixels(image, kPixelFormatYUV, 80, 32);
    EXPECT_THROW(DecodeOldLayoutPicture(good.data(), 111, 1, image), CException) << "table cut short";
    EXPECT_THROW(DecodeOldLayoutPicture(good.data(), good.size() - 40, 1, image), CException)
        << "layers cut short";
    CreateBySizeInPixels(image, kPixelFormatGray, 80, 32);
    EXPECT_THROW(DecodeOldLayoutPicture(good.data(), good.size(), 1, image), CException) << "grey output";
}

// The least a picture takes is its table and one bit per DC value: six per 16 x 16 macroblock.
TEST(OldLayoutPicture, APictureMustFitItsBytesBeforeAnImageIsMadeForIt) {
    const struct {
        size_t size;
        int width, height;
        bool fits;
    } rows[] = {
        {112, 15, 4000, true},        // no whole macroblock
        {112, 16, 16, false},         // one macroblock needs 6 bits more
        {113, 16, 16, true},          //
        {115695, 2757, 14340, false}, // 172 x 896 macroblocks: 115,584 bytes after the table
        {115696, 2757, 14340, true},  //
        {224, 4096, 16384, false},    // the largest picture from a table alone
        {200000, 4096, 16384, true},  //
    };
    for (const auto& row : rows) {
        const auto check = [&] { CheckOldLayoutPictureFits(row.size, row.width, row.height); };
        if (row.fits)
            EXPECT_NO_THROW(check()) << row.width << " x " << row.height << " in " << row.size;
        else
            EXPECT_THROW(check(), CException) << row.width << " x " << row.height << " in " << row.size;
    }
    // A real picture fits its own bytes.
    const Bytes good = oldlayout::EncodeOldLayoutPicture(Textured(4));
    EXPECT_NO_THROW(CheckOldLayoutPictureFits(good.size(), 80, 32));
}

} // namespace
} // namespace oldlayout_picture_test

} // namespace kcr
