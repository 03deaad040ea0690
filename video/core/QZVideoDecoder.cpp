#include "video/core/QZVideoDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZLib.h"
#include "supportlib/codec.h"
#include "supportlib/frameformat.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzimage.h"
#include "video/core/QZAVCodecSupport.h"
#include "video/core/QZAVCodecVideoDecoder.h"
#include "video/core/QZQuorvaneMPEGVideoDecoder.h"

namespace {

bool IsEmpty(const IQZMemPtr& block) {
    return !block || block->GetSize() <= 0 || block->GetPtr() == nullptr;
}

[[noreturn]] void RaiseUnknownVideoFormatVideoDecoder(int32_t videoFormat) {
    throw EQZVideoMonitoringException(Format("Unknown video format (%d)", {videoFormat}));
}

int32_t LibraryVideoFormat(const IQZMemPtr& frame) {
    return QZLibCall([&] { return kcr::D_GetVideoFormat(frame->GetCQZMem()); });
}

// The library decoder of a video format; a format without one is refused here, since the library would
// otherwise decode nothing and say nothing.
kcr::CVideoDecoderBase* CreateLibraryDecoder(int32_t videoFormat) {
    kcr::CVideoDecoderBase* decoder = QZLibCall([&] { return kcr::D_DECODER_Create(videoFormat); });
    if (decoder == nullptr) throw EQZVideoDecoder(Format("Unknown video format (%d)", {videoFormat}));
    return decoder;
}

void DestroyLibraryDecoder(kcr::CVideoDecoderBase*& decoder) {
    if (decoder != nullptr) QZLibCall([&] { kcr::D_DECODER_Destroy(decoder); });
}

constexpr int32_t kVideoFormatOwnMJPEGFrame = 3;
constexpr int32_t kPixelFormatBGRA = 2;

// Library decoders of self-contained JPEG frames whose owner went, kept for the next key frame. Every frame
// of an MJPEG stream is a key frame and gets a decoder of its own: made afresh, each one allocates and faults
// in the codec's working memory and is configured twice, which at video rates costs a tenth of the decode.
// Such a decoder keeps nothing of one frame for the next, so a spare one decodes the next frame exactly as a
// new one would. At most kMaxSpares are kept; one unused for kSpareIdle is destroyed at the next call.
class TSpareJPEGDecoders {
  public:
    static constexpr size_t kMaxSpares = 32;
    static constexpr auto kSpareIdle = std::chrono::seconds(2);

    // A spare decoder of that scale-down (the one given back last) and the pixel format it is configured
    // at, or null.
    kcr::CVideoDecoderBase* Take(int32_t scaleDown, int32_t& pixelFormat) {
        std::vector<kcr::CVideoDecoderBase*> idle;
        kcr::CVideoDecoderBase* decoder = nullptr;
        {
            std::lock_guard guard(m_lock);
            TakeIdleLocked(idle);
            for (auto spare = m_spares.rbegin(); spare != m_spares.rend(); ++spare)
                if (spare->ScaleDown == scaleDown) {
                    decoder = spare->Decoder;
                    pixelFormat = spare->PixelFormat;
                    m_spares.erase(std::next(spare).base());
                    break;
                }
        }
        Destroy(idle);
        return decoder;
    }

    // Keeps the decoder when there is room, else destroys it.
    void Give(kcr::CVideoDecoderBase* decoder, int32_t scaleDown, int32_t pixelFormat) {
        std::vector<kcr::CVideoDecoderBase*> idle;
        {
            std::lock_guard guard(m_lock);
            TakeIdleLocked(idle);
            if (m_spares.size() < kMaxSpares) {
                m_spares.push_back({decoder, scaleDown, pixelFormat, std::chrono::steady_clock::now()});
                decoder = nullptr;
            }
        }
        if (decoder) idle.push_back(decoder);
        Destroy(idle);
    }

    int32_t Count() {
        std::lock_guard guard(m_lock);
        return int32_t(m_spares.size());
    }

    void ReleaseAll() {
        std::vector<kcr::CVideoDecoderBase*> all;
        {
            std::lock_guard guard(m_lock);
            for (const TSpare& spare : m_spares)
                all.push_back(spare.Decoder);
            m_spares.clear();
        }
        Destroy(all);
    }

  private:
    struct TSpare {
        kcr::CVideoDecoderBase* Decoder;
        int32_t ScaleDown;
        int32_t PixelFormat;
        std::chrono::steady_clock::time_point Since;
    };

    // Oldest first: the spares at the front have been unused longest.
    void TakeIdleLocked(std::vector<kcr::CVideoDecoderBase*>& idle) {
        const auto now = std::chrono::steady_clock::now();
        auto end = m_spares.begin();
        while (end != m_spares.end() && now - end->Since > kSpareIdle) {
            idle.push_back(end->Decoder);
            ++end;
        }
        m_spares.erase(m_spares.begin(), end);
    }

    static void Destroy(std::vector<kcr::CVideoDecoderBase*>& decoders) {
        for (kcr::CVideoDecoderBase*& decoder : decoders)
            try {
                DestroyLibraryDecoder(decoder);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
    }

    std::mutex m_lock;
    std::vector<TSpare> m_spares;
};

// Never destroyed: decoders held by static objects may go after every destructor of this library ran.
TSpareJPEGDecoders& SpareJPEGDecoders() {
    static TSpareJPEGDecoders* const spares = new TSpareJPEGDecoders;
    return *spares;
}

class TQZVideoDecoder;

// A self-contained JPEG frame's picture, decoded only when its pixels are asked for or straight into a
// caller's rows (ConvertDeferredImage), by the decoder that read its header.
class TQZDeferredJPEGImage final : public TQZDeferredImageBase {
  public:
    TQZDeferredJPEGImage(std::shared_ptr<TQZVideoDecoder> decoder, IQZMemPtr frame, int width, int height)
        : TQZDeferredImageBase(width, height), m_decoder(std::move(decoder)), m_frame(std::move(frame)) {}

    bool WritesExactRows() override { return true; }

  protected:
    IQZImagePtr MakePixels() override;
    bool WriteInto(uint8_t* firstRow, int32_t rowDistance) override;

  private:
    const std::shared_ptr<TQZVideoDecoder> m_decoder;
    const IQZMemPtr m_frame;
};

// The own codec's decoder. The library decodes with the pixel format and scale-down of its configuration, so
// the decoder is configured again whenever the caller asks for another pixel format.
class TQZVideoDecoder final : public IQZVideoDecoder, public std::enable_shared_from_this<TQZVideoDecoder> {
  private:
    // A library call on the decoder; one that fails keeps the decoder from being kept for another frame.
    template <class TCall> auto Guarded(TCall&& call) {
        try {
            return QZLibCall(std::forward<TCall>(call));
        } catch (...) {
            m_failed = true;
            throw;
        }
    }

  public:
    TQZVideoDecoder(const IQZMemPtr& frame, int32_t scaleDown) : m_scaleDown(scaleDown) {
        if (IsEmpty(frame)) throw EQZVideoDecoder("DecodeImage: Invalid frame");
        const int32_t videoFormat = LibraryVideoFormat(frame);
        if (videoFormat == kVideoFormatOwnMJPEGFrame &&
            (m_decoder = SpareJPEGDecoders().Take(m_scaleDown, m_pixelFormat)))
            return;
        m_decoder = CreateLibraryDecoder(videoFormat);
        try {
            Configure(kcr::kPixelFormatYUV);
        } catch (...) {
            DestroyLibraryDecoder(m_decoder);
            throw;
        }
    }
    ~TQZVideoDecoder() override {
        try {
            // A decoder whose last call failed may be left half way through a frame: it goes.
            if (m_decoder && !m_failed && m_decoder->GetVideoFormat() == kVideoFormatOwnMJPEGFrame &&
                m_pixelFormat >= 0) {
                SpareJPEGDecoders().Give(std::exchange(m_decoder, nullptr), m_scaleDown, m_pixelFormat);
                return;
            }
            DestroyLibraryDecoder(m_decoder);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    TQZVideoDecoder(const TQZVideoDecoder&) = delete;
    TQZVideoDecoder& operator=(const TQZVideoDecoder&) = delete;

    int32_t GetVideoFormat() override { return m_decoder->GetVideoFormat(); }
    int32_t GetScaleDown() override { return m_decoder->GetScaleDown(); }

    void DecodeFrame(const IQZMemPtr& frame, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        images.clear();
        if (IsEmpty(frame)) throw EQZVideoDecoder("DecodeImage: Invalid frame");
        std::lock_guard guard(m_lock);
        Prepare(frame, pixelFormat);
        // A 32-bit picture of a self-contained JPEG frame is decoded once it is wanted: only its header now.
        if (pixelFormat == kPixelFormatBGRA && DeferredConversionWanted() &&
            m_decoder->GetVideoFormat() == kVideoFormatOwnMJPEGFrame) {
            int width = 0, height = 0;
            if (Guarded([&] {
                    return kcr::D_DECODER_ProbeInto(m_decoder, frame->GetPtr(), frame->GetSize(), width,
                                                    height);
                })) {
                images.push_back(TQZDecodedImage{.Image = std::make_shared<TQZDeferredJPEGImage>(
                                                     shared_from_this(), frame, width, height)});
                return;
            }
        }
        if (IQZImagePtr image = Decode(frame)) images.push_back(TQZDecodedImage{.Image = std::move(image)});
    }

    int32_t GetVideoFormatOfSegment(const IQZMemPtr& segment) override { return GetQZVideoFormat(segment); }

    // A deferred JPEG picture's own pixels, as DecodeFrame would have made them at once.
    IQZImagePtr DecodeDeferred(const IQZMemPtr& frame) {
        std::lock_guard guard(m_lock);
        Prepare(frame, kPixelFormatBGRA);
        IQZImagePtr image = Decode(frame);
        if (!image) throw EQZVideoDecoder("DecodeImage: No image decoded");
        return image;
    }

    // A deferred JPEG picture straight into the caller's rows; false without writing when the library
    // cannot.
    bool DecodeDeferredInto(const IQZMemPtr& frame, uint8_t* firstRow, int32_t rowDistance, int width,
                            int height) {
        std::lock_guard guard(m_lock);
        Prepare(frame, kPixelFormatBGRA);
        return Guarded([&] {
            return kcr::D_DECODER_ProcessInto(m_decoder, frame->GetPtr(), frame->GetSize(), firstRow,
                                              rowDistance, width, height);
        });
    }

  private:
    // The library decoder of the frame's format at pixelFormat. When the stream changes format the library
    // would put a decoder with its default options in place (another pixel format, full size); a new decoder
    // with the caller's options is put in place instead.
    void Prepare(const IQZMemPtr& frame, int32_t pixelFormat) {
        const int32_t videoFormat = LibraryVideoFormat(frame);
        if (videoFormat != m_decoder->GetVideoFormat()) {
            kcr::CVideoDecoderBase* replacement = CreateLibraryDecoder(videoFormat);
            DestroyLibraryDecoder(m_decoder);
            m_decoder = replacement;
            m_pixelFormat = -1;
        }
        if (pixelFormat != m_pixelFormat) Configure(pixelFormat);
    }

    // Null when the library assigns no picture.
    IQZImagePtr Decode(const IQZMemPtr& frame) {
        IQZImagePtr image = CreateQZImage();
        Guarded([&] {
            kcr::D_DECODER_Process(m_decoder, image->GetHandle(), frame->GetPtr(), frame->GetSize());
        });
        if (!QZLibCall([&] { return kcr::D_QZIMAGE_IsAssigned(image->GetHandle()); })) return nullptr;
        return image;
    }

    void Configure(int32_t pixelFormat) {
        IQZDataPtr options = CreateQZData();
        options->SetInteger("ScaleDown", m_scaleDown);
        options->SetInteger("PixelFormat", pixelFormat);
        // The JPEG decoders write red first unless told to swap; the client's 32-bit pictures are B, G, R.
        options->SetBoolean("SwapRGB", true);
        IQZMemPtr block = options->SaveToMem();
        Guarded([&] { kcr::D_DECODER_Config(m_decoder, block->GetCQZMem()); });
        m_pixelFormat = pixelFormat;
    }

    std::mutex m_lock; // a deferred picture may be decoded on another thread than the frames
    kcr::CVideoDecoderBase* m_decoder = nullptr;
    bool m_failed = false;
    int32_t m_scaleDown;
    int32_t m_pixelFormat = -1;
};

IQZImagePtr TQZDeferredJPEGImage::MakePixels() {
    return m_decoder->DecodeDeferred(m_frame);
}

bool TQZDeferredJPEGImage::WriteInto(uint8_t* firstRow, int32_t rowDistance) {
    return m_decoder->DecodeDeferredInto(m_frame, firstRow, rowDistance, GetDxInPixels(), GetDyInPixels());
}

// The own codec's encoder. The settings tree's keys are mapped onto the library's own options; format 0 has
// no encoder, so it is encoded as format 3, the self-contained MJPEG frames every own decoder reads.
class TQZVideoEncoder final : public IQZVideoEncoder {
  public:
    explicit TQZVideoEncoder(const IQZDataPtr& settings) {
        int32_t videoFormat = settings->GetInteger("video_format", kVideoFormatOwnMJPEGOld);
        if (videoFormat == kVideoFormatOwnMJPEGOld) videoFormat = kVideoFormatOwnMJPEG;
        m_encoder = QZLibCall([&] { return kcr::D_ENCODER_Create(videoFormat); });
        if (m_encoder == nullptr) RaiseUnknownVideoFormatVideoDecoder(videoFormat);
        try {
            IQZDataPtr options = CreateQZData();
            options->SetInteger("Width", settings->GetInteger("frame_pixel_dx", 0));
            options->SetInteger("Height", settings->GetInteger("frame_pixel_dy", 0));
            if (settings->Exists("jpeg_quality"))
                options->SetInteger("Quality", settings->GetInteger("jpeg_quality", 0));
            IQZMemPtr block = options->SaveToMem();
            QZLibCall([&] { kcr::D_ENCODER_Config(m_encoder, block->GetCQZMem()); });
        } catch (...) {
            Destroy();
            throw;
        }
    }
    ~TQZVideoEncoder() override {
        try {
            Destroy();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    TQZVideoEncoder(const TQZVideoEncoder&) = delete;
    TQZVideoEncoder& operator=(const TQZVideoEncoder&) = delete;

    int32_t GetVideoFormat() override { return m_encoder->GetVideoFormat(); }

    // The library takes no frame time; a reference kind of 0 asks it for a key frame.
    void EncodeFrame(const IQZImagePtr& image, int32_t reference, int64_t,
                     TQZVideoEncodeFrameResult& result) override {
        if (!image) throw EQZVideoDecoder("EncodeFrame: no image");
        IQZMemPtr frame = CreateQZMem();
        QZLibCall([&] {
            kcr::D_ENCODER_Process(m_encoder, frame->GetCQZMem(), image->GetHandle(), reference == 0 ? 1 : 0);
        });
        int width = 0, height = 0, videoFormat = 0, frameType = 0, keyFlag = 0;
        QZLibCall([&] {
            kcr::D_GetFrameInfo(frame->GetCQZMem(), width, height, videoFormat, frameType, keyFlag, nullptr);
        });
        result = TQZVideoEncodeFrameResult{.Frame = std::move(frame), .KeyFrame = frameType == 0};
    }

  private:
    void Destroy() {
        if (m_encoder != nullptr) QZLibCall([&] { kcr::D_ENCODER_Destroy(m_encoder); });
    }

    kcr::CVideoEncoderBase* m_encoder = nullptr;
};

} // namespace

// ---- Custom header and standard JPEG frames ----

bool UnpackCustomFrame(const IQZMemPtr& frame, int32_t& videoFormat, int32_t& width, int32_t& height,
                       IQZMemPtr& payload) {
    payload = nullptr;
    if (!frame) return false;
    const int32_t size = frame->GetSize();
    const uint8_t* bytes = frame->GetPtr();
    if (size <= kCustomFrameHeaderSize || bytes == nullptr) return false;
    if (std::memcmp(bytes, "FRM", 3) != 0 || bytes[3] != 1) return false;
    const int32_t format = kcr::GetInt32LE(bytes + 4);
    if (format < kVideoFormatFirstCustom) return false;
    videoFormat = format;
    width = kcr::GetUInt16LE(bytes + 8);
    height = kcr::GetUInt16LE(bytes + 10);
    payload = CreateQZMemMap(frame, kCustomFrameHeaderSize, size - kCustomFrameHeaderSize);
    return true;
}

bool IsSTDJPEG(const IQZMemPtr& frame) {
    if (!frame || frame->GetSize() < kOwnFrameHeaderSize || frame->GetPtr() == nullptr) return false;
    const uint8_t* bytes = frame->GetPtr();
    return kcr::GetInt32LE(bytes) == 0 && kcr::GetInt32LE(bytes + 8) == kOwnFrameHeaderSize &&
           kcr::GetInt16LE(bytes + 24) == kVideoFormatOwnMJPEG;
}

// ---- Decoders and the decoder choice ----

IQZVideoDecoderPtr CreateCustomVideoDecoder(const IQZMemPtr& payload, int32_t videoFormat,
                                            int32_t scaleDown) {
    if (videoFormat < kVideoFormatFirstCustom) RaiseUnknownVideoFormatVideoDecoder(videoFormat);
    return CreateForeignVideoDecoder(payload, videoFormat, scaleDown);
}

IQZVideoDecoderPtr CreateQZVideoDecoder(const IQZMemPtr& frame, int32_t scaleDown) {
#ifdef QZ_CODEC_DRIVER
    // The codec driver decodes the own header's MPEG-4 and H.264 frames itself; the support library has no
    // codec for them.
    const int32_t videoFormat = GetQZVideoFormat(frame);
    if (videoFormat == kVideoFormatOwnMPEG4 || videoFormat == kVideoFormatOwnH264)
        return CreateQuorvaneMPEGVideoDecoder(videoFormat, frame, scaleDown);
#endif
    return std::make_shared<TQZVideoDecoder>(frame, scaleDown);
}

int32_t GetSpareJPEGDecoderCount() {
    return SpareJPEGDecoders().Count();
}

void ReleaseSpareJPEGDecoders() {
    SpareJPEGDecoders().ReleaseAll();
}

IQZVideoEncoderPtr CreateQZVideoEncoder(const IQZDataPtr& settings) {
    return std::make_shared<TQZVideoEncoder>(settings ? settings : CreateQZData());
}

TQZVideoDecoderChoice CreateVideoDecoderForFrame(const IQZMemPtr& frame, int32_t scaleDown) {
    int32_t videoFormat = 0, width = 0, height = 0;
    IQZMemPtr payload;
    if (UnpackCustomFrame(frame, videoFormat, width, height, payload)) {
        IQZVideoDecoderPtr decoder = CreateCustomVideoDecoder(payload, videoFormat, scaleDown);
        // The header gives the size the camera sends: a stream declaring a larger picture is refused.
        BoundVideoDecoderPicture(*decoder, width, height);
        return {std::move(decoder), payload};
    }
    if (IsSTDJPEG(frame)) return {CreateMJPEGVideoDecoder(), frame};
    return {CreateQZVideoDecoder(frame, scaleDown), frame};
}

IQZImagePtr DecodeFirstImage(const IQZVideoDecoderPtr& decoder, const IQZMemPtr& data, int32_t pixelFormat) {
    TQZDecodedImageArray images;
    decoder->DecodeFrame(data, pixelFormat, images);
    if (images.empty() || !images.front().Image) throw EQZVideoDecoder("DecodeImage: No image decoded");
    return images.front().Image;
}

IQZImagePtr DecodeImage(const IQZMemPtr& frame, int32_t pixelFormat, int32_t scaleDown) {
    if (IsEmpty(frame)) throw EQZVideoMonitoringException("Unable to decode videoframe");
    const TQZVideoDecoderChoice choice = CreateVideoDecoderForFrame(frame, scaleDown);
    return DecodeFirstImage(choice.Decoder, choice.Data, pixelFormat);
}

IQZImagePtr QuorvaneDecodeImage(const IQZMemPtr& frame, int32_t pixelFormat, int32_t scaleDown) {
    if (IsEmpty(frame)) throw EQZVideoMonitoringException("Unable to decode videoframe");
    return DecodeFirstImage(CreateQZVideoDecoder(frame, scaleDown), frame, pixelFormat);
}

IQZMemPtr QuorvaneEncodeImage(const IQZImagePtr& image, int32_t quality) {
    if (!image) throw EQZVideoDecoder("EncodeFrame: no image");
    IQZDataPtr settings = CreateQZData();
    settings->SetInteger("frame_pixel_dx", image->GetDxInPixels());
    settings->SetInteger("frame_pixel_dy", image->GetDyInPixels());
    settings->SetInteger("jpeg_quality", quality);
    settings->SetInteger("video_format", kVideoFormatOwnMJPEGOld);
    TQZVideoEncodeFrameResult result;
    CreateQZVideoEncoder(settings)->EncodeFrame(image, 0, 0, result);
    return result.Frame;
}

// ---- Own frame format helpers ----

int32_t GetQZVideoFormat(const IQZMemPtr& frame) {
    return IsEmpty(frame) ? -1 : LibraryVideoFormat(frame);
}

void GetOriginalVideoImageSizeInPixels(const IQZMemPtr& frame, int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
    if (IsEmpty(frame)) return;
    int w = 0, h = 0, videoFormat = 0, frameType = 0, keyFlag = 0;
    QZLibCall(
        [&] { kcr::D_GetFrameInfo(frame->GetCQZMem(), w, h, videoFormat, frameType, keyFlag, nullptr); });
    width = w;
    height = h;
}

int32_t GetLayerCount(const IQZMemPtr& frame) {
    if (IsEmpty(frame)) return 1;
    const int32_t count = QZLibCall([&] { return kcr::D_GetLayerCount(frame->GetCQZMem()); });
    return count == 0 ? 1 : count;
}

std::vector<int32_t> GetLayerSizes(const IQZMemPtr& frame, int32_t count) {
    if (count == 0) count = GetLayerCount(frame);
    if (count <= 1) return {frame ? frame->GetSize() : 0};
    int32_t sizes[kcr::kLayerCount] = {};
    QZLibCall([&] { kcr::D_GetLayerSizes(frame->GetCQZMem(), sizes); });
    return std::vector<int32_t>(sizes, sizes + std::min(count, kcr::kLayerCount));
}

IQZMemPtr ComposeFromLayers(const std::vector<IQZMemPtr>& layers) {
    IQZMemPtr frame = CreateQZMem();
    std::vector<kcr::CQZMem*> blocks;
    for (const IQZMemPtr& layer : layers)
        blocks.push_back(layer ? layer->GetCQZMem() : nullptr);
    QZLibCall([&] {
        kcr::D_ComposeFromLayers(frame->GetCQZMem(), blocks.data(), static_cast<int>(blocks.size()));
    });
    return frame;
}

std::vector<IQZMemPtr> DecomposeToLayers(const IQZMemPtr& frame, int32_t count) {
    if (count == 0) count = GetLayerCount(frame);
    if (count <= 1) return {frame};
    kcr::CQZMem* blocks[kcr::kLayerCount] = {};
    const int made = QZLibCall([&] { return kcr::D_DecomposeToLayers(frame->GetCQZMem(), blocks); });
    // Every block the library made is owned from here on, also those beyond count.
    std::vector<IQZMemPtr> owned;
    for (int i = 0; i < made; ++i)
        owned.push_back(CreateQZMemFromBlock(blocks[i]));
    if (static_cast<int32_t>(owned.size()) > count) owned.resize(count);
    return owned;
}

// ---- Format lists ----

int32_t IndexOfVideoFormat(int32_t format, const TQZVideoFormatArray& formats) {
    const auto it = std::find(formats.begin(), formats.end(), format);
    return it == formats.end() ? -1 : static_cast<int32_t>(it - formats.begin());
}

bool MatchVideoFormat(int32_t format, const TQZVideoFormatArray& formats) {
    return IndexOfVideoFormat(format, formats) >= 0;
}

void AddVideoFormat(int32_t format, TQZVideoFormatArray& formats) {
    formats.push_back(format);
}
