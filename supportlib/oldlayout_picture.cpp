// Picture decoding of the old four-layer layout. The layout comes from recordings made long ago; every count,
// offset and size it carries is checked against the bytes really there before it is followed.
#include "supportlib/oldlayout_picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/qzimage.h"
#include "supportlib/qzimage_blocks.h"

namespace kcr {

namespace {

uint16_t ReadUInt16(const uint8_t* at) {
    return static_cast<uint16_t>(GetInt16LE(at));
}

int16_t SaturateInt16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

unsigned char ClampByte(int value) {
    return static_cast<unsigned char>(std::clamp(value, 0, 255));
}

// The luminance and chrominance tables of ITU-T T.81 Annex K, natural order.
constexpr uint8_t kAnnexKLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55, //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62, //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92, //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kAnnexKChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, //
                                            24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, //
                                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, //
                                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural position of the k-th coefficient in the zig-zag order of T.81.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

} // namespace

// ---- LayerTable ----

TLayerTable ReadLayerTable(const uint8_t* data, size_t size) {
    if (data == nullptr || size < static_cast<size_t>(kLayerTableSize))
        throw CException("Layer table exceeds the frame");
    TLayerTable table;
    table.tableSet = GetInt32LE(data);
    for (int i = 0; i < kStreamCount; ++i) {
        table.streamOffset[i] = GetInt32LE(data + 16 + 4 * i);
        table.streamLength[i] = GetInt32LE(data + 40 + 4 * i);
    }
    for (int i = 0; i < kLayerCount; ++i) {
        table.layerOffset[i] = GetInt32LE(data + 64 + 4 * i);
        table.layerSize[i] = GetInt32LE(data + 80 + 4 * i);
    }
    table.macroblocksPerGroup = GetInt32LE(data + 96);
    table.width = GetInt32LE(data + 100);
    table.height = GetInt32LE(data + 104);
    table.quantiserKind = static_cast<int16_t>(ReadUInt16(data + 108));
    table.quality = static_cast<int16_t>(ReadUInt16(data + 110));
    return table;
}

// ---- Code tables ----

size_t UnpackCodeTable(const uint8_t* data, size_t size, uint16_t weights[kSymbolCount]) {
    if (size < 32) throw CException("Code table exceeds its layer");
    std::fill(weights, weights + kSymbolCount, 0);
    for (int s = 0; s < 8; ++s)
        weights[s] = ReadUInt16(data + 2 * s);
    weights[128] = ReadUInt16(data + 16);
    for (int s = 249; s <= 254; ++s)
        weights[s] = ReadUInt16(data + 18 + 2 * (s - 249));
    weights[255] = ReadUInt16(data + 30);

    // Zero-run expansion: 128, c stands for c zero bytes, or for the byte 128 itself when c is 0.
    uint8_t planes[kPackedWeightBytes] = {};
    size_t in = 32;
    int out = 0;
    while (out < kPackedWeightBytes) {
        if (in >= size) throw CException("Code table exceeds its layer");
        const uint8_t byte = data[in++];
        if (byte != 128) {
            planes[out++] = byte;
            continue;
        }
        if (in >= size) throw CException("Code table exceeds its layer");
        const int count = data[in++];
        if (count == 0) {
            planes[out++] = 128;
        } else {
            if (out + count > kPackedWeightBytes) throw CException("Invalid code table");
            out += count; // planes is already zero
        }
    }

    // Plane i holds bit i of the 240 packed weights: symbols 8..127, then 129..248.
    for (int j = 0; j < 240; ++j) {
        uint16_t weight = 0;
        for (int plane = 0; plane < 16; ++plane)
            if (planes[plane * 30 + j / 8] & (1 << (j % 8)))
                weight = static_cast<uint16_t>(weight | 1 << plane);
        weights[j < 120 ? j + 8 : j + 9] = weight;
    }
    return in;
}

// ---- Huffman tree ----

namespace {

struct THeapEntry {
    uint16_t id;
    uint32_t weight; // sums of internal nodes outgrow 16 bits
};

// The binary heap of the old encoder, positions 1 .. len. Its tie rules decide which of two equal weights
// leaves first, and so the shape of the tree: it is kept exactly, not replaced by a general priority queue.
class CWeightHeap {
  public:
    bool IsEmpty() const { return m_length == 0; }

    void Append(THeapEntry entry) {
        m_entries[++m_length] = entry;
        MoveUp(m_length);
    }

    THeapEntry TakeSmallest() {
        const THeapEntry smallest = m_entries[1];
        int hole = 1;
        while (2 * hole <= m_length) {
            int child = 2 * hole;
            if (child != m_length && !(m_entries[child].weight < m_entries[child + 1].weight)) ++child;
            m_entries[hole] = m_entries[child];
            hole = child;
        }
        m_entries[hole] = m_entries[m_length];
        --m_length;
        if (hole <= m_length) MoveUp(hole);
        return smallest;
    }

  private:
    void MoveUp(int position) {
        while (position > 1 && m_entries[position].weight < m_entries[position / 2].weight) {
            std::swap(m_entries[position], m_entries[position / 2]);
            position /= 2;
        }
    }

    THeapEntry m_entries[kSymbolCount + 1] = {};
    int m_length = 0;
};

} // namespace

void BuildHuffmanTree(const uint16_t weights[kSymbolCount], THuffmanTree& tree) {
    CWeightHeap heap;
    int m = 0;
    for (int s = 0; s < kSymbolCount; ++s) {
        if (weights[s] == 0) continue;
        heap.Append({static_cast<uint16_t>(s + kSymbolCount), weights[s]});
        ++m;
    }
    if (m == 0) {
        tree.node[0][0] = tree.node[0][1] = kSymbolCount; // every code decodes to symbol 0
        return;
    }
    if (m == 1) {
        const THeapEntry only = heap.TakeSmallest();
        tree.node[0][0] = tree.node[0][1] = only.id;
        return;
    }
    for (int next = m - 2;; --next) {
        const THeapEntry a = heap.TakeSmallest();
        const THeapEntry b = heap.TakeSmallest();
        tree.node[next][0] = a.id;
        tree.node[next][1] = b.id;
        if (heap.IsEmpty()) return; // next is 0 here: m - 1 merges of m entries
        heap.Append({static_cast<uint16_t>(next), a.weight + b.weight});
    }
}

void HuffmanDecode(const THuffmanTree& tree, const uint8_t* data, size_t size, uint8_t* out, size_t count) {
    // Bytes in memory order, each from bit 0, give the same bit sequence as little-endian 32-bit words read
    // from bit 0; reading bytes also stops exactly at the end of the data instead of at the next word.
    const size_t bitCount = size * 8;
    size_t bit = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned node = 0;
        do {
            if (bit >= bitCount) throw CException("Stream data ends early");
            const unsigned b = (data[bit >> 3] >> (bit & 7)) & 1;
            ++bit;
            node = tree.node[node][b];
        } while (node < kSymbolCount);
        out[i] = static_cast<uint8_t>(node - kSymbolCount);
    }
}

// ---- Token parsers ----

uint8_t CTokenSource::Byte() {
    if (m_position >= m_size) throw CException("Token data ends early");
    return m_data[m_position++];
}

uint16_t CTokenSource::Word() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
}

int16_t CDPCMReader::Next() {
    if (!IsPresent()) return 0;
    const int8_t d = SignedByte();
    const int16_t difference = d != -128 ? d : SignedWord();
    m_value = static_cast<int16_t>(m_value + difference);
    return m_value;
}

int16_t CShortRunReader::Next() {
    if (!IsPresent()) return 0;
    while (m_zeros == 0) {
        const int8_t c = SignedByte();
        if (c != -128) return c;
        const uint8_t k = Byte();
        if (k == 255) return SignedWord();
        m_zeros = k; // 0 gives no coefficient at all
    }
    --m_zeros;
    return 0;
}

int16_t CLongRunReader::Next() {
    if (!IsPresent()) return 0;
    while (m_zeros == 0 && !m_hasValue) {
        const uint8_t b = Byte();
        if (b < 253) {
            m_zeros = b;
            m_value = SignedByte();
            m_hasValue = true;
        } else if (b == 253) {
            Byte(); // unread
            m_zeros = Word();
        } else if (b == 254) {
            Byte(); // unread
            m_zeros = Word();
            m_value = SignedWord();
            m_hasValue = true;
        } else {
            m_value = SignedByte();
            m_zeros = Word();
            m_hasValue = true;
        }
    }
    if (m_zeros > 0) {
        --m_zeros;
        return 0;
    }
    m_hasValue = false;
    return m_value;
}

// ---- Coefficients ----

namespace {

constexpr std::array<uint8_t, 64> MakeShellOrder() {
    std::array<uint8_t, 64> order{};
    int n = 0;
    order[n++] = 0;
    for (int j = 1; j < 8; ++j) {
        if (j % 2 == 1) {
            for (int column = 0; column <= j; ++column) // along row j
                order[n++] = static_cast<uint8_t>(j * 8 + column);
            for (int row = j - 1; row >= 0; --row) // up column j
                order[n++] = static_cast<uint8_t>(row * 8 + j);
        } else {
            for (int row = 0; row <= j; ++row) // down column j
                order[n++] = static_cast<uint8_t>(row * 8 + j);
            for (int column = j - 1; column >= 0; --column) // back along row j
                order[n++] = static_cast<uint8_t>(j * 8 + column);
        }
    }
    return order;
}

// The Annex K table scaled as libjpeg scales it for quality a.
void AnchorTable(const uint8_t base[64], int a, int out[64]) {
    const int factor = a < 50 ? 5000 / a : 200 - 2 * a;
    for (int i = 0; i < 64; ++i)
        out[i] = std::clamp((base[i] * factor + 50) / 100, 1, 255);
}

void KindZeroTable(const uint8_t base[64], int quality, int16_t out[64]) {
    const int q = std::clamp(quality, 1, 99);
    const float s = q <= 50 ? 50.0f / static_cast<float>(q) : static_cast<float>(100 - q) / 50.0f;
    for (int i = 0; i < 64; ++i) {
        const int entry = static_cast<int>(s * static_cast<float>(base[i]) * 64.0f + 0.5f);
        out[i] = static_cast<int16_t>(std::clamp(entry, 64, 16320));
    }
}

void KindOneTable(const uint8_t base[64], int quality, int tableSet, int16_t out[64]) {
    static constexpr int kAnchors[] = {1, 10, 20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 99};
    const int q = std::clamp(quality, 1, 99);
    int lower = 1, upper = 10;
    for (size_t i = 1; i < std::size(kAnchors); ++i) {
        if (q <= kAnchors[i]) {
            lower = kAnchors[i - 1];
            upper = kAnchors[i];
            break;
        }
    }
    int lowerTable[64], upperTable[64];
    AnchorTable(base, lower, lowerTable);
    AnchorTable(base, upper, upperTable);
    const bool natural = tableSet > 1;
    const float x = static_cast<float>(upper - q) / static_cast<float>(upper - lower);
    for (int i = 0; i < 64; ++i) {
        // The first table set took the anchors in zig-zag listing and used them as if natural; pictures coded
        // with it depend on that.
        const int from = natural ? i : kZigZag[i];
        const float v =
            (1.0f - x) * static_cast<float>(upperTable[from]) + x * static_cast<float>(lowerTable[from]);
        out[i] = SaturateInt16(natural ? static_cast<int>(v * 64.0f + 0.5f)
                                       : static_cast<int>((v + 0.5f) * 64.0f));
    }
}

} // namespace

const std::array<uint8_t, 64> kShellOrder = MakeShellOrder();

bool MakeDequantisationTables(int kind, int quality, int tableSet, int16_t luminance[64],
                              int16_t chrominance[64]) {
    if (kind == 0) {
        KindZeroTable(kAnnexKLuminance, quality, luminance);
        KindZeroTable(kAnnexKChrominance, quality, chrominance);
        return true;
    }
    if (kind == 1) {
        KindOneTable(kAnnexKLuminance, quality, tableSet, luminance);
        KindOneTable(kAnnexKChrominance, quality, tableSet, chrominance);
        return true;
    }
    return false;
}

// ---- Inverse DCT ----

namespace {

// 16-bit lanes as the old decoder's vector code ran them: saturating adds, high half of products.
int16_t AddS(int16_t a, int16_t b) {
    return SaturateInt16(a + b);
}
int16_t SubS(int16_t a, int16_t b) {
    return SaturateInt16(a - b);
}
int16_t MulHigh(int16_t a, int16_t b) {
    return static_cast<int16_t>((a * b) >> 16);
}
// 32-bit lanes wrap.
int32_t Wrap(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

constexpr int kRowShift = 11;
constexpr int kColumnShift = 6;

// The AP-922 row constants c1 .. c7 for each row (rows 0 and 4, 1 and 7, 2 and 6, 3 and 5 share them).
struct TRowTable {
    int32_t c1, c2, c3, c4, c5, c6, c7;
};
constexpr TRowTable kTable04{22725, 21407, 19266, 16384, 12873, 8867, 4520};
constexpr TRowTable kTable17{31521, 29692, 26722, 22725, 17855, 12299, 6270};
constexpr TRowTable kTable26{29692, 27969, 25172, 21407, 16819, 11585, 5906};
constexpr TRowTable kTable35{26722, 25172, 22654, 19266, 15137, 10426, 5315};

// Per-row rounding: (bias + 0.5) in units of the row shift, truncated. Row 0's bias also rounds the column
// pass, which has no rounding of its own.
constexpr int32_t RowRounder(double bias) {
    return static_cast<int32_t>((bias + 0.5) * (1 << kRowShift));
}
const TRowTable* const kRowTables[8] = {&kTable04, &kTable17, &kTable26, &kTable35,
                                        &kTable04, &kTable35, &kTable26, &kTable17};
const int32_t kRowRounders[8] = {RowRounder((1 << (kColumnShift - 1)) - 0.5),
                                 RowRounder(1.25683487303),
                                 RowRounder(0.60355339059),
                                 RowRounder(0.087788325588),
                                 RowRounder(0),
                                 RowRounder(-0.441341716183),
                                 RowRounder(-0.25),
                                 RowRounder(-0.25)};

void InverseRow(int16_t* x, const TRowTable& t, int32_t rounder) {
    // Each product pair was one multiply-add of two 16-bit values into a 32-bit lane; the lanes wrap.
    const int64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
    const int32_t a0 = Wrap(t.c4 * x0 + t.c2 * x2 + rounder + (t.c4 * x4 + t.c6 * x6));
    const int32_t a1 = Wrap(t.c4 * x0 + t.c6 * x2 + rounder + (-t.c4 * x4 - t.c2 * x6));
    const int32_t a2 = Wrap(t.c4 * x0 - t.c6 * x2 + rounder + (-t.c4 * x4 + t.c2 * x6));
    const int32_t a3 = Wrap(t.c4 * x0 - t.c2 * x2 + rounder + (t.c4 * x4 - t.c6 * x6));
    const int32_t b0 = Wrap(t.c1 * x1 + t.c3 * x3 + (t.c5 * x5 + t.c7 * x7));
    const int32_t b1 = Wrap(t.c3 * x1 - t.c7 * x3 + (-t.c1 * x5 - t.c5 * x7));
    const int32_t b2 = Wrap(t.c5 * x1 - t.c1 * x3 + (t.c7 * x5 + t.c3 * x7));
    const int32_t b3 = Wrap(t.c7 * x1 - t.c5 * x3 + (t.c3 * x5 - t.c1 * x7));
    const auto out = [](int32_t a, int32_t b, bool add) {
        return SaturateInt16(Wrap(static_cast<int64_t>(a) + (add ? b : -static_cast<int64_t>(b))) >>
                             kRowShift);
    };
    x[0] = out(a0, b0, true);
    x[1] = out(a1, b1, true);
    x[2] = out(a2, b2, true);
    x[3] = out(a3, b3, true);
    x[4] = out(a3, b3, false);
    x[5] = out(a2, b2, false);
    x[6] = out(a1, b1, false);
    x[7] = out(a0, b0, false);
}

void InverseColumn(int16_t* block, int column) {
    // Tangent constants; T3 is tan(3 pi / 16) - 1 as a 16-bit fraction, so x + MulHigh(T3, x) is tan * x.
    constexpr int16_t kT1 = 13036, kT2 = 27146, kT3 = static_cast<int16_t>(43790 - 65536), kC4 = 23170;
    int16_t* c = block + column;
    const int16_t x0 = c[0], x1 = c[8], x2 = c[16], x3 = c[24], x4 = c[32], x5 = c[40], x6 = c[48],
                  x7 = c[56];

    const int16_t v17 = SubS(MulHigh(kT1, x1), x7);
    const int16_t u17 = AddS(x1, MulHigh(kT1, x7));
    const int16_t t3x3 = AddS(MulHigh(kT3, x3), x3);
    const int16_t t3x5 = AddS(MulHigh(kT3, x5), x5);
    const int16_t v35 = SubS(t3x3, x5);
    const int16_t u35 = AddS(t3x5, x3);
    const int16_t b3 = SubS(v17, v35);
    const int16_t v26 = SubS(MulHigh(kT2, x2), x6);
    const int16_t v12 = AddS(v35, v17);
    const int16_t u26 = AddS(MulHigh(kT2, x6), x2);
    const int16_t b0 = AddS(u17, u35);
    const int16_t u12 = SubS(u17, u35);
    const int16_t halfB1 = MulHigh(AddS(u12, v12), kC4);
    const int16_t halfB2 = MulHigh(SubS(u12, v12), kC4);
    const int16_t v04 = SubS(x0, x4);
    const int16_t u04 = AddS(x0, x4);
    const int16_t a1 = AddS(v04, v26);
    const int16_t a2 = SubS(v04, v26);
    const int16_t a0 = AddS(u04, u26);
    const int16_t a3 = SubS(u04, u26);
    const int16_t b1 = AddS(halfB1, halfB1);
    const int16_t b2 = AddS(halfB2, halfB2);

    c[0] = static_cast<int16_t>(AddS(a0, b0) >> kColumnShift);
    c[8] = static_cast<int16_t>(AddS(a1, b1) >> kColumnShift);
    c[16] = static_cast<int16_t>(AddS(a2, b2) >> kColumnShift);
    c[24] = static_cast<int16_t>(AddS(a3, b3) >> kColumnShift);
    c[32] = static_cast<int16_t>(SubS(a3, b3) >> kColumnShift);
    c[40] = static_cast<int16_t>(SubS(a2, b2) >> kColumnShift);
    c[48] = static_cast<int16_t>(SubS(a1, b1) >> kColumnShift);
    c[56] = static_cast<int16_t>(SubS(a0, b0) >> kColumnShift);
}

} // namespace

void InverseDCT(int16_t block[64]) {
    for (int row = 0; row < 8; ++row)
        InverseRow(block + 8 * row, *kRowTables[row], kRowRounders[row]);
    for (int column = 0; column < 8; ++column)
        InverseColumn(block, column);
}

// ---- The picture ----

namespace {

enum TBlock {
    kLumaTopLeft,
    kLumaTopRight,
    kLumaBottomLeft,
    kLumaBottomRight,
    kCb,
    kCr,
    kBlocksPerMacroblock
};

// Checks that [offset, offset + size) lies inside the first `available` bytes.
bool IsInside(int64_t offset, int64_t size, size_t available) {
    return offset >= 0 && size >= 0 && offset + size <= static_cast<int64_t>(available);
}

// The decoded symbols of the streams one picture uses; absent streams stay empty.
struct TStreams {
    std::vector<uint8_t> symbols[kStreamCount];
    bool present[kStreamCount] = {};
};

// Stream i lies in layer kLayerOfStream[i], after that layer's code table.
constexpr int kLayerOfStream[kStreamCount] = {0, 0, 0, 1, 2, 3};

TStreams DecodeStreams(const TLayerTable& t, const uint8_t* table, size_t size, int streamCount) {
    TStreams streams;
    THuffmanTree trees[kLayerCount];
    bool treeBuilt[kLayerCount] = {};
    for (int i = 0; i < streamCount; ++i) {
        // Streams 3 to 5 are absent with offset 0 (a frame passed on with fewer layers); layer 0's always
        // count.
        if (i >= 3 && t.streamOffset[i] == 0) continue;
        const int layer = kLayerOfStream[i];
        const int64_t layerStart = t.layerOffset[layer], layerEnd = layerStart + t.layerSize[layer];
        if (!IsInside(layerStart, t.layerSize[layer], size)) throw CException("Layer exceeds the frame");
        if (!treeBuilt[layer]) {
            uint16_t weights[kSymbolCount];
            UnpackCodeTable(table + layerStart, static_cast<size_t>(t.layerSize[layer]), weights);
            BuildHuffmanTree(weights, trees[layer]);
            treeBuilt[layer] = true;
        }
        const int64_t offset = t.streamOffset[i];
        if (offset < layerStart || offset > layerEnd || t.streamLength[i] < 0)
            throw CException("Stream exceeds its layer");
        // Every symbol takes at least one bit, which bounds the buffer by the bytes really there.
        const auto bytes = static_cast<size_t>(layerEnd - offset);
        if (static_cast<uint64_t>(t.streamLength[i]) > 8 * static_cast<uint64_t>(bytes))
            throw CException("Stream data ends early");
        streams.symbols[i].resize(static_cast<size_t>(t.streamLength[i]));
        HuffmanDecode(trees[layer], table + offset, bytes, streams.symbols[i].data(),
                      streams.symbols[i].size());
        streams.present[i] = true;
    }
    return streams;
}

template <typename Reader> Reader ReaderOf(TStreams& streams, int i) {
    return streams.present[i] ? Reader(streams.symbols[i].data(), streams.symbols[i].size()) : Reader();
}

// Writes a reduced macroblock: luminance side dx x dx, chrominance of the same size.
void WriteReducedMacroblock(const int16_t (*blocks)[64], int scale, TYUV8* origin, int strideInSamples) {
    const int lumaSide = 8 / scale; // luminance values per block side
    const int lumaArea = scale * scale;
    const int chromaStep = scale / 2; // 1 at scale 2: the chrominance block itself
    const int chromaArea = chromaStep * chromaStep;
    const int side = 16 / scale;
    const auto mean = [](const int16_t* block, int x0, int y0, int step, int area) {
        int sum = 0;
        for (int y = 0; y < step; ++y)
            for (int x = 0; x < step; ++x)
                sum += block[(y0 + y) * 8 + x0 + x];
        return ClampByte((sum + area / 2) / area + 128); // C division: rounds toward zero
    };
    for (int py = 0; py < side; ++py) {
        TYUV8* row = origin + static_cast<ptrdiff_t>(py) * strideInSamples;
        for (int px = 0; px < side; ++px) {
            const int b = (py >= lumaSide ? 2 : 0) + (px >= lumaSide ? 1 : 0);
            const int lx = (px % lumaSide) * scale, ly = (py % lumaSide) * scale;
            row[px].y = mean(blocks[b], lx, ly, scale, lumaArea);
            row[px].u = mean(blocks[kCb], px * chromaStep, py * chromaStep, chromaStep, chromaArea);
            row[px].v = mean(blocks[kCr], px * chromaStep, py * chromaStep, chromaStep, chromaArea);
            row[px].unused = 0;
        }
    }
}

void WriteFullMacroblock(const int16_t (*blocks)[64], TYUV420Block8& sample) {
    for (int i = 0; i < 64; ++i) {
        for (int b = 0; b < 4; ++b)
            sample.y[b][i] = ClampByte(blocks[b][i] + 128);
        sample.cb[i] = ClampByte(blocks[kCb][i] + 128);
        sample.cr[i] = ClampByte(blocks[kCr][i] + 128);
    }
}

// Copies the top-left part of source that fits into destination (both of one pixel format).
void CopyTopLeft(const CQZImageImplBase& source, CQZImageImplBase& destination) {
    const int rows = std::min(source.GetDyInSamples(), destination.GetDyInSamples());
    const int bytes = std::min(source.GetRowSize(), destination.GetRowSize());
    for (int y = 0; y < rows; ++y)
        std::memcpy(destination.GetPtrOfSample(0, y), source.GetPtrOfSample(0, y),
                    static_cast<size_t>(bytes));
}

} // namespace

void CheckOldLayoutPictureFits(size_t size, int width, int height) {
    const int64_t macroblocks = int64_t{std::max(width, 0) / 16} * (std::max(height, 0) / 16);
    // Streams 0 to 2 are always read: 4 + 1 + 1 DC values per macroblock, each at least one symbol of at
    // least one bit.
    const int64_t least = kLayerTableSize + (kBlocksPerMacroblock * macroblocks + 7) / 8;
    if (static_cast<uint64_t>(least) > size)
        throw CException("Picture exceeds the frame: " + std::to_string(width) + " x " +
                         std::to_string(height) + " in " + std::to_string(size) + " bytes");
}

void DecodeOldLayoutPicture(const uint8_t* table, size_t size, int scale, CQZImage& output) {
    // What the picture does not cover (and everything, when it is not decoded) is 0, never leftover memory.
    ClearImage(output.Impl());
    const TLayerTable t = ReadLayerTable(table, size);
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8) return;
    int16_t dequant[2][64];
    if (!MakeDequantisationTables(t.quantiserKind, t.quality, t.tableSet, dequant[0], dequant[1])) return;

    const int pixelFormat = output.Impl().GetPixelFormat();
    if (pixelFormat < kPixelFormatRGB || pixelFormat > kPixelFormatUYVY)
        throw CException("Invalid pixelformat");
    if (t.macroblocksPerGroup < 1) throw CException("Invalid macroblocks per group");
    if (t.width < 0 || t.height < 0) throw CException("Invalid picture size");
    const int columns = t.width / 16, rows = t.height / 16;
    const int side = 16 / scale;
    if (columns * side > output.Impl().GetDxInPixels() || rows * side > output.Impl().GetDyInPixels())
        throw CException("Picture exceeds the image");

    // Scale 2 needs layers 0 to 2, scale 4 layers 0 and 1, scale 8 layer 0 only.
    const int streamCount = scale == 1 ? 6 : scale == 2 ? 5 : scale == 4 ? 4 : 3;
    TStreams streams = DecodeStreams(t, table, size, streamCount);
    auto dcLuma = ReaderOf<CDPCMReader>(streams, 0);
    auto dcCb = ReaderOf<CDPCMReader>(streams, 1);
    auto dcCr = ReaderOf<CDPCMReader>(streams, 2);
    auto layer1 = ReaderOf<CShortRunReader>(streams, 3);
    auto layer2 = ReaderOf<CShortRunReader>(streams, 4);
    auto layer3 = ReaderOf<CLongRunReader>(streams, 5);

    // Each stream holds its own kind of value only, in macroblock order, so decoding macroblock by macroblock
    // reads exactly what the old group-by-group order read: the group size changes nothing but the checks.
    const bool directYUV = scale == 1 && pixelFormat == kPixelFormatYUV;
    std::unique_ptr<CQZImageImplBase> picture =
        directYUV    ? nullptr
        : scale == 1 ? CreateImageImpl(kPixelFormatYUV420Block, columns, rows)
                     : CreateImageImpl(kPixelFormatYUV, columns * side, rows * side);
    for (int my = 0; my < rows; ++my) {
        for (int mx = 0; mx < columns; ++mx) {
            int16_t blocks[kBlocksPerMacroblock][64] = {};
            for (int b = kLumaTopLeft; b <= kLumaBottomRight; ++b)
                blocks[b][0] = dcLuma.Next();
            blocks[kCb][0] = dcCb.Next();
            blocks[kCr][0] = dcCr.Next();
            for (int b = 0; b < kBlocksPerMacroblock; ++b)
                for (int n = 1; n < 4; ++n)
                    blocks[b][kShellOrder[n]] = layer1.Next();
            for (int b = 0; b < kBlocksPerMacroblock; ++b)
                for (int n = 4; n < 16; ++n)
                    blocks[b][kShellOrder[n]] = layer2.Next();
            for (int b = 0; b < kBlocksPerMacroblock; ++b)
                for (int n = 16; n < 64; ++n)
                    blocks[b][kShellOrder[n]] = layer3.Next();

            for (int b = 0; b < kBlocksPerMacroblock; ++b) {
                const int16_t* q = dequant[b < kCb ? 0 : 1];
                for (int i = 0; i < 64; ++i)
                    blocks[b][i] = SaturateInt16((blocks[b][i] * q[i] + 32) >> 6);
                InverseDCT(blocks[b]);
            }
            if (directYUV) {
                // Each macroblock is converted on its own: chroma is smoothed inside it, never across its
                // edges.
                TYUV420Block8 macroblock;
                WriteFullMacroblock(blocks, macroblock);
                auto* origin = static_cast<TYUV8*>(output.Impl().GetPtrOfSample(mx * 16, my * 16));
                ExpandMacroblock(macroblock, origin, output.Impl().GetStride(), true);
            } else if (scale == 1) {
                WriteFullMacroblock(blocks, *static_cast<TYUV420Block8*>(picture->GetPtrOfSample(mx, my)));
            } else {
                auto* origin = static_cast<TYUV8*>(picture->GetPtrOfSample(mx * side, my * side));
                WriteReducedMacroblock(blocks, scale, origin, picture->GetStride());
            }
        }
    }

    // Macroblocks reach the output through the block conversion; reduced pixels are YUV and reach it through
    // the plain conversions (YUV to RGB, and the pair mean of 4:2:2).
    if (directYUV) return; // written macroblock by macroblock above
    if (picture->GetPixelFormat() != pixelFormat) picture = ConvertImageImpl(*picture, pixelFormat);
    CopyTopLeft(*picture, output.Impl());
}

} // namespace kcr
