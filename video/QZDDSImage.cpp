/*
 * Decodes a DDS file held in memory into ARGB32 images, one for each mip level. LoadDDSLevels
 * checks the header, adds up the bytes of the whole chain and compares them with the data present
 * before it decodes anything. Each level then goes to the block decoder (DXT1, DXT3, DXT5) or to
 * the decoder for plain masked pixels. Results are built in locals and moved out on full success,
 * so a false return leaves the caller's image or list untouched.
 */
#include "video/QZDDSImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The four magic bytes plus the header; pixel data starts here.
constexpr size_t kHeaderSize = 4 + 124;
// Also bounds the size arithmetic: 16384 x 16384 at 4 bytes is 2^30, which fits 32 bits.
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kFourCC = 0x4, kRgb = 0x40, kAlphaPixels = 0x1, kAlpha = 0x2, kLuminance = 0x20000;
// Header flag: the mip count field is valid; caps2: cube map, volume.
constexpr uint32_t kMipMapCount = 0x20000, kCaps2CubeMap = 0x200, kCaps2Volume = 0x200000;

// Reading byte by byte needs no alignment and gives the same value on any host byte order.
uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// A 5:6:5 colour as 8-bit channels.
void Expand565(uint16_t c, int rgb[3]) {
    // The top bits are repeated in the low ones so that the full range is reached: r = 31 gives
    // 248 | 7 = 255, where a plain shift would stop at 248.
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

// The four colours of a block's colour half; threeColour: DXT1's mode with transparent black as the fourth.
void BlockColours(const uint8_t* block, bool allowThreeColour, uint32_t colours[4]) {
    const uint16_t c0 = Read16(block), c1 = Read16(block + 2);
    int a[3], b[3];
    Expand565(c0, a);
    Expand565(c1, b);
    auto pack = [](int alpha, int r, int g, int bl) {
        return uint32_t(alpha) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(bl);
    };
    colours[0] = pack(255, a[0], a[1], a[2]);
    colours[1] = pack(255, b[0], b[1], b[2]);
    // The order of the raw 16-bit end colours selects DXT1's mode. DXT3 and DXT5 pass false and
    // get four opaque colours whatever the order.
    if (c0 > c1 || !allowThreeColour) {
        // Thirds between the ends: channels 255 and 0 give 170 and 85.
        colours[2] = pack(255, (2 * a[0] + b[0]) / 3, (2 * a[1] + b[1]) / 3, (2 * a[2] + b[2]) / 3);
        colours[3] = pack(255, (a[0] + 2 * b[0]) / 3, (a[1] + 2 * b[1]) / 3, (a[2] + 2 * b[2]) / 3);
    } else {
        colours[2] = pack(255, (a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2);
        colours[3] = 0;
    }
}

// DXT5's alpha half: two end values and 3-bit indices of 16 texels.
void BlockAlphas(const uint8_t* block, uint8_t alphas[16]) {
    const int a0 = block[0], a1 = block[1];
    int table[8] = {a0, a1};
    // The order of the ends selects the table: a0 > a1 gives six values between them (255 and 0
    // start with 1530 / 7 = 218), otherwise four, followed by fixed 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i)
            table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits, hence the 64-bit value; texel 0 has the lowest three.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        alphas[i] = uint8_t(table[(bits >> (3 * i)) & 7]);
}

bool DecodeBlocks(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint32_t fourCC,
                  QImage& image) {
    const size_t blockSize = fourCC == FourCC('D', 'X', 'T', '1') ? 8 : 16;
    // Partial blocks are stored whole, so a width of 5 takes 2 blocks and a 1 x 1 level still
    // takes one.
    const size_t across = (width + 3) / 4, down = (height + 3) / 4;
    if (across * down * blockSize > size) return false;
    QImage picture(int(width), int(height), QImage::Format_ARGB32);
    for (size_t by = 0; by < down; ++by)
        for (size_t bx = 0; bx < across; ++bx) {
            const uint8_t* block = data + (by * across + bx) * blockSize;
            uint8_t alphas[16];
            const uint8_t* colourHalf = block;
            if (fourCC == FourCC('D', 'X', 'T', '3')) {
                for (int i = 0; i < 16; ++i) {
                    // Two texels a byte, the low nibble first; times 17 spreads 0..15 over 0..255,
                    // so 8 becomes 136.
                    const int nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
                    alphas[i] = uint8_t(nibble * 17);
                }
                colourHalf = block + 8;
            } else if (fourCC == FourCC('D', 'X', 'T', '5')) {
                BlockAlphas(block, alphas);
                colourHalf = block + 8;
            }
            uint32_t colours[4];
            // An 8-byte block means DXT1, the one format allowed the three-colour mode.
            BlockColours(colourHalf, blockSize == 8, colours);
            const uint32_t indices = Read32(colourHalf + 4);
            for (int i = 0; i < 16; ++i) {
                const size_t x = bx * 4 + size_t(i % 4), y = by * 4 + size_t(i / 4);
                // Blocks at the right and bottom edges may reach past the picture; without this
                // the write would leave the row or the image.
                if (x >= width || y >= height) continue;
                uint32_t texel = colours[(indices >> (2 * i)) & 3];
                // alphas is filled only for the 16-byte formats; DXT1 keeps the alpha that came
                // with its colour.
                if (blockSize == 16) texel = (texel & 0x00FFFFFFu) | uint32_t(alphas[i]) << 24;
                reinterpret_cast<uint32_t*>(picture.scanLine(int(y)))[x] = texel;
            }
        }
    image = std::move(picture);
    return true;
}

// One channel of a masked pixel value scaled to 8 bits; `fallback` when the mask is empty.
int Channel(uint32_t value, uint32_t mask, int fallback) {
    // Must come before the loop, which would find no set bit in an empty mask.
    if (!mask) return fallback;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // 64 bits because a wide mask times 255 overflows 32. Adding max / 2 rounds to nearest: mask
    // 0x7C00 with field value 16 gives (4080 + 15) / 31 = 132.
    const uint64_t max = uint64_t(mask >> shift);
    return int((uint64_t((value & mask) >> shift) * 255 + max / 2) / max);
}

bool DecodeMasked(const uint8_t* data, size_t size, uint32_t width, uint32_t height, const uint8_t* format,
                  QImage& image) {
    const uint32_t flags = Read32(format + 4), bits = Read32(format + 12);
    const uint32_t rMask = Read32(format + 16), gMask = Read32(format + 20), bMask = Read32(format + 24);
    // Without an alpha flag the mask counts as empty, and Channel's fallback makes the pixels
    // opaque.
    const uint32_t aMask = (flags & (kAlphaPixels | kAlpha)) ? Read32(format + 28) : 0;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // Rows are taken as tightly packed; the pitch comes from the width, not from the header.
    const size_t bytes = bits / 8, pitch = size_t(width) * bytes;
    if (pitch * height > size) return false;
    const bool luminance = flags & kLuminance;
    QImage picture(int(width), int(height), QImage::Format_ARGB32);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = data + size_t(y) * pitch;
        auto* out = reinterpret_cast<uint32_t*>(picture.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t value = 0;
            for (size_t i = 0; i < bytes; ++i)
                value |= uint32_t(row[x * bytes + i]) << (8 * i);
            const int a = Channel(value, aMask, 255);
            int r, g, b;
            // Luminance is tested before RGB and spreads the red mask's channel over all three.
            if (luminance) {
                r = g = b = Channel(value, rMask, 0);
            } else if (flags & kRgb) {
                r = Channel(value, rMask, 0), g = Channel(value, gMask, 0), b = Channel(value, bMask, 0);
            } else {
                r = g = b = 0; // alpha only
            }
            out[x] = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    }
    image = std::move(picture);
    return true;
}

} // namespace

// The null and size tests come first, so the reads after them stay inside the 128 bytes.
// LoadDDSLevels relies on this for its fixed header offsets.
bool IsDDSData(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return data && size >= kHeaderSize && std::memcmp(p, "DDS ", 4) == 0 && Read32(p + 4) == 124;
}

bool LoadDDSLevels(const void* data, size_t size, std::vector<QImage>& levels) {
    if (!IsDDSData(data, size)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* header = p + 4;
    const uint32_t headerFlags = Read32(header + 4);
    const uint32_t height = Read32(header + 8), width = Read32(header + 12);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    // Cube maps and volumes hold more than one picture a level: not a map texture.
    if (Read32(header + 108) & (kCaps2CubeMap | kCaps2Volume)) return false;
    // The pixel format block, whose first word is its own size, 32.
    const uint8_t* format = header + 72;
    if (Read32(format) != 32) return false;
    const uint32_t flags = Read32(format + 4);
    uint32_t fourCC = 0;
    size_t bytesPerPixel = 0;
    if (flags & kFourCC) {
        fourCC = Read32(format + 8);
        if (fourCC != FourCC('D', 'X', 'T', '1') && fourCC != FourCC('D', 'X', 'T', '3') &&
            fourCC != FourCC('D', 'X', 'T', '5'))
            return false;
    } else {
        if (!(flags & (kRgb | kLuminance | kAlpha))) return false;
        const uint32_t bits = Read32(format + 12);
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
        bytesPerPixel = bits / 8;
    }
    // Must agree with the sizes the two decoders compute. An 8 x 8 DXT1 level is 2 * 2 * 8 = 32
    // bytes.
    auto levelBytes = [&](uint32_t w, uint32_t h) {
        if (fourCC)
            return size_t((w + 3) / 4) * ((h + 3) / 4) * (fourCC == FourCC('D', 'X', 'T', '1') ? 8 : 16);
        return size_t(w) * h * bytesPerPixel;
    };
    // The mip count, when the header gives one, must fit a chain of this size and every level must be there.
    uint32_t count = 1;
    // A count of 0 or 1 means just the top level.
    if ((headerFlags & kMipMapCount) && Read32(header + 24) > 1) {
        count = Read32(header + 24);
        uint32_t chain = 1;
        // Halves the longer side down to 1: 256 x 64 allows 9 levels.
        for (uint32_t side = std::max(width, height); side > 1; side /= 2)
            ++chain;
        if (count > chain) return false;
    }
    const uint8_t* pixels = p + kHeaderSize;
    const size_t remaining = size - kHeaderSize;
    size_t total = 0;
    // Each side stops at 1 while the other goes on halving, so level 6 of 256 x 64 is 4 x 1.
    for (uint32_t level = 0, w = width, h = height; level < count;
         ++level, w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        total += levelBytes(w, h);
    // Bytes left over after the last level are accepted.
    if (total > remaining) return false;
    std::vector<QImage> decoded;
    decoded.reserve(count);
    for (uint32_t level = 0, w = width, h = height; level < count;
         ++level, w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
        QImage picture;
        const size_t bytes = levelBytes(w, h);
        const bool ok = fourCC ? DecodeBlocks(pixels, bytes, w, h, fourCC, picture)
                               : DecodeMasked(pixels, bytes, w, h, format, picture);
        if (!ok) return false;
        decoded.push_back(std::move(picture));
        // Levels lie back to back, the largest first.
        pixels += bytes;
    }
    levels = std::move(decoded);
    return true;
}

// Decodes the whole chain, so a damaged size in a smaller level fails this too. On success there
// is at least one level for front().
bool LoadDDSImage(const void* data, size_t size, QImage& image) {
    std::vector<QImage> levels;
    if (!LoadDDSLevels(data, size, levels)) return false;
    image = std::move(levels.front());
    return true;
}
