// The stored form of an image in a memory block, and BMP output. Other deliverables store and pass images in
// the stored form and servers send them, so it is a fixed format, and a block being loaded is outside input:
// its header is checked against the block before a byte of pixel data is read.
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"

namespace kcr {

namespace {

constexpr int32_t kStoredVersion = 1;
constexpr int kHeaderSize = 32;
constexpr int kOffsetVersion = 0, kOffsetTotalSize = 4, kOffsetFormat = 16, kOffsetDx = 20, kOffsetDy = 24;

void PutLE32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void PutLE16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}
int32_t GetLE32(const unsigned char* at) {
    return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                                uint32_t{at[3]} << 24);
}

// Bytes of pixel data in the stored form, in 64 bits: sizes read from a block may be anything.
// Sizes that do not fit give INT64_MAX, which no block holds.
int64_t SavedSizeOf(int format, int dx, int dy) {
    int64_t samples = 0, bytes = 0;
    if (__builtin_mul_overflow(int64_t{dx}, int64_t{dy}, &samples)) return INT64_MAX;
    if (format == kPixelFormatBool8) return samples / 8 + 16;
    if (__builtin_mul_overflow(samples, int64_t{GetSampleSizeOf(format)}, &bytes)) return INT64_MAX;
    return bytes;
}

// The mask's bits, least significant first, row after row without a break; the rest of the reserved room
// stays zero, which also gives the closing zero word.
void PackMask(const CQZImageImplBase& image, unsigned char* out, int savedSize) {
    std::memset(out, 0, static_cast<size_t>(savedSize));
    const TCImage& view = image.GetSamples();
    int64_t i = 0;
    uint16_t word = 0;
    for (int y = 0; y < view.dy; ++y) {
        const TBool8* row = RowOf<TBool8>(view, y);
        for (int x = 0; x < view.dx; ++x, ++i) {
            // Any non-zero sample is a set bit: shifting the byte into place would smear other values into
            // the neighbouring bits.
            if (row[x].value != 0) word = static_cast<uint16_t>(word | 1u << (i % 16));
            if (i % 16 == 15) {
                PutLE16(out + (i / 16) * 2, word);
                word = 0;
            }
        }
    }
    if (i % 16 != 0) PutLE16(out + (i / 16) * 2, word);
}

void UnpackMask(const unsigned char* in, CQZImageImplBase& image) {
    const TCImage& view = image.GetSamples();
    int64_t i = 0;
    for (int y = 0; y < view.dy; ++y) {
        TBool8* row = RowOf<TBool8>(view, y);
        for (int x = 0; x < view.dx; ++x, ++i)
            row[x].value = (in[i / 8] >> (i % 8)) & 1;
    }
}

} // namespace

int GetSavedSize(const CQZImage& image) {
    const CQZImageImplBase& impl = image.Impl();
    const int64_t size = SavedSizeOf(impl.GetPixelFormat(), impl.GetDxInSamples(), impl.GetDyInSamples());
    if (size > std::numeric_limits<int32_t>::max() - kHeaderSize)
        throw CException("image too large to store");
    return static_cast<int>(size);
}

void SaveToQZMem(const CQZImage& image, CQZMem& block) {
    const CQZImageImplBase& impl = image.Impl();
    const int savedSize = GetSavedSize(image);
    // Emptied first, so resizing copies none of the old content.
    block.SetSize(0);
    block.SetSize(kHeaderSize + savedSize);
    unsigned char* out = block.GetPtr();
    if (!out) throw std::bad_alloc();
    // The reserved fields are zeroed: the block may hold someone else's old bytes, which must not travel.
    std::memset(out, 0, kHeaderSize);
    PutLE32(out + kOffsetVersion, kStoredVersion);
    PutLE32(out + kOffsetTotalSize, static_cast<uint32_t>(kHeaderSize + savedSize));
    PutLE32(out + kOffsetFormat, static_cast<uint32_t>(impl.GetPixelFormat()));
    PutLE32(out + kOffsetDx, static_cast<uint32_t>(impl.GetDxInSamples()));
    PutLE32(out + kOffsetDy, static_cast<uint32_t>(impl.GetDyInSamples()));
    out += kHeaderSize;
    if (impl.GetPixelFormat() == kPixelFormatBool8) {
        PackMask(impl, out, savedSize);
        return;
    }
    // Rows without their padding: the stride in memory does not show.
    const size_t rowSize = static_cast<size_t>(impl.GetRowSize());
    if (rowSize == 0) return;
    for (int y = 0; y < impl.GetDyInSamples(); ++y, out += rowSize)
        std::memcpy(out, impl.GetPtrOfSample(0, y), rowSize);
}

void LoadFromQZMem(CQZImage& image, const CQZMem& block) {
    const unsigned char* in = block.GetPtr();
    if (!in || block.GetSize() <= 0) {
        image.SetImpl(CreateImageImpl(kPixelFormatGray, 16, 1));
        return;
    }
    const int64_t available = block.GetSize();
    if (available < 4 || GetLE32(in + kOffsetVersion) != kStoredVersion)
        throw CException("unknown stored image version");
    if (available < kHeaderSize) throw CException("stored image header is cut short");
    const int format = GetLE32(in + kOffsetFormat);
    const int dx = GetLE32(in + kOffsetDx);
    const int dy = GetLE32(in + kOffsetDy);
    if (!IsPixelFormat(format)) throw CException("unknown pixel format");
    if (dx < 0 || dy < 0) throw CException("negative image size");
    CheckPictureSize(int64_t{dx} * GetSampleDxOf(format), int64_t{dy} * GetSampleDyOf(format));
    // The total size field is not trusted; what the header's size needs must really be in the block.
    if (SavedSizeOf(format, dx, dy) > available - kHeaderSize) throw CException("stored image is cut short");
    auto impl = CreateImageImpl(format, dx, dy);
    in += kHeaderSize;
    if (format == kPixelFormatBool8) {
        UnpackMask(in, *impl);
    } else {
        const size_t rowSize = static_cast<size_t>(impl->GetRowSize());
        for (int y = 0; y < dy && rowSize > 0; ++y, in += rowSize)
            std::memcpy(impl->GetPtrOfSample(0, y), in, rowSize);
    }
    image.SetImpl(std::move(impl));
}

std::unique_ptr<CQZMem> SaveToNewQZMem(const CQZImage& image) {
    auto block = std::make_unique<CQZMem>();
    SaveToQZMem(image, *block);
    return block;
}

void AddMotionItem(const CQZImage& image, CQZData& container) {
    const auto block = SaveToNewQZMem(image);
    if (!container.AddRaw("Motion", nullptr, block->GetSize(), block->GetPtr()))
        throw CException("cannot add the motion picture");
}

// ---- BMP ----

void SaveToBmp(const CQZImage& image, const char* fileName) {
    CQZImage rgb;
    ViewAs(image, rgb, kPixelFormatRGB);
    const CQZImageImplBase& impl = rgb.Impl();
    const int width = impl.GetDxInPixels(), height = impl.GetDyInPixels();
    const int64_t paddedRow = (int64_t{width} * 3 + 3) / 4 * 4;
    const int64_t pixelBytes = paddedRow * height;
    constexpr int kBmpHeaderSize = 54;
    if (pixelBytes + kBmpHeaderSize > std::numeric_limits<uint32_t>::max())
        throw CException("image too large for BMP");

    unsigned char header[kBmpHeaderSize] = {'B', 'M'};
    PutLE32(header + 2, static_cast<uint32_t>(pixelBytes + kBmpHeaderSize));
    PutLE32(header + 10, kBmpHeaderSize);
    PutLE32(header + 14, 40);
    PutLE32(header + 18, static_cast<uint32_t>(width));
    PutLE32(header + 22, static_cast<uint32_t>(height)); // positive: rows bottom-up
    PutLE16(header + 26, 1);
    PutLE16(header + 28, 24);
    PutLE32(header + 34, static_cast<uint32_t>(pixelBytes));

    // A picture that was not written is reported: callers otherwise believe a snapshot exists.
    std::FILE* file = fileName ? std::fopen(fileName, "wb") : nullptr;
    if (!file) throw CException("cannot create BMP file");
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    std::vector<unsigned char> row(static_cast<size_t>(paddedRow), 0);
    for (int y = height - 1; y >= 0 && written; --y) {
        const auto* from = static_cast<const TRGB8*>(impl.GetPtrOfSample(0, y));
        for (int x = 0; x < width; ++x) {
            row[3 * static_cast<size_t>(x)] = from[x].b;
            row[3 * static_cast<size_t>(x) + 1] = from[x].g;
            row[3 * static_cast<size_t>(x) + 2] = from[x].r;
        }
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    written = std::fclose(file) == 0 && written;
    if (!written) throw CException("cannot write BMP file");
}

// ---- Exports ----

void D_QZIMAGE_SaveToQZMem(const CQZImage* image, CQZMem* block) {
    TranslateExceptions([&] {
        if (!image || !block) throw CException("image or block is null");
        SaveToQZMem(*image, *block);
    });
}

void D_QZIMAGE_LoadFromQZMem(CQZImage* image, CQZMem* block) {
    TranslateExceptions([&] {
        if (!image || !block) throw CException("image or block is null");
        LoadFromQZMem(*image, *block);
    });
}

void D_QZIMAGE_SaveToBmp(CQZImage* image, const char* fileName) {
    TranslateExceptions([&] {
        if (!image) throw CException("image is null");
        SaveToBmp(*image, fileName);
    });
}

} // namespace kcr
