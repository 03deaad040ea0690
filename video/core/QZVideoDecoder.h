#pragma once
// Every compressed video frame of the client is decoded through IQZVideoDecoder. This unit holds that
// interface, the own codec's decoder and encoder over the support library, the 16-byte "FRM" header that
// marks a frame of a foreign format, the choice of a decoder for a frame, the one-shot helpers and the
// helpers for the own frame format's layers and sizes. The foreign-format decoders live in
// QZAVCodecVideoDecoder.*.
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZMem.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoExceptions.h"

// Video format codes: the own codec's formats, and the first code of the foreign formats that travel behind
// the custom header.
inline constexpr int32_t kVideoFormatOwnMJPEGOld = 0;
inline constexpr int32_t kVideoFormatOwnMJPEG = 3;
inline constexpr int32_t kVideoFormatOwnMJPEGDiffOld = 4;
inline constexpr int32_t kVideoFormatOwnMJPEGDiff = 7;
inline constexpr int32_t kVideoFormatFirstCustom = 0x8000;

// The custom header's size and the own frame header's.
inline constexpr int32_t kCustomFrameHeaderSize = 16;
inline constexpr int32_t kOwnFrameHeaderSize = 112;

// One decoded image. Decoders fill the three integers with what their codec reports about the image (the
// support library reports nothing, so the own codec leaves them 0); callers use Image.
struct TQZDecodedImage {
    int32_t Value1 = 0;
    int32_t Value2 = 0;
    IQZImagePtr Image;
    int32_t Value3 = 0;
};
using TQZDecodedImageArray = std::vector<TQZDecodedImage>;

using TQZVideoFormatArray = std::vector<int32_t>;

class IQZVideoDecoder;
using IQZVideoDecoderPtr = std::shared_ptr<IQZVideoDecoder>;

// {5B883B4B-D494-4B78-A0D1-F330DBCB7441}
inline constexpr TGUID IID_IQZVideoDecoder{
    0x5B883B4B, 0xD494, 0x4B78, {0xA0, 0xD1, 0xF3, 0x30, 0xDB, 0xCB, 0x74, 0x41}};

class IQZVideoDecoder {
  public:
    virtual ~IQZVideoDecoder() = default;
    virtual int32_t GetVideoFormat() = 0;
    // The scale-down applied (1 to 8).
    virtual int32_t GetScaleDown() = 0;
    // Decodes one compressed frame into images of pixelFormat; the caller uses the first element's image. A
    // decoder keeps the codec state of one stream: it is fed the frames of one chain in order.
    virtual void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) = 0;
    // Feeds a frame of the chain whose own picture nobody asked for, only so that the frames predicted from
    // it decode. A decoder that can keep its codec state without making the picture leaves images empty (it
    // still fails as DecodeFrame would on a broken frame); by default the picture is made as DecodeFrame
    // makes it, and the caller keeps it.
    virtual void FeedFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) {
        DecodeFrame(frame, pixelFormat, images);
    }
    virtual int32_t GetVideoFormatOfSegment(const IQZMemPtr& segment) = 0;
};

// What an encoder reports for one frame: the encoded frame, two values the support library does not fill
// (0), and whether the frame is a key frame.
struct TQZVideoEncodeFrameResult {
    IQZMemPtr Frame;
    int32_t Value1 = 0;
    int32_t Value2 = 0;
    bool KeyFrame = false;
};

class IQZVideoEncoder;
using IQZVideoEncoderPtr = std::shared_ptr<IQZVideoEncoder>;

// {08DFA031-CBEA-4077-B0E9-BDC6D4881751}
inline constexpr TGUID IID_IQZVideoEncoder{
    0x08DFA031, 0xCBEA, 0x4077, {0xB0, 0xE9, 0xBD, 0xC6, 0xD4, 0x88, 0x17, 0x51}};

class IQZVideoEncoder {
  public:
    virtual ~IQZVideoEncoder() = default;
    virtual int32_t GetVideoFormat() = 0;
    // Reference is the frame-reference kind (0 for a self-contained frame); time is the frame time.
    virtual void EncodeFrame(const IQZImagePtr& image, int32_t reference, int64_t time,
                             TQZVideoEncodeFrameResult& result) = 0;
};

// ---- Custom header and standard JPEG frames ----

// True when frame is longer than the 16-byte header and starts with "FRM", version 1 and a format code of
// 0x8000 or more; then the header values are returned and payload views the bytes after the header (no
// copy). False leaves the out values untouched and payload nil.
bool UnpackCustomFrame(const IQZMemPtr& frame, int32_t& videoFormat, int32_t& width, int32_t& height,
                       IQZMemPtr& payload);
// An own MJPEG frame (format 3) whose header is followed by a complete plain JPEG image.
bool IsSTDJPEG(const IQZMemPtr& frame);

// ---- Decoders and the decoder choice ----

// The decoder of a foreign format carried behind the custom header; EQZVideoMonitoringException
// "Unknown video format (%d)" for a code without decoder.
IQZVideoDecoderPtr CreateCustomVideoDecoder(const IQZMemPtr& payload, int32_t videoFormat, int32_t scaleDown);
// The own codec's decoder, set up from a frame (its video format) and a scale-down. In the codec driver's
// build (QZ_CODEC_DRIVER), frames of video formats 5 and 6 get the MPEG decoder of
// QZQuorvaneMPEGVideoDecoder.h.
//
// The library decoder of a self-contained MJPEG frame (format 3) is kept when its decoder goes (at most 32,
// one unused for 2 s destroyed at the next creation or release) and handed to the next decoder made for such
// a frame at the same scale-down, configured as it was; one whose last call failed is destroyed instead.
IQZVideoDecoderPtr CreateQZVideoDecoder(const IQZMemPtr& frame, int32_t scaleDown);
// The library decoders kept for the next MJPEG frame, and their release (tests).
int32_t GetSpareJPEGDecoderCount();
void ReleaseSpareJPEGDecoders();
// The own codec's encoder configured from a settings tree with the int32 items "frame_pixel_dx",
// "frame_pixel_dy", "jpeg_quality" and "video_format".
IQZVideoEncoderPtr CreateQZVideoEncoder(const IQZDataPtr& settings);

// The decoder chosen for a frame and the bytes it decodes: the payload of a custom frame, else the frame.
struct TQZVideoDecoderChoice {
    IQZVideoDecoderPtr Decoder;
    IQZMemPtr Data;
};
// A custom frame goes to its foreign decoder, a standard-JPEG own frame to the MJPEG decoder, any other frame
// to the own codec.
TQZVideoDecoderChoice CreateVideoDecoderForFrame(const IQZMemPtr& frame, int32_t scaleDown);

// The first image decoder makes of data; EQZVideoDecoder "DecodeImage: No image decoded" when it makes none.
IQZImagePtr DecodeFirstImage(const IQZVideoDecoderPtr& decoder, const IQZMemPtr& data, int32_t pixelFormat);
// Decodes any single frame.
IQZImagePtr DecodeImage(const IQZMemPtr& frame, int32_t pixelFormat, int32_t scaleDown);
// Decodes one own-codec frame.
IQZImagePtr QuorvaneDecodeImage(const IQZMemPtr& frame, int32_t pixelFormat, int32_t scaleDown);
// Encodes one image into a self-contained own-codec frame.
IQZMemPtr QuorvaneEncodeImage(const IQZImagePtr& image, int32_t quality);

// ---- Own frame format helpers ----

// The own video format of a frame (the library reads it from the header); -1 for a nil or empty frame.
int32_t GetQZVideoFormat(const IQZMemPtr& frame);

// The frame's full picture size; (0, 0) for a nil or empty frame.
void GetOriginalVideoImageSizeInPixels(const IQZMemPtr& frame, int32_t& width, int32_t& height);
// 1 for an empty frame or a format without layers, else the library's count (4 for formats 0 and 4).
int32_t GetLayerCount(const IQZMemPtr& frame);
// count 0 means GetLayerCount; one layer is the frame itself.
std::vector<int32_t> GetLayerSizes(const IQZMemPtr& frame, int32_t count = 0);
IQZMemPtr ComposeFromLayers(const std::vector<IQZMemPtr>& layers);
std::vector<IQZMemPtr> DecomposeToLayers(const IQZMemPtr& frame, int32_t count = 0);

// ---- Format lists ----

int32_t IndexOfVideoFormat(int32_t format, const TQZVideoFormatArray& formats);
bool MatchVideoFormat(int32_t format, const TQZVideoFormatArray& formats);
void AddVideoFormat(int32_t format, TQZVideoFormatArray& formats);
