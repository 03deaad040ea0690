#pragma once
// Analytics records of the test cameras: per frame number, the "MotionInfos" tree a camera's frame carries,
// with the built-in tracker's objects and a block motion grid. The script repeats every
// kQZTestAnalyticsLoop frames:
// - ID 1 ("Human", tracked) walks from left to right through the middle of the picture;
// - ID -5 ("Vehicle", tracked, a negative ID) drives down diagonally and is missing in frames 30 to 32
//   (375 ms at 8 frames per second: it keeps its path);
// - ID 42 (untracked) stands still in the lower left in frames 0 to 29 only (gone for longer than 2 s);
// - two figures share ID 7 (one tracked, one not) at the top.
// The grid (16 x 12 blocks) moves where ID 1 is.
// Zone detectors on the same picture: an entry area in the upper left with two objects (one with an
// "AlarmPercent" that is not a number), an appear mask with a left-behind object whose time grows, and a
// direction detector whose target is centred ("LocationX" -1) with one object heading right and one with a
// null heading.
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

inline constexpr int32_t kQZTestAnalyticsLoop = 100;
inline constexpr int32_t kQZTestMotionGridWidth = 16;
inline constexpr int32_t kQZTestMotionGridHeight = 12;

// The camera's built-in tracker {9382B5E9-7672-4720-A4C9-27ECE8992E27}.
inline constexpr TGUID kQZTestTrackerDetectorID{
    0x9382B5E9, 0x7672, 0x4720, {0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27}};
// The test cameras' block motion detector {7E57B10C-0000-4000-8000-000000000001}.
inline constexpr TGUID kQZTestBlockMotionDetectorID{
    0x7E57B10C, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// Building blocks of the records: the frame's step in the loop (0 .. kQZTestAnalyticsLoop - 1, also for
// negative frame numbers), a record of that "Class" with its "Data" tree, and points {X, Y} added to a
// parent.
int32_t TestAnalyticsStep(int32_t frameNumber);
IQZDataPtr NewTestAnalyticsRecord(const char* kind, IQZDataPtr& data);
void AddTestAnalyticsPoints(const IQZDataPtr& parent,
                            std::initializer_list<std::pair<int32_t, int32_t>> points);

// {"Class": "Tracker", "Data": {"TrackInfo": {"Status", "OSD", "Figures", "Areas"}}} of the frame.
IQZDataPtr TestTrackerRecord(int32_t frameNumber);
// {"Class": "AlarmDetectorMotion", "Data": {"Image": grid}}: one byte per block, 255 where ID 1 is.
IQZDataPtr TestBlockMotionRecord(int32_t frameNumber);
// The zone detectors' records.
IQZDataPtr TestEntryRecord(int32_t frameNumber);
IQZDataPtr TestAppearRecord(int32_t frameNumber);
IQZDataPtr TestDirectionRecord(int32_t frameNumber);
// The test cameras' zone detectors.
// {7E57E0E0-0000-4000-8000-000000000002}
inline constexpr TGUID kQZTestEntryDetectorID{0x7E57E0E0, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x02}};
// {7E57A0EA-0000-4000-8000-000000000003}
inline constexpr TGUID kQZTestAppearDetectorID{0x7E57A0EA, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x03}};
// {7E57D1EC-0000-4000-8000-000000000004}
inline constexpr TGUID kQZTestDirectionDetectorID{
    0x7E57D1EC, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x04}};
// Every record above, named by its detector GUID.
IQZDataPtr TestMotionInfos(int32_t frameNumber);
