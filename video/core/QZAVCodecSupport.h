#pragma once
// What the FFmpeg-based decoders share: the process-wide lock around opening and closing codec contexts, a
// codec context that opens and closes under it, the padded packet buffer, decoding one packet into a
// picture, the cached converter into client images, and the line deinterlacer.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "video/core/QZImage.h"

// FFmpeg's open and close of a codec context, serialised across the process by one lock (they are not safe
// to run concurrently). The result of opening is returned; a context that did not open fails on its first
// packet.
int AVCodecOpen(AVCodecContext* context, const AVCodec* codec);
void AVCodecClose(AVCodecContext* context);

// FFmpeg's decoder of one of the five codecs the video road decodes (H.263, MPEG-4, H.264, MJPEG, MPEG-2);
// nil for any other id.
const AVCodec* FindQZVideoCodec(AVCodecID codecId);

// The FFmpeg picture format of a client pixel format code (1 grey, 2 RGB32 as bytes B, G, R, A, 4 YUYV,
// 5 UYVY); AV_PIX_FMT_NONE for any other code.
AVPixelFormat AVPixelFormatOf(int32_t pixelFormat);

// A decoding context of one codec with one decoding thread; opened and closed under the process-wide lock.
// The codec context is made at the first packet; an H.264 one whose first packet carries its parameter
// sets may be a flushed context of a decoder gone (see the pool in the source).
class TQZAVCodecContext {
  public:
    explicit TQZAVCodecContext(AVCodecID codecId);
    ~TQZAVCodecContext();
    TQZAVCodecContext(const TQZAVCodecContext&) = delete;
    TQZAVCodecContext& operator=(const TQZAVCodecContext&) = delete;

    // Decodes one packet. Returns the last picture the codec delivered for it, or, when it delivered none
    // and allowLast is set, the last picture this context ever delivered; nullptr when there is none or the
    // codec refused the packet. Pictures come out in display order: a stream with B-frames shows each packet
    // the picture its reorder depth lets out, at most that many pictures behind. A packet taken while no
    // picture was ever delivered (a key frame the codec holds back for reordering) is not left without one:
    // the codec is drained for its picture, then flushed and fed the packets again, so it goes on as before.
    const AVFrame* Decode(const uint8_t* data, int32_t size, bool allowLast = true);
    // The reorder depth the stream declared (or the codec learnt): pictures it holds back; 0 before the first
    // packet.
    int ReorderDepth() const;
    // At the stream's end: the next of the pictures the codec still holds, in display order, after the one
    // the last packet showed; nullptr when none is left. The codec takes no packet after the first call.
    const AVFrame* DrainNext();
    // Where a stream starts anew on the same decoder (a camera that changed its picture size): the pictures
    // the codec still holds are taken out now and come out first, one a packet, before any of the new
    // stream's; the codec then starts afresh, keeping the reorder depth it learnt.
    void Restart();
    // H.264: the largest picture the frames may declare (the size the camera sends, from the frames' own
    // header), so a packet announcing a larger one is refused before the codec sizes anything; 0 (the
    // default) leaves only the check of a key picture against its own bytes.
    void SetPictureBound(int32_t width, int32_t height);

  private:
    bool Open(const uint8_t* data, int32_t size);
    // Whether an H.264 packet declares a picture its bytes or the bound can carry (see the source).
    bool Acceptable(const uint8_t* data, int32_t size);
    // Runs the packet through the parser (made at the first packet).
    void Parse(const uint8_t* data, int32_t size);
    // Moves every picture the codec has ready into m_last (behind the pictures queued by Restart, which come
    // out first, one a call); true when there was one.
    bool Receive();
    // The pictures held for the packets of m_held (see Decode); true when one came out.
    bool DrainHeld();
    // Whether a picture the codec puts out is one to pass over: after DrainHeld showed the join's picture,
    // those that come out before it comes again precede it in display order (see the source).
    bool Leading(const AVFrame* picture);
    // The packets taken before the first picture came out, for feeding again after a drain, with their
    // numbers.
    struct THeldPacket {
        int64_t Number;
        std::vector<uint8_t> Bytes;
    };
    std::vector<THeldPacket> m_held;
    // Packets are numbered in the order they are sent; a picture carries its packet's number.
    int64_t m_packetNumber = 0;
    // The number of the picture DrainHeld showed, and how many pictures may still be passed over before it
    // comes again (a picture's leading pictures fit into the codec's picture buffer: 16 in H.264).
    static constexpr int kMaxLeadingPictures = 16;
    int64_t m_joinNumber = 0;
    int m_leadingLeft = 0;
    AVCodecContext* m_context = nullptr;
    AVCodecID m_codecId;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_last = nullptr;
    bool m_hasLast = false;
    bool m_draining = false;
    // Pictures taken out by Restart, in display order, not shown yet.
    std::deque<AVFrame*> m_queued;
    // H.264: a parser that reads the picture size and type each packet declares (see Acceptable).
    AVCodecParserContext* m_parser = nullptr;
    AVCodecContext* m_parserContext = nullptr;
    // The parameter sets of the last accepted packets that carried some (a refusal teaches a new parser
    // these).
    std::vector<std::vector<uint8_t>> m_parameterPackets;
    int64_t m_boundWidth = 0;
    int64_t m_boundHeight = 0;
    // libavcodec may read past its input: the bytes are copied here, followed by zeroed padding.
    std::vector<uint8_t> m_buffer;
};

// Planes of a picture outside AVFrame (built pictures, vendor pictures).
struct TQZPicture {
    const uint8_t* Data[4] = {};
    int Linesize[4] = {};
    int Width = 0;
    int Height = 0;
    AVPixelFormat Format = AV_PIX_FMT_NONE;
};
TQZPicture PictureOf(const AVFrame* frame);

// A planar picture that owns its planes.
class TQZOwnedPicture {
  public:
    TQZOwnedPicture(int width, int height, AVPixelFormat format);
    ~TQZOwnedPicture();
    TQZOwnedPicture(const TQZOwnedPicture&) = delete;
    TQZOwnedPicture& operator=(const TQZOwnedPicture&) = delete;
    uint8_t* Data[4] = {};
    int Linesize[4] = {};
    int Width;
    int Height;
    AVPixelFormat Format;
    TQZPicture View() const;
};

// One cached bilinear sws context: converts (and resamples) a picture into a client image, or into a planar
// picture. False when FFmpeg refuses. A converter that goes hands its context to a small process-wide pool,
// where the next converter asking for the same sizes, formats and flags takes it instead of building its
// filter tables again (decoders made per key frame would otherwise rebuild them for every picture).
class TQZPictureConverter {
  public:
    TQZPictureConverter() = default;
    ~TQZPictureConverter();
    TQZPictureConverter(const TQZPictureConverter&) = delete;
    TQZPictureConverter& operator=(const TQZPictureConverter&) = delete;

    bool Convert(const TQZPicture& source, const IQZImagePtr& image, AVPixelFormat target,
                 int flags = SWS_BILINEAR);
    bool Convert(const TQZPicture& source, TQZOwnedPicture& target, int flags = SWS_BILINEAR);
    // Into rows of the caller: the first row at firstRow, rowDistance bytes between rows (negative: the rows
    // go upwards in memory, a bottom-up picture). Every row must hold width pixels of the target and nothing
    // past a row is written: that is the caller's to check (see ConvertWritesExactRows).
    bool ConvertInto(const TQZPicture& source, uint8_t* firstRow, int rowDistance, int width, int height,
                     AVPixelFormat target, int flags = SWS_BILINEAR);
    // Whether the conversion builds (a context for these sizes and formats exists), without converting.
    bool Prepare(const TQZPicture& source, int width, int height, AVPixelFormat target,
                 int flags = SWS_BILINEAR);

  private:
    bool Scale(const TQZPicture& source, uint8_t* const data[4], const int linesize[4], int width, int height,
               AVPixelFormat target, int flags);
    bool Context(const TQZPicture& source, int width, int height, AVPixelFormat target, int flags);

  public:
    struct TKey {
        int SourceWidth = 0, SourceHeight = 0, SourceFormat = -1, Width = 0, Height = 0, Format = -1,
            Flags = 0;
        bool operator==(const TKey&) const = default;
    };

  private:
    SwsContext* m_context = nullptr;
    TKey m_key;
};

// An image of pixel format 2 (B, G, R, A) that keeps a reference on a decoded picture instead of pixels of
// its own: the picture is converted (as TQZPictureConverter::Convert with SWS_BILINEAR to width x height)
// only when the image's pixels are first asked for, and the reference is dropped then. Its size and pixel
// format answer without converting. ConvertDeferredImage (QZAVCodecVideoDecoder.h) converts the kept picture
// straight into a caller's rows instead. Raises EQZAVCodecVideoDecoder "Unable to decode video frame" when
// FFmpeg refuses the conversion already here, so a picture that cannot be converted fails where an immediate
// conversion would.
IQZImagePtr CreateDeferredImage(const AVFrame* picture, int width, int height);
// True while a TQZDeferredConversionScope lives on the calling thread.
bool DeferredConversionWanted();

// An image of pixel format 2 (B, G, R, A) that makes its pixels only when they are first asked for (the
// FFmpeg decoders' converted pictures, the own codec's JPEG pictures); until then ConvertDeferredImage writes
// its picture straight into a caller's rows instead. Its size and pixel format answer without making pixels.
class TQZDeferredImageBase : public IQZImage {
  public:
    TQZDeferredImageBase(int width, int height) : m_width(width), m_height(height) {}
    TQZDeferredImageBase(const TQZDeferredImageBase&) = delete;
    TQZDeferredImageBase& operator=(const TQZDeferredImageBase&) = delete;

    kcr::CQZImage* GetHandle() override { return Pixels().GetHandle(); }
    int32_t GetRefCount() override { return Pixels().GetRefCount(); }
    uint8_t* GetPtr() override { return Pixels().GetPtr(); }
    uint8_t* GetPixelPtr(int32_t x, int32_t y) override { return Pixels().GetPixelPtr(x, y); }
    uint8_t* GetPtrOfPixelRow(int32_t y) override { return Pixels().GetPtrOfPixelRow(y); }
    uint8_t* GetPtrOfSampleRow(int32_t y) override { return Pixels().GetPtrOfSampleRow(y); }
    int32_t GetPixelFormat() override;
    void SetPixelFormat(int32_t format) override { Pixels().SetPixelFormat(format); }
    int32_t GetDxInPixels() override { return m_width; }
    int32_t GetDyInPixels() override { return m_height; }
    int32_t GetDxInSamples() override { return Pixels().GetDxInSamples(); }
    int32_t GetDyInSamples() override { return Pixels().GetDyInSamples(); }
    int32_t GetSampleDx() override { return Pixels().GetSampleDx(); }
    int32_t GetSampleDy() override { return Pixels().GetSampleDy(); }
    int32_t GetSampleSize() override { return Pixels().GetSampleSize(); }
    int32_t GetScanlineSize() override { return Pixels().GetScanlineSize(); }
    void LoadFromQZMem(const IQZMemPtr& block) override { Pixels().LoadFromQZMem(block); }
    IQZMemPtr SaveToQZMem() override { return Pixels().SaveToQZMem(); }

    // Straight into the caller's rows (as ConvertDeferredImage) while the image has no pixels of its own;
    // false once it has.
    bool ConvertInto(uint8_t* firstRow, int32_t rowDistance);
    // Whether WriteInto writes exactly the image's width of pixels into each row and no byte past it.
    virtual bool WritesExactRows() = 0;

  protected:
    // The image's own pixels, made once (under the image's lock); raises when the picture does not decode.
    virtual IQZImagePtr MakePixels() = 0;
    // The picture into the caller's rows, under the image's lock and only while it has no pixels; false
    // without writing when it cannot.
    virtual bool WriteInto(uint8_t* firstRow, int32_t rowDistance) = 0;

  private:
    IQZImage& Pixels();

    std::mutex m_lock;
    IQZImagePtr m_pixels;
    std::atomic<IQZImage*> m_image{nullptr};
    const int m_width;
    const int m_height;
};

// Whether FFmpeg's conversion of a picture of that width into a packed target writes exactly the target's row
// and no byte past it: its vector paths for planar YUV sources write whole blocks of 16 pixels (for 2-byte
// targets 32), so a narrower last block spills past the row, and past the end of the last one.
bool ConvertWritesExactRows(int width, AVPixelFormat target);

// Deinterlaces the planes of a planar picture in place: every odd line y of each plane becomes
// (-L[y-2] + 4L[y-1] + 2L[y] + 4L[y+1] - L[y+2] + 4) >> 3, clamped, from the original lines (beyond an edge
// the edge line repeats); even lines stay.
void DeinterlacePicture(TQZOwnedPicture& picture);
// The same on one plane.
void DeinterlacePlane(uint8_t* data, int linesize, int width, int height);
