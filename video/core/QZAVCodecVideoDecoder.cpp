// Until the FFmpeg decoders exist, no foreign format has a decoder, and standard-JPEG own frames are decoded
// by the own codec, which reads the plain JPEG after the own header itself.
#include "video/core/QZAVCodecVideoDecoder.h"

#include "foundation/QZFormat.h"

namespace {

class TQZOwnCodecMJPEGVideoDecoder final : public IQZVideoDecoder {
public:
    int32_t GetVideoFormat() override { return kVideoFormatOwnMJPEG; }
    int32_t GetScaleDown() override { return 1; }
    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        if (!frame) throw EQZVideoDecoder("DecodeImage: No image decoded");
        images = {TQZDecodedImage{.Image = QuorvaneDecodeImage(frame, pixelFormat, 1)}};
    }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return kVideoFormatOwnMJPEG; }
};

}  // namespace

IQZVideoDecoderPtr CreateForeignVideoDecoder(const IQZMemPtr&, int32_t videoFormat, int32_t) {
    throw EQZVideoMonitoringException(Format("Unknown video format (%d)", {videoFormat}));
}

IQZVideoDecoderPtr CreateMJPEGVideoDecoder() { return std::make_shared<TQZOwnCodecMJPEGVideoDecoder>(); }
