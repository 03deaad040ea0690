// The client camera against a test site with a device and a camera of every kind: the registry builds them
// through the kind factories; a camera loads its record (defaults, the constructor's site), subscribes its
// stream "main", switches detectors by use count (the tracker following the detectors that draw on it,
// the engine called outside the field lock), adds the privacy masks the user may not see through, sends
// PTZ commands to its current server, and opens its settings dialogs by code with the rights of the host.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZClientCameras.h"
#include "devices/QZClientDevices.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "testserver/QZTestDeviceKinds.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZClientCamera_test {
namespace {

// The live video engine: subscriptions and detector switches recorded; each switch checks that the camera's
// field lock is free (another thread must get it).
class SwitchEngine : public IQZVideoMonitoring {
  public:
    TQZVideoMonitoring* GetObject() override { return nullptr; }
    int32_t GetReceivedSpeed() override { return 0; }
    int32_t GetBandwidthLimit() override { return 0; }
    void SetBandwidthLimit(int32_t) override {}
    void SetOnFrameReceived(TQZVideoFrameHandler) override {}
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, uint8_t variant,
                                      uint8_t priority, bool skipLate) override {
        return std::make_shared<TQZVideoStream>(siteID, cameraID, ratio, width, height, std::move(onFrame),
                                                variant, priority, skipLate);
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, bool,
                                      bool skipLate) override {
        return SubscribeStream(siteID, cameraID, ratio, width, height, std::move(onFrame), 0, 255, skipLate);
    }
    void UnsubscribeStream(const IQZVideoStreamPtr&) override {}
    void SetCompressionRatio(const IQZVideoStreamPtr&, double) override {}
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID& detectorID, bool enable) override {
        if (Camera) {
            auto other = std::async(std::launch::async, [camera = Camera] { return camera->GetName(); });
            LockFree = LockFree && other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        }
        Switches.push_back({detectorID, enable});
    }
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}

    std::vector<std::pair<TGUID, bool>> Taken() { return std::exchange(Switches, {}); }
    TQZBaseClientCameraPtr Camera;
    bool LockFree = true;
    std::vector<std::pair<TGUID, bool>> Switches;
};

const TGUID kTripwire{0xDE7E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}};

class ClientCameraTest : public ConnectedManagerFixture {
  protected:
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    ClientCameraTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        m_installs.Add(InstallClientDeviceKinds());
        m_kinds = std::make_unique<TQZTestDeviceKinds>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_kinds->Register(m_testSite->Server(i));
        if (!m_rights.empty()) m_testSite->Security().SetRoleRights(kQZTestAdminRoleID, m_rights, {});
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        ConnectPrimary();
    }
    void TearDown() override {
        m_engine->Camera.reset();
        m_registry.reset();
        m_installs.Undo();
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
    }
    TQZBaseClientCameraPtr Camera(int32_t n) {
        return m_registry->GetCamera(TQZTestDeviceKinds::CameraID(n));
    }
    IQZSiteConnectionPtr Site() { return m_site; }

    std::vector<std::string> m_rights;
    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestDeviceKinds> m_kinds;
    std::shared_ptr<SwitchEngine> m_engine = std::make_shared<SwitchEngine>();
    TQZClientCameraMgrPtr m_registry;
};

} // namespace

TEST_F(ClientCameraTest, AfterAConnectEveryCameraIsOfItsKindAndLoadedWithItsDefaults) {
    const std::vector<TQZTestDeviceKind> kinds = TQZTestDeviceKinds::Kinds();
    ASSERT_EQ(int32_t(kinds.size()), m_registry->GetSiteData(m_site->GetSiteID())->GetCameraCount());
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(Camera(1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZBoschClientCamera>(Camera(2)));
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZHikvisionClientCamera>(Camera(6)));
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZZpwn4ClientCamera>(Camera(8)));
    EXPECT_EQ(typeid(TQZBaseClientCamera), typeid(*Camera(10))); // the unknown kind

    const TQZBaseClientCameraPtr camera = Camera(1);
    EXPECT_EQ(1.0, camera->GetMinFov());
    EXPECT_EQ(1.0, camera->GetMaxFov());
    EXPECT_EQ(m_site->GetSiteID(), camera->GetSiteID());
    EXPECT_EQ(m_testSite->ServerID(0), camera->GetRegisteredServerID());
    EXPECT_FALSE(camera->GetPortrait());
    // The device's values reached the cameras: a Bosch camera shows the device's fixed address and login.
    const auto bosch = std::dynamic_pointer_cast<TQZBoschClientCamera>(Camera(2));
    EXPECT_EQ("10.1.0.2", bosch->GetIPAddress());
    EXPECT_EQ("operator", bosch->GetLoginName());
    EXPECT_EQ("Bosch", bosch->GetDeviceClass());

    // The saved record carries no auto PTZ, tours or privacy zones, whatever the camera holds.
    const IQZDataPtr config = camera->SaveToQZData()->GetQZData("Config");
    EXPECT_EQ((std::vector<std::string>{"ScaleDown", "VideoFormats", "SubFeatures", "PTZSettings", "Fovs",
                                        "PlateRecognationEnabled"}),
              config->GetNames());
    // The record's "SiteID" never wins over the site the camera belongs to.
    IQZDataPtr record = m_kinds->CameraRecord(1);
    record->SetGUID("SiteID", TGUID{0x99});
    EXPECT_EQ(m_site->GetSiteID(), CreateClientCamera(record, m_site->GetSiteID())->GetSiteID());
    record->SetGUID("RegisteredServerID", TGUID{0x77});
    EXPECT_EQ(TGUID{0x77}, CreateClientCamera(record, m_site->GetSiteID())->GetRegisteredServerID());
}

TEST_F(ClientCameraTest, DetectorsAreSwitchedByUseCountOutsideTheFieldLock) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    m_engine->Camera = camera;
    camera->AddDetector(std::make_shared<TQZCameraDetector>(m_site->GetSiteID(), camera->GetCameraID(),
                                                            kTripwire, true, "AlarmDetectorTripwire", "Wire",
                                                            "", ltOnBoard, ctOnBoardCamera, nullptr));
    m_registry->OpenVideoStream(m_site->GetSiteID(), camera->GetCameraID(), "main", 0, 0, nullptr);
    EXPECT_EQ("VideoStream already exist",
              ErrorTextOf([&] { camera->CreateVideoStream("main", {}, nullptr); }));

    using S = std::vector<std::pair<TGUID, bool>>;
    camera->UseDetector("main", kQZMonitoringMotionDetectorID, true);
    camera->UseDetector("main", kQZMonitoringMotionDetectorID, true);
    camera->UseDetector("main", kQZMonitoringMotionDetectorID, false);
    EXPECT_EQ((S{{kQZMonitoringMotionDetectorID, true}}), m_engine->Taken()); // on twice, off once: still on
    camera->UseDetector("main", kQZMonitoringMotionDetectorID, false);
    camera->UseDetector("main", kQZMonitoringMotionDetectorID, false); // an off without an on: off once more
    EXPECT_EQ((S{{kQZMonitoringMotionDetectorID, false}, {kQZMonitoringMotionDetectorID, false}}),
              m_engine->Taken());

    // A trip wire draws on the tracker's objects: the tracker follows it.
    camera->UseDetector("main", kTripwire, true);
    EXPECT_EQ((S{{TrackerDetectorID, true}, {kTripwire, true}}), m_engine->Taken());
    camera->UseDetector("main", kTripwire, false);
    EXPECT_EQ((S{{TrackerDetectorID, false}, {kTripwire, false}}), m_engine->Taken());
    EXPECT_TRUE(m_engine->LockFree);

    camera->UseDetector("other", kTripwire, true); // no such stream
    EXPECT_TRUE(m_engine->Taken().empty());
}

class PrivacyZoneTest : public ClientCameraTest {
  protected:
    PrivacyZoneTest() {
        // Zone 1 may be seen through, zone 2 not; no right to change the zones.
        m_rights = {"AllAccess/DeviceMgr", "AllAccess/CameraMgr/View", "AllAccess/CameraMgr/Change/Detectors",
                    TQZTestDeviceKinds::ZoneRight(1)};
    }
};

TEST_F(PrivacyZoneTest, OnlyZonesWithoutTheirRightAreMasked) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    TQZClientMotionInfos infos;
    ASSERT_TRUE(camera->GetClientMotionInfos(infos));
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(PrivacyMasksDetectorID, infos[0].DetectorID);
    EXPECT_EQ("AlarmDetectorPrivacyMask", infos[0].Data->GetString("Class", ""));
    const IQZDataPtr zones = infos[0].Data->GetQZData("Data")->GetQZData("Zones");
    EXPECT_EQ((std::vector<std::string>{GUIDToName(TQZTestDeviceKinds::ZoneID(2))}), zones->GetNames());

    // A frame's own record under the same detector stays.
    IQZVideoFramePtr frame = CreateVideoFrame();
    IQZDataPtr own = CreateQZData();
    own->SetString("Class", "FromServer");
    frame->AddMotionInfo(PrivacyMasksDetectorID, own);
    camera->AddClientMotionInfos(frame);
    EXPECT_EQ(1, frame->GetMotionInfos().GetCount());
    EXPECT_EQ("FromServer",
              frame->GetMotionInfos().GetDataByID(PrivacyMasksDetectorID)->GetString("Class", ""));
    IQZVideoFramePtr plain = CreateVideoFrame();
    camera->AddClientMotionInfos(plain);
    EXPECT_EQ(0, plain->GetMotionInfos().IndexOf(PrivacyMasksDetectorID));

    // With every zone's right the record still comes, with empty "Zones".
    m_testSite->Security().SetRoleRights(
        kQZTestAdminRoleID,
        {"AllAccess/CameraMgr/View", TQZTestDeviceKinds::ZoneRight(1), TQZTestDeviceKinds::ZoneRight(2)}, {});
    GetSecurityManager(m_site)->LoadOwnUserRole();
    ASSERT_TRUE(camera->GetClientMotionInfos(infos));
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(0, infos[0].Data->GetQZData("Data")->GetQZData("Zones")->GetCount());

    // A camera of a site without a connection has no client-side overlays.
    EXPECT_FALSE(CreateClientCamera(m_kinds->CameraRecord(1), TGUID{0x404})->GetClientMotionInfos(infos));
}

TEST_F(PrivacyZoneTest, ThePrivacyDialogIsReadOnlyWithoutTheChangeRightAndRightsReloadAfterIt) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    std::vector<bool> readOnly;
    SetCameraDialogEntry(cdPrivacyZones, [&](TQZCameraDialogArgs& args) {
        readOnly.push_back(args.ReadOnly);
        EXPECT_FALSE(args.Apply); // nothing to apply from a read-only dialog
        args.Data = CreateQZData();
        return true;
    });
    const auto rightsCalls = [this] {
        int32_t count = 0;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            count += m_testSite->Server(i).CallCount("GetRights");
        return count;
    };
    const int32_t rightsBefore = rightsCalls();
    IQZDataPtr result;
    camera->ShowSettingDialog(kQZDialogPrivacyZones, m_site, result);
    EXPECT_EQ(std::vector<bool>{true}, readOnly);
    EXPECT_TRUE(m_kinds->Requests("SetPrivacyZones").empty());
    EXPECT_GT(rightsCalls(), rightsBefore);
}

TEST_F(ClientCameraTest, SettingDialogsOpenByCodeWithTheHostsRights) {
    MessageBoxScript boxes;
    const TQZBaseClientCameraPtr camera = Camera(10); // the base kind
    IQZDataPtr result;
    SetCameraDialogEntry(cdPlateRecognition, nullptr); // the device kinds file the plate recognition dialog
    // No dialog registered yet, or a code the kind lacks.
    camera->ShowSettingDialog(kQZDialogPlateRecognition, m_site, result);
    camera->ShowSettingDialog(kQZDialogVideoAdjustment, m_site, result);
    ASSERT_EQ(2u, boxes.Boxes.size());
    for (const auto& box : boxes.Boxes)
        EXPECT_EQ("Setting dialog not supported.", box.Text);

    // An editable privacy dialog saves the zones and tells the page.
    std::vector<uint8_t> changes;
    camera->SetOnSettingChanged([&](uint8_t code, const IQZDataPtr&) { changes.push_back(code); });
    SetCameraDialogEntry(cdPrivacyZones, [](TQZCameraDialogArgs& args) {
        EXPECT_FALSE(args.ReadOnly);
        args.Data = CreateQZData();
        args.Data->SetNewQZData("Zones")->SetNewQZData("z")->SetInteger("Points", 1);
        return true;
    });
    camera->ShowSettingDialog(kQZDialogPrivacyZones, m_site, result);
    EXPECT_EQ(1u, m_kinds->Requests("SetPrivacyZones").size());
    EXPECT_TRUE(camera->HasPrivacyZones());
    EXPECT_EQ(std::vector<uint8_t>{kQZDialogPrivacyZones}, changes);

    // Plate recognition: saved on OK from an editable dialog; Cancel saves nothing.
    bool answer = false;
    SetCameraDialogEntry(cdPlateRecognition, [&](TQZCameraDialogArgs& args) {
        args.Data = CreateQZData();
        return answer;
    });
    camera->ShowSettingDialog(kQZDialogPlateRecognition, m_site, result);
    EXPECT_TRUE(m_kinds->Requests("SetPlateRecognation").empty());
    answer = true;
    camera->ShowSettingDialog(kQZDialogPlateRecognition, m_site, result);
    EXPECT_EQ(1u, m_kinds->Requests("SetPlateRecognation").size());
    EXPECT_EQ(2u, boxes.Boxes.size());
}

TEST_F(PrivacyZoneTest, PlateRecognitionFromAReadOnlyDialogIsNotSaved) {
    // The right to change detectors is held here: take it away.
    m_testSite->Security().SetRoleRights(kQZTestAdminRoleID, {"AllAccess/CameraMgr/View"}, {});
    GetSecurityManager(m_site)->LoadOwnUserRole();
    bool wasReadOnly = false;
    SetCameraDialogEntry(cdPlateRecognition, [&](TQZCameraDialogArgs& args) {
        wasReadOnly = args.ReadOnly;
        args.Data = CreateQZData();
        return true;
    });
    IQZDataPtr result;
    Camera(1)->ShowSettingDialog(kQZDialogPlateRecognition, m_site, result);
    EXPECT_TRUE(wasReadOnly);
    EXPECT_TRUE(m_kinds->Requests("SetPlateRecognation").empty());
}

TEST_F(ClientCameraTest, PTZCommandsGoToTheCurrentServerAndOnlyAnOkAnswerCounts) {
    const TQZBaseClientCameraPtr camera = Camera(1);
    const auto controller = camera->GetClientPTZController();
    ASSERT_TRUE(controller);
    IQZDataPtr answer;
    m_kinds->SetPTZResult("Failed");
    camera->SendPTZCommand(CreatePTZCommand(ptzGetConfig, nullptr), 300, answer);
    EXPECT_FALSE(answer);
    EXPECT_EQ(-1, controller->IndexOfPreset("Answered")); // the settings stay

    m_kinds->SetPTZResult("Ok");
    camera->SendPTZCommand(CreatePTZCommand(ptzGetConfig, nullptr), 300, answer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(0, controller->IndexOfPreset("Answered")); // the answer's settings went to the controller
    const std::vector<IQZDataPtr> requests = m_kinds->Requests("SetPTZCommand");
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(camera->GetCameraID(), requests[1]->GetGUIDOrNull("CameraID"));
    EXPECT_EQ(CommunicationManager->GetHostID(), requests[1]->GetGUIDOrNull("ClientID"));
    EXPECT_EQ("ptzGetConfig", requests[1]->GetQZData("Data")->GetString("CommandType", ""));
    // Through the controller too.
    controller->LoadPreset("Door", false);
    EXPECT_EQ(3u, m_kinds->Requests("SetPTZCommand").size());
}

} // namespace QZClientCamera_test
