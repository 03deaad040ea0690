// Camera nodes: the "CameraData" record in key order with its defaults, the calibration size written only
// while asked for, the image size and settings listeners, and the class chosen at creation from the
// camera registry (plain for an unknown camera, PTZ for "AxisPTZ", with or without a PTZ position).
#include "maps/nodes/QZMapNodeCamera.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "maps/model/QZMapNodeRoot.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

namespace QZMapNodeCamera_test {
namespace {

// Names come back in stored index order, so a comparison with a literal list checks the order of
// the keys as well as which are there; one extra, missing or moved key fails it.
std::vector<std::string> NamesIn(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

// Builds the record around a node that has its own fresh ID. With a null cameraData the
// "CameraData" key is not set here, which is how the tests reach the defaults; otherwise the given
// data goes under "NodeData", where loading looks for it.
IQZDataPtr CameraRecord(const IQZDataPtr& cameraData) {
    IQZDataPtr record = BuildNodeCreateData(mntCamera, D3DXVECTOR3(10, 5, 20), "Old name", TGUID{});
    record->GetQZData("NodeData")->SetGUID("ID", CreateNewGUID());
    if (cameraData) record->GetQZData("NodeData")->SetQZData("CameraData", cameraData);
    return record;
}

// The cast gives null when creation returned some other node class, so a non-null result also
// proves the class.
TQZMapNodeCameraPtr Load(const IQZDataPtr& record) {
    return std::dynamic_pointer_cast<TQZMapNodeCamera>(CreateMapNodeCamera(nullptr, record));
}

// SaveNodeData fills the null pointer it is handed. Each call saves the node again, so a later
// call sees changes made since the previous one.
IQZDataPtr Saved(const TQZMapNodePtr& node) {
    IQZDataPtr data;
    node->SaveNodeData(data);
    return data->GetQZData("CameraData");
}

} // namespace

TEST(QZMapNodeCameraTest, ARecordWithoutCameraDataTakesTheDefaults) {
    TQZMapNodeCameraPtr node = Load(CameraRecord(nullptr));
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->IsPTZCamera());
    EXPECT_TRUE(IsNullGUID(node->GetSiteID()));
    EXPECT_TRUE(IsNullGUID(node->GetCameraID()));
    // Both angles are in radians: pi/4 is 45 degrees.
    EXPECT_DOUBLE_EQ(node->GetRealFov(), std::numbers::pi / 4);
    EXPECT_DOUBLE_EQ(node->GetRenderFov(), std::numbers::pi / 4);
    // Comparing with a default-constructed struct alone would still pass if a default were
    // changed, so the lines below also pin some of the values themselves.
    EXPECT_EQ(node->GetSettings(), TQZMapCameraSettings{});
    EXPECT_EQ(node->GetSettings().FrustumColor, 0x8000u);
    EXPECT_EQ(node->GetSettings().RotationSensitivity, 6);
    EXPECT_EQ(node->GetSettings().PredictSensitivity, 1);
    EXPECT_TRUE(node->GetSettings().ProjectFigureBottom);
    EXPECT_EQ(node->GetDisplayName(), "Unknown camera");
    EXPECT_EQ(node->GetImageWidth(), 640);
    EXPECT_EQ(node->GetImageHeight(), 480);
}

TEST(QZMapNodeCameraTest, CameraDataIsWrittenInKeyOrderAndReadBack) {
    TQZMapNodeCameraPtr node = Load(CameraRecord(nullptr));
    const TGUID siteID = CreateNewGUID(), cameraID = CreateNewGUID();
    node->SetCamera(cameraID, siteID);
    // Two different angles, so that a save or load which swapped or merged the real and the render
    // angle would show up.
    node->SetFov(0.5, 0.7);
    TQZMapCameraSettings settings;
    // Values are picked to differ from the known defaults, for example rotation sensitivity 3
    // instead of 6, prediction 4 instead of 1 and the figure bottom off instead of on. A field
    // lost on the way would come back as its default and fail the comparison at the end.
    settings.ProjectImage = true;
    settings.Opacity = 40;
    settings.ProjectTracker = true;
    settings.OverrideTexture = 12; // not stored
    settings.OverrideOn = true;    // not stored
    settings.FrustumVisible = false;
    settings.PTZDistanceVisible = false;
    settings.FrustumColor = 0x123456;
    settings.PTZDistanceColor = 0x654321;
    settings.LimitDistance = 20;
    settings.AutoTrack = true;
    settings.FigureSizeMultipler = 1.5;
    settings.DisplayAsNonPTZ = true;
    settings.InstantlyRotatePTZ = true;
    settings.RotationSensitivity = 3;
    settings.PredictSensitivity = 4;
    settings.ProjectFigureBottom = false;
    node->SetSettings(settings);

    IQZDataPtr saved = Saved(node);
    // These key names are the stored format and are matched letter for letter, so renaming one
    // here means that records already saved no longer load that value.
    EXPECT_EQ(NamesIn(saved),
              (std::vector<std::string>{"SiteID", "CameraID", "RealFov", "RenderFov", "Projection"}));
    IQZDataPtr projection = saved->GetQZData("Projection");
    EXPECT_EQ(NamesIn(projection),
              (std::vector<std::string>{"Image", "MotionInfos", "Frustum", "AutoTrack"}));
    EXPECT_EQ(NamesIn(projection->GetQZData("Image")), (std::vector<std::string>{"Enabled", "Opacity"}));
    EXPECT_EQ(NamesIn(projection->GetQZData("MotionInfos")), std::vector<std::string>{"Tracker"});
    EXPECT_EQ(NamesIn(projection->GetQZData("Frustum")),
              (std::vector<std::string>{"Visible", "Color", "PTZVisible", "PTZColor", "LimitDistance"}));
    EXPECT_EQ(
        NamesIn(projection->GetQZData("AutoTrack")),
        (std::vector<std::string>{"Enabled", "FigureSizeMultipler", "DisplayAsNonPTZ", "InstantlyRotatePTZ",
                                  "RotationSensitivity", "PredictSensitivity", "ProjectFigureBottom"}));

    // Read back: everything but the override pair.
    TQZMapNodeCameraPtr again = Load(CameraRecord(saved));
    EXPECT_EQ(again->GetSiteID(), siteID);
    EXPECT_EQ(again->GetCameraID(), cameraID);
    EXPECT_DOUBLE_EQ(again->GetRealFov(), 0.5);
    EXPECT_DOUBLE_EQ(again->GetRenderFov(), 0.7);
    // Starts from the full settings and resets just the two fields that are not stored: a loaded
    // node has texture -1 and the override off, although 12 and true were set before the save.
    TQZMapCameraSettings expected = settings;
    expected.OverrideTexture = -1;
    expected.OverrideOn = false;
    EXPECT_EQ(again->GetSettings(), expected);
}

TEST(QZMapNodeCameraTest, TheCalibrationSizeIsWrittenOnlyWhileAskedFor) {
    IQZDataPtr cameraData = CreateQZData();
    // 1920 x 1080 differs from the 640 x 480 default, so the width check below can tell a value
    // that was read from one that was ignored.
    cameraData->SetInteger("CalibWidth", 1920);
    cameraData->SetInteger("CalibHeight", 1080);
    TQZMapNodeCameraPtr node = Load(CameraRecord(cameraData));
    // Not read back, and not written without the flag.
    EXPECT_EQ(node->GetImageWidth(), 640);
    EXPECT_FALSE(Saved(node)->Exists("CalibWidth"));
    EXPECT_FALSE(Saved(node)->Exists("CalibHeight"));

    // A third size, unlike both the default and the record's, shows that the written numbers come
    // from the node's current image size: 800 and 600, not 1920 and 1080.
    node->SetImageSize(800, 600);
    node->SetStoreImageSize(true);
    // The two size keys go between the angles and "Projection", not at the end.
    EXPECT_EQ(NamesIn(Saved(node)), (std::vector<std::string>{"SiteID", "CameraID", "RealFov", "RenderFov",
                                                              "CalibWidth", "CalibHeight", "Projection"}));
    EXPECT_EQ(Saved(node)->GetInteger("CalibWidth", 0), 800);
    EXPECT_EQ(Saved(node)->GetInteger("CalibHeight", 0), 600);
    // The flag stays set after a save.
    EXPECT_TRUE(node->GetStoreImageSize());
}

TEST(QZMapNodeCameraTest, ImageSizeAndSettingsListeners) {
    TQZMapNodeCameraPtr node = Load(CameraRecord(nullptr));
    // The result tells whether the size changed. A new node already has 640 x 480, so setting that
    // again gives false.
    EXPECT_FALSE(node->SetImageSize(640, 480));
    EXPECT_TRUE(node->SetImageSize(640, 360));
    EXPECT_FALSE(node->SetImageSize(640, 360));
    // A change in one dimension is enough: here just the width moves, from 640 to 1280, as just
    // the height moved from 480 to 360 above.
    EXPECT_TRUE(node->SetImageSize(1280, 360));

    std::vector<std::string> calls;
    // The listener is called during registration with the current settings, so "first 0" is
    // recorded before any SetSettings. It captures the local list by reference, so it must not be
    // called after the test ends.
    const int64_t first = node->AddSettingsListener(
        [&](const TQZMapCameraSettings& s) { calls.push_back("first " + std::to_string(s.Opacity)); });
    EXPECT_EQ(calls, std::vector<std::string>{"first 0"});
    const int64_t second = node->AddSettingsListener(
        [&](const TQZMapCameraSettings& s) { calls.push_back("second " + std::to_string(s.Opacity)); });
    node->AddSettingsListener(nullptr); // without code: never called
    // Drops what registration itself reported, leaving just the calls caused by the next
    // SetSettings.
    calls.clear();
    TQZMapCameraSettings settings;
    settings.Opacity = 50;
    node->SetSettings(settings);
    // Listeners run in the order they were added, each with the new settings.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 50", "second 50"}));
    // Removal goes by the number returned when adding and leaves the other listener in place.
    node->RemoveSettingsListener(first);
    calls.clear();
    settings.Opacity = 60;
    node->SetSettings(settings);
    EXPECT_EQ(calls, std::vector<std::string>{"second 60"});
    node->RemoveSettingsListener(second);
}

TEST(QZMapNodeCameraTest, ANewNodesRecordCarriesFovAndLoadsWithTheDefaults) {
    const TGUID siteID = CreateNewGUID(), cameraID = CreateNewGUID(), meshID = CreateNewGUID();
    IQZDataPtr record = BuildCameraNodeCreateData(siteID, cameraID, meshID, D3DXVECTOR3(1, 2, 3));
    IQZDataPtr nodeData = record->GetQZData("NodeData");
    EXPECT_EQ(nodeData->GetString("Type", ""), "mntCamera");
    IQZDataPtr cameraData = nodeData->GetQZData("CameraData");
    // A record for a new node has a single "Fov", unlike a saved one with its "RealFov" and
    // "RenderFov".
    EXPECT_EQ(NamesIn(cameraData), (std::vector<std::string>{"SiteID", "CameraID", "Fov"}));
    EXPECT_DOUBLE_EQ(cameraData->GetDouble("Fov", 0), std::numbers::pi / 4);

    // "Fov" is not read: a reply carrying another value still gives pi/4.
    cameraData->SetDouble("Fov", 1.0);
    TQZMapNodeCameraPtr node = Load(record);
    // Neither key that loading does read is in this record, so both angles fall back to the
    // default, while the camera and mesh IDs are taken from it.
    EXPECT_DOUBLE_EQ(node->GetRealFov(), std::numbers::pi / 4);
    EXPECT_DOUBLE_EQ(node->GetRenderFov(), std::numbers::pi / 4);
    EXPECT_EQ(node->GetCameraID(), cameraID);
    EXPECT_EQ(node->GetMeshID(), meshID);
}

TEST(QZMapNodeCameraTest, TheMapNodeModelReadsCameraRecordsOnceInstalled) {
    // The reader is registered outside any node or map, so it would outlast this test; setting a
    // null reader below takes it out again.
    InstallMapNodeCamera();
    TQZMapNodePtr node = CreateMapNode(nullptr, CameraRecord(nullptr));
    EXPECT_NE(std::dynamic_pointer_cast<TQZMapNodeCamera>(node), nullptr);
    SetMapNodeReader(mntCamera, nullptr);
    node = CreateMapNode(nullptr, CameraRecord(nullptr));
    EXPECT_EQ(std::dynamic_pointer_cast<TQZMapNodeCamera>(node), nullptr);
}

// The class follows the program's camera registry, filled from a connected test site whose camera 1
// ("Dome") and 2 ("Bullet") have "AxisPTZ" and camera 3 ("Lobby") has not.
class QZMapNodeCameraSiteTest : public PTZSiteFixture {
  protected:
    // The registry is set up before the site is announced as connected, so that it is there to
    // take the notification. Its list fills afterwards, hence the wait for all three cameras; a
    // node created earlier could still come out plain.
    bool ConnectRegistry() {
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        return WaitForRegistryCameras(3);
    }
    // Cameras are numbered from 1. The node gets a null mesh ID, and its class is decided inside
    // this call.
    TQZMapNodePtr NodeOf(int32_t n) {
        return CreateMapNodeCamera(nullptr, m_site->GetSiteID(), TQZTestPTZCameras::CameraID(n), TGUID{},
                                   D3DXVECTOR3(0, 3, 0));
    }
};

TEST_F(QZMapNodeCameraSiteTest, TheClassIsChosenFromTheRegistryAtCreation) {
    // Before the registry knows the site, even a PTZ camera gives a plain camera node.
    TQZMapNodePtr early = NodeOf(2);
    ASSERT_NE(std::dynamic_pointer_cast<TQZMapNodeCamera>(early), nullptr);
    EXPECT_FALSE(early->IsPTZCamera());
    EXPECT_EQ(early->GetDisplayName(), "Unknown camera");

    ASSERT_TRUE(ConnectRegistry());
    TQZMapNodePtr bullet = NodeOf(2);
    auto ptz = std::dynamic_pointer_cast<TQZMapNodePTZCamera>(bullet);
    ASSERT_NE(ptz, nullptr);
    EXPECT_TRUE(ptz->IsPTZCamera());
    // The class depends on the camera's "AxisPTZ" alone; a node without a known position is still
    // a PTZ node.
    EXPECT_FALSE(ptz->GetHasPTZPosition());
    EXPECT_EQ(ptz->GetDisplayName(), "Bullet");
    TQZMapNodePtr lobby = NodeOf(3);
    EXPECT_EQ(std::dynamic_pointer_cast<TQZMapNodePTZCamera>(lobby), nullptr);
    EXPECT_EQ(lobby->GetDisplayName(), "Lobby");
    // The early node keeps its class.
    EXPECT_FALSE(early->IsPTZCamera());
    // Reading the same record again now gives the PTZ node.
    IQZDataPtr record = CreateQZData();
    IQZDataPtr data;
    // SaveNodeData yields the inner part alone, so it is wrapped under "NodeData" to form a record
    // that can be loaded. The site and camera IDs saved in it are what the lookup finds this time.
    early->SaveNodeData(data);
    record->SetQZData("NodeData", data);
    EXPECT_TRUE(CreateMapNodeCamera(nullptr, record)->IsPTZCamera());
}

} // namespace QZMapNodeCamera_test
