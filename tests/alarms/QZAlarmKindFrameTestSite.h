#pragma once
// The kind pages against the test site: the test "AlarmManager" holding a detector of every kind (and
// block-motion detectors of a foreign and of a missing camera), a camera list of the maker's camera and one
// of another make, a camera registry whose "dlg" streams go to a recording stream engine (subscriptions and
// detector requests recorded), the pages' pause answered at once (the requested pauses recorded), the
// program's kind pages registered, and frames fed to a page's video control as the stream reader makes them.
#include <optional>
#include <QApplication>
#include <QDialog>

#include <string>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"
#include "alarms/QZAlarmDetectorFrames.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZVideoMonitor.h"
#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "foundation/QZMessagesHandler.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestPaneFrames.h"
#include "tests/devices/RecordingStreamEngine.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/support/QZTestInstalls.h"
#include "supportlib/qzimage.h"
#include "video/QZVideoCardValidation.h"
#include "video/core/QZVideoFrame.h"

class KindFrameSiteFixture : public ConnectedManagerFixture {
  protected:
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    std::optional<TQZScopedCameraDialogRegistrySource> m_scopedCameraDialogRegistrySource;
    KindFrameSiteFixture() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        if (GetMessageCount() == 0) InitMessages();
        RegisterDetectorKinds();
        // The video controls decode into the renderer's pixel format; without a renderer, RGB.
        m_kindValues.Keep(VideoPixelFormat);
        VideoPixelFormat = kcr::kPixelFormatRGB;
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        m_alarms.SetDetectors(TQZTestAlarms::KindDetectors(kQZTestKindCameraID, kQZTestKindCameraID));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_alarms.Register(m_testSite->Server(i));
        const TGUID serverID = m_testSite->ServerID(0);
        m_testSite->RegisterProcedure("CameraManager", "GetCameraList", [serverID](const IQZDataPtr&) {
            IQZDataPtr answer = CreateQZData();
            IQZDataPtr cameras = answer->SetNewQZData("Cameras");
            for (const IQZDataPtr& record : TQZTestAlarms::KindCameraRecords(serverID))
                cameras->AddQZData(record);
            return answer;
        });
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        m_scopedCameraDialogRegistrySource.emplace([this] { return m_registry; });
        RegisterAlarmFrames();
        BeforeConnect();
        ConnectPrimary();
        GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager")->LoadDetectors(false);
    }
    void TearDown() override {
        m_registry.reset();
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
        m_kindValues.Undo();
    }
    // The test's own server side, registered before the site connects.
    virtual void BeforeConnect() {}
    // The pages' pause before the information request, for the page arguments: recorded, then run at once.
    TQZAlarmFrameDelayProc RequestDelay() {
        return [this](QObject*, int ms, std::function<void()> run) {
            delays.push_back(ms);
            run();
        };
    }
    // A definition record of a detector as the editor hands it to its page.
    IQZDataPtr Definition(const TGUID& detectorID) {
        IQZDataPtr record = m_alarms.Record("DetectorID", detectorID);
        return record ? record : CreateQZData();
    }
    // One frame of the camera through the control's frame handler, carrying the kind records' information.
    void Feed(TQZVideoMonitor* monitor, const TGUID& detectorID, int32_t moving) {
        FeedInfos(monitor, TQZTestAlarms::KindMotionInfos(detectorID, moving));
    }
    void FeedInfos(TQZVideoMonitor* monitor, const IQZDataPtr& infos) {
        TQZTestPaneFrame options;
        options.SiteID = m_site ? m_site->GetSiteID() : TGUID{};
        options.CameraID = kQZTestKindCameraID;
        options.Width = 352, options.Height = 288, options.ImageTime = 1000 + ++m_frames;
        IQZDataPtr record = MakeTestPaneFrameRecord(options);
        record->SetQZData("MotionInfos", infos);
        TGUID site, camera;
        IQZVideoFramePtr frame = ReadVideoFrameFromStream(record, site, camera, nullptr, 1000, 0, 0);
        ASSERT_TRUE(frame);
        monitor->CreateWnd();
        ASSERT_TRUE(monitor->Ready);
        monitor->FrameHandler()(monitor->VideoStream, frame, false);
        monitor->ProcessVideoItems();
    }
    // The recorded requests of the detector's information, as (on) flags.
    std::vector<bool> Requests(const TGUID& detectorID) {
        std::vector<bool> flags;
        for (const auto& [id, on] : m_engine->MotionInfo)
            if (id == detectorID) flags.push_back(on);
        return flags;
    }

    TQZTestAlarms m_alarms;
    MessageBoxScript m_boxes;
    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    TQZClientCameraMgrPtr m_registry;
    std::vector<int> delays;
    int32_t m_frames = 0;
    // The pixel format the fixture chose, put back at its end.
    TQZTestInstalls m_kindValues;
};
