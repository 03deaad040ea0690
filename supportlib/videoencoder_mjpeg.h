#pragma once
// Video format 3: every picture one JPEG behind the 112-byte frame header. The encoder makes such frames
// from images, the decoder turns them back into images at a chosen scale and pixel format. Both are also the
// bases of the MJPEG-difference classes, which reuse their fields and JPEG objects.
#include <cstdint>
#include <memory>

#include "supportlib/codec.h"
#include "supportlib/jpeg.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzimage.h"

namespace kcr {

class CVideoEncoderMJPEG : public CVideoEncoderBase {
  public:
    // Bytes the work block holds beyond 2 x width x height: room for the JPEG's tables and markers, so a
    // small picture at high quality still fits.
    static constexpr int kWorkHeadroom = 4096;

    // "Width", "Height", "Quality", "LineSize" (default: the width just read). Refuses a size that is not
    // positive or too large, leaving the previous configuration.
    void Config(const CQZData& options) override;
    void Process(CQZMem& output, const CQZImage& image, const EncodeRequest& request) override;
    int GetVideoFormat() const override { return 3; }

    int GetQuality() const { return m_quality; }
    int GetCompressedSize() const { return m_compressedSize; }

  protected:
    std::unique_ptr<CJPEGEncoder> m_jpeg; // made by the first Config
    int32_t m_compressedSize = 0;
    int32_t m_quality = 75;
    CQZMem m_work;    // receives the JPEG before it is copied into the frame
    CQZImage m_batch; // a few rows of a picture that is not YUV, converted for the JPEG encoder
};

class CVideoDecoderMJPEG : public CVideoDecoderBase {
  public:
    // The base options, the scale-down applied at once, and "SwapRGB" (present with another type: false).
    void Config(const CQZData& options) override;
    void Process(CQZImage& image, const CQZMem& frame) override;
    // Format 3 frames in the pixel formats the JPEG layer writes itself (grey, RGB, YUV: 1 or 4 bytes a
    // pixel); the difference formats built on this class decode through Process only.
    bool ProbeInto(const CQZMem& frame, int& width, int& height) override;
    bool ProcessInto(const CQZMem& frame, unsigned char* firstRow, ptrdiff_t rowDistance, int width,
                     int height) override;
    int GetVideoFormat() const override { return 3; }

    bool GetSwapRGB() const { return m_jpeg.GetSwapRGB(); }

  protected:
    void ReadPictureSize(const CQZMem& frame, int& width, int& height);

    CJPEGDecoder m_jpeg;
    CQZImage m_yuv; // decoded picture of the formats made by conversion
};

} // namespace kcr
