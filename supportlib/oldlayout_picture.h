#pragma once
// Picture decoding of the old four-layer layout: a LayerTable and four layers holding six Huffman-coded
// streams of quantised DCT coefficients of 16 x 16 macroblocks (4:2:0). Nothing in the system writes this
// layout any more; old recordings still carry it, so only the decoder exists. The steps are exposed one by
// one for the format decoders and for tests: code tables, Huffman tree, token parsers, coefficient order,
// dequantisation, inverse DCT, and the whole picture.
#include <array>
#include <cstddef>
#include <cstdint>

#include "supportlib/frameformat.h"

namespace kcr {

class CQZImage;

// ---- LayerTable ----

constexpr int kStreamCount = 6;

// The LayerTable as read from a frame (all integers little-endian). Offsets are relative to the table's first
// byte; streams 3 to 5 have offset 0 when absent.
struct TLayerTable {
    int32_t tableSet = 0;
    int32_t streamOffset[kStreamCount] = {};
    int32_t streamLength[kStreamCount] = {}; // in decoded symbols (bytes)
    int32_t layerOffset[kLayerCount] = {};
    int32_t layerSize[kLayerCount] = {};
    int32_t macroblocksPerGroup = 0;
    int32_t width = 0, height = 0;
    int16_t quantiserKind = 0;
    int16_t quality = 0;
};

// Reads the table from its first 112 bytes; refuses fewer.
TLayerTable ReadLayerTable(const uint8_t* data, size_t size);

// ---- Code tables and the Huffman code ----

constexpr int kSymbolCount = 256;
constexpr int kPackedWeightBytes = 480; // 16 bit planes of 30 bytes: bit i of 240 weights

// Unpacks the code table at the start of a layer into 256 symbol weights; returns the table's size in bytes.
// Refuses a table that runs past size or whose packed weights do not expand to exactly 480 bytes.
size_t UnpackCodeTable(const uint8_t* data, size_t size, uint16_t weights[kSymbolCount]);

// Up to 255 internal nodes; a child below 256 is another node, from 256 on it is symbol child - 256. Node 0
// is the root.
struct THuffmanTree {
    uint16_t node[kSymbolCount - 1][2] = {};
};

// Builds the tree exactly as the old encoder did: its heap's tie rules decide the shape, and so which codes
// the streams hold.
void BuildHuffmanTree(const uint16_t weights[kSymbolCount], THuffmanTree& tree);

// Decodes count symbols from size bytes of bits (read least significant bit first, as little-endian 32-bit
// words give them); refuses bits that run past the end.
void HuffmanDecode(const THuffmanTree& tree, const uint8_t* data, size_t size, uint8_t* out, size_t count);

// ---- Token parsers ----

// Reads the decoded symbols of one stream in order; refuses to read past their end. A reader without data is
// an absent stream and gives zeros.
class CTokenSource {
  public:
    CTokenSource() = default;
    CTokenSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool IsPresent() const { return m_data != nullptr; }

  protected:
    uint8_t Byte();
    int8_t SignedByte() { return static_cast<int8_t>(Byte()); }
    uint16_t Word();
    int16_t SignedWord() { return static_cast<int16_t>(Word()); }

  private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};

// DC values: differences against the previous value of the same stream, starting from 0.
class CDPCMReader : public CTokenSource {
  public:
    using CTokenSource::CTokenSource;
    int16_t Next();

  private:
    int16_t m_value = 0;
};

// Layers 1 and 2: single coefficients and short runs of zeros.
class CShortRunReader : public CTokenSource {
  public:
    using CTokenSource::CTokenSource;
    int16_t Next();

  private:
    uint32_t m_zeros = 0;
};

// Layer 3: zero runs of up to 65535 with or without a following value.
class CLongRunReader : public CTokenSource {
  public:
    using CTokenSource::CTokenSource;
    int16_t Next();

  private:
    uint32_t m_zeros = 0;
    bool m_hasValue = false;
    int16_t m_value = 0;
};

// ---- Coefficients ----

// Natural (row by row) position of the n-th coefficient of a block: the DC value, then the shells
// max(row, column) = 1 .. 7, so layers 0 to k fill the 2^k x 2^k low-frequency square.
extern const std::array<uint8_t, 64> kShellOrder;

// The two dequantisation tables (luminance, chrominance) in natural order, scaled by 64. Returns false for a
// quantiser kind other than 0 and 1 (such a picture is not decoded).
bool MakeDequantisationTables(int kind, int quality, int tableSet, int16_t luminance[64],
                              int16_t chrominance[64]);

// The 8 x 8 inverse DCT in 16-bit fixed point with saturating arithmetic, in place on natural-order values;
// its results are those of the AP-922 row/column transform the old decoder ran.
void InverseDCT(int16_t block[64]);

// ---- The picture ----

// Decodes the picture whose LayerTable starts at table (size bytes from there) into output at scale 1, 2, 4
// or 8. output must already be pixel format 2, 3, 4 or 5 and at least width / scale x height / scale pixels;
// the decoder writes from its top-left corner. Another scale or quantiser kind decodes nothing. Bad offsets,
// sizes, counts and token data are refused with CException before anything is read past the table's bytes.
void DecodeOldLayoutPicture(const uint8_t* table, size_t size, int scale, CQZImage& output);

// Refuses (CException "Picture exceeds the frame") a picture of width x height whose LayerTable and layers,
// size bytes from the table's first byte, cannot hold one bit for each of its six DC values per macroblock:
// the least any picture of that size takes. The format decoders call it before they make an image of the
// declared size, so that a few bytes cannot make them allocate hundreds of megabytes.
void CheckOldLayoutPictureFits(size_t size, int width, int height);

} // namespace kcr
