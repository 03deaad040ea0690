#pragma once
// The "PlaybackManager" component of the test site's servers: sessions of that key answer the playback
// requests from recordings made in-process (own-format MJPEG or H.264 frames of TestStreamFrames, with gaps
// and lost signal) and recorded event times, and stream the frames of a play request as datagrams paced by
// the client's "PlaybackStep": each window's frames go out in datagrams of a few records, the window's last
// one with "Last", "EndInterval" and "NextTimeAfterReload". Every request and datagram is recorded. The
// procedures "GetEventsBeforeTime", "GetEventsAfterTime" (each server from its own event sources) and
// "GetEventList" (compressed when asked) answer from the event times, and with "SubDevices" in the request
// one density byte per pixel of each asked sub-device ("Data": 1 where a frame or an event falls in the
// pixel's span, else 0; with SetTimeLineDensity three times the seconds of the span holding one) and, for a
// camera with alarm events, "EventTypeData" (1 where an event falls, else 0). "LogEvent" (audit events) is
// recorded and answered empty. Knobs: refuse sessions (also with the coded no-right error), never send
// "Last", cut a server's sessions (at once, once a play has sent the recording up to a time, or after a count
// of answer windows), kill a server at such a time, keep a recording split across two servers, answer a
// command late or hold its answers until released, hold the play's datagrams until released.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <set>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZGuidArray.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestSite.h"
#include "testserver/QZTestStreams.h"

// One recorded frame of a camera.
struct TQZTestRecordedFrame {
    TUTCTime Time = 0;
    int32_t Index = 0;  // into the camera's TestStreamFrames
    int32_t Number = 0; // its place in the recording
    bool KeyFrame = false;
    TUTCTime KeyTime = 0;
    TUTCTime ReferenceTime = 0; // 0 for a key frame
    bool LossOfSignal = false;
};

struct TQZTestRecording {
    TGUID CameraID{};
    TQZTestStreamFormat Format = TQZTestStreamFormat::OwnMJPEG;
    int32_t Width = 160;
    int32_t Height = 120;
    TUTCTime Start = 0;
    int32_t FrameCount = 50;
    int32_t FrameStepMs = 40;
    // After frame n the recording pauses this many ms more.
    std::map<int32_t, int32_t> GapsAfter;
    // Frames recorded as lost signal (their picture is missing).
    std::vector<int32_t> LossOfSignal;
    // A recording still going on: frames after the present are not recorded yet. Locates, steps and the
    // timeline's densities leave them out; play streams them once they are at most 10 s ahead of now.
    bool GrowsWithTime = false;
    // The camera's alarm events: their pixels of the timeline carry event kind 1 ("EventTypeData").
    std::vector<TUTCTime> EventTimes;
    // With a name, every frame shows the camera's test pattern as live does (QZTestPattern.h): the name, the
    // frame's recorded time and its number in the recording, in the tint's hue, with the time code; each
    // group of pictures is made when first sent. Without, the frames are the ready-made loop's.
    std::string Name;
    TQZTestPictureTint Tint;
};

// The pictures of a recording as its frames go out (thread-safe): the ready-made loop's frames, or those
// drawn from each frame's recorded time for a recording with a name; a few groups of pictures are kept.
class TQZTestRecordedVideo {
  public:
    TQZTestRecordedVideo(const TQZTestRecording& recording, std::vector<TQZTestRecordedFrame> frames);
    // The encoded frame of a frame of the recording.
    IQZMemPtr Frame(const TQZTestRecordedFrame& frame);

  private:
    TQZTestRecording m_recording;
    std::vector<TQZTestRecordedFrame> m_frames;
    std::shared_ptr<const std::vector<TQZTestEncodedFrame>> m_loop;
    std::mutex m_lock;
    // Drawn groups by the number of their first frame, oldest first.
    std::vector<std::pair<int32_t, std::vector<IQZMemPtr>>> m_groups;
};

// The frames of a recording in time order.
std::vector<TQZTestRecordedFrame> TestRecordingFrames(const TQZTestRecording& recording);

class TQZTestPlayback;
struct TQZTestCamera;
// How far back the default recordings reach from the program's start.
inline constexpr TUTCTime kQZTestRecordedSpan = 2 * 3600 * 1000;
// The program's face events: face trackers see faces in recorded video, so they fall within the default
// recordings' span up to now and the face browser finds a picture for each.
std::vector<TQZTestAlarmQueryEvent> DefaultTestFaceEvents(TUTCTime now);
// What the test-server program records by default: for every camera of the list (on its recording
// server, by index of serverIDs) two hours up to now at 5 frames a second in the camera's format and size,
// with a pause of two minutes every twenty and alarm events every ten minutes on the odd cameras, the
// recording going on from now (GrowsWithTime); and, on the first server, events of each of eventSources
// every 7, 11, 13 ... minutes over the same two hours, as alarms of the named detector. Densities are per
// second (SetTimeLineDensity).
void AddDefaultTestRecordings(TQZTestPlayback& playback, const std::vector<TQZTestCamera>& cameras,
                              const std::vector<TGUID>& serverIDs,
                              const std::vector<std::pair<TGUID, std::string>>& eventSources, TUTCTime now);

class TQZTestPlayback {
  public:
    // Records per datagram.
    static constexpr int32_t kRecordsPerDatagram = 8;

    // Files the session key with every server of the site and registers the procedures.
    explicit TQZTestPlayback(TQZTestSite& site);
    ~TQZTestPlayback();
    TQZTestPlayback(const TQZTestPlayback&) = delete;
    TQZTestPlayback& operator=(const TQZTestPlayback&) = delete;

    void AddRecording(int32_t serverIndex, const TQZTestRecording& recording);
    void AddEventSource(int32_t serverIndex, const TGUID& sourceID, std::vector<TUTCTime> times);
    // The events of the source answer as full records with this one's keys (the site, the source as the
    // detector and each event's time set); without one only "SiteID", "DetectorID" and "EventTime".
    void SetEventRecord(const TGUID& sourceID, TQZTestEventRecord record);
    // The detectors (records of the alarm component) of recorded cameras whose recordings carry alarm events
    // become event sources of the camera's server with those events, as alarms of the detector, so that
    // ticking such a detector on the Playback page lists the recordings' events.
    void AddCameraDetectorEvents(const std::vector<IQZDataPtr>& detectors);
    // The recording of a camera on a server (empty when none).
    std::vector<TQZTestRecordedFrame> Frames(int32_t serverIndex, const TGUID& cameraID);
    // The record of a recorded frame as it goes out.
    IQZDataPtr FrameRecord(int32_t serverIndex, const TGUID& cameraID, const TQZTestRecordedFrame& frame);

    struct TRequest {
        int32_t Server = 0;
        std::string Command; // a request's command, or "PlaybackStep" for the datagram
        IQZDataPtr Data;
    };
    std::vector<TRequest> Requests();
    std::vector<TRequest> Requests(const std::string& command);
    void ClearRequests();
    // Playback sessions open on a server.
    int32_t SessionCount(int32_t serverIndex);
    // Datagrams sent so far to a server's sessions.
    int32_t DatagramCount(int32_t serverIndex);
    // Session requests that reached a server, refused ones included.
    int32_t SessionAttempts(int32_t serverIndex);

    // Knobs. A non-empty reason refuses new sessions of the server; with a code, as that coded error.
    void SetRefuseSessions(int32_t serverIndex, std::string reason, int32_t code = 0);
    void SetNeverSendLast(bool on);
    // "Data" of the timeline: 3 x the whole seconds of the pixel's span holding a frame or event (at most
    // 255) instead of 1.
    void SetTimeLineDensity(bool on);
    void CutSessions(int32_t serverIndex);
    // The server's connections drop in the middle of a forward play: its sessions get the recording up to
    // this time (the datagrams of the window the time lies in, without the window's end), then every one of
    // its playback sessions is cut, once. 0 takes a planned cut back. New sessions are served as before.
    void SetCutSessionsAt(int32_t serverIndex, TUTCTime time);
    // The server is killed in the middle of a forward play: once its sessions have the recording up to this
    // time (as SetCutSessionsAt), its listener and every one of its connections close at once, site session
    // and all (the site's StopServer), and it stays down until the site's RestartServer. Once; 0 takes it
    // back.
    void SetKillServerAt(int32_t serverIndex, TUTCTime time);
    // The server's connections drop (its playback sessions are cut) once the windows of forward play it
    // answers from now on reach this count: after the last of them went out whole, or, with afterSending
    // false, in its place (that window never goes out). Once; 0 takes it back.
    void SetCutSessionsAfterWindows(int32_t serverIndex, int32_t windows, bool afterSending);
    // A camera's recording (without gaps) kept on two servers: its frames before splitTime on the first,
    // the rest on the second, as a camera that load balancing moved between them.
    void AddSplitRecording(const TQZTestRecording& recording, int32_t firstServer, int32_t secondServer,
                           TUTCTime splitTime);
    // Answers of this command come this much later.
    void SetAnswerDelay(const std::string& command, int32_t ms);
    // The command's requests fail with an error ("LocateBackward.ImageByTime": only the locates for one
    // picture).
    void SetFailCommand(const std::string& command, bool fail);
    // Held, answers of this command wait until the hold is lifted (then they go out at once, in order).
    void SetHoldAnswers(const std::string& command, bool hold);
    // Held, the datagrams of playing sessions wait until the hold is lifted (a slow network or a busy
    // server): the windows asked for meanwhile then go out at once, in order.
    void SetHoldDatagrams(bool hold);
    // Requests of that command waiting in a hold.
    int32_t HeldCount(const std::string& command);
    // Sends a datagram to every playback session of the server; false when none took it (none open, or
    // all closing).
    bool SendDatagram(int32_t serverIndex, const IQZDataPtr& data);
    // A hostile server: with bytes > 0 every playback session of the server gets datagrams without pause,
    // whatever it asks for, each with records of the server's first camera, padded to about that many
    // bytes and never "Last"; 0 ends the flood. Counted in FloodDatagrams.
    void SetFlood(int32_t serverIndex, int32_t bytes);
    int64_t FloodDatagrams() const { return m_floodSent.load(); }

  private:
    struct TGUIDLess {
        bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
    };
    struct TCamera {
        TQZTestRecording Recording;
        std::vector<TQZTestRecordedFrame> Frames;
        std::shared_ptr<TQZTestRecordedVideo> Video;
    };
    struct TServerState {
        std::map<TGUID, TCamera, TGUIDLess> Cameras;
        std::map<TGUID, std::vector<TUTCTime>, TGUIDLess> Events;
        std::string RefuseReason;
        int32_t RefuseCode = 0;
        int32_t Datagrams = 0;
        int32_t Attempts = 0;
        TUTCTime CutAt = 0;          // 0: no cut planned
        bool KillAtCut = false;      // the cut at CutAt kills the server
        int32_t CutAfterWindows = 0; // 0: no cut planned
        bool CutAfterSending = true;
        int32_t WindowsSent = 0; // counted for CutAfterWindows
    };
    struct TSessionState {
        int32_t Server = 0;
        std::weak_ptr<TQZSession> Session;
        std::vector<TGUID> SubDevices;
        std::vector<TGUID> Disabled;
        TUTCTime Time = 0;
        int32_t PlaybackID = 0;
        bool Playing = false;
        bool Forward = true;
        TUTCTime SentTo = 0;  // frames up to (forward) or down to (backward) this time went out
        TUTCTime Allowed = 0; // the last "PlaybackStep"
        // The cameras a forward play has sent frames of: a camera's first frames go out from the key frame
        // of their group, so that the frames after the play's time can be decoded.
        std::vector<TGUID> Started;
    };
    using TSessionPtr = std::shared_ptr<TSessionState>;

    IQZDataPtr OnSession(int32_t server, const std::shared_ptr<TQZSession>& session,
                         TQZSessionHandlers& handlers);
    void OnRequest(const TSessionPtr& state, const IQZRequestPtr& request);
    IQZDataPtr Answer(const TSessionPtr& state, const std::string& command, const IQZDataPtr& data);
    void OnDatagram(const TSessionPtr& state, const IQZDatagramPtr& datagram);
    void Record(int32_t server, const std::string& command, const IQZDataPtr& data);
    // Under the lock: the records a locate at t gives for the session's sub-devices.
    IQZDataPtr LocateItems(const TSessionState& state, TUTCTime t, bool imageOnly, bool withFrame);
    // Under the lock: the records of a step from t. cached is the request's "ItemsInCache" (nil without).
    IQZDataPtr StepItems(const TSessionState& state, TUTCTime t, bool forward, const IQZDataPtr& cached,
                         bool& noMore);
    // The events of one server's sources.
    IQZDataPtr EventProcedure(int32_t serverIndex, const IQZDataPtr& request, bool before);
    // Under no lock: the density bytes of the sub-devices a "GetEventList" asks for.
    IQZDataPtr TimeLineAnswer(const IQZDataPtr& request);
    void SenderLoop();
    // Under the lock: the datagrams that bring the session up to its allowed time; the last one ends the
    // window ("Last") unless windowEnd is false.
    std::vector<IQZDataPtr> NextDatagrams(TSessionState& state, bool windowEnd = true);
    bool Enabled(const TSessionState& state, const TGUID& id) const;

    TQZTestSite& m_site;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_neverSendLast = false;
    bool m_holdDatagrams = false;
    bool m_density = false;
    std::vector<TServerState> m_servers;
    std::vector<TSessionPtr> m_sessions;
    std::vector<TRequest> m_requests;
    std::map<std::string, int32_t> m_delays;
    std::map<TGUID, TQZTestEventRecord, TGUIDLess> m_eventRecords;
    std::set<std::string> m_holds;
    std::set<std::string> m_failing;
    std::vector<std::pair<std::string, std::function<void()>>> m_held;
    std::vector<std::thread> m_delayed;
    std::thread m_sender;
    std::atomic<int32_t> m_floodServer{-1};
    std::atomic<int32_t> m_floodBytes{0};
    std::atomic<int64_t> m_floodSent{0};
    std::thread m_flooder;
};
