#pragma once
// Export of recorded video: a playback manager (normally a headless one with unlimited bandwidth) replays
// the chosen range of each camera, and the frames it delivers go to that camera's video exporter. This unit
// holds the run of one export: the rights check, the export dialog, the per-camera loop that preloads a
// minute at a time and steps through time at the target frame rate, splitting into further files, cancel,
// the audit events and the multiple-export descriptor (".qzv").
//
// Everything runs on the manager's window thread; waits keep serving the manager's dispatcher and the
// user's input, so the progress page's Cancel works while the main window is disabled.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/engine/QZClientPlaybackMgrBase.h"
#include "playback/export/QZExportVideoFrm.h"
#include "foundation/QZScopedOverride.h"
#include "sitecomponents/QZClientVideoMonitoring.h"

class IQZConnectionManager;

QZ_EXCEPTION_CLASS(EQZPlaybackExport, QZException)

inline constexpr char kQZRightExportPlayback[] = "AllAccess/CameraMgr/Export/Playback";
inline constexpr char kQZExportFailedText[] = "Fail to export the video.";

// The export of one camera while it runs (one per file: a split starts a new one).
struct TQZPlaybackExport {
    bool FirstFramePending = true;
    bool Cancelled = false;
    bool Failed = false;
    int64_t StepCount = 0;
    TQZVideoExporterPtr Exporter;
    TUTCTime LastFrameTime = 0; // 0: none yet
    IQZVideoFramePtr LastFrame; // the frame taken last
    bool Preview = false;
    // After the range's frames (see TQZPlaybackVideoExport::WriteHeldPictures): frames after the range only
    // let the pictures the decoder still holds out; TrailingLast is the last of them, TrailingCount counts
    // them.
    bool Trailing = false;
    IQZVideoFramePtr TrailingLast;
    int32_t TrailingCount = 0;
    bool TrailingKeyFrame = false; // a key frame came after the range: no further frame is fed
    // A server of the camera is lost: a picture export's frame whose own picture the decoder still holds
    // (B-frames, the frames after it never came) is held rather than written as the decoder's last picture
    // again; the stream's drain lets the held frames' pictures out (ReleaseHeld).
    bool HoldUnpresented = false;
    std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>> Held; // frame, key frame
    // Writes the held frames: their pictures drained from their group's decoder (drain), else as they are.
    void ReleaseHeld(bool drain);

    // A picture export's first frame as the locate delivered it, without the frames after it: its picture
    // may be one the codec held back (B-frames). It waits for the next frame, whose presented frame gives it
    // its own picture (FirstFrameAfter), or for the end of the run (TakeDeferredFirst).
    IQZVideoFramePtr DeferredFirst;
    IQZVideoFramePtr DeferredFirstKey;

    // A delivered frame: ignored after endTime or not after the last one written; the first one opens the
    // file (answer 1 fails the export, 3 waits for the next frame).
    void AddFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame, TUTCTime endTime);
    // Writes a first frame still waiting, as it is.
    void TakeDeferredFirst();

  private:
    void TakeFirst(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame);
};

// What the export needs besides the playing engine. Empty members take the client's defaults.
struct TQZPlaybackExportHost {
    // The camera registry (default: the process's camera manager).
    std::function<TQZBaseClientCameraPtr(const TGUID& id)> FindCamera;
    std::function<TQZCameraDetectorPtr(const TGUID& id)> FindDetector;
    // The right of a site (default: the display manager's, else the site connection's; false for a site
    // without connection).
    std::function<bool(const TGUID& siteID, const std::string& right)> HasRight;
    // The export dialog (default: ExecuteExportVideoDialog with Source 1); answers the modal result.
    std::function<int32_t(const std::vector<TGUID>& ids, TQZVideoExporterArray& exporters, TUTCTime start,
                          TUTCTime end, TQZExportVideoForm::TIntervalChange onRange, std::string& outputName)>
        ExecuteDialog;
    // The manager's event list around a time (with event sources only).
    std::function<void(TUTCTime time)> ReloadEventList;
    std::function<void(TUTCTime time)> ScrollEventList;
    std::function<TQZPlaybackEventList()> KeptEvents;
    // The audit events (the process-wide manager's).
    std::function<void(const std::vector<std::string>& names, TUTCTime start)> LogStarted;
    std::function<void(const std::vector<std::string>& names, TUTCTime start)> LogCancelled;
    // The final record names what the files miss (nothing for a whole export).
    std::function<void(const std::vector<std::string>& names, TUTCTime start, TUTCTime end,
                       const std::vector<TQZMissingVideo>& missing)>
        LogExported;
    // The timeline's export control: progress marker, follow flag, the range chosen in the dialog.
    std::function<void(const TGUID& cameraID, TUTCTime time)> ProgressMarker;
    std::function<void(bool follow)> SetFollow;
    std::function<void(TUTCTime start, TUTCTime end)> SetRange;
    // The main window (default: MainForm's enabled state).
    std::function<void(bool enabled)> EnableMainWindow;
    // Opens the exported file (default: ExecuteApp with "open", the name as one argument to xdg-open).
    std::function<void(const std::string& fileName)> OpenFile;
    // The wait after the last step before stopping (default 100 ms).
    uint32_t StopDelayMs = 100;
    // The progress page shows a step's progress at most once in this time (the one a file's run ends with
    // always); the timeline's marker follows every step.
    uint32_t ProgressIntervalMs = 40;
    // The millisecond tick of that (default GetTickCount).
    std::function<uint32_t()> TickCount;
};

// The texts of the refused-channel box and the questions after an export.
inline constexpr char kQZExportNoRightText[] = "You do not have a right to export videos from: ";
inline constexpr char kQZExportCancelQuestion[] = "Are you sure to cancel exporting?";
inline constexpr char kQZExportViewQuestion[] = "Video export was susseccful. Would you like to view now?";
inline constexpr char kQZExportViewPartQuestion[] =
    "Video export has been cancelled. Would you like to view the exported part?";
// An export whose range holds no recorded frame of any of its cameras.
inline constexpr char kQZExportNothingText[] = "There is no recorded video to export in the chosen period.";

// The export right of a site: false without its connection; the display manager answers when it runs, else
// the site connection.
bool HasPlaybackExportRight(IQZConnectionManager* connections, const TGUID& siteID);

// Tests: fills or replaces members of every export's host before the defaults are taken (nil: none).
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedPlaybackExportHostHook : TQZScopedOverride<std::function<void(TQZPlaybackExportHost& host)>> {
  public:
    explicit TQZScopedPlaybackExportHostHook(std::function<void(TQZPlaybackExportHost& host)> hook);
    ~TQZScopedPlaybackExportHostHook();
};

// The box's list line of a refused channel: two blanks, the bullet, a blank, the name, "\n\r".
std::string ExportRefusedLine(const std::string& channelName);
// The error box of refused channels; nothing when lines is empty. True when something was refused.
bool ShowExportRefused(const std::vector<std::string>& channelNames);

// Writes the multiple-export descriptor: "Interval" {"End", "Start"}, "Files" [{"FileName"}] (names
// without folder), saved with the data tree's check sum.
void WriteExportDescriptor(const std::string& fileName, TUTCTime start, TUTCTime end,
                           const std::vector<std::string>& files);

// One export run on a playback manager.
class TQZPlaybackVideoExport {
  public:
    TQZPlaybackVideoExport(TQZClientPlaybackManagerBase& engine, TQZPlaybackExportHost host = {});
    ~TQZPlaybackVideoExport();
    TQZPlaybackVideoExport(const TQZPlaybackVideoExport&) = delete;
    TQZPlaybackVideoExport& operator=(const TQZPlaybackVideoExport&) = delete;

    // The whole export of the sub-devices (cameras and event sources, the timeline's selection order) over
    // [start, end]. A camera of a site that is not connected or does not grant the export right refuses the
    // export (before the dialog). A failure of a camera's first frame raises "Fail to export the video."
    // after the cleanup and the final audit event.
    void Run(const std::vector<TGUID>& subDevices, TUTCTime start, TUTCTime end);

    // The running camera's export; nil between cameras and outside Run.
    TQZPlaybackExport* State() const { return m_state.get(); }
    // The progress page's Cancel, confirmed.
    void Cancel();
    bool EventSourcesAdded() const { return m_eventSourcesAdded; }
    // The host with its defaults filled in.
    const TQZPlaybackExportHost& Host() const { return m_host; }
    // What the last Run did: each camera's last file (after splits), the gaps skipped in one step, the
    // time-only records written.
    const std::vector<std::string>& Files() const { return m_files; }
    int32_t Jumps() const { return m_jumps; }
    int32_t TimeOnlyRecords() const { return m_timeOnly; }
    // The spans the files miss because servers were lost (empty for a whole export): from where the lost
    // server's recording came up to, to the first frame another server delivered after it, else to the
    // range's end or where a cancel stopped the export.
    const std::vector<TQZMissingVideo>& Missing() const { return m_missing; }

  private:
    TQZBaseClientCameraPtr Camera(const TGUID& id) const;
    void AddEventSources(bool add);
    void SetMotionInfo(bool on);
    // One file; true when the size limit was reached.
    bool RunFile();
    bool RealTimeLoop();
    // At the range's end of a picture export: the range's last pictures a stream with B-frames still holds
    // are written, let out by the frames after the range (read as far as the reorder depth, never written)
    // or, at the stream's end, drained.
    void WriteHeldPictures();
    // The same for a pass-through or virtual-camera file of a stream with B-frames: the frames after the
    // range go into the file, each step's record carrying the frames that let its own picture out.
    void WriteLookaheadFrames();
    // The frames after the range: a short preload past it, then the frames delivered one by one while
    // `wanted` holds, until one lets nothing out, the range's end plus the preload is passed, or a cancel.
    void BeginTrailing();
    void DeliverTrailing(const std::function<bool()>& wanted);
    void StartPreload();
    void WaitForPreload();
    void DeliverAt(TUTCTime time);
    void Progress(TUTCTime t);
    // Shows the last step's progress when it is not shown yet.
    void ShowPendingProgress();
    uint32_t Tick() const;
    void NewFile(TUTCTime t);
    void PumpMessages();
    void FinishCamera(size_t index, TUTCTime runStart);
    // The servers of the camera's site that play for the export as its run starts.
    void WatchServers(const TGUID& siteID);
    // How far each watched server has sent the recording, and which of them are lost (session closed or
    // server item gone); true when every one of them is lost. A picture export holds unpresented frames
    // once one is lost (TQZPlaybackExport::HoldUnpresented).
    bool CheckServers();
    // After the camera's run: the spans the lost servers still owed. Each starts where its server's
    // recording had come to and ends at the first frame after it that another server delivered, or at the
    // range's end (where a cancel stopped the export). A frame that follows as closely as the frames before
    // it did came in the lost server's stead: nothing is missing there.
    void NoteMissingVideo(const std::string& cameraName);

    TQZClientPlaybackManagerBase& m_engine;
    TQZPlaybackExportHost m_host;
    std::vector<TGUID> m_subDevices;
    std::unique_ptr<TQZPlaybackExport> m_state;
    TQZVideoExporterArray m_exporters;
    size_t m_current = 0;
    bool m_eventSourcesAdded = false;
    bool m_reachedEnd = false;
    // The running camera's export went on in a further file (its earlier files hold frames).
    bool m_split = false;
    // Frames reach the exporter only while a file's run goes on.
    bool m_frameRun = false;
    TUTCTime m_preloadStart = 0;
    // The key frame of the group the file's start was located in (0: none delivered).
    TUTCTime m_locatedKeyTime = 0;
    // The camera's first StartTime: the progress counts from here.
    TUTCTime m_exportStart = 0;
    float m_progress = 0;
    // Progress of a step waiting for the page (shown at most once per ProgressIntervalMs).
    bool m_progressPending = false;
    bool m_progressShown = false;
    uint32_t m_progressShownAt = 0;
    std::vector<std::string> m_files;
    // The camera's site and its servers that had a session when the run began: how far each one's
    // recording had come when it was last seen with its session, and whether it is lost.
    struct TWatchedServer {
        TGUID ID{};
        TUTCTime Reached = MinTime;
        bool Lost = false;
    };
    TGUID m_watchedSite{};
    std::vector<TWatchedServer> m_watchedServers;
    // A watched server was lost during the camera's run.
    bool m_anyServerLost = false;
    // The times of the camera's frames the run delivered, in the order they came.
    std::vector<TUTCTime> m_frameTimes;
    // The window on its way was waited for ahead of its start (a picture export, see RealTimeLoop).
    bool m_nextWindowWaited = false;
    // The export time the camera's run has come to (the range's end once it got there).
    TUTCTime m_loopTime = 0;
    std::vector<TQZMissingVideo> m_missing;
    int32_t m_jumps = 0;
    int32_t m_timeOnly = 0;
};
