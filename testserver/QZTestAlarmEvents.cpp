/*
 * Sends event records on the streams that clients have started. The started streams are worked out
 * from the monitoring's call log, and each record is offered to the servers' stream sides until
 * one takes it. The static builders vary a common camera event, and Start runs a thread that
 * raises the resulting set in turn until Stop. The monitoring and the stream sides are not owned
 * and must outlive this object.
 */
#include "testserver/QZTestAlarmEvents.h"

#include <algorithm>
#include <chrono>

#include "foundation/QZDebugLog.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestTree.h"

TQZTestAlarmEvents::TQZTestAlarmEvents(TQZTestEventMonitoring& monitoring,
                                       std::vector<TQZTestStreams*> streams)
    : m_monitoring(monitoring), m_streams(std::move(streams)) {}

// The thread uses the members, and destroying a std::thread that is still joinable ends the
// process, so it is joined first.
TQZTestAlarmEvents::~TQZTestAlarmEvents() {
    Stop();
}

// Replays the log in order; a procedure other than the start counts as a stop. Start A, start B,
// start A, stop A leaves B alone, since a repeated start adds no second entry.
std::vector<TGUID> TQZTestAlarmEvents::StartedStreams() {
    std::vector<TGUID> started;
    for (const auto& [procedure, data] : m_monitoring.Calls()) {
        const TGUID streamID = data->GetGUIDOrNull("StreamID");
        if (procedure == "StartEventMonitoringTCP") {
            if (std::find(started.begin(), started.end(), streamID) == started.end())
                started.push_back(streamID);
        } else {
            std::erase(started, streamID);
        }
    }
    return started;
}

int32_t TQZTestAlarmEvents::Raise(const TQZTestEventRecord& record) {
    int32_t reached = 0;
    for (const TGUID& streamID : StartedStreams())
        for (TQZTestStreams* streams : m_streams)
            if (streams && streams->SendStreamRecord(streamID, "Event", record.Build())) {
                // A stream counts once, on the first server that accepts it. The raised count
                // below grows even when no stream was reached.
                ++reached;
                break;
            }
    ++m_raised;
    return reached;
}

TQZTestEventRecord TQZTestAlarmEvents::CameraEvent(const TGUID& siteID, int32_t camera, bool alarm,
                                                   bool byDevice, TUTCTime time) {
    TQZTestEventRecord record;
    record.SiteID = siteID;
    record.EventTime = time;
    record.SourceID = byDevice ? TestCameraDeviceID(camera) : TestCameraID(camera);
    record.SourceName =
        byDevice ? "Device of camera " + std::to_string(camera) : "Camera " + std::to_string(camera);
    // Camera 1 alone gets the entrance detector; any other number, such as camera 4 in SiteEvents,
    // gets the storage one.
    record.DetectorID = camera == 1 ? kQZTestEntranceMotionID : kQZTestStorageTamperID;
    record.DetectorName = camera == 1 ? "Entrance motion" : "Storage tamper";
    record.DetectorClassName = "AlarmDetectorMotion";
    record.EventType = alarm ? "etAlarm" : "etSignal";
    record.MessageText = alarm ? "Motion alarm" : "Motion detected";
    record.DetectorEventType = alarm ? "detAlarm" : "detSignal";
    record.State = "desSignal";
    return record;
}

TQZTestEventRecord TQZTestAlarmEvents::UnnamedDetectorEvent(const TGUID& siteID, TUTCTime time) {
    TQZTestEventRecord record = CameraEvent(siteID, 1, false, false, time);
    record.DetectorName.clear();
    record.DetectorClassName.clear();
    return record;
}

TQZTestEventRecord TQZTestAlarmEvents::PlateEvent(const TGUID& siteID, const std::string& plate,
                                                  TUTCTime time) {
    TQZTestEventRecord record = CameraEvent(siteID, 2, false, false, time);
    record.DetectorID = kQZTestLPRDetectorID;
    record.DetectorName = "Parking plates";
    record.DetectorClassName = "AlarmDetectorLPR";
    record.MessageText = "Plate recognized";
    record.EventInfo = TestPlateEventInfo(plate, "lprYellow", "lprBlack");
    IQZDataPtr colors = record.EventInfo->GetQZData("PlateColors");
    colors->GetQZData("BackColor")->SetInteger("ColorNameRGB", 0x00FFFF); // yellow, as 0x00BBGGRR
    colors->GetQZData("FontColor")->SetInteger("ColorNameRGB", 0);
    return record;
}

std::vector<TQZTestEventRecord> TQZTestAlarmEvents::SiteEvents(const TGUID& siteID, TUTCTime time) {
    return {CameraEvent(siteID, 1, true, false, time), CameraEvent(siteID, 1, false, false, time),
            CameraEvent(siteID, 4, true, true, time), UnnamedDetectorEvent(siteID, time),
            PlateEvent(siteID, "QZ-4711", time)};
}

void TQZTestAlarmEvents::Start(const TGUID& siteID, int32_t intervalMs) {
    // Joins an earlier thread first: assigning to a joinable std::thread would end the process.
    Stop();
    {
        std::lock_guard guard(m_lock);
        m_stopping = false;
    }
    m_thread = std::thread([this, siteID, intervalMs] {
        SetCurrentThreadName("Test Alarm Events");
        size_t next = 0;
        std::unique_lock lock(m_lock);
        // The wait returns false on a time-out, which raises an event, and true once stopping. The
        // first event therefore comes after one interval, and an interval below 1 ms becomes 1 ms.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(std::max(1, intervalMs)),
                                [this] { return m_stopping; })) {
            // Sending without the lock lets Stop set its flag meanwhile.
            lock.unlock();
            try {
                const std::vector<TQZTestEventRecord> events = SiteEvents(siteID, GetUTCNow());
                // The counter advances before Raise runs, so an event that throws is not repeated;
                // the next turn takes the following one.
                Raise(events[next++ % events.size()]);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            lock.lock();
        }
    });
}

// Harmless without a running thread. It must not be called on the raising thread, which would then
// join itself.
void TQZTestAlarmEvents::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}
