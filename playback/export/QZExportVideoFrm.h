#pragma once
// Exporting video: the export options with their file naming (split files, numbered picture files), the
// frame result codes and the split test, the pass-through queue that keeps compressed frames until they can
// be written with the frames their decoding depends on, the frame records built from them, the picture label;
// the video exporter (TQZVideoExporter: one camera's frames into pictures, an AVI file or a virtual-camera
// file); and the export dialog with its progress page (TQZExportVideoForm). The exporter's frame handling
// lives in QZExportVideoFrmExporter.cpp and QZExportVideoFrmPicture.cpp, the form in
// QZExportVideoFrmForm.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QString>

#include "foundation/QZData.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/QZUndo.h"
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

// The image shader of client adjustment (the main rendering device's), freed in the unit that knows it.
class TQZImageShader;
struct TQZExportShaderDeleter {
    void operator()(TQZImageShader* shader) const;
};
using TQZExportShaderPtr = std::unique_ptr<TQZImageShader, TQZExportShaderDeleter>;
// A shader of that size on the main rendering device with the camera's client image processing; nil without a
// device, a camera, or any processing the camera sets.
TQZExportShaderPtr CreateExportShader(const TQZBaseClientCameraPtr& camera, int32_t width, int32_t height);
// The picture with the camera's detector overlays: through the shader when one is given (its output read
// back), else the decoded picture itself. reuse: an unshared bitmap of the right size to draw into.
QImage MakeExportPicture(const IQZImagePtr& image, TQZImageShader* shader,
                         const TQZBaseClientCameraPtr& camera, QImage reuse = QImage());

// Every character a file name may not hold (\ / : * ? " < > |) replaced by "-".
std::string FixInvalidFilename(std::string text);

// Where exports go until the operator chooses a folder: "Exports" in the user's videos folder (the home
// folder's "Videos" when the desktop names none), with a trailing "/".
std::string DefaultExportFolder();

// The files of one export job of several cameras, one name each (without folder and extension), decided
// before anything is written: the camera's name and the stamp; a name two cameras would share takes the
// camera's site name first, and one still shared (a camera chosen twice, two sites of one name) a counter
// " (2)", " (3)" ... Names compare without regard to case, as a file system may.
struct TQZExportNameSource {
    std::string CameraName;
    std::string SiteName;
};
std::vector<std::string> UniqueExportFileNames(const std::vector<TQZExportNameSource>& cameras,
                                               const std::string& stamp);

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

    // A following frame. A frame of a group none of which was queued brings its key frame and the frames
    // between (GetFirstFrameDependencies) in front of itself, and the answer is false (the caller then skips
    // the preview for this frame).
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

// "ReferenceFrameTime" of an exported frame: 0 for a key frame; else the time of the frame a player decodes
// just before it (decodedBefore: the frame written before it in the file, in decoding order), or without
// one (0) the time of the frame's own reference frame (0 without one).
TUTCTime ExportReferenceTime(const IQZVideoFramePtr& frame, TUTCTime decodedBefore);
// The same for a record's own frame, which is decoded after its dependencies: the last of them comes before
// it when there are any.
TUTCTime ExportRecordReferenceTime(const IQZVideoFramePtr& frame,
                                   const std::vector<IQZVideoFramePtr>* dependencies, TUTCTime decodedBefore);

// A frame record without detector information: "Frame", "SiteName", "CameraName", "FrameType" "Image",
// "KeyFrame", "ImageTime", "ReferenceFrame", "ReferenceFrameTime" (ExportRecordReferenceTime); with a
// dependency list (an empty one too) "FramesForDecode", one unnamed record per dependency in list order, each
// referring to the one before it (the first to decodedBefore). decodedBefore: the time of the frame written
// into the file just before this record's first frame, 0 for none.
IQZDataPtr BuildExportFrameRecord(const IQZVideoFramePtr& frame, const std::string& siteName,
                                  const std::string& cameraName,
                                  const std::vector<IQZVideoFramePtr>* dependencies,
                                  TUTCTime decodedBefore = 0);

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

// "MotionInfos" of a record after a file's first: the frame's own detector records under their IDs' braced
// text, each named after the camera's entry for it or "Unknow detector" (changed in place).
IQZDataPtr BuildLaterExportMotionInfos(const IQZVideoFramePtr& frame, const TQZExportDetectorSource& source);

// Appends to out, byte for byte, the stream form of the record the exporter builds for a frame that is not
// the first of its file: BuildExportFrameRecord's items, with "FramesForDecode" (when dependencies are given)
// holding each dependency's record, and "MotionInfos" in every record, without building the trees; a
// presentedTime other than 0 is written last, as "PresentedTime" (see TQZVideoExporter).
void AppendLaterExportFrameRecord(std::vector<uint8_t>& out, const IQZVideoFramePtr& frame,
                                  const std::string& siteName, const std::string& cameraName,
                                  const std::vector<IQZVideoFramePtr>* dependencies,
                                  const TQZExportDetectorSource& source, TUTCTime decodedBefore = 0,
                                  TUTCTime presentedTime = 0);

// The time and camera label of exported pictures: white "Arial" (drawn as kQZSansFontFamily) of
// max(round(width / 75), 6) points, bold from 9 to 13 points.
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
    QRect Paint(QImage& picture, TUTCTime frameTime, const std::string& siteName,
                const std::string& cameraName);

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
// rendering device for client adjustment (none: no adjustment); no preview. A test's hooks are held for the
// life of a TQZScopedVideoExporterHooks, which puts the previous ones back when it goes.
struct TQZVideoExporterHooks {
    std::function<int32_t()> DecodePixelFormat;
    std::function<QImage(const IQZImagePtr& image, const TQZBaseClientCameraPtr& camera)> CameraBitmap;
    // The progress page's "Show preview" box.
    std::function<bool()> ShowPreview;
};
class TQZScopedVideoExporterHooks : TQZScopedOverride<TQZVideoExporterHooks> {
  public:
    explicit TQZScopedVideoExporterHooks(TQZVideoExporterHooks hooks);
    ~TQZScopedVideoExporterHooks();
};

// The pixel format frames are decoded in (the hook's, else the video-card check's).
int32_t ExportDecodePixelFormat();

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
    // Completes the output files (a failure goes to the debug log).
    ~TQZVideoExporter();
    TQZVideoExporter(const TQZVideoExporter&) = delete;
    TQZVideoExporter& operator=(const TQZVideoExporter&) = delete;

    // The frame entry points; each answers a TQZExportFrameResult.
    int32_t AddFirstFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame);
    int32_t AddNextFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool preview);
    int32_t AddFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool first);
    int32_t SendFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool first,
                      bool preview);

    // Whether the export writes decoded pictures (a picture AVI or picture files).
    bool WritesPictures() const;
    // After the range's last frame (label): the picture a frame after the range lets out of the decoder (a
    // stream with B-frames holds the range's last pictures back) is written as a further picture labelled
    // with label's time; the frame itself is never written. Nothing for a frame of another size.
    void AddTrailingPicture(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& label);

    // Writes the queued frames of a pass-through or virtual-camera export: the last one with the others as
    // the frames its decoding depends on. The queue is emptied; a writer's failure is raised to the caller.
    // A stream with B-frames (reorder depth d) is written d frames ahead: the step's record is written once
    // the d frames after its last one are queued too, and carries them (see m_delayed).
    void FlushPendingFrames();
    // After the range (pass-through and virtual-camera files of a stream with B-frames): a frame after it,
    // only to let the range's last pictures out; its step is never written. Nothing once no step waits.
    void AddLookaheadFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame);
    // Whether steps of the file still wait for the frames after them (AddLookaheadFrame).
    bool WaitsForLookahead();
    // Completes the AVI or virtual-camera file now; its failure is raised ("Failed to add a frame to
    // video." or "Stream write error", the half file removed). Nothing more is written to it afterwards.
    void Close();
    // A time-only record (a slot without a frame): pass-through AVI or virtual-camera file. Frames still
    // queued are written instead, as the slot's picture.
    void AddTimeOnlyFrame(TUTCTime time);
    // An alarm event for the virtual-camera file; nothing for the other kinds.
    void AddEventInfo(const IQZEventPtr& event);
    // True when a split limit is set and the AVI file reached it, or when the frames changed their size:
    // the caller then goes on in a new file.
    bool IsFileLimitReached();
    // The time of the frame refused for a size of its own (the next file starts with it); 0 when none was.
    TUTCTime SizeChangeTime();
    // ekVideo: the AVI file is made as soon as the writer is, before the first picture.
    void EnableImmediateFileCreation();
    // The AVI writer's option copy; nil without writer.
    AVICOMPRESSOPTIONS* GetCompressOptions();
    TGUID GetCameraID();
    std::string GetCameraName();
    // Queues call for the exporter's thread without waiting (FIFO with the frames sent); false when it was
    // dropped (the exporter is going, or the queue is full).
    bool PostToOwner(std::function<void()> call);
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
        IQZVideoFramePtr Label; // the frame whose time the picture is labelled with, when not Frame
    };
    // Runs call on the exporter's thread (at once there, else waiting for it); false when it did not run.
    bool RunOnOwner(const std::function<void()>& call);
    int32_t ProcessFrame(const TRequest& request);
    int32_t ProcessPicture(const TRequest& request);
    bool InitializeAviWriter(const IQZVideoFramePtr& frame);
    int32_t AddCompressedFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, bool first,
                               bool preview);
    void DoFlushPendingFrames();
    // The depth a player's decoder holds pictures back for this frame's stream (its key frame decoded once
    // when no decoder of it was made yet); 0 for formats without B-frames.
    static int32_t LearnReorderDepth(const IQZVideoFramePtr& keyFrame);
    // Writes the waiting steps whose frames are all queued; atEnd: every one, as far as the frames reach.
    void WriteDelayedSteps(bool atEnd);
    void WriteTimeOnlyRecord(TUTCTime time);
    IQZDataPtr BuildFrameRecord(const IQZVideoFramePtr& frame,
                                const std::vector<IQZVideoFramePtr>* dependencies, TUTCTime decodedBefore);
    // Builds and writes a frame's record; in pass-through after a file's first record, straight in its
    // stream form.
    void WriteFrameRecord(const IQZVideoFramePtr& frame, const std::vector<IQZVideoFramePtr>* dependencies,
                          bool keyFrame, TUTCTime presentedTime = 0);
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
    TQZExportShaderPtr m_shader;
    std::unique_ptr<TQZQVC3FileWriter> m_qvcWriter;
    std::shared_ptr<TQZDispatcher> m_dispatcher;
    std::shared_ptr<TQZDispatchTarget> m_window;
    int64_t m_frameCount = 0;
    TQZBaseClientCameraPtr m_camera;
    TQZExportVideoOptions m_options;
    bool m_passThrough;
    bool m_passThroughGiven;
    bool m_newFileRequired = false;
    TUTCTime m_sizeChangeTime = 0;
    bool m_immediateFileCreation = false;
    bool m_configsWritten = false;
    std::unique_ptr<AVICOMPRESSOPTIONS> m_compressOptions;
    TQZPassThroughQueue m_queue;
    TQZExportDetectorSource m_detectorSource;
    bool m_detectorSourceRead = false;
    // The time of the last frame written into the file (the last a player has decoded), 0 before the first.
    TUTCTime m_lastWrittenTime = 0;
    // A player's decoder of a stream with B-frames lets a frame's picture out only with the frame d places
    // after it in decoding order (d: the stream's reorder depth, learnt at the file's first record; -1
    // before): so that each step shows its own frame's picture, its record carries the frames up to that
    // one, its own frame being the last of them, and names the time of the picture it shows
    // ("PresentedTime"). Queued frames not written yet, in decoding order, the first being the file's
    // m_delayedBase-th frame; the steps waiting for their frames, in order (Index -1: a step without a frame,
    // a record of the time alone).
    struct TDelayedStep {
        int64_t Index = -1;
        TUTCTime Time = 0;
    };
    int32_t m_reorderDepth = -1;
    std::vector<IQZVideoFramePtr> m_delayed;
    int64_t m_delayedBase = 0;
    std::vector<TDelayedStep> m_steps;
    // The times of the last frames written, the last one the file's (m_delayedBase - 1)-th frame.
    std::vector<TUTCTime> m_writtenTimes;
    TQZExportLabelPainter m_label;
};
using TQZVideoExporterPtr = std::shared_ptr<TQZVideoExporter>;
using TQZVideoExporterArray = std::vector<TQZVideoExporterPtr>;

// ---------------------------------------------------------------------------------------------------------
// The export dialog and the progress page

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTimeEdit;

// The frame intervals of "Frame frequency" in seconds, and the picture extensions in button order.
inline constexpr int32_t kExportFrameIntervals[] = {1, 5, 30, 60, 300, 600, 1800, 3600};
inline constexpr const char* kExportFrameExtensions[] = {".bmp", ".jpg", ".png", ".dds"};

// One form, three uses: the single-frame dialog (Mode 0), the export dialog and the progress page (Mode 2).
// Source 0 is live video, 1 playback. The operator's last folders and picture type are kept in the local
// settings, section "ClientExporter".
class TQZExportVideoForm : public QDialog {
    Q_OBJECT
  public:
    using TIntervalChange = std::function<void(TUTCTime begin, TUTCTime end)>;
    using TFollowExport = std::function<void(bool follow)>;

    explicit TQZExportVideoForm(QWidget* parent = nullptr);
    ~TQZExportVideoForm() override;

    // page: 0 the properties page, 1 the progress page.
    void InitForFrame(uint8_t source, const IQZVideoFramePtr& frame, int32_t page,
                      const TQZBaseClientCameraPtr& camera);
    void InitForCamera(uint8_t source, const TQZBaseClientCameraPtr& camera, int32_t page);
    // Unknown IDs are skipped; more than one camera hides the frames and virtual-camera tabs.
    void InitForCameras(uint8_t source, const std::vector<TGUID>& cameraIDs, int32_t page);

    void FillIntervalCombo();
    // The selected interval when "Frame frequency" is checked, else 0.
    int32_t GetFrameInterval() const;
    void UpdateCodecOptions();
    // The pickers of the tab shown (the frames tab's when not on the first tab).
    void GetInterval(TUTCTime& begin, TUTCTime& end) const;
    // Both tabs' pickers.
    void SetInterval(TUTCTime begin, TUTCTime end);
    // Camera name (or "Multiple" / the single camera's / "Unknow"), "_", yymmdd, "_", hhnnss of the begin (or
    // now), with the characters a file name may not hold replaced.
    std::string GetDefaultFileName(bool useBegin, const TQZBaseClientCameraPtr& camera) const;
    // "_", yymmdd, "_", hhnnss of the begin (or now).
    std::string FileNameStamp(bool useBegin) const;
    void InitOutputNames(uint8_t source);
    // The close query of the export dialog: false (with a message) when the tab shown has no output.
    bool CanCloseWithOk();
    // The options from the tab shown.
    void FillOptions();
    // One exporter per camera (nil for a missing one); outputName takes the name the dialog left.
    TQZVideoExporterArray CreateExporters(std::string& outputName);

    static std::string ReadSetting(const std::string& name, const std::string& defaultValue);
    static void WriteSetting(const std::string& name, const std::string& value);

    // State.
    int32_t Mode = 0;
    uint8_t Source = 0;
    std::vector<TQZBaseClientCameraPtr> Cameras;
    bool CodecSupport = false;
    std::unique_ptr<AVICOMPRESSOPTIONS> CompressOptions;
    TIntervalChange OnIntervalChange;
    TFollowExport OnFollowExport;
    TQZExportVideoOptions Options;
    IQZVideoFramePtr Frame;
    QImage PreviewBitmap;
    // The single-frame preview's shader (nil without a rendering device).
    TQZExportShaderPtr Shader;

    // Controls, by the names the form gives them.
    QLabel* LogoImage = nullptr;
    QStackedWidget* PageList = nullptr;
    QWidget* PropertiesPage = nullptr;
    QWidget* ProgressPage = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QStackedWidget* VideoFramePageList = nullptr;
    QWidget* ExportFramePageList = nullptr;
    QLabel* PaintBoxImage = nullptr;
    QLabel* FrameResolutionLabel = nullptr;
    QCheckBox* ApplyClientAdjCheckBoxFrame = nullptr;
    QWidget* ExportVideoPageList = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* ExportVideoTabSheet = nullptr;
    QWidget* ExportFramesTabSheet = nullptr;
    QWidget* ExportQVCTabSheet = nullptr;
    QLabel* BeginVideoExportLabel = nullptr;
    QLabel* EndVideoExportLabel = nullptr;
    QDateEdit* BeginVideoExportDatePicker = nullptr;
    QTimeEdit* BeginVideoExportTimePicker = nullptr;
    QDateEdit* EndVideoExportDatePicker = nullptr;
    QTimeEdit* EndVideoExportTimePicker = nullptr;
    QLineEdit* OutputFileEdit = nullptr;
    QPushButton* OutputFileButton = nullptr;
    QPushButton* ConfCompButton = nullptr;
    QSpinBox* TargetFPSSpinEdit = nullptr;
    QSpinBox* SplitFileSpinEdit = nullptr;
    QCheckBox* KeyFrameExportCheckBox = nullptr;
    QComboBox* KeyFrameExportIntervalCombo = nullptr;
    QCheckBox* ProcessClientAdjVideoCheckBox = nullptr;
    QCheckBox* RealTimeCheckBox = nullptr;
    QLabel* WarnImage = nullptr;
    QLabel* VideoScaleDownLabel = nullptr;
    QComboBox* VideoScaleDownCombo = nullptr;
    QLabel* BeginFrameExportLabel = nullptr;
    QLabel* EndFrameExportLabel = nullptr;
    QDateEdit* BeginFrameExportDatePicker = nullptr;
    QTimeEdit* BeginFrameExportTimePicker = nullptr;
    QDateEdit* EndFrameExportDatePicker = nullptr;
    QTimeEdit* EndFrameExportTimePicker = nullptr;
    QLineEdit* OutputDirectoryEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QLineEdit* StartCounterEdit = nullptr;
    QCheckBox* LimitFramesCheckbox = nullptr;
    QLineEdit* LimitFramesEdit = nullptr;
    QComboBox* FrameScaleDownCombo = nullptr;
    QGroupBox* SaveOptionsGroupBox = nullptr;
    QRadioButton* BMPRadioButton = nullptr;
    QRadioButton* JPGRadioButton = nullptr;
    QRadioButton* PNGRadioButton = nullptr;
    QRadioButton* DDSRadioButton = nullptr;
    QLabel* JPegComQualityLabel = nullptr;
    QSlider* JPegCompQualityTrackBar = nullptr;
    QCheckBox* ProcessClientAdjFramesCheckBox = nullptr;
    QCheckBox* IncludeTimeStampCheckBox = nullptr;
    QLineEdit* OutputQVCEdit = nullptr;
    QPushButton* OutputQVCButton = nullptr;
    QLabel* PreviewImage = nullptr;
    QProgressBar* ProgressGauge = nullptr;
    QCheckBox* ShowPreviewChechBox = nullptr;
    QCheckBox* FollowExportCheckBox = nullptr;
    QWidget* ProgressFooter = nullptr;
    QPushButton* CancelProgressButton = nullptr;

    // The file choosers; tests replace them. Each gets the current name and answers the chosen one (empty:
    // cancelled).
    std::function<std::string(const std::string&current)> ChooseVideoFile, ChooseQVCFile, ChooseDirectory,
        ChooseFrameFile;

  protected:
    void done(int result) override;
    // The warning's hint on hovering its image; the split limit's box takes Enter from the OK button.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The single-frame preview again: decoded, through the shader when adjustment is on, with overlays.
    void RebuildFramePreview();

  private:
    void BuildControls();
    void RealTimeClicked();
    void FormatClicked(QRadioButton* clicked);
    void BeginChanged(bool videoTab);
    void EndChanged(bool videoTab);
    void IntervalChanged();
    void TabChanged();
    void UpdateQualityLabel();
    void ShowWarningHint();
    void OutputFileButtonClick();
    void OutputQVCButtonClick();
    void BrowseButtonClick();
    void ConfCompButtonClick();
    bool m_updating = false;
};

// The audit of a frame saved from playback (the playback manager's frame-export log); frames saved from
// live video go to the video monitoring's log.
using TQZPlaybackFrameExportLog = std::function<void(const std::string& cameraName, TUTCTime frameTime)>;

// The free procedures of the form. The modal ones answer the modal result (1 OK, 2 Cancel). A frame saved
// from playback (source 1) goes to playbackLog when there is one.
int32_t ExecuteExportFrameDialog(uint8_t source, const TQZBaseClientCameraPtr& camera,
                                 const IQZVideoFramePtr& frame,
                                 const TQZPlaybackFrameExportLog& playbackLog = {});
int32_t ExecuteExportOneVideoDialog(uint8_t source, const TQZBaseClientCameraPtr& camera,
                                    TQZVideoExporterPtr& exporter, TUTCTime begin, TUTCTime end,
                                    TQZExportVideoForm::TIntervalChange onIntervalChange);
int32_t ExecuteExportVideoDialog(uint8_t source, const std::vector<TGUID>& cameraIDs,
                                 TQZVideoExporterArray& exporters, TUTCTime begin, TUTCTime end,
                                 TQZExportVideoForm::TIntervalChange onIntervalChange,
                                 std::string& outputName);
void StartExportProgressDialog(std::function<void()> onAbort,
                               TQZExportVideoForm::TFollowExport onFollowExport);
void SetExportProgressDialogStatus(const QImage* preview, const std::string& status, bool repaint,
                                   float progress);
void SetExportProgressDialogFocus();
void StopExportProgressDialog();
// The progress page while it exists (tests).
TQZExportVideoForm* ExportProgressDialog();

// True when the progress page is shown with "Show preview" checked (the exporter's default preview rule).
bool ExportProgressShowsPreview();

// Puts the export dialogs where the displays find them (the one-camera live export and the frame export,
// whose frames saved from playback go to playbackLog); the returned procedure puts the ones they replaced
// back.
TQZUndoProc InstallVideoExport(TQZPlaybackFrameExportLog playbackLog);
