#pragma once
// Road detector records of the third test camera, beside the built-in tracker's records (the script of
// QZTestAnalytics.h). Frames whose step (frame number mod kQZTestAnalyticsLoop) ends in 8 or 9 carry no
// tracker record, so the traffic vehicles of those frames are not known.
// - Speed and count: the count grows with the frame; the last vehicle's speed is 0 on even steps (the short
//   label without speed) and 42.5 plus the step on odd ones; a 150 s time window; two graphs (200 values
//   rising in steps over stamps 1000 to 3000, and 100 values alternating 0, 100 and 120) whose intervals are
//   (500, 1500) (starting before the graph) and (2500, 3500) (ending after it) with an odd last item, while
//   "SyncronizedSpeedAdditionalInfo" lists another interval; two counting lines across the lower half, the
//   second drawn right to left.
// - Traffic: a lane of four points and a second area; "OSD" with the step; vehicles (under "Figues") with IDs
//   1 (the walker), -5, 99 (which the tracker lacks) and 1 + 2^32 (whose low 32 bits name ID 1).
// - Speeding: two vehicles in an area, one at a speed growing with the step in a tall box, one without
// "Speed"
//   in a box 30 pixels high (of a 640-pixel picture: no speed label).
// - Intelligent motion: the entry record's form under its own kind, one object.
// - Unstopping: a target direction of 90 degrees with a tolerance of 30 from the picture's centre, one object
//   heading up.
#include <cstdint>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// {7E575AC0-0000-4000-8000-00000000000B}, {7E5777AF-0000-4000-8000-00000000000C}
inline constexpr TGUID kQZTestSpeedAndCountDetectorID{
    0x7E575AC0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x0B}};
inline constexpr TGUID kQZTestTrafficDetectorID{
    0x7E5777AF, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x0C}};
// {7E575EED-0000-4000-8000-00000000000D} .. {7E570057-0000-4000-8000-00000000000F}
inline constexpr TGUID kQZTestSpeedingDetectorID{
    0x7E575EED, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x0D}};
inline constexpr TGUID kQZTestIntelligentMotionDetectorID{
    0x7E5701A0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x0E}};
inline constexpr TGUID kQZTestUnStoppingDetectorID{
    0x7E570057, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x0F}};

IQZDataPtr TestSpeedAndCountRecord(int32_t frameNumber);
IQZDataPtr TestTrafficRecord(int32_t frameNumber);
IQZDataPtr TestSpeedingRecord(int32_t frameNumber);
IQZDataPtr TestIntelligentMotionRecord(int32_t frameNumber);
IQZDataPtr TestUnStoppingRecord(int32_t frameNumber);
bool TestRoadFrameHasTracker(int32_t frameNumber);
// Every record above named by its detector GUID, with the tracker's record where the frame has one.
IQZDataPtr TestRoadMotionInfos(int32_t frameNumber);
