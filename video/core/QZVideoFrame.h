#pragma once
// TQZVideoFrame carries one video frame through the client: built from a live or recorded frame record, it
// holds the compressed frame, its layers, the chain of frames it is predicted from, the detector records, and
// a cache of decoded images per pixel format and scale-down slot together with the decoders that made them,
// so that every pane showing a camera shares one decode of each frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "foundation/QZMem.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/UTCTime.h"
#include "video/core/QZImage.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoDecoder.h"

enum TQZVideoFrameType : uint8_t { vftImage, vftLossOfSignal };
enum TQZVideoFrameLossType : uint8_t { vflLossOfCamera, vflLossOfServer };
enum TQZVideoFrameFieldType : uint8_t { vffFullFrame, vffOddField, vffEvenField };

inline constexpr std::string_view kVideoFrameTypeNames[] = {"vftImage", "vftLossOfSignal"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZVideoFrameType{"TQZVideoFrameType", kVideoFrameTypeNames};
inline constexpr std::string_view kVideoFrameLossTypeNames[] = {"vflLossOfCamera", "vflLossOfServer"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZVideoFrameLossType{"TQZVideoFrameLossType",
                                                                kVideoFrameLossTypeNames};
inline constexpr std::string_view kVideoFrameFieldTypeNames[] = {"vffFullFrame", "vffOddField",
                                                                 "vffEvenField"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZVideoFrameFieldType{"TQZVideoFrameFieldType",
                                                                 kVideoFrameFieldTypeNames};

using TQZVideoFrameAlerts = std::vector<TGUID>;

struct TQZVideoFrameMotionInfoItem {
    IQZDataPtr Data;
    IQZMotionInfoPtr Info; // made on first request
};

// The detector records of a frame. Copies share the frame's list and lock, so an information object made
// through one copy is seen by all.
class TQZVideoFrameMotionInfos {
  public:
    struct TShared;
    TQZVideoFrameMotionInfos() = default;
    explicit TQZVideoFrameMotionInfos(std::shared_ptr<TShared> shared) : m_shared(std::move(shared)) {}

    int32_t GetCount() const;
    int32_t IndexOf(const TGUID& detectorID) const;
    TGUID GetDetectorID(int32_t index) const;
    // The raw detector record, unchanged; nil for an unknown detector.
    IQZDataPtr GetData(int32_t index) const;
    IQZDataPtr GetDataByID(const TGUID& detectorID) const;
    // The information object, made with CreateMotionInfo on first request; nil for an unknown detector.
    IQZMotionInfoPtr GetInfo(int32_t index) const;
    IQZMotionInfoPtr GetInfoByID(const TGUID& detectorID) const;

  private:
    std::shared_ptr<TShared> m_shared;
};

class IQZVideoFrame;
using IQZVideoFramePtr = std::shared_ptr<IQZVideoFrame>;
class TQZVideoFrame;

// {94D60AC6-6F88-475F-8DC8-911B3ABAFB13}
inline constexpr TGUID IID_IQZVideoFrame{
    0x94D60AC6, 0x6F88, 0x475F, {0x8D, 0xC8, 0x91, 0x1B, 0x3A, 0xBA, 0xFB, 0x13}};

class IQZVideoFrame {
  public:
    virtual ~IQZVideoFrame() = default;
    virtual TQZVideoFrame* GetObject() = 0;
    virtual TUTCTime GetImageTime() = 0;
    virtual TQZVideoFrameType GetFrameType() = 0;
    virtual TQZVideoFrameLossType GetLossType() = 0;
    virtual TQZVideoFrameFieldType GetFieldType() = 0;
    // The chain's key frame and the frame this one is predicted from; nil for a key frame.
    virtual IQZVideoFramePtr GetKeyFrame() = 0;
    virtual IQZVideoFramePtr GetReferenceFrame() = 0;
    virtual TUTCTime GetKeyFrameTime() = 0;
    virtual TUTCTime GetReferenceFrameTime() = 0;
    virtual int32_t GetVideoFormat() = 0;
    virtual IQZMemPtr GetFrame() = 0;
    // Decoded size at scale-down 1 of the data held (already reduced by missing layers).
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int64_t GetPixelCount() = 0;
    virtual TQZVideoFrameAlerts GetAlerts() = 0;
    virtual TQZVideoFrameMotionInfos GetMotionInfos() = 0;
    virtual int32_t GetOriginalSize() = 0;
    virtual int32_t GetReceivedSize() = 0;
    virtual int32_t GetOriginalSpeed() = 0;
    virtual int32_t GetReceivedSpeed() = 0;
    virtual int32_t GetLayerCount() = 0;
    virtual std::vector<int32_t> GetLayerSizes() = 0;
    virtual std::vector<IQZMemPtr> GetLayers() = 0;
    virtual int32_t GetMaxScaleDown() = 0;
    virtual void AddMotionInfo(const TGUID& detectorID, const IQZDataPtr& data) = 0;
    // Drops the cached image and decoder of that pixel format and scale-down along the chain.
    virtual void ReleaseDecoded(int32_t scaleDown, int32_t pixelFormat) = 0;
    // Drops this frame's own cached images of every pixel format and scale-down; its decoders and its chain
    // stay, so later frames of the chain decode on as before. Asked again, the frame decodes anew.
    virtual void ReleaseImages() = 0;
    virtual bool IsKeyFrame() = 0;
    virtual bool IsReferenceFrame() = 0;
    virtual bool IsToStoreFrame() = 0;
    virtual bool IsReducedFps() = 0;
    // The largest cached image, else a decode at scale-down 1.
    virtual IQZImagePtr GetAnyImage(int32_t pixelFormat) = 0;
    // The decoded image through the cache; with exact false a larger cached image is taken instead of
    // decoding. Nil when the decoder made no image.
    virtual IQZImagePtr GetImage(int32_t scaleDown, int32_t pixelFormat, bool exact) = 0;
    virtual IQZImagePtr GetImageForSize(int32_t width, int32_t height, int32_t pixelFormat) = 0;
    // The frame re-encoded with the own codec at a scale-down (1: the frame as received), kept once made.
    virtual IQZMemPtr GetRecompressedFrame(int32_t scaleDown) = 0;
    virtual IQZDataPtr GetLog() = 0;
    // Resets the frame to new data.
    virtual void Assign(bool keyFrame, bool referenceFrame, bool toStoreFrame, const IQZMemPtr& frame,
                        const IQZVideoFramePtr& key, const IQZVideoFramePtr& reference) = 0;
};

// A new frame: sizes, format and layer count unknown, full frame, no flags, empty caches.
IQZVideoFramePtr CreateVideoFrame();
// A loss-of-signal frame.
IQZVideoFramePtr CreateLossOfSignalFrame(TUTCTime imageTime, TQZVideoFrameLossType lossType);
// At a stream's end (no frame follows last): one frame for each picture the stream's codec still holds back
// (B-frames; as many as its reorder depth), in display order, to be shown after last as frames are. Each
// carries last's time and data; its picture at a scale-down and pixel format comes from last's decoder
// there, drained once (last is decoded there first if it was not), and the last of them is last's own
// picture, which last's cached image becomes too. A frame beyond the pictures drained shows last's picture.
// Empty for a stream whose decoders hold nothing back (or were never made) and for a loss-of-signal frame.
// It waits for a decode of the stream under way (it reads the decoders under the key frame's lock).
std::vector<IQZVideoFramePtr> CreateStreamEndFrames(const IQZVideoFramePtr& last);
// The pictures the decoders of frame's stream hold back (their reorder depth; B-frames): a frame decoded
// shows the picture that many frames before it in display order. 0 when none holds any back or none was made.
int32_t VideoFrameReorderDepth(const IQZVideoFramePtr& frame);
// Whether frame is one of CreateStreamEndFrames'.
bool IsStreamEndFrame(const IQZVideoFramePtr& frame);

// The live engine keeps image times per stream strictly increasing.
void SetVideoFrameImageTime(const IQZVideoFramePtr& frame, TUTCTime imageTime);

// Builds a frame from a live frame record.
IQZVideoFramePtr ReadVideoFrameFromStream(const IQZDataPtr& record, TGUID& siteID, TGUID& cameraID,
                                          const IQZVideoFramePtr& reference, TUTCTime defaultImageTime,
                                          int32_t receivedSize, int32_t defaultSpeed);
// Builds a frame from a recorded frame record.
IQZVideoFramePtr ReadPlaybackVideoFrameFromStream(const IQZDataPtr& record,
                                                  const IQZVideoFramePtr& reference);

// "Image" is an image; any other text (other capitalisations and the empty text included) a loss of signal.
TQZVideoFrameType GetVideoFrameType(std::string_view text);

// Scale-down slot of the decode cache: 1 -> 0, 2..3 -> 1, 4..7 -> 2, 8 -> 3 (clamped to 1..8 first).
int32_t ScaleDownIndex(int32_t scaleDown);

// The power-of-two scale-down (1 to 16) that brings a source width near a target width.
int32_t GetScaleDownFromImageSizes(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                                   int32_t targetHeight, bool oneMoreStep);

// The decoder choice of key frames: CreateVideoDecoderForFrame unless a test holds its own procedure (an
// empty one: CreateVideoDecoderForFrame) through the scoped object; the previous one comes back when it goes.
using TQZVideoDecoderChoiceProc =
    std::function<TQZVideoDecoderChoice(const IQZMemPtr& frame, int32_t scaleDown)>;
class TQZScopedVideoFrameDecoderChoiceProc : TQZScopedOverride<TQZVideoDecoderChoiceProc> {
  public:
    explicit TQZScopedVideoFrameDecoderChoiceProc(TQZVideoDecoderChoiceProc proc);
    ~TQZScopedVideoFrameDecoderChoiceProc();
};

// Test hook: files of the frames log written so far (oldest first).
std::vector<std::string> GetCameraFramesLogFiles();
void ResetCameraFramesLog();
