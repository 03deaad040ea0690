#pragma once
// The frames of one synthetic video stream, made one at a time from the frame's own time: the camera's test
// pattern (QZTestPattern.h) showing that time and the frame's number, encoded as own-format MJPEG (the
// support library's encoder; every frame a key frame) or as H.264 behind the custom "FRM" header
// (libavcodec's x264; a key frame, then reference frames, in groups of kQZTestH264GopLength) with the
// settings of real cameras (TQZTestStreamFormat). Live streams make their frames as they leave; a recording
// makes them from the times it was recorded at.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZMem.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestPattern.h"
#include "video/core/QZImage.h"

// How a stream is encoded. H264: x264 without delay (ultrafast, zero latency), Constrained Baseline.
// H264High: x264's default preset as most cameras send it: High profile, three B-frames in a pyramid and
// look-ahead, so packets leave in decode order and the stream declares a reorder depth. H264Main: Main
// profile without B-frames. H264Resize: as H264Main, but every other group of pictures at half the width and
// height, each change starting with new sequence and picture parameter sets (a camera whose resolution is
// changed). H264IntraRefresh: as H264Main, but with intra refresh: only the stream's first picture is an IDR;
// each later group starts with a recovery point (parameter sets, a recovery point SEI and a non-IDR picture,
// flagged key) from which the picture is refreshed column by column, as cameras that avoid large key frames
// send it. H264OpenGOP: as H264High, but with open groups: only the stream's first picture is an IDR; each
// later group starts with an I picture that is no IDR (flagged key), and the B-frames sent after it come
// before it in display order, predicted from the group before.
enum class TQZTestStreamFormat {
    OwnMJPEG,
    H264,
    H264High,
    H264Main,
    H264Resize,
    H264IntraRefresh,
    H264OpenGOP
};

// The format of a test camera's "Codec": "MJPEG" (also any unknown text), "H264", "H264-High", "H264-Main",
// "H264-Resize", "H264-IntraRefresh", "H264-OpenGOP".
TQZTestStreamFormat TestStreamFormatOfCodec(const std::string& codec);
// Whether the format is one of the H.264 ones.
inline bool IsTestH264Format(TQZTestStreamFormat format) {
    return format != TQZTestStreamFormat::OwnMJPEG;
}

// Frames in an H.264 group of pictures: the key frame and the reference frames after it.
inline constexpr int32_t kQZTestH264GopLength = 40;

struct TQZTestEncodedFrame {
    IQZMemPtr Frame;
    bool KeyFrame = false;
    bool ReferenceFrame = true;
};

class TQZTestFrameMaker {
  public:
    // width and height even; an empty name draws no name.
    TQZTestFrameMaker(TQZTestStreamFormat format, int32_t width, int32_t height, TQZTestPictureTint tint,
                      std::string name);
    ~TQZTestFrameMaker();
    TQZTestFrameMaker(const TQZTestFrameMaker&) = delete;
    TQZTestFrameMaker& operator=(const TQZTestFrameMaker&) = delete;

    // The frame showing the time and the frame number. H.264 frames depend on the ones made before them:
    // ask for them in the order they are played. Not thread-safe: one caller at a time. An encoder that holds
    // pictures back (H264High) is fed the next pictures ahead, drawn for the frames that follow at
    // SetFrameStep's distance, so every call still gives the next packet in decode order.
    TQZTestEncodedFrame Make(TUTCTime time, int64_t frameNumber);
    // The time between frames that pictures fed ahead are drawn for (default 40 ms).
    void SetFrameStep(TUTCTime step) { m_frameStep = step; }
    // The time of each frame by its number, for the pictures fed ahead (instead of the frame step): a camera
    // whose frames carry the time of their picture draws a picture fed ahead for the time its frame will
    // carry.
    void SetFrameTimes(std::function<TUTCTime(int64_t frameNumber)> timeOfFrame) {
        m_timeOfFrame = std::move(timeOfFrame);
    }
    // One group of pictures of a recording, each frame drawn from its own time and number, the encoder
    // drained at its end: a packet for every frame, in decode order, the first a key frame. firstPicture is
    // the group's first frame's place in the stream (a resizing stream's size follows it). Only on a maker
    // that has made nothing yet; it makes nothing after.
    struct TFrameTime {
        TUTCTime Time = 0;
        int64_t Number = 0;
    };
    std::vector<TQZTestEncodedFrame> MakeGroup(const std::vector<TFrameTime>& frames, int64_t firstPicture);
    // Encodes a picture drawn by the caller (same size; 4:2:2 for MJPEG, 4:2:0 for H.264), as Make does.
    TQZTestEncodedFrame Encode(const TQZTestPicture& picture);
    // The next H.264 frame starts a new group with a key frame (a recording played from a new place).
    void RestartGroup();
    // The picture Make draws into, of the size and chroma layout Encode takes.
    TQZTestPicture NewPicture() const;

    TQZTestStreamFormat Format() const { return m_format; }

  private:
    class TH264Encoder;
    struct TH264Packet;
    void FeedH264(const TQZTestPicture& picture);
    TQZTestEncodedFrame TakeH264();
    TQZTestEncodedFrame PacketFrame(const TH264Packet& packet) const;
    TQZTestStreamFormat m_format;
    int32_t m_width;
    int32_t m_height;
    TQZTestPictureTint m_tint;
    std::string m_name;
    TQZTestPicture m_picture;
    std::unique_ptr<TH264Encoder> m_h264;
    // The MJPEG encoder's input image (YUYV), kept between frames.
    IQZImagePtr m_image;
    TUTCTime m_frameStep = 40;
    std::function<TUTCTime(int64_t)> m_timeOfFrame;
    // Pictures fed ahead of the frame asked for (an encoder that holds pictures back), pictures fed in all,
    // and packets of an encoder replaced at a resize, not taken yet.
    int64_t m_ahead = 0;
    int64_t m_fed = 0;
    std::deque<TQZTestEncodedFrame> m_pending;
};
