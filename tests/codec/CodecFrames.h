#pragma once
// Frames for the decompressor's tests: own-format MJPEG difference chains (format 7, made by the support
// library's encoder), own-format H.264 frames (format 6: x264 packets behind the own header), the support
// library's and libavcodec's own decodes of them as YUYV, and stored chunks (a record enciphered as
// ICM_COMPRESS stores it).
#include <cstring>
#include <vector>

#include "codec/QZFrameCipher.h"
#include "tests/codec/AVCodecReference.h"
#include "foundation/QZData.h"
#include "testserver/QZTestVideoEncoder.h"
#include "testserver/QZTestPaneFrames.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"

namespace codec_test {

constexpr int32_t kYUYV = 4;

// A YUYV picture: grey with a bright bar whose left edge moves with index.
inline IQZImagePtr BarPicture(int32_t width, int32_t height, int32_t index) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(kYUYV, width, height);
    const int32_t left = (index * 8) % (width - 8);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < width; ++x) {
            row[2 * x] = (x >= left && x < left + 8) ? 220 : uint8_t(60 + y);
            row[2 * x + 1] = 128;
        }
    }
    return image;
}

// count frames of format 7: a key frame, then difference frames.
inline std::vector<IQZMemPtr> MJPEGDiffFrames(int32_t width, int32_t height, int32_t count) {
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("frame_pixel_dx", width);
    settings->SetInteger("frame_pixel_dy", height);
    settings->SetInteger("jpeg_quality", 80);
    settings->SetInteger("video_format", 7);
    IQZVideoEncoderPtr encoder = CreateQZVideoEncoder(settings);
    std::vector<IQZMemPtr> frames;
    for (int32_t i = 0; i < count; ++i) {
        TQZVideoEncodeFrameResult result;
        encoder->EncodeFrame(BarPicture(width, height, i), i == 0 ? 0 : 1, i, result);
        frames.push_back(result.Frame);
    }
    return frames;
}

inline std::vector<uint8_t> Pixels(const IQZImagePtr& image) {
    std::vector<uint8_t> bytes;
    if (!image) return bytes;
    const size_t rowBytes = size_t(image->GetDxInPixels()) * 2;
    for (int32_t y = 0; y < image->GetDyInPixels(); ++y) {
        const uint8_t* row = image->GetPtrOfPixelRow(y);
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    return bytes;
}

// The support library's decode of a chain of own frames, in order, as YUYV.
inline std::vector<std::vector<uint8_t>> LibraryDecode(const std::vector<IQZMemPtr>& frames) {
    std::vector<std::vector<uint8_t>> pictures;
    IQZVideoDecoderPtr decoder = CreateQZVideoDecoder(frames.front(), 1);
    for (const IQZMemPtr& frame : frames)
        pictures.push_back(Pixels(DecodeFirstImage(decoder, frame, kYUYV)));
    return pictures;
}

// x264 packets of count pictures (a key frame first, then P frames only).
inline std::vector<std::vector<uint8_t>> H264Packets(int32_t width, int32_t height, int32_t count,
                                                     int gop = 250) {
    using namespace qztest;
    std::vector<TTestPicture> pictures;
    for (int32_t i = 0; i < count; ++i)
        pictures.push_back(TTestPicture(width, height, kGrey)
                               .Fill((i * 8) % (width - 16), 0, (i * 8) % (width - 16) + 16, height, kRed));
    TEncoderOptions options = X264Options("23");
    options.GopSize = gop;
    return EncodeVideo("libx264", pictures, options);
}

inline IQZMemPtr OwnFrame(int32_t videoFormat, int32_t width, int32_t height, bool key,
                          const std::vector<uint8_t>& payload) {
    return MakeTestOwnMPEGFrame(videoFormat, width, height, key, payload.data(), payload.size());
}

// A record as ICM_COMPRESS stores it.
inline std::vector<uint8_t> Stored(const IQZDataPtr& record) {
    std::vector<uint8_t> bytes = record->SaveToBytes();
    ApplyFrameCipher(bytes.data(), bytes.size());
    return bytes;
}

} // namespace codec_test
