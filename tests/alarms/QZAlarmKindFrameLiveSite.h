#pragma once
// The kind pages over a test server camera's real "dlg" stream, drawn on the device under Xvfb: the test site
// of KindFrameSiteFixture, a rendering device for the pages' video controls, the program's stream reader and
// live video engine subscribing the camera "Lobby" (352 x 288, 12 frames a second) on the site's first
// server, whose frames carry the detector information a test gives (CameraMotionInfos). Skipped without an
// X server.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "analytics/QZVideoMonitor.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientSites.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZStreamReader.h"
#include "tests/QZTestOutput.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoMonitoring.h"

class LiveKindFrameSiteFixture : public KindFrameSiteFixture {
  protected:
    // The detector information the camera's n-th frame carries.
    virtual IQZDataPtr CameraMotionInfos(int32_t n) = 0;

    void SetUp() override {
        REQUIRE_GL_APP();
        m_gl = true;
        ASSERT_TRUE(dx.Open("alarm page", 640, 480,
                            {.AllFunctions = true, .NoBranding = true, .AdapterSurfaces = true}));
        dx->CreateStatusTextures(true);
        TQZVideoMonitorHooks hooks;
        hooks.DeviceFor = [this](QWidget*) { return dx.get(); };
        m_installs.Keep(&GetVideoMonitorHooks, &SetVideoMonitorHooks);
        SetVideoMonitorHooks(hooks);
        InitializeQZLibException();
        KindFrameSiteFixture::SetUp();
        if (HasFatalFailure()) return;
        m_installs.Set(&SetStreamReaderServerSessionProc, ClientServerSessionProc(m_manager));
        InitStreamReader();
        live = std::make_shared<TQZClientVideoMonitoring>(
            std::make_shared<TQZClientVideoMonitoringSites>(m_manager), UIThreadPoster());
        live->Start();
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return live; });
    }
    void BeforeConnect() override {
        streams = std::make_unique<TQZTestStreams>(m_testSite->Server(0));
        monitoring = std::make_unique<TQZTestVideoMonitoring>(m_testSite->Server(0), *streams);
        TQZTestStreamCamera camera;
        camera.CameraID = kQZTestKindCameraID;
        camera.Width = 352, camera.Height = 288, camera.Fps = 12;
        camera.Name = "Lobby";
        camera.MotionInfos = [this](int32_t n) { return CameraMotionInfos(n); };
        monitoring->AddCamera(camera);
    }
    void TearDown() override {
        if (!m_gl) return;
        if (live) {
            m_scopedClientCameraVideoMonitoringSource.reset();
            live->Stop();
            live.reset();
            DoneStreamReader();
        }
        // The server stops before its stream side goes (the sessions point at it), and that goes before the
        // server object (it unregisters itself from it).
        if (m_testSite) m_testSite->Server(0).Stop();
        monitoring.reset();
        streams.reset();
        if (m_testSite) KindFrameSiteFixture::TearDown();
        m_installs.Undo();
        dx.reset();
        FinalizeQZLibException();
    }
    // Waits (with the hang guard's bound) until a video control shows live frames.
    void WaitForVideo(TQZVideoMonitor* monitor) {
        monitor->CreateWnd();
        ASSERT_TRUE(monitor->UsesDevice());
        ASSERT_TRUE(qztest::WaitServing([&] { return monitor->HasImage; }));
    }
    // The page's picture as drawn on the device, laid into a picture of the window holding it.
    QImage Shot(QWidget* window, TQZVideoMonitor* monitor, const std::string& name) {
        window->show();
        QCoreApplication::processEvents();
        monitor->Paint();
        const QImage video = monitor->ReadBackBuffer();
        SaveTestPicture(video, name + "_video");
        QImage shot = window->grab().toImage();
        {
            QPainter painter(&shot);
            painter.drawImage(monitor->mapTo(window, QPoint(0, 0)), video);
        }
        SaveWidgetPngImage(shot, name);
        return video;
    }
    static void SaveWidgetPngImage(const QImage& image, const std::string& name) {
        const std::filesystem::path dir = TestOutputDir();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        image.save(QString::fromStdString((dir / (name + ".png")).string()));
    }

    TQZTestInstalls m_installs;
    bool m_gl = false;
    TQZTestDevice dx;
    std::unique_ptr<TQZTestStreams> streams;
    std::unique_ptr<TQZTestVideoMonitoring> monitoring;
    std::shared_ptr<TQZClientVideoMonitoring> live;
};
