/*
 * Plays recordings of test cameras to playback clients, from frame tables worked out in advance. A
 * request passes from OnRequest to Answer, which serves locates and steps at once, while a play
 * only sets the session's direction and an empty window. The client's "PlaybackStep" datagrams
 * move the window's far end, and SenderLoop turns what lies between SentTo and Allowed into
 * datagrams through NextDatagrams. One lock, m_lock, guards the recordings, sessions and test
 * switches; held answers, sends and cuts run with it released, because they take it again
 * themselves or can take long.
 */
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestServer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <set>
#include <span>

#include "comm/QZCommExceptions.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestCompression.h"

namespace {

constexpr const char* kPlaybackKey = "PlaybackManager";
// A locate this far after the last frame before it lies in a stretch without recording.
constexpr TUTCTime kGapTolerance = 1000;
// A recording that grows with time streams frames up to this far ahead of now.
constexpr TUTCTime kPlayAhead = 10000;

// The frames recorded by now: all of them, or up to the present for a recording that grows with time.
std::span<const TQZTestRecordedFrame> RecordedFrames(const TQZTestRecording& recording,
                                                     const std::vector<TQZTestRecordedFrame>& frames,
                                                     TUTCTime now) {
    if (!recording.GrowsWithTime) return frames;
    // The frames must be in ascending time. A frame stamped exactly now counts as recorded. The
    // span points into the caller's vector, so it may be used only while that vector stays
    // unchanged.
    const auto end =
        std::upper_bound(frames.begin(), frames.end(), now,
                         [](TUTCTime time, const TQZTestRecordedFrame& frame) { return time < frame.Time; });
    return {frames.data(), size_t(end - frames.begin())};
}

// Numbers of a datagram or request that may be missing.
TUTCTime TimeOf(const IQZDataPtr& data, const char* name, TUTCTime def) {
    return data ? data->GetUTCTime(name, def) : def;
}

// A missing list gives an empty result, and entries of another type than GUID are passed over.
std::vector<TGUID> GUIDsOf(const IQZDataPtr& data, const char* name) {
    std::vector<TGUID> ids;
    const IQZDataPtr list = FindQZData(data, name);
    if (!list) return ids;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID) ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

bool Has(const std::vector<TGUID>& ids, const TGUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A time of zero without stream or frame fields: the answer of a locate for a camera that has
// nothing recorded at the time asked.
IQZDataPtr NoRecording(const TGUID& id) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SubDeviceID", id);
    record->SetUTCTime("TimeStamp", 0);
    return record;
}

// A recorded frame's record as the server sends it; the picture only with withFrame.
IQZDataPtr FrameRecordOf(const TGUID& id, const TQZTestRecordedFrame& frame, TQZTestRecordedVideo& video,
                         bool withFrame) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SubDeviceID", id);
    record->SetUTCTime("TimeStamp", frame.Time);
    record->SetString("StreamClass", "Video");
    record->SetString("FrameType", frame.LossOfSignal ? "LossOfSignal" : "Image");
    record->SetBoolean("KeyFrame", frame.KeyFrame);
    record->SetUTCTime("KeyFrameTime", frame.KeyTime);
    record->SetBoolean("ReferenceFrame", true);
    // Zero means that the frame is predicted from no other (a key frame or the first of the
    // recording), so the field is left out instead of naming time zero.
    if (frame.ReferenceTime != 0) record->SetUTCTime("ReferenceFrameTime", frame.ReferenceTime);
    // A frame with lost signal carries no picture even when pictures are asked for. Without
    // withFrame the picture is not even fetched, which for a named recording can mean encoding a
    // whole group.
    if (withFrame && !frame.LossOfSignal) record->SetRawData("Frame", video.Frame(frame));
    return record;
}

IQZDataPtr EventRecord(const TGUID& id, TUTCTime time) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SubDeviceID", id);
    record->SetUTCTime("TimeStamp", time);
    return record;
}

// Whether a step request's "ItemsInCache" lists, for the camera, the frame the given frame is predicted from.
bool HoldsFrameBefore(const IQZDataPtr& cached, const TGUID& cameraID, const TQZTestRecordedFrame& frame) {
    const IQZDataPtr times = cached ? FindQZData(cached, GUIDToName(cameraID)) : nullptr;
    // Without a list, or for a frame without reference, the answer is no; the forward step then
    // sends the group from its key frame on.
    if (!times || frame.ReferenceTime == 0) return false;
    for (int32_t i = 0; i < times->GetCount(); ++i)
        if (times->GetDataTypeByIndex(i) == dtUTCTime && times->GetUTCTimeByIndex(i) == frame.ReferenceTime)
            return true;
    return false;
}

} // namespace

// Lays out all frames of a recording, also those a growing recording reaches only later;
// RecordedFrames cuts them to the present. Times rise from frame to frame as long as the step is
// positive, which the binary searches in the locate, step and timeline code rely on.
std::vector<TQZTestRecordedFrame> TestRecordingFrames(const TQZTestRecording& recording) {
    const auto encoded = TestStreamFrames(recording.Format, recording.Width, recording.Height);
    const int32_t count = static_cast<int32_t>(encoded->size());
    std::vector<TQZTestRecordedFrame> frames;
    TUTCTime time = recording.Start;
    TUTCTime keyTime = 0;
    for (int32_t n = 0; n < recording.FrameCount; ++n) {
        TQZTestRecordedFrame frame;
        frame.Time = time;
        // The encoded loop repeats: with a loop of 10 pictures, frame 23 shows picture 3. Number
        // keeps the running count, which the drawn recordings need.
        frame.Index = n % count;
        frame.Number = n;
        frame.KeyFrame = (*encoded)[frame.Index].KeyFrame;
        if (frame.KeyFrame) keyTime = time;
        frame.KeyTime = keyTime;
        // Each predicted frame refers to the one right before it, also across a pause, where the
        // distance in time is larger than a step.
        frame.ReferenceTime = frame.KeyFrame || frames.empty() ? 0 : frames.back().Time;
        frame.LossOfSignal = std::find(recording.LossOfSignal.begin(), recording.LossOfSignal.end(), n) !=
                             recording.LossOfSignal.end();
        frames.push_back(frame);
        time += recording.FrameStepMs;
        // The pause comes on top of the normal step: with steps of 200 ms and a pause of 120000 ms
        // after frame n, frame n + 1 lies 120200 ms after it.
        if (auto gap = recording.GapsAfter.find(n); gap != recording.GapsAfter.end()) time += gap->second;
    }
    return frames;
}

// The server table gets its size here and is not resized later. Other methods reach it with at(),
// so a server index outside the site throws instead of touching foreign memory.
TQZTestPlayback::TQZTestPlayback(TQZTestSite& site) : m_site(site), m_servers(size_t(site.ServerCount())) {
    for (int32_t i = 0; i < site.ServerCount(); ++i) {
        TQZTestServer& server = site.Server(i);
        // The handlers registered from here on capture this and the server's index, so the
        // destructor has to take them back before the object goes.
        server.Comm().RegisterSessionEvents(
            kPlaybackKey,
            [this, i](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&,
                      TQZSessionHandlers& handlers) { return OnSession(i, session, handlers); },
            nullptr);
        server.RegisterProcedure(kPlaybackKey, "GetEventsBeforeTime", [this, i](const IQZDataPtr& data) {
            Record(i, "GetEventsBeforeTime", data);
            return TestAnswerCompressedWhenAsked(data, EventProcedure(i, data, true));
        });
        server.RegisterProcedure(kPlaybackKey, "GetEventsAfterTime", [this, i](const IQZDataPtr& data) {
            Record(i, "GetEventsAfterTime", data);
            return TestAnswerCompressedWhenAsked(data, EventProcedure(i, data, false));
        });
        server.RegisterProcedure(kPlaybackKey, "GetEventList", [this, i](const IQZDataPtr& data) {
            Record(i, "GetEventList", data);
            IQZDataPtr answer = CreateQZData();
            IQZDataPtr sources = answer->SetNewQZData("EventSources");
            {
                // The events of all servers are listed, whichever server was asked. The block ends
                // the lock before TimeLineAnswer is called below, since that takes the same lock.
                std::lock_guard guard(m_lock);
                for (const TServerState& state : m_servers)
                    for (const auto& [id, times] : state.Events) {
                        IQZDataPtr list = sources->SetNewQZData(GUIDToName(id));
                        for (TUTCTime t : times)
                            list->AddUTCTime(t);
                    }
            }
            // The timeline part is added only when the request names sub-devices; a plain event
            // list does without it.
            if (FindQZData(data, "SubDevices")) answer->SetQZData("SubDevices", TimeLineAnswer(data));
            return TestAnswerCompressedWhenAsked(data, answer);
        });
        server.RegisterProcedure(kPlaybackKey, "LogEvent", [this, i](const IQZDataPtr& data) {
            Record(i, "LogEvent", data);
            return CreateQZData();
        });
    }
    // Started last, when the server table and the registrations it works with are in place.
    m_sender = std::thread([this] { SenderLoop(); });
}

// The order matters: first no new sessions and calls, then the answers still held back, then the
// threads. The threads use members of this object, so each has to be joined before those are
// destroyed.
TQZTestPlayback::~TQZTestPlayback() {
    for (int32_t i = 0; i < m_site.ServerCount(); ++i) {
        m_site.Server(i).Comm().UnregisterSessionEvents(kPlaybackKey);
        // Calls that still come are answered as for an unknown procedure.
        for (const char* procName : {"GetEventsBeforeTime", "GetEventsAfterTime", "GetEventList", "LogEvent"})
            m_site.Server(i).RegisterProcedure(kPlaybackKey, procName, nullptr);
    }
    std::vector<std::pair<std::string, std::function<void()>>> held;
    {
        std::lock_guard guard(m_lock);
        // Set under the lock, because the sender tests it with the lock held. Taking over the held
        // answers in the same step leaves none behind in the list.
        m_stopping = true;
        held.swap(m_held);
    }
    // Run without the lock, as each one goes through Answer, which takes it. Answering them
    // instead of dropping them lets a client that still waits get its response.
    for (auto& [command, answer] : held)
        answer();
    m_wake.notify_all();
    m_sender.join();
    // Zero is the flooder's signal to leave its loop, so it must be set before the join.
    m_floodBytes = 0;
    if (m_flooder.joinable()) m_flooder.join();
    // A delayed answer sleeps its full time before it ends, so this join can last as long as the
    // longest delay still running.
    for (std::thread& thread : m_delayed)
        thread.join();
}

TQZTestRecordedVideo::TQZTestRecordedVideo(const TQZTestRecording& recording,
                                           std::vector<TQZTestRecordedFrame> frames)
    : m_recording(recording), m_frames(std::move(frames)) {
    // Only a recording without a name shows the shared encoded loop. With a name, m_loop stays
    // null and Frame draws the pictures when they are asked for.
    if (m_recording.Name.empty())
        m_loop = TestStreamFrames(m_recording.Format, m_recording.Width, m_recording.Height);
}

IQZMemPtr TQZTestRecordedVideo::Frame(const TQZTestRecordedFrame& frame) {
    if (m_loop) return (*m_loop)[size_t(frame.Index)].Frame;
    // The group of pictures the frame belongs to: from the key frame at or before it to the next one (a
    // single frame of MJPEG).
    const int32_t number = std::clamp(frame.Number, 0, std::max(0, int32_t(m_frames.size()) - 1));
    int32_t first = number;
    // Without a key frame before it the walk ends at frame 0, which then starts the group.
    while (first > 0 && !m_frames[size_t(first)].KeyFrame)
        --first;
    // Held while a group is encoded too, so a second caller wanting the same group waits and then
    // finds it kept instead of encoding it again.
    std::lock_guard guard(m_lock);
    for (const auto& [start, group] : m_groups)
        if (start == first && size_t(number - first) < group.size()) return group[size_t(number - first)];
    // The group ends before the next key frame or at the end of the recording. With key frames at
    // 10 and 20, frame 13 makes frames 10 to 19 and returns the fourth of them.
    int32_t end = number + 1;
    while (size_t(end) < m_frames.size() && !m_frames[size_t(end)].KeyFrame)
        ++end;
    std::vector<TQZTestFrameMaker::TFrameTime> times;
    for (int32_t n = first; n < end; ++n)
        times.push_back({m_frames[size_t(n)].Time, n});
    TQZTestFrameMaker maker(m_recording.Format, m_recording.Width, m_recording.Height, m_recording.Tint,
                            m_recording.Name);
    std::vector<IQZMemPtr> group;
    for (const TQZTestEncodedFrame& made : maker.MakeGroup(times, first))
        group.push_back(made.Frame);
    constexpr size_t kGroupsKept = 16;
    // The group made first goes first, however recently it was used. The limit bounds the memory
    // of a long play, and a dropped group is simply encoded again.
    if (m_groups.size() >= kGroupsKept) m_groups.erase(m_groups.begin());
    m_groups.emplace_back(first, std::move(group));
    return m_groups.back().second[size_t(number - first)];
}

void TQZTestPlayback::AddRecording(int32_t serverIndex, const TQZTestRecording& recording) {
    std::vector<TQZTestRecordedFrame> frames = TestRecordingFrames(recording);
    // The video is shared, so FrameRecord and the flooder can go on using it without the lock,
    // even when this camera's recording is replaced meanwhile. Adding a recording for a camera the
    // server already has replaces the old one.
    TCamera camera{recording, frames, std::make_shared<TQZTestRecordedVideo>(recording, frames)};
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).Cameras[recording.CameraID] = std::move(camera);
}

void TQZTestPlayback::AddEventSource(int32_t serverIndex, const TGUID& sourceID,
                                     std::vector<TUTCTime> times) {
    // Locate and step find events by binary search, so the times must be ascending. A source added
    // again gets the new times in place of the old.
    std::sort(times.begin(), times.end());
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).Events[sourceID] = std::move(times);
}

// The record is kept per source for all servers. Without one, EventProcedure sends only the site,
// the detector and the time of an event.
void TQZTestPlayback::SetEventRecord(const TGUID& sourceID, TQZTestEventRecord record) {
    std::lock_guard guard(m_lock);
    m_eventRecords[sourceID] = std::move(record);
}

// The recordings must have been added before: a detector is passed over when its camera is not
// recorded yet or its recording has no event times. Null detectors and those without a camera are
// passed over as well.
void TQZTestPlayback::AddCameraDetectorEvents(const std::vector<IQZDataPtr>& detectors) {
    for (const IQZDataPtr& detector : detectors) {
        if (!detector) continue;
        const TGUID cameraID = detector->GetGUID("CameraID", TGUID{});
        if (cameraID == TGUID{}) continue;
        int32_t server = -1;
        std::vector<TUTCTime> times;
        {
            std::lock_guard guard(m_lock);
            // The search stops at the first server that records the camera, so a camera split over
            // two servers gets its detector's events on the one with the lower index.
            for (size_t i = 0; i < m_servers.size() && server < 0; ++i)
                if (auto it = m_servers[i].Cameras.find(cameraID); it != m_servers[i].Cameras.end()) {
                    server = int32_t(i);
                    times = it->second.Recording.EventTimes;
                }
        }
        if (server < 0 || times.empty()) continue;
        TQZTestEventRecord record;
        record.DetectorName = detector->GetString("DisplayName", "");
        // The record's own default stays in place when the detector names no class.
        record.DetectorClassName = detector->GetString("DetectorClass", record.DetectorClassName);
        record.EventType = "etAlarm";
        record.DetectorEventType = "detAlarm";
        record.MessageText = record.DetectorName + " alarm";
        record.SourceID = cameraID;
        record.HasImages = true;
        const TGUID detectorID = detector->GetGUID("DetectorID", TGUID{});
        // Called after the block above has released the lock, because both setters take it
        // themselves.
        AddEventSource(server, detectorID, std::move(times));
        SetEventRecord(detectorID, std::move(record));
    }
}

// Returns a copy of the planned frames, which for a growing recording includes those that lie in
// the future. An unknown camera gives an empty list, an unknown server throws.
std::vector<TQZTestRecordedFrame> TQZTestPlayback::Frames(int32_t serverIndex, const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    const auto& cameras = m_servers.at(size_t(serverIndex)).Cameras;
    auto it = cameras.find(cameraID);
    return it == cameras.end() ? std::vector<TQZTestRecordedFrame>{} : it->second.Frames;
}

IQZDataPtr TQZTestPlayback::FrameRecord(int32_t serverIndex, const TGUID& cameraID,
                                        const TQZTestRecordedFrame& frame) {
    std::shared_ptr<TQZTestRecordedVideo> video;
    {
        std::lock_guard guard(m_lock);
        // Only the pointer is fetched under the lock. Making the picture may encode a whole group,
        // which would otherwise stop the sender and the other requests. An unknown camera throws
        // here.
        video = m_servers.at(size_t(serverIndex)).Cameras.at(cameraID).Video;
    }
    return FrameRecordOf(cameraID, frame, *video, true);
}

std::vector<TQZTestPlayback::TRequest> TQZTestPlayback::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

std::vector<TQZTestPlayback::TRequest> TQZTestPlayback::Requests(const std::string& command) {
    std::vector<TRequest> found;
    // The loop runs over the copy that the other overload returns, so moving entries out of it
    // leaves the log itself untouched.
    for (TRequest& request : Requests())
        if (request.Command == command) found.push_back(std::move(request));
    return found;
}

void TQZTestPlayback::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}

// Counts only sessions that still exist and are connected. The list can hold ended ones for a
// while, as OnSession clears them out only when the next session comes.
int32_t TQZTestPlayback::SessionCount(int32_t serverIndex) {
    std::lock_guard guard(m_lock);
    int32_t count = 0;
    for (const TSessionPtr& state : m_sessions)
        if (state->Server == serverIndex)
            if (auto session = state->Session.lock(); session && session->IsConnected()) ++count;
    return count;
}

int32_t TQZTestPlayback::DatagramCount(int32_t serverIndex) {
    std::lock_guard guard(m_lock);
    return m_servers.at(size_t(serverIndex)).Datagrams;
}

// Refused attempts are included, since OnSession counts before it refuses.
int32_t TQZTestPlayback::SessionAttempts(int32_t serverIndex) {
    std::lock_guard guard(m_lock);
    return m_servers.at(size_t(serverIndex)).Attempts;
}

// A code other than 0 takes precedence over the text. An empty reason with code 0 lets sessions in
// again; those already open are not affected.
void TQZTestPlayback::SetRefuseSessions(int32_t serverIndex, std::string reason, int32_t code) {
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).RefuseReason = std::move(reason);
    m_servers.at(size_t(serverIndex)).RefuseCode = code;
}

// While on, windows go out without "Last", "EndInterval" and "NextTimeAfterReload", so the client
// is not told where a window ends.
void TQZTestPlayback::SetNeverSendLast(bool on) {
    std::lock_guard guard(m_lock);
    m_neverSendLast = on;
}

void TQZTestPlayback::SetHoldDatagrams(bool hold) {
    {
        std::lock_guard guard(m_lock);
        m_holdDatagrams = hold;
    }
    // Wakes the sender to go on at once. What clients allowed during the hold has gathered in
    // Allowed, so it goes out as one larger window.
    m_wake.notify_all();
}

void TQZTestPlayback::SetTimeLineDensity(bool on) {
    std::lock_guard guard(m_lock);
    m_density = on;
}

// Must be called without m_lock. The sessions are collected as shared pointers under the lock and
// stay alive while their connections are closed after it. Only the TCP connection goes down, with
// no goodbye at the session's level.
void TQZTestPlayback::CutSessions(int32_t serverIndex) {
    std::vector<std::shared_ptr<TQZSession>> sessions;
    {
        std::lock_guard guard(m_lock);
        for (const TSessionPtr& state : m_sessions)
            if (state->Server == serverIndex)
                if (auto session = state->Session.lock()) sessions.push_back(session);
    }
    for (const auto& session : sessions)
        if (IQZTCPPtr bundle = session->CurrentBundle())
            if (IQZTCPConnectionPtr tcp = bundle->GetConnection()) tcp->Socket()->Disconnect();
}

// Zero means no cut. The cut takes effect when a forward play is allowed past the time, and
// SenderLoop clears it once it has been used.
void TQZTestPlayback::SetCutSessionsAt(int32_t serverIndex, TUTCTime time) {
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).CutAt = time;
}

void TQZTestPlayback::SetKillServerAt(int32_t serverIndex, TUTCTime time) {
    std::lock_guard guard(m_lock);
    TServerState& server = m_servers.at(size_t(serverIndex));
    server.CutAt = time;
    // With this flag the sender stops the whole server at the cut instead of closing its
    // connections. A time of 0 takes back both the cut and the flag.
    server.KillAtCut = time != 0;
}

// With windows 2 and afterSending false the first forward window goes out and the second is lost
// with the connection; with true both go out before the cut. Windows of all the server's sessions
// count together.
void TQZTestPlayback::SetCutSessionsAfterWindows(int32_t serverIndex, int32_t windows, bool afterSending) {
    std::lock_guard guard(m_lock);
    TServerState& server = m_servers.at(size_t(serverIndex));
    server.CutAfterWindows = windows;
    server.CutAfterSending = afterSending;
    server.WindowsSent = 0;
}

void TQZTestPlayback::AddSplitRecording(const TQZTestRecording& recording, int32_t firstServer,
                                        int32_t secondServer, TUTCTime splitTime) {
    const int32_t step = std::max(recording.FrameStepMs, 1);
    // Rounded up, so a frame exactly at the split time belongs to the second part. With start 0
    // and steps of 200 ms, a split at 500 gives (500 + 199) / 200 = 3 frames (0, 200, 400) to the
    // first server and the second starts at 600.
    const int64_t before = splitTime <= recording.Start ? 0 : (splitTime - recording.Start + step - 1) / step;
    TQZTestRecording first = recording;
    // Limited to the recording's length while still in 64 bits, so a split time far after the end
    // cannot overflow the frame count.
    first.FrameCount = int32_t(std::min<int64_t>(before, recording.FrameCount));
    TQZTestRecording second = recording;
    second.Start = recording.Start + int64_t(first.FrameCount) * step;
    second.FrameCount = recording.FrameCount - first.FrameCount;
    // A part without frames is not added, so that server does not know the camera as one of its
    // own.
    if (first.FrameCount > 0) AddRecording(firstServer, first);
    if (second.FrameCount > 0) AddRecording(secondServer, second);
}

// Besides a command's name, the name followed by ".ImageByTime" is understood: it fails only
// requests carrying "ImageByTime" and leaves the others of that command working.
void TQZTestPlayback::SetFailCommand(const std::string& command, bool fail) {
    std::lock_guard guard(m_lock);
    if (fail)
        m_failing.insert(command);
    else
        m_failing.erase(command);
}

void TQZTestPlayback::SetHoldAnswers(const std::string& command, bool hold) {
    std::vector<std::function<void()>> release;
    {
        std::lock_guard guard(m_lock);
        if (hold) {
            m_holds.insert(command);
            return;
        }
        m_holds.erase(command);
        // The answers are moved out in arrival order and run only after the lock is released,
        // because each takes it again. They are worked out at that moment, so they see the session
        // as it is at the release and not as it was when the request came.
        for (auto it = m_held.begin(); it != m_held.end();)
            if (it->first == command) {
                release.push_back(std::move(it->second));
                it = m_held.erase(it);
            } else {
                ++it;
            }
    }
    for (auto& answer : release)
        answer();
}

int32_t TQZTestPlayback::HeldCount(const std::string& command) {
    std::lock_guard guard(m_lock);
    return int32_t(
        std::count_if(m_held.begin(), m_held.end(), [&](const auto& held) { return held.first == command; }));
}

// Zero or less answers at once. A command that is also held ignores its delay, as OnRequest looks
// at the hold first.
void TQZTestPlayback::SetAnswerDelay(const std::string& command, int32_t ms) {
    std::lock_guard guard(m_lock);
    m_delays[command] = ms;
}

void TQZTestPlayback::SetFlood(int32_t serverIndex, int32_t bytes) {
    m_floodBytes = 0;
    // The previous flooder must have ended before m_flooder is assigned again: assigning to a
    // std::thread that is still joinable ends the program.
    if (m_flooder.joinable()) m_flooder.join();
    if (bytes <= 0) return;
    m_floodServer = serverIndex;
    m_floodBytes = bytes;
    // Sends the frames of one camera round and round to all the server's sessions, outside any
    // play window and regardless of what clients allowed.
    m_flooder = std::thread([this, serverIndex] {
        SetCurrentThreadName("TQZTestPlayback.Flood");
        TCamera camera;
        {
            std::lock_guard guard(m_lock);
            const auto& cameras = m_servers.at(size_t(serverIndex)).Cameras;
            if (cameras.empty()) return;
            // A copy, so the lock is not held while frames are made. It shares the video but not
            // the frame table, and a recording replaced later does not change a running flood.
            camera = cameras.begin()->second;
        }
        size_t next = 0;
        // The size is read again in each round, so a zero written by SetFlood or the destructor
        // ends the loop after the datagram in hand.
        while (const int32_t bytes = m_floodBytes.load()) {
            IQZDataPtr datagram = CreateQZData();
            IQZDataPtr items = datagram->SetNewQZData("Items");
            TUTCTime time = 0;
            for (int32_t i = 0; i < kRecordsPerDatagram && !camera.Frames.empty(); ++i) {
                const TQZTestRecordedFrame& frame = camera.Frames[next++ % camera.Frames.size()];
                items->AddQZData(FrameRecordOf(camera.Recording.CameraID, frame, *camera.Video, true));
                time = frame.Time;
            }
            datagram->SetUTCTime("Time", time);
            const std::vector<uint8_t> padding(size_t(bytes), 0x33);
            datagram->SetRawDataFromBuffer("Padding", padding.data(), bytes);
            // False means that no session took the datagram. The short sleep then keeps the loop
            // from spinning until a client connects.
            if (SendDatagram(serverIndex, datagram))
                ++m_floodSent;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

bool TQZTestPlayback::SendDatagram(int32_t serverIndex, const IQZDataPtr& data) {
    std::vector<std::shared_ptr<TQZSession>> sessions;
    {
        std::lock_guard guard(m_lock);
        for (const TSessionPtr& state : m_sessions)
            if (state->Server == serverIndex)
                if (auto session = state->Session.lock(); session && session->IsConnected())
                    sessions.push_back(session);
    }
    // A session can close between the check and the send (its client going away): it is skipped, as
    // the sender thread does.
    int32_t sent = 0;
    // Sent without the lock, so a slow send does not block the requests. One failed session does
    // not keep the datagram from the others.
    for (const auto& session : sessions) {
        try {
            session->SendDatagramAsUser(session->UserID(), kPlaybackKey, data);
            ++sent;
        } catch (const EQZCommNotConnected&) {
        }
    }
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).Datagrams += sent;
    return sent > 0;
}

void TQZTestPlayback::Record(int32_t server, const std::string& command, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    // The log stops growing at 100000 entries and later requests are not recorded, so a long test
    // has to call ClearRequests in time.
    if (m_requests.size() < 100000) m_requests.push_back({server, command, data});
}

IQZDataPtr TQZTestPlayback::OnSession(int32_t server, const std::shared_ptr<TQZSession>& session,
                                      TQZSessionHandlers& handlers) {
    auto state = std::make_shared<TSessionState>();
    {
        std::lock_guard guard(m_lock);
        TServerState& serverState = m_servers.at(size_t(server));
        ++serverState.Attempts;
        // Either exception leaves before the session is entered in the list, so a refused session
        // is not counted by SessionCount and gets no datagrams.
        if (serverState.RefuseCode != 0)
            throw QZException(serverState.RefuseCode, {TVarRecArg("\r\nPlaybackManager")});
        if (!serverState.RefuseReason.empty()) throw EQZCommunication(serverState.RefuseReason);
        state->Server = server;
        // Held weakly: the handlers set below own the state, and a strong pointer back to the
        // session would let the two keep each other alive.
        state->Session = session;
        std::erase_if(m_sessions, [](const TSessionPtr& s) { return s->Session.expired(); });
        m_sessions.push_back(state);
    }
    handlers.OnRequest = [this, state](const IQZRequestPtr& request) { OnRequest(state, request); };
    handlers.OnDatagram = [this, state](const IQZDatagramPtr& datagram) { OnDatagram(state, datagram); };
    return nullptr;
}

void TQZTestPlayback::OnRequest(const TSessionPtr& state, const IQZRequestPtr& request) {
    const std::string command = request->GetCommand();
    // Logged on arrival, before a hold, a delay or a failure, so a test sees a request that has
    // not been answered yet.
    Record(state->Server, command, request->GetData());
    int32_t delay = 0;
    bool held = false;
    {
        std::lock_guard guard(m_lock);
        if (auto it = m_delays.find(command); it != m_delays.end()) delay = it->second;
        held = m_holds.count(command) > 0;
    }
    // Used in three ways: at once, after a delay on a thread of its own, or when the hold is
    // released. It holds the state and the request itself, so both outlive this call.
    auto answer = [this, state, command, request] {
        try {
            request->SendResponse(Answer(state, command, request->GetData()));
        } catch (const std::exception& e) {
            try {
                // An exception from Answer, such as a failure set by a test, becomes the client's
                // error response. Sending that can fail too when the client has gone; this is only
                // logged, since nothing above a delayed answer's thread would catch it.
                request->SendError(e);
            } catch (const std::exception& sendError) {
                DebugPrintProcException(sendError);
            }
        }
    };
    if (held) {
        std::lock_guard guard(m_lock);
        m_held.emplace_back(command, answer);
        return;
    }
    if (delay <= 0) {
        answer();
        return;
    }
    std::lock_guard guard(m_lock);
    // Each delayed answer gets its own thread, so later requests are not held up and can be
    // answered first. The threads are joined only in the destructor.
    m_delayed.emplace_back([answer, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        answer();
    });
}

bool TQZTestPlayback::Enabled(const TSessionState& state, const TGUID& id) const {
    return Has(state.SubDevices, id) && !Has(state.Disabled, id);
}

IQZDataPtr TQZTestPlayback::Answer(const TSessionPtr& statePtr, const std::string& command,
                                   const IQZDataPtr& data) {
    // Held for the whole answer, because LocateItems and StepItems read the server table and the
    // session's state without locking.
    std::lock_guard guard(m_lock);
    TSessionState& state = *statePtr;
    const bool imageByTime = data && data->Exists("ImageByTime");
    if (m_failing.count(command) || (imageByTime && m_failing.count(command + ".ImageByTime")))
        throw EQZCommunication(Format("Test failure of %s", {command}));
    IQZDataPtr answer = CreateQZData();
    if (command == "OpenPlayback") {
        // Only remembers the position. An "AddSubDevice" with "NeedLocate" uses it later, so
        // opening has to come first for that locate to find the right time.
        state.Time = TimeOf(data, "Time", 0);
    } else if (command == "AddSubDevice") {
        const TGUID id = data->GetGUID("SubDeviceID", GUID_NULL);
        // A sub-device listed twice would get each of its records twice.
        if (!Has(state.SubDevices, id)) state.SubDevices.push_back(id);
        if (data->GetBoolean("NeedLocate", false)) {
            // A copy of the session with just the new sub-device and nothing disabled, so the
            // answer brings its pictures alone and the session's own lists stay as they are.
            TSessionState only = state;
            only.SubDevices = {id};
            only.Disabled.clear();
            answer = LocateItems(only, state.Time, false, true);
        }
    } else if (command == "RemoveSubDevice") {
        std::erase(state.SubDevices, data->GetGUID("SubDeviceID", GUID_NULL));
    } else if (command == "LocateBackward") {
        const TUTCTime t = TimeOf(data, "Time", 0);
        // A locate without the list is one of every sub-device: what a step had left disabled (a channel
        // unticked then) is enabled again, or a channel ticked again stayed without pictures and its play
        // ended at once for want of records.
        if (data->Exists("DisabledDevices"))
            state.Disabled = GUIDsOf(data, "DisabledDevices");
        else if (!data->Exists("ImageByTime"))
            state.Disabled.clear();
        if (const IQZDataPtr image = FindQZData(data, "ImageByTime")) {
            const bool withFrame = image->GetBoolean("WriteFrameData", false);
            // A picture by time is a side question: it changes neither the session's position nor
            // a running play, and brings just the one frame per camera.
            answer = LocateItems(state, t, true, withFrame);
        } else {
            state.Time = t;
            // A real locate ends a running play, so the sender stops giving out frames from the
            // old position.
            state.Playing = false;
            answer = LocateItems(state, t, false, true);
        }
    } else if (command == "StepForward" || command == "StepBackward") {
        // The list is replaced at each step; a step without one enables all sub-devices again.
        state.Disabled = GUIDsOf(data, "DisabledDevices");
        bool noMore = false;
        answer = StepItems(state, TimeOf(data, "ReferenceTime", 0), command == "StepForward",
                           FindQZData(data, "ItemsInCache"), noMore);
        // Set only when no enabled sub-device has anything further in this direction; one that has
        // is enough to keep it away.
        if (noMore) answer->SetBoolean("NoMoreData", true);
    } else if (command == "PlayForward" || command == "PlayBackward") {
        // Remembered to tell this play's "PlaybackStep" datagrams from those of an earlier play.
        state.PlaybackID = data->GetInteger("PlaybackID", 0);
        state.Forward = command == "PlayForward";
        state.Playing = true;
        // Both ends at the reference time make an empty window, so nothing goes out until the
        // first "PlaybackStep" moves Allowed.
        state.SentTo = state.Allowed = TimeOf(data, "ReferenceTime", 0);
        // Emptied so that each camera's first frames in this play start from a key frame again.
        state.Started.clear();
    } else if (command == "Stop") {
        state.Playing = false;
        state.Time = TimeOf(data, "Time", 0);
    } else if (command != "SetBandwithLimit" && command != "SetMotionInfo") {
        // "SetBandwithLimit" and "SetMotionInfo" have no effect here and get the empty answer;
        // other commands not handled above are refused.
        throw EQZCommunication(QZTestUnknownRequest(Format("Unknown command (%s)", {command})));
    }
    // Only a playing session gives the sender something to send: a step or a locate must not wake it.
    if (state.Playing) m_wake.notify_all();
    return answer;
}

void TQZTestPlayback::OnDatagram(const TSessionPtr& state, const IQZDatagramPtr& datagram) {
    IQZDataPtr data = datagram->GetData();
    const std::string command = datagram->GetCommand();
    Record(state->Server, command, data);
    if (command != "PlaybackStep" || !data) return;
    {
        std::lock_guard guard(m_lock);
        // A step still under way from an earlier play must not open the window of the present one.
        // A datagram without "PlaybackID" counts as -1.
        if (data->GetInteger("PlaybackID", -1) != state->PlaybackID) return;
        // Without a time the window stays as it is.
        state->Allowed = TimeOf(data, "Time", state->Allowed);
    }
    m_wake.notify_all();
}

// The records at or before t for the enabled sub-devices; the caller holds m_lock. With imageOnly
// each camera gives the one frame found. Otherwise it gives the group up to that frame, so the
// client can decode it, or a record without recording.
IQZDataPtr TQZTestPlayback::LocateItems(const TSessionState& state, TUTCTime t, bool imageOnly,
                                        bool withFrame) {
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr items = answer->SetNewQZData("Items");
    const TServerState& server = m_servers.at(size_t(state.Server));
    for (const TGUID& id : state.SubDevices) {
        if (!Enabled(state, id)) continue;
        if (auto camera = server.Cameras.find(id); camera != server.Cameras.end()) {
            const auto frames = RecordedFrames(camera->second.Recording, camera->second.Frames, GetUTCNow());
            // Finds the first frame later than t, so a frame stamped exactly t is the one located.
            auto after = std::upper_bound(frames.begin(), frames.end(), t,
                                          [](TUTCTime time, const auto& frame) { return time < frame.Time; });
            // A recording that goes on is in a pause also while the pause lasts, before a frame after it is
            // recorded: the frame it records next tells. At the end of what is recorded so far a time just
            // past the last frame (within the tolerance) still finds that frame.
            const auto& planned = camera->second.Frames;
            // The recorded frames are the first part of the planned ones, so the same offset leads
            // to the frame that follows.
            const auto next = planned.begin() + (after - frames.begin());
            // With frames at 10000 and 130200, a locate at 10900 still finds the first, and one at
            // 11500 lies in the pause. After the last planned frame there is no next one, so that
            // frame is found however late the time is.
            const bool inGap = after != frames.begin() && next != planned.end() &&
                               t - std::prev(after)->Time > kGapTolerance && t < next->Time;
            if (after == frames.begin() || inGap) {
                if (!imageOnly) items->AddQZData(NoRecording(id));
                continue;
            }
            const auto located = std::prev(after);
            auto first = located;
            if (!imageOnly)
                while (first != frames.begin() && !first->KeyFrame)
                    --first;
            for (auto it = first; it <= located; ++it) {
                items->AddQZData(FrameRecordOf(id, *it, *camera->second.Video, withFrame));
            }
        } else if (auto source = server.Events.find(id); source != server.Events.end()) {
            const auto& times = source->second;
            auto after = std::upper_bound(times.begin(), times.end(), t);
            // Unlike a camera, an event source with nothing at or before the time adds no record.
            if (after != times.begin()) items->AddQZData(EventRecord(id, *std::prev(after)));
        } else if (!imageOnly &&
                   std::any_of(m_servers.begin(), m_servers.end(),
                               [&](const TServerState& other) { return other.Cameras.count(id) > 0; })) {
            // A camera the site records on another server: none here. The client hears of a stretch
            // without recording from the site's first server only.
            items->AddQZData(NoRecording(id));
        }
    }
    return answer;
}

// The caller holds m_lock. The session's position is not moved: the time to step from comes with
// each request.
IQZDataPtr TQZTestPlayback::StepItems(const TSessionState& state, TUTCTime t, bool forward,
                                      const IQZDataPtr& cached, bool& noMore) {
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr items = answer->SetNewQZData("Items");
    const TServerState& server = m_servers.at(size_t(state.Server));
    noMore = true;
    for (const TGUID& id : state.SubDevices) {
        if (!Enabled(state, id)) continue;
        if (auto camera = server.Cameras.find(id); camera != server.Cameras.end()) {
            const auto frames = RecordedFrames(camera->second.Recording, camera->second.Frames, GetUTCNow());
            // Strict on both sides: forward the first frame later than t, backward, after the
            // decrement below, the last one earlier than t. A frame at t itself is the one already
            // shown and is not the result.
            auto it =
                forward
                    ? std::upper_bound(frames.begin(), frames.end(), t,
                                       [](TUTCTime time, const auto& frame) { return time < frame.Time; })
                    : std::lower_bound(frames.begin(), frames.end(), t,
                                       [](const auto& frame, TUTCTime time) { return frame.Time < time; });
            if (forward ? it == frames.end() : it == frames.begin()) continue;
            if (!forward) --it;
            noMore = false;
            // Backward, the frame at or before the time is the one the client shows: the frame before it is
            // the step's target, so it comes too (with its group), or the client never learns a previous
            // frame and cannot step.
            auto first = it;
            // With a key frame at 1000 and predicted frames at 1200, 1400 and 1600, a step back
            // from 1600 finds 1400, goes on to 1200 and from there to the key frame, and sends
            // 1000, 1200 and 1400. At the recording's first frame there is none before it, and
            // that frame goes alone.
            if (!forward) {
                if (first != frames.begin()) --first;
                while (first != frames.begin() && !first->KeyFrame)
                    --first;
            } else if (!first->KeyFrame && !HoldsFrameBefore(cached, id, *first)) {
                // Forward, a predicted frame decodes only after the frames it is predicted from: a client
                // whose cache lacks the frame before it (emptied by a stop, or never told) gets its group
                // from the key frame on, as a locate would bring it.
                while (first != frames.begin() && !first->KeyFrame)
                    --first;
            }
            for (auto f = first; f <= it; ++f)
                items->AddQZData(FrameRecordOf(id, *f, *camera->second.Video, true));
        } else if (auto source = server.Events.find(id); source != server.Events.end()) {
            const auto& times = source->second;
            auto it = forward ? std::upper_bound(times.begin(), times.end(), t)
                              : std::lower_bound(times.begin(), times.end(), t);
            if (forward ? it == times.end() : it == times.begin()) continue;
            if (!forward) --it;
            noMore = false;
            // Backward, the latest event before the time: the one a step back goes to. (The event the client
            // shows may lie before the time too; it is that event, not one before it.)
            items->AddQZData(EventRecord(id, *it));
        }
    }
    return answer;
}

IQZDataPtr TQZTestPlayback::TimeLineAnswer(const IQZDataPtr& request) {
    // At least 1, as the pixel of a time is found by dividing by it.
    const int64_t msPerPixel = std::max<int64_t>(1, request->GetInteger("MilliSecondsPerPixel", 1000));
    IQZDataPtr asked = request->GetAsQZData("SubDevices");
    IQZDataPtr answer = CreateQZData();
    // Taken once, so all sub-devices of the answer end at the same moment.
    const TUTCTime now = GetUTCNow();
    std::lock_guard guard(m_lock);
    for (int32_t i = 0; i < asked->GetCount(); ++i) {
        if (asked->GetDataTypeByIndex(i) != dtQZData) continue;
        const std::string name = asked->GetName(i);
        IQZDataPtr entry = asked->GetQZDataByIndex(i);
        const TGUID id = NameToGUID(name);
        const TUTCTime start = entry->GetUTCTime("StartTime", 0);
        // Bounds the buffers made from a number the client sends; a negative count becomes 0 and
        // gives empty data.
        const int32_t pixels = std::clamp(entry->GetInteger("PixelCount", 0), 0, 65535);
        const TUTCTime end = start + pixels * msPerPixel;
        std::vector<uint8_t> density(size_t(pixels), 0);
        std::vector<uint8_t> kinds;
        // The last whole second counted in each pixel (density by seconds).
        std::vector<TUTCTime> lastSecond(m_density ? size_t(pixels) : 0,
                                         std::numeric_limits<TUTCTime>::min());
        const auto mark = [&](TUTCTime t) {
            // The start belongs to the strip and the end does not, which keeps the pixel index
            // below the count.
            if (t < start || t >= end) return;
            const size_t pixel = size_t((t - start) / msPerPixel);
            if (!m_density) {
                density[pixel] = 1;
                return;
            }
            const TUTCTime second = t / 1000;
            // Comparing with the last second is enough because frames come in ascending time. At
            // 200 ms a frame, five frames of one second add 3 once, so a fully recorded pixel of
            // 60 s reaches 180 and one of 90 s stops at 255.
            if (lastSecond[pixel] == second) return;
            lastSecond[pixel] = second;
            density[pixel] = uint8_t(std::min(255, density[pixel] + 3));
        };
        // Whichever server is asked, all of them are looked through, so a recording split over two
        // servers fills the same strip of pixels.
        for (const TServerState& server : m_servers) {
            if (auto camera = server.Cameras.find(id); camera != server.Cameras.end()) {
                const auto frames = RecordedFrames(camera->second.Recording, camera->second.Frames, now);
                auto first =
                    std::lower_bound(frames.begin(), frames.end(), start,
                                     [](const auto& frame, TUTCTime time) { return frame.Time < time; });
                for (auto it = first; it != frames.end() && it->Time < end; ++it)
                    mark(it->Time);
                const auto& events = camera->second.Recording.EventTimes;
                if (!events.empty()) {
                    kinds.assign(size_t(pixels), 0);
                    for (TUTCTime t : events) {
                        if (t < start || t >= end || t > now) continue;
                        const size_t pixel = size_t((t - start) / msPerPixel);
                        kinds[pixel] = 1;
                        // A moment with an event is shown even where no frame was recorded; a
                        // higher density stays.
                        density[pixel] = std::max<uint8_t>(density[pixel], 1);
                    }
                }
            }
            // An event lasts a moment, not the seconds a density counts: a pixel of an event source that
            // holds one is as dense as a fully recorded pixel, of the alarm kind, so the timeline shows it at
            // every zoom.
            if (auto source = server.Events.find(id); source != server.Events.end())
                for (TUTCTime t : source->second) {
                    if (t < start || t >= end || t > now) continue;
                    const size_t pixel = size_t((t - start) / msPerPixel);
                    if (kinds.empty()) kinds.assign(size_t(pixels), 0);
                    kinds[pixel] = 1;
                    // For 60000 ms per pixel this is 60 * 3 = 180, what the counting of seconds
                    // above reaches for a full pixel. Below one second per pixel the division
                    // gives 0, and the lower bound makes it 1.
                    density[pixel] =
                        uint8_t(std::min<int64_t>(255, std::max<int64_t>(1, msPerPixel / 1000 * 3)));
                }
        }
        // Each sub-device asked for gets an entry, an unknown one with all pixels empty.
        // "EventTypeData" comes only with those that have events to mark.
        IQZDataPtr item = answer->SetNewQZData(name);
        item->SetRawDataFromBuffer("Data", density.data(), int32_t(density.size()));
        if (!kinds.empty()) item->SetRawDataFromBuffer("EventTypeData", kinds.data(), int32_t(kinds.size()));
    }
    return answer;
}

IQZDataPtr TQZTestPlayback::EventProcedure(int32_t serverIndex, const IQZDataPtr& request, bool before) {
    const TUTCTime t = TimeOf(request, "Time", 0);
    const int32_t count = request ? request->GetInteger("EventCount", 0) : 0;
    // Only the sources listed are searched, so a request without "SubDevices" finds no events.
    const std::vector<TGUID> sources = GUIDsOf(request, "SubDevices");
    std::vector<std::pair<TUTCTime, TGUID>> found;
    std::map<TGUID, TQZTestEventRecord, TGUIDLess> records;
    {
        std::lock_guard guard(m_lock);
        // Copied under the lock, so the records can be built after it is released.
        records = m_eventRecords;
        for (const auto& [id, times] : m_servers.at(size_t(serverIndex)).Events)
            if (Has(sources, id))
                for (TUTCTime time : times)
                    if (before ? time < t : time > t) found.emplace_back(time, id);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Nearest first when looking back, so that the cut to the count keeps the events closest to t.
    // With events at 10, 20, 30 and 40, two before 35 are 30 and 20, and two after 15 are 20 and
    // 30. An event at t itself is in neither answer.
    if (before) std::reverse(found.begin(), found.end());
    // A missing count is 0 and gives no events; a negative one lifts the limit.
    if (count >= 0 && int32_t(found.size()) > count) found.resize(size_t(count));
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr events = answer->SetNewQZData("Events");
    for (const auto& [time, id] : found) {
        if (auto record = records.find(id); record != records.end()) {
            TQZTestEventRecord full = record->second;
            // The stored record serves all events of its source, so the site, the detector and the
            // time are filled in on a copy.
            full.SiteID = m_site.SiteID();
            full.DetectorID = id;
            full.EventTime = time;
            events->AddQZData(full.Build());
            continue;
        }
        IQZDataPtr event = CreateQZData();
        event->SetGUID("SiteID", m_site.SiteID());
        event->SetGUID("DetectorID", id);
        event->SetUTCTime("EventTime", time);
        events->AddQZData(event);
    }
    return answer;
}

// Takes the span between what was sent and what the client allows, and moves SentTo on; the caller
// holds m_lock. An empty result means that nothing is due. Otherwise there is at least one
// datagram, and windowEnd tells whether the last one may close the window for the client.
std::vector<IQZDataPtr> TQZTestPlayback::NextDatagrams(TSessionState& state, bool windowEnd) {
    std::vector<IQZDataPtr> datagrams;
    if (!state.Playing) return datagrams;
    if (state.Forward ? state.Allowed <= state.SentTo : state.Allowed >= state.SentTo) return datagrams;
    const TUTCTime low = state.Forward ? state.SentTo : state.Allowed;
    const TUTCTime high = state.Forward ? state.Allowed : state.SentTo;
    const auto inWindow = [&](TUTCTime time) {
        // The end already sent is left out and the allowed end is included, so neighbouring
        // windows neither repeat nor miss a time. Forward from 1000 to 3000 and then to 5000, a
        // frame at 3000 goes out with the first window only.
        return state.Forward ? (time > low && time <= high) : (time >= low && time < high);
    };
    const TServerState& server = m_servers.at(size_t(state.Server));
    // (sort key, record): forward in time order; backward whole groups of pictures, the latest group first.
    std::vector<std::pair<std::pair<TUTCTime, TUTCTime>, IQZDataPtr>> records;
    TUTCTime nextAfter = 0;
    bool more = false;
    TUTCTime sentTo = state.Allowed;
    for (const TGUID& id : state.SubDevices) {
        if (!Enabled(state, id)) continue;
        if (auto camera = server.Cameras.find(id); camera != server.Cameras.end()) {
            const auto& frames = camera->second.Frames;
            // A recording that goes on has nothing beyond a little ahead of now yet.
            const TUTCTime recordedTo = camera->second.Recording.GrowsWithTime
                                            ? GetUTCNow() + kPlayAhead
                                            : std::numeric_limits<TUTCTime>::max();
            // Backward, the group the window starts in goes out whole, from its key frame on; so does the
            // group of a camera's first frames in a forward play: the client keeps no key frame across a play
            // request, and the frames after the play's time are predicted from the ones before it.
            TUTCTime cameraLow = low;
            if (state.Forward && !Has(state.Started, id)) {
                auto first = std::find_if(frames.begin(), frames.end(),
                                          [&](const TQZTestRecordedFrame& f) { return f.Time > low; });
                if (first != frames.end() && first->Time <= high && first->Time <= recordedTo) {
                    // One less than the key frame's time, because the test below wants frames
                    // later than cameraLow. For a play from 1500 whose first frame at 1600 belongs
                    // to the key frame at 1000, this gives 999, and the key frame goes out too.
                    if (!first->KeyFrame) cameraLow = std::min(low, first->KeyTime - 1);
                    // Marked only once a frame falls into a window, so a camera that is in a pause
                    // at the play's start still gets its key frame when the pause is over.
                    state.Started.push_back(id);
                }
            }
            if (!state.Forward) {
                auto first = std::find_if(frames.begin(), frames.end(),
                                          [&](const TQZTestRecordedFrame& f) { return f.Time >= low; });
                if (first != frames.end() && first->Time < high && !first->KeyFrame)
                    cameraLow = std::min(low, first->KeyTime);
                // The group begun in this window goes out down to its key frame, below what the
                // client allowed. Remembering that lower time keeps those frames from going out
                // twice.
                sentTo = std::min(sentTo, cameraLow);
            }
            for (const TQZTestRecordedFrame& f : frames) {
                if (f.Time > recordedTo) {
                    if (state.Forward && (!more || f.Time < nextAfter)) nextAfter = f.Time;
                    // A forward play of a recording that goes on is not at its end, so this keeps
                    // "NoMoreData" from being set.
                    if (state.Forward) more = true;
                    break;
                }
                const bool in = state.Forward ? f.Time > cameraLow && f.Time <= high
                                              : (f.Time >= cameraLow && f.Time < high);
                if (in) {
                    IQZDataPtr record = FrameRecordOf(id, f, *camera->second.Video, true);
                    // Backward, the negated key time puts later groups first while the frames
                    // inside a group stay ascending, as decoding needs: groups at 1000 and 2000
                    // come as 2000, 2200, 1000, 1200.
                    const auto key =
                        state.Forward ? std::pair{f.Time, f.Time} : std::pair{-f.KeyTime, f.Time};
                    records.emplace_back(key, record);
                } else if (state.Forward ? f.Time > high : f.Time < cameraLow) {
                    // Keeps the nearest frame beyond the window over all cameras: the earliest
                    // when playing forward, the latest when playing backward. Until the first is
                    // found, nextAfter holds no usable time.
                    if (!more || (state.Forward ? f.Time < nextAfter : f.Time > nextAfter))
                        nextAfter = f.Time;
                    more = true;
                }
            }
        } else if (auto source = server.Events.find(id); source != server.Events.end()) {
            for (TUTCTime time : source->second)
                if (inWindow(time))
                    records.emplace_back(state.Forward ? std::pair{time, time} : std::pair{-time, time},
                                         EventRecord(id, time));
        }
    }
    // Stable, so records with the same key stay in the order of the session's sub-devices.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Runs once even without records: an empty window still needs a datagram that tells the client
    // how far it has been served.
    for (size_t at = 0; at < records.size() || datagrams.empty(); at += kRecordsPerDatagram) {
        IQZDataPtr datagram = CreateQZData();
        IQZDataPtr items = datagram->SetNewQZData("Items");
        const size_t end = std::min(records.size(), at + kRecordsPerDatagram);
        for (size_t i = at; i < end; ++i)
            items->AddQZData(records[i].second);
        datagram->SetUTCTime("Time",
                             end > at ? records[end - 1].second->GetUTCTime("TimeStamp", 0) : state.Allowed);
        datagrams.push_back(datagram);
        if (end >= records.size()) break;
    }
    IQZDataPtr last = datagrams.back();
    // Replaces the last record's time, so the client counts the whole window as served even when
    // its last stretch held no frames.
    last->SetUTCTime("Time", state.Allowed);
    if (!more) last->SetBoolean("NoMoreData", true);
    if (!m_neverSendLast && windowEnd) {
        last->SetBoolean("Last", true);
        last->SetUTCTime("EndInterval", state.Allowed);
        // Gives the client the time of the nearest frame past the window, for example the first
        // one after a pause.
        if (more) last->SetUTCTime("NextTimeAfterReload", nextAfter);
    }
    state.SentTo = state.Forward ? state.Allowed : sentTo;
    return datagrams;
}

void TQZTestPlayback::SenderLoop() {
    SetCurrentThreadName("TQZTestPlayback.Sender");
    // Held throughout except while waiting and while sending, so each round sees one consistent
    // state of the sessions and switches.
    std::unique_lock guard(m_lock);
    while (!m_stopping) {
        if (m_holdDatagrams) {
            m_wake.wait_for(guard, std::chrono::milliseconds(50));
            continue;
        }
        std::vector<std::pair<std::shared_ptr<TQZSession>, std::vector<IQZDataPtr>>> batches;
        std::set<int32_t> cuts;
        std::set<int32_t> kills;
        for (const TSessionPtr& state : m_sessions) {
            auto session = state->Session.lock();
            if (!session) continue;
            TServerState& server = m_servers.at(size_t(state->Server));
            // Once a kill or a counted cut is due on a server, its remaining sessions get nothing
            // more in this round.
            if (cuts.count(state->Server) && (server.KillAtCut || server.CutAfterWindows != 0)) continue;
            // A planned cut: the window goes out as far as the cut's time and no further.
            const TUTCTime allowed = state->Allowed;
            const bool cut = server.CutAt != 0 && state->Playing && state->Forward && allowed > server.CutAt;
            if (cut) {
                // The client's limit is lowered for this round only. When more than the cut's time
                // has gone out already, the window becomes empty and the connection is cut without
                // further frames.
                state->Allowed = std::max(server.CutAt, state->SentTo);
                cuts.insert(state->Server);
                if (server.KillAtCut) kills.insert(state->Server);
            }
            // A cut after a count of windows: a forward window that is due counts.
            const bool windowDue =
                server.CutAfterWindows != 0 && state->Playing && state->Forward && allowed > state->SentTo;
            // The counter rises only for due windows, as the second test is not reached otherwise;
            // a round with nothing to send does not use up the count.
            if (windowDue && ++server.WindowsSent >= server.CutAfterWindows) {
                cuts.insert(state->Server);
                if (!server.CutAfterSending) continue; // that window never goes out
            }
            // A window shortened by a cut goes out without "Last", so the client cannot take it
            // for complete.
            std::vector<IQZDataPtr> datagrams = NextDatagrams(*state, !cut);
            state->Allowed = allowed;
            if (datagrams.empty()) continue;
            server.Datagrams += int32_t(datagrams.size());
            batches.emplace_back(session, std::move(datagrams));
        }
        for (int32_t server : cuts) {
            TServerState& state = m_servers.at(size_t(server));
            // A cut happens once: the condition that led to it is cleared, so a client that
            // connects again is served normally.
            if (state.CutAfterWindows != 0 && state.WindowsSent >= state.CutAfterWindows)
                state.CutAfterWindows = 0;
            else
                state.CutAt = 0;
            state.KillAtCut = false;
        }
        if (!batches.empty() || !cuts.empty()) {
            // Released for sending and cutting: CutSessions takes the lock itself, and requests
            // can be answered meanwhile. The batches hold shared pointers, so the sessions live
            // until their datagrams are through.
            guard.unlock();
            for (auto& [session, datagrams] : batches)
                for (const IQZDataPtr& datagram : datagrams) {
                    try {
                        session->SendDatagramAsUser(session->UserID(), kPlaybackKey, datagram);
                    } catch (const std::exception& e) {
                        DebugPrintProcException(e);
                    }
                }
            // After the sends, so what belongs before the cut is handed over first.
            for (int32_t server : cuts)
                if (kills.count(server))
                    m_site.StopServer(server);
                else
                    CutSessions(server);
            guard.lock();
            // No wait here, since clients may have allowed more while the lock was released.
            continue;
        }
        // The time limit lets a change that wakes nobody, such as a newly set cut, be noticed
        // within 50 ms.
        m_wake.wait_for(guard, std::chrono::milliseconds(50));
    }
}

std::vector<TQZTestAlarmQueryEvent> DefaultTestFaceEvents(TUTCTime now) {
    // Reaches back to the same start as the recordings of AddDefaultTestRecordings.
    return SyntheticFaceEvents(now, now - kQZTestRecordedSpan);
}

void AddDefaultTestRecordings(TQZTestPlayback& playback, const std::vector<TQZTestCamera>& cameras,
                              const std::vector<TGUID>& serverIDs,
                              const std::vector<std::pair<TGUID, std::string>>& eventSources, TUTCTime now) {
    constexpr int32_t kStepMs = 200;
    // Frames every 20 minutes, then a pause of 2 minutes; six hours of frames (the recording goes on).
    constexpr int32_t kFramesBetweenGaps = 20 * 60 * 1000 / kStepMs;
    constexpr int32_t kFrameCount = 6 * 3600 * 1000 / kStepMs;
    const TUTCTime start = now - kQZTestRecordedSpan;
    int32_t n = 0;
    for (const TQZTestCamera& camera : cameras) {
        // Counts cameras that are passed over as well, so a camera's pauses and events depend only
        // on its place in the list.
        ++n;
        const auto server = std::find(serverIDs.begin(), serverIDs.end(), camera.RegisteredServerID);
        // A camera whose server is not among those given gets no recording.
        if (server == serverIDs.end()) continue;
        TQZTestRecording recording;
        recording.CameraID = camera.CameraID;
        recording.Format = TestStreamFormatOfCodec(camera.Codec);
        // Drawn as live: the camera's name and hue, each frame's recorded time and number.
        recording.Name = camera.Name;
        recording.Tint = TestCameraTint(camera.CameraID);
        // A camera that states no size is recorded at 320 x 240.
        recording.Width = camera.Width > 0 ? camera.Width : 320;
        recording.Height = camera.Height > 0 ? camera.Height : 240;
        recording.Start = start;
        recording.FrameCount = kFrameCount;
        recording.FrameStepMs = kStepMs;
        recording.GrowsWithTime = true;
        // Each camera pauses at its own times.
        for (int32_t at = kFramesBetweenGaps * n / 4; at < kFrameCount; at += kFramesBetweenGaps)
            recording.GapsAfter[at] = 2 * 60 * 1000;
        // Only every other camera has events, ten minutes apart, the first camera's from 1 minute
        // after the start and the third's from 3. AddCameraDetectorEvents later takes its
        // detectors' events from these times.
        if (n % 2 == 1)
            for (TUTCTime t = start + n * 60 * 1000; t < now; t += 10 * 60 * 1000)
                recording.EventTimes.push_back(t);
        playback.AddRecording(int32_t(server - serverIDs.begin()), recording);
    }
    int32_t minutes = 7;
    for (const auto& [source, name] : eventSources) {
        std::vector<TUTCTime> times;
        // The first event comes one interval after the start. The intervals are 7, 11, 13, 15
        // minutes and so on, so the sources seldom fire together.
        for (TUTCTime t = start + minutes * 60 * 1000; t < now; t += minutes * 60 * 1000)
            times.push_back(t);
        // The event sources all go to the first server, unlike the cameras, which go to the one
        // they are registered on.
        playback.AddEventSource(0, source, std::move(times));
        TQZTestEventRecord record;
        record.DetectorName = name;
        record.EventType = "etAlarm";
        record.DetectorEventType = "detAlarm";
        record.MessageText = name + " alarm";
        record.State = "desSignal";
        playback.SetEventRecord(source, record);
        minutes += minutes == 7 ? 4 : 2;
    }
    // Applies to the timelines of the whole playback object, not just to the recordings added
    // here.
    playback.SetTimeLineDensity(true);
}
