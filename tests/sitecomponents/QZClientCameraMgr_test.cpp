// The client camera registry against the test site through the process's connection manager: site
// arrival and departure (cameras, groups, devices, detectors, local camera settings), reloads on "Notify"
// (removal notices posted to the UI thread, kept cameras keeping object and streams, a failed merge keeping
// the old list), still images (sync and async, on and off the UI thread, cancel, a registry gone first) and
// named live streams over a recording stand-in of the live video engine.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "comm/QZConfigStorage.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZDataRead.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameraRegistry.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientNotify.h"
#include "testserver/QZTestDevices.h"
#include "testserver/QZTestTree.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"

namespace QZClientCameraMgr_test {
namespace {

// The engine as the registry and the cameras use it: subscriptions, switches and the frame handler recorded.
class RecordingEngine : public IQZVideoMonitoring {
  public:
    TQZVideoMonitoring* GetObject() override { return nullptr; }
    int32_t GetReceivedSpeed() override { return 0; }
    int32_t GetBandwidthLimit() override { return 0; }
    void SetBandwidthLimit(int32_t) override {}
    void SetOnFrameReceived(TQZVideoFrameHandler handler) override {
        std::lock_guard guard(Lock);
        OnFrame = std::move(handler);
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, uint8_t variant,
                                      uint8_t priority, bool skipLate) override {
        Note("subscribe");
        return std::make_shared<TQZVideoStream>(siteID, cameraID, ratio, width, height, std::move(onFrame),
                                                variant, priority, skipLate);
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double ratio, int32_t width,
                                      int32_t height, TQZVideoFrameHandler onFrame, bool lowPriority,
                                      bool skipLate) override {
        return SubscribeStream(siteID, cameraID, ratio, width, height, std::move(onFrame), 0,
                               lowPriority ? 0 : 255, skipLate);
    }
    void UnsubscribeStream(const IQZVideoStreamPtr&) override { Note("unsubscribe"); }
    void SetCompressionRatio(const IQZVideoStreamPtr&, double value) override {
        Note("ratio " + std::to_string(int(value)));
    }
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID& detectorID, bool enable) override {
        Note(std::string(enable ? "on " : "off ") + GUIDToName(detectorID));
    }
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}

    void Note(const std::string& what) {
        std::lock_guard guard(Lock);
        Journal.push_back(what);
    }
    std::vector<std::string> Taken() {
        std::lock_guard guard(Lock);
        return std::exchange(Journal, {});
    }
    std::mutex Lock;
    std::vector<std::string> Journal;
    TQZVideoFrameHandler OnFrame;
};

// The program's application object, or one made here when the program has none.
QCoreApplication& App() {
    if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "QZClientCameraMgr_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The UI thread (this one) serves its queued calls for ms.
void PumpFor(int ms) {
    qztest::WaitServing([] { return false; }, ms);
}

// A page receiving still images.
struct Page {
    std::atomic<int> Calls{0};
    QImage Last;
    Qt::HANDLE Thread = nullptr;
    void OnImage(TQZGetImageThread*, const TGUID&, const QImage& image) {
        Last = image;
        Thread = QThread::currentThreadId();
        ++Calls;
    }
    void OnOther(TQZGetImageThread* sender, const TGUID& cameraID, const QImage& image) {
        OnImage(sender, cameraID, image);
    }
};

struct Notice {
    TGUID SiteID, CameraID;
    uint8_t Notification = 0;
    bool StillListed = true;
};

class ClientCameraMgrTest : public ConnectedManagerFixture {
  protected:
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    ClientCameraMgrTest() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        App();
        ConnectedManagerFixture::SetUp();
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) {
            TQZTestServer& server = m_testSite->Server(i);
            m_cameras.Register(server);
            m_registryServer.Register(server);
            m_devices.Register(server);
            m_alarms.Register(server);
            m_notifyServers.push_back(std::make_unique<TQZTestClientNotify>(server));
        }
        m_registryServer.SetGroups(TQZTestCameraRegistry::DefaultGroups());
        m_config =
            TQZConfig::CreateEmpty("Local configuration", ::testing::TempDir() + "/registry-config.qze", "");
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
        TQZClientCameraMgrHooks hooks;
        hooks.CameraNotify = [this](const TGUID& siteID, const TGUID& cameraID, const TQZCameraNotifySize*,
                                    uint8_t notification, uint8_t) {
            std::lock_guard guard(m_noticeLock);
            m_notices.push_back(
                {siteID, cameraID, notification, m_registry && m_registry->GetCamera(cameraID)});
        };
        hooks.RendererAvailable = [this] {
            m_bitmapThread = QThread::currentThreadId();
            return false;
        };
        m_installs.Set(&SetClientCameraMgrHooks, hooks);
        m_installs.Set(&SetCreateClientCameraProc, nullptr); // the default factory makes the cameras
        m_registry = TQZClientCameraMgr::Create({m_manager, m_notify, m_config.get()});
        m_registry->SetSleep([this](uint32_t ms) { m_sleeps.push_back(ms); });
    }
    void TearDown() override {
        m_registry.reset();
        m_installs.Undo();
        m_notify.reset();
        m_notifyServers.clear();
        ConnectedManagerFixture::TearDown();
        PumpFor(1);
    }
    TQZBaseClientCameraPtr Camera(int32_t n) { return m_registry->GetCamera(TestCameraID(n)); }
    std::vector<Notice> Notices() {
        std::lock_guard guard(m_noticeLock);
        return m_notices;
    }
    int32_t LoggedServer() { return m_testSite->IndexOf(m_site->GetServerID()); }

    TQZTestInstalls m_installs;
    TQZTestCameraManager m_cameras{BuildTestCameras({TGUID{0x5E5E0000}, TGUID{0x5E5E0001}})};
    TQZTestCameraRegistry m_registryServer{m_cameras};
    TQZTestDeviceManager m_devices{m_cameras.Cameras()};
    TQZTestAlarms m_alarms;
    std::vector<std::unique_ptr<TQZTestClientNotify>> m_notifyServers;
    std::unique_ptr<TQZConfig> m_config;
    std::shared_ptr<RecordingEngine> m_engine = std::make_shared<RecordingEngine>();
    TQZClientNotifyPtr m_notify = std::make_shared<TQZClientNotify>();
    TQZClientCameraMgrPtr m_registry;
    std::mutex m_noticeLock;
    std::vector<Notice> m_notices;
    std::vector<uint32_t> m_sleeps;
    std::atomic<Qt::HANDLE> m_bitmapThread{nullptr};
};

IQZDataPtr DetectorRecord(const TGUID& id, const char* classType, const TGUID& cameraID) {
    TQZTestDetector detector(id, "Detector", "AlarmDetectorMotion");
    detector.ClassType = classType;
    detector.CameraID = cameraID;
    return detector.Build();
}

const TGUID kSiteDetector{0xDE7E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kOnBoardDetector{0xDE7E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const TGUID kCameraDetector{0xDE7E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};
const TGUID kSystemCameraDetector{0xDE7E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}};
const TGUID kStrayDetector{0xDE7E0000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 5}};

} // namespace

// ClientCameraMgr() reads the latest owner still alive; an owner that ends hands the place back to the one
// before it, also when owners end out of order, and drops its registry with it.
TEST_F(ClientCameraMgrTest, TheLatestOwnerIsTheOneTheProgramsAccessorReads) {
    const TQZClientCameraMgrPtr outerRegistry =
        TQZClientCameraMgr::Create({m_manager, m_notify, m_config.get()});
    const TQZClientCameraMgrPtr middleRegistry =
        TQZClientCameraMgr::Create({m_manager, m_notify, m_config.get()});
    const TQZClientCameraMgrPtr innerRegistry =
        TQZClientCameraMgr::Create({m_manager, m_notify, m_config.get()});
    std::weak_ptr<TQZClientCameraMgr> innerHeld = innerRegistry;
    TQZClientCameraMgrOwner outer;
    outer.Hold(outerRegistry);
    EXPECT_EQ(ClientCameraMgr(), outerRegistry);
    {
        auto middle = std::make_unique<TQZClientCameraMgrOwner>();
        EXPECT_EQ(ClientCameraMgr(), nullptr) << "the latest owner holds nothing yet";
        middle->Hold(middleRegistry);
        {
            TQZClientCameraMgrOwner inner;
            inner.Hold(innerRegistry);
            EXPECT_EQ(ClientCameraMgr(), innerRegistry);
            middle.reset(); // out of order: the inner owner stays the latest
            EXPECT_EQ(ClientCameraMgr(), innerRegistry);
            inner.Done();
            EXPECT_EQ(ClientCameraMgr(), nullptr);
            inner.Hold(innerRegistry);
        }
        EXPECT_EQ(ClientCameraMgr(), outerRegistry) << "the ended middle owner is out of the chain";
    }
    EXPECT_EQ(outer.Get(), outerRegistry);
    EXPECT_EQ(innerHeld.use_count(), 1) << "only the test still holds the inner registry";
}

TEST_F(ClientCameraMgrTest, AConnectedSiteListsItsCamerasGroupsDevicesAndDetectors) {
    m_alarms.SetDetectors({DetectorRecord(kSiteDetector, "ctSystem", GUID_NULL),
                           DetectorRecord(kOnBoardDetector, "ctOnBoard", GUID_NULL),
                           DetectorRecord(kCameraDetector, "ctOnBoardCamera", TestCameraID(1)),
                           DetectorRecord(kSystemCameraDetector, "ctSystemCamera", TestCameraID(2)),
                           DetectorRecord(kStrayDetector, "ctOnBoardCamera", TestCameraID(99))});
    m_registryServer.SetShortPositions(TestCameraID(3));
    ConnectPrimary();

    ASSERT_EQ(1, m_registry->GetSiteDataCount());
    const TQZSiteDataPtr site = m_registry->GetSiteData(m_testSite->SiteID());
    ASSERT_TRUE(site);
    EXPECT_EQ(site, m_registry->GetSiteDataByIndex(0));
    EXPECT_FALSE(m_registry->GetSiteDataByIndex(1));
    EXPECT_EQ("Test site", site->GetSiteName());
    ASSERT_EQ(4, site->GetCameraCount());

    // Look-ups: by ID (any site or one site), by name lower-cased, by device.
    EXPECT_EQ("Entrance", Camera(1)->GetName());
    EXPECT_EQ(Camera(1), m_registry->GetCameraByName("ENTRANCE"));
    EXPECT_EQ(Camera(2), m_registry->GetCameraByDeviceID(TestCameraDeviceID(2)));
    EXPECT_EQ(Camera(3), m_registry->GetSiteCamera(m_testSite->SiteID(), TestCameraID(3)));
    EXPECT_FALSE(m_registry->GetSiteCamera(TGUID{0x1234}, TestCameraID(3)));
    EXPECT_EQ(m_testSite->SiteID(), Camera(3)->GetSiteID());

    // Group paths from the nested groups; a camera directly under the root has none.
    EXPECT_EQ("North\\", Camera(1)->GetGroupPath());
    EXPECT_EQ("North\\Gate\\", Camera(2)->GetGroupPath());
    EXPECT_EQ("", Camera(3)->GetGroupPath());
    EXPECT_EQ("South\\", Camera(4)->GetGroupPath());
    EXPECT_TRUE(FindQZData(*site->GetGroups(), "Groups"));

    // Devices gave the cameras their values.
    EXPECT_EQ("QuorvaneEncoder", Camera(2)->GetDeviceClass());
    EXPECT_EQ(0x02, Camera(2)->GetMACAddress()[5]);
    // Cameras 1 and 3 are retail models; the others keep their encoder's name.
    EXPECT_EQ("KCR-100R", Camera(1)->GetProductName());
    EXPECT_EQ("QZ-Encoder 1", Camera(2)->GetProductName());
    EXPECT_EQ("KCR-300R", Camera(3)->GetProductName());

    // Detectors: class types 0 and 1 at the site, 2 and 3 at their cameras, each once; an entry for a camera
    // the site lacks is dropped. A second load leaves the same.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(2, site->GetDetectorCount());
        EXPECT_TRUE(site->GetDetector(kSiteDetector));
        EXPECT_TRUE(site->GetDetector(kOnBoardDetector));
        EXPECT_TRUE(Camera(1)->FindDetector(kCameraDetector));
        EXPECT_TRUE(Camera(2)->FindDetector(kSystemCameraDetector));
        // Besides the maker's cameras' own three entries (two motion detectors and the tracker).
        EXPECT_EQ(3 + 1, Camera(1)->GetDetectorCount());
        EXPECT_EQ(3 + 1, Camera(2)->GetDetectorCount());
        EXPECT_EQ(3, Camera(3)->GetDetectorCount());
        EXPECT_FALSE(m_registry->GetDetector(kStrayDetector));
        EXPECT_EQ(kSystemCameraDetector, m_registry->GetDetector(kSystemCameraDetector)->DetectorID);
        m_registry->RefreshDetectors();
    }

    // The maker's own cameras are the maker's kind.
    EXPECT_TRUE(m_registry->GetQuorvaneCamera(TestCameraID(1)));
    EXPECT_EQ("Camera unavailable.", ErrorTextOf([&] { m_registry->GetQuorvaneCamera(TestCameraID(99)); }));
}

// A camera the site's group tree does not hold anywhere is in no group: its group path is empty, and the tree
// the camera trees list puts it with the cameras of the root, after those the root names, in the server's
// order. A group without a name still holds its cameras; the server's own tree is left as it came.
TEST_F(ClientCameraMgrTest, CamerasInNoGroupJoinTheRootOfTheListedTree) {
    const auto node = [](const std::vector<int32_t>& cameras,
                         const std::vector<std::pair<std::string, IQZDataPtr>>& groups = {}) {
        return TestGroupTreeNode(cameras, groups);
    };
    struct Row {
        const char* What;
        IQZDataPtr Tree;
        std::vector<int32_t> Root;      // the listed tree's root cameras, in order
        std::vector<std::string> Paths; // the group paths of cameras 1 to 4
        int32_t ServerRootCount;        // the cameras the server's own root names
    };
    const Row rows[] = {
        {"Parking and Storage in no group",
         node({3}, {{"North", node({1})}}),
         {3, 2, 4},
         {"North\\", "", "", ""},
         1},
        {"a group without a name holds Storage",
         node({}, {{"North", node({1, 2})}, {"", node({4})}}),
         {3},
         {"North\\", "North\\", "", "\\"},
         0},
        {"no group tree at all", CreateQZData(), {1, 2, 3, 4}, {"", "", "", ""}, 0},
        {"every camera in a group",
         node({}, {{"All", node({4, 3, 2, 1})}}),
         {},
         {"All\\", "All\\", "All\\", "All\\"},
         0},
    };
    bool connected = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        m_registryServer.SetGroupTree(row.Tree);
        if (!connected) {
            ConnectPrimary();
            connected = true;
        } else {
            m_registry->RefreshCameras();
        }
        const TQZSiteDataPtr site = m_registry->GetSiteData(m_testSite->SiteID());
        ASSERT_TRUE(site);
        ASSERT_EQ(4, site->GetCameraCount());
        for (int32_t n = 1; n <= 4; ++n)
            EXPECT_EQ(row.Paths[size_t(n - 1)], Camera(n)->GetGroupPath()) << "camera " << n;
        const IQZDataPtr listed = site->GetListedGroups();
        const IQZDataPtr root = listed ? FindQZData(*listed, "Groups") : nullptr;
        ASSERT_TRUE(root);
        std::vector<TGUID> rootIDs, expected;
        if (const IQZDataPtr ids = FindQZData(*root, "CameraIDs"))
            for (int32_t i = 0; i < ids->GetCount(); ++i)
                rootIDs.push_back(ids->GetGUIDByIndex(i));
        for (int32_t n : row.Root)
            expected.push_back(TestCameraID(n));
        EXPECT_EQ(rootIDs, expected);
        // The groups below the root come along unchanged.
        const IQZDataPtr own = FindQZData(*site->GetGroups(), "Groups");
        const IQZDataPtr ownGroups = own ? FindQZData(*own, "Groups") : nullptr;
        const IQZDataPtr listedGroups = FindQZData(*root, "Groups");
        EXPECT_EQ(ownGroups ? ownGroups->GetCount() : 0, listedGroups ? listedGroups->GetCount() : 0);
        // The site's own tree is not the one handed out.
        const IQZDataPtr ownIDs = own ? FindQZData(*own, "CameraIDs") : nullptr;
        EXPECT_EQ(row.ServerRootCount, ownIDs ? ownIDs->GetCount() : 0);
    }
}

TEST_F(ClientCameraMgrTest, DevicesNeedTheRightToViewThem) {
    m_testSite->Security().SetRoleRights(kQZTestAdminRoleID, {"AllAccess/Map"}, {});
    ConnectPrimary();
    ASSERT_TRUE(Camera(2));
    EXPECT_EQ("Quorvane", Camera(2)->GetDeviceClass());
    EXPECT_EQ(0, Camera(2)->GetMACAddress()[5]);
}

TEST_F(ClientCameraMgrTest, NotifyReloadsCamerasAndDetectorsAndPostsRemovalNotices) {
    ConnectPrimary();
    m_notify->OpenSession();
    const int32_t logged = LoggedServer();
    ASSERT_GE(logged, 0);
    ASSERT_TRUE(m_notifyServers[size_t(logged)]->WaitForSessions(1, qztest::kHangGuardMs));

    const TQZBaseClientCameraPtr entrance = Camera(1);
    const TQZBaseClientCameraPtr storage = Camera(4);
    m_registry->OpenVideoStream(m_testSite->SiteID(), TestCameraID(1), "main", 0, 0, nullptr);
    EXPECT_EQ(std::vector<std::string>{"subscribe"}, m_engine->Taken());

    // The server drops "Storage" and renames "Entrance".
    auto cameras = m_cameras.Cameras();
    cameras.pop_back();
    cameras[0].Name = "Front door";
    m_cameras.SetCameras(cameras);
    const size_t detectorLoads = m_alarms.CallsOf("GetDetectors").size();
    m_notifyServers[size_t(logged)]->SendNotify({"CameraManager", "AlarmManager"});

    ASSERT_TRUE(qztest::WaitServing([&] { return !Notices().empty(); }));
    const std::vector<Notice> notices = Notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(TestCameraID(4), notices[0].CameraID);
    EXPECT_EQ(m_testSite->SiteID(), notices[0].SiteID);
    EXPECT_EQ(kQZCameraNotifyRemoved, notices[0].Notification);
    // Posted: by the time the UI thread gets it the camera has left the registry, yet the object the page
    // holds is whole.
    EXPECT_FALSE(notices[0].StillListed);
    EXPECT_EQ("Storage", storage->GetName());

    // The kept camera is the same object, reloaded, with its stream.
    EXPECT_EQ(entrance, Camera(1));
    EXPECT_EQ("Front door", entrance->GetName());
    EXPECT_TRUE(entrance->FindVideoStream("main"));
    EXPECT_EQ("South\\", storage->GetGroupPath());
    EXPECT_TRUE(qztest::WaitUntil([&] { return m_alarms.CallsOf("GetDetectors").size() > detectorLoads; }));
}

TEST_F(ClientCameraMgrTest, AFailedMergeKeepsThePreviousList) {
    DebugLogCapture log;
    ConnectPrimary();
    const TQZBaseClientCameraPtr entrance = Camera(1);
    IQZDataPtr bad = CreateQZData();
    bad->SetGUID("CameraID", TGUID{0xBAD});
    bad->SetNewQZData("Name"); // a tree where a text belongs: the record cannot be read
    auto cameras = m_cameras.Cameras();
    cameras[0].Name = "Renamed";
    cameras.pop_back();
    m_cameras.SetCameras(cameras);
    m_registryServer.SetExtraRecords({bad});

    m_registry->RefreshCameras();
    EXPECT_EQ(4, m_registry->GetSiteData(m_testSite->SiteID())->GetCameraCount());
    EXPECT_TRUE(Camera(4));
    EXPECT_FALSE(m_registry->GetCamera(TGUID{0xBAD}));
    PumpFor(20);
    EXPECT_TRUE(Notices().empty());
}

TEST_F(ClientCameraMgrTest, CameraSettingsAreStoredWhenTheSiteLeavesAndLoadedWhenItComes) {
    ConnectPrimary();
    IQZDataPtr containers = CreateQZData();
    containers->SetNewQZData("Containers")->SetNewQZData("Pane")->SetInteger("Zoom", 2);
    Camera(1)->LoadContainersFromQZData(containers);

    m_manager->DisconnectSiteConnection(m_site);
    EXPECT_EQ(0, m_registry->GetSiteDataCount());
    EXPECT_FALSE(Camera(1));
    {
        TQZStorageAccess section(*m_config, "ClientCameraMgr", TQZStorageAccess::Read);
        const IQZDataPtr stored = section->GetQZData("Cameras")
                                      ->GetQZData(GUIDToName(m_testSite->SiteID()))
                                      ->GetQZData(GUIDToName(TestCameraID(1)));
        EXPECT_EQ(2, stored->GetQZData("Containers")->GetQZData("Pane")->GetInteger("Zoom", 0));
    }

    ConnectPrimary();
    ASSERT_TRUE(Camera(1));
    EXPECT_EQ(2,
              Camera(1)->GetContainers()->GetQZData("Containers")->GetQZData("Pane")->GetInteger("Zoom", 0));
    // Names that are no GUID text fail a load.
    IQZDataPtr settings = CreateQZData();
    settings->SetNewQZData("not a camera");
    EXPECT_NE("no error", ErrorTextOf([&] { m_registry->LoadCameraSettings(settings); }));
}

TEST_F(ClientCameraMgrTest, GetImageSendsNothingForUnknownCamerasAndMakesTheBitmapOnTheUIThread) {
    ConnectPrimary();
    EXPECT_TRUE(m_registry->GetImage(TGUID{0x1234}, TestCameraID(1), 0, 64, 48).isNull());
    EXPECT_TRUE(m_registry->GetImage(m_testSite->SiteID(), TGUID{0x1234}, 0, 64, 48).isNull());
    EXPECT_TRUE(m_registryServer.ImageRequests().empty());

    // On the UI thread.
    QImage image = m_registry->GetImage(m_testSite->SiteID(), TestCameraID(1), 0, 64, 48);
    ASSERT_EQ(1u, m_registryServer.ImageRequests().size());
    const IQZDataPtr request = m_registryServer.ImageRequests()[0];
    EXPECT_EQ(TestCameraID(1), request->GetGUIDOrNull("CameraID"));
    EXPECT_EQ("YUYV", request->GetString("PixelFormat", ""));
    EXPECT_EQ(64, request->GetInteger("Width", 0));
    EXPECT_EQ(48, request->GetInteger("Height", 0));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(QSize(64, 48), image.size());
    const QRgb pixel = image.pixel(10, 10);
    EXPECT_NEAR(qRed(pixel), qGreen(pixel), 4);
    EXPECT_GT(qRed(pixel), 150);

    // From another thread: the bitmap is made on the UI thread, which serves the call while it waits.
    m_bitmapThread = nullptr;
    auto pending = std::async(std::launch::async, [&] {
        return m_registry->GetImage(m_testSite->SiteID(), TestCameraID(2), 0, 32, 24);
    });
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(QSize(32, 24), pending.get().size());
    EXPECT_EQ(QThread::currentThreadId(), m_bitmapThread.load());

    // A failing server call gives nil.
    m_registryServer.SetFailImage(true);
    EXPECT_TRUE(m_registry->GetImage(m_testSite->SiteID(), TestCameraID(1), 0, 64, 48).isNull());
}

TEST_F(ClientCameraMgrTest, RequestImageSharesOneCallPerCameraAndCancelSilencesIt) {
    ConnectPrimary();
    m_registryServer.SetImageDelayMs(300);
    Page first, second, other;
    const TGUID site = m_testSite->SiteID();
    m_registry->RequestImage(site, TestCameraID(1), 40, 30, ImageReceiveEvent(&first, &Page::OnImage));
    // Same procedure, another object: not added. Another procedure: added.
    m_registry->RequestImage(site, TestCameraID(1), 40, 30, ImageReceiveEvent(&second, &Page::OnImage));
    m_registry->RequestImage(site, TestCameraID(1), 40, 30, ImageReceiveEvent(&other, &Page::OnOther));
    EXPECT_EQ(1, m_registry->GetImageThreadCount());
    // Another camera, cancelled before its answer.
    Page cancelled;
    m_registry->RequestImage(site, TestCameraID(3), 40, 30, ImageReceiveEvent(&cancelled, &Page::OnImage));
    m_registry->CancelImageRequest(TestCameraID(3));
    m_registry->CancelImageRequest(TestCameraID(4)); // none running: nothing

    ASSERT_TRUE(qztest::WaitServing([&] { return first.Calls == 1 && other.Calls == 1; }));
    EXPECT_EQ(0, second.Calls.load());
    EXPECT_EQ(QSize(40, 30), first.Last.size());
    EXPECT_EQ(QThread::currentThreadId(), first.Thread);
    // The cancelled request may or may not have reached the server; its answer reaches nobody.
    PumpFor(500);
    EXPECT_EQ(0, cancelled.Calls.load());
    EXPECT_EQ(1, first.Calls.load());
    EXPECT_EQ(0, m_registry->GetImageThreadCount());
    size_t forCamera1 = 0;
    for (const auto& request : m_registryServer.ImageRequests())
        forCamera1 += request->GetGUIDOrNull("CameraID") == TestCameraID(1);
    EXPECT_EQ(1u, forCamera1);
}

TEST_F(ClientCameraMgrTest, AnImageThreadOutlivingTheRegistryTouchesNothing) {
    ConnectPrimary();
    m_registryServer.SetImageDelayMs(200);
    Page page;
    m_registry->RequestImage(m_testSite->SiteID(), TestCameraID(1), 40, 30,
                             ImageReceiveEvent(&page, &Page::OnImage));
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_registryServer.ImageRequests().empty(); }));
    m_registry.reset();
    PumpFor(600);
    EXPECT_EQ(0, page.Calls.load());
}

TEST_F(ClientCameraMgrTest, StreamsAreNamedAndTheDebugFrameInfoFollowsThem) {
    ConnectPrimary();
    const TGUID site = m_testSite->SiteID();
    const std::string frameInfo = GUIDToName(kQZFrameInfoDetectorID);

    // Off: no wait, no frame information.
    m_registry->OpenVideoStream(site, TestCameraID(1), "main", 0, 0, nullptr);
    EXPECT_TRUE(m_sleeps.empty());
    EXPECT_EQ(std::vector<std::string>{"subscribe"}, m_engine->Taken());
    EXPECT_EQ("VideoStream already exist", ErrorTextOf([&] {
                  m_registry->OpenVideoStream(site, TestCameraID(1), "main", 0, 0, nullptr);
              }));
    m_registry->SetMainStreamsCompressionRatio(7);
    EXPECT_EQ(std::vector<std::string>{"ratio 7"}, m_engine->Taken());
    // Unknown camera: nothing.
    m_registry->OpenVideoStream(site, TGUID{0x1234}, "main", 0, 0, nullptr);
    EXPECT_TRUE(m_engine->Taken().empty());

    // On: 60 ms, then the frame information switched on for that stream; also when the name was in use.
    m_installs.Keep(QZDebugOptions.Client.ShowDebugFrameInfo);
    QZDebugOptions.Client.ShowDebugFrameInfo = true;
    m_registry->OpenVideoStream(site, TestCameraID(2), "dlg", 0, 0, nullptr);
    EXPECT_EQ(std::vector<uint32_t>{60}, m_sleeps);
    EXPECT_EQ((std::vector<std::string>{"subscribe", "on " + frameInfo}), m_engine->Taken());
    EXPECT_EQ("VideoStream already exist",
              ErrorTextOf([&] { m_registry->OpenVideoStream(site, TestCameraID(2), "dlg", 0, 0, nullptr); }));
    EXPECT_EQ((std::vector<uint32_t>{60, 60}), m_sleeps);
    EXPECT_TRUE(m_engine->Taken().empty()); // the second use only counts

    // Closing releases one use each time; the stream goes after the lock.
    m_registry->CloseVideoStream(site, TestCameraID(2), "dlg");
    EXPECT_EQ(std::vector<std::string>{"unsubscribe"}, m_engine->Taken());
    EXPECT_FALSE(Camera(2)->FindVideoStream("dlg"));
}

TEST_F(ClientCameraMgrTest, LiveFramesGetTheCamerasClientSideOverlays) {
    ConnectPrimary();
    IQZDataPtr change = CreateQZData();
    IQZDataPtr entry = change->SetNewQZData("Changes")->SetNewQZData("1");
    entry->SetGUID("CameraID", TestCameraID(1));
    entry->SetString("Name", "Entrance");
    entry->SetNewQZData("Config")
        ->SetNewQZData("PrivacyZones")
        ->SetNewQZData("Zones")
        ->SetNewQZData(GUIDToName(TGUID{0x20}))
        ->SetInteger("Left", 1);
    m_registry->GetSiteData(m_testSite->SiteID())->ApplyCameraChanges(change, m_testSite->SiteID());
    ASSERT_TRUE(Camera(1)->HasPrivacyZones());

    TQZVideoFrameHandler onFrame;
    {
        std::lock_guard guard(m_engine->Lock);
        onFrame = m_engine->OnFrame;
    }
    ASSERT_TRUE(onFrame);
    const IQZVideoFramePtr frame = CreateVideoFrame();
    auto stream = std::make_shared<TQZVideoStream>(m_testSite->SiteID(), TestCameraID(1), 0, 0, 0, nullptr, 0,
                                                   255, false);
    onFrame(stream, frame, false);
    const IQZDataPtr info = frame->GetMotionInfos().GetDataByID(PrivacyMasksDetectorID);
    ASSERT_TRUE(info);
    EXPECT_EQ("AlarmDetectorPrivacyMask", info->GetString("Class", ""));
    // The administrator may see through every zone: none is masked.
    EXPECT_EQ(0, info->GetQZData("Data")->GetQZData("Zones")->GetCount());
}

} // namespace QZClientCameraMgr_test
