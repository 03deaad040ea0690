#pragma once
// A fixture for the kinds' pixel tests: the kinds registered at start-up, every renderer feature on, and an
// offscreen device of 320 x 240 cleared to black. Draw writes a PNG of every picture beside the output.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/QZMotionInfos.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

class OverlayDrawTest : public ::testing::Test {
  protected:
    static constexpr int kWidth = 320, kHeight = 240;
    void SetUp() override {
        DoneMotionInfoClassLists();
        m_installs.Add(InstallDetectorKinds());
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("kinds", kWidth, kHeight, {.AllFunctions = true, .NoBranding = true}));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
    }
    void TearDown() override {
        dx.reset();
        DoneMotionInfoClassLists();
    }
    static IQZMotionInfoPtr Info(const IQZDataPtr& record) {
        IQZMotionInfoPtr info;
        CreateMotionInfo(record, nullptr, info);
        return info;
    }
    // The detector's drawing on black, saved as a PNG named by tag.
    QImage Draw(TQZBaseDisplayDetector& detector, TQZBaseDisplayDetectorSettings* settings,
                const std::string& tag,
                const TQZFloatRect& dest = TQZFloatRect::Create(0, 0, kWidth, kHeight)) {
        dx->Clear(0xFF000000);
        detector.Render(CreateRenderData(dest, false), settings);
        QImage image = gl->ReadSurface(dx->BackBuffer);
        SaveTestPicture(image, tag);
        return image;
    }
    static bool AnyPixel(const QImage& image, const TQZRect& rect,
                         const std::function<bool(uint32_t)>& match) {
        for (int y = std::max(rect.Top, 0); y < std::min(rect.Bottom, image.height()); ++y)
            for (int x = std::max(rect.Left, 0); x < std::min(rect.Right, image.width()); ++x)
                if (match(image.pixel(x, y) & 0xFFFFFF)) return true;
        return false;
    }
    static bool Lit(uint32_t rgb) { return rgb != 0; }
    // Pixels of a 320-pixel-wide destination to virtual units.
    static int V(int pixel) { return pixel * 16384 / kWidth; }

    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
    TQZTestInstalls m_installs;
};
