/*
 * Turns compressed camera frames into client images through FFmpeg, and picks the decoder that
 * fits a stream's format code. A frame goes through the decoder's codec context, the resulting
 * picture is checked for size and readable format, and a converter scales it into the requested
 * pixel format, or a deferred image keeps the picture for later. Feeding a frame takes the same
 * road without the conversion, so the codec state moves on for the frames that follow. One mutex
 * per decoder guards the codec context and the converter. The free functions at the end reach
 * these decoders through the general decoder interface by a dynamic cast, and give a neutral
 * answer or pass the call on when the decoder is of another kind.
 */
#include "video/core/QZAVCodecVideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/QZFormat.h"
#include "supportlib/frameformat.h"
#include "video/core/QZAVCodecSupport.h"
#include "video/core/QZBoschVideoDecoder.h"
#include "video/core/QZHikvisionVideoDecoder.h"

namespace {

// Stream format codes that CreateForeignVideoDecoder switches on. A decoder built here also
// reports its code back from GetVideoFormat, so the two uses must stay in step.
constexpr int32_t kVideoFormatBoschStacked = 0x8000;
constexpr int32_t kVideoFormatMPEG4 = 0x8001;
constexpr int32_t kVideoFormatH264 = 0x8002;
constexpr int32_t kVideoFormatVarnexH264 = 0x8003;
constexpr int32_t kVideoFormatH263Interlaced = 0x8004;
constexpr int32_t kVideoFormatHikvision = 0x8005;
constexpr int32_t kVideoFormatMPEG2 = 0x8006;

// Being noreturn, this lets the code after a failed check use the picture or buffer without
// another branch. Codec refusals, missing pictures and failed conversions all raise this same
// message.
[[noreturn]] void RaiseDecodeError() {
    throw EQZAVCodecVideoDecoder("Unable to decode video frame");
}
[[noreturn]] void RaiseInvalidPixelFormat() {
    throw EQZAVCodecVideoDecoder("Invalid PixelFormat");
}

// The general decoder: one packet in, at most one image out. It serves MPEG-4, H.264 and MPEG-2 as
// it stands; the subclasses change how a frame is cut into packets and reuse DecodeData and
// FeedData.
class TQZAVCodecVideoDecoder : public IQZVideoDecoder {
  public:
    TQZAVCodecVideoDecoder(int32_t videoFormat, AVCodecID codecId)
        : m_videoFormat(videoFormat), m_context(codecId) {}

    virtual void SetScaleDown(const IQZMemPtr&, int32_t scaleDown) {
        // Out-of-range requests are clamped rather than refused: 0 becomes 1 and 20 becomes 8. The
        // divisors can therefore never be zero. No lock is taken here; MakeDecoder calls this
        // before the decoder is handed out.
        m_scaleDown = std::clamp(scaleDown, 1, 8);
        m_scaleX = m_scaleDown;
        m_scaleY = m_scaleDown;
    }

    int32_t GetVideoFormat() override { return m_videoFormat; }
    int32_t GetScaleDown() override { return m_scaleDown; }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return m_videoFormat; }
    bool HoldsPicturesBack() { return ReorderDepth() > 0; }
    // Takes the lock itself, and the mutex is not recursive, so neither this nor HoldsPicturesBack
    // may be called from code that already holds it.
    int32_t ReorderDepth() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_context.ReorderDepth();
    }

    // The stream starts anew (another picture size): the pictures the codec holds come out first.
    virtual void RestartStream() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_context.Restart();
    }

    virtual void BoundPicture(int32_t width, int32_t height) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_context.SetPictureBound(width, height);
    }

    // The next picture held at the stream's end, made as DecodeData makes a packet's.
    virtual bool DrainPicture(int32_t pixelFormat, TQZDecodedImageArray& images) {
        // Emptied before anything can fail, so false or an exception never leaves an earlier
        // call's picture in the array.
        images.clear();
        std::lock_guard<std::mutex> guard(m_lock);
        const AVFrame* picture = m_context.DrainNext();
        if (!picture) return false;
        MakeImage(picture, pixelFormat, images);
        return true;
    }

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        // Held through decoding and conversion together: the picture belongs to the codec context,
        // and another thread's packet could replace it halfway through the conversion.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!frame) RaiseDecodeError();
        DecodeData(frame->GetPtr(), frame->GetSize(), pixelFormat, images);
    }

    // The codec decodes the frame; the conversion into an image is left out.
    void FeedFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        std::lock_guard<std::mutex> guard(m_lock);
        if (!frame) RaiseDecodeError();
        FeedData(frame->GetPtr(), frame->GetSize(), pixelFormat);
    }

  protected:
    // Decodes one packet into an image of the context's size divided by ScaleX and ScaleY; the caller holds
    // the lock.
    void DecodeData(const uint8_t* data, int32_t size, int32_t pixelFormat, TQZDecodedImageArray& images) {
        const AVPixelFormat target = AVPixelFormatOf(pixelFormat);
        // Checked before the packet reaches the codec, so a call with a bad pixel format raises
        // without moving the stream's state on.
        if (target == AV_PIX_FMT_NONE) RaiseInvalidPixelFormat();
        // Decode may answer with the last picture again when this packet delivered none, so an
        // image here is not proof that the packet held a new picture. Only when there is nothing
        // to show does the call raise.
        const AVFrame* picture = m_context.Decode(data, size);
        if (!picture) RaiseDecodeError();
        MakeImage(picture, pixelFormat, images);
    }

    // A decoded picture into an image of pixelFormat at the decoder's scale-down; the caller holds the lock.
    void MakeImage(const AVFrame* picture, int32_t pixelFormat, TQZDecodedImageArray& images) {
        const AVPixelFormat target = AVPixelFormatOf(pixelFormat);
        if (target == AV_PIX_FMT_NONE) RaiseInvalidPixelFormat();
        // Only BGRA can be deferred, and only while the calling thread has asked for it. The size
        // and input checks still run now, so an unusable picture fails in this call and not when
        // the pixels are first read.
        if (target == AV_PIX_FMT_BGRA && DeferredConversionWanted()) {
            const int width = OutputWidth(pixelFormat, picture->width / m_scaleX, picture->height / m_scaleY);
            CheckScalable(picture);
            images = {
                TQZDecodedImage{.Image = CreateDeferredImage(picture, width, picture->height / m_scaleY)}};
            return;
        }
        // The scaled size is the picture's size divided with truncation: 1920x1080 at scale-down 8
        // gives 240x135. The converter resamples to exactly the size of this image.
        IQZImagePtr image =
            CreateOutputImage(pixelFormat, picture->width / m_scaleX, picture->height / m_scaleY);
        CheckScalable(picture);
        if (!m_converter.Convert(PictureOf(picture), image, target)) RaiseDecodeError();
        images = {TQZDecodedImage{.Image = std::move(image)}};
    }

    // DecodeData up to the conversion: the codec state moves on and the same pictures fail.
    void FeedData(const uint8_t* data, int32_t size, int32_t pixelFormat) {
        if (AVPixelFormatOf(pixelFormat) == AV_PIX_FMT_NONE) RaiseInvalidPixelFormat();
        const AVFrame* picture = m_context.Decode(data, size);
        if (!picture) RaiseDecodeError();
        // Called for its check alone and the width is dropped: a picture that scales down to
        // nothing must fail here just as it does in MakeImage.
        OutputWidth(pixelFormat, picture->width / m_scaleX, picture->height / m_scaleY);
        CheckScalable(picture);
    }

    // Resampling is done by the conversion itself, from whatever picture format the codec gives (4:2:0,
    // 4:2:2, 4:4:4, full range or not): a picture the conversion cannot read fails, scaled or not.
    static void CheckScalable(const AVFrame* picture) {
        if (!sws_isSupportedInput(static_cast<AVPixelFormat>(picture->format))) RaiseDecodeError();
    }

    // The width of the image made of a picture of that size; a picture without pixels fails.
    static int OutputWidth(int32_t pixelFormat, int width, int height) {
        // A two-pixel sample holds whole samples only.
        if (pixelFormat == 4 || pixelFormat == 5) width &= ~1;
        if (width <= 0 || height <= 0) RaiseDecodeError();
        return width;
    }

    static IQZImagePtr CreateOutputImage(int32_t pixelFormat, int width, int height) {
        return CreateQZImageBySizeInPixels(pixelFormat, OutputWidth(pixelFormat, width, height), height);
    }

    // Not recursive: the public methods take it, while DecodeData, FeedData and MakeImage expect
    // it to be held already.
    std::mutex m_lock;
    const int32_t m_videoFormat;
    TQZAVCodecContext m_context;
    int32_t m_scaleDown = 1;
    // Kept apart from m_scaleDown because the horizontal and vertical divisors differ when a
    // packet holds a single field.
    int32_t m_scaleX = 1;
    int32_t m_scaleY = 1;
    TQZPictureConverter m_converter;
};

// Two H.264 fields of half the picture's height in one frame: {int32 L, first field (L bytes), second field}.
class TQZVarnexH264VideoDecoder final : public TQZAVCodecVideoDecoder {
  public:
    TQZVarnexH264VideoDecoder() : TQZAVCodecVideoDecoder(kVideoFormatVarnexH264, AV_CODEC_ID_H264) {}

    // Its pictures are woven of two fields: a field held alone is no picture of the stream.
    bool DrainPicture(int32_t, TQZDecodedImageArray& images) override {
        images.clear();
        return false;
    }
    // A restart makes held pictures come out one a packet, and here a packet is a field, so old
    // fields would end up woven into the new stream's frames.
    void RestartStream() override {}

    // Each field is half the picture's height: the codec sees fields only.
    void BoundPicture(int32_t width, int32_t height) override {
        // Rounds up so that an odd height still leaves room for the larger field: 1080 gives 540
        // and 577 gives 289. Zero or less is passed on unchanged, since 0 means that no bound is
        // set.
        TQZAVCodecVideoDecoder::BoundPicture(width, height > 0 ? (height + 1) / 2 : height);
    }

    void SetScaleDown(const IQZMemPtr& firstData, int32_t scaleDown) override {
        TQZAVCodecVideoDecoder::SetScaleDown(firstData, scaleDown);
        // A field already has half the lines, so its height is divided by half as much. At
        // scale-down 4, a 704x288 field of a 704x576 picture becomes 704/4 by 288/2, that is
        // 176x144.
        if (m_scaleDown > 1) m_scaleY = m_scaleDown / 2;
    }

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        std::lock_guard<std::mutex> guard(m_lock);
        const uint8_t* first = nullptr;
        int32_t firstLength = 0, secondLength = 0;
        SplitFields(frame, first, firstLength, secondLength);
        // The second field is not even given to the codec on this path. FeedFrame makes the same
        // choice, so that the codec sees the same packets whether a frame is shown or only fed.
        if (m_scaleDown >= 2) {
            DecodeData(first, firstLength, pixelFormat, images);
            return;
        }

        // Refused before either field is decoded. Grey (1) does not pass here, although the
        // single-field path above accepts it.
        if (pixelFormat != 2 && pixelFormat != 4 && pixelFormat != 5) RaiseInvalidPixelFormat();
        const AVPixelFormat target = AVPixelFormatOf(pixelFormat);
        // Each field is turned into YUV422P before the next decode replaces the codec's picture.
        std::unique_ptr<TQZOwnedPicture> firstField = DecodeField(first, firstLength);
        // The second field starts right behind the first, and the order of these two calls is the
        // order in which the codec gets the packets.
        std::unique_ptr<TQZOwnedPicture> secondField = DecodeField(first + firstLength, secondLength);
        // The weave below copies both fields with the first one's width and height, so a differing
        // second field would be read past its planes.
        if (firstField->Width != secondField->Width || firstField->Height != secondField->Height)
            RaiseDecodeError();

        const int width = firstField->Width;
        const int fieldHeight = firstField->Height;
        // In 4:2:2 the chroma planes have as many lines as luma, so one line loop serves all three
        // planes; only the chroma width is halved, rounded up.
        TQZOwnedPicture woven(width, 2 * fieldHeight, AV_PIX_FMT_YUV422P);
        for (int plane = 0; plane < 3; ++plane) {
            const int planeWidth = plane == 0 ? width : (width + 1) / 2;
            for (int y = 0; y < fieldHeight; ++y) {
                std::memcpy(woven.Data[plane] + static_cast<ptrdiff_t>(2 * y) * woven.Linesize[plane],
                            firstField->Data[plane] + static_cast<ptrdiff_t>(y) * firstField->Linesize[plane],
                            planeWidth);
                std::memcpy(woven.Data[plane] + static_cast<ptrdiff_t>(2 * y + 1) * woven.Linesize[plane],
                            secondField->Data[plane] +
                                static_cast<ptrdiff_t>(y) * secondField->Linesize[plane],
                            planeWidth);
            }
        }
        // Only the odd lines, those of the second field, are rewritten. Where the first field is
        // 100 and the second 20, an odd line becomes (-20 + 400 + 40 + 400 - 20 + 4) >> 3 = 100,
        // which removes the comb between the fields.
        DeinterlacePicture(woven);
        IQZImagePtr image = CreateOutputImage(pixelFormat, width, 2 * fieldHeight);
        if (!m_converter.Convert(woven.View(), image, target)) RaiseDecodeError();
        images = {TQZDecodedImage{.Image = std::move(image)}};
    }

    // Both fields are decoded and checked as DecodeFrame does; nothing is converted or woven.
    void FeedFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        std::lock_guard<std::mutex> guard(m_lock);
        const uint8_t* first = nullptr;
        int32_t firstLength = 0, secondLength = 0;
        SplitFields(frame, first, firstLength, secondLength);
        if (m_scaleDown >= 2) {
            FeedData(first, firstLength, pixelFormat);
            return;
        }

        if (pixelFormat != 2 && pixelFormat != 4 && pixelFormat != 5) RaiseInvalidPixelFormat();
        const AVFrame* picture = m_context.Decode(first, firstLength);
        if (!picture || picture->width <= 0 || picture->height <= 0) RaiseDecodeError();
        // Copied out because the next Decode may replace the picture this pointer refers to.
        const int width = picture->width;
        const int fieldHeight = picture->height;
        picture = m_context.Decode(first + firstLength, secondLength);
        if (!picture || picture->width <= 0 || picture->height <= 0) RaiseDecodeError();
        if (picture->width != width || picture->height != fieldHeight) RaiseDecodeError();
        OutputWidth(pixelFormat, width, 2 * fieldHeight);
    }

  private:
    // The field length comes from the wire: it must leave room for the length itself.
    static void SplitFields(const IQZMemPtr& frame, const uint8_t*& first, int32_t& firstLength,
                            int32_t& secondLength) {
        if (!frame || frame->GetPtr() == nullptr) RaiseDecodeError();
        const uint8_t* bytes = frame->GetPtr();
        const int32_t size = frame->GetSize();
        if (size < 4) RaiseDecodeError();
        firstLength = kcr::GetInt32LE(bytes);
        // Comparing against size - 4 avoids the overflow that adding 4 to a huge length would
        // bring. With a 1004-byte frame, a length of 600 leaves 400 for the second field, while
        // 1001 is refused. An empty field passes here and is left to the codec.
        if (firstLength < 0 || firstLength > size - 4) RaiseDecodeError();
        first = bytes + 4;
        secondLength = size - 4 - firstLength;
    }

    std::unique_ptr<TQZOwnedPicture> DecodeField(const uint8_t* data, int32_t size) {
        const AVFrame* picture = m_context.Decode(data, size);
        if (!picture || picture->width <= 0 || picture->height <= 0) RaiseDecodeError();
        auto field = std::make_unique<TQZOwnedPicture>(picture->width, picture->height, AV_PIX_FMT_YUV422P);
        if (!m_fieldConverter.Convert(PictureOf(picture), *field)) RaiseDecodeError();
        return field;
    }

    // Separate from m_converter because a converter caches one context: sharing it would switch
    // between the field and output conversions within every frame.
    TQZPictureConverter m_fieldConverter;
};

// Handles two kinds of frame: those IsSTDJPEG accepts go to FFmpeg with the leading header
// skipped, the rest go whole to QuorvaneDecodeImage, which gets the scale-down as an argument.
class TQZMJPEGVideoDecoder final : public TQZAVCodecVideoDecoder {
  public:
    TQZMJPEGVideoDecoder() : TQZAVCodecVideoDecoder(kVideoFormatOwnMJPEG, AV_CODEC_ID_MJPEG) {}

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        if (!frame) throw EQZVideoDecoder("DecodeImage: No image decoded");
        if (IsSTDJPEG(frame)) {
            std::lock_guard<std::mutex> guard(m_lock);
            DecodeData(frame->GetPtr() + kOwnFrameHeaderSize, frame->GetSize() - kOwnFrameHeaderSize,
                       pixelFormat, images);
            return;
        }
        // This branch touches neither the codec context nor the converter, so it runs without the
        // lock.
        images = {TQZDecodedImage{.Image = QuorvaneDecodeImage(frame, pixelFormat, m_scaleDown)}};
    }

    void FeedFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        if (!frame || !IsSTDJPEG(frame)) {
            // Such a frame is decoded in full, and images is filled. The call comes before the
            // lock is taken, since DecodeFrame may lock the same mutex itself. A null frame also
            // ends here and raises DecodeFrame's own message.
            DecodeFrame(frame, pixelFormat, images);
            return;
        }
        images.clear();
        std::lock_guard<std::mutex> guard(m_lock);
        FeedData(frame->GetPtr() + kOwnFrameHeaderSize, frame->GetSize() - kOwnFrameHeaderSize, pixelFormat);
    }
};

template <typename T, typename... Args>
IQZVideoDecoderPtr MakeDecoder(const IQZMemPtr& firstData, int32_t scaleDown, Args&&... args) {
    auto decoder = std::make_shared<T>(std::forward<Args>(args)...);
    // Set through the concrete type, so that a subclass's own scaling applies, and before the
    // decoder is shared with anyone.
    decoder->SetScaleDown(firstData, scaleDown);
    return decoder;
}

} // namespace

IQZVideoDecoderPtr CreateMPEG4VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown) {
    return MakeDecoder<TQZAVCodecVideoDecoder>(firstData, scaleDown, kVideoFormatMPEG4, AV_CODEC_ID_MPEG4);
}

IQZVideoDecoderPtr CreateH264VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown) {
    return MakeDecoder<TQZAVCodecVideoDecoder>(firstData, scaleDown, kVideoFormatH264, AV_CODEC_ID_H264);
}

IQZVideoDecoderPtr CreateMPEG2VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown) {
    return MakeDecoder<TQZAVCodecVideoDecoder>(firstData, scaleDown, kVideoFormatMPEG2,
                                               AV_CODEC_ID_MPEG2VIDEO);
}

IQZVideoDecoderPtr CreateVarnexH264VideoDecoder(const IQZMemPtr& firstData, int32_t scaleDown) {
    return MakeDecoder<TQZVarnexH264VideoDecoder>(firstData, scaleDown);
}

IQZVideoDecoderPtr CreateMJPEGVideoDecoder() {
    return MakeDecoder<TQZMJPEGVideoDecoder>(nullptr, 1);
}

bool VideoDecoderHoldsPicturesBack(IQZVideoDecoder& decoder) {
    // The class is local to this source, so the cast succeeds just for decoders built here. For
    // others the answer is that nothing is held back.
    auto* ffmpeg = dynamic_cast<TQZAVCodecVideoDecoder*>(&decoder);
    return ffmpeg && ffmpeg->HoldsPicturesBack();
}

int32_t VideoDecoderReorderDepth(IQZVideoDecoder& decoder) {
    auto* ffmpeg = dynamic_cast<TQZAVCodecVideoDecoder*>(&decoder);
    return ffmpeg ? ffmpeg->ReorderDepth() : 0;
}

void RestartVideoDecoderStream(IQZVideoDecoder& decoder) {
    if (auto* ffmpeg = dynamic_cast<TQZAVCodecVideoDecoder*>(&decoder)) ffmpeg->RestartStream();
}

void BoundVideoDecoderPicture(IQZVideoDecoder& decoder, int32_t width, int32_t height) {
    if (auto* ffmpeg = dynamic_cast<TQZAVCodecVideoDecoder*>(&decoder))
        ffmpeg->BoundPicture(width, height);
    else
        BoundHikvisionVideoDecoderPicture(decoder, width, height);
}

// Looks for the first slice in the packet: type 1 is a non-IDR slice and gives true, type 5 an IDR
// slice and gives false. False also covers other formats, empty data and packets with neither
// type.
bool IsH264NonIDRPicture(int32_t videoFormat, const IQZMemPtr& data) {
    if (videoFormat != kVideoFormatH264 || !data || !data->GetPtr()) return false;
    const uint8_t* bytes = data->GetPtr();
    const int32_t size = data->GetSize();
    // The bound keeps the byte after the start code readable. Four-byte start codes are found
    // through their last three bytes: in 00 00 00 01 41 the match is at i = 1, and 0x41 & 0x1F is
    // 1.
    for (int32_t i = 0; i + 3 < size; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const int type = bytes[i + 3] & 0x1F;
        if (type == 1) return true;
        if (type == 5) return false;
        // With the loop's own increment this resumes at the byte after the start code; parameter
        // sets and other units are passed over that way.
        i += 2;
    }
    return false;
}

bool DrainHeldPicture(IQZVideoDecoder& decoder, int32_t pixelFormat, TQZDecodedImageArray& images) {
    images.clear();
    auto* ffmpeg = dynamic_cast<TQZAVCodecVideoDecoder*>(&decoder);
    // The order matters: the reorder depth is asked first, because draining ends the codec's
    // intake of packets. A decoder that holds nothing back is thus left able to decode on.
    return ffmpeg && ffmpeg->HoldsPicturesBack() && ffmpeg->DrainPicture(pixelFormat, images) &&
           !images.empty() && images.front().Image;
}

IQZVideoDecoderPtr CreateForeignVideoDecoder(const IQZMemPtr& firstData, int32_t videoFormat,
                                             int32_t scaleDown) {
    // Each call builds a fresh decoder with its own state, so one stream must stay with the
    // decoder it got. An unlisted code raises instead of returning null.
    switch (videoFormat) {
    case kVideoFormatBoschStacked:
        return CreateBoschVideoDecoder(firstData, scaleDown);
    case kVideoFormatMPEG4:
        return CreateMPEG4VideoDecoder(firstData, scaleDown);
    case kVideoFormatH264:
        return CreateH264VideoDecoder(firstData, scaleDown);
    case kVideoFormatVarnexH264:
        return CreateVarnexH264VideoDecoder(firstData, scaleDown);
    case kVideoFormatH263Interlaced:
        return CreateH263InterlacedVideoDecoder(firstData, scaleDown);
    case kVideoFormatHikvision:
        return CreateHikvisionVideoDecoder(scaleDown);
    case kVideoFormatMPEG2:
        return CreateMPEG2VideoDecoder(firstData, scaleDown);
    default:
        throw EQZVideoMonitoringException(Format("Unknown video format (%d)", {videoFormat}));
    }
}
