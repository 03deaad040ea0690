#pragma once
// A small encoder of the old four-layer layout, for tests only: nothing in the system writes this layout any
// more, so tests make their pictures and frames here. It takes quantised coefficients and writes the token
// streams, code tables, Huffman bits and LayerTable the decoder reads. It picks the token forms by value so
// that every form appears: DPCM bytes and escapes, short runs and escaped values, all four long-run forms.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "supportlib/oldlayout_picture.h"

namespace kcr::oldlayout {

using Bytes = std::vector<uint8_t>;
using Coefficients = std::array<int16_t, 64>; // natural (row by row) order

struct TOldLayoutSource {
    int width = 16, height = 16; // multiples of 16
    int macroblocksPerGroup = 1;
    int16_t quantiserKind = 0, quality = 50;
    int32_t tableSet = 0;
    int layers = 4; // layers written; the streams of the others are marked absent (offset 0)
    // Quantised coefficients: macroblocks row by row, each as top-left, top-right, bottom-left, bottom-right
    // luminance, Cb, Cr.
    std::vector<Coefficients> blocks;
};

inline void PutLE(Bytes& out, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void AppendLE(Bytes& out, uint32_t value, int size) {
    out.resize(out.size() + size);
    PutLE(out, out.size() - size, value, size);
}
inline bool FitsByte(int v) {
    return v >= -127 && v <= 127;
}

// ---- Token streams ----

inline Bytes DpcmTokens(const std::vector<int16_t>& values) {
    Bytes out;
    int16_t previous = 0;
    for (int16_t v : values) {
        const auto d = static_cast<int16_t>(v - previous);
        if (FitsByte(d)) {
            out.push_back(static_cast<uint8_t>(d));
        } else {
            out.push_back(0x80);
            AppendLE(out, static_cast<uint16_t>(d), 2);
        }
        previous = v;
    }
    return out;
}

inline Bytes ShortRunTokens(const std::vector<int16_t>& values) {
    Bytes out;
    size_t i = 0;
    while (i < values.size()) {
        if (values[i] == 0) {
            int run = 0;
            while (i < values.size() && values[i] == 0 && run < 254) {
                ++run;
                ++i;
            }
            out.push_back(0x80);
            out.push_back(static_cast<uint8_t>(run));
            continue;
        }
        if (FitsByte(values[i])) {
            out.push_back(static_cast<uint8_t>(values[i]));
        } else {
            out.push_back(0x80);
            out.push_back(255);
            AppendLE(out, static_cast<uint16_t>(values[i]), 2);
        }
        ++i;
    }
    return out;
}

inline Bytes LongRunTokens(const std::vector<int16_t>& values) {
    Bytes out;
    uint32_t zeros = 0;
    for (int16_t v : values) {
        if (v == 0) {
            ++zeros;
            continue;
        }
        while (zeros > 65535) {
            out.insert(out.end(), {253, 0});
            AppendLE(out, 65535, 2);
            zeros -= 65535;
        }
        if (zeros < 253 && FitsByte(v)) {
            out.push_back(static_cast<uint8_t>(zeros));
            out.push_back(static_cast<uint8_t>(v));
        } else if (FitsByte(v)) {
            out.push_back(255);
            out.push_back(static_cast<uint8_t>(v));
            AppendLE(out, zeros, 2);
        } else {
            out.insert(out.end(), {254, 0});
            AppendLE(out, zeros, 2);
            AppendLE(out, static_cast<uint16_t>(v), 2);
        }
        zeros = 0;
    }
    while (zeros > 0) {
        const uint32_t n = zeros > 65535 ? 65535 : zeros;
        out.insert(out.end(), {253, 0});
        AppendLE(out, n, 2);
        zeros -= n;
    }
    return out;
}

// ---- Code tables and Huffman bits ----

// Packs 256 weights into a code table: the fixed part, then the 16 bit planes run-length coded.
inline Bytes PackCodeTable(const uint16_t weights[kSymbolCount]) {
    Bytes out(32);
    for (int s = 0; s < 8; ++s)
        PutLE(out, 2 * s, weights[s], 2);
    PutLE(out, 16, weights[128], 2);
    for (int s = 249; s <= 254; ++s)
        PutLE(out, 18 + 2 * (s - 249), weights[s], 2);
    PutLE(out, 30, weights[255], 2);
    uint8_t planes[kPackedWeightBytes] = {};
    for (int j = 0; j < 240; ++j) {
        const uint16_t w = weights[j < 120 ? j + 8 : j + 9];
        for (int plane = 0; plane < 16; ++plane)
            if (w & (1 << plane)) planes[plane * 30 + j / 8] |= static_cast<uint8_t>(1 << (j % 8));
    }
    for (int i = 0; i < kPackedWeightBytes;) {
        if (planes[i] == 0) {
            int run = 0;
            while (i < kPackedWeightBytes && planes[i] == 0 && run < 255) {
                ++run;
                ++i;
            }
            out.push_back(128);
            out.push_back(static_cast<uint8_t>(run));
            continue;
        }
        out.push_back(planes[i]);
        if (planes[i] == 128) out.push_back(0);
        ++i;
    }
    return out;
}

// The code of every symbol as its bits from the root.
inline std::map<int, std::vector<int>> CodesOf(const THuffmanTree& tree) {
    std::map<int, std::vector<int>> codes;
    std::vector<std::pair<unsigned, std::vector<int>>> pending{{0u, {}}};
    while (!pending.empty()) {
        auto [node, path] = pending.back();
        pending.pop_back();
        for (int bit = 0; bit < 2; ++bit) {
            auto childPath = path;
            childPath.push_back(bit);
            const unsigned child = tree.node[node][bit];
            if (child >= kSymbolCount) {
                if (!codes.count(static_cast<int>(child - kSymbolCount)))
                    codes[static_cast<int>(child - kSymbolCount)] = childPath;
            } else {
                pending.push_back({child, childPath});
            }
        }
    }
    return codes;
}

// Symbols as bits, least significant bit first, padded to whole 32-bit words.
inline Bytes HuffmanBits(const std::map<int, std::vector<int>>& codes, const Bytes& symbols) {
    Bytes out;
    size_t bit = 0;
    for (uint8_t s : symbols)
        for (int b : codes.at(s)) {
            if (bit / 8 >= out.size()) out.push_back(0);
            out[bit / 8] |= static_cast<uint8_t>(b << (bit % 8));
            ++bit;
        }
    out.resize((out.size() + 3) / 4 * 4);
    return out;
}

// ---- The picture ----

inline Bytes EncodeOldLayoutPicture(const TOldLayoutSource& source) {
    std::vector<int16_t> values[kStreamCount];
    for (size_t mb = 0; mb * 6 < source.blocks.size(); ++mb) {
        const Coefficients* b = &source.blocks[mb * 6];
        for (int i = 0; i < 4; ++i)
            values[0].push_back(b[i][0]);
        values[1].push_back(b[4][0]);
        values[2].push_back(b[5][0]);
        for (int i = 0; i < 6; ++i) {
            for (int n = 1; n < 4; ++n)
                values[3].push_back(b[i][kShellOrder[n]]);
            for (int n = 4; n < 16; ++n)
                values[4].push_back(b[i][kShellOrder[n]]);
            for (int n = 16; n < 64; ++n)
                values[5].push_back(b[i][kShellOrder[n]]);
        }
    }
    Bytes tokens[kStreamCount] = {DpcmTokens(values[0]),     DpcmTokens(values[1]),
                                  DpcmTokens(values[2]),     ShortRunTokens(values[3]),
                                  ShortRunTokens(values[4]), LongRunTokens(values[5])};
    static constexpr int kStreamsOfLayer[kLayerCount][3] = {{0, 1, 2}, {3, -1, -1}, {4, -1, -1}, {5, -1, -1}};

    Bytes out(kLayerTableSize);
    for (int layer = 0; layer < source.layers && layer < kLayerCount; ++layer) {
        uint32_t counts[kSymbolCount] = {};
        uint32_t most = 0;
        for (int s : kStreamsOfLayer[layer])
            if (s >= 0)
                for (uint8_t symbol : tokens[s])
                    most = std::max(most, ++counts[symbol]);
        uint16_t weights[kSymbolCount] = {};
        for (int i = 0; i < kSymbolCount; ++i)
            if (counts[i] > 0)
                weights[i] = static_cast<uint16_t>(
                    most > 65535 ? std::max<uint64_t>(1, counts[i] * 65535ull / most) : counts[i]);
        THuffmanTree tree;
        BuildHuffmanTree(weights, tree);
        const auto codes = CodesOf(tree);

        const size_t layerStart = out.size();
        const Bytes table = PackCodeTable(weights);
        out.insert(out.end(), table.begin(), table.end());
        for (int s : kStreamsOfLayer[layer]) {
            if (s < 0) continue;
            out.resize((out.size() + 3) / 4 * 4);
            PutLE(out, 16 + 4 * s, static_cast<uint32_t>(out.size()), 4);
            PutLE(out, 40 + 4 * s, static_cast<uint32_t>(tokens[s].size()), 4);
            const Bytes bits = HuffmanBits(codes, tokens[s]);
            out.insert(out.end(), bits.begin(), bits.end());
        }
        PutLE(out, 64 + 4 * layer, static_cast<uint32_t>(layerStart), 4);
        PutLE(out, 80 + 4 * layer, static_cast<uint32_t>(out.size() - layerStart), 4);
    }
    PutLE(out, 0, static_cast<uint32_t>(source.tableSet), 4);
    PutLE(out, 96, static_cast<uint32_t>(source.macroblocksPerGroup), 4);
    PutLE(out, 100, static_cast<uint32_t>(source.width), 4);
    PutLE(out, 104, static_cast<uint32_t>(source.height), 4);
    PutLE(out, 108, static_cast<uint16_t>(source.quantiserKind), 2);
    PutLE(out, 110, static_cast<uint16_t>(source.quality), 2);
    return out;
}

// A source of flat blocks: every luminance block of the picture gets DC luma, every Cb and Cr block cb and
// cr.
inline TOldLayoutSource FlatSource(int width, int height, int16_t luma, int16_t cb, int16_t cr) {
    TOldLayoutSource source;
    source.width = width;
    source.height = height;
    for (int mb = 0; mb < (width / 16) * (height / 16); ++mb)
        for (int b = 0; b < 6; ++b) {
            Coefficients c{};
            c[0] = b < 4 ? luma : b == 4 ? cb : cr;
            source.blocks.push_back(c);
        }
    return source;
}

// A LayerTable of width x height with no layers behind it: what a frame of 224 bytes carries.
inline Bytes BareLayerTable(int width, int height) {
    Bytes table(kLayerTableSize);
    PutLE(table, 96, 1, 4);
    PutLE(table, 100, static_cast<uint32_t>(width), 4);
    PutLE(table, 104, static_cast<uint32_t>(height), 4);
    return table;
}

// ---- Frames ----

struct TFrameFields {
    int16_t videoFormat = 0;
    int16_t frameType = 0;
    int32_t width = 16, height = 16;
    int16_t blockSize = 0;
    int32_t changedBlocks = 0;
};

// The 112-byte frame header, then the changed-block list (difference frames), then the picture.
inline Bytes MakeOldLayoutFrame(const TFrameFields& fields, const Bytes& picture, const Bytes& list = {}) {
    Bytes out(112);
    PutLE(out, 0, 3, 4);
    PutLE(out, 4, static_cast<uint32_t>(112 + list.size() + picture.size()), 4);
    PutLE(out, 8, 112, 4);
    PutLE(out, 24, static_cast<uint16_t>(fields.videoFormat), 2);
    PutLE(out, 26, static_cast<uint16_t>(fields.frameType), 2);
    PutLE(out, 32, static_cast<uint32_t>(fields.width), 4);
    PutLE(out, 36, static_cast<uint32_t>(fields.height), 4);
    PutLE(out, 66, static_cast<uint16_t>(fields.blockSize), 2);
    PutLE(out, 84, static_cast<uint32_t>(fields.changedBlocks), 4);
    PutLE(out, 88, static_cast<uint32_t>(list.size()), 4);
    out.insert(out.end(), list.begin(), list.end());
    out.insert(out.end(), picture.begin(), picture.end());
    return out;
}

} // namespace kcr::oldlayout
