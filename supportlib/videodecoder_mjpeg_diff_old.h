#pragma once
// Decoder of video format 4: MJPEG difference in the old four-layer layout. Key frames are complete pictures,
// difference frames a changed-block list and a strip of the changed blocks, both in the layer layout; the
// reference handling and block pasting are those of the format-7 decoder. Nothing encodes this format any
// more, old recordings still hold it.
#include "supportlib/videoencoder_mjpeg_diff.h"

namespace kcr {

// Derives from the format-7 decoder for its reference picture and pasting; its JPEG decompressor is unused.
class CVideoDecoderMJPEGDIFF_OLD : public CVideoDecoderMJPEGDIFF {
  public:
    // The base options only (no "SwapRGB"); a new scale-down applies from the next key frame.
    void Config(const CQZData& options) override;
    void Process(CQZImage& image, const CQZMem& frame) override;
    int GetVideoFormat() const override { return 4; }
};

} // namespace kcr
