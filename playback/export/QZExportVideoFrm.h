#pragma once
// The video exporter's building blocks: the export options with their file naming (split files, numbered
// picture files), the frame result codes and the split test, the pass-through queue that keeps compressed
// frames until they can be written with the frames their decoding depends on, and the frame records built
// from them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>
#include <QString>

#include "foundation/QZData.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "video/core/QZImage.h"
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

// True when a new file is required (the frames changed their size), or a split limit is set and the file
// reached it (in MiB).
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
// The same, keeping the drawn label while its text and the picture size stay (an export's frames share a
// label for a whole second).
class TQZExportLabelPainter {
  public:
    QRect Paint(QImage& picture, TUTCTime frameTime, const std::string& siteName, const std::string& cameraName);

  private:
    TUTCTime m_second = -1;
    std::string m_siteName, m_cameraName;
    QString m_text;
    int32_t m_width = -1;
    int32_t m_height = -1;
    QRect m_box;
    QImage m_overlay;
};

// ---------------------------------------------------------------------------------------------------------
// The video exporter

struct AVICOMPRESSOPTIONS;
class TQZImageShader;
class TQZAviWriter;
class TQZQVC3FileWriter;
class TQZDispatcher;
class TQZDispatchTarget;

// What the exporter takes from the renderer, the camera registry and the progress page. Empty members take
// the defaults: the decode format of the video-card check; the registry's camera bitmap (the decoded picture
// with the camera's detector overlays; a plain conversion when the registry is not running); the main
// rendering device for client adjustment (none: no adjustment); no preview.
struct TQZVideoExporterHooks {
    std::function<int32_t()> DecodePixelFormat;
    std::function<QImage(const IQZImagePtr& image, const TQZBaseClientCameraPtr& camera)> CameraBitmap;
    // The progress page's "Show preview" box.
    std::function<bool()> ShowPreview;
};
void SetVideoExporterHooks(TQZVideoExporterHooks hooks);

// A 32-bit opaque bitmap of a decoded picture (any pixel format; the image is not changed), made in reuse
// when that is an unshared bitmap of the right size.
QImage ExportImageToBitmap(const IQZImagePtr& image, QImage reuse = QImage());

// Exports one camera's frames into a picture file, numbered picture files, an AVI file (pictures or, in
// pass-through, the compressed frames as frame records) or a virtual-camera file. Every frame is handed to
// the thread that made the exporter and processed there; a caller on another thread waits for it. Calls
// into one exporter must not overlap: its callers deliver frames one at a time.
class TQZVideoExporter {
  public:
    // Creates no file. compressOptions are copied (zero-filled when nil).
    TQZVideoExporter(TQZBaseClientCameraPtr camera, const TQZExportVideoOptions& options,
                     const AVICOMPRESSOPTIONS* compressOptions, bool passThrough);
    // Completes the output files.
    ~TQZVideoExporter();
    TQZVideoExporter(const TQZVideoExporter&) = delete;
    TQZVideoExporter& operator=(const TQZVideoExporter&) = delete;

    // The frame entry points; each answers a TQZExportFrameResult.
    int32_t AddFirstFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame);
    int32_t AddNextFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool preview);
    int32_t AddFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool first);
    int32_t SendFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool first,
                      bool preview);

    // Writes the queued frames of a pass-through or virtual-camera export: the last one with the others as
    // the frames its decoding depends on.
    void FlushPendingFrames();
    // A time-only record (a slot without a frame): pass-through AVI or virtual-camera file.
    void AddTimeOnlyFrame(TUTCTime time);
    // An alarm event for the virtual-camera file; nothing for the other kinds.
    void AddEventInfo(const IQZEventPtr& event);
    // True when a split limit is set and the AVI file reached it, or when the frames changed their size:
    // the caller then goes on in a new file.
    bool IsFileLimitReached();
    // ekVideo: the AVI file is made as soon as the writer is, before the first picture.
    void EnableImmediateFileCreation();
    // The AVI writer's option copy; nil without writer.
    AVICOMPRESSOPTIONS* GetCompressOptions();
    TGUID GetCameraID();
    std::string GetCameraName();
    // A follow-up exporter after a split: the same camera, options, compression and pass-through flag,
    // writing to fileName.
    std::unique_ptr<TQZVideoExporter> CreateNext(const std::string& fileName);

    const TQZBaseClientCameraPtr& Camera() const { return m_camera; }
    TQZExportVideoOptions& Options() { return m_options; }
    bool PassThrough() const { return m_passThrough; }
    bool Initialized() const { return m_initialized; }
    int64_t FrameCount() const { return m_frameCount; }
    // The last picture made (also the preview); null before the first.
    const QImage& CurrentPicture() const { return m_picture; }

  private:
    struct TRequest {
        bool First = false;
        int32_t Result = efrFailed;
        IQZVideoFramePtr KeyFrame;
        IQZVideoFramePtr Frame;
        bool Preview = false;
    };
    // Runs call on the exporter's thread (at once there, else waiting for it); false when it did not run.
    bool RunOnOwner(const std::function<void()>& call);
    int32_t ProcessFrame(const TRequest& request);
    int32_t ProcessPicture(const TRequest& request);
    bool InitializeAviWriter(const IQZVideoFramePtr& frame);
    int32_t AddCompressedFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool first,
                               bool preview);
    void DoFlushPendingFrames();
    IQZDataPtr BuildFrameRecord(const IQZVideoFramePtr& frame, const std::vector<IQZVideoFramePtr>* dependencies);
    void WriteRecord(const IQZDataPtr& record, bool keyFrame);
    IQZImagePtr Decode(const IQZVideoFramePtr& frame, int32_t scaleDown);
    QImage MakePicture(const IQZImagePtr& image, bool first, QImage reuse);
    void PaintLabels(QImage& picture, const IQZVideoFramePtr& frame);
    void SavePicture(const std::string& fileName, bool preview);
    void RefreshPreview(const IQZVideoFramePtr& frame);
    static bool PreviewWanted();

    int64_t m_fileCounter;
    bool m_initialized = false;
    std::string m_siteName;
    std::unique_ptr<TQZAviWriter> m_aviWriter;
    QImage m_picture;
    // Freed in the pictures' unit, which knows the shader.
    struct TShaderDeleter {
        void operator()(TQZImageShader* shader) const;
    };
    std::unique_ptr<TQZImageShader, TShaderDeleter> m_shader;
    std::unique_ptr<TQZQVC3FileWriter> m_qvcWriter;
    std::shared_ptr<TQZDispatcher> m_dispatcher;
    std::shared_ptr<TQZDispatchTarget> m_window;
    int64_t m_frameCount = 0;
    TQZBaseClientCameraPtr m_camera;
    TQZExportVideoOptions m_options;
    bool m_passThrough;
    bool m_passThroughGiven;
    bool m_newFileRequired = false;
    bool m_immediateFileCreation = false;
    bool m_configsWritten = false;
    std::unique_ptr<AVICOMPRESSOPTIONS> m_compressOptions;
    TQZPassThroughQueue m_queue;
    TQZExportDetectorSource m_detectorSource;
    bool m_detectorSourceRead = false;
    TQZExportLabelPainter m_label;
};
using TQZVideoExporterPtr = std::shared_ptr<TQZVideoExporter>;
using TQZVideoExporterArray = std::vector<TQZVideoExporterPtr>;
