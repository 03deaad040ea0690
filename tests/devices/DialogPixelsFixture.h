#pragma once
// A pixel test of a camera dialog's overlay: a device of 640 x 480 under Xvfb (skipped without an X server)
// that the video controls draw on, a black picture of the control's size in the dialog's control, and the
// control's paint read back (and written as a PNG).
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "analytics/QZVideoMonitor.h"
#include "supportlib/qzimage.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "testserver/QZTestPaneFrames.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

template <class TForm> class DialogPixelsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(
            dx.Open("dialog", 640, 480, {.NoBranding = true, .AdapterSurfaces = true, .RGBDecoding = true}));
        TQZVideoMonitorHooks hooks;
        hooks.DeviceFor = [this](QWidget*) { return dx.get(); };
        m_installs.Keep(&GetVideoMonitorHooks, &SetVideoMonitorHooks);
        SetVideoMonitorHooks(hooks);
        form = std::make_unique<TForm>();
    }
    void TearDown() override {
        form.reset();
        stream.reset();
        m_installs.Undo();
        dx.reset();
    }
    // Makes the control's window on the device and shows a black picture of the control's size in it.
    void ShowBlackPicture() {
        TQZVideoMonitor* monitor = form->VideoMonitor;
        monitor->CreateWnd();
        ASSERT_TRUE(monitor->UsesDevice());
        const TGUID site{0x5173, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
            camera{0xCA3E, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
        TQZTestPaneFrame options;
        options.SiteID = site, options.CameraID = camera, options.ImageTime = 1000;
        options.Width = monitor->width(), options.Height = monitor->height(), options.Color = 0xFF000000;
        TGUID readSite, readCamera;
        IQZVideoFramePtr frame = ReadVideoFrameFromStream(MakeTestPaneFrameRecord(options), readSite,
                                                          readCamera, nullptr, 1000, 0, 0);
        stream = std::make_shared<TQZVideoStream>(site, camera, 0, 0, 0, nullptr, 0, 255, false);
        monitor->SetVideoStream(stream);
        monitor->FrameHandler()(stream, frame, false);
        monitor->ProcessVideoItems();
    }
    QImage Painted(const std::string& tag) {
        form->VideoMonitor->Paint();
        QImage image = form->VideoMonitor->ReadBackBuffer();
        SaveTestPicture(image, tag);
        return image;
    }
    // Any pixel of the rectangle near the colour (no picture written for the misses).
    static bool AnyNear(const QImage& image, QPoint from, QPoint to, uint32_t rgb, int tolerance = 3) {
        for (int y = from.y(); y <= to.y(); ++y)
            for (int x = from.x(); x <= to.x(); ++x) {
                const uint32_t got = image.pixel(x, y);
                bool near = true;
                for (int shift : {16, 8, 0})
                    near = near &&
                           std::abs(int((got >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) <= tolerance;
                if (near) return true;
            }
        return false;
    }

    TQZTestInstalls m_installs;
    TQZTestDevice dx;
    IQZVideoStreamPtr stream;
    std::unique_ptr<TForm> form;
};
