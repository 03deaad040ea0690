#pragma once
// Frames for the decompressor's tests: own-format MJPEG difference chains (format 7, made by the support
// library's encoder), own-format H.264 frames (format 6: x264 packets behind the own header), the support
// library's and libavcodec's own decodes of them as YUYV, and stored chunks (a record enciphered as
// ICM_COMPRESS stores it).
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "codec/QZFrameCipher.h"
#include "foundation/QZData.h"
#include "tests/video/core/QZTestVideoEncoder.h"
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
        pictures.push_back(
            TTestPicture(width, height, kGrey).Fill((i * 8) % (width - 16), 0, (i * 8) % (width - 16) + 16, height, kRed));
    TEncoderOptions options = X264Options("23");
    options.GopSize = gop;
    return EncodeVideo("libx264", pictures, options);
}

inline IQZMemPtr OwnFrame(int32_t videoFormat, int32_t width, int32_t height, bool key,
                          const std::vector<uint8_t>& payload) {
    return MakeTestOwnMPEGFrame(videoFormat, width, height, key, payload.data(), payload.size());
}

// libavcodec's own decode of the packets, each picture converted to YUYV by libswscale.
inline std::vector<std::vector<uint8_t>> AVCodecDecode(const std::vector<std::vector<uint8_t>>& packets,
                                                       AVCodecID codecId = AV_CODEC_ID_H264) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> last;
    for (const auto& bytes : packets) {
        std::vector<uint8_t> padded(bytes);
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(bytes.size());
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            const int width = frame->width & ~1, height = frame->height;
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), width,
                                       height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
            last.assign(size_t(width) * 2 * size_t(height), 0);
            uint8_t* data[4] = {last.data(), nullptr, nullptr, nullptr};
            int linesize[4] = {width * 2, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, data, linesize);
        }
        pictures.push_back(last);
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// A record as ICM_COMPRESS stores it.
inline std::vector<uint8_t> Stored(const IQZDataPtr& record) {
    std::vector<uint8_t> bytes = record->SaveToBytes();
    ApplyFrameCipher(bytes.data(), bytes.size());
    return bytes;
}

} // namespace codec_test
