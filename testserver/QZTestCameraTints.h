#pragma once
// Each camera of the test sites shows its own hue: the first red, the second green, the third blue, the
// fourth magenta; the second site's cameras 5, 6 and 7 teal, pink and olive (a grey picture for any other
// camera). A test that reads a pane's pixels tells from the hue which camera the pane shows, and a status
// picture (grey, black or a text) from video.
#include <cstdint>
#include <vector>

#include "foundation/QZGuid.h"
#include "testserver/QZTestStreams.h"

TQZTestPictureTint TestCameraTint(const TGUID& cameraID);

// The background of a tinted picture as a decoder shows it, 0xRRGGBB (full-range BT.601).
uint32_t TestTintBackgroundRGB(const TQZTestPictureTint& tint);

// The test camera (1 to 7) whose background is nearest to the colour; 0 when none is near (a grey, black or
// white colour, or a hue of no test camera).
int32_t TestCameraOfColor(uint32_t rgb);
