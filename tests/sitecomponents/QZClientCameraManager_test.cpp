// The camera manager against the test server's "CameraManager": the list in GUID order with the cameras'
// values over a really compressed answer, reloads in place (identity kept, dropped cameras still readable by
// their holders), duplicate records, defaults of absent keys, PTZ controllers per load, and the look-ups.
#include <algorithm>

#include <gtest/gtest.h>

#include "foundation/QZSortedList.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "testserver/QZTestCameras.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZClientCameraManager_test {
namespace {

// Loads camera records from a test server into a TQZClientCameraManager and checks the camera
// objects that come out. Tests change the server's list or add extra records, call Refresh or
// LoadCameras, and read the result through the manager's look-ups, often holding a camera across
// two loads to compare identity. The fixture swaps in a site connection that really compresses and
// inflates, and it has to do so before it creates the manager on that connection.
const TGUID kServerA{0x5E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA}};
const TGUID kServerB{0x5E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xB}};

// Compressed calls as the site connection makes them: asked for in the request, inflated from the answer.
class CompressingSiteConnection : public TestSiteConnection {
  public:
    using TestSiteConnection::TestSiteConnection;
    // Marks the request for compression, sends it as an ordinary call and inflates the answer in
    // place, so the caller gets plain data back.
    IQZDataPtr CallComponentProcCompressed(const std::string& componentID, const std::string& procName,
                                           const IQZDataPtr& data, int32_t timeout) override {
        ++Compressed;
        // Copies the pointer, because the parameter is const and the next call takes one it may
        // change.
        IQZDataPtr request = data;
        ClientSetCompressionForRequest(request);
        IQZDataPtr answer = CallComponentProc(componentID, procName, request, timeout);
        // Has to look before the answer is inflated, while it still carries the mark of its
        // compression.
        if (answer && answer->GetString("__Compression", "") == "ZLib") ++ArrivedCompressed;
        ClientDecompressResponse(answer);
        return answer;
    }
    // Counts answers that arrived compressed, whereas Compressed counts the calls that asked for
    // it.
    int ArrivedCompressed = 0;
};

class CameraManagerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        auto site = std::make_shared<CompressingSiteConnection>(m_connection.get());
        // A plain pointer to the derived type, for reading ArrivedCompressed. m_site owns the
        // object and keeps it valid.
        m_compressing = site.get();
        m_site = site;
        m_cameras.Register(*m_server);
        m_manager = CreateSiteComponent<TQZClientCameraManager>(m_site);
    }
    void TearDown() override {
        m_manager.reset();
        SiteComponentFixture::TearDown();
    }
    // A record with just an ID and a name. Tests add "Config" themselves where they need it, so
    // all else shows how absent keys are read.
    IQZDataPtr Record(const TGUID& cameraID, const std::string& name) {
        IQZDataPtr record = CreateQZData();
        record->SetGUID("CameraID", cameraID);
        record->SetString("Name", name);
        return record;
    }

    TQZTestCameraManager m_cameras{BuildTestCameras({kServerA, kServerB})};
    CompressingSiteConnection* m_compressing = nullptr;
    std::shared_ptr<TQZClientCameraManager> m_manager;
};

} // namespace

TEST_F(CameraManagerTest, RefreshListsTheCamerasInGUIDOrderWithTheirValues) {
    // The server sends its list reversed, so the ascending order checked below has to come from
    // the manager.
    auto reversed = m_cameras.Cameras();
    std::reverse(reversed.begin(), reversed.end());
    m_cameras.SetCameras(reversed);
    m_manager->Refresh();
    EXPECT_EQ(1, m_compressing->ArrivedCompressed);

    const TQZCameraArray cameras = m_manager->GetCameras();
    ASSERT_EQ(4u, cameras.size());
    // Strictly less, so a camera listed twice would fail here as well.
    for (size_t i = 1; i < cameras.size(); ++i)
        EXPECT_LT(CompareSortedListGUID(cameras[i - 1]->GetCameraID(), cameras[i]->GetCameraID()), 0);

    const IQZCameraPtr parking = m_manager->GetCamera(TestCameraID(2));
    EXPECT_EQ("Parking", parking->GetName());
    EXPECT_EQ("Test camera Parking", parking->GetDescription());
    EXPECT_EQ(TestCameraDeviceID(2), parking->GetDeviceID());
    EXPECT_EQ(kServerB, parking->GetServerID());
    EXPECT_EQ(kServerB, parking->GetRegisteredServerID());
    EXPECT_TRUE(parking->GetEnabled());
    int32_t width = 0, height = 0;
    parking->GetResolution(width, height);
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    EXPECT_TRUE(parking->HasSubFeature("AUDIO"));
    EXPECT_FALSE(parking->HasSubFeature("PTZ"));
    EXPECT_EQ(nullptr, parking->GetPTZController());
    EXPECT_FALSE(m_manager->GetCamera(TestCameraID(4))->GetEnabled());

    // The PTZ camera's controller is made for the site, the camera's server and the camera, with its presets.
    const IQZClientPTZControllerPtr controller = m_manager->GetCamera(TestCameraID(3))->GetPTZController();
    ASSERT_NE(nullptr, controller);
    // The IDs are read from the base class of the controllers. A controller of another kind gives
    // null, and the test stops before using it.
    auto* base = dynamic_cast<TQZClientPTZControllerBase*>(controller.get());
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(m_site->SiteID, base->SiteID());
    EXPECT_EQ(kServerA, base->ServerID());
    EXPECT_EQ(TestCameraID(3), base->CameraID());
    ASSERT_EQ(2, controller->GetPresetCount());
    // Finds the preset by name first, so the check does not depend on the order of the presets.
    EXPECT_EQ(2, controller->GetPresetPosition(controller->IndexOfPreset("Gate")));
}

TEST_F(CameraManagerTest, ReloadsKeepIdentityAndDroppedCamerasStayReadableByTheirHolders) {
    m_manager->LoadCameras();
    const IQZCameraPtr entrance = m_manager->GetCamera(TestCameraID(1));
    const IQZCameraPtr parking = m_manager->GetCamera(TestCameraID(2));

    auto cameras = m_cameras.Cameras();
    cameras[0].Name = "Front door";
    cameras[0].Width = 800;
    cameras.erase(cameras.begin() + 1); // Parking leaves
    // Copied after the changes above, so the new camera shares the width of 800 and differs from
    // the first one in ID and name.
    TQZTestCamera added = cameras[0];
    added.CameraID = TestCameraID(9);
    added.Name = "Loading bay";
    cameras.push_back(added);
    m_cameras.SetCameras(cameras);
    m_manager->LoadCameras();

    EXPECT_EQ(entrance, m_manager->FindCamera(TestCameraID(1)));
    EXPECT_EQ("Front door", entrance->GetName());
    int32_t width = 0, height = 0;
    entrance->GetResolution(width, height);
    EXPECT_EQ(800, width);
    EXPECT_EQ(nullptr, m_manager->FindCamera(TestCameraID(2)));
    EXPECT_EQ("Parking", parking->GetName());
    EXPECT_EQ("Loading bay", m_manager->GetCameraName(TestCameraID(9)));
    // Four cameras, less the one that left, plus the one added.
    EXPECT_EQ(4u, m_manager->GetCameras().size());
}

TEST_F(CameraManagerTest, RecordsLoadWithDefaultsAndARepeatedIDLeavesOneCamera) {
    // Camera 1 again, without "Config" and without most keys: its values return to their defaults.
    IQZDataPtr again = Record(TestCameraID(1), "Second record");
    // The server now sends five records for four cameras. The later record for camera 1 replaces
    // the values of the earlier one completely, it does not fill in around them.
    m_cameras.SetExtraRecords({again});
    m_manager->LoadCameras();
    EXPECT_EQ(4u, m_manager->GetCameras().size());
    const IQZCameraPtr camera = m_manager->GetCamera(TestCameraID(1));
    EXPECT_EQ("Second record", camera->GetName());
    EXPECT_EQ("", camera->GetDescription());
    EXPECT_FALSE(camera->GetEnabled());
    EXPECT_EQ(GUID_NULL, camera->GetServerID());
    // Starts at -1, so the zeros below show that GetResolution writes both values even without a
    // stored size.
    int32_t width = -1, height = -1;
    camera->GetResolution(width, height);
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, height);
    IQZDataPtr saved;
    camera->SaveToQZData(saved);
    // "Config" and its two lists are saved even when they are empty.
    EXPECT_EQ(0, saved->GetQZData("Config")->GetQZData("SubFeatures")->GetCount());
    EXPECT_EQ(0, saved->GetQZData("Config")->GetQZData("PTZSettings")->GetCount());
}

TEST_F(CameraManagerTest, PTZFeatureInAnyCaseGivesAFreshControllerOnEveryLoad) {
    IQZDataPtr record = Record(TestCameraID(7), "Mixed case");
    record->SetNewQZData("Config")->SetNewQZData("SubFeatures")->AddString("pTz");
    IQZDataPtr plain = Record(TestCameraID(8), "No features");
    m_cameras.SetExtraRecords({record, plain});
    m_manager->LoadCameras();
    const IQZCameraPtr camera = m_manager->GetCamera(TestCameraID(7));
    // Holding the first controller keeps its memory in use, so a new one cannot get the same
    // address and the comparison after the reload is reliable.
    const IQZClientPTZControllerPtr first = camera->GetPTZController();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, m_manager->GetCamera(TestCameraID(8))->GetPTZController());
    m_manager->LoadCameras();
    EXPECT_EQ(camera, m_manager->GetCamera(TestCameraID(7)));
    ASSERT_NE(nullptr, camera->GetPTZController());
    EXPECT_NE(first, camera->GetPTZController());
}

TEST_F(CameraManagerTest, LookUpsOfAnAbsentCameraAndTheDebugDump) {
    m_manager->LoadCameras();
    EXPECT_EQ(nullptr, m_manager->FindCamera(TestCameraID(99)));
    // An unknown ID gives an empty name here, while GetCamera below raises.
    EXPECT_EQ("", m_manager->GetCameraName(TestCameraID(99)));
    try {
        m_manager->GetCamera(TestCameraID(99));
        ADD_FAILURE();
    } catch (const EQZClientCameraManager& e) {
        EXPECT_STREQ("Invalid CameraID.", e.what());
    }
    const IQZDataPtr dump = m_manager->GetDebugInfo();
    EXPECT_EQ("CameraManager", dump->GetAsString("ComponentID"));
    const IQZDataPtr cameras = dump->GetQZData("Cameras");
    ASSERT_EQ(4, cameras->GetCount());
    // The dump keys each camera by its ID as text and holds the camera's saved form beneath it.
    EXPECT_EQ(
        "Dome",
        cameras->GetQZData(GUIDToName(TestCameraID(3)))->GetQZData("SaveToQZData")->GetAsString("Name"));
}

TEST(CameraManagerClass, RegistersUnderItsComponentID) {
    RegisterClientCameraManagerClass();
    EXPECT_TRUE(FindSiteComponentClass("CameraManager"));
    // Takes the class out again, so that the registration does not stay behind for tests that run
    // later in the same process.
    UnregisterSiteComponentClass("CameraManager");
}

} // namespace QZClientCameraManager_test
