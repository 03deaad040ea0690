#pragma once
// Test fixture of the camera dialogs that run over a test server: a connected site with a camera of every
// kind (TQZTestDeviceKinds), the tracker and plate recognition server side (TQZTestTracker), the client's
// device kinds and dialogs, and a camera registry whose streams go to a recording stream engine (no frames
// flow; the dialogs' streams and detector requests are counted).
#include <utility>
#include <vector>

#include "comm/QZCommunication.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientDevices.h"
#include "devices/QZDialogVideoMonitor.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "testserver/QZTestDeviceKinds.h"
#include "testserver/QZTestTracker.h"
#include "tests/sitecomponents/SiteFixture.h"

// The engine as the registry uses it: subscriptions, their ends and detector switches recorded.
class RecordingStreamEngine : public IQZVideoMonitoring {
  public:
    TQZVideoMonitoring* GetObject() override { return nullptr; }
    int32_t GetReceivedSpeed() override { return 0; }
    int32_t GetBandwidthLimit() override { return 0; }
    void SetBandwidthLimit(int32_t) override {}
    void SetOnFrameReceived(TQZVideoFrameHandler) override {}
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, uint8_t variant,
                                      uint8_t priority, bool skipLate) override {
        Subscribed.push_back(cameraID);
        return std::make_shared<TQZVideoStream>(siteID, cameraID, ratio, width, height, std::move(onFrame),
                                                variant, priority, skipLate);
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, bool, bool skipLate) override {
        return SubscribeStream(siteID, cameraID, ratio, width, height, std::move(onFrame), 0, 255, skipLate);
    }
    void UnsubscribeStream(const IQZVideoStreamPtr& stream) override {
        Unsubscribed.push_back(stream ? stream->GetCameraID() : TGUID{});
    }
    void SetCompressionRatio(const IQZVideoStreamPtr&, double) override {}
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID& detectorID, bool on) override {
        MotionInfo.emplace_back(detectorID, on);
    }
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}
    std::vector<TGUID> Subscribed, Unsubscribed;
    std::vector<std::pair<TGUID, bool>> MotionInfo;
};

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
        SetDialogCameraRegistrySource([this] { return m_registry; });
        ConnectPrimary();
    }
    void TearDown() override {
        SetDialogCameraRegistrySource(nullptr);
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
