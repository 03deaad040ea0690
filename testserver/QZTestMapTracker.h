#pragma once
// The tracker objects the test site map's dome (camera 3, yaw 0: looking along -Z) sees, for the map's
// tracked figures. The script repeats every kQZTestMapTrackerLoop frames (4 s at 25 frames a second); virtual
// coordinates (0 .. 16384 on both axes):
// - ID 21 "Vehicle" (not tracked) drives from left to right across the lower picture;
// - ID 22 "Human" (tracked) walks straight up the picture's centre column: on the ground it moves along Z
//   only, away from the camera;
// - ID 23 "SmallObject" stands still in the lower left;
// - ID 24 "Other" crosses diagonally from the right;
// - ID 25 "Bicycle" (a type the map does not know) rides slowly to the right in steps 0 .. 49 only, then is
//   no longer reported;
// - ID 26 without a type stands in the middle distance.
// Boxes stand on the object's foot: the bottom edge is where it touches the ground.
#include <cstdint>

#include "foundation/QZData.h"

class TQZTestClientSite;

inline constexpr int32_t kQZTestMapTrackerLoop = 100;
// ID 25 is reported in the steps before this one.
inline constexpr int32_t kQZTestMapTrackerGoneStep = 50;
inline constexpr int32_t kQZTestMapTrackerWalkerID = 22;
inline constexpr int32_t kQZTestMapTrackerLeaverID = 25;

// The script's objects of the frame, as tracker figure records {"ID", "Type", "Tracked", "BoundingBox"}.
IQZDataPtr TestMapTrackerFigures(int32_t frameNumber);
// {"Class": "Tracker", "Data": {"TrackInfo": {"Status", "OSD", "Figures"}}} with the script's objects only.
IQZDataPtr TestMapTrackerRecord(int32_t frameNumber);
// Adds the script's objects to the frame's "MotionInfos": to the tracker record it carries, or as the
// tracker record when it carries none.
void AddTestMapTracker(const IQZDataPtr& motionInfos, int32_t frameNumber);
// The dome's frames on every server of the site carry the script beside their own records from the next
// stream start on, and the site map's dome node shows its tracked objects with AutoTrack on (the test-server
// program does this; tests choose).
void UseTestMapTracker(TQZTestClientSite& site);
