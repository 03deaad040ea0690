#pragma once
// Live alarm and signal events of the test site: records sent as "Stream" datagrams of class "Event" on every
// event stream a client started ("StartEventMonitoringTCP" with its StreamID, not stopped since), on
// whichever server's stream session carries it. The site's events: alarms and signals naming a camera or a
// device of the test cameras, one whose detector has no name or class (the client looks it up), and a
// licence-plate signal. A thread can raise them in turn at an interval (the test-server program's knob).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/QZGuid.h"
#include "testserver/QZTestEventMonitoring.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestStreams.h"

class TQZTestAlarmEvents {
  public:
    // streams: every server's stream side.
    TQZTestAlarmEvents(TQZTestEventMonitoring& monitoring, std::vector<TQZTestStreams*> streams);
    ~TQZTestAlarmEvents();
    TQZTestAlarmEvents(const TQZTestAlarmEvents&) = delete;
    TQZTestAlarmEvents& operator=(const TQZTestAlarmEvents&) = delete;

    // The streams started and not stopped, in start order.
    std::vector<TGUID> StartedStreams();
    // Sends the record on every started stream; the number of streams it reached.
    int32_t Raise(const TQZTestEventRecord& record);

    // An event of test camera n (by its camera ID, or with byDevice by its device ID), at time; alarm or
    // signal. Its detector is the camera's motion detector ("Entrance motion" for camera 1).
    static TQZTestEventRecord CameraEvent(const TGUID& siteID, int32_t camera, bool alarm, bool byDevice,
                                          TUTCTime time);
    // A signal of camera 1 whose record names neither detector nor class.
    static TQZTestEventRecord UnnamedDetectorEvent(const TGUID& siteID, TUTCTime time);
    // A licence-plate signal of camera 2 with the plate and its colours (names and RGB values).
    static TQZTestEventRecord PlateEvent(const TGUID& siteID, const std::string& plate, TUTCTime time);
    // The events the program raises in turn.
    static std::vector<TQZTestEventRecord> SiteEvents(const TGUID& siteID, TUTCTime time);

    // Raises SiteEvents (their times now) one after the other every intervalMs until Stop.
    void Start(const TGUID& siteID, int32_t intervalMs);
    void Stop();
    int32_t RaisedCount() const { return m_raised.load(); }

  private:
    TQZTestEventMonitoring& m_monitoring;
    std::vector<TQZTestStreams*> m_streams;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
    std::atomic<int32_t> m_raised{0};
};
