#pragma once
// The test server's "VideoMonitoringManager": "StartVideoMonitoringTCP" plays the named camera's frames on
// the stream, "StopVideoMonitoringTCP" stops them, "SetMotionInfo", "SetVideoMonitoringCompression" and
// "LogEvent" are recorded. Every call is recorded with its data. Knobs: answer the start with the coded
// "EQZVideoMonitoringInvalidServerID" error, fail "LogEvent", and send the server's stop command on a
// camera's stream.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/QZTestCameras.h"
#include "testserver/QZTestServer.h"
#include "testserver/QZTestStreams.h"

class TQZTestVideoMonitoring {
  public:
    struct TCall {
        std::string ProcName;
        IQZDataPtr Data;
    };

    // Streams: the server's stream sessions, on which the started cameras play.
    TQZTestVideoMonitoring(TQZTestServer& server, TQZTestStreams& streams);

    // A camera without SiteID plays its frames with the SiteID its start names.
    void AddCamera(const TQZTestStreamCamera& camera);
    // The test site's cameras at 25 frames a second (codec "H264" as H.264, any other as own-format MJPEG).
    void AddTestCameras(const std::vector<TQZTestCamera>& cameras);
    // From the next start on, the camera's frames carry what add puts into their "MotionInfos" after the
    // camera's own records (an empty tree when it has none); false for a camera not added.
    bool AddMotionInfos(const TGUID& cameraID,
                        std::function<void(const IQZDataPtr& infos, int32_t frameNumber)> add);

    void SetInvalidServerID(bool on) { m_invalidServerID = on; }
    void SetFailLogEvent(bool on) { m_failLogEvent = on; }
    // Sends "StopVideoMonitoringTCP" as a stream command on the stream last started for the camera.
    bool SendStopCommand(const TGUID& cameraID);
    // The stream last started for the camera (null when none).
    TGUID StreamOf(const TGUID& cameraID);

    std::vector<TCall> Calls();
    std::vector<TCall> Calls(const std::string& procName);
    void ClearCalls();

  private:
    IQZDataPtr Record(const std::string& procName, const IQZDataPtr& data);
    IQZDataPtr Start(const IQZDataPtr& data);

    TQZTestStreams& m_streams;
    std::atomic<bool> m_invalidServerID{false};
    std::atomic<bool> m_failLogEvent{false};
    std::mutex m_lock;
    std::vector<TQZTestStreamCamera> m_cameras;
    std::vector<std::pair<TGUID, TGUID>> m_started; // CameraID -> StreamID
    std::vector<TCall> m_calls;
};
