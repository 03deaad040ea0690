#pragma once
// Foreign-format decoders over FFmpeg. The decoder choice (QZVideoDecoder.*) reaches them through
// CreateForeignVideoDecoder and CreateMJPEGVideoDecoder; the other factories name one decoder each.
#include <cstdint>
#include <vector>

#include "video/core/QZVideoDecoder.h"

// The decoder of a foreign format code (0x8000 and up); firstData is the payload of the stream's first frame.
// A code without decoder raises EQZVideoMonitoringException "Unknown video format (%d)".
IQZVideoDecoderPtr CreateForeignVideoDecoder(const IQZMemPtr& firstData, int32_t videoFormat,
                                             int32_t scaleDown);

// Formats 0x8001, 0x8002 and 0x8006. Pixel formats 1, 2, 4 and 5; every picture format the codec gives is
// scaled down alike. Errors: EQZAVCodecVideoDecoder "Invalid PixelFormat", "Unable to decode video frame".
IQZVideoDecoderPtr CreateMPEG4VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
IQZVideoDecoderPtr CreateH264VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
IQZVideoDecoderPtr CreateMPEG2VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
// Format 0x8003: an int32 length L, then two H.264 fields of L and of the remaining bytes. Below scale-down 2
// both fields are woven into one deinterlaced picture (pixel formats 2, 4, 5); from 2 on the first field
// alone is decoded at half the vertical scale-down, which keeps the picture's proportions.
IQZVideoDecoderPtr CreateVarnexH264VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown);
// Format 3 frames that carry a plain JPEG after the 112-byte own header; any other frame goes to the own
// codec. It always decodes at full size.
IQZVideoDecoderPtr CreateMJPEGVideoDecoder();

// Whether the decoder is one of the FFmpeg decoders above whose codec puts its pictures out in display
// order behind a reorder depth (B-frames): it still holds the last pictures it was fed, which a decoder
// started afresh at the stream's next key frame would never show.
bool VideoDecoderHoldsPicturesBack(IQZVideoDecoder& decoder);
// The number of pictures such a decoder holds back (the stream's reorder depth); 0 for any other decoder.
int32_t VideoDecoderReorderDepth(IQZVideoDecoder& decoder);
// At the stream's end: the next picture such a decoder still holds, in display order, as DecodeFrame makes
// its pictures; false (images empty) when none is left or the decoder holds nothing back. The decoder decodes
// no frame after it.
bool DrainHeldPicture(IQZVideoDecoder& decoder, int32_t pixelFormat, TQZDecodedImageArray& images);

// Where a stream starts anew on a decoder that goes on (a camera that changed its picture size: the new
// group cannot refer to the old one's pictures): the pictures the decoder still holds back come out first,
// one a frame, before the new stream's, so none of the old size's last pictures is lost. Nothing for a
// decoder that holds nothing back.
void RestartVideoDecoderStream(IQZVideoDecoder& decoder);
// The largest picture an H.264 decoder's frames may declare: the size their own header gives (what the camera
// sends). A frame whose stream declares a larger picture fails ("Unable to decode video frame") before the
// codec sizes anything; width or height 0 lifts the bound. Nothing for other decoders. Whatever the bound, a
// key picture whose bytes cannot carry the size it declares fails so too.
void BoundVideoDecoderPicture(IQZVideoDecoder& decoder, int32_t width, int32_t height);
// Whether data (the payload of a frame of videoFormat) is an H.264 picture that is no IDR. A key frame that
// is one is a recovery point (a camera with intra refresh), which refers to the pictures before it. False for
// other formats.
bool IsH264NonIDRPicture(int32_t videoFormat, const IQZMemPtr& data);

class IQZVideoFrame;
// At a stream's end: the pictures the decoder of frame's chain still holds (B-frames), in display order, each
// made as the frames' own pictures at that scale-down and pixel format; frame is the stream's last frame and
// was decoded at them. Empty when its codec holds nothing back or its decoder went on elsewhere. The decoder
// is let go: a later decode of the chain starts again from its key frame.
std::vector<IQZImagePtr> DrainVideoFrameStream(IQZVideoFrame& frame, int32_t scaleDown, int32_t pixelFormat);

// While one lives on a thread (and was made with on set), the FFmpeg decoders above hand out their pictures
// of pixel format 2 deferred: the image keeps the decoded picture and converts it only when its pixels are
// first asked for, with exactly the pixels an immediate conversion gives. A caller that decodes pictures it
// may never look at (the frames a difference frame is predicted from), or that converts them straight into
// rows of its own (ConvertDeferredImage), saves the conversion and the image's memory. The own codec's
// self-contained JPEG frames (format 3) are deferred too: their header is read at once (a frame the decoder
// refuses there fails at once), the picture is decoded when first asked for. Scopes nest.
class TQZDeferredConversionScope {
  public:
    explicit TQZDeferredConversionScope(bool on = true);
    ~TQZDeferredConversionScope();
    TQZDeferredConversionScope(const TQZDeferredConversionScope&) = delete;
    TQZDeferredConversionScope& operator=(const TQZDeferredConversionScope&) = delete;

  private:
    bool m_on;
};

// Converts a deferred image that has no pixels of its own yet straight into rows of the caller, as its own
// pixels would be (B, G, R and an alpha of 0xFF): the first row at firstRow, rowDistance bytes between rows
// (negative: a bottom-up picture). Each row must hold the image's width of 4-byte pixels; nothing outside
// them is written. False, without writing, for any other image, once the image has its own pixels, and for a
// width FFmpeg would write past; the caller then copies the image's rows. A JPEG picture that fails to decode
// raises.
bool ConvertDeferredImage(const IQZImagePtr& image, uint8_t* firstRow, int32_t rowDistance);
