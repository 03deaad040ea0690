#pragma once
// Images of the support library: one image type (CQZImage) for every picture the library decodes, analyses or
// hands out. An image owns at most one implementation; the implementation knows the pixel format and views a
// reference-counted sample buffer, so shared copies and sub-images never copy pixels.
//
// Outside callers reach images only through the D_QZIMAGE_ exports and the coordinate functions at the end of
// this header; the codecs and the motion analysis use the image layer directly.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <utility>

#include "supportlib/qzlib_export.h"

namespace kcr {

class CQZMem;
class CQZData;

// ---- Pixel formats ----

// The numeric codes every interface passes and the stored form records.
enum TQZPixelFormat : int32_t {
    kPixelFormatBool8 = 0,
    kPixelFormatGray = 1,
    kPixelFormatRGB = 2,
    kPixelFormatYUV = 3,
    kPixelFormatYUYV = 4,
    kPixelFormatUYVY = 5,
    kPixelFormatRGBBayer = 6,
    kPixelFormatYUVBayerBlock = 7,
    kPixelFormatYUV420Block = 8,
};
constexpr int kPixelFormatCount = 9;

constexpr bool IsPixelFormat(int format) {
    return format >= 0 && format < kPixelFormatCount;
}

// Sample types: one sample covers SampleDx x SampleDy pixels; members are in memory order.
struct TBool8 {
    static constexpr int kPixelFormat = kPixelFormatBool8, kSampleDx = 1, kSampleDy = 1;
    unsigned char value; // 0 or 1
};
template <typename T> struct TTGray {
    static constexpr int kPixelFormat = kPixelFormatGray, kSampleDx = 1, kSampleDy = 1;
    T y;
};
template <typename T> struct TTRGB {
    static constexpr int kPixelFormat = kPixelFormatRGB, kSampleDx = 1, kSampleDy = 1;
    T b, g, r, unused; // the conversions never write the fourth byte
};
template <typename T> struct TTYUV {
    static constexpr int kPixelFormat = kPixelFormatYUV, kSampleDx = 1, kSampleDy = 1;
    T y, u, v, unused;
};
template <typename T> struct TTYUYV {
    static constexpr int kPixelFormat = kPixelFormatYUYV, kSampleDx = 2, kSampleDy = 1;
    T y0, u, y1, v;
};
template <typename T> struct TTUYVY {
    static constexpr int kPixelFormat = kPixelFormatUYVY, kSampleDx = 2, kSampleDy = 1;
    T u, y0, v, y1;
};
template <typename T> struct TTRGBBayer {
    static constexpr int kPixelFormat = kPixelFormatRGBBayer, kSampleDx = 1, kSampleDy = 1;
    T value; // the one colour measured at this site of the mosaic
};
template <typename T> struct TTYUVBayerBlock {
    static constexpr int kPixelFormat = kPixelFormatYUVBayerBlock, kSampleDx = 2, kSampleDy = 2;
    T yTopLeft, yBottomRight, u, v;
};
template <typename T> struct TTYUV420Block {
    static constexpr int kPixelFormat = kPixelFormatYUV420Block, kSampleDx = 16, kSampleDy = 16;
    T y[4][64]; // top-left, top-right, bottom-left, bottom-right 8x8 luma blocks, row by row
    T cb[64];
    T cr[64];
};

using TGray8 = TTGray<unsigned char>;
using TRGB8 = TTRGB<unsigned char>;
using TYUV8 = TTYUV<unsigned char>;
using TYUYV8 = TTYUYV<unsigned char>;
using TUYVY8 = TTUYVY<unsigned char>;
using TRGBBayer8 = TTRGBBayer<unsigned char>;
using TYUVBayerBlock8 = TTYUVBayerBlock<unsigned char>;
using TYUV420Block8 = TTYUV420Block<unsigned char>;

// Per-format constants, by code; refuses a code outside 0..8 with CException.
int GetSampleSizeOf(int format);
int GetSampleDxOf(int format);
int GetSampleDyOf(int format);

// ---- Buffers and views ----

// The shared sample buffer: one per allocation, shared by every view onto it.
struct TCImageBuffer {
    int32_t stride = 0; // samples per buffer row
    unsigned char* data = nullptr;
    int32_t dx = 0, dy = 0; // in samples
    std::atomic<int32_t> refCount{1};
    bool ownsMemory = false; // given back to the image buffer pool (qzimage_pool.h) when released
    size_t bytes = 0;        // the size of data's allocation
};

// Takes and drops one reference; the buffer is freed when a release leaves the count at 0 or below (its
// pixel memory goes to the image buffer pool).
void AddRefBuffer(TCImageBuffer* buffer);
void ReleaseBuffer(TCImageBuffer* buffer);

// A view onto a buffer: a plain value held by each implementation, which holds one reference on its buffer.
struct TCImage {
    int32_t stride = 0;            // the buffer's stride, in samples
    unsigned char* data = nullptr; // the view's sample 0, 0
    int32_t dx = 0, dy = 0;        // in samples
    TCImageBuffer* buffer = nullptr;
    int32_t xOffset = 0, yOffset = 0; // position of sample 0, 0 inside the buffer
};

// Typed access to a view whose sample type the caller knows.
template <typename S> S* RowOf(const TCImage& view, int y) {
    return reinterpret_cast<S*>(view.data +
                                static_cast<ptrdiff_t>(y) * view.stride * static_cast<ptrdiff_t>(sizeof(S)));
}

// Sizes a view to dx x dy samples of sampleSize bytes: a buffer of exactly that size that only this view
// holds is reused, otherwise a new one is allocated (stride rounded up to 4 for one-byte samples; contents
// not cleared; the pixel memory comes from the image buffer pool when it keeps one of that size) and the old
// reference dropped. Refuses negative sizes and sizes whose rows do not fit 32 bits;
// a failed allocation throws std::bad_alloc.
void SizeView(TCImage& view, int sampleSize, int dx, int dy);
// Makes view a second view of samples (one more reference on its buffer); without a buffer or data it only
// drops view's reference.
void AttachView(TCImage& view, const TCImage& samples);
// Drops the view's reference and clears it.
void ClearView(TCImage& view);

// ---- Implementations ----

struct TQZRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const TQZRect&, const TQZRect&) = default;
};

// Abstract base of the nine implementations. Sizes and coordinates are in samples unless a name says pixels.
class CQZImageImplBase {
  public:
    virtual ~CQZImageImplBase() = default;
    // A new implementation of format with this image's size in pixels, cut to whole samples of that format.
    virtual std::unique_ptr<CQZImageImplBase> CreateEmpty(int format) const = 0;
    virtual TQZRect GetSampleRect() const = 0;
    virtual TQZRect GetPixelRect() const = 0;
    virtual int GetDxInSamples() const = 0;
    virtual int GetDyInSamples() const = 0;
    virtual int GetDxInPixels() const = 0;
    virtual int GetDyInPixels() const = 0;
    virtual int GetSampleDx() const = 0;
    virtual int GetSampleDy() const = 0;
    virtual int GetSampleSize() const = 0;
    virtual int GetStride() const = 0;
    virtual int GetScanlineSize() const = 0;
    virtual int GetRowSize() const = 0;
    virtual int GetSamplesPerRow() const = 0;
    virtual void GetSizeInSamplesFor(int format, int& dx, int& dy) const = 0;
    virtual const void* GetPtrOfSample(int x, int y) const = 0;
    virtual const void* GetPtr() const = 0;
    virtual void* GetPtrOfSample(int x, int y) = 0;
    virtual void* GetPtr() = 0;
    virtual const TCImage& GetSamples() const = 0;
    virtual TCImage& GetSamples() = 0;
    virtual int GetPixelFormat() const = 0;
    // A new implementation holding the picture converted to format; fails for a pair that is not supported.
    virtual std::unique_ptr<CQZImageImplBase> ConvertTo(int format) const = 0;
    // The sharing operations fail when the view has no buffer or data, and refuse a part that leaves the
    // buffer.
    virtual std::unique_ptr<CQZImageImplBase>
    CreateSubImage(const TQZRect& xyDxDy) const = 0; // {x, y, dx, dy}
    virtual std::unique_ptr<CQZImageImplBase> CreateSubImageByEdges(const TQZRect& edges) const = 0;
    virtual std::unique_ptr<CQZImageImplBase> CreateShared() const = 0;
    virtual void MoveX(int n) = 0;
    virtual void MoveY(int n) = 0;
    virtual void MoveXY(int nx, int ny) = 0;
    virtual int GetRefCount() const = 0;
};

// One implementation per sample type; the view is its only field.
template <typename S> class TCQZImageImpl final : public CQZImageImplBase {
  public:
    using Sample = S;
    static constexpr int kPixelFormat = S::kPixelFormat;
    static constexpr int kSampleDx = S::kSampleDx;
    static constexpr int kSampleDy = S::kSampleDy;
    static constexpr int kSampleSize = static_cast<int>(sizeof(S));

    TCQZImageImpl() = default;
    // A new buffer of dx x dy samples.
    TCQZImageImpl(int dx, int dy) { SizeView(m_view, kSampleSize, dx, dy); }
    // A second view of samples (one more reference on their buffer).
    explicit TCQZImageImpl(const TCImage& samples) { AttachView(m_view, samples); }
    TCQZImageImpl(const TCQZImageImpl&) = delete;
    TCQZImageImpl& operator=(const TCQZImageImpl&) = delete;
    ~TCQZImageImpl() override { ClearView(m_view); }

    std::unique_ptr<CQZImageImplBase> CreateEmpty(int format) const override;
    TQZRect GetSampleRect() const override { return {0, 0, m_view.dx, m_view.dy}; }
    TQZRect GetPixelRect() const override { return {0, 0, GetDxInPixels(), GetDyInPixels()}; }
    int GetDxInSamples() const override { return m_view.dx; }
    int GetDyInSamples() const override { return m_view.dy; }
    int GetDxInPixels() const override { return m_view.dx * kSampleDx; }
    int GetDyInPixels() const override { return m_view.dy * kSampleDy; }
    int GetSampleDx() const override { return kSampleDx; }
    int GetSampleDy() const override { return kSampleDy; }
    int GetSampleSize() const override { return kSampleSize; }
    int GetStride() const override { return m_view.stride; }
    int GetScanlineSize() const override { return m_view.stride * kSampleSize; }
    int GetRowSize() const override { return m_view.dx * kSampleSize; }
    int GetSamplesPerRow() const override { return m_view.dx; }
    void GetSizeInSamplesFor(int format, int& dx, int& dy) const override;
    const void* GetPtrOfSample(int x, int y) const override { return RowOf<S>(m_view, y) + x; }
    const void* GetPtr() const override { return m_view.data; }
    void* GetPtrOfSample(int x, int y) override { return RowOf<S>(m_view, y) + x; }
    void* GetPtr() override { return m_view.data; }
    const TCImage& GetSamples() const override { return m_view; }
    TCImage& GetSamples() override { return m_view; }
    int GetPixelFormat() const override { return kPixelFormat; }
    std::unique_ptr<CQZImageImplBase> ConvertTo(int format) const override;
    std::unique_ptr<CQZImageImplBase> CreateSubImage(const TQZRect& xyDxDy) const override;
    std::unique_ptr<CQZImageImplBase> CreateSubImageByEdges(const TQZRect& edges) const override;
    std::unique_ptr<CQZImageImplBase> CreateShared() const override;
    void MoveX(int n) override { MoveXY(n, 0); }
    void MoveY(int n) override { MoveXY(0, n); }
    void MoveXY(int nx, int ny) override;
    int GetRefCount() const override { return m_view.buffer ? m_view.buffer->refCount.load() : 0; }

  private:
    TCImage m_view;
};

using TCQZImageBool8 = TCQZImageImpl<TBool8>;
using TCQZImageGray = TCQZImageImpl<TGray8>;
using TCQZImageRGB = TCQZImageImpl<TRGB8>;
using TCQZImageYUV = TCQZImageImpl<TYUV8>;
using TCQZImageYUYV = TCQZImageImpl<TYUYV8>;
using TCQZImageUYVY = TCQZImageImpl<TUYVY8>;
using TCQZImageRGBBayer = TCQZImageImpl<TRGBBayer8>;
using TCQZImageYUVBayerBlock = TCQZImageImpl<TYUVBayerBlock8>;
using TCQZImageYUV420Block = TCQZImageImpl<TYUV420Block8>;

// ---- The image ----

// A handle owning at most one implementation; null while the image is unassigned.
class CQZImage {
  public:
    CQZImage() = default;
    explicit CQZImage(std::unique_ptr<CQZImageImplBase> impl) : m_impl(std::move(impl)) {}
    CQZImage(const CQZImage&) = delete;
    CQZImage& operator=(const CQZImage&) = delete;
    virtual ~CQZImage() = default;

    bool IsAssigned() const { return m_impl != nullptr; }
    CQZImageImplBase* GetImpl() { return m_impl.get(); }
    const CQZImageImplBase* GetImpl() const { return m_impl.get(); }
    // The implementation; fails when the image is unassigned.
    CQZImageImplBase& Impl();
    const CQZImageImplBase& Impl() const;
    void SetImpl(std::unique_ptr<CQZImageImplBase> impl) { m_impl = std::move(impl); }
    void FreeImpl() { m_impl.reset(); }

    // The row queries the layer's own copying uses; they fail when the image is unassigned.
    int GetDyInSamples() const { return Impl().GetDyInSamples(); }
    int GetScanlineSize() const { return Impl().GetScanlineSize(); }
    int GetRowSize() const { return Impl().GetDxInSamples() * Impl().GetSampleSize(); }
    const void* GetPtr() const { return Impl().GetPtr(); }
    void* GetPtr() { return Impl().GetPtr(); }

  private:
    std::unique_ptr<CQZImageImplBase> m_impl;
};

// ---- The image layer ----

// The largest picture the library handles: sides of at most 16384 pixels and at most 64 Mpix. Sizes that
// come from outside (frame headers, JPEG headers, stored images) are checked against it where they enter,
// before anything is allocated; CreateImageImpl refuses any image above the area bound. Strips of changed
// blocks are longer than a side may be (up to 65535 x 16) and pass through the area bound only.
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{64} * 1024 * 1024;
// Refuses with CException "Invalid picture size W x H" (naming the caller's source) a negative side, a side
// above kMaxPictureSide or an area above kMaxPicturePixels.
void CheckPictureSize(int64_t width, int64_t height,
                      std::source_location where = std::source_location::current());

// A new implementation of format with a new buffer of dx x dy samples (0 allowed); fails for a code outside
// 0..8, a negative size or more than kMaxPicturePixels pixels.
std::unique_ptr<CQZImageImplBase> CreateImageImpl(int format, int dx, int dy);
// Sets every byte of the image's rows to 0.
void ClearImage(CQZImageImplBase& image);
// Gives image a new implementation of dxInPixels x dyInPixels; the sizes must be whole numbers of samples.
void CreateBySizeInPixels(CQZImage& image, int format, int dxInPixels, int dyInPixels);
// Copies the rows of source into destination, which keeps its buffer; format and size in pixels must match.
void CopyPixels(const CQZImage& source, CQZImage& destination);
// Deep copy: destination gets a new implementation of source's format and size holding source's rows.
void CopyTo(const CQZImage& source, CQZImage& destination);
// Destination gets source converted to format (a deep copy when the format is source's own).
void ConvertInto(const CQZImage& source, int format, CQZImage& destination);
// Destination gets source in format: a shared view when the format is source's own, else a conversion.
void ViewAs(const CQZImage& source, CQZImage& destination, int format);
// Makes image a grey image viewing samples whole (an existing grey implementation is reused).
void AttachGraySamples(CQZImage& image, const TCImage& samples);

// Bytes of pixel data in the stored form.
int GetSavedSize(const CQZImage& image);
// The stored form: a 32-byte header (version 1, total size, format, size in samples) and unpadded rows, a
// mask as one bit per sample. The block holds exactly the stored form afterwards.
void SaveToQZMem(const CQZImage& image, CQZMem& block);
// Replaces image's implementation by the image stored in block (an empty block gives a 16 x 1 grey image).
// The block comes from outside: its header is checked against the block's size before anything is read.
void LoadFromQZMem(CQZImage& image, const CQZMem& block);
std::unique_ptr<CQZMem> SaveToNewQZMem(const CQZImage& image);
// Adds image's stored form to container as the raw item "Motion".
void AddMotionItem(const CQZImage& image, CQZData& container);
// Writes image as a 24-bit bottom-up BMP; fails when the file cannot be created or written.
void SaveToBmp(const CQZImage& image, const char* fileName);

// The conversion of one implementation into another format (source unchanged); refuses unsupported pairs.
std::unique_ptr<CQZImageImplBase> ConvertImageImpl(const CQZImageImplBase& source, int format);
// Converts sample rows firstRow .. firstRow + rowCount - 1 of source into rows 0 .. rowCount - 1 of target,
// in target's format: the pixels ConvertImageImpl gives those rows. Lets a caller convert a picture a few
// rows at a time into a small image that stays in the cache. Target must hold rowCount rows of source's width
// in pixels (cut to whole samples); the rows must lie inside source. Refuses unsupported pairs like
// ConvertImageImpl; a block or mosaic format on either side is only copied (same format), never converted.
void ConvertRows(const CQZImageImplBase& source, int firstRow, int rowCount, CQZImageImplBase& target);
// Sample rows firstRow .. firstRow + rowCount - 1 of an RGB, YUYV or UYVY image as the 4:2:0 planes a JPEG
// compressor takes: rowCount rows of luma and (rowCount + 1) / 2 rows each of Cb and Cr, from the image's own
// conversion to YUV, chroma the mean of each 2 x 2 square with bias 1, 2, 1, 2 ... along a row (an odd last
// row paired with itself), and beyond the width the last pixel repeated out to lumaColumns (>= width) and
// chromaColumns (>= lumaColumns / 2) bytes. The picture never exists as YUV rows. The rows must lie inside
// source; refuses other formats.
void ConvertRowsTo420Planes(const CQZImageImplBase& source, int firstRow, int rowCount,
                            unsigned char* const* luma, unsigned char* const* cb, unsigned char* const* cr,
                            int lumaColumns, int chromaColumns);

// The row kernels of the conversions to RGB that every live pane runs. Each writes the first `count` pixels
// of an RGB row and leaves their fourth bytes as they were. The 4:2:2 forms read a row of `pairs` samples
// (count <= 2 x pairs) and give exactly the image's own expansion to YUV followed by the YUV to RGB
// conversion. The plain forms use SSE2 where the build targets it; the *Scalar forms are the reference they
// are tested against and the path of other targets.
void YUVToRGBRow(const TYUV8* from, TRGB8* to, int count);
void YUYVToRGBRow(const TYUYV8* from, int pairs, TRGB8* to, int count);
void UYVYToRGBRow(const TUYVY8* from, int pairs, TRGB8* to, int count);
void YUVToRGBRowScalar(const TYUV8* from, TRGB8* to, int count);
// The YUV conversion of `count` pixels given as three planes of bytes (luma, U, V), one value per pixel.
// Unlike the kernels above it writes whole pixels, the fourth byte 0, so its target needs no clearing.
void YUVPlanesToRGBRow(const unsigned char* y, const unsigned char* u, const unsigned char* v, TRGB8* to,
                       int count);
void YUVPlanesToRGBRowScalar(const unsigned char* y, const unsigned char* u, const unsigned char* v,
                             TRGB8* to, int count);
void YUYVToRGBRowScalar(const TYUYV8* from, int pairs, TRGB8* to, int count);
void UYVYToRGBRowScalar(const TUYVY8* from, int pairs, TRGB8* to, int count);

// ---- Coordinates and scale-down ----

// Virtual coordinates run from 0 to 16384 across a picture, independent of its size in pixels.
constexpr int32_t kVirtualSize = 16384;

// The power of two by which to scale a picture down so that its longer side comes near wanted; fails when a
// value is 0 or negative.
int GetScaleDownFactor(int wanted, int big, int small);

// ---- Exports ----

QZLIB_EXPORT CQZImage* D_QZIMAGE_Create();
QZLIB_EXPORT CQZImage* D_QZIMAGE_CreateBySizeInPixels(int format, int dxInPixels, int dyInPixels);
QZLIB_EXPORT CQZImage* D_QZIMAGE_CreateBySizeInSamples(int format, int dxInSamples, int dyInSamples);
QZLIB_EXPORT void D_QZIMAGE_Destroy(CQZImage* image);
QZLIB_EXPORT void D_QZIMAGE_FreeImage(CQZImage* image);
QZLIB_EXPORT void D_QZIMAGE_Assign(CQZImage* destination, CQZImage* source);
QZLIB_EXPORT bool D_QZIMAGE_IsAssigned(CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetPixelFormat(const CQZImage* image);
QZLIB_EXPORT void D_QZIMAGE_SetPixelFormat(CQZImage* image, int format);
QZLIB_EXPORT int D_QZIMAGE_GetDxInPixels(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetDyInPixels(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetDxInSamples(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetDyInSamples(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetSampleDx(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetSampleDy(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetSampleSize(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetRowSize(const CQZImage* image);
QZLIB_EXPORT int D_QZIMAGE_GetScanlineSize(const CQZImage* image);
QZLIB_EXPORT void* D_QZIMAGE_GetPtr(CQZImage* image);
QZLIB_EXPORT void* D_QZIMAGE_GetPtrOfSampleRow(CQZImage* image, int row);
QZLIB_EXPORT void* D_QZIMAGE_GetPtrOfPixelRow(CQZImage* image, int row);
QZLIB_EXPORT int D_QZIMAGE_GetRefCount(CQZImage* image);
QZLIB_EXPORT void D_QZIMAGE_SaveToQZMem(const CQZImage* image, CQZMem* block);
QZLIB_EXPORT void D_QZIMAGE_LoadFromQZMem(CQZImage* image, CQZMem* block);
QZLIB_EXPORT void D_QZIMAGE_SaveToBmp(CQZImage* image, const char* fileName);

QZLIB_EXPORT int D_GetPixelXByVirtualX(int virtualX, int width);
QZLIB_EXPORT int D_GetPixelYByVirtualY(int virtualY, int height);
QZLIB_EXPORT int D_GetVirtualXByPixelX(int pixelX, int width);
QZLIB_EXPORT int D_GetVirtualYByPixelY(int pixelY, int height);
QZLIB_EXPORT int D_GetScaleDown_ByPixel(int wanted, int dx, int dy);
QZLIB_EXPORT int D_GetScaleDown_ByPixel(int wanted, int pixelFormat, int dxInPixels, int dyInPixels);
QZLIB_EXPORT int D_GetScaleDown_ByPixel(int wanted, const CQZImage* image);

} // namespace kcr
