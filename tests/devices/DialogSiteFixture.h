#pragma once
// Test fixture of the camera dialogs that run over a test server: a connected site with a camera of every
// kind (TQZTestDeviceKinds), the tracker and plate recognition server side (TQZTestTracker), the client's
// device kinds and dialogs, and a camera registry whose streams go to a recording stream engine (no frames
// flow; the dialogs' streams and detector requests are counted).
#include <utility>
#include <vector>

#include "comm/QZCommunication.h"
#include "devices/QZCameraDialogRun.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZDialogVideoMonitor.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "testserver/QZTestDeviceKinds.h"
#include "testserver/QZTestTracker.h"
#include "tests/devices/RecordingStreamEngine.h"
#include "tests/sitecomponents/SiteFixture.h"


class DialogSiteFixture : public ConnectedManagerFixture {
  protected:
    DialogSiteFixture() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        RegisterClientDeviceKinds();
        m_kinds = std::make_unique<TQZTestDeviceKinds>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            m_kinds->Register(m_testSite->Server(i));
            m_tracker.Register(m_testSite->Server(i));
        }
        SetClientCameraVideoMonitoringSource([this] { return m_engine; });
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        SetCameraDialogRegistrySource([this] { return m_registry; });
        ConnectPrimary();
    }
    void TearDown() override {
        SetCameraDialogRegistrySource(nullptr);
        m_registry.reset();
        SetClientCameraVideoMonitoringSource(nullptr);
        SetCreateClientCameraProc(nullptr);
        SetCreateClientDeviceProc(nullptr);
        SetClientCameraUIHooks({});
        SetClientCameraSharpenProc(nullptr);
        for (int32_t d = 0; d < cdCount; ++d) SetCameraDialogEntry(TQZCameraDialog(d), nullptr);
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
    }
    TQZBaseClientCameraPtr Camera(int32_t n) { return m_registry->GetCamera(TQZTestDeviceKinds::CameraID(n)); }

    std::unique_ptr<TQZTestDeviceKinds> m_kinds;
    TQZTestTracker m_tracker;
    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    TQZClientCameraMgrPtr m_registry;
};
