/*
 * Feeds a vendor stream to the vendor's decode layer and turns the pictures it yields into images.
 * The layer's handle is made from the stream header in the first frame, so decoding must begin
 * with a frame that carries one; later frames are passed on whole. The picture bound may be set
 * before or after that, since it is kept in the object and applied when the handle is made.
 */
#include "video/core/QZHikvisionVideoDecoder.h"

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "platform/hikvision/QZHikStreamDecoder.h"
#include "supportlib/frameformat.h"
#include "video/core/QZAVCodecSupport.h"

namespace {

constexpr int32_t kMinimumFirstFrameSize = 40;
constexpr int32_t kStreamBufferSize = 4194304;
constexpr int32_t kThrowBFrameNum = 2;

[[noreturn]] void RaiseHikvisionDecodeError() {
    throw EQZHikvisionVideoDecoder("Unable to decode video frame");
}

class TQZHikvisionVideoDecoder final : public IQZVideoDecoder {
  public:
    explicit TQZHikvisionVideoDecoder(int32_t scaleDown) : m_scaleDown(std::clamp(scaleDown, 1, 8)) {}
    ~TQZHikvisionVideoDecoder() override {
        // -1 marks that no handle exists yet, so there is nothing to destroy.
        if (m_handle != -1) HK_STD_DestroyHandle(m_handle);
    }
    // A copy would share the handle and destroy it a second time.
    TQZHikvisionVideoDecoder(const TQZHikvisionVideoDecoder&) = delete;
    TQZHikvisionVideoDecoder& operator=(const TQZHikvisionVideoDecoder&) = delete;

    // The largest picture the stream may declare (the frames' header); see BoundHikvisionVideoDecoderPicture.
    void BoundPicture(int32_t width, int32_t height) {
        // Either size being zero or negative lifts the whole bound: 1920 by 0 is stored as 0 by 0.
        m_boundWidth = width > 0 && height > 0 ? width : 0;
        m_boundHeight = width > 0 && height > 0 ? height : 0;
        if (m_handle != -1) HK_STD_SetMaxPictureSize(m_handle, m_boundWidth, m_boundHeight);
    }

    int32_t GetVideoFormat() override { return 0x8005; }
    int32_t GetScaleDown() override { return m_scaleDown; }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return 0x8005; }

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        const AVPixelFormat target = AVPixelFormatOf(pixelFormat);
        if (target == AV_PIX_FMT_NONE || !frame || frame->GetPtr() == nullptr) RaiseHikvisionDecodeError();
        const uint8_t* data = frame->GetPtr();
        int32_t size = frame->GetSize();
        if (m_handle == -1) {
            // The first frame: {int32 L, stream header of L bytes, stream data}; L comes from the wire.
            if (size < kMinimumFirstFrameSize) RaiseHikvisionDecodeError();
            const int32_t headerLength = kcr::GetInt32LE(data);
            // Compared with size - 4, which is at least 36 here, because 4 + headerLength could
            // overflow for a huge length. A header that fills the frame exactly is accepted and
            // leaves no stream data.
            if (headerLength <= 0 || headerLength > size - 4) RaiseHikvisionDecodeError();
            int32_t handle = -1;
            if (!HK_STD_CreateHandle(data + 4, headerLength, kStreamBufferSize, handle))
                RaiseHikvisionDecodeError();
            // Set only after creation succeeded, so a first frame refused up to here leaves -1 and
            // the next frame is again read as one with a header.
            m_handle = handle;
            HK_STD_SetThrowBFrameNum(m_handle, kThrowBFrameNum);
            // Applied before any stream data goes in, so the bound already holds for the first
            // picture.
            HK_STD_SetMaxPictureSize(m_handle, m_boundWidth, m_boundHeight);
            // With a frame of 100 bytes and L = 40, the stream data starts at byte 44 and is 56
            // bytes long.
            data += 4 + headerLength;
            size -= 4 + headerLength;
        }
        if (!HK_STD_InputData(m_handle, data, size)) RaiseHikvisionDecodeError();

        HK_STD_FRAME_INFO info;
        // One input may yield several pictures or none. With none, images stays empty and no error
        // is raised, so the caller must allow for a frame without a picture.
        while (HK_STD_GetOneFrame(m_handle, info)) {
            const int width = info.nWidth;
            const int height = info.nHeight;
            if (width <= 0 || height <= 0 || info.pBuf == nullptr) RaiseHikvisionDecodeError();
            // Y, then the plane taken as V, then the one taken as U.
            TQZPicture picture;
            picture.Width = width;
            picture.Height = height;
            picture.Format = AV_PIX_FMT_YUV420P;
            const size_t lumaSize = static_cast<size_t>(width) * height;
            const size_t chromaSize = static_cast<size_t>(width / 2) * (height / 2);
            picture.Data[0] = info.pBuf;
            // The planes lie one after another without padding. For 704 by 576 the luma takes
            // 405504 bytes and each chroma plane 101376, so Data[2] starts at 405504 and Data[1]
            // at 506880.
            picture.Data[2] = info.pBuf + lumaSize;
            picture.Data[1] = info.pBuf + lumaSize + chromaSize;
            picture.Linesize[0] = width;
            picture.Linesize[1] = picture.Linesize[2] = width / 2;
            int outputWidth = width / m_scaleDown;
            // These formats hold two pixels in a sample, so an odd width loses its last pixel.
            if (pixelFormat == 4 || pixelFormat == 5) outputWidth &= ~1;
            if (outputWidth <= 0 || height / m_scaleDown <= 0) RaiseHikvisionDecodeError();
            IQZImagePtr image = CreateQZImageBySizeInPixels(pixelFormat, outputWidth, height / m_scaleDown);
            if (!m_converter.Convert(picture, image, target,
                                     m_scaleDown == 1 ? SWS_BILINEAR : SWS_FAST_BILINEAR))
                RaiseHikvisionDecodeError();
            images = {TQZDecodedImage{.Image = std::move(image)}};
        }
    }

  private:
    int32_t m_handle = -1;
    const int32_t m_scaleDown;
    int32_t m_boundWidth = 0;
    int32_t m_boundHeight = 0;
    TQZPictureConverter m_converter;
};

} // namespace

IQZVideoDecoderPtr CreateHikvisionVideoDecoder(int32_t scaleDown) {
    return std::make_shared<TQZHikvisionVideoDecoder>(scaleDown);
}

void BoundHikvisionVideoDecoderPicture(IQZVideoDecoder& decoder, int32_t width, int32_t height) {
    // The cast gives null for a decoder of another class, which is then left as it is.
    if (auto* hikvision = dynamic_cast<TQZHikvisionVideoDecoder*>(&decoder))
        hikvision->BoundPicture(width, height);
}
