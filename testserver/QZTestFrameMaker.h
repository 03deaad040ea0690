#pragma once
// The frames of one synthetic video stream, made one at a time from the frame's own time: the camera's test
// pattern (QZTestPattern.h) showing that time and the frame's number, encoded as own-format MJPEG (the
// support library's encoder; every frame a key frame) or as H.264 behind the custom "FRM" header
// (libavcodec's x264; a key frame, then reference frames, in groups of kQZTestH264GopLength). Live streams
// make their frames as they leave; a recording makes them from the times it was recorded at.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QZMem.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestPattern.h"
#include "video/core/QZImage.h"

enum class TQZTestStreamFormat { OwnMJPEG, H264 };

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
    // ask for them in the order they are played. Not thread-safe: one caller at a time.
    TQZTestEncodedFrame Make(TUTCTime time, int64_t frameNumber);
    // Encodes a picture drawn by the caller (same size; 4:2:2 for MJPEG, 4:2:0 for H.264), as Make does.
    TQZTestEncodedFrame Encode(const TQZTestPicture& picture);
    // The next H.264 frame starts a new group with a key frame (a recording played from a new place).
    void RestartGroup();
    // The picture Make draws into, of the size and chroma layout Encode takes.
    TQZTestPicture NewPicture() const;

    TQZTestStreamFormat Format() const { return m_format; }

  private:
    class TH264Encoder;
    TQZTestStreamFormat m_format;
    int32_t m_width;
    int32_t m_height;
    TQZTestPictureTint m_tint;
    std::string m_name;
    TQZTestPicture m_picture;
    std::unique_ptr<TH264Encoder> m_h264;
    // The MJPEG encoder's input image (YUYV), kept between frames.
    IQZImagePtr m_image;
};
