/*
 * Builds the road records: speed and count, traffic, speeding, intelligent motion and unstopping.
 * The speeding, intelligent motion and unstopping objects carry their own boxes, whereas the
 * traffic figures hold only an ID and must be matched with the tracker's record of the same frame.
 * TestRoadMotionInfos puts the records together under their GUID names and adds the tracker's on
 * part of the frames. Nearly everything follows the looping step; the vehicle count follows the
 * raw frame number instead.
 */
#include "testserver/QZTestAnalyticsRoad.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "testserver/QZTestAnalytics.h"

namespace {

// The number of values is not stored under a key of its own; it follows from the length of the raw
// data. 200 values over the span 1000 to 3000 make 10 units per value if spread evenly, and 100
// values make 20.
void AddGraph(const IQZDataPtr& monitor, int64_t start, int64_t end, const std::vector<uint8_t>& values) {
    IQZDataPtr item;
    monitor->AddNewQZData(item);
    IQZDataPtr byTime = item->SetNewQZData("ValuesByTime");
    // "Data" first, as the detector sends it.
    byTime->SetRawDataFromBuffer("Data", values.data(), int32_t(values.size()));
    byTime->SetInt64("StartTimestamp", start);
    byTime->SetInt64("EndTimestamp", end);
}

void AddIntervals(const IQZDataPtr& info, int64_t difference, std::initializer_list<int64_t> stamps) {
    info->SetInt64("DifferenceTimeMsec", difference);
    int n = 0;
    // Numbering starts at "Stamp0" on each call and has no gaps, and no count is stored, so a
    // reader finds the end by the first missing key.
    for (int64_t stamp : stamps)
        info->SetInt64("Stamp" + std::to_string(n++), stamp);
}

void AddRoadLine(const IQZDataPtr& lines, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness) {
    IQZDataPtr line;
    lines->AddNewQZData(line);
    line->SetInteger("X0Virtual", x0);
    line->SetInteger("Y0Virtual", y0);
    line->SetInteger("X1Virtual", x1);
    line->SetInteger("Y1Virtual", y1);
    line->SetInteger("ThicknessVirtual", thickness);
}

// An entry-form object: box and type at the top level of the record.
IQZDataPtr AddObject(const IQZDataPtr& figures, int64_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    IQZDataPtr figure;
    figures->AddNewQZData(figure);
    figure->SetInt64("Figure_Id", id);
    figure->SetBoolean("Detected", true);
    figure->SetString("ObjectType", "Vehicle");
    figure->SetInteger("X1", x1);
    figure->SetInteger("Y1", y1);
    figure->SetInteger("X2", x2);
    figure->SetInteger("Y2", y2);
    return figure;
}

} // namespace

IQZDataPtr TestSpeedAndCountRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorSpeedAndCount", data);
    // Taken from the frame number and not the step, so it goes on growing across loops: frame 250
    // gives 25, where the step would give 5.
    data->SetInteger("Count", frameNumber / 10);
    data->SetString("ObjectType", step % 2 ? "Car" : "Truck");
    // Odd steps are cars with a speed, 43.5 at step 1 and 141.5 at step 99; even steps are trucks
    // with the speed 0.0.
    data->SetDouble("SpeedKmPerH", step % 2 ? 42.5 + step : 0.0);
    data->SetDouble("SpeedAvgKmPerHPerTimeWindow", 50.25);
    // Cycles through 3, 4, 5 and 6; the loop length is a multiple of 4, so the cycle runs on
    // unbroken at the restart.
    data->SetInteger("ObjectCountPerTimeWindow", 3 + step % 4);
    data->SetInteger("TimeWindowInSec", 150);
    data->SetBoolean("ShowAdvancedInfo", false);
    std::vector<uint8_t> rising(200), alternating(100);
    // A staircase of ten levels, 20 values each: 0, 11, 22 and so on up to 99.
    for (size_t i = 0; i < rising.size(); ++i)
        rising[i] = uint8_t((i / 20) * 11);
    // Repeats 0, 100, 120, so neighbouring values always differ and the curve reaches above the 99
    // of the first graph.
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = uint8_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 100 : 120);
    IQZDataPtr monitor = data->SetNewQZData("MonitorInfo");
    AddGraph(monitor, 1000, 3000, rising);
    AddGraph(monitor, 1000, 3000, alternating);
    // The graphs span 1000 to 3000, so 500 lies before their start and 3500 after their end. The
    // fifth stamp makes the number odd and is smaller than the one before it, so a reader can rely
    // on neither pairs nor rising order.
    AddIntervals(data->SetNewQZData("SpeedAdditionalInfo"), 40, {500, 1500, 2500, 3500, 2900});
    AddIntervals(data->SetNewQZData("SyncronizedSpeedAdditionalInfo"), 0, {1200, 1300});
    IQZDataPtr lines = data->SetNewQZData("Lines");
    AddRoadLine(lines, 4000, 9000, 12000, 9000, 4);
    // Drawn back: corners 2 and 3 come from the second line in its own order.
    AddRoadLine(lines, 14000, 11500, 2000, 11500, 6);
    return record;
}

IQZDataPtr TestTrafficRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorTraffic", data);
    IQZDataPtr areas = data->SetNewQZData("Areas");
    IQZDataPtr lane, other;
    areas->AddNewQZData(lane);
    // Stored as the two counting lines (far, then near), so that the figure A, B, D, C runs round the lane.
    AddTestAnalyticsPoints(lane, {{5000, 3000}, {11000, 3000}, {3000, 11000}, {13000, 11000}});
    areas->AddNewQZData(other);
    AddTestAnalyticsPoints(other, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    data->SetString("OSD", "Lane 1 step " + std::to_string(step));
    data->SetInteger("ObjectCountPerTimeWindow", 4);
    data->SetDouble("SpeedAvgKmPerHPerTimeWindow", 61.5);
    // The key is "Figues", spelled so, unlike the "Figures" of the other records here.
    IQZDataPtr figures = data->SetNewQZData("Figues");
    // IDs 1 and -5 are the tracker's, 99 is not. The last one is 4294967297, whose low 32 bits are
    // 1, so cutting IDs to 32 bits would mistake it for the walker.
    for (int64_t id : {int64_t(1), int64_t(-5), int64_t(99), (int64_t(1) << 32) | 1}) {
        IQZDataPtr item;
        figures->AddNewQZData(item);
        item->SetInt64("ID", id);
        // The remainder keeps the sign of the ID, so the four speeds are 51, 45, 59 and 57.
        item->SetInteger("KmPerH", 50 + int32_t(id % 10));
        item->SetInteger("VisualLengthM", 4);
    }
    return record;
}

IQZDataPtr TestSpeedingRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorSpeeding", data);
    AddTestAnalyticsPoints(data->SetNewQZData("Area"),
                           {{1000, 1000}, {15000, 1000}, {15000, 15000}, {1000, 15000}});
    IQZDataPtr figures = data->SetNewQZData("Figures");
    // Moves right by 50 units a step while its speed climbs from 60 to 159; it has no
    // "AlarmPercent", and ID 22 has no "Speed".
    AddObject(figures, 21, 2000 + step * 50, 4000, 5000 + step * 50, 8000)->SetInteger("Speed", 60 + step);
    // 30 pixels of a 640-pixel picture: 768 virtual units.
    AddObject(figures, 22, 9000, 6000, 12000, 6768)->SetDouble("AlarmPercent", 0.25);
    return record;
}

IQZDataPtr TestIntelligentMotionRecord(int32_t frameNumber) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorIntelligentMotion", data);
    AddTestAnalyticsPoints(data->SetNewQZData("Area"),
                           {{500, 8000}, {6000, 8000}, {6000, 12000}, {500, 12000}});
    // Both x values shift by the same 20 units a step, so the box keeps its width of 2000 and ends
    // at 2980 to 4980, still inside the area.
    AddObject(data->SetNewQZData("Figures"), 31, 1000 + TestAnalyticsStep(frameNumber) * 20, 8500,
              3000 + TestAnalyticsStep(frameNumber) * 20, 11000);
    return record;
}

IQZDataPtr TestUnStoppingRecord(int32_t frameNumber) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorUnstopping", data);
    data->SetInteger("LocationX", -1);
    data->SetInteger("LocationY", -1);
    data->SetDouble("Target_deg", 90);
    data->SetDouble("Max_delta_deg", 30);
    // The box climbs 30 units a step, from y 9000 to 6030 at its top edge, which agrees with the
    // heading (0, -1) because y grows downwards. Change the movement and the heading together.
    IQZDataPtr figure =
        AddObject(data->SetNewQZData("Figures"), 41, 7000, 9000 - TestAnalyticsStep(frameNumber) * 30, 9000,
                  11000 - TestAnalyticsStep(frameNumber) * 30);
    figure->SetInteger("Deg_X", 0);
    figure->SetInteger("Deg_Y", -1);
    figure->SetDouble("AlarmPercent", 0.5);
    return record;
}

bool TestRoadFrameHasTracker(int32_t frameNumber) {
    // Steps ending in 8 or 9 go without the tracker, so the traffic figures then have nothing to
    // be matched with.
    return TestAnalyticsStep(frameNumber) % 10 < 8;
}

IQZDataPtr TestRoadMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kQZTestSpeedAndCountDetectorID), TestSpeedAndCountRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestTrafficDetectorID), TestTrafficRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestSpeedingDetectorID), TestSpeedingRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestIntelligentMotionDetectorID),
                     TestIntelligentMotionRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestUnStoppingDetectorID), TestUnStoppingRecord(frameNumber));
    // The other five records are present on each frame; only the tracker's key comes and goes.
    if (TestRoadFrameHasTracker(frameNumber))
        infos->SetQZData(GUIDToName(kQZTestTrackerDetectorID), TestTrackerRecord(frameNumber));
    return infos;
}
