#pragma once
// The video exporter's building blocks: the export options with their file naming (split files, numbered
// picture files), the frame result codes and the split test, the pass-through queue that keeps compressed
// frames until they can be written with the frames their decoding depends on, and the frame records built
// from them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>
#include <QString>

#include "foundation/QZData.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "video/core/QZVideoFrame.h"

enum TQZExportKind : uint8_t { ekSingleFrame, ekFrames, ekVideo, ekVirtualCamera };

// The frame entry points' answers.
enum TQZExportFrameResult : int32_t {
    efrTaken = 0,        // taken, or refused for a changed resolution so that a new file can be started
    efrFailed = 1,       // failure, or the exporter was not initialised
    efrLimitReached = 2, // the frame limit is reached
    efrNoPicture = 3,    // failure, no picture, or a first frame without its key frame
};

struct TQZExportVideoOptions {
    int32_t FPS = 0;
    int32_t JPEGQuality = 0;
    bool TimeSynchronization = false;
    int32_t SplitCounter = 0;
    TUTCTime EndTime = 0;
    int32_t ScaleDown = 1;
    std::string OutputName; // the folder for ekFrames
    TQZExportKind Kind = ekSingleFrame;
    TUTCTime StartTime = 0;
    int32_t Width = 0;
    std::string FrameExtension; // ".bmp", ".jpg", ".png" or ".dds"
    int64_t StartCounter = 0;
    int32_t Height = 0;
    int32_t SplitLimitMB = 0; // 0: never split
    int64_t FrameLimit = 0;   // 0: no limit
    bool IncludeTimeStamp = false;
    std::string SplitBaseName;
    bool ApplyClientAdjustment = false;
    int32_t FrameIntervalSec = 0;

    // SplitBaseName := fileName, SplitCounter := 1.
    void InitSplitFileNames(const std::string& fileName);
    // "dir/cam.avi" -> "dir/cam_01.avi", then "_02" ... "_100"; a name without extension gets "_01" appended.
    std::string GetNextSplitFileName();
    // ekSingleFrame, ekVideo: OutputName; ekFrames: the first picture file; ekVirtualCamera: empty.
    std::string GetFileName() const;
    void SetFileName(const std::string& name) { OutputName = name; }
};

// The picture file of ekFrames: the folder, the counter zero-padded to 12 digits (longer counters as they
// are), with a time stamp "_" + the frame's time in milliseconds + "_", then the extension.
std::string GetExportFrameFileName(const std::string& folder, int64_t counter, bool includeTimeStamp,
                                   TUTCTime frameTime, const std::string& extension);

// Every character a file name may not hold (\ / : * ? " < > |) replaced by "-".
std::string FixInvalidFilename(std::string text);

// True when a split limit is set and the file reached it (in MiB) or a new file is required.
bool ExportFileLimitReached(bool initialized, int32_t splitLimitMB, int64_t totalBytes, bool newFileRequired);

// The frames a first, non-key frame of a file depends on, in decoding order: the key frame, then the frames
// after it up to the one before Frame, oldest first (Frame itself is not listed). The reference chain is
// followed back to the frame at the key frame's time, or to its end.
std::vector<IQZVideoFramePtr> GetFirstFrameDependencies(const IQZVideoFramePtr& frame,
                                                        const IQZVideoFramePtr& keyFrame);

// The frames of a pass-through or virtual-camera export waiting to be written, in arrival order. A frame is
// written when the next group starts or the export ends, with the frames queued before it as the frames its
// decoding depends on.
class TQZPassThroughQueue {
  public:
    struct TFlushed {
        IQZVideoFramePtr Frame;
        std::vector<IQZVideoFramePtr> Dependencies;
    };

    // A following frame. False when the frame's key frame had to be queued in front of it (the caller then
    // skips the preview for this frame).
    bool Add(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame);
    // The last queued frame with the others as its dependencies; the queue is emptied. Nothing when empty.
    std::optional<TFlushed> Flush();
    void SetLastKeyFrame(IQZVideoFramePtr keyFrame) { m_lastKeyFrame = std::move(keyFrame); }
    void ForgetLastKeyFrame() { m_lastKeyFrame.reset(); }
    const IQZVideoFramePtr& LastKeyFrame() const { return m_lastKeyFrame; }
    const std::vector<IQZVideoFramePtr>& Pending() const { return m_pending; }
    void Clear() { m_pending.clear(); }

  private:
    std::vector<IQZVideoFramePtr> m_pending;
    IQZVideoFramePtr m_lastKeyFrame;
};

// A frame record without detector information: "Frame", "SiteName", "CameraName", "FrameType" "Image",
// "KeyFrame", "ImageTime", "ReferenceFrame", "ReferenceFrameTime" (0 without reference); with a dependency
// list (an empty one too) "FramesForDecode", one unnamed record per dependency in list order.
IQZDataPtr BuildExportFrameRecord(const IQZVideoFramePtr& frame, const std::string& siteName,
                                  const std::string& cameraName,
                                  const std::vector<IQZVideoFramePtr>* dependencies);

// What the detector information of a camera's exported records is made from.
struct TQZExportDetectorSource {
    // The camera's detector entries, in the camera's order.
    std::vector<TQZCameraDetectorPtr> Detectors;
    // The client-side motion infos (privacy masks); nothing when they cannot be had.
    std::optional<TQZClientMotionInfos> ClientInfos;
    // For the maker's own cameras, the "Configs" tree; empty for other cameras.
    std::function<IQZDataPtr()> Configs;
};

// Gathers the source from a camera: its detector entries, its client-side motion infos, and for the maker's
// own cameras "Configs" with "Tracker" (the tracker detector's settings), "Calibration" (the 3-D
// calibration), both fetched from the site when it has them, and "Detectors" (each entry's record under its
// ID's braced text).
TQZExportDetectorSource GetExportDetectorSource(const TQZBaseClientCameraPtr& camera);

// The "Configs" tree from its parts; nil parts are left out.
IQZDataPtr BuildExportConfigs(const IQZDataPtr& tracker, const IQZDataPtr& calibration,
                              const std::vector<TQZCameraDetectorPtr>& detectors);

// Adds "MotionInfos" to a frame record. The first record of a file lists every detector entry ("Class",
// "DisplayName", "Empty" when the frame has no record of it), then the client-side motion infos with an
// empty "DisplayName", then "Configs"; later records name the frame's own detectors, an unknown one
// "Unknow detector". The frame's detector records are changed in place.
void AddExportDetectorInfo(const IQZDataPtr& record, const IQZVideoFramePtr& frame,
                           const TQZExportDetectorSource& source, bool firstRecord);

// The time and camera label of exported pictures: white "Arial" of max(round(width / 75), 6) points, bold
// from 9 to 13 points.
struct TQZExportLabelFont {
    int32_t PointSize = 6;
    bool Bold = false;
};
TQZExportLabelFont GetExportLabelFont(int32_t pictureWidth);
// The local date (short numeric form) and time of the frame, then on a second line site "/" camera.
QString GetExportLabelText(TUTCTime frameTime, const std::string& siteName, const std::string& cameraName);
// Draws the label in the picture's lower left corner: the text's box widened by 8 pixels, filled dark and
// half transparent with a grey outline, the text 4 pixels in. Returns the box; nothing is drawn (and an
// empty box returned) when the debug option "DontPaintLabelToExportedImages" is on.
QRect PaintExportLabel(QImage& picture, TUTCTime frameTime, const std::string& siteName,
                       const std::string& cameraName);
