// MJPEG (video format 3) encoder and decoder.
#include "supportlib/videoencoder_mjpeg.h"

#include <climits>
#include <cstring>
#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/frameformat.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"
#include "supportlib/qzimage_blocks.h"

namespace kcr {

namespace {

// Turns pictures into frames made of a fixed header and one JPEG, and such frames back into
// pictures. Config prepares the compressor and work block for one picture size; Process then picks
// a conversion route by pixel format, compresses into the work block and copies the result behind
// a header. The decoding side takes the picture size from the JPEG itself, creates the output at
// the scaled size and either lets the JPEG layer write the pixels or goes through a YUV picture.
// The encoder's two methods share one mutex, because both use the compressor and work block.
constexpr int kHeaderKindEncoded = 3;

} // namespace

// ---- Encoder ----

void CVideoEncoderMJPEG::Config(const CQZData& options) {
    CMutexLock lock(m_mutex);
    // Options are read into copies of the current settings, so an absent one keeps its value and a
    // size refused below leaves the fields untouched.
    int32_t width = m_width;
    int32_t height = m_height;
    int32_t quality = m_quality;
    ReadIntOption(options, "Width", width);
    ReadIntOption(options, "Height", height);
    ReadIntOption(options, "Quality", quality);
    int32_t lineSize = width;
    ReadIntOption(options, "LineSize", lineSize);
    // Two bytes a pixel plus the headroom, computed in 64 bits so that a huge size is caught by
    // the INT_MAX test instead of wrapping: 1920 x 1080 gives 4147200 + 4096 = 4151296 bytes.
    const int64_t work = 2 * int64_t{width} * height + kWorkHeadroom;
    if (width <= 0 || height <= 0 || work > INT_MAX)
        throw CException("Invalid picture size " + std::to_string(width) + " x " + std::to_string(height));

    if (!m_jpeg) m_jpeg = std::make_unique<CJPEGEncoder>();
    m_jpeg->Setup(width, height, quality);
    ResetBlock(m_work, static_cast<int>(work));
    m_width = width;
    m_height = height;
    m_quality = quality;
    m_lineSize = lineSize;
}

void CVideoEncoderMJPEG::Process(CQZMem& output, const CQZImage& image, const EncodeRequest& request) {
    CMutexLock lock(m_mutex);
    const CQZImageImplBase* impl = image.GetImpl();
    // Level 5: below the log's default level, so normally silent. Encoding goes on with a converted picture.
    if (impl == nullptr)
        GetLogger()->Print(5, "Invalid pixelformat: %i x86 encoder supports only YUV!\n", -1);
    else if (impl->GetPixelFormat() != kPixelFormatYUV)
        GetLogger()->Print(5, "Invalid pixelformat: %i x86 encoder supports only YUV!\n",
                           impl->GetPixelFormat());
    if (!m_jpeg) throw CException("Encoder not configured");
    if (impl == nullptr) throw CException("Using null-pointer");
    if (impl->GetDxInPixels() != m_width || impl->GetDyInPixels() != m_height)
        throw CException("Invalid picture size " + std::to_string(impl->GetDxInPixels()) + " x " +
                         std::to_string(impl->GetDyInPixels()) + ", configured " + std::to_string(m_width) +
                         " x " + std::to_string(m_height));

    int compressedSize = 0;
    if (impl->GetPixelFormat() == kPixelFormatYUV) {
        m_jpeg->Encode(static_cast<const unsigned char*>(impl->GetPtr()), 0, m_work.GetPtr(),
                       m_work.GetSize(), compressedSize, impl->GetScanlineSize());
    } else if (IsBlockPixelFormat(impl->GetPixelFormat())) {
        // Block and mosaic pictures convert whole blocks, not rows.
        CQZImage yuv;
        ViewAs(image, yuv, kPixelFormatYUV);
        m_jpeg->Encode(static_cast<const unsigned char*>(yuv.GetPtr()), 0, m_work.GetPtr(), m_work.GetSize(),
                       compressedSize, yuv.GetScanlineSize());
    } else if (impl->GetPixelFormat() == kPixelFormatRGB || impl->GetPixelFormat() == kPixelFormatYUYV ||
               impl->GetPixelFormat() == kPixelFormatUYVY) {
        // Straight from RGB or 4:2:2 to the compressor's planes, a batch of rows at a time.
        m_jpeg->EncodePlanes(
            [&](int first, int count, const CJPEGEncoder::PlaneRows& planes) {
                ConvertRowsTo420Planes(*impl, first, count, planes.luma, planes.cb, planes.cr,
                                       planes.lumaColumns, planes.chromaColumns);
            },
            m_work.GetPtr(), m_work.GetSize(), compressedSize);
    } else {
        // Converted one batch of rows at a time into a small picture kept between frames: the rows are still
        // in the cache when libjpeg reads them, and no full-size YUV picture is made per frame.
        const CQZImageImplBase* batch = m_batch.GetImpl();
        // The batch depends on the width alone, since its height is fixed, so it is made anew just
        // when the width changes.
        if (batch == nullptr || batch->GetDxInPixels() != m_width)
            CreateBySizeInPixels(m_batch, kPixelFormatYUV, m_width, CJPEGEncoder::kRowBatch);
        CQZImageImplBase& rows = m_batch.Impl();
        m_jpeg->EncodeRows(
            [&](int first, int count, size_t& distance) {
                // Picture rows from first onwards land at the top of the batch, so the pointer
                // returned is the batch's start and each call overwrites the rows of the one
                // before.
                ConvertRows(*impl, first, count, rows);
                distance = static_cast<size_t>(rows.GetScanlineSize());
                return static_cast<const unsigned char*>(rows.GetPtr());
            },
            m_work.GetPtr(), m_work.GetSize(), compressedSize);
    }
    m_compressedSize = compressedSize;

    // The frame size counts the header too: a 50000-byte JPEG behind the 112-byte header makes a
    // block of 50112 bytes. Fields not set here keep the defaults of CodecFrameHeader.
    unsigned char* frame = ResetBlock(output, compressedSize + kFrameHeaderSize);
    CodecFrameHeader header;
    header.headerKind = kHeaderKindEncoded;
    header.frameSize = compressedSize + kFrameHeaderSize;
    std::memcpy(header.requestValue, request.value, sizeof header.requestValue);
    header.videoFormat = static_cast<int16_t>(GetVideoFormat());
    header.width = m_width;
    header.height = m_height;
    header.quality = static_cast<int16_t>(m_quality);
    header.Write(frame);
    std::memcpy(frame + kFrameHeaderSize, m_work.GetPtr(), static_cast<size_t>(compressedSize));
}

// ---- Decoder ----

void CVideoDecoderMJPEG::Config(const CQZData& options) {
    CVideoDecoderBase::Config(options);
    // Each frame is complete in itself, so a new scale can apply from the very next one; the
    // difference decoder undoes this line after calling here.
    m_scaleDownInUse = m_scaleDown;
    if (HasOption(options, "SwapRGB")) {
        bool swap = false;
        ReadBoolOption(options, "SwapRGB", swap);
        m_jpeg.SetSwapRGB(swap);
    }
}

namespace {

void CheckFrame(const CQZMem& frame) {
    // A frame of just the header passes here, with no JPEG bytes left for ReadHeader; what follows
    // may subtract the header size without going negative.
    if (frame.GetSize() < kFrameHeaderSize || frame.GetPtr() == nullptr)
        throw CException("Invalid frame: " + std::to_string(frame.GetSize()) + " bytes");
}

} // namespace

// The picture size of the frame's JPEG, checked as Process checks it.
void CVideoDecoderMJPEG::ReadPictureSize(const CQZMem& frame, int& width, int& height) {
    CheckFrame(frame);
    int components = 0;
    // The size comes from the JPEG; the width and height in the frame header are not looked at, so
    // a header that disagrees has no effect on the memory the decoder takes.
    m_jpeg.ReadHeader(frame.GetPtr() + kFrameHeaderSize, frame.GetSize() - kFrameHeaderSize, width, height,
                      components);
    CheckPictureSize(width, height);
}

// False means that the caller has to use Process, and leaves width and height alone; a damaged
// frame throws instead. The video format test goes through the virtual GetVideoFormat, which turns
// away the difference decoders that inherit this method.
bool CVideoDecoderMJPEG::ProbeInto(const CQZMem& frame, int& width, int& height) {
    if (GetVideoFormat() != kVideoFormatMJPEG || m_pixelFormat < kPixelFormatGray ||
        m_pixelFormat > kPixelFormatYUV)
        return false;
    int pictureWidth = 0, pictureHeight = 0;
    ReadPictureSize(frame, pictureWidth, pictureHeight);
    width = pictureWidth / m_scaleDownInUse;
    height = pictureHeight / m_scaleDownInUse;
    return true;
}

// Probes the frame again rather than relying on the caller's earlier probe: if the size expected
// doesn't match the frame's scaled size, nothing is written and the result is false.
bool CVideoDecoderMJPEG::ProcessInto(const CQZMem& frame, unsigned char* firstRow, ptrdiff_t rowDistance,
                                     int width, int height) {
    int pictureWidth = 0, pictureHeight = 0;
    if (firstRow == nullptr || !ProbeInto(frame, pictureWidth, pictureHeight) || pictureWidth != width ||
        pictureHeight != height)
        return false;
    const int pixelBytes = m_pixelFormat == kPixelFormatGray ? 1 : 4;
    m_jpeg.DecodeRows(frame.GetPtr() + kFrameHeaderSize, frame.GetSize() - kFrameHeaderSize, firstRow,
                      rowDistance, width * pixelBytes, height, m_scaleDownInUse, m_pixelFormat);
    return true;
}

void CVideoDecoderMJPEG::Process(CQZImage& image, const CQZMem& frame) {
    int width = 0;
    int height = 0;
    ReadPictureSize(frame, width, height);
    const unsigned char* jpeg = frame.GetPtr() + kFrameHeaderSize;
    const int size = frame.GetSize() - kFrameHeaderSize;

    const int scale = m_scaleDownInUse;
    CreateBySizeInPixels(image, m_pixelFormat, width / scale, height / scale);
    if (m_pixelFormat >= kPixelFormatGray && m_pixelFormat <= kPixelFormatYUV) {
        m_jpeg.Decode(jpeg, size, static_cast<unsigned char*>(image.GetPtr()), image.GetScanlineSize(),
                      image.GetDyInSamples(), scale, m_pixelFormat);
        return;
    }
    auto* pixels = static_cast<unsigned char*>(image.GetPtr());
    // A direct 4:2:2 decode that returns false falls through to the YUV route below, which also
    // serves the scaled pictures of these formats.
    if (m_pixelFormat == kPixelFormatYUYV && scale == 1 &&
        m_jpeg.DecodeYUYV(jpeg, size, pixels, image.GetScanlineSize(), image.GetDyInSamples()))
        return;
    if (m_pixelFormat == kPixelFormatUYVY && scale == 1 &&
        m_jpeg.DecodeUYVY(jpeg, size, pixels, image.GetScanlineSize(), image.GetDyInSamples()))
        return;
    // The YUV picture is kept between frames: sizing it again to the same size reuses its pixel memory.
    CreateBySizeInPixels(m_yuv, kPixelFormatYUV, width / scale, height / scale);
    m_jpeg.Decode(jpeg, size, static_cast<unsigned char*>(m_yuv.GetPtr()), m_yuv.GetScanlineSize(),
                  m_yuv.GetDyInSamples(), scale, kPixelFormatYUV);
    ConvertInto(m_yuv, m_pixelFormat, image);
}

} // namespace kcr
