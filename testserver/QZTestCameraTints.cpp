#include "testserver/QZTestCameraTints.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "testserver/QZTestCameras.h"

namespace {

// The luma of a tinted picture's background (the bar is brighter).
constexpr double kTintBackgroundLuma = 90;
// Farther than this (Euclidean distance in RGB) from every test camera's background is no camera.
constexpr double kNearEnough = 70;

// Cameras 1 to 4 (the first site): red, green, blue, magenta; 5 to 7 (the second site): teal, pink, olive.
// Every background lies at least 90 from every other and from grey, black and white.
const TQZTestPictureTint kTints[] = {{90, 200}, {70, 70},   {200, 110}, {180, 190},
                                     {160, 40}, {136, 224}, {56, 144}};
constexpr int32_t kTintCount = int32_t(std::size(kTints));

} // namespace

TQZTestPictureTint TestCameraTint(const TGUID& cameraID) {
    for (int32_t n = 1; n <= kTintCount; ++n)
        if (cameraID == TestCameraID(n)) return kTints[n - 1];
    return {};
}

uint32_t TestTintBackgroundRGB(const TQZTestPictureTint& tint) {
    const double u = tint.U - 128.0, v = tint.V - 128.0;
    auto clamp = [](double value) { return uint32_t(std::clamp(std::lround(value), 0L, 255L)); };
    const uint32_t r = clamp(kTintBackgroundLuma + 1.402 * v);
    const uint32_t g = clamp(kTintBackgroundLuma - 0.344136 * u - 0.714136 * v);
    const uint32_t b = clamp(kTintBackgroundLuma + 1.772 * u);
    return (r << 16) | (g << 8) | b;
}

int32_t TestCameraOfColor(uint32_t rgb) {
    auto channel = [](uint32_t color, int shift) { return double((color >> shift) & 0xFF); };
    int32_t best = 0;
    double bestDistance = kNearEnough;
    for (int32_t n = 1; n <= kTintCount; ++n) {
        const uint32_t expected = TestTintBackgroundRGB(kTints[n - 1]);
        const double distance =
            std::hypot(channel(rgb, 16) - channel(expected, 16), channel(rgb, 8) - channel(expected, 8),
                       channel(rgb, 0) - channel(expected, 0));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = n;
        }
    }
    return best;
}
