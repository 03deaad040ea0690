/*
 * Decodes H.263 frames into one output image each, for pictures whose two fields are stacked one
 * above the other and for interlaced pictures. DecodeFrame runs a frame through the codec, then
 * takes one of three paths: a scaled-down conversion, a weave and deinterlace at full size for
 * tall pictures, or a plain conversion. A mutex serialises the calls, because the codec context
 * and the converters are shared state. RebuildStackedFields does the weaving for the stacked
 * layout, and the two factories at the end differ just in the layout flag.
 */
#include "video/core/QZBoschVideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Tested against the full picture height, and only at scale-down 1.
constexpr int32_t kInterlacedMinimumHeight = 480;

[[noreturn]] void RaiseBoschDecodeError() {
    throw EQZBoschVideoDecoder("Unable to decode video frame");
}

// The offset is computed as ptrdiff_t, so a large picture cannot overflow int.
uint8_t* LineOf(TQZOwnedPicture& picture, int plane, int y) {
    return picture.Data[plane] + static_cast<ptrdiff_t>(y) * picture.Linesize[plane];
}
const uint8_t* LineOf(const TQZPicture& picture, int plane, int y) {
    return picture.Data[plane] + static_cast<ptrdiff_t>(y) * picture.Linesize[plane];
}

class TQZBoschVideoDecoder final : public IQZVideoDecoder {
  public:
    // Clamping to 1..8 keeps the later divisions by the scale-down from dividing by zero.
    TQZBoschVideoDecoder(int32_t scaleDown, bool stackedFields)
        : m_context(AV_CODEC_ID_H263), m_scaleDown(std::clamp(scaleDown, 1, 8)),
          m_stackedFields(stackedFields), m_videoFormat(stackedFields ? 0x8000 : 0x8004) {}

    int32_t GetVideoFormat() override { return m_videoFormat; }
    int32_t GetScaleDown() override { return m_scaleDown; }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return m_videoFormat; }

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        // Cleared before the checks, so a call that raises leaves no pictures of an earlier frame
        // behind.
        images.clear();
        std::lock_guard<std::mutex> guard(m_lock);
        if (pixelFormat != 2 && pixelFormat != 4 && pixelFormat != 5)
            throw EQZBoschVideoDecoder("TQZBoschVideoDecoder.DecodeFrame: Invalid PixelFormat");
        const AVPixelFormat target = AVPixelFormatOf(pixelFormat);
        if (!frame) RaiseBoschDecodeError();
        const AVFrame* picture = m_context.Decode(frame->GetPtr(), frame->GetSize(), false);
        if (!picture) RaiseBoschDecodeError();
        const int width = picture->width;
        const int height = picture->height;
        // Formats 4 and 5 store two pixels in one sample, so their width is rounded down to even:
        // 352 at scale-down 3 gives 117, then 116. Format 2 keeps 117.
        const int outputWidth = (pixelFormat == 2 ? width / m_scaleDown : (width / m_scaleDown) & ~1);
        if (outputWidth <= 0 || height / m_scaleDown <= 0) RaiseBoschDecodeError();
        IQZImagePtr image = CreateQZImageBySizeInPixels(pixelFormat, outputWidth, height / m_scaleDown);

        TQZPicture source = PictureOf(picture);
        bool converted = false;
        if (m_scaleDown > 1) {
            if (picture->format != AV_PIX_FMT_YUV420P) RaiseBoschDecodeError();
            // The first field alone: the upper half of the picture.
            if (m_stackedFields) source.Height = height / 2;
            converted = m_converter.Convert(source, image, target);
        } else if (height >= kInterlacedMinimumHeight) {
            // 4:2:2 has chroma on each line, so the lines of both fields carry their own chroma
            // when the picture is deinterlaced; 4:2:0 shares one chroma line between two luma
            // lines.
            TQZOwnedPicture full(width, height, AV_PIX_FMT_YUV422P);
            const bool built =
                m_stackedFields ? RebuildStackedFields(source, full) : m_fieldConverter.Convert(source, full);
            if (!built) RaiseBoschDecodeError();
            DeinterlacePicture(full);
            converted = m_converter.Convert(full.View(), image, target);
        } else {
            converted = m_converter.Convert(source, image, target);
        }
        if (!converted) RaiseBoschDecodeError();
        images = {TQZDecodedImage{.Image = std::move(image)}};
    }

  private:
    std::mutex m_lock;
    TQZAVCodecContext m_context;
    const int32_t m_scaleDown;
    const bool m_stackedFields;
    const int32_t m_videoFormat;
    TQZPictureConverter m_converter;
    // Used only to bring interlaced pictures to 4:2:2 before deinterlacing.
    TQZPictureConverter m_fieldConverter;
};

// The sum is made as int, so 255 + 254 does not wrap; the result is rounded down, here to 254.
uint8_t HalfOf(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b) >> 1);
}

} // namespace

bool RebuildStackedFields(const TQZPicture& source, TQZOwnedPicture& target) {
    // Fewer than four lines would give no chroma source line, and the tail loop below would then
    // start by copying from line -1.
    if (source.Format != AV_PIX_FMT_YUV420P || target.Format != AV_PIX_FMT_YUV422P ||
        source.Width != target.Width || source.Height != target.Height || source.Height < 4)
        return false;
    const int width = source.Width;
    const int height = source.Height;
    const int half = height / 2;
    for (int g = 0; g < half; ++g) {
        std::memcpy(LineOf(target, 0, 2 * g), LineOf(source, 0, g), width);
        std::memcpy(LineOf(target, 0, 2 * g + 1), LineOf(source, 0, half + g), width);
    }
    if (height % 2 != 0) std::memcpy(LineOf(target, 0, height - 1), LineOf(source, 0, height - 1), width);

    const int chromaWidth = (width + 1) / 2;
    const int sourceLines = height / 4; // the first field's chroma lines
    for (int plane = 1; plane < 3; ++plane) {
        for (int i = 0; i < sourceLines; ++i) {
            const uint8_t* a = LineOf(source, plane, i);
            // The last line has no successor within the first field; the line after it belongs to
            // the second field and must not be blended in.
            const uint8_t* b = i + 1 < sourceLines ? LineOf(source, plane, i + 1) : a;
            uint8_t* out0 = LineOf(target, plane, 4 * i);
            uint8_t* out1 = LineOf(target, plane, 4 * i + 1);
            uint8_t* out2 = LineOf(target, plane, 4 * i + 2);
            uint8_t* out3 = LineOf(target, plane, 4 * i + 3);
            for (int x = 0; x < chromaWidth; ++x) {
                // For a = 100 and b = 50 the four lines get 100, 87, 75 and 62.
                const uint8_t middle = HalfOf(a[x], b[x]);
                out0[x] = a[x];
                out1[x] = HalfOf(a[x], middle);
                out2[x] = middle;
                out3[x] = HalfOf(middle, b[x]);
            }
        }
        // Lines beyond a multiple of four repeat the last built line.
        for (int y = 4 * sourceLines; y < height; ++y)
            std::memcpy(LineOf(target, plane, y), LineOf(target, plane, y - 1), chromaWidth);
    }
    return true;
}

// The first frame's data is not needed: the flag alone selects the stacked layout and format
// 0x8000.
IQZVideoDecoderPtr CreateBoschVideoDecoder(const IQZMemPtr&, int32_t scaleDown) {
    return std::make_shared<TQZBoschVideoDecoder>(scaleDown, true);
}

IQZVideoDecoderPtr CreateH263InterlacedVideoDecoder(const IQZMemPtr&, int32_t scaleDown) {
    return std::make_shared<TQZBoschVideoDecoder>(scaleDown, false);
}
