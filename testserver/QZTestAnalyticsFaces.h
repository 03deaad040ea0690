#pragma once
// Face tracker records ("AlaramDetectorFaceTracker", spelled so) of the fourth test camera. The script
// repeats every kQZTestAnalyticsLoop frames (8 frames per second):
// - track 11: a male face of 34 looking at the camera, upright, moving from left to right across the upper
// half;
// - track 12: a female face of unknown age, not frontal, turning back and forth by up to 40 degrees in the
//   middle of the picture while its head rotation runs round;
// - track -3: a face without "Gender" (unidentified, a negative ID), missing in steps 40 to 59 (2.5 s: its
// path
//   is dropped);
// - track 13: in steps ending in 9, a face record without "Face" (four zero points).
// Viewing times grow with the step; "OSD" names the step and the face count; one mask area in the upper
// right.
#include <cstdint>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// {7E57FACE-0000-4000-8000-000000000010}
inline constexpr TGUID kQZTestFaceTrackerDetectorID{
    0x7E57FACE, 0x0000, 0x4000, {0x80, 0x00, 0, 0, 0, 0, 0, 0x10}};

IQZDataPtr TestFaceTrackerRecord(int32_t frameNumber);
// The record above named by its detector GUID.
IQZDataPtr TestFaceMotionInfos(int32_t frameNumber);
