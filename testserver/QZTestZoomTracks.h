#pragma once
// The fourth test camera's tracker records, for the automatic zoom: over each loop of kQZTestAnalyticsLoop
// frames one tracked object (ID 3, "Human") walks from the left edge to the right edge through the middle of
// the picture in steps 0 to 59; steps 60 to 99 carry a tracker record without objects. The camera's frames
// also carry its licence-plate records (QZTestPlates.h).
#include <cstdint>

#include "foundation/QZData.h"

// The walker's box centre in virtual coordinates (16384 across the picture) at a step below 60.
int32_t TestZoomWalkerX(int32_t step);
inline constexpr int32_t kQZTestZoomWalkerY = 8192;
inline constexpr int32_t kQZTestZoomWalkerWidth = 1600, kQZTestZoomWalkerHeight = 3200;

// {"Class": "Tracker", "Data": {"TrackInfo": {"Status", "Figures"}}} of the frame.
IQZDataPtr TestZoomTrackerRecord(int32_t frameNumber);
// The tracker record and the licence-plate record, each named by its detector's GUID.
IQZDataPtr TestFourthCameraMotionInfos(int32_t frameNumber);
