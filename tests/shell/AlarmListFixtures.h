/*
 * Builds alarm-list events from a spec whose defaults describe one motion alarm of kCamera at
 * kTime, so a test sets only the fields it is about. MakeEventAt fills such a spec and hands it to
 * MakeEvent, which copies it into a test server record, builds that record and constructs the
 * event from the result. Cameras and events share kSite, so they belong to one site without
 * further setup.
 */
#pragma once
// Events, cameras and detectors for the alarm-event list tests.
#include <map>
#include <memory>
#include <string>

#include "foundation/QZGuid.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "testserver/QZTestEventRecords.h"

namespace alarmlist {

inline TGUID Guid(uint32_t n) {
    return TGUID{n, 0x1111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x42}};
}
inline const TGUID kSite = Guid(0x5100);
inline const TGUID kCamera = Guid(0xCA01);
inline const TGUID kDevice = Guid(0xDE01);
inline const TGUID kDetector = Guid(0xD701);
inline constexpr TUTCTime kTime = 13400000000000;

class TestCamera : public TQZBaseClientCamera {
  public:
    TestCamera(const TGUID& id, const std::string& name) {
        m_cameraID = id;
        m_siteID = kSite;
        m_name = name;
    }
};

struct EventSpec {
    bool Alarm = true;
    TUTCTime Time = kTime;
    TGUID Source = kCamera;
    std::string DetectorName = "Gate motion";
    std::string ClassName = "AlarmDetectorMotion";
    std::string State = "desSignal";
    std::string Location = "ltOnBoard";
    std::string Message = "Motion detected";
    IQZDataPtr Info;
};

inline IQZEventPtr MakeEvent(const EventSpec& spec) {
    TQZTestEventRecord record;
    record.SiteID = kSite;
    record.SourceID = spec.Source;
    // Fixed, like the site and the detector ID: an event with another Source still carries the
    // name Gate.
    record.SourceName = "Gate";
    record.DetectorID = kDetector;
    record.DetectorName = spec.DetectorName;
    record.DetectorClassName = spec.ClassName;
    record.EventTime = spec.Time;
    // Alarm changes the event type alone; State stays desSignal unless the spec says otherwise.
    record.EventType = spec.Alarm ? "etAlarm" : "etSignal";
    record.State = spec.State;
    record.LocationType = spec.Location;
    record.MessageText = spec.Message;
    record.EventInfo = spec.Info;
    return std::make_shared<TQZEvent>(*record.Build());
}

inline IQZEventPtr MakeEventAt(TUTCTime time, bool alarm = true) {
    EventSpec spec;
    spec.Time = time;
    spec.Alarm = alarm;
    return MakeEvent(spec);
}

} // namespace alarmlist
