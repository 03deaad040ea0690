/*
 * Keeps a list of playable cameras and turns start calls into streams that play them.
 * AddTestCameras and AddMotionInfos build each camera's MotionInfos function, which makes the
 * detector records for a frame number; Start looks the camera up, notes which stream it went to
 * and hands a copy to m_streams. A camera must therefore be added, and its records extended,
 * before the start that is to show them. m_lock guards the cameras, the started pairs and the
 * recorded calls, while the two failure knobs are atomics read without it.
 */
#include "testserver/QZTestVideoMonitoring.h"

#include <algorithm>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestAnalyticsCounters.h"
#include "testserver/QZTestAnalyticsFaces.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestFrameInfo.h"
#include "testserver/QZTestZoomTracks.h"

namespace {
constexpr const char* kComponentID = "VideoMonitoringManager";
} // namespace

TQZTestVideoMonitoring::TQZTestVideoMonitoring(TQZTestServer& server, TQZTestStreams& streams)
    : m_streams(streams) {
    // Record comes first, so a start that Start then refuses still shows up in Calls. It has
    // released m_lock by the time Start takes it, which matters because std::mutex cannot be
    // locked twice by one thread.
    server.RegisterProcedure(kComponentID, "StartVideoMonitoringTCP", [this](const IQZDataPtr& data) {
        Record("StartVideoMonitoringTCP", data);
        return Start(data);
    });
    // Recording after StopVideo means that a test which sees this call in Calls knows StopVideo
    // has already returned. The pair in m_started stays, so StreamOf still names the stream after
    // a stop.
    server.RegisterProcedure(kComponentID, "StopVideoMonitoringTCP", [this](const IQZDataPtr& data) {
        m_streams.StopVideo(data->GetGUID("StreamID", GUID_NULL));
        return Record("StopVideoMonitoringTCP", data);
    });
    // The lambda may copy the bare pointer because procName points to a string literal, which
    // outlives the loop and the registration.
    for (const char* procName : {"SetMotionInfo", "SetVideoMonitoringCompression"})
        server.RegisterProcedure(kComponentID, procName,
                                 [this, procName](const IQZDataPtr& data) { return Record(procName, data); });
    server.RegisterProcedure(kComponentID, "LogEvent", [this](const IQZDataPtr& data) {
        Record("LogEvent", data);
        // The call is already recorded here, so a test can count attempts that were answered with
        // the error.
        if (m_failLogEvent) throw EQZCommunication("LogEvent failed");
        return CreateQZData();
    });
}

namespace {

// What the site calls the detectors whose records the test cameras' frames carry.
const std::vector<std::pair<TGUID, const char*>>& TestDetectorNames() {
    // Built once, on the first call; C++ makes that initialization safe when several threads
    // arrive together.
    static const std::vector<std::pair<TGUID, const char*>> names{
        {kQZTestTrackerDetectorID, "Object tracker"},
        {kQZTestBlockMotionDetectorID, "Block motion"},
        {kQZTestEntryDetectorID, "Entry"},
        {kQZTestAppearDetectorID, "Appear"},
        {kQZTestDirectionDetectorID, "Direction"},
        {kQZTestTurnDetectorID, "Turn"},
        {kQZTestDisappearDetectorID, "Disappear"},
        {kQZTestCrowdDetectorID, "Crowd"},
        {kQZTestTripWireDetectorID, "Trip wire"},
        {kQZTestPeopleCounterDetectorID, "People counter"},
        {kQZTestObjectCounterDetectorID, "Object counter"},
        {kQZTestSpeedAndCountDetectorID, "Speed and count"},
        {kQZTestTrafficDetectorID, "Traffic"},
        {kQZTestSpeedingDetectorID, "Speeding"},
        {kQZTestIntelligentMotionDetectorID, "Intelligent motion"},
        {kQZTestUnStoppingDetectorID, "Stopped vehicle"},
        {kQZTestFaceTrackerDetectorID, "Face tracker"},
        {kQZLPRDetectorID, "Plate reader"},
        {kQZTestLPRDetectorID, "Gate plates"},
        {TestFrameInfoDetectorID, "Frame info"},
    };
    return names;
}

// A frame's detector records carry their detector's name, as a server sends them: the client's detector
// list in a pane names each by it. A record that has a name keeps it; an unknown detector stays unnamed.
IQZDataPtr NamedDetectorRecords(const IQZDataPtr& infos) {
    if (!infos) return infos;
    for (int32_t i = 0; i < infos->GetCount(); ++i) {
        // Entries that are no trees, or whose name is not a GUID, are passed over unchanged, so
        // other values may sit beside the detector records.
        if (infos->GetDataTypeByIndex(i) != dtQZData) continue;
        TGUID id{};
        if (!TryStrToGUID(infos->GetName(i), id)) continue;
        const IQZDataPtr record = infos->GetQZDataByIndex(i);
        // This check also makes a second pass harmless: AddMotionInfos runs records through here
        // again that AddTestCameras has already named.
        if (!record || record->Exists("DisplayName")) continue;
        for (const auto& [detector, name] : TestDetectorNames())
            if (detector == id) record->SetString("DisplayName", name);
    }
    return infos;
}

} // namespace

void TQZTestVideoMonitoring::AddCamera(const TQZTestStreamCamera& camera) {
    std::lock_guard guard(m_lock);
    m_cameras.push_back(camera);
}

void TQZTestVideoMonitoring::AddTestCameras(const std::vector<TQZTestCamera>& cameras) {
    for (const TQZTestCamera& camera : cameras) {
        TQZTestStreamCamera stream;
        stream.CameraID = camera.CameraID;
        stream.Format = TestStreamFormatOfCodec(camera.Codec);
        stream.Width = camera.Width;
        stream.Height = camera.Height;
        stream.Tint = TestCameraTint(camera.CameraID);
        // Its pictures show the test pattern with its name and every frame's time.
        stream.Name = camera.Name;
        // The first camera's frames carry the tracker's objects and a block motion grid.
        if (camera.CameraID == TestCameraID(1)) stream.MotionInfos = TestMotionInfos;
        // The second camera's frames carry the turn, area, trip-wire and counter records.
        if (camera.CameraID == TestCameraID(2)) stream.MotionInfos = TestCounterMotionInfos;
        // The third camera's frames carry the road detectors' records.
        if (camera.CameraID == TestCameraID(3)) stream.MotionInfos = TestRoadMotionInfos;
        // The fourth camera's frames carry the face tracker's and the licence-plate records and a walker for
        // the automatic zoom.
        if (camera.CameraID == TestCameraID(4))
            stream.MotionInfos = [](int32_t frameNumber) {
                // These infos already hold the plate and zoom walker records; the face tracker's
                // is added under its own GUID beside them.
                IQZDataPtr infos = TestFourthCameraMotionInfos(frameNumber);
                infos->SetQZData(GUIDToName(kQZTestFaceTrackerDetectorID),
                                 TestFaceTrackerRecord(frameNumber));
                return infos;
            };
        // Wraps whichever function was chosen above so that its records get names. The
        // init-capture moves the old function out before the new lambda is assigned to the same
        // member; reading the member at call time instead would make it call itself without end. A
        // camera without records keeps its empty function, since calling a wrapped empty one would
        // throw std::bad_function_call.
        if (stream.MotionInfos)
            stream.MotionInfos = [infos = std::move(stream.MotionInfos)](int32_t frameNumber) {
                return NamedDetectorRecords(infos(frameNumber));
            };
        AddCamera(stream);
    }
}

bool TQZTestVideoMonitoring::AddMotionInfos(
    const TGUID& cameraID, std::function<void(const IQZDataPtr& infos, int32_t frameNumber)> add) {
    std::lock_guard guard(m_lock);
    auto it = std::find_if(m_cameras.begin(), m_cameras.end(),
                           [&cameraID](const TQZTestStreamCamera& c) { return c.CameraID == cameraID; });
    if (it == m_cameras.end() || !add) return false;
    // Chains onto the present function instead of replacing it: after two calls with add1 and
    // add2, a frame runs the camera's own records, then add1, then add2. Later additions thus see
    // what earlier ones put in.
    it->MotionInfos = [own = it->MotionInfos, add = std::move(add)](int32_t frameNumber) {
        IQZDataPtr infos = own ? own(frameNumber) : nullptr;
        // Gives add a tree to write into, both when the camera has no function of its own and when
        // that function returned null.
        if (!infos) infos = CreateQZData();
        add(infos, frameNumber);
        return NamedDetectorRecords(infos);
    };
    return true;
}

// Returns an empty tree so that a handler can use it directly as its answer. It takes m_lock
// itself and must not be called with the lock held.
IQZDataPtr TQZTestVideoMonitoring::Record(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    m_calls.push_back({procName, data});
    return CreateQZData();
}

IQZDataPtr TQZTestVideoMonitoring::Start(const IQZDataPtr& data) {
    // Checked before the lookup, so a start refused by this knob leaves m_started as it was.
    if (m_invalidServerID)
        throw EQZRemoteQZException("EQZVideoMonitoringInvalidServerID", "Invalid ServerID", 0, {});
    const TGUID cameraID = data->GetGUID("CameraID", GUID_NULL);
    const TGUID streamID = data->GetGUID("StreamID", GUID_NULL);
    // A copy taken under the lock lets HasStream and StartVideo run without it, and later changes
    // to the list do not reach this start.
    TQZTestStreamCamera camera;
    {
        std::lock_guard guard(m_lock);
        auto it = std::find_if(m_cameras.begin(), m_cameras.end(),
                               [&cameraID](const TQZTestStreamCamera& c) { return c.CameraID == cameraID; });
        if (it == m_cameras.end())
            throw EQZCommunication(Format("Invalid CameraID: %s", {GUIDToName(cameraID)}));
        camera = *it;
        // Fills in the copy alone; the listed camera stays without a SiteID, so its next start may
        // name a different one.
        if (IsNullGUID(camera.SiteID)) camera.SiteID = data->GetGUID("SiteID", GUID_NULL);
        // Keeps at most one pair per camera, which StreamOf relies on as it returns the first
        // match. A camera started on stream A and then on stream B leaves just the pair with B.
        std::erase_if(m_started, [&cameraID](const auto& entry) { return entry.first == cameraID; });
        m_started.push_back({cameraID, streamID});
    }
    if (!m_streams.HasStream(streamID)) throw EQZCommunication("Invalid StreamID");
    m_streams.StartVideo(streamID, camera);
    return CreateQZData();
}

TGUID TQZTestVideoMonitoring::StreamOf(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    for (const auto& [camera, stream] : m_started)
        if (camera == cameraID) return stream;
    return GUID_NULL;
}

bool TQZTestVideoMonitoring::SendStopCommand(const TGUID& cameraID) {
    // StreamOf releases m_lock before the command is sent. A camera never started gives the null
    // GUID, and the result is false with nothing sent.
    const TGUID streamID = StreamOf(cameraID);
    return !IsNullGUID(streamID) && m_streams.SendStopCommand(streamID, cameraID);
}

std::vector<TQZTestVideoMonitoring::TCall> TQZTestVideoMonitoring::Calls() {
    // The list is copied under the lock, so a test can walk the result while further calls are
    // being recorded.
    std::lock_guard guard(m_lock);
    return m_calls;
}

std::vector<TQZTestVideoMonitoring::TCall> TQZTestVideoMonitoring::Calls(const std::string& procName) {
    std::lock_guard guard(m_lock);
    std::vector<TCall> calls;
    for (const TCall& call : m_calls)
        if (call.ProcName == procName) calls.push_back(call);
    return calls;
}

void TQZTestVideoMonitoring::ClearCalls() {
    // Forgets the recorded calls alone; cameras and started streams stay, so a test can clear
    // between steps while video plays.
    std::lock_guard guard(m_lock);
    m_calls.clear();
}
