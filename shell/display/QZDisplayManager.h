#pragma once
// The display manager: the one object of the client that owns every display and moves every video image
// from its source to the panes.
//
// Frame pipeline. Live frames arrive on the stream delivery threads (LiveFrameReceived), recorded frames on
// the UI thread, where the playback manager calls back (PlaybackFrameReceived). Each camera has an entry per
// kind (live or playback) that counts the panes showing it and knows the picture sizes they ask for. A frame
// becomes an image item, goes into OrderList (the global arrival order) and into the queue of the camera's
// decoder thread; the decoder decodes it once, at the power-of-two scale-down that still covers the largest
// pane (the decoded image stays in the frame's cache, which every pane draws from), and marks it done. Items
// leave OrderList for FinishedImages strictly from the front, so an image decoded early waits for every
// image queued before it; "frames ready" then hands them to the displays on the UI thread.
//
// Threads and locks: QueueLock guards OrderList, the entry lists and the decoder pool's slots; a decoder's
// queue length is read inside it; ExportLock (inside QueueLock) guards the live exporters; FinishedImages
// and AlarmEvents lock themselves. An entry's Lock guards its picture sizes and its decoding target.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "foundation/UTCTime.h"
#include "shell/display/QZPaneDisplay.h"
#include "shell/display/QZPaneServices.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZEventMonitoring.h"
#include "sitecomponents/QZClientViewMgr.h"
#include "video/core/QZLayout.h"
#include "video/core/QZVideoFrame.h"
#include "video/core/QZVideoMonitoring.h"
#include "video/QZPopUpManager.h"

class TQZDisplayManager;
class IQZDisplayProgramContext;
class TQZMonitorModule;

// Takes the first element of a locked list; false when the list is empty.
template <class T> bool TakeFirstLocked(std::mutex& lock, std::deque<T>& list, T& item) {
    std::lock_guard guard(lock);
    if (list.empty()) return false;
    item = std::move(list.front());
    list.pop_front();
    return true;
}

// The number of elements of a locked list.
template <class TList> size_t CountLocked(std::mutex& lock, const TList& list) {
    std::lock_guard guard(lock);
    return list.size();
}

// A layout of n x n equal panes, empty (the catalogue's single-pane layout for 1, its quad for 2).
std::unique_ptr<TQZLayout> CreateGridLayout(int32_t n);

// Modes of a display: what its panes show.
inline constexpr uint8_t kQZDisplayModeLive = 0;
inline constexpr uint8_t kQZDisplayModePlayback = 1;
inline constexpr uint8_t kQZDisplayModeEmpty = 2;

// Kinds of a camera entry.
inline constexpr uint8_t kQZCameraKindLive = 0;
inline constexpr uint8_t kQZCameraKindPlayback = 1;

// Camera states a display shows (the pane camera item's states).
inline constexpr uint8_t kQZCameraStateImage = 0;
inline constexpr uint8_t kQZCameraStateWaiting = 1;
inline constexpr uint8_t kQZCameraStateCameraLost = 2;
inline constexpr uint8_t kQZCameraStateServerLost = 3;
inline constexpr uint8_t kQZCameraStateNoData = 4;

// Camera notifications of the displays (CameraNotify).
inline constexpr uint8_t kQZCameraNotifySubscribe = 0;
inline constexpr uint8_t kQZCameraNotifyRelease = 1;
inline constexpr uint8_t kQZCameraNotifyReleaseKeepStopped = 2;
inline constexpr uint8_t kQZCameraNotifyAddSize = 4;
inline constexpr uint8_t kQZCameraNotifyRemoveSize = 5;

// Queue limits of one decoder thread: live key frames while fewer than 64 are queued, other live frames
// while fewer than 8; playback key frames and "no image" notices while at most 6, others while fewer than 4.
inline constexpr int32_t kQZLiveKeyFrameQueueLimit = 64;
inline constexpr int32_t kQZLiveFrameQueueLimit = 8;
inline constexpr int32_t kQZPlaybackKeyFrameQueueLimit = 7;
inline constexpr int32_t kQZPlaybackFrameQueueLimit = 4;
// Live images older than this (ms since they were queued) are not decoded.
inline constexpr uint32_t kQZLiveImageMaxAge = 2000;
// Decoded pictures waiting for the hand-over to the UI thread. Every camera's newest picture stays, whatever
// its size or age: it is what the pane shows next. Of the others, a picture goes once it has waited longer
// than kQZFinishedImageMaxAge (a UI thread only briefly late loses nothing), a camera's oldest goes beyond
// kQZFinishedImageCameraLimit of its pictures, and beyond kQZFinishedImageByteLimit the oldest picture of
// any camera goes. Camera states ("no data", lost) carry no picture and always stay. A starved UI thread
// thereby costs pictures, never memory: at most the byte bound and one picture per camera wait.
inline constexpr uint32_t kQZFinishedImageMaxAge = 1000;
inline constexpr int32_t kQZFinishedImageCameraLimit = 32;
inline constexpr int64_t kQZFinishedImageByteLimit = 256 * 1024 * 1024;
// Alarm events waiting for the UI thread: beyond this many the oldest goes (counted). A UI thread served at
// all keeps far below it.
inline constexpr int32_t kQZAlarmEventQueueLimit = 4096;
// The status check of the displays.
inline constexpr int32_t kQZDisplayStatusTimerID = 1212;
inline constexpr int32_t kQZDisplayStatusInterval = 2000;

// What a display offers for an alarm's camera: Kind 0 none, 1 the camera into Pane, 2 through the spot Pane
// (its previous camera goes to OtherPane). Priority: smaller wins between displays.
struct TQZSpotCandidate {
    uint8_t Kind = 0;
    int32_t Priority = 0;
    int32_t Pane = -1;
    int32_t OtherPane = -1;
    int32_t SpotPane = -1;
};

class IQZManagedDisplay;

// The callbacks a display gets from the manager.
struct TQZDisplayCallbacks {
    // The pane popup is to be shown.
    std::function<void()> ShowPopup;
    // Every camera bookkeeping of the display and its panes (see TQZDisplayManager::CameraNotify).
    std::function<void(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                       uint8_t notification, uint8_t kind)>
        CameraNotify;
    // The selected pane changed (empty on additional displays).
    std::function<void(const TGUID& cameraID, uint8_t kind)> PaneSelected;
    // A pane's zoom wants the camera's stream at full resolution (Full) or back at the panes' size.
    std::function<void(const TGUID& cameraID, uint8_t kind, bool full)> SetStreamResolution;
    // Whether a saved view dropped on the display is taken, and taking it (the view loads from that display).
    std::function<bool()> AcceptsViewDrop;
    std::function<void(IQZManagedDisplay& display, const TGUID& viewID)> ViewDropped;
};

// What the manager needs of one display (the video wall of one monitor). Everything runs on the UI thread.
class IQZManagedDisplay {
  public:
    virtual ~IQZManagedDisplay() = default;
    virtual TGUID GetMonitorID() = 0;
    // kQZDisplayModeLive, kQZDisplayModePlayback or kQZDisplayModeEmpty.
    virtual uint8_t GetDisplayMode() = 0;
    // Empties the panes, then takes the mode.
    virtual void SetDisplayMode(uint8_t mode) = 0;
    // A decoded frame of a camera (OutOfDate: a recorded image that is not the current position's).
    virtual void ShowImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool outOfDate) = 0;
    virtual void SetCameraState(const TGUID& cameraID, uint8_t state) = 0;
    // The 2000 ms status check of a live display.
    virtual void CheckCameraStatus() = 0;
    // Every pane showing the camera is cleared.
    virtual void CameraRemoved(const TGUID& cameraID) = 0;
    // The current layout with empty panes.
    virtual void ClearLayout() = 0;
    virtual void SelectPane(int32_t index, bool deselectOthers) = 0;
    // Selects the panes showing the camera; the null GUID deselects everything.
    virtual void SelectCameraPanels(const TGUID& cameraID) = 0;
    virtual TQZSpotCandidate GetSpotCandidate(const TGUID& cameraID) = 0;
    virtual void ApplySpotCandidate(const TQZSpotCandidate& candidate,
                                    const TQZBaseClientCameraPtr& camera) = 0;
    // Builds the panes from the layout (with its cameras unless Empty), with the pane settings.
    virtual void LoadLayout(const TQZLayout& layout, bool empty) = 0;
    // A copy of the current layout with every pane's settings.
    virtual std::unique_ptr<TQZLayout> StoreLayout() = 0;
    // The camera into that pane (nothing for an index outside the panes).
    virtual void AssignCamera(int32_t paneIndex, const TGUID& cameraID, const TGUID& siteID) = 0;
    // The display's item of the camera: its state and last frame; false when it shows no such camera.
    virtual bool FindCameraItem(const TGUID& cameraID, uint8_t& state, IQZVideoFramePtr& lastFrame) = 0;
    virtual void Paint() = 0;
    // The same display as its panes know it (what they hand to PaneSelected); nil when none.
    virtual IQZPaneDisplay* GetPaneDisplay() { return nullptr; }
    // The view record's identity and name of the display, and a layout set without its pane settings.
    virtual std::string GetDisplayName() { return {}; }
    virtual void SetDisplayName(const std::string& name) {}
    virtual void SetMonitorID(const TGUID& monitorID) {}
    virtual void SetDisplayLayout(const TQZLayout& layout, bool empty) { LoadLayout(layout, empty); }
    // Between the two (nested pairs count), the display's presents wait and the last of them puts everything
    // drawn meanwhile on the screen at once: the pictures handed over together cost one present, not one
    // each.
    virtual void BeginPresentBatch() {}
    virtual void EndPresentBatch() {}
};
using IQZManagedDisplayPtr = std::shared_ptr<IQZManagedDisplay>;

// The recorded-frame notification of the playback manager.
struct TQZPlaybackFrameNotification {
    bool NoImage = false;
    IQZVideoFramePtr Frame;
    bool LostMark = false;
    bool OutOfDate = false;
};
using TQZPlaybackFrameProc = std::function<void(const TGUID& cameraID, const TGUID& siteID,
                                                const TQZPlaybackFrameNotification& notification)>;

// What the manager needs of the playback manager. The bodies do nothing: the program installs the playback
// manager's link (SetDisplayPlaybackFactory).
class IQZDisplayPlayback {
  public:
    virtual ~IQZDisplayPlayback() = default;
    virtual void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                           const TQZPlaybackFrameProc& onFrame) {}
    virtual void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) {}
    virtual bool GetIgnoreTimeLineChanges() { return m_ignoreTimeLineChanges; }
    virtual void SetIgnoreTimeLineChanges(bool ignore) { m_ignoreTimeLineChanges = ignore; }
    virtual void GotoTime(TUTCTime time) {}
    virtual void SelectChannel(const TGUID& cameraID) {}
    // A playback camera's overlay records of a detector switched on or off.
    virtual void SetPlaybackMotionInfo(const TGUID& cameraID, const TGUID& siteID, const TGUID& detectorID,
                                       bool on) {}
    // 0 playing forward, 1 backward, 2 stopped.
    virtual uint8_t GetState() { return 2; }
    // While stopped, the current frames of the cameras (site, camera) are delivered again.
    virtual void Refresh(const std::vector<std::pair<TGUID, TGUID>>& cameras) {}
    // Stops the playback; Play starts it again in a state GetState gave (0 forward, 1 backward, 2 stays
    // stopped).
    virtual void Stop() {}
    virtual void Play(uint8_t state) {}
    // The time the playback stands at.
    virtual TUTCTime GetTime() { return 0; }

  protected:
    bool m_ignoreTimeLineChanges = false;
};

// The link a display manager made with an empty one takes (the program installs the playback engine's);
// empty: one that does nothing.
// Returns the factory it replaced.
std::function<std::shared_ptr<IQZDisplayPlayback>()>
SetDisplayPlaybackFactory(std::function<std::shared_ptr<IQZDisplayPlayback>()> factory);

// A live export of one camera into split files, as the manager drives it. The bodies of the exporter, its
// options and its dialogs belong to the export subsystem; the manager holds it through this interface.
class IQZLiveVideoExporter;
using IQZLiveVideoExporterPtr = std::shared_ptr<IQZLiveVideoExporter>;
class IQZLiveVideoExporter {
  public:
    virtual ~IQZLiveVideoExporter() = default;
    // The file is made at once, not with the first frame.
    virtual void EnableImmediateFileCreation() = 0;
    virtual TUTCTime GetStartTime() = 0;
    virtual void SetStartTime(TUTCTime time) = 0;
    // The export options' kind (3: with every detector's information).
    virtual int32_t GetExportKind() = 0;
    // The options' split-file names start from the chosen file name; the next one advances the counter.
    virtual void InitSplitFileNames(const std::string& fileName) = 0;
    virtual std::string GetNextSplitFileName() = 0;
    // 2 when the exporter finished (its limit reached or it failed), else 1.
    virtual int32_t AddFrame(const IQZVideoFramePtr& frame, bool first) = 0;
    virtual void FlushPendingFrames() = 0;
    virtual bool IsFileLimitReached() = 0;
    virtual void AddEventInfo(const IQZEventPtr& event) = 0;
    // A new exporter of the same camera with this one's raw-frames flag, compression and export options,
    // writing to fileName.
    virtual IQZLiveVideoExporterPtr CreateNext(const std::string& fileName) = 0;
};

// The export subsystem's dialogs, which sit above this layer: the program installs them at start-up.
struct TQZDisplayExportDialogs {
    // The one-camera live export: its exporter, or nil when the dialog did not end with OK.
    std::function<IQZLiveVideoExporterPtr(const TQZBaseClientCameraPtr& camera)> ExportOneVideo;
    // The frame export of a pane's frame (kind: the pane's camera kind, 0 live).
    std::function<void(uint8_t kind, const TQZBaseClientCameraPtr& camera, const IQZVideoFramePtr& frame)>
        ExportFrame;
};
// Returns the dialogs they replaced.
TQZDisplayExportDialogs SetDisplayExportDialogs(TQZDisplayExportDialogs dialogs);

// The audit records of a live export.
inline constexpr char kQZAuditLiveExportStarted[] = "LiveVideoExportStarted";
inline constexpr char kQZAuditLiveExported[] = "LiveVideoExported";
inline constexpr char kQZAuditLiveExportCancelled[] = "LiveVideoExportCancelled";
// An export that misses video because its camera or a server was lost on the way never reports success: its
// box says so with a line per span ("  \u2022 " camera ": " local start " - " local end), and where a file
// of video is offered, a blank line and kQZExportViewPartAsk follow.
inline constexpr char kQZExportIncompleteText[] =
    "Video export is incomplete: the camera or its server was lost, and this video is missing:";
inline constexpr char kQZExportViewPartAsk[] = "Would you like to view the exported part?";
std::string ExportIncompleteText(const std::vector<TQZMissingVideo>& missing, bool askToView);
// A time of a missing span as the box shows it: the local date and time to the second.
std::string ExportMissingTimeText(TUTCTime time);
// The right to save a live camera's frames and video.
inline constexpr char kQZRightExportLive[] = "AllAccess/CameraMgr/Export/Live";

// What the manager needs of the main window, its camera tree and its PTZ pad. The bodies do nothing, so
// the class itself serves where no window exists.
class IQZDisplayManagerHost {
  public:
    virtual ~IQZDisplayManagerHost() = default;
    // Camera tree.
    virtual void MarkCameraInUse(const TGUID& cameraID, bool inUse) {}
    // Checks every detector of the camera (a playback entry made while AutomaticAddDetectorsToPlayback).
    virtual void CheckCameraDetectors(const TGUID& cameraID) {}
    // Unchecks the checked detectors of a camera that left the playback.
    virtual void UncheckCameraDetectors(const TGUID& cameraID) {}
    virtual void CheckDetector(const TGUID& detectorID) {}
    virtual void RefreshCameraTree(uint8_t mode, const std::vector<TGUID>& checkedDetectors) {}
    virtual std::vector<TGUID> GetCheckedDetectors() { return {}; }
    virtual void RemoveCheckedFromPlayback() {}
    // Main window.
    virtual void SetMainFormMode(uint8_t mode) {}
    virtual void ClearActiveControl() {}
    virtual bool IsFocused() { return true; }
    virtual void TakeFocus() {}
    virtual void SetPTZCamera(const TQZBaseClientCameraPtr& camera) {}
    virtual void SetSaveVideoDown(bool down) {}
    virtual void ShowSaveButtons(bool saveFrame, bool saveVideo) {}
    virtual void AddMonitoringAlarmEvent(const IQZEventPtr& event) {}
    virtual void SetSlideShowActive(bool active) {}
    // The export dialogs: the one-camera live export (an exporter, or nil when not ended with OK) and the
    // frame export.
    // The bodies run the dialogs installed with SetDisplayExportDialogs (nothing, nil, without them).
    virtual IQZLiveVideoExporterPtr ExecuteExportOneVideoDialog(const TQZBaseClientCameraPtr& camera);
    virtual void ExecuteExportFrameDialog(uint8_t kind, const TQZBaseClientCameraPtr& camera,
                                          const IQZVideoFramePtr& frame);
    // The audit record of a live export (event name, camera names, start, end or 0; the spans of video
    // the export missed).
    virtual void LogExport(const std::string& eventName, const std::vector<std::string>& cameraNames,
                           TUTCTime start, TUTCTime end, const std::vector<TQZMissingVideo>& missing = {});
    // A warning box (the body: MessageDlg).
    virtual void ShowWarning(const std::string& text);
};

// The cameras of the registry as the manager uses them. The bodies go to the program context's registry,
// without one to the process's (ClientCameraMgr); tests replace them.
class TQZDisplayCameraSource {
  public:
    explicit TQZDisplayCameraSource(std::shared_ptr<IQZDisplayProgramContext> program = nullptr)
        : m_program(std::move(program)) {}
    virtual ~TQZDisplayCameraSource() = default;
    // Opens the camera's stream "main" with the frame callback.
    virtual void OpenLiveStream(const TGUID& siteID, const TGUID& cameraID, const TQZOnImageReceive& onFrame);
    virtual void CloseLiveStream(const TGUID& siteID, const TGUID& cameraID);
    virtual TQZBaseClientCameraPtr GetCamera(const TGUID& cameraID);
    virtual TQZBaseClientCameraPtr GetCameraByDeviceID(const TGUID& deviceID);
    // The camera a source ID of that site names: the site's camera of that ID, else the site's first camera
    // of the device of that ID. Sites number their devices independently, so the same device ID may name
    // a camera on each of two sites; a null site looks in every site (GetCamera, else GetCameraByDeviceID).
    virtual TQZBaseClientCameraPtr FindSiteCamera(const TGUID& siteID, const TGUID& cameraOrDeviceID);
    // The camera's stream asks for every detector (on) or stops asking (off).
    virtual void UseAllDetectors(const TQZBaseClientCameraPtr& camera, const std::string& streamName,
                                 bool on) {}
    // The live engine's target resolution of the camera's stream "main" (0 x 0: the full picture); nothing
    // without the stream.
    virtual void SetTargetResolution(const TQZBaseClientCameraPtr& camera, int32_t width, int32_t height);

  private:
    // The registry the bodies use (nil: none).
    TQZClientCameraMgrPtr Registry() const;

    std::shared_ptr<IQZDisplayProgramContext> m_program;
};

// What the display manager asks of the program it runs in. The program implements it and hands it to the
// manager through the links, so that the displays know nothing of the program's own units.
class IQZDisplayProgramContext {
  public:
    virtual ~IQZDisplayProgramContext() = default;
    // The video-card check allowed live monitoring (the Live and Playback modes).
    virtual bool MonitoringAllowed() = 0;
    // The program option: panes draw no camera-lost indication.
    virtual bool HideCameraLost() = 0;
    // The program's camera registry; nil before it is made and after it is dropped.
    virtual TQZClientCameraMgrPtr CameraMgr() = 0;
    // The program's remote monitor module, which applies its requests to the displays; nil while there is
    // none (a program without one, as in most tests).
    virtual TQZMonitorModule* MonitorModule() { return nullptr; }
};

// Where the manager is attached. Empty members take the process's defaults.
struct TQZDisplayManagerLinks {
    // Makes the display of a monitor (in the order of the monitor enumeration); nil: that monitor shows
    // nothing.
    std::function<IQZManagedDisplayPtr(int32_t monitorIndex, const TQZDisplayCallbacks& callbacks)>
        CreateDisplay;
    // Number of monitors and the primary's index; -1: the system's screens.
    int32_t MonitorCount = -1;
    int32_t PrimaryMonitor = -1;
    // Processors for the decoder pool; 0: those the process may use (UsableProcessorCount).
    int32_t ProcessorCount = 0;
    // The program the manager runs in; nil: live monitoring is not allowed, the camera-lost indication is
    // drawn and the cameras are the process's registry's (ClientCameraMgr).
    std::shared_ptr<IQZDisplayProgramContext> Program;
    // The decoding pixel format (2 RGB32, 4 YUYV); empty: the card check's choice.
    std::function<int32_t()> PixelFormat;
    std::shared_ptr<TQZDisplayCameraSource> Cameras;
    std::shared_ptr<IQZDisplayManagerHost> Host;
    std::shared_ptr<IQZDisplayPlayback> Playback;
    std::shared_ptr<IQZConnectionManager> ConnectionManager;
    // The manager becomes the process's pane services while it exists.
    bool InstallPaneServices = true;
    // Whether the connected site grants the right; empty: asks the site connection.
    std::function<bool(const TGUID& siteID, const std::string& rightPath)> HasRight;
    // The catalogue's built-in layouts; empty: the process's catalogue, else made here.
    std::function<std::unique_ptr<TQZLayout>()> SinglePaneLayout;
    std::function<std::unique_ptr<TQZLayout>()> QuadLayout;
    // The main window's handler of a changed list of saved views.
    std::function<void()> OnViewsListChange;
    // Now (UTC); empty: the system clock.
    std::function<TUTCTime()> Now;
    // Called on the decoding thread as each decoded picture joins the hand-over to the UI thread (benchmarks
    // time the pipeline with it). It runs inside the pipeline's locks: it must be quick and call nothing of
    // the manager's. Empty: nothing is called.
    std::function<void(const TGUID& cameraID, const IQZVideoFramePtr& frame)> PictureFinished;
};

// ---------------------------------------------------------------------------------------------------------
// Image items

// One received image on its way through the decoder pool.
class IQZImageItem {
  public:
    virtual ~IQZImageItem() = default;
    virtual uint32_t GetQueuedTick() = 0;
    virtual TGUID GetSiteID() = 0;
    virtual TGUID GetCameraID() = 0;
    virtual IQZVideoFramePtr GetFrame() = 0;
    virtual bool GetOutOfDate() = 0;
    virtual IQZVideoStreamPtr GetStream() = 0;
    virtual bool GetPlayback() = 0;
    virtual bool GetLostMark() = 0;
    // A live loss-of-signal item's stream's last picture frame: the decoder thread shows the pictures its
    // decoder still holds before the loss (nil otherwise). Taking it leaves nil.
    virtual IQZVideoFramePtr TakeStreamEnd() = 0;
    virtual void SetQueuedTick(uint32_t tick) = 0;
    virtual void SetSiteID(const TGUID& siteID) = 0;
    virtual void SetCameraID(const TGUID& cameraID) = 0;
    virtual void SetFrame(const IQZVideoFramePtr& frame) = 0;
    virtual void SetOutOfDate(bool outOfDate) = 0;
    virtual void SetStream(const IQZVideoStreamPtr& stream) = 0;
    virtual void SetPlayback(bool playback) = 0;
    virtual void SetLostMark(bool lostMark) = 0;
    virtual void SetStreamEnd(const IQZVideoFramePtr& last) = 0;
};
using IQZImageItemPtr = std::shared_ptr<IQZImageItem>;
IQZImageItemPtr CreateImageItem();

// ---------------------------------------------------------------------------------------------------------
// Camera entries

// One camera of one kind: the panes' references and picture sizes, the decoding target, the live export.
class TQZCameraItem {
  public:
    TQZCameraItem(const TGUID& siteID, const TGUID& cameraID, uint8_t kind, int32_t decoderIndex,
                  const TQZPictureSize* size);
    ~TQZCameraItem();

    void AddPictureSize(const TQZPictureSize& size);
    void RemovePictureSize(const TQZPictureSize& size);
    // A copy of the decoding target; none when the entry has none.
    std::optional<TQZPictureSize> GetTargetSize();
    bool IsTargetSizeCopy();
    std::vector<TQZPictureSize> GetPictureSizes();

    int32_t RefCount = 1; // under the manager's QueueLock
    // Under the manager's ExportLock.
    IQZLiveVideoExporterPtr Exporter;
    std::atomic<bool> Exporting{false};
    bool FirstExportFrameWritten = false;
    // The export file is full: the UI thread goes on with the next split file.
    bool ExportFilePending = false;
    // While the stream is lost during the export (a loss-of-signal frame came, no picture since): since
    // when (0: not lost); and the spans (start, end) it was lost for, which the export's file misses.
    TUTCTime ExportLostSince = 0;
    std::vector<std::pair<TUTCTime, TUTCTime>> ExportMissing;
    // A live entry's last picture frame queued (under QueueLock): when its stream ends (a loss-of-signal
    // frame), the loss carries it, and its decoder thread shows the pictures the stream's decoder still holds
    // before the loss (CreateStreamEndFrames).
    std::weak_ptr<IQZVideoFrame> LastLiveFrame;
    const TGUID SiteID;
    const TGUID CameraID;
    const uint8_t Kind;
    const int32_t DecoderIndex;

  private:
    void ChooseTargetSize();

    std::mutex m_lock;
    std::vector<TQZPictureSize> m_pictureSizes;
    std::optional<TQZPictureSize> m_targetSize;
    bool m_targetSizeIsCopy = false;
};
using TQZCameraItemPtr = std::shared_ptr<TQZCameraItem>;

// ---------------------------------------------------------------------------------------------------------
// Decoder pool

// One thread of the pool. Its queue is its own (a lock and a condition of its own): the foundation's events
// share one lock and wake every waiting thread on each post, which with a pool per processor woke all of
// them for every frame.
class TQZDecoderThread : public TQZThread {
  public:
    explicit TQZDecoderThread(TQZDisplayManager* manager);
    ~TQZDecoderThread() override;
    void BeforeDestruction() override;

    void PostEvent(const IQZImageItemPtr& item);
    // Marks the thread terminated and wakes it; does not wait.
    void Shutdown();
    // Under the queue's lock.
    int32_t QueuedImageCount();
    // Empties the queue, releasing what its items hold; answers how many there were.
    int32_t ClearQueue();

  protected:
    void Execute() override;

  private:
    TQZDisplayManager* m_manager;
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<IQZImageItemPtr> m_queue; // under m_queueLock
};

// ---------------------------------------------------------------------------------------------------------
// Additional displays

// The display of one further monitor.
class TQZAdditionalDisplay {
  public:
    TQZAdditionalDisplay(IQZManagedDisplayPtr display, int32_t monitorIndex);
    // Shows or hides the display: hiding keeps its layout and empties its panes; showing with
    // ApplyHiddenLayout puts the kept layout back with its cameras.
    void SetShown(bool show, bool applyHiddenLayout);

    bool Shown = true;
    IQZManagedDisplayPtr Display;
    std::unique_ptr<TQZLayout> HiddenLayout;
    int32_t MonitorIndex;
    std::vector<std::pair<TGUID, std::unique_ptr<TQZLayout>>> ModifiedLayouts;
};

// ---------------------------------------------------------------------------------------------------------
// The manager

// The one display manager of the process. While it exists it is the panes' services (PaneServices()).
class TQZDisplayManager : public IQZPaneServices {
  public:
    explicit TQZDisplayManager(TQZDisplayManagerLinks links = {});
    ~TQZDisplayManager() override;
    TQZDisplayManager(const TQZDisplayManager&) = delete;
    TQZDisplayManager& operator=(const TQZDisplayManager&) = delete;

    // ---- displays ----
    int32_t GetDisplayCount();
    // 0: the primary display; nil when that monitor has none.
    IQZManagedDisplayPtr GetDisplay(int32_t index);
    int32_t GetAdditionalDisplayCount();
    TQZAdditionalDisplay* GetAdditionalDisplay(int32_t index);
    int32_t GetShownAdditionalDisplayCount();
    IQZManagedDisplayPtr FindDisplay(const TGUID& monitorID);
    void ShowAdditionalDisplay(int32_t index, bool show);
    void ClearAllDisplays();
    void DeselectAllPanes();

    // ---- camera bookkeeping of the displays (UI thread) ----
    void CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                      uint8_t notification, uint8_t kind) override;
    void AddCameraReference(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                            uint8_t kind);
    void ReleaseCameraReference(const TGUID& cameraID, uint8_t kind, bool keepStopped);
    void AddPictureSize(const TGUID& cameraID, uint8_t kind, const TQZPictureSize& size);
    void RemovePictureSize(const TGUID& cameraID, uint8_t kind, const TQZPictureSize& size);
    // The entry of a camera; nil when none.
    TQZCameraItemPtr FindCameraItem(const TGUID& cameraID, uint8_t kind);
    int32_t GetCameraItemCount(uint8_t kind);

    // ---- frame intake (delivering threads) ----
    void LiveFrameReceived(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame);
    void PlaybackFrameReceived(const TGUID& cameraID, const TGUID& siteID,
                               const TQZPlaybackFrameNotification& notification);

    // ---- settings ----
    bool GetAcceptFrames() const { return m_acceptFrames.load(); }
    void SetAcceptFrames(bool accept) { m_acceptFrames.store(accept); }
    bool GetLayoutsParked() const { return m_layoutsParked.load(); }
    void SetOptimizeToPerformance(bool value) { m_optimizeToPerformance.store(value); }
    bool GetHoldOneCore() const { return m_holdOneCore; }
    void SetHoldOneCore(bool value);
    void RestartDecoderThreads();
    int32_t GetDecoderThreadCount();
    bool FitImages = true;
    bool FitLayout = true;
    bool DisableDropCameraGroups = false;
    bool DisableDropCameraToSpot = false;
    bool AutomaticAddDetectorsToPlayback = false;
    bool DisableTexts = false;
    bool RestoreSpotEnabled = false;
    int32_t RestoreSpotTime = 20;

    // ---- UI thread ----
    // Hands the finished images to the displays in their order (the "frames ready" handler).
    void FramesReady();
    // The 2000 ms status check of every display.
    void TimerTick();
    // The images ever queued.
    uint64_t GetQueuedCount() const { return m_queuedCount.load(); }
    // Number of items in OrderList and FinishedImages (tests, benchmark), and the bytes of the decoded
    // pictures in FinishedImages.
    int32_t GetOrderListCount();
    int32_t GetFinishedImageCount();
    int64_t GetFinishedImageBytes();
    // Live and playback pictures dropped on their way to the panes: refused by a full decoder queue, too old
    // to decode, or left out of a full hand-over list.
    uint64_t GetDroppedImageCount() const { return m_droppedImages.load(); }
    // The bytes of the decoded pictures the hand-over list dropped (what it would have held without its
    // bound).
    uint64_t GetHandOverDroppedBytes() const { return m_handOverDroppedBytes.load(); }
    // The pictures handed to the displays so far.
    uint64_t GetShownImageCount() const { return m_shownImages.load(); }
    // Alarm events dropped by a full alarm hand-over queue.
    uint64_t GetDroppedAlarmEventCount() const { return m_droppedAlarmEvents.load(); }
    // The hidden message window: "frames ready" and the other posted calls are bound to it.
    QObject* Window() const { return m_window.get(); }
    QTimer* StatusTimer() const { return m_timer.get(); }

    uint8_t GetMode() const { return m_mode; }

    // ---- modes (UI thread) ----
    void SetMode(uint8_t mode, bool force, bool loadCameras);
    void SwitchMode(uint8_t mode) { SetMode(mode, false, true); }
    void BeginModeChange(uint8_t target);
    void EndModeChange();
    // Target is 0 when no change is under way.
    bool IsModeChanging(uint8_t& target);
    void SetSlideShowActive(bool active);
    bool IsSlideShowActive() const { return m_slideShowActive; }
    std::vector<TGUID> TakeCheckedDetectors();
    const TQZLayout* GetLiveLayout() const { return m_liveLayout.get(); }
    const TQZLayout* GetLastLayout() const { return m_lastLayout.get(); }

    std::shared_ptr<TQZClientViewMgr> GetViewManager() const { return m_viewManager; }

    // ---- sites ----
    void SiteChanged(const TGUID& siteID, uint8_t change);
    bool HasRight(const TGUID& siteID, const std::string& rightPath) override;

    // ---- alarms ----
    // On the event delivery thread of a site.
    void AlarmEventReceived(const IQZEventPtr& event);
    // On the UI thread (the "alarm events queued" handler).
    void AlarmEventsQueued();

    // ---- selection, export, playback shortcuts ----
    void PaneSelected(const IQZManagedDisplayPtr& display, const TGUID& cameraID, uint8_t kind);
    TGUID GetSelectedCamera() const { return m_selectedCamera; }
    uint8_t GetSelectedCameraKind() const { return m_selectedCameraKind; }
    void SaveSelectedFrame();
    void ToggleSelectedExport();
    bool IsExporting(const TGUID& cameraID) override;
    // A pane of a display was selected (the panes' call): only the primary display's selection counts.
    void PaneSelected(IQZPaneDisplay* display, const TGUID& cameraID, uint8_t kind) override;
    void SetPlaybackMotionInfo(const TGUID& cameraID, const TGUID& siteID, const TGUID& detectorID,
                               bool on) override;
    bool GetOptimizeToPerformance() override { return m_optimizeToPerformance.load(); }
    bool GetFitImages() override { return FitImages; }
    bool GetDisableTexts() override { return DisableTexts; }
    bool GetHideCameraLost() override;
    bool GetRestoreSpotEnabled() override { return RestoreSpotEnabled; }
    int32_t GetRestoreSpotTime() override { return RestoreSpotTime; }
    bool MultipleSitesConnected() override;
    std::string GetSiteName(const TGUID& siteID) override;
    // Made on first use (it needs the application object).
    TQZPopUpManager* GetPopupManager() override;
    // The manager keeps the main window's mode: 2 is Playback (1 is Live).
    bool IsPlaybackMode() override { return m_mode == 2; }
    bool GetFitLayout() override { return FitLayout; }
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override;
    uint8_t GetPlaybackState() override;
    void RefreshPlayback(const std::vector<std::pair<TGUID, TGUID>>& cameras) override;
    void StopPlayback() override;
    void PlayPlayback(uint8_t state) override;
    void RelocatePlayback() override;
    // siteID: the site whose camera or device the ID names (null: any site's).
    void OpenCameraInPlayback(const TGUID& cameraOrDeviceID, const TGUID& detectorID, TUTCTime time,
                              const TGUID& siteID = {});
    void OpenEventInPlayback(const IQZEventPtr& event);
    void SetStreamResolution(const TGUID& cameraID, uint8_t kind, bool full);
    // What a saved view dropped on one of the manager's displays does (the manager's views set it for their
    // life: the view loads from that display); without it a view drop is refused. On the UI thread.
    using TViewDropProc = std::function<void(IQZManagedDisplay& display, const TGUID& viewID)>;
    void SetViewDropProc(TViewDropProc proc) { m_viewDrop = std::move(proc); }

    // ---- menus and settings ----
    void SetFitLayout(bool value);
    // The "Global Settings" items: (caption, checked), in order.
    std::vector<std::pair<std::string, bool>> BuildGlobalSettingsMenu();
    // Clicks on the "Global Settings" items, by index.
    void GlobalSettingsClick(int32_t index);
    // A display's right click: the "Global Settings" items join the pane menu, which pops up at the cursor
    // (OnShowPopup, when set, takes the items instead).
    void ShowDisplayPopup();
    TQZPanTiltControlMode GetDefaultPanTiltControlMode() const { return m_defaultPanTiltControlMode; }
    void SetDefaultPanTiltControlMode(TQZPanTiltControlMode mode);
    // The handle takes the handler out again.
    int32_t AddPanTiltModeChangeHandler(std::function<void(TQZDisplayManager*)> handler);
    void RemovePanTiltModeChangeHandler(int32_t handle);
    // Pops the pane menu up at the cursor with the "Global Settings" items (the pane menu's builder).
    std::function<void(const std::vector<std::pair<std::string, bool>>& globalSettings)> OnShowPopup;
    // The layout realignment of the main window and the additional displays' windows (FitLayout changed).
    std::function<void()> OnRealign;

  private:
    friend class TQZDecoderThread;
    struct TOrderEntry {
        IQZImageItemPtr Item;
        int32_t State;     // 0 waiting or being decoded, 1 decoded
        int64_t Bytes = 0; // of the decoded picture, once decoded
    };
    // A decoded item waiting for the hand-over.
    struct TFinishedEntry {
        IQZImageItemPtr Item;
        int64_t Bytes = 0;
        bool Picture = false; // else a camera state, never dropped
        TGUID CameraID{};
        bool Playback = false;
        uint32_t FinishedTick = 0; // when it joined the list
    };
    using TFinishedList = std::list<TFinishedEntry>;
    // The pictures of one camera (and kind) in FinishedImages, oldest first; the last is its newest.
    using TWaitingPictures = std::deque<TFinishedList::iterator>;
    struct TWaitingKey {
        TGUID CameraID;
        bool Playback;
        bool operator<(const TWaitingKey& other) const {
            const int order = std::memcmp(&CameraID, &other.CameraID, sizeof CameraID);
            return order != 0 ? order < 0 : Playback < other.Playback;
        }
    };
    using TCameraList = std::vector<TQZCameraItemPtr>;

    TCameraList& CameraList(uint8_t kind) {
        return kind == kQZCameraKindPlayback ? m_playbackCameras : m_liveCameras;
    }
    // Under QueueLock.
    TQZCameraItemPtr FindEntryLocked(const TGUID& cameraID, uint8_t kind);
    TQZDecoderThread* DecoderThreadLocked(const TQZCameraItemPtr& entry);
    // Under QueueLock: the item into OrderList and the thread's queue.
    void QueueItemLocked(TQZDecoderThread* thread, const IQZImageItemPtr& item);
    // A live image item of the stream's camera for frame, queued now.
    IQZImageItemPtr NewLiveItem(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame);

    int32_t PoolSize() const;
    void CreateDecoderThreads();
    void FreeDecoderThreads();
    void ClearImageLists();

    // Decoder threads.
    void ProcessImageItem(TQZDecoderThread* thread, const IQZImageItemPtr& item);
    // Decodes frame at the scale-down that covers target (nothing for a loss or a frame without data);
    // answers the bytes its picture and data hold.
    int64_t DecodeForTarget(const IQZVideoFramePtr& frame, const TQZPictureSize& target);
    void DisposeItem(const IQZImageItemPtr& item, bool takeLock);
    void ShowFinishedImagesLocked();
    // Under FinishedLock: drops pictures until the hand-over list is within its bounds.
    void TrimFinishedImagesLocked();
    // Under FinishedLock: takes the entry out of FinishedImages (and its picture out of WaitingPictures);
    // dropped counts it as a dropped picture.
    void RemoveFinishedLocked(TFinishedList::iterator entry, bool dropped);
    // Under FinishedLock: whether the entry is its camera's newest picture.
    bool IsNewestPictureLocked(const TFinishedEntry& entry) const;
    void PostFramesReady();

    // The display side of FramesReady.
    void ShowLiveImage(const TGUID& cameraID, const IQZVideoFramePtr& frame);
    void ShowPlaybackImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool outOfDate);
    void SetLiveCameraState(const TGUID& cameraID, uint8_t state);
    void SetPlaybackCameraState(const TGUID& cameraID, uint8_t state);
    void ShowFinishedItem(const IQZImageItemPtr& item);

    bool IsMonitoringAllowed() const;
    std::shared_ptr<IQZConnectionManager> Connections() const;
    TUTCTime Now() const;
    std::unique_ptr<TQZLayout> SinglePaneLayout();
    std::unique_ptr<TQZLayout> QuadLayout();
    void StoreLayout(std::unique_ptr<TQZLayout>& target);
    TQZBaseClientCameraPtr FindCameraObject(const TGUID& siteID, const TGUID& cameraOrDeviceID);
    void PostToWindow(std::function<void()> call);
    // Live export.
    void StartExport(const TQZCameraItemPtr& entry);
    void StopExport(const TQZCameraItemPtr& entry);
    void ContinueExport(const TQZCameraItemPtr& entry);
    // Under ExportLock, on the delivering thread.
    int32_t WriteExportFrame(const TQZCameraItemPtr& entry, const IQZVideoFramePtr& frame);
    void ExportFinished(const TGUID& cameraID);
    void ExportFileFull(const TGUID& cameraID);
    void OnAlarmEvent(const IQZEventStreamPtr& stream, const IQZEventPtr& event);
    int32_t DecodePixelFormat() const;
    std::vector<IQZManagedDisplayPtr> AllDisplays();
    TQZDisplayCallbacks MakeCallbacks(bool primary);
    void AddAdditionalDisplay(int32_t monitorIndex);

    // What the stream and playback callbacks reach: closed (Manager nil) when the manager goes.
    struct TGate {
        std::shared_mutex Lock;
        TQZDisplayManager* Manager = nullptr;
    };

    TQZDisplayManagerLinks m_links;
    TViewDropProc m_viewDrop;
    std::unique_ptr<TQZPopUpManager> m_popupManager; // before the displays: their panes' menus are on it
    std::shared_ptr<TGate> m_gate;
    uint8_t m_mode = 1;
    std::atomic<bool> m_acceptFrames{true};
    std::atomic<bool> m_layoutsParked{false};
    std::atomic<bool> m_optimizeToPerformance{false};
    bool m_holdOneCore = false;
    int32_t m_processorCount = 1;

    IQZManagedDisplayPtr m_primaryDisplay;
    std::vector<std::unique_ptr<TQZAdditionalDisplay>> m_additionalDisplays;

    std::mutex m_queueLock;
    TCameraList m_liveCameras;                              // under m_queueLock (written on the UI thread)
    TCameraList m_playbackCameras;                          // under m_queueLock (written on the UI thread)
    std::deque<TOrderEntry> m_orderList;                    // under m_queueLock
    std::vector<TQZThreadPtr<TQZDecoderThread>> m_decoders; // slots under m_queueLock
    std::atomic<uint64_t> m_queuedCount{0};
    std::mutex m_exportLock;

    std::mutex m_finishedLock;
    TFinishedList m_finishedImages;                            // under m_finishedLock
    std::map<TWaitingKey, TWaitingPictures> m_waitingPictures; // under m_finishedLock
    int64_t m_finishedBytes = 0;                               // under m_finishedLock
    std::atomic<bool> m_framesReadyPending{false};
    std::atomic<uint64_t> m_droppedImages{0};
    std::atomic<uint64_t> m_shownImages{0};
    std::atomic<uint64_t> m_handOverDroppedBytes{0};
    uint64_t m_loggedDrops = 0; // UI thread

    std::unique_ptr<QObject> m_window;
    std::unique_ptr<QTimer> m_timer;

    // UI thread.
    bool m_slideShowActive = false;
    bool m_modeChanging = false;
    uint8_t m_modeChangeTarget = 0;
    std::unique_ptr<TQZLayout> m_liveLayout = std::make_unique<TQZLayout>();
    std::unique_ptr<TQZLayout> m_lastLayout = std::make_unique<TQZLayout>();
    std::vector<TGUID> m_checkedDetectors;
    TGUID m_selectedCamera{};
    uint8_t m_selectedCameraKind = 0;
    TQZPanTiltControlMode m_defaultPanTiltControlMode = ptzModeStandard;
    std::mutex m_panTiltLock;
    std::vector<std::pair<int32_t, std::function<void(TQZDisplayManager*)>>> m_panTiltHandlers;
    int32_t m_nextPanTiltHandle = 1;
    std::shared_ptr<TQZClientViewMgr> m_viewManager; // the first connected site's saved views
    TQZSiteChangeHandler m_siteChangeHandler;
    bool m_subscribed = false;

    std::mutex m_alarmLock;
    std::deque<IQZEventPtr> m_alarmEvents; // under m_alarmLock
    std::atomic<bool> m_alarmEventsPending{false};
    std::atomic<uint64_t> m_droppedAlarmEvents{0};
    std::vector<std::weak_ptr<TQZClientAlarmManager>> m_alarmManagers; // under m_alarmLock
};
