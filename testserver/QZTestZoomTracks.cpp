/*
 * Builds tracker records from the frame number alone, so the same frame gives the same walker
 * position. The step picks the box centre, the box is written into a tracker record, and that
 * record joins the plate records.
 */
#include "testserver/QZTestZoomTracks.h"

#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestPlates.h"

namespace {
constexpr int32_t kWalkSteps = 60;
}

int32_t TestZoomWalkerX(int32_t step) {
    // Keeps the whole box inside the picture: step 0 gives 800, step 30 gives 800 + 443520 / 59 =
    // 8317, and step 59 gives 15584, whose right edge is 16384. Multiplying before dividing keeps
    // the integer rounding below one unit.
    return kQZTestZoomWalkerWidth / 2 + step * (16384 - kQZTestZoomWalkerWidth) / (kWalkSteps - 1);
}

IQZDataPtr TestZoomTrackerRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("Tracker", data);
    const IQZDataPtr info = data->SetNewQZData("TrackInfo");
    info->SetString("Status", "Running");
    const IQZDataPtr figures = info->SetNewQZData("Figures");
    // Returns after "Figures" is set, so the walker's absence reads as an empty list.
    if (step >= kWalkSteps) return record;
    IQZDataPtr item;
    figures->AddNewQZData(item);
    item->SetInt64("ID", 3);
    item->SetString("Type", "Human");
    item->SetBoolean("Tracked", true);
    const int32_t x = TestZoomWalkerX(step);
    const IQZDataPtr box = item->SetNewQZData("BoundingBox");
    box->SetInteger("X1", x - kQZTestZoomWalkerWidth / 2);
    box->SetInteger("Y1", kQZTestZoomWalkerY - kQZTestZoomWalkerHeight / 2);
    box->SetInteger("X2", x + kQZTestZoomWalkerWidth / 2);
    box->SetInteger("Y2", kQZTestZoomWalkerY + kQZTestZoomWalkerHeight / 2);
    return record;
}

IQZDataPtr TestFourthCameraMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = TestPlateMotionInfos(frameNumber);
    infos->SetQZData(GUIDToName(kQZTestTrackerDetectorID), TestZoomTrackerRecord(frameNumber));
    return infos;
}
