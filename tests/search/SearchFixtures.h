#pragma once
// What the event search tests share: pickers that hold a local time to the millisecond, finished queries
// made offline from event records, the traffic event info, and a time-zone rule installed for one test.
#include <QDate>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/UTCTime.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "testserver/QZTestEventRecords.h"
#include "uikit/QZControlFrameCommon.h"

// Interval pickers without widgets: the local date and time as a day count since 30 December 1899.
class FakeDateTimeControls : public IQZDateTimeControls {
  public:
    explicit FakeDateTimeControls(TDateTime value = 0) : Value(value) {}
    void SetNow() override {}
    void SetMinDate(TDateTime) override {}
    void SetMaxDate(TDateTime) override {}
    void SetDate(TDateTime value) override { Value = std::floor(value) + (Value - std::floor(Value)); }
    void SetTime(TDateTime value) override { Value = std::floor(Value) + (value - std::floor(value)); }
    void SetDateTime(TDateTime value) override { Value = value; }
    void SetUTCDateTime(TUTCTime value) override { Value = UTCTimeToLocalTime(value); }
    TDateTime GetDate() override { return std::floor(Value); }
    TDateTime GetTime() override { return Value - std::floor(Value); }
    TDateTime GetDateTime() override { return Value; }
    TUTCTime GetUTCDateTime() override { return LocalTimeToUTCTime(Value); }
    void RoundDownTo(int64_t) override {}
    void RoundUpTo(int64_t) override {}
    TQZSenderEvent GetOnChange() override { return nullptr; }
    void SetOnChange(TQZSenderEvent) override {}
    bool GetEnabled() override { return true; }
    void SetEnabled(bool) override {}
    bool GetVisible() override { return true; }
    void SetVisible(bool) override {}
    void GetClassName(std::string& name) override { name = "FakeDateTimeControls"; }
    void GetDebugInfo(IQZDataPtr&) override {}

    // Milliseconds since 30 December 1899 00:00 local.
    int64_t LocalMs() { return int64_t(std::nearbyint(Value * 86400000.0)); }
    TDateTime Value;
};

// A local day and time as a TDateTime.
inline TDateTime LocalDateTime(int year, int month, int day, int hour, int minute, int ms = 0) {
    const int64_t days = QDate(1899, 12, 30).daysTo(QDate(year, month, day));
    return (double(days) * 86400000.0 + double(hour) * 3600000.0 + double(minute) * 60000.0 + ms) /
           86400000.0;
}

// A finished query over [start, end] holding the records, made without a server.
inline IQZEventQueryPtr OfflineQuery(TUTCTime start, TUTCTime end, const std::vector<IQZDataPtr>& records) {
    auto query = std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>(), 0);
    IQZDataPtr request = CreateQZData();
    IQZDataPtr data = request->SetNewQZData("QueryData");
    data->SetUTCTime("StartTime", start);
    data->SetUTCTime("EndTime", end);
    data->SetNewQZData("Detectors");
    try {
        query->Start(nullptr, request); // no detectors: no sessions, the interval is kept
    } catch (const std::exception&) {
    }
    IQZDataPtr datagram = CreateQZData();
    IQZDataPtr list = datagram->SetNewQZData("Events");
    for (const IQZDataPtr& record : records)
        list->AddQZData(record);
    query->GatherEvents(datagram);
    return query;
}

// An event record of a traffic detector: "ObjectType" when given, "SpeedKmPerH" when >= 0.
inline IQZDataPtr TrafficRecord(TUTCTime time, const std::string& objectType, double speed) {
    TQZTestEventRecord record;
    record.DetectorID = TGUID{0x7E57DE7E, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x21}};
    record.DetectorClassName = "AlarmDetectorSpeedAndCount";
    record.EventTime = time;
    record.MessageText = "passed";
    record.EventInfo = CreateQZData();
    if (!objectType.empty()) record.EventInfo->SetString("ObjectType", objectType);
    if (speed >= 0) record.EventInfo->SetDouble("SpeedKmPerH", speed);
    return record.Build();
}

// Installs a time-zone rule for the test's life and puts the previous one back.
class ZoneRule {
  public:
    explicit ZoneRule(const std::string& rule)
        : m_zone(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule(rule))) {}

  private:
    TQZScopedTimeZoneUTCBias m_zone;
};
