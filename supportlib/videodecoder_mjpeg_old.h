#pragma once
// Decoder of video format 0: MJPEG in the old four-layer layout. Every frame is a complete picture; nothing
// encodes this format any more, old recordings still hold it.
#include "supportlib/codec.h"

namespace kcr {

class CVideoDecoderMJPEG_OLD : public CVideoDecoderBase {
  public:
    // The base options; the scale-down in use takes the configured value at once.
    void Config(const CQZData& options) override;
    void Process(CQZImage& image, const CQZMem& frame) override;
    int GetVideoFormat() const override { return 0; }
};

// Whether the old-layout picture decoder writes this pixel format (2 to 5).
bool IsOldLayoutOutputFormat(int pixelFormat);

} // namespace kcr
