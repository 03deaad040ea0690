#pragma once
// Video format 7: key frames are whole JPEG pictures; between them a difference frame carries only the
// 16 x 16 blocks whose mean luminance moved away from the last key frame, as a list of block indices and one
// JPEG strip of those blocks side by side. Differences are always taken against the last key frame, so a
// lost difference frame spoils one picture, never the ones after it.
#include <cstdint>
#include <vector>

#include "supportlib/frameformat.h"
#include "supportlib/qzimage.h"
#include "supportlib/videoencoder_mjpeg.h"

namespace kcr {

constexpr int kDiffBlockSize = 16;

// The changed-block list of increasing block indices packed with bits (0..16) per value: {N, E, B, 0, 0, 0},
// the escapes {position, steps}, then the values (least significant bit first, little-endian 16-bit words).
// For no indices the list is the 12 bytes {0, 0, B}.
std::vector<unsigned char> PackBlockIndices(const std::vector<uint16_t>& indices, int bits);

class CVideoEncoderMJPEGDIFF : public CVideoEncoderMJPEG {
  public:
    // The MJPEG options plus "IFrameInterval", "Bits" and "PixelThreshold"; the next frame is a key frame.
    // Refuses "Bits" outside 0..16 and pictures of more blocks than a 16-bit index counts, leaving the
    // previous configuration.
    void Config(const CQZData& options) override;
    void Process(CQZMem& output, const CQZImage& image, const EncodeRequest& request) override;
    int GetVideoFormat() const override { return 7; }

    int GetMaxChangedBlocks() const { return m_maxChangedBlocks; }
    int GetFrameCounter() const { return m_frameCounter; }
    int GetKeyFrameInterval() const { return m_keyFrameInterval; }
    int GetPixelThreshold() const { return m_pixelThreshold; }
    int GetBits() const { return m_bits; }
    // The indices of the last difference frame's blocks.
    const std::vector<uint16_t>& GetChangedIndices() const { return m_changedIndices; }

    // One grey pixel per 16 x 16 block of a UYVY picture: the sum of the block's 256 lumas >> 8.
    static void ComputeBlockMeans(const CQZImage& uyvy, CQZImage& means);

  protected:
    void EncodeKeyFrame(CQZMem& output, const CQZImage& current, const CQZImage& means,
                        const EncodeRequest& request);
    // False (nothing written) when more blocks changed than a difference frame may carry.
    bool EncodeDifference(CQZMem& output, const CQZImage& current, const CQZImage& means,
                          const EncodeRequest& request);
    // The fields key and difference frames share.
    CodecFrameHeader HeaderFor(int frameSize, int frameType, const EncodeRequest& request) const;

    int32_t m_maxChangedBlocks = 0;
    int32_t m_pixelThreshold = 4;
    int32_t m_frameCounter = -1;
    int32_t m_keyFrameInterval = 60;
    CQZImage m_referenceMeans; // block means of the last key frame
    CQZImage m_changedMap;     // 255 marks a block that goes into the next difference frame
    CQZImage m_strip;          // the changed blocks side by side, UYVY, 16 rows
    std::vector<unsigned char> m_packed;
    std::vector<uint16_t> m_changedIndices;
    int32_t m_bits = 6;
};

class CVideoDecoderMJPEGDIFF : public CVideoDecoderMJPEG {
  public:
    // The base options and "SwapRGB"; a new scale-down applies from the next key frame on, because
    // difference frames are pasted onto the reference at the scale it was decoded with.
    void Config(const CQZData& options) override;
    // Everything read from the frame (sizes, the list, the strip's size) is checked before pasting; a bad
    // frame is refused and the reference stays as it was.
    void Process(CQZImage& image, const CQZMem& frame) override;
    int GetVideoFormat() const override { return 7; }

    const CQZImage& GetReference() const { return m_reference; }

    // image := reference with the strip's blocks pasted at their indices (scale s). Indices below the
    // reference's block rows are pasted; others are skipped.
    static void ApplyBlocks(const CQZImage& reference, const CQZImage& strip,
                            const std::vector<int32_t>& indices, CQZImage& image, int scaleDown);

  protected:
    // Decodes a JPEG of exactly width x height pixels into image (pixel format and scale of this decoder).
    // Throws unless the JPEG picture at jpeg is width x height.
    void CheckPicture(const unsigned char* jpeg, int size, int width, int height);
    void DecodePicture(const unsigned char* jpeg, int size, int width, int height, int scaleDown,
                       CQZImage& image);

    CQZImage m_reference; // the last key frame's picture
};

} // namespace kcr
