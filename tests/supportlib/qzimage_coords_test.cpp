#include <gtest/gtest.h>

#include <string>

#include "supportlib/qzimage.h"
#include "tests/supportlib/library_failure.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace qzimage_coords_test {
namespace {

struct Conversion {
    int value, size, expected;
};

TEST(QZImageCoordsTest, VirtualToPixel) {
    const Conversion cases[] = {
        {16384, 640, 640},       {8192, 640, 320}, {1, 640, 0}, {12, 640, 0}, {13, 640, 1},
        {-100, 640, -3},         // truncated toward zero, not -4
        {20000, 640, 781},       // outside 0..16384: converted, not clamped
        {200000, 16384, -62143}, // the product wraps around in 32 bits
        {1 << 20, 4096, 0},      // 2^32 wraps to 0
    };
    for (const Conversion& c : cases) {
        EXPECT_EQ(D_GetPixelXByVirtualX(c.value, c.size), c.expected) << c.value << ", " << c.size;
        EXPECT_EQ(D_GetPixelYByVirtualY(c.value, c.size), c.expected) << c.value << ", " << c.size;
    }
}

TEST(QZImageCoordsTest, PixelToVirtual) {
    const Conversion cases[] = {
        {320, 640, 8192},
        {1, 640, 26},
        {639, 640, 16358},
        {640, 640, 16384},
        {-1, 640, -25},          // truncated toward zero
        {3, 7, 7022},            // size / 2 truncates too: (49152 + 3) / 7
        {200000, 640, -1590885}, // the product wraps around in 32 bits
        {-300000, 100, -6202326},
        {5, 0, 0}, // a size of 0 answers 0 instead of trapping
        {5, -1, -81920},
    };
    for (const Conversion& c : cases) {
        EXPECT_EQ(D_GetVirtualXByPixelX(c.value, c.size), c.expected) << c.value << ", " << c.size;
        EXPECT_EQ(D_GetVirtualYByPixelY(c.value, c.size), c.expected) << c.value << ", " << c.size;
    }
}

TEST(QZImageCoordsTest, PixelToVirtualAndBackKeepsThePixel) {
    for (const int size : {1, 2, 3, 7, 480, 481, 640, 1080, 1920, 4095, 9999, 16383, 16384}) {
        for (int pixel = 0; pixel <= size; ++pixel) {
            ASSERT_EQ(D_GetPixelXByVirtualX(D_GetVirtualXByPixelX(pixel, size), size), pixel)
                << pixel << " of " << size;
        }
    }
}

TEST(QZImageCoordsTest, ScaleDownChoice) {
    struct Case {
        int wanted, dx, dy, expected;
    };
    const Case cases[] = {
        {320, 1280, 720, 4},  // 1280 -> 640 -> 320
        {400, 1280, 720, 4},  // 400 - 320 = 80 is not more than 640 - 400 = 240
        {500, 1280, 720, 2},  // 500 - 320 = 180 > 640 - 500 = 140: the previous step is nearer
        {480, 1280, 720, 4},  // a tie keeps the smaller picture
        {100, 1280, 721, 1},  // the odd side stops the halving at once
        {100, 1282, 720, 2},  // 641 is odd: stops after one step
        {2000, 1280, 720, 1}, // never enlarged
        {1280, 1280, 720, 1},     {16, 1024, 1024, 64}, // no cap
        {320, 720, 1280, 4},                            // portrait: the longer side is dy
        {1, (1 << 30) + 1, 1, 1}, // a doubled side past 2^30 must not wrap the factor to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(D_GetScaleDown_ByPixel(c.wanted, c.dx, c.dy), c.expected)
            << c.wanted << ", " << c.dx << ", " << c.dy;
}

TEST(QZImageCoordsTest, ScaleDownCountsWholeSamples) {
    struct Case {
        int wanted, format, dx, dy, expected;
    };
    const Case cases[] = {
        {320, 4, 1280, 720, 4},                         // YUYV: wanted 160, 640 samples x 720 rows
        {320, 8, 640, 480, 2},                          // 40 x 30 macroblocks halve once, to 20 x 15
        {40, 8, 640, 480, 2},                           // and stop at the odd 15
        {320, 1, 1280, 720, 4}, {320, 7, 720, 1280, 4}, // portrait Bayer blocks: wanted / SampleDy
    };
    for (const Case& c : cases) {
        EXPECT_EQ(D_GetScaleDown_ByPixel(c.wanted, c.format, c.dx, c.dy), c.expected)
            << c.wanted << ", format " << c.format << ", " << c.dx << "x" << c.dy;
        CQZImage image;
        CreateBySizeInPixels(image, c.format, c.dx, c.dy);
        EXPECT_EQ(D_GetScaleDown_ByPixel(c.wanted, &image), c.expected)
            << "image " << c.format << ", " << c.dx << "x" << c.dy;
    }
}

TEST(QZImageCoordsTest, ScaleDownRefusals) {
    LogCapture log;
    struct Case {
        const char* what;
        int wanted, format, dx, dy; // format -2: the overload without a format
    };
    const Case cases[] = {
        {"wanted 0", 0, -2, 1280, 720},         {"side 0", 320, -2, 0, 720},
        {"negative side", 320, -2, 1280, -720}, {"odd YUYV width", 320, 4, 1281, 720},
        {"format 9", 320, 9, 1280, 720},        {"wanted below one sample", 15, 8, 640, 480},
    };
    for (const Case& c : cases) {
        const std::string text = LibraryFailure([&] {
            if (c.format == -2)
                D_GetScaleDown_ByPixel(c.wanted, c.dx, c.dy);
            else
                D_GetScaleDown_ByPixel(c.wanted, c.format, c.dx, c.dy);
        });
        EXPECT_TRUE(text.starts_with("Exception [")) << c.what << ": " << text;
    }
}

} // namespace
} // namespace qzimage_coords_test

} // namespace kcr
