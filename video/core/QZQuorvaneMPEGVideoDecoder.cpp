#include "video/core/QZQuorvaneMPEGVideoDecoder.h"

#include "foundation/QZFormat.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace {

[[noreturn]] void RaiseUnknownVideoFormat(int32_t videoFormat) {
    throw EQZVideoMonitoringException(Format("Unknown video format (%d)", {videoFormat}));
}

// The bytes after the own header, without copying; nil for a frame that holds nothing beyond it.
IQZMemPtr PayloadOf(const IQZMemPtr& frame) {
    if (!frame || frame->GetPtr() == nullptr || frame->GetSize() <= kOwnFrameHeaderSize) return nullptr;
    return CreateQZMemMap(frame, kOwnFrameHeaderSize, frame->GetSize() - kOwnFrameHeaderSize);
}

// The video format of the own header (signed 16 bits at byte 24).
int32_t HeaderVideoFormat(const IQZMemPtr& frame) {
    const uint8_t* bytes = frame->GetPtr();
    return int16_t(uint16_t(bytes[24] | bytes[25] << 8));
}

class TQZQuorvaneMPEGVideoDecoder final : public IQZVideoDecoder {
  public:
    TQZQuorvaneMPEGVideoDecoder(int32_t videoFormat, const IQZMemPtr& firstFrame, int32_t scaleDown)
        : m_videoFormat(videoFormat) {
        const IQZMemPtr payload = PayloadOf(firstFrame);
        if (videoFormat == kVideoFormatOwnMPEG4)
            m_decoder = CreateMPEG4VideoDecoder(payload, scaleDown);
        else if (videoFormat == kVideoFormatOwnH264)
            m_decoder = CreateH264VideoDecoder(payload, scaleDown);
        else
            RaiseUnknownVideoFormat(videoFormat);
    }

    int32_t GetVideoFormat() override { return m_videoFormat; }
    int32_t GetScaleDown() override { return m_decoder->GetScaleDown(); }

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        const IQZMemPtr payload = PayloadOf(frame);
        if (!payload) throw EQZVideoDecoder("DecodeImage: Invalid frame");
        const int32_t videoFormat = HeaderVideoFormat(frame);
        if (videoFormat != m_videoFormat) RaiseUnknownVideoFormat(videoFormat);
        // The own header gives the size the camera sends, frame by frame (a camera may change it): the
        // stream may declare no larger picture, so a few hundred bytes cannot make the codec size and make
        // up a huge one.
        int32_t width = 0, height = 0;
        GetOriginalVideoImageSizeInPixels(frame, width, height);
        if (width <= 0 || height <= 0) throw EQZVideoDecoder("DecodeImage: Invalid frame");
        BoundVideoDecoderPicture(*m_decoder, width, height);
        m_decoder->DecodeFrame(payload, pixelFormat, images);
    }

    int32_t GetVideoFormatOfSegment(const IQZMemPtr& segment) override {
        return segment && segment->GetPtr() && segment->GetSize() >= kOwnFrameHeaderSize
                   ? HeaderVideoFormat(segment)
                   : -1;
    }

  private:
    const int32_t m_videoFormat;
    IQZVideoDecoderPtr m_decoder;
};

} // namespace

IQZVideoDecoderPtr CreateQuorvaneMPEGVideoDecoder(int32_t videoFormat, const IQZMemPtr& firstFrame,
                                                  int32_t scaleDown) {
    return std::make_shared<TQZQuorvaneMPEGVideoDecoder>(videoFormat, firstFrame, scaleDown);
}
