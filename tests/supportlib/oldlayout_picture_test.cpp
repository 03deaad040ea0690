#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/oldlayout_picture.h"
#include "supportlib/qzimage.h"
#include "tests/supportlib/oldlayout_test_encoder.h"

namespace kcr {
namespace {

using testing::Bytes;
using testing::Coefficients;
using testing::TOldLayoutSource;

// ---- Coefficient order ----

TEST(OldLayoutShellOrder, RunsShellByShellAlternatingDirection) {
    const std::vector<int> expected = {
        0,                                                                //
        8,  9,  1,                                                        // along row 1, up column 1
        2,  10, 18, 17, 16,                                               // down column 2, back along row 2
        24, 25, 26, 27, 19, 11, 3,                                        //
        4,  12, 20, 28, 36, 35, 34, 33, 32,                               //
        40, 41, 42, 43, 44, 45, 37, 29, 21, 13, 5,                        //
        6,  14, 22, 30, 38, 46, 54, 53, 52, 51, 50, 49, 48,               //
        56, 57, 58, 59, 60, 61, 62, 63, 55, 47, 39, 31, 23, 15, 7};
    EXPECT_EQ(std::vector<int>(kShellOrder.begin(), kShellOrder.end()), expected);
    // Layers 0..k (1, 4, 16, 64 coefficients) cover the 2^k x 2^k low-frequency square.
    for (int k = 0, count = 1; k < 4; ++k, count *= 4)
        for (int n = 0; n < count; ++n)
            EXPECT_TRUE(kShellOrder[n] / 8 < (1 << k) && kShellOrder[n] % 8 < (1 << k)) << "layer " << k << " n " << n;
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
    testing::PutLE(table, 0, 0x1234, 2);  // symbol 0
    testing::PutLE(table, 14, 7, 2);      // symbol 7
    testing::PutLE(table, 16, 0x8001, 2); // symbol 128
    testing::PutLE(table, 18, 3, 2);      // symbol 249
    testing::PutLE(table, 30, 65535, 2);  // symbol 255
    // 480 plane bytes: byte 0 = 0x01 (bit 0 of symbol 8), byte 14 = 0x80 (bit 0 of symbol 127), byte 44 = 0x80
    // (bit 1 of symbol 127), byte 465 = 0x01 (bit 15 of symbol 129); a literal 128 is written 128, 0.
    const Bytes packed = {0x01, 128, 13, 128, 0, 128, 29, 128, 0, 128, 255, 128, 165, 0x01, 128, 14};
    table.insert(table.end(), packed.begin(), packed.end());
    table.push_back(0xEE); // the layer's next bytes

    uint16_t weights[kSymbolCount];
    EXPECT_EQ(UnpackCodeTable(table.data(), table.size(), weights), 32u + packed.size());
    std::vector<std::pair<int, int>> nonZero;
    for (int s = 0; s < kSymbolCount; ++s)
        if (weights[s]) nonZero.push_back({s, weights[s]});
    EXPECT_EQ(nonZero, (std::vector<std::pair<int, int>>{
                           {0, 0x1234}, {7, 7}, {8, 1}, {127, 3}, {128, 0x8001}, {129, 0x8000}, {249, 3}, {255, 65535}}));

    // The test encoder's packing round-trips through the unpacking for every weight position.
    uint16_t all[kSymbolCount];
    for (int s = 0; s < kSymbolCount; ++s)
        all[s] = static_cast<uint16_t>(s * 257 + 1);
    const Bytes repacked = testing::PackCodeTable(all);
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
        {"dpcm", ReadAll<CDPCMReader>, {5, 0xFB, 0x80, 0x10, 0x27, 0x01, 0x80, 0x00, 0x80}, {5, 0, 10000, 10001, -22767}},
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
        {1, 50, 0, 2, 800},         // first table set: zig-zag listing (entry 2 is natural 8 = 12), (12 + 0.5) * 64
        {1, 50, 0, 0, 1056},        // (16 + 0.5) * 64
        {1, 45, 2, 0, 1152},        // halfway between 40 (20) and 50 (16): 18 * 64
        {1, 5, 2, 0, 11342},        // between 1 (255) and 10 (80): x = 5/9, v = 177.22
        {1, 100, 2, 0, 64},         // limited to 99: between 95 (2) and 99 (1): x = 0, v = 1
        {1, 97, 2, 0, 96},          // x = 0.5, v = 1.5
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
        if (std::any_of(reference.begin(), reference.end(), [](double v) { return std::abs(v) > 500; })) continue;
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
            ASSERT_TRUE(d > 0 ? block[i] >= 255 : block[i] <= -128) << "d " << d << " position " << i << " " << block[i];
    }
}

} // namespace
} // namespace kcr
