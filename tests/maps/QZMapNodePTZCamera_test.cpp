// PTZ camera nodes: pan and tilt clamping, the "PTZCalibration" record, position reports turning the node,
// the distance seen from the node; and against a connected test site with its map sessions: reports arriving
// from the server, the calibration completed by the server and stored, the polling commands, a look-at step
// on a pool thread after its wait, following figures on the follow thread with the zoom held steady,
// switching and stopping, the camera turned back by the return timer, a figure removed on another thread, and
// the test server reporting known positions to new sessions and the positions its cameras were sent.
#include "maps/nodes/QZMapNodeCamera.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "maps/model/QZMap.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/store/QZMapImage.h"
#include "maps/view/QZMapCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestMapManager.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/sitecomponents/CameraRegistryWait.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapNodePTZCamera_test {
namespace {

constexpr double kPi = std::numbers::pi;
double Rad(double degrees) {
    return degrees * kPi / 180;
}

// ---- fakes

// The map as a node sees it: an ID and the node commands it was asked to send.
class FakeMapHost : public IQZMapNodeHost {
  public:
    TGUID GetMapID() override { return MapID; }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr&, TQZMapNodeChange) override {}
    IQZDataPtr SendSessionRequest(std::string_view command, const IQZDataPtr& data) override {
        Commands.emplace_back(std::string(command), data);
        return Reply ? Reply : CreateQZData();
    }
    TGUID MapID = NameToGUID("{7B7B0001-0000-4000-8000-000000000001}");
    IQZDataPtr Reply;
    std::vector<std::pair<std::string, IQZDataPtr>> Commands;
};

// The client map manager as the nodes see it: one picture in the local store, the node records stored.
class FakeNodeManager : public IQZMapNodeManager {
  public:
    bool UpdateNode(const TGUID&, const TQZMapNodePtr& node) override {
        IQZDataPtr record;
        node->SaveToQZData(record);
        std::lock_guard guard(Lock);
        Stored.push_back(record);
        return true;
    }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID& itemID) override {
        return itemID == ImageID ? Image : nullptr;
    }
    std::vector<IQZDataPtr> StoredRecords() {
        std::lock_guard guard(Lock);
        return Stored;
    }
    TGUID ImageID{};
    IQZMapStoreItemPtr Image;
    std::mutex Lock;
    std::vector<IQZDataPtr> Stored;
};

// A return timer the test fires itself.
class FakeTimer : public IQZCallTimer {
  public:
    struct TState {
        int32_t IntervalMs = 0;
        bool Running = false;
        std::function<void()> Call;
    };
    explicit FakeTimer(std::shared_ptr<TState> state) : State(std::move(state)) {}
    void Start(int32_t intervalMs, std::function<void()> call) override {
        State->IntervalMs = intervalMs;
        State->Running = true;
        State->Call = std::move(call);
    }
    void Stop() override { State->Running = false; }
    bool IsRunning() const override { return State->Running; }
    std::shared_ptr<TState> State;
};

// A tracked figure: what the node asked of it.
class FakeFigure : public IQZMapFigure, public std::enable_shared_from_this<FakeFigure> {
  public:
    explicit FakeFigure(int32_t id) : ID(id) {}
    int32_t GetObjectID() const override { return ID; }
    bool HasPosition() const override { return true; }
    bool IsTracked() const override { return true; }
    bool IsTargeted() const override { return Targeted; }
    D3DXVECTOR3 GetPosition() const override { return {0, 0, 0}; }
    D3DXMATRIX GetTransform() const override {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }
    int64_t GetLastUpdate() const override { return 0; }
    uint8_t GetKind() const override { return 1; }
    D3DXMATRIX CombineTransform(const D3DXMATRIX& m) const override { return m; }
    void ClearTargeted() override {
        std::lock_guard guard(Lock);
        Targeted = false;
        ++ClearedCount;
    }
    void Target(const D3DXVECTOR3&, bool) override { Targeted = true; }
    void NotifyRemoved() override {
        TQZMapFigureRemovedCallback callback;
        {
            std::lock_guard guard(Lock);
            callback = Removed;
        }
        if (callback) callback(shared_from_this());
    }
    void SetPositionCallback(TQZMapFigurePositionCallback callback) override {
        std::lock_guard guard(Lock);
        PositionCallbackCleared = !callback;
    }
    void SetRemovedCallback(TQZMapFigureRemovedCallback callback) override {
        std::lock_guard guard(Lock);
        Removed = std::move(callback);
    }
    bool HasRemovedCallback() {
        std::lock_guard guard(Lock);
        return bool(Removed);
    }
    int32_t Cleared() {
        std::lock_guard guard(Lock);
        return ClearedCount;
    }

    int32_t ID;
    bool Targeted = true;
    bool PositionCallbackCleared = false;
    int32_t ClearedCount = 0;
    TQZMapFigureRemovedCallback Removed;
    std::mutex Lock;
};

IQZDataPtr Vector3(double x, double y, double z) {
    return WriteVector(D3DXVECTOR3(float(x), float(y), float(z)));
}

// A PTZ camera node of the record (whatever the camera registry says).
TQZMapNodePTZCameraPtr MakePTZNode(const IQZMapNodeHostPtr& map, const IQZDataPtr& cameraData,
                                   bool hasPosition = true) {
    IQZDataPtr record = BuildNodeCreateData(mntCamera, D3DXVECTOR3(0, 10, 0), "PTZ", TGUID{});
    record->GetQZData("NodeData")->SetGUID("ID", CreateNewGUID());
    if (cameraData) record->GetQZData("NodeData")->SetQZData("CameraData", cameraData);
    auto node = TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(map, record);
    node->SetHasPTZPosition(hasPosition);
    return node;
}

TQZMapPTZCalibration Calibration(double pan, double tilt, double yaw, double pitch, double viewDistance) {
    TQZMapPTZCalibration c;
    c.Valid = true;
    c.Pan = pan;
    c.Tilt = tilt;
    c.Zoom = 30;
    c.Direction = D3DXVECTOR3(0, 0, 1);
    c.Yaw = yaw;
    c.Pitch = pitch;
    c.ViewDistance = viewDistance;
    return c;
}

// A node calibrated through its record.
TQZMapNodePTZCameraPtr CalibratedNode(const IQZMapNodeHostPtr& map, const TQZMapPTZCalibration& calibration,
                                      bool hasPosition = true) {
    IQZDataPtr cameraData = CreateQZData();
    IQZDataPtr stored;
    WriteMapPTZCalibration(calibration, stored);
    cameraData->SetQZData("PTZCalibration", stored);
    return MakePTZNode(map, cameraData, hasPosition);
}

void ExpectVector(const D3DXVECTOR3& actual, double x, double y, double z) {
    EXPECT_NEAR(actual.x, x, 1e-4);
    EXPECT_NEAR(actual.y, y, 1e-4);
    EXPECT_NEAR(actual.z, z, 1e-4);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Without a server

TEST(QZMapNodePTZCameraTest, PanAndTiltAreClamped) {
    struct TRow {
        double Value, Pan, Tilt;
    };
    for (const TRow& row :
         {TRow{-10, 350, 0}, TRow{370, 10, 90}, TRow{360, 0, 90}, TRow{45, 45, 45}, TRow{90, 90, 90},
          TRow{-5, 355, 0}, TRow{95, 95, 90}, TRow{-730, 350, 0}, TRow{0, 0, 0}}) {
        SCOPED_TRACE(row.Value);
        EXPECT_DOUBLE_EQ(TQZMapNodePTZCamera::ClampPan(row.Value), row.Pan);
        EXPECT_DOUBLE_EQ(TQZMapNodePTZCamera::ClampTilt(row.Value), row.Tilt);
    }
}

TEST(QZMapNodePTZCameraTest, TheCalibrationIsStoredOnlyWhileValid) {
    // A new node: no calibration written, nothing remembered for following yet.
    TQZMapNodePTZCameraPtr node = MakePTZNode(nullptr, nullptr);
    EXPECT_TRUE(node->IsPTZCamera());
    EXPECT_FALSE(node->GetPTZCalibration().Valid);
    EXPECT_FALSE(node->GetOnline());
    const auto state = node->GetFollowState();
    EXPECT_EQ(state.LastZoom, 0);
    EXPECT_FALSE(state.LastPan);
    EXPECT_FALSE(state.LastTilt);
    IQZDataPtr saved;
    node->SaveNodeData(saved);
    EXPECT_FALSE(saved->GetQZData("CameraData")->Exists("PTZCalibration"));

    // A valid one is written after the camera node's keys and read back; ViewDistance is local.
    TQZMapNodePTZCameraPtr calibrated = CalibratedNode(nullptr, Calibration(100, 10, 0.5, 0.25, 80));
    calibrated->SetViewDistance(65);
    calibrated->SaveNodeData(saved);
    IQZDataPtr camera = saved->GetQZData("CameraData");
    EXPECT_EQ(camera->GetName(camera->GetCount() - 1), "PTZCalibration");
    TQZMapNodePTZCameraPtr again = MakePTZNode(nullptr, camera);
    const TQZMapPTZCalibration read = again->GetPTZCalibration();
    EXPECT_TRUE(read.Valid);
    EXPECT_DOUBLE_EQ(read.Pan, 100);
    EXPECT_DOUBLE_EQ(read.Yaw, 0.5);
    EXPECT_DOUBLE_EQ(read.ViewDistance, 65);

    // A record without the key leaves the calibration as it was when reloaded.
    IQZDataPtr plain;
    node->SaveNodeData(plain);
    again->LoadNodeData(plain);
    EXPECT_TRUE(again->GetPTZCalibration().Valid);
    // One that says it is not valid makes it invalid.
    IQZDataPtr invalid;
    WriteMapPTZCalibration(TQZMapPTZCalibration{}, invalid);
    plain->GetQZData("CameraData")->SetQZData("PTZCalibration", invalid);
    again->LoadNodeData(plain);
    EXPECT_FALSE(again->GetPTZCalibration().Valid);
}

TEST(QZMapNodePTZCameraTest, PositionReportsTurnTheNodeOnceCalibrated) {
    const D3DXVECTOR3 start(0.1f, 0.2f, 0);
    struct TRow {
        const char* Case;
        bool Calibrated, HasPosition, NonPTZ, Online;
        // Expected afterwards.
        bool FovChanged, Turned, Footprint;
    };
    for (const TRow& row : {
             TRow{"uncalibrated: only the fields of view", false, true, false, true, true, false, true},
             TRow{"calibrated: rotation and fields of view", true, true, false, true, true, true, true},
             TRow{"offline: nothing changes, no footprint", true, true, false, false, false, false, false},
             TRow{"without PTZ position: only the online flag", true, false, false, true, false, false, true},
             TRow{"displayed as non-PTZ: ignored", true, true, true, false, false, false, true},
         }) {
        SCOPED_TRACE(row.Case);
        TQZMapNodePTZCameraPtr node =
            row.Calibrated ? CalibratedNode(nullptr, Calibration(100, 10, 0.5, 0.25, 80), row.HasPosition)
                           : MakePTZNode(nullptr, nullptr, row.HasPosition);
        TQZMapCameraSettings settings;
        settings.DisplayAsNonPTZ = row.NonPTZ;
        node->SetSettings(settings);
        node->SetRotation(start);
        node->UpdatePTZPosition(row.Online, 130, 25, 40);
        if (row.FovChanged) {
            EXPECT_NEAR(node->GetRealFov(), Rad(40), 1e-9);
            EXPECT_NEAR(node->GetRenderFov(), Rad(40), 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(node->GetRealFov(), kQZMapCameraDefaultFov);
        }
        if (row.Turned)
            // Pitch from the tilt past the calibration's, yaw from the pan past it, half a turn on.
            ExpectVector(node->GetRotation(), -(0.25 + Rad(15)), Rad(30) + 0.5 + kPi, 0);
        else
            ExpectVector(node->GetRotation(), start.x, start.y, start.z);
        EXPECT_EQ(node->CanShowFootprint(), row.Footprint);
    }
}

TEST(QZMapNodePTZCameraTest, DistanceNeedsCalibrationAPictureAndStaysWithinViewDistance) {
    auto host = std::make_shared<FakeMapHost>();
    auto manager = std::make_shared<FakeNodeManager>();
    TQZTestInstalls installs;
    installs.Keep(&MapNodeManager, &SetMapNodeManager);
    SetMapNodeManager(manager);
    // The parent's picture: 10 picture units a metre.
    manager->ImageID = CreateNewGUID();
    auto image = std::make_shared<TQZMapImage>();
    TQZMapImageInfo info;
    info.Valid = true;
    info.PixelAspect = 10;
    image->SetImageInfo(info);
    manager->Image = image;
    TQZMapNodePtr site = CreateMapNodeSite(host, D3DXVECTOR3(0, 0, 0), GUID_NULL, "Yard");
    site->SetImages({CreateMapImageData(manager->ImageID, info)});

    TQZMapNodePTZCameraPtr uncalibrated = MakePTZNode(host, nullptr);
    site->AddChild(uncalibrated, false);
    EXPECT_DOUBLE_EQ(uncalibrated->GetDistanceInMeters(D3DXVECTOR3(30, 0, 40)), -1.0);

    TQZMapNodePTZCameraPtr node = CalibratedNode(host, Calibration(0, 0, 0, 0, 8));
    // No parent yet: no picture.
    EXPECT_DOUBLE_EQ(node->GetDistanceInMeters(D3DXVECTOR3(30, 0, 40)), -1.0);
    site->AddChild(node, false);
    // Horizontal only: the node's height (10) does not count; 50 units are 5 m.
    EXPECT_NEAR(node->GetDistanceInMeters(D3DXVECTOR3(30, 0, 40)), 5.0, 1e-6);
    EXPECT_NEAR(node->GetDistanceInMeters(D3DXVECTOR3(0, 0, 80)), 8.0, 1e-6);
    EXPECT_DOUBLE_EQ(node->GetDistanceInMeters(D3DXVECTOR3(0, 0, 81)), -1.0);
    // The picture not in the local store.
    manager->Image = nullptr;
    EXPECT_DOUBLE_EQ(node->GetDistanceInMeters(D3DXVECTOR3(30, 0, 40)), -1.0);
}

TEST(QZMapNodePTZCameraTest, PollingCommandsAndACalibrationTheServerDidNotTake) {
    auto host = std::make_shared<FakeMapHost>();
    TQZMapNodePTZCameraPtr node = MakePTZNode(host, nullptr);
    node->StopPositionPolling();
    node->StartPositionPolling();
    ASSERT_EQ(host->Commands.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(host->Commands[i].first, "NodeCommand");
        IQZDataPtr data = host->Commands[i].second;
        EXPECT_EQ(data->GetGUIDOrNull("MapID"), host->MapID);
        EXPECT_EQ(data->GetGUIDOrNull("NodeID"), node->GetID());
        EXPECT_EQ(data->GetQZData("Data")->GetString("Command", ""),
                  i == 0 ? "PTZStopPositionPolling" : "PTZStartPositionPolling");
        EXPECT_EQ(data->GetQZData("Data")->GetQZData("Data")->GetCount(), 0);
    }
    // No answer (no session to the logged-on server): the calibration stays invalid and is stored so.
    auto manager = std::make_shared<FakeNodeManager>();
    TQZTestInstalls installs;
    installs.Keep(&MapNodeManager, &SetMapNodeManager);
    SetMapNodeManager(manager);
    EXPECT_FALSE(node->SetPTZCalibration(D3DXVECTOR3(0, 0, 1), 0.5, 0.25, 40));
    EXPECT_FALSE(node->GetPTZCalibration().Valid);
    ASSERT_EQ(manager->StoredRecords().size(), 1u);
    EXPECT_FALSE(manager->StoredRecords()[0]
                     ->GetQZData("NodeData")
                     ->GetQZData("CameraData")
                     ->Exists("PTZCalibration"));
}

TEST(QZMapNodePTZCameraTest, TheYawAndPitchOfAStepAreThoseOfTheMapCamera) {
    // The look-at steps turn the camera by the angles the map camera's view from the node to the point has:
    // the figures the site tests below expect are checked here against the map camera itself.
    CBaseCamera camera;
    camera.SetView(D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(10, 0, 10));
    EXPECT_NEAR(camera.GetYaw(), Rad(45), 1e-5);
    EXPECT_NEAR(camera.GetPitch(), std::atan(10 / std::sqrt(200.0)), 1e-5);
    camera.SetView(D3DXVECTOR3(5, 2, 5), D3DXVECTOR3(-5, 2, 5));
    EXPECT_NEAR(camera.GetYaw(), -Rad(90), 1e-5);
    EXPECT_NEAR(camera.GetPitch(), 0, 1e-5);
}

// ---------------------------------------------------------------------------------------------------------
// Against a connected test site: the PTZ cameras of testserver/QZTestPTZ.h ("Dome" has "PTZPosition" and
// fields of view 2 to 60 degrees), the map component and a map with one PTZ node of "Dome" at (0, 10, 0).

namespace {

const TGUID kMapID = NameToGUID("{7B7B0002-0000-4000-8000-000000000001}");
const TGUID kRootID = NameToGUID("{7B7B0003-0000-4000-8000-000000000001}");
const TGUID kSiteNodeID = NameToGUID("{7B7B0003-0000-4000-8000-000000000002}");
const TGUID kPTZNodeID = NameToGUID("{7B7B0003-0000-4000-8000-000000000003}");
const TGUID kBulletNodeID = NameToGUID("{7B7B0003-0000-4000-8000-000000000004}");
constexpr int kWaitMs = qztest::kHangGuardMs; // the site's answers come in one step, however slowly

} // namespace

class QZMapNodePTZCameraSiteTest : public PTZSiteFixture {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        PTZSiteFixture::SetUp();
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        ASSERT_TRUE(WaitForRegistryCameras(3, kWaitMs));
        m_nodeManager = std::make_shared<FakeNodeManager>();
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(m_nodeManager);
        m_installs.Add(InstallMapNodeCamera());
        m_maps = std::make_unique<TQZTestMapManager>(*m_testSite);

        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "PTZ map");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteNodeID, "Yard"));
        IQZDataPtr dome = AddTestMapChild(site, TestMapCameraRecord(kPTZNodeID, "Dome", m_site->GetSiteID(),
                                                                    TQZTestPTZCameras::CameraID(1)));
        dome->GetAsQZData("NodeData")->SetQZData("Position", Vector3(0, 10, 0));
        AddTestMapChild(site, TestMapCameraRecord(kBulletNodeID, "Bullet", m_site->GetSiteID(),
                                                  TQZTestPTZCameras::CameraID(2), 20, 0));
        IQZDataPtr record = TestMapRecord(kMapID, "PTZ map", root);
        m_maps->AddMap(record);
        m_map = CreateMapFromData(record, false);
        m_node = std::dynamic_pointer_cast<TQZMapNodePTZCamera>(m_map->GetRoot()->FindMapNode(kPTZNodeID));
        ASSERT_NE(m_node, nullptr);
        ASSERT_TRUE(m_node->GetHasPTZPosition());
        m_timer = std::make_shared<FakeTimer::TState>();
        m_node->SetReturnTimer(std::make_unique<FakeTimer>(m_timer));
        m_map->OpenSessions();
        ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() == m_testSite->ServerCount(); },
                                      kWaitMs));
    }
    void TearDown() override {
        m_node.reset();
        m_map.reset();
        m_maps.reset();
        m_installs.Undo();
        PTZSiteFixture::TearDown();
    }

    // The server takes the camera's position (100, 10, zoom 50) into the calibration: the map camera looked
    // along +Z, level, when the camera stood there.
    void Calibrate(double viewDistance = 80) {
        m_maps->SetPTZPosition(TQZTestPTZCameras::CameraID(1), 100, 10, 50);
        ASSERT_TRUE(m_node->SetPTZCalibration(D3DXVECTOR3(0, 0, 1), 0, 0, viewDistance));
    }
    std::vector<IQZDataPtr> Positions() { return m_ptz->Commands("ptzSetPosition", 1); }
    bool WaitForPositions(size_t count) {
        return qztest::WaitUntil([&] { return Positions().size() >= count; }, kWaitMs);
    }
    // Until the follow steps' record satisfies the test.
    template <class Test> bool WaitForFollowState(Test test) {
        return qztest::WaitUntil([&] { return test(m_node->GetFollowState()); }, kWaitMs);
    }
    static std::vector<double> ZoomsOf(const std::vector<IQZDataPtr>& commands) {
        std::vector<double> zooms;
        for (const IQZDataPtr& command : commands)
            zooms.push_back(std::round(command->GetDouble("Zoom", -1) * 1000) / 1000);
        return zooms;
    }
    // The size that gives a field of view of that many degrees for a point at the distance.
    static double SizeFor(double degrees, double distance) { return distance * std::tan(Rad(degrees / 2)); }

    std::shared_ptr<FakeNodeManager> m_nodeManager;
    std::unique_ptr<TQZTestMapManager> m_maps;
    TQZMapPtr m_map;
    TQZMapNodePTZCameraPtr m_node;
    std::shared_ptr<FakeTimer::TState> m_timer;
};

TEST_F(QZMapNodePTZCameraSiteTest, ReportsFromTheServerTurnTheNodeAfterTheServerCompletedTheCalibration) {
    // Before any calibration only the field of view follows.
    const D3DXVECTOR3 before = m_node->GetRotation();
    ASSERT_GE(m_maps->RaisePTZPosition(0, TQZTestPTZCameras::CameraID(1), true, 30, 20, 44), 1);
    ASSERT_TRUE(
        qztest::WaitServing([&] { return std::abs(m_node->GetRealFov() - Rad(44)) < 1e-9; }, kWaitMs));
    ExpectVector(m_node->GetRotation(), before.x, before.y, before.z);
    EXPECT_TRUE(m_node->CanShowFootprint());

    // The calibration goes to the server as "CalibratePTZ"; its answer, completed with the camera's current
    // position, is taken, and the node is stored with it.
    Calibrate(80);
    const auto commands = m_maps->Requests("NodeCommand");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].Data->GetGUIDOrNull("NodeID"), kPTZNodeID);
    IQZDataPtr sent = commands[0].Data->GetAsQZData("Data");
    EXPECT_EQ(sent->GetString("Command", ""), "CalibratePTZ");
    EXPECT_TRUE(sent->GetAsQZData("Data")->GetBoolean("Valid", false));
    EXPECT_DOUBLE_EQ(sent->GetAsQZData("Data")->GetDouble("ViewDistance", 0), 80);
    const TQZMapPTZCalibration calibration = m_node->GetPTZCalibration();
    EXPECT_TRUE(calibration.Valid);
    EXPECT_DOUBLE_EQ(calibration.Pan, 100);
    EXPECT_DOUBLE_EQ(calibration.Tilt, 10);
    EXPECT_DOUBLE_EQ(calibration.Zoom, 50);
    const auto stored = m_nodeManager->StoredRecords();
    ASSERT_EQ(stored.size(), 1u);
    IQZDataPtr storedCalibration =
        stored[0]->GetQZData("NodeData")->GetQZData("CameraData")->GetQZData("PTZCalibration");
    EXPECT_DOUBLE_EQ(storedCalibration->GetQZData("PTZCamera")->GetDouble("Pan", 0), 100);

    // Now the rotation follows: 20 degrees of pan and 15 of tilt past the calibration.
    ASSERT_GE(m_maps->RaisePTZPosition(0, TQZTestPTZCameras::CameraID(1), true, 120, 25, 30), 1);
    ASSERT_TRUE(
        qztest::WaitServing([&] { return std::abs(m_node->GetRealFov() - Rad(30)) < 1e-9; }, kWaitMs));
    ExpectVector(m_node->GetRotation(), -Rad(15), Rad(20) + kPi, 0);

    // Offline: rotation and field of view stay, the footprint goes.
    ASSERT_GE(m_maps->RaisePTZPosition(0, TQZTestPTZCameras::CameraID(1), false, 0, 0, 0), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return !m_node->GetOnline(); }, kWaitMs));
    EXPECT_FALSE(m_node->CanShowFootprint());
    EXPECT_NEAR(m_node->GetRealFov(), Rad(30), 1e-9);
    ExpectVector(m_node->GetRotation(), -Rad(15), Rad(20) + kPi, 0);

    // Polling off and on reach the server as node commands.
    m_node->StopPositionPolling();
    m_node->StartPositionPolling();
    const auto polling = m_maps->Requests("NodeCommand");
    ASSERT_EQ(polling.size(), 3u);
    EXPECT_EQ(polling[1].Data->GetAsQZData("Data")->GetString("Command", ""), "PTZStopPositionPolling");
    EXPECT_EQ(polling[2].Data->GetAsQZData("Data")->GetString("Command", ""), "PTZStartPositionPolling");
}

TEST_F(QZMapNodePTZCameraSiteTest, ACalibrationTheServerRefusesLeavesTheOldOneInPlace) {
    Calibrate(80);
    const TQZMapPTZCalibration before = m_node->GetPTZCalibration();
    ASSERT_TRUE(before.Valid);
    const size_t stored = m_nodeManager->StoredRecords().size();
    m_maps->SetFailCommand("NodeCommand", true);
    EXPECT_ANY_THROW(m_node->SetPTZCalibration(D3DXVECTOR3(1, 0, 0), 0.7, 0.3, 15));
    m_maps->SetFailCommand("NodeCommand", false);
    const TQZMapPTZCalibration after = m_node->GetPTZCalibration();
    EXPECT_TRUE(after.Valid);
    EXPECT_EQ(after.ViewDistance, before.ViewDistance);
    EXPECT_EQ(after.Yaw, before.Yaw);
    EXPECT_EQ(after.Pitch, before.Pitch);
    EXPECT_EQ(after.Pan, before.Pan);
    EXPECT_EQ(after.Zoom, before.Zoom);
    EXPECT_EQ(after.Direction.z, before.Direction.z);
    EXPECT_EQ(m_nodeManager->StoredRecords().size(), stored) << "nothing stored after a refusal";
    // As a map camera the node is a target of ground clicks.
    auto* target = dynamic_cast<IQZMapPTZTarget*>(m_node.get());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->GetHasPTZPosition());
    EXPECT_FALSE(target->IsAutoTrackFollowing());
}

TEST_F(QZMapNodePTZCameraSiteTest, LookAtTurnsTheCameraToThePointOnAPoolThreadAfterItsWait) {
    Calibrate();
    auto clock = std::make_shared<TQZManualClock>();
    m_node->SetWaitClock(clock);
    m_ptz->ClearRequests();

    m_node->LookAtPoint(D3DXVECTOR3(10, 0, 10), true, 0);
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    EXPECT_TRUE(Positions().empty());
    clock->Advance(kQZPTZLookAtDelayMs);
    ASSERT_TRUE(WaitForPositions(1));
    // Yaw 45 degrees and pitch atan(10 / sqrt(200)) from the calibration's level view along +Z; a plain
    // point: fully zoomed out at once.
    const IQZDataPtr command = Positions()[0];
    const double pitch = std::atan(10 / std::sqrt(200.0)) * 180 / kPi;
    EXPECT_NEAR(command->GetDouble("Pan", 0), 145, 1e-3);
    EXPECT_NEAR(command->GetDouble("Tilt", 0), 10 + pitch, 1e-3);
    EXPECT_DOUBLE_EQ(command->GetDouble("Zoom", 0), 360);
    const auto state = m_node->GetFollowState();
    EXPECT_FLOAT_EQ(state.LastZoom, 360);
    EXPECT_NEAR(*state.LastPan, 145, 1e-3);
    EXPECT_EQ(state.LastStepThread.rfind("WT-", 0), 0u) << state.LastStepThread;

    // The camera's report of that position turns the node to look at the point.
    ASSERT_GE(m_maps->RaisePTZPosition(0, TQZTestPTZCameras::CameraID(1), true, 145, 10 + pitch, 40), 1);
    ASSERT_TRUE(
        qztest::WaitServing([&] { return std::abs(m_node->GetRealFov() - Rad(40)) < 1e-9; }, kWaitMs));
    ExpectVector(m_node->GetRotation(), -Rad(pitch), Rad(45) + kPi, 0);

    // Beyond the left edge the pan wraps; a point above the camera gives tilt 0.
    m_node->LookAtPoint(D3DXVECTOR3(-10, 20, 0), false, 0);
    ASSERT_TRUE(clock->WaitForSleepCount(2));
    clock->Advance(kQZPTZLookAtDelayMs);
    ASSERT_TRUE(WaitForPositions(2));
    EXPECT_NEAR(Positions()[1]->GetDouble("Pan", 0), 10, 1e-3);
    EXPECT_DOUBLE_EQ(Positions()[1]->GetDouble("Tilt", 0), 0);

    // While following, a look-at does nothing.
    auto figure = std::make_shared<FakeFigure>(1);
    m_node->FollowFigure(figure, D3DXVECTOR3(10, 0, 10), 0);
    ASSERT_TRUE(WaitForPositions(3));
    m_node->LookAtPoint(D3DXVECTOR3(0, 0, 30), false, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(clock->SleepCount(), 2u);
    m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    EXPECT_EQ(Positions().size(), 3u);
}

TEST_F(QZMapNodePTZCameraSiteTest, FollowingHoldsTheZoomSteadyAndTakesALargeChangeAtTheFourthRequest) {
    Calibrate();
    m_ptz->ClearRequests();
    const D3DXVECTOR3 point(10, 0, 10);
    const double distance = std::sqrt(300.0);
    auto figure = std::make_shared<FakeFigure>(7);

    m_node->FollowFigure(figure, point, SizeFor(60, distance));
    EXPECT_TRUE(m_node->IsFollowing());
    EXPECT_TRUE(figure->HasRemovedCallback());
    ASSERT_TRUE(WaitForPositions(1));
    EXPECT_EQ(m_node->GetFollowState().LastStepThread, "PTZ Follow Thread");
    // 2 degrees off: held; then four requests of 90 degrees: the fourth takes it, the next step sends it.
    m_node->QueueFollowPoint(point, false, SizeFor(62, distance));
    for (int i = 0; i < 4; ++i)
        m_node->QueueFollowPoint(point, false, SizeFor(90, distance));
    ASSERT_TRUE(WaitForPositions(6));
    // A step remembers what it computed after its command went out: wait for the sixth step's record.
    EXPECT_TRUE(WaitForFollowState([](const auto& state) { return std::abs(state.LastZoom - 90) < 1e-3; }))
        << m_node->GetFollowState().LastZoom;
    EXPECT_EQ(m_node->GetFollowState().ZoomChangeCount, 0);
    m_node->QueueFollowPoint(point, false, SizeFor(90, distance));
    ASSERT_TRUE(WaitForPositions(7));
    EXPECT_EQ(ZoomsOf(Positions()), (std::vector<double>{60, 60, 60, 60, 60, 60, 90}));
    for (const IQZDataPtr& command : Positions())
        EXPECT_NEAR(command->GetDouble("Pan", 0), 145, 1e-3);

    // A small object far away is not zoomed in beyond three quarters of the way to the widest view
    // (60 - (60 - 2) / 4 = 45.5 degrees): a large change, taken at the fourth request.
    for (int i = 0; i < 5; ++i)
        m_node->QueueFollowPoint(point, false, 0.01);
    ASSERT_TRUE(WaitForPositions(12));
    EXPECT_TRUE(WaitForFollowState([](const auto& state) { return std::abs(state.LastZoom - 45.5) < 1e-3; }))
        << m_node->GetFollowState().LastZoom;

    // Zoom-only requests send nothing while the zoom is held; when it moves they send the pan and tilt
    // remembered from the step before, not the new point's.
    for (int i = 0; i < 3; ++i)
        m_node->QueueFollowPoint(point, true, SizeFor(90, distance));
    m_node->QueueFollowPoint(D3DXVECTOR3(-10, 0, 10), true, SizeFor(90, distance));
    ASSERT_TRUE(WaitForPositions(13));
    EXPECT_NEAR(Positions()[12]->GetDouble("Pan", 0), 145, 1e-3);
    EXPECT_NEAR(Positions()[12]->GetDouble("Zoom", 0), 45.5, 1e-3);
    EXPECT_TRUE(WaitForFollowState(
        [](const auto& state) { return state.LastPan && std::abs(*state.LastPan - 55) < 1e-3; }));
    m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    EXPECT_EQ(Positions().size(), 13u);
    EXPECT_EQ(m_node->GetFollowThreadCount(), 1);
}

TEST_F(QZMapNodePTZCameraSiteTest, SwitchingStoppingAndTheReturnTimer) {
    Calibrate();
    m_ptz->ClearRequests();
    auto first = std::make_shared<FakeFigure>(1);
    auto again = std::make_shared<FakeFigure>(1); // the same tracked object
    auto second = std::make_shared<FakeFigure>(2);

    m_node->FollowFigure(first, D3DXVECTOR3(10, 0, 10), 0);
    ASSERT_TRUE(WaitForPositions(1));
    // The same object again changes nothing: the next step is the queued one.
    m_node->FollowFigure(again, D3DXVECTOR3(0, 0, 20), 0);
    EXPECT_EQ(m_node->GetFollowedFigure(), first);
    EXPECT_EQ(first->Cleared(), 0);
    m_node->QueueFollowPoint(D3DXVECTOR3(10, 0, 10), false, 0);
    ASSERT_TRUE(WaitForPositions(2));
    EXPECT_NEAR(Positions()[1]->GetDouble("Pan", 0), 145, 1e-3);

    // Another object: the first is let go, the thread stays, a step towards the new one.
    m_node->FollowFigure(second, D3DXVECTOR3(-10, 0, 10), 0);
    EXPECT_EQ(m_node->GetFollowedFigure(), second);
    EXPECT_EQ(first->Cleared(), 1);
    EXPECT_TRUE(first->PositionCallbackCleared);
    EXPECT_FALSE(first->IsTargeted());
    EXPECT_EQ(m_node->GetFollowThreadCount(), 1);
    ASSERT_TRUE(WaitForPositions(3));
    EXPECT_NEAR(Positions()[2]->GetDouble("Pan", 0), 55, 1e-3);

    // Stop: the thread ends, nothing is sent until the return timer fires 500 ms later.
    m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    EXPECT_FALSE(m_node->IsFollowing());
    EXPECT_EQ(second->Cleared(), 1);
    ASSERT_TRUE(m_timer->Running);
    EXPECT_EQ(m_timer->IntervalMs, kQZPTZReturnDelayMs);
    EXPECT_EQ(Positions().size(), 3u);
    m_timer->Call();
    EXPECT_FALSE(m_timer->Running);
    ASSERT_TRUE(WaitForPositions(4));
    const IQZDataPtr back = Positions()[3];
    EXPECT_NEAR(back->GetDouble("Pan", 0), 55, 1e-3);
    EXPECT_NEAR(back->GetDouble("Tilt", 0), m_node->GetFollowState().LastTilt.value(), 1e-3);
    EXPECT_DOUBLE_EQ(back->GetDouble("Zoom", 0), 360);

    // Following again before the timer fires: the timer sends nothing.
    m_node->FollowFigure(first, D3DXVECTOR3(10, 0, 10), 0);
    ASSERT_TRUE(WaitForPositions(5));
    EXPECT_EQ(m_node->GetFollowThreadCount(), 2);
    m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    m_node->FollowFigure(second, D3DXVECTOR3(10, 0, 10), 0);
    ASSERT_TRUE(WaitForPositions(6));
    m_timer->Call();
    m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Positions().size(), 6u);
}

TEST_F(QZMapNodePTZCameraSiteTest, WithoutAComputedStepTheCameraIsNotTurnedBack) {
    // Uncalibrated: the follow steps compute nothing, so stopping sends nothing either.
    m_ptz->ClearRequests();
    auto figure = std::make_shared<FakeFigure>(3);
    m_node->FollowFigure(figure, D3DXVECTOR3(10, 0, 10), 0);
    m_node->QueueFollowPoint(D3DXVECTOR3(10, 0, 10), false, 0);
    m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    ASSERT_TRUE(m_timer->Running);
    m_timer->Call();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Positions().empty());
    EXPECT_FALSE(m_node->GetFollowState().LastPan);

    // A camera without "PTZPosition" (the "Bullet") is never commanded, even calibrated.
    auto bullet =
        std::dynamic_pointer_cast<TQZMapNodePTZCamera>(m_map->GetRoot()->FindMapNode(kBulletNodeID));
    ASSERT_NE(bullet, nullptr);
    EXPECT_FALSE(bullet->GetHasPTZPosition());
    bullet->SetHasPTZPosition(true);
    m_maps->SetPTZPosition(TQZTestPTZCameras::CameraID(2), 0, 0, 40);
    ASSERT_TRUE(bullet->SetPTZCalibration(D3DXVECTOR3(0, 0, 1), 0, 0, 50));
    auto clock = std::make_shared<TQZManualClock>();
    bullet->SetWaitClock(clock);
    bullet->LookAtPoint(D3DXVECTOR3(20, 0, 10), false, 0);
    ASSERT_TRUE(clock->WaitForSleepCount(1));
    clock->Advance(kQZPTZLookAtDelayMs);
    ASSERT_TRUE(qztest::WaitUntil([&] { return bullet->GetFollowState().LastPan.has_value(); }, kWaitMs));
    EXPECT_TRUE(m_ptz->Commands("ptzSetPosition", 2).empty());
}

TEST_F(QZMapNodePTZCameraSiteTest, AFigureRemovedOnAnotherThreadStopsFollowingOnTheUIThread) {
    Calibrate();
    m_ptz->ClearRequests();
    auto other = std::make_shared<FakeFigure>(6);
    auto figure = std::make_shared<FakeFigure>(5);
    m_node->FollowFigure(other, D3DXVECTOR3(10, 0, 10), 0);
    m_node->FollowFigure(figure, D3DXVECTOR3(10, 0, 10), 0);
    ASSERT_TRUE(WaitForPositions(2));

    // The removal of the object followed before is no stop.
    std::thread([&] { other->NotifyRemoved(); }).join();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(m_node->GetFollowedFigure(), figure);
    // The followed one's removal, told on the video thread, stops on the UI thread.
    std::thread([&] { figure->NotifyRemoved(); }).join();
    EXPECT_TRUE(m_node->IsFollowing());
    ASSERT_TRUE(qztest::WaitServing([&] { return !m_node->IsFollowing(); }, kWaitMs));
    EXPECT_EQ(figure->Cleared(), 1);
    EXPECT_TRUE(m_timer->Running);
}

TEST_F(QZMapNodePTZCameraSiteTest, ANodeReleasedWhileFollowingEndsItsThread) {
    Calibrate();
    auto figure = std::make_shared<FakeFigure>(9);
    m_node->FollowFigure(figure, D3DXVECTOR3(10, 0, 10), 0);
    for (int i = 0; i < 5; ++i)
        m_node->QueueFollowPoint(D3DXVECTOR3(10, 0, 10 + i), false, 0);
    std::weak_ptr<TQZMapNodePTZCamera> weak = m_node;
    m_node.reset();
    m_map.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(figure->Cleared(), 1);
    EXPECT_TRUE(figure->PositionCallbackCleared);
    // The removed-callback no longer reaches the node.
    figure->NotifyRemoved();
}

// A look-at step waiting on the pool does not keep the node: releasing the map frees the node, whose
// destructor cancels the step and waits for it, so that no step runs on after the camera registry is gone.
TEST_F(QZMapNodePTZCameraSiteTest, ANodeReleasedWhileALookAtStepWaitsEndsTheStep) {
    Calibrate();
    auto clock = std::make_shared<TQZManualClock>();
    m_node->SetWaitClock(clock);
    m_ptz->ClearRequests();
    m_node->LookAtPoint(D3DXVECTOR3(10, 0, 10), false, 0);
    ASSERT_TRUE(clock->WaitForSleepCount(1));

    std::weak_ptr<TQZMapNodePTZCamera> weak = m_node;
    m_node.reset();
    m_map.reset();
    EXPECT_TRUE(weak.expired());
    // The step has ended with the node: the wait it was in is over without turning the camera.
    clock->Advance(kQZPTZLookAtDelayMs);
    EXPECT_TRUE(Positions().empty());
}

TEST_F(QZMapNodePTZCameraSiteTest, TheTestServerReportsKnownPositionsAndFollowsPositionCommands) {
    // A map whose sessions open after the camera's position is known hears it at once.
    m_maps->SetPTZPosition(TQZTestPTZCameras::CameraID(1), 100, 10, 33);
    TQZMapPtr map = CreateMapFromData(m_maps->MapRecord(kMapID), false);
    auto node = std::dynamic_pointer_cast<TQZMapNodePTZCamera>(map->GetRoot()->FindMapNode(kPTZNodeID));
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->GetOnline());
    map->OpenSessions();
    ASSERT_TRUE(qztest::WaitServing([&] { return node->GetOnline(); }, kWaitMs));
    EXPECT_TRUE(qztest::WaitServing([&] { return std::abs(node->GetRealFov() - Rad(33)) < 1e-9; }, kWaitMs));

    // A camera manager followed by the map component: its "ptzSetPosition" comes back as a report, the
    // widest zoom as the camera's widest field of view.
    Calibrate();
    TQZTestCamera dome;
    dome.CameraID = TQZTestPTZCameras::CameraID(1);
    dome.MinFov = 2;
    dome.MaxFov = 60;
    TQZTestCameraManager cameras({dome});
    m_maps->FollowPTZCommands(cameras);
    IQZDataPtr request = CreateQZData();
    request->SetGUID("CameraID", dome.CameraID);
    IQZDataPtr command = request->SetNewQZData("Data");
    command->SetString("CommandType", "ptzSetPosition");
    IQZDataPtr position = command->SetNewQZData("Data");
    position->SetDouble("Pan", 145);
    position->SetDouble("Tilt", 40);
    position->SetDouble("Zoom", 360);
    cameras.SetPTZCommand(request);
    ASSERT_TRUE(
        qztest::WaitServing([&] { return std::abs(m_node->GetRealFov() - Rad(60)) < 1e-9; }, kWaitMs));
    ExpectVector(m_node->GetRotation(), -Rad(30), Rad(45) + kPi, 0);
    m_maps.reset(); // unhooks itself from the camera manager
    cameras.SetPTZCommand(request);
    map.reset();
}

TEST_F(QZMapNodePTZCameraSiteTest, FollowingAskedForOnAnotherThreadIsCarriedOutOnTheUIThread) {
    Calibrate();
    m_ptz->ClearRequests();
    auto figure = std::make_shared<FakeFigure>(4);
    std::thread([&] { m_node->FollowFigure(figure, D3DXVECTOR3(10, 0, 10), 0); }).join();
    EXPECT_FALSE(m_node->IsFollowing());
    ASSERT_TRUE(qztest::WaitServing([&] { return m_node->IsFollowing(); }, kWaitMs));
    ASSERT_TRUE(WaitForPositions(1));
    std::thread([&] { m_node->FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0); }).join();
    ASSERT_TRUE(qztest::WaitServing([&] { return !m_node->IsFollowing(); }, kWaitMs));
    EXPECT_TRUE(m_timer->Running);
}

} // namespace QZMapNodePTZCamera_test
