/*
 * Builds the second camera's records: turn, disappear, crowd, trip wire and the two counters. Each
 * builder starts from NewTestAnalyticsRecord and fills its "Data" tree through the small helpers
 * here. Only the disappear and trip wire records change with the step; the others ignore the frame
 * number. Wire figures carry an ID and an alarm share but no box, so their position has to come
 * from the tracker's record, which TestCounterMotionInfos leaves out of some frames.
 */
#include "testserver/QZTestAnalyticsCounters.h"

#include <initializer_list>
#include <utility>

#include "testserver/QZTestAnalytics.h"

namespace {

// Adds the caller's polygon as the first entry and a degenerate one as the second, so the index of
// the real area is 0.
void AddAreas(const IQZDataPtr& data, std::initializer_list<std::pair<int32_t, int32_t>> points) {
    IQZDataPtr areas = data->SetNewQZData("Areas"), area;
    areas->AddNewQZData(area);
    AddTestAnalyticsPoints(area, points);
    // Two points make no area: never drawn.
    areas->AddNewQZData(area);
    AddTestAnalyticsPoints(area, {{8000, 8000}, {9000, 9000}});
}

// Only the keys passed in are written; a count that is not listed is absent from the tree rather
// than stored as 0.
void SetCounts(const IQZDataPtr& data, std::initializer_list<std::pair<const char*, int32_t>> counts) {
    IQZDataPtr crossings = data->SetNewQZData("Crossings");
    for (auto [key, value] : counts)
        crossings->SetInteger(key, value);
}

void AddWireFigures(const IQZDataPtr& data, std::initializer_list<std::pair<int64_t, double>> figures) {
    IQZDataPtr list = data->SetNewQZData("Figures");
    for (auto [id, percent] : figures) {
        IQZDataPtr figure;
        list->AddNewQZData(figure);
        figure->SetInt64("Figure_Id", id);
        // Derived from the share, so the two cannot disagree: 0.5 is not detected, 1.0 is.
        figure->SetBoolean("Detected", percent >= 1);
        figure->SetDouble("AlarmPercent", percent);
    }
}

} // namespace

IQZDataPtr TestTurnRecord(int32_t) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorTurn", data);
    data->SetBoolean("detect_", true);
    data->SetInteger("matched_edges_", 2);
    IQZDataPtr lines = data->SetNewQZData("lines_");
    // Each row holds start x, start y, end x and end y; the lines are horizontal and 500 units
    // apart.
    const int32_t ends[3][4] = {
        {1000, 11000, 6000, 11000}, {1000, 11500, 6000, 11500}, {1000, 12000, 6000, 12000}};
    for (const auto& end : ends) {
        IQZDataPtr line;
        lines->AddNewQZData(line);
        // False for all three lines, although the list further down marks the first two as good,
        // so the two sources can be told apart in a reader's result.
        line->SetBoolean("is_good_", false);
        line->SetInteger("start_virtual_x_", end[0]);
        line->SetInteger("start_virtual_y_", end[1]);
        line->SetInteger("end_virtual_x_", end[2]);
        line->SetInteger("end_virtual_y_", end[3]);
    }
    IQZDataPtr flags = data->SetNewQZData("is_good_");
    // The third flag is the lost line's; the fourth has no line, so a loop over the flags must
    // also stop at the number of lines.
    for (bool flag : {true, true, false, true})
        flags->AddBoolean(flag);
    return record;
}

IQZDataPtr TestDisappearRecord(int32_t frameNumber) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorDisappear", data);
    // Step 0 gives 0 and step 99 gives 99 / 99.0 = 1, so "Detected" holds on the last step of the
    // loop alone.
    const double percent = TestAnalyticsStep(frameNumber) / double(kQZTestAnalyticsLoop - 1);
    data->SetBoolean("Detected", percent >= 1);
    data->SetDouble("AlarmPercent", percent);
    AddAreas(data, {{500, 500}, {4000, 500}, {4000, 3000}, {500, 3000}});
    return record;
}

IQZDataPtr TestCrowdRecord(int32_t) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorCrowd", data);
    data->SetBoolean("Detected", false);
    // The alarm share is a fraction of 1, while "AreaPercent" is a whole number, so the two must
    // not be scaled alike.
    data->SetDouble("AlarmPercent", 0.5);
    data->SetInteger("AreaPercent", 40);
    AddAreas(data, {{12000, 500}, {15500, 500}, {15500, 3000}, {12000, 3000}});
    return record;
}

IQZDataPtr TestTripWireRecord(int32_t frameNumber) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorTripwire", data);
    data->SetString("Direction", "LeftToRight");
    AddTestAnalyticsPoints(data->SetNewQZData("Lines"), {{2000, 6000}, {8000, 6500}, {14000, 6000}});
    IQZDataPtr crossed = data->SetNewQZData("Crossed");
    // Three points make two segments, and there is one flag for each of them; the second one is
    // crossed.
    crossed->AddBoolean(false);
    crossed->AddBoolean(true);
    // Rises by one every ten steps: steps 0 to 9 give 1 and steps 90 to 99 give 10, after which
    // the loop drops it back to 1.
    SetCounts(data, {{"RTL", 0}, {"LTR", 1 + TestAnalyticsStep(frameNumber) / 10}});
    // ID -5 is listed on each frame, so during steps 30 to 32, when the tracker lacks it, it is as
    // unmatched as ID 77.
    AddWireFigures(data, {{1, 0.5}, {-5, 1.0}, {77, 1.0}});
    return record;
}

IQZDataPtr TestPeopleCounterRecord(int32_t) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorPeopleCounter", data);
    data->SetString("Direction", "Sideways");
    AddTestAnalyticsPoints(data->SetNewQZData("Lines"), {{14500, 3000}, {14500, 9000}});
    SetCounts(data, {{"RTL", 3}, {"LTR", 4}});
    AddWireFigures(data, {{1, 0.0}});
    return record;
}

IQZDataPtr TestObjectCounterRecord(int32_t) {
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorObjectCounter", data);
    AddTestAnalyticsPoints(data->SetNewQZData("Lines"), {{3000, 10500}, {13000, 10500}});
    // "In_Vehicle" and "In_SmallObject" are left out on purpose to be read as 0.
    SetCounts(data, {{"Out_Human", 1},
                     {"Out_Vehicle", 2},
                     {"Out_SmallObject", 0},
                     {"Out_Other", 3},
                     {"In_Human", 4},
                     {"In_Other", 1}});
    AddWireFigures(data, {{7, 0.25}});
    return record;
}

bool TestCounterFrameHasTracker(int32_t frameNumber) {
    // Step 7 has the tracker and steps 8 and 9 do not; frame -1 is step 99 and so has none.
    return TestAnalyticsStep(frameNumber) % 10 < 8;
}

IQZDataPtr TestCounterMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kQZTestTurnDetectorID), TestTurnRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestDisappearDetectorID), TestDisappearRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestCrowdDetectorID), TestCrowdRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestTripWireDetectorID), TestTripWireRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestPeopleCounterDetectorID), TestPeopleCounterRecord(frameNumber));
    infos->SetQZData(GUIDToName(kQZTestObjectCounterDetectorID), TestObjectCounterRecord(frameNumber));
    // Without the tracker the key itself is missing, not present with an empty record.
    if (TestCounterFrameHasTracker(frameNumber))
        infos->SetQZData(GUIDToName(kQZTestTrackerDetectorID), TestTrackerRecord(frameNumber));
    return infos;
}
