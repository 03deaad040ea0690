#pragma once
// Analytics records of the second test camera: a turn detector, disappear and crowd areas, a trip wire, a
// people counter and an object counter beside the built-in tracker's records (the script of
// QZTestAnalytics.h). Frames whose step (frame number mod kQZTestAnalyticsLoop) ends in 8 or 9 carry no
// tracker record, so their wire objects are not known.
// - Turn: three lines, the first two matched, the third lost; the flag list "is_good_" holds one entry more
//   than there are lines.
// - Disappear: an area in the upper left whose alarm share ramps from 0 to 1; crowd: an area in the upper
//   right at share 0.5 with "AreaPercent" 40; each record also holds an area of two points.
// - Trip wire: three points across the middle, "Crossed" [false, true], "Crossings" "RTL" 0 and "LTR" growing
//   from 1, direction "LeftToRight"; its objects are ID 1 (the walker), ID -5 and ID 77, which the tracker
//   lacks.
// - People counter: a vertical wire on the right with only "RTL" 3 and "LTR" 4; an unknown "Direction".
// - Object counter: a wire in the lower half with Out counts 1, 2, 0, 3 and In counts 4, 0, 0, 1.
#include <cstdint>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// {7E57707E-0000-4000-8000-000000000005} .. {7E57C0C0-0000-4000-8000-00000000000A}
inline constexpr TGUID kQZTestTurnDetectorID{0x7E57707E, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x05}};
inline constexpr TGUID kQZTestDisappearDetectorID{
    0x7E57D15A, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x06}};
inline constexpr TGUID kQZTestCrowdDetectorID{0x7E57C0D0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x07}};
inline constexpr TGUID kQZTestTripWireDetectorID{
    0x7E5771E0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x08}};
inline constexpr TGUID kQZTestPeopleCounterDetectorID{
    0x7E57BC00, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x09}};
inline constexpr TGUID kQZTestObjectCounterDetectorID{
    0x7E57C0C0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x0A}};

IQZDataPtr TestTurnRecord(int32_t frameNumber);
IQZDataPtr TestDisappearRecord(int32_t frameNumber);
IQZDataPtr TestCrowdRecord(int32_t frameNumber);
IQZDataPtr TestTripWireRecord(int32_t frameNumber);
IQZDataPtr TestPeopleCounterRecord(int32_t frameNumber);
IQZDataPtr TestObjectCounterRecord(int32_t frameNumber);
// Whether the frame carries the tracker's record.
bool TestCounterFrameHasTracker(int32_t frameNumber);
// Every record above named by its detector GUID, with the tracker's record where the frame has one.
IQZDataPtr TestCounterMotionInfos(int32_t frameNumber);
