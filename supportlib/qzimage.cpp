// The image model: formats, buffers and views, the nine implementations, the image layer and the
// D_QZIMAGE_ exports. Conversions are in qzimage_convert.cpp, coordinates in qzimage_coords.cpp, the stored
// form and BMP output in qzimage_store.cpp.
#include "supportlib/qzimage.h"

#include <cstring>
#include <limits>
#include <new>

#include "supportlib/base_exports.h"
#include "supportlib/qzimage_pool.h"

namespace kcr {

// ---- Formats ----

namespace {

// Images are stored in samples, and one sample may cover several pixels. sampleSize is its size in
// bytes, sampleDx and sampleDy the pixels it spans. With {4, 2, 1}, a row of 640 pixels is 320
// samples or 1280 bytes.
struct FormatInfo {
    int sampleSize, sampleDx, sampleDy;
};

// The format number is the index, so the order of the entries must follow the format constants.
// The last entry packs 16 x 16 pixels into 384 bytes, or 1.5 bytes a pixel.
constexpr FormatInfo kFormats[kPixelFormatCount] = {
    {1, 1, 1}, {1, 1, 1}, {4, 1, 1}, {4, 1, 1}, {4, 2, 1}, {4, 2, 1}, {1, 1, 1}, {4, 2, 2}, {384, 16, 16},
};

// All lookups in the table go through this check, so an unknown format throws instead of indexing
// past the end.
const FormatInfo& InfoOf(int format) {
    if (!IsPixelFormat(format)) throw CException("unknown pixel format");
    return kFormats[format];
}

// Template code steps through rows by the size of the sample type, while GetSampleSizeOf answers
// from the table. A mismatch would put sample addresses in the wrong place, so it stops the build.
static_assert(sizeof(TBool8) == 1 && sizeof(TGray8) == 1 && sizeof(TRGB8) == 4 && sizeof(TYUV8) == 4 &&
              sizeof(TYUYV8) == 4 && sizeof(TUYVY8) == 4 && sizeof(TRGBBayer8) == 1 &&
              sizeof(TYUVBayerBlock8) == 4 && sizeof(TYUV420Block8) == 384);

} // namespace

int GetSampleSizeOf(int format) {
    return InfoOf(format).sampleSize;
}
int GetSampleDxOf(int format) {
    return InfoOf(format).sampleDx;
}
int GetSampleDyOf(int format) {
    return InfoOf(format).sampleDy;
}

// ---- Buffers and views ----

void AddRefBuffer(TCImageBuffer* buffer) {
    // The caller must already hold a reference or know that one exists; otherwise the buffer could
    // be deleted before the count goes up.
    if (buffer) buffer->refCount.fetch_add(1);
}

void ReleaseBuffer(TCImageBuffer* buffer) {
    if (!buffer) return;
    // fetch_sub returns the count from before, so the last owner sees 1 - 1 = 0 and goes on to
    // free the buffer. Doing it in one atomic step means just one thread gets there.
    if (buffer->refCount.fetch_sub(1) - 1 > 0) return;
    // Samples the buffer does not own are left alone; only the buffer record is deleted.
    if (buffer->ownsMemory) GetImageBufferPool().Give(buffer->data, buffer->bytes);
    delete buffer;
}

// The reference is given back before the view is reset, since the reset overwrites the buffer
// pointer.
void ClearView(TCImage& view) {
    ReleaseBuffer(view.buffer);
    view = TCImage{};
}

// Makes the view cover a whole buffer of dx by dy samples, reusing its present one where possible.
// Other views of a replaced buffer keep it and its pixels. The samples are not cleared here, so
// new or reused memory holds arbitrary content.
void SizeView(TCImage& view, int sampleSize, int dx, int dy) {
    if (dx < 0 || dy < 0) throw CException("negative image size");
    TCImageBuffer* buffer = view.buffer;
    // A count of 1 means that this view is the only holder, so no other image can notice the
    // buffer being written again.
    const bool reusable =
        buffer && buffer->dx == dx && buffer->dy == dy && buffer->refCount.load() == 1 && buffer->data;
    if (!reusable) {
        // Rows of one-byte samples start on 4-byte boundaries.
        const int64_t stride = sampleSize == 1 ? (int64_t{dx} + 3) / 4 * 4 : dx;
        // The stride counts samples: 5 one-byte samples give (5 + 3) / 4 * 4 = 8. The sums are
        // done in 64 bits so that a row too long for an int is caught here, not wrapped.
        if (stride * sampleSize > std::numeric_limits<int32_t>::max()) throw CException("image too large");
        const int64_t bytes = stride * sampleSize * dy;
        // An empty image still gets a data address, so it can be shared like any other.
        const size_t size = static_cast<size_t>(bytes > 0 ? bytes : 1);
        // A replaced allocator bypasses the pool, so that new image memory comes from it.
        // LibMalloc also steps in when the pool returns nothing.
        void* memory = IsLibraryAllocatorReplaced() ? nullptr : GetImageBufferPool().Take(size);
        if (!memory) memory = LibMalloc(size);
        auto* data = static_cast<unsigned char*>(memory);
        if (!data) throw std::bad_alloc();
        // Allocated without throwing, so that the sample memory can be given back before the
        // failure is reported.
        buffer = new (std::nothrow) TCImageBuffer;
        if (!buffer) {
            GetImageBufferPool().Give(data, size);
            throw std::bad_alloc();
        }
        buffer->stride = static_cast<int32_t>(stride);
        buffer->data = data;
        buffer->dx = dx;
        buffer->dy = dy;
        buffer->ownsMemory = true;
        buffer->bytes = size;
        // The old buffer goes only after everything that can throw, so a failed resize leaves the
        // view as it was.
        ReleaseBuffer(view.buffer);
    }
    view.buffer = buffer;
    view.stride = buffer->stride;
    view.data = buffer->data;
    view.dx = dx;
    view.dy = dy;
    // The view may have been a part of a larger area; it now starts at the buffer's first sample.
    view.xOffset = 0;
    view.yOffset = 0;
}

// Shares the samples without copying pixels, so writes through either view show in both. Samples
// without a buffer or data address leave the view empty.
void AttachView(TCImage& view, const TCImage& samples) {
    if (!samples.buffer || !samples.data) {
        ClearView(view);
        return;
    }
    // The new reference first, so attaching a view to its own buffer is safe.
    AddRefBuffer(samples.buffer);
    ReleaseBuffer(view.buffer);
    // Offsets and sizes are taken over too, so a view of a part stays a view of that part.
    view = samples;
}

// ---- Implementations ----

template <typename S> std::unique_ptr<CQZImageImplBase> TCQZImageImpl<S>::CreateEmpty(int format) const {
    // The new image covers the same pixels in another format: 640 x 480 pixels become 40 x 30
    // samples of 16 x 16.
    int dx = 0, dy = 0;
    GetSizeInSamplesFor(format, dx, dy);
    return CreateImageImpl(format, dx, dy);
}

template <typename S> void TCQZImageImpl<S>::GetSizeInSamplesFor(int format, int& dx, int& dy) const {
    const FormatInfo& info = InfoOf(format);
    // The division drops a remainder: at 16 pixels a sample, a width of 650 gives 40 samples,
    // which cover 640 pixels.
    dx = GetDxInPixels() / info.sampleDx;
    dy = GetDyInPixels() / info.sampleDy;
}

template <typename S> std::unique_ptr<CQZImageImplBase> TCQZImageImpl<S>::ConvertTo(int format) const {
    return ConvertImageImpl(*this, format);
}

template <typename S>
std::unique_ptr<CQZImageImplBase> TCQZImageImpl<S>::CreateSubImage(const TQZRect& xyDxDy) const {
    // The rectangle is used as position and size: right and bottom hold the width and height, not
    // edges. All four count samples and are relative to this view.
    const int x = xyDxDy.left, y = xyDxDy.top, dx = xyDxDy.right, dy = xyDxDy.bottom;
    if (!m_view.buffer || !m_view.data) throw CException("image has no pixels");
    // A part outside the buffer would hand out addresses of foreign memory.
    const int64_t left = int64_t{m_view.xOffset} + x, top = int64_t{m_view.yOffset} + y;
    // The limit is the buffer, not this view. From a view at offset 100 with width 50, x = 40 and
    // dx = 20 end at 160, which is accepted if the buffer is that wide.
    if (x < 0 || y < 0 || dx < 0 || dy < 0 || left + dx > m_view.buffer->dx || top + dy > m_view.buffer->dy)
        throw CException("sub-image outside the image buffer");
    auto sub = std::make_unique<TCQZImageImpl<S>>(m_view);
    TCImage& view = sub->m_view;
    // Only the address, offsets and size change. The stride stays that of the whole buffer, so
    // stepping down a row still lands in the same column.
    view.data = reinterpret_cast<unsigned char*>(RowOf<S>(m_view, y) + x);
    view.xOffset = static_cast<int32_t>(left);
    view.yOffset = static_cast<int32_t>(top);
    view.dx = dx;
    view.dy = dy;
    return sub;
}

// The right and bottom edges are exclusive: {10, 20, 110, 70} is 100 x 50 samples at (10, 20).
// Edges in reverse order give a negative size, which CreateSubImage refuses.
template <typename S>
std::unique_ptr<CQZImageImplBase> TCQZImageImpl<S>::CreateSubImageByEdges(const TQZRect& edges) const {
    return CreateSubImage({edges.left, edges.top, edges.right - edges.left, edges.bottom - edges.top});
}

// The result looks at the same samples, so changing pixels through one image changes the other.
template <typename S> std::unique_ptr<CQZImageImplBase> TCQZImageImpl<S>::CreateShared() const {
    if (!m_view.buffer || !m_view.data) throw CException("image has no pixels");
    return std::make_unique<TCQZImageImpl<S>>(m_view);
}

// Shifts the window over its buffer by nx and ny samples without changing its size; either may be
// negative. At offset 8 a shift of -8 is accepted and -9 throws. The check comes first, so a
// refused move changes nothing.
template <typename S> void TCQZImageImpl<S>::MoveXY(int nx, int ny) {
    if (!m_view.buffer || !m_view.data) throw CException("image has no pixels");
    const int64_t left = int64_t{m_view.xOffset} + nx, top = int64_t{m_view.yOffset} + ny;
    if (left < 0 || top < 0 || left + m_view.dx > m_view.buffer->dx || top + m_view.dy > m_view.buffer->dy)
        throw CException("moved image outside the image buffer");
    m_view.data = reinterpret_cast<unsigned char*>(RowOf<S>(m_view, ny) + nx);
    m_view.xOffset = static_cast<int32_t>(left);
    m_view.yOffset = static_cast<int32_t>(top);
}

// The member templates are defined in this source file, so other sources can link to them only
// through these instantiations. A new sample type needs its own line here.
template class TCQZImageImpl<TBool8>;
template class TCQZImageImpl<TGray8>;
template class TCQZImageImpl<TRGB8>;
template class TCQZImageImpl<TYUV8>;
template class TCQZImageImpl<TYUYV8>;
template class TCQZImageImpl<TUYVY8>;
template class TCQZImageImpl<TRGBBayer8>;
template class TCQZImageImpl<TYUVBayerBlock8>;
template class TCQZImageImpl<TYUV420Block8>;

// ---- The image ----

CQZImageImplBase& CQZImage::Impl() {
    // An image may exist without an implementation. Going through here turns its use into an
    // exception instead of a null access.
    if (!m_impl) throw CException("image is not assigned");
    return *m_impl;
}

const CQZImageImplBase& CQZImage::Impl() const {
    if (!m_impl) throw CException("image is not assigned");
    return *m_impl;
}

// ---- The image layer ----

void CheckPictureSize(int64_t width, int64_t height, std::source_location where) {
    // Each side is checked before the product, so the multiplication sees only bounded values. The
    // exception carries the location given in where.
    if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        width * height > kMaxPicturePixels)
        throw CException("Invalid picture size " + std::to_string(width) + " x " + std::to_string(height),
                         where);
}

// Rows are cleared one at a time by their own address, so bytes between the end of one row and the
// start of the next are untouched.
void ClearImage(CQZImageImplBase& image) {
    const size_t rowSize = static_cast<size_t>(image.GetRowSize());
    if (rowSize == 0) return;
    for (int y = 0; y < image.GetDyInSamples(); ++y)
        std::memset(image.GetPtrOfSample(0, y), 0, rowSize);
}

// The sizes count samples, unlike those of CreateBySizeInPixels.
std::unique_ptr<CQZImageImplBase> CreateImageImpl(int format, int dx, int dy) {
    if (dx < 0 || dy < 0) throw CException("negative image size");
    // An unknown format has no table entry for the pixel limit, so it passes by here and is
    // refused by the default case below.
    if (IsPixelFormat(format)) {
        const FormatInfo& info = InfoOf(format);
        // The limit applies to pixels, not samples: 100 x 100 samples of 16 x 16 count as 1600 x
        // 1600, or 2,560,000.
        if (int64_t{dx} * info.sampleDx * (int64_t{dy} * info.sampleDy) > kMaxPicturePixels)
            throw CException("image too large");
    }
    switch (format) {
    case kPixelFormatBool8:
        return std::make_unique<TCQZImageBool8>(dx, dy);
    case kPixelFormatGray:
        return std::make_unique<TCQZImageGray>(dx, dy);
    case kPixelFormatRGB:
        return std::make_unique<TCQZImageRGB>(dx, dy);
    case kPixelFormatYUV:
        return std::make_unique<TCQZImageYUV>(dx, dy);
    case kPixelFormatYUYV:
        return std::make_unique<TCQZImageYUYV>(dx, dy);
    case kPixelFormatUYVY:
        return std::make_unique<TCQZImageUYVY>(dx, dy);
    case kPixelFormatRGBBayer:
        return std::make_unique<TCQZImageRGBBayer>(dx, dy);
    case kPixelFormatYUVBayerBlock:
        return std::make_unique<TCQZImageYUVBayerBlock>(dx, dy);
    case kPixelFormatYUV420Block:
        return std::make_unique<TCQZImageYUV420Block>(dx, dy);
    default:
        throw CException("unknown pixel format");
    }
}

void CreateBySizeInPixels(CQZImage& image, int format, int dxInPixels, int dyInPixels) {
    const FormatInfo& info = InfoOf(format);
    // A size that cuts through a sample is refused: a width of 642 leaves 2 pixels over at 16 a
    // sample. The old image is still in place at this point.
    if (dxInPixels % info.sampleDx != 0 || dyInPixels % info.sampleDy != 0)
        throw CException("image size is not a whole number of samples");
    // The old pixels go first, so both images need not fit in memory together. If creation then
    // throws, the image is left unassigned.
    image.FreeImpl();
    image.SetImpl(CreateImageImpl(format, dxInPixels / info.sampleDx, dyInPixels / info.sampleDy));
}

namespace {

// The two images must agree in format and size, because the row size and row count come from the
// source alone. Each pointer moves by its own scanline size, since the strides may differ.
void CopyRows(const CQZImageImplBase& source, CQZImageImplBase& destination) {
    const auto* from = static_cast<const unsigned char*>(source.GetPtr());
    auto* to = static_cast<unsigned char*>(destination.GetPtr());
    const size_t rowSize = static_cast<size_t>(source.GetRowSize());
    if (rowSize == 0) return;
    for (int y = 0; y < source.GetDyInSamples(); ++y) {
        std::memcpy(to, from, rowSize);
        from += source.GetScanlineSize();
        to += destination.GetScanlineSize();
    }
}

} // namespace

// Writes into the destination's existing memory, so images that share it see the new pixels.
// CopyTo gives the destination new memory instead.
void CopyPixels(const CQZImage& source, CQZImage& destination) {
    const CQZImageImplBase& from = source.Impl();
    CQZImageImplBase& to = destination.Impl();
    if (from.GetPixelFormat() != to.GetPixelFormat() || from.GetDxInPixels() != to.GetDxInPixels() ||
        from.GetDyInPixels() != to.GetDyInPixels())
        throw CException("images differ in format or size");
    if (&from != &to) CopyRows(from, to);
}

// The copy has just the source's visible size, so copying a sub-image does not carry its whole
// buffer along. Images that shared the destination's former pixels keep them.
void CopyTo(const CQZImage& source, CQZImage& destination) {
    const CQZImageImplBase& from = source.Impl();
    // Built before the old implementation goes, so copying an image onto itself works.
    auto copy = CreateImageImpl(from.GetPixelFormat(), from.GetDxInSamples(), from.GetDyInSamples());
    CopyRows(from, *copy);
    destination.SetImpl(std::move(copy));
}

void ConvertInto(const CQZImage& source, int format, CQZImage& destination) {
    const CQZImageImplBase& from = source.Impl();
    // D_QZIMAGE_GetPixelFormat answers -1 for an unassigned image, so a format passed on from
    // there ends here.
    if (format == -1) throw CException("no pixel format given");
    if (format == from.GetPixelFormat()) {
        // Even without a format change the destination gets its own pixels, where ViewAs would
        // share them.
        CopyTo(source, destination);
        return;
    }
    destination.SetImpl(from.ConvertTo(format));
}

// With the source's own format the destination shares the samples, and writes to it reach the
// source. With another format it gets the result of a conversion. Callers that mean to write must
// know which case they have.
void ViewAs(const CQZImage& source, CQZImage& destination, int format) {
    const CQZImageImplBase& from = source.Impl();
    destination.SetImpl(format == from.GetPixelFormat() ? from.CreateShared() : from.ConvertTo(format));
}

// An existing gray implementation is kept and only pointed at the new samples; any other is
// replaced by an empty gray one. If the samples are empty, the image stays assigned but has no
// pixels.
void AttachGraySamples(CQZImage& image, const TCImage& samples) {
    if (!image.GetImpl() || image.GetImpl()->GetPixelFormat() != kPixelFormatGray)
        image.SetImpl(std::make_unique<TCQZImageGray>());
    AttachView(image.GetImpl()->GetSamples(), samples);
}

// ---- Exports ----

namespace {

// The exports call this inside the function they pass to TranslateExceptions, so that a null image
// is handled like their other exceptions.
CQZImage& Checked(CQZImage* image) {
    if (!image) throw CException("image is null");
    return *image;
}

const CQZImageImplBase& ImplOf(const CQZImage* image) {
    if (!image) throw CException("image is null");
    return image->Impl();
}

CQZImageImplBase& ImplOf(CQZImage* image) {
    return Checked(image).Impl();
}

} // namespace

CQZImage* D_QZIMAGE_Create() {
    return TranslateExceptions([] { return new CQZImage(); });
}

CQZImage* D_QZIMAGE_CreateBySizeInPixels(int format, int dxInPixels, int dyInPixels) {
    return TranslateExceptions([&] {
        // The unique_ptr frees the image if creation throws. Once released, it belongs to the
        // caller, who ends it with D_QZIMAGE_Destroy.
        auto image = std::make_unique<CQZImage>();
        CreateBySizeInPixels(*image, format, dxInPixels, dyInPixels);
        return image.release();
    });
}

// Sizes in samples need no divisibility check: 40 x 30 samples of 16 x 16 are exactly 640 x 480
// pixels.
CQZImage* D_QZIMAGE_CreateBySizeInSamples(int format, int dxInSamples, int dyInSamples) {
    return TranslateExceptions(
        [&] { return new CQZImage(CreateImageImpl(format, dxInSamples, dyInSamples)); });
}

// A null image is accepted here, since deleting null does nothing.
void D_QZIMAGE_Destroy(CQZImage* image) {
    TranslateExceptions([&] { delete image; });
}

// Only the implementation goes. The image object stays valid and can be assigned again.
void D_QZIMAGE_FreeImage(CQZImage* image) {
    TranslateExceptions([&] { Checked(image).FreeImpl(); });
}

// The destination shares the source's pixels instead of copying them. A null or unassigned source
// leaves the destination unassigned, which is not an error.
void D_QZIMAGE_Assign(CQZImage* destination, CQZImage* source) {
    TranslateExceptions([&] {
        CQZImage& target = Checked(destination);
        if (source == destination) return; // sharing an image with itself changes nothing
        // This would drop the very pixels to be shared if both were the same image, hence the test
        // above it.
        target.FreeImpl();
        if (source && source->IsAssigned()) target.SetImpl(source->Impl().CreateShared());
    });
}

bool D_QZIMAGE_IsAssigned(CQZImage* image) {
    return image && image->IsAssigned();
}

// A null image throws, while an existing image without an implementation answers -1.
int D_QZIMAGE_GetPixelFormat(const CQZImage* image) {
    return TranslateExceptions([&] {
        if (!image) throw CException("image is null");
        return image->IsAssigned() ? image->Impl().GetPixelFormat() : -1;
    });
}

void D_QZIMAGE_SetPixelFormat(CQZImage* image, int format) {
    TranslateExceptions([&] {
        CQZImageImplBase& impl = ImplOf(image);
        // With the format unchanged, the image keeps its buffer and goes on sharing it with other
        // images.
        if (format == impl.GetPixelFormat()) return;
        // Converted before the old implementation goes, so a refused conversion leaves the image as it was.
        image->SetImpl(impl.ConvertTo(format));
    });
}

int D_QZIMAGE_GetDxInPixels(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetDxInPixels(); });
}
int D_QZIMAGE_GetDyInPixels(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetDyInPixels(); });
}
int D_QZIMAGE_GetDxInSamples(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetDxInSamples(); });
}
int D_QZIMAGE_GetDyInSamples(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetDyInSamples(); });
}
int D_QZIMAGE_GetSampleDx(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetSampleDx(); });
}
int D_QZIMAGE_GetSampleDy(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetSampleDy(); });
}
int D_QZIMAGE_GetSampleSize(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetSampleSize(); });
}
int D_QZIMAGE_GetRowSize(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetRowSize(); });
}
// This is the step in bytes from one row start to the next, which may exceed the row size because
// of padding or a wider buffer. Walk rows with this value and copy them with the row size.
int D_QZIMAGE_GetScanlineSize(const CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetScanlineSize(); });
}

void* D_QZIMAGE_GetPtr(CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetPtr(); });
}

// The row counts samples, from 0 to GetDyInSamples() - 1. It is widened before the multiplication
// so that the byte offset is not computed in int.
void* D_QZIMAGE_GetPtrOfSampleRow(CQZImage* image, int row) {
    return TranslateExceptions([&] {
        CQZImageImplBase& impl = ImplOf(image);
        return static_cast<void*>(static_cast<unsigned char*>(impl.GetPtr()) +
                                  static_cast<ptrdiff_t>(row) * impl.GetScanlineSize());
    });
}

// The row counts pixels and must be the first one of a sample row. With samples 16 pixels high,
// row 32 gives sample row 2, while row 20 lies inside a sample and throws.
void* D_QZIMAGE_GetPtrOfPixelRow(CQZImage* image, int row) {
    return TranslateExceptions([&] {
        CQZImageImplBase& impl = ImplOf(image);
        // Callers match this text and place, so it is kept as it always was.
        if (row % impl.GetSampleDy() != 0) throw CException("Unknown exception", "base_exports", 104);
        return static_cast<void*>(static_cast<unsigned char*>(impl.GetPtr()) +
                                  static_cast<ptrdiff_t>(row / impl.GetSampleDy()) * impl.GetScanlineSize());
    });
}

int D_QZIMAGE_GetRefCount(CQZImage* image) {
    return TranslateExceptions([&] { return ImplOf(image).GetRefCount(); });
}

} // namespace kcr
