// Detector nodes: the "DetectorData" record in key order and its defaults, the class check, started and
// stopped delivery through the node tree, and the radar's azimuth offset configuration.
#include "maps/nodes/QZMapNodeDetector.h"

#include <thread>

#include "maps/model/QZMapNodeRoot.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapNodeDetector_test {
namespace {

// Exercises detector map nodes without a server: records are built in memory, turned into nodes by
// the factories, then read back through getters, saved data or callbacks. DetectorRecord supplies
// most of the records, and FakeMap is the host that the nodes are created with. The detector kinds
// have to be installed before a record is read, which the fixture does ahead of each test.
// Delivery is tested on a small tree, where data enters at the root and reaches a detector by its
// ID.
const TGUID kMapID = NameToGUID("{21111111-2222-3333-4444-555555555555}");
const TGUID kDetectorID = NameToGUID("{5A5A0003-0000-4000-8000-000000000001}");
const TGUID kOtherDetectorID = NameToGUID("{5A5A0003-0000-4000-8000-000000000002}");

// Ignores change notices and answers each session request with a new empty record, so no result
// here depends on a reply.
class FakeMap : public IQZMapNodeHost {
  public:
    TGUID GetMapID() override { return kMapID; }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr&, TQZMapNodeChange) override {}
    IQZDataPtr SendSessionRequest(std::string_view, const IQZDataPtr&) override { return CreateQZData(); }
};

// Reads names by index, so the result keeps the record's own key order and a comparison also
// catches extra or missing keys.
std::vector<std::string> NamesOf(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

// Builds a complete node record with the detector part nested under "NodeData". With a null config
// the "Config" key is left out altogether, not written empty.
IQZDataPtr DetectorRecord(std::string_view detectorClass, const TGUID& detectorID = kDetectorID,
                          const IQZDataPtr& config = nullptr) {
    IQZDataPtr record = BuildNodeCreateData(mntDetector, {1, 0, 2}, "Radar", GUID_NULL);
    IQZDataPtr detector = record->GetQZData("NodeData")->SetNewQZData("DetectorData");
    detector->SetGUID("ID", detectorID);
    detector->SetString("Class", detectorClass);
    if (config) detector->SetQZData("Config", config);
    return record;
}

// GoogleTest makes a new fixture object for each test, so the installs and the map are not shared
// between tests.
class DetectorNodeTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override { m_installs.Add(InstallMapNodeDetector()); }
    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
};

TEST_F(DetectorNodeTest, RecordRoundTripsInKeyOrder) {
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", 12.5);
    TQZMapNodePtr node = CreateMapNode(Map, DetectorRecord("AlarmDetectorRadar", kDetectorID, config));
    auto radar = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(node);
    ASSERT_TRUE(radar);
    EXPECT_EQ(radar->GetDetectorID(), kDetectorID);
    EXPECT_EQ(radar->GetDetectorClass(), "AlarmDetectorRadar");
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 12.5);
    EXPECT_TRUE(radar->IsStarted());

    // Starts null: SaveNodeData creates the record itself.
    IQZDataPtr saved;
    radar->SaveNodeData(saved);
    IQZDataPtr detector = saved->GetQZData("DetectorData");
    EXPECT_EQ(NamesOf(detector), (std::vector<std::string>{"ID", "Class", "Config"}));
    // The detector part comes after whatever other keys the node writes.
    EXPECT_EQ(saved->GetName(saved->GetCount() - 1), "DetectorData");
    EXPECT_EQ(detector->GetGUIDOrNull("ID"), kDetectorID);
    EXPECT_DOUBLE_EQ(detector->GetQZData("Config")->GetDouble("AzimuthOffset", 0), 12.5);

    // SaveToQZData writes the whole node record, which CreateMapNode can load again; SaveNodeData
    // above gave only the node's own data.
    IQZDataPtr whole;
    radar->SaveToQZData(whole);
    auto again = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(CreateMapNode(Map, whole));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetDetectorID(), kDetectorID);
    EXPECT_DOUBLE_EQ(again->GetAzimuthOffset(), 12.5);
}

TEST_F(DetectorNodeTest, RecordWithoutDetectorDataLoadsDefaultsAndWritesThemBack) {
    // A radar node given a record without "DetectorData" (the class check is the factory's, not the node's).
    auto radar =
        CreateRadarDetectorMapNode(Map, BuildNodeCreateData(mntDetector, {0, 0, 0}, "Bare", GUID_NULL));
    EXPECT_TRUE(IsNullGUID(radar->GetDetectorID()));
    EXPECT_EQ(radar->GetDetectorClass(), "");
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 0.0);
    IQZDataPtr saved;
    radar->SaveNodeData(saved);
    ASSERT_TRUE(saved->Exists("DetectorData"));
    IQZDataPtr detector = saved->GetQZData("DetectorData");
    EXPECT_TRUE(IsNullGUID(detector->GetGUIDOrNull("ID")));
    // The fallbacks "x" here and 1 below differ from the expected values, so a key that was not
    // written fails the test.
    EXPECT_EQ(detector->GetString("Class", "x"), "");
    EXPECT_DOUBLE_EQ(detector->GetQZData("Config")->GetDouble("AzimuthOffset", 1), 0.0);
}

// The names differ from the accepted one by case, by a trailing space, by being empty or by naming
// another class; each must be refused.
TEST_F(DetectorNodeTest, OnlyTheExactRadarClassIsAccepted) {
    for (const char* detectorClass :
         {"alarmdetectorradar", "AlarmDetectorRADAR", "AlarmDetectorRadar ", "", "AlarmDetectorMotion"}) {
        SCOPED_TRACE(detectorClass);
        try {
            CreateMapNode(Map, DetectorRecord(detectorClass));
            // A non-fatal failure, so the remaining names are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const EQZMapNodeError& e) {
            EXPECT_STREQ(e.what(), "Invalid type of detector!");
        }
    }
    // Through the general factory a missing "DetectorData" is refused, though the radar's own
    // factory accepts the same kind of record.
    IQZDataPtr noDetectorData = BuildNodeCreateData(mntDetector, {0, 0, 0}, "Bare", GUID_NULL);
    EXPECT_THROW(CreateMapNode(Map, noDetectorData), EQZMapNodeError);
    // The creation overload builds the same record.
    auto node =
        CreateMapNodeDetector(Map, kDetectorID, "AlarmDetectorRadar", "Perimeter", {3, 0, 4}, GUID_NULL);
    EXPECT_EQ(node->GetDisplayName(), "Perimeter");
    EXPECT_EQ(node->GetDetectorID(), kDetectorID);
    EXPECT_THROW(CreateMapNodeDetector(Map, kDetectorID, "Other", "x", {0, 0, 0}, GUID_NULL),
                 EQZMapNodeError);
}

TEST_F(DetectorNodeTest, DeliveryFollowsDetectorIDAndStartedState) {
    IQZDataPtr rootRecord = BuildNodeCreateData(mntRoot, {0, 0, 0}, "Root", GUID_NULL);
    IQZDataPtr site = BuildNodeCreateData(mntSite, {0, 0, 0}, "Site", GUID_NULL);
    IQZDataPtr sites = rootRecord->SetNewQZData("Nodes");
    IQZDataPtr detectors = site->SetNewQZData("Nodes");
    // The order of adding sets the child index: kDetectorID becomes child 0 of the site and
    // kOtherDetectorID child 1.
    detectors->AddQZData(DetectorRecord("AlarmDetectorRadar", kDetectorID));
    detectors->AddQZData(DetectorRecord("AlarmDetectorRadar", kOtherDetectorID));
    sites->AddQZData(site);
    TQZMapNodePtr root = CreateMapNode(Map, rootRecord);
    auto mine = std::dynamic_pointer_cast<TQZMapNodeDetector>(root->GetChild(0)->GetChild(0));
    auto other = std::dynamic_pointer_cast<TQZMapNodeDetector>(root->GetChild(0)->GetChild(1));
    ASSERT_TRUE(mine && other);

    // The callbacks hold these by reference, so they must outlive every delivery.
    int mineCount = 0, otherCount = 0;
    TQZMapNodeDetectorPtr sender;
    mine->SetOnDetectorData([&](const TQZMapNodeDetectorPtr& node, const IQZDataPtr& data) {
        ++mineCount;
        sender = node;
        EXPECT_EQ(data->GetString("Type", ""), "plot");
    });
    other->SetOnDetectorData([&](const TQZMapNodeDetectorPtr&, const IQZDataPtr&) { ++otherCount; });
    IQZDataPtr plot = CreateQZData();
    plot->SetString("Type", "plot");

    // Sent at the root, two levels above the detectors; only the node with the matching ID is
    // called.
    root->DeliverDetectorData(kDetectorID, plot);
    EXPECT_EQ(mineCount, 1);
    EXPECT_EQ(otherCount, 0);
    EXPECT_EQ(sender, mine);

    // Data sent while stopped is dropped, not queued: the count stays 1, and one delivery after
    // Start makes it 2, not 3.
    mine->Stop();
    EXPECT_FALSE(mine->IsStarted());
    root->DeliverDetectorData(kDetectorID, plot);
    EXPECT_EQ(mineCount, 1);
    mine->Start();
    root->DeliverDetectorData(kDetectorID, plot);
    EXPECT_EQ(mineCount, 2);

    // From another thread, as the map's session delivers it.
    std::thread reader([&] { root->DeliverDetectorData(kDetectorID, plot); });
    // Joining first orders the callback's increment before the read of the plain int below.
    reader.join();
    EXPECT_EQ(mineCount, 3);

    // A null callback clears the receiver, and later deliveries pass without a call.
    mine->SetOnDetectorData(nullptr);
    root->DeliverDetectorData(kDetectorID, plot);
    EXPECT_EQ(mineCount, 3);
}

TEST_F(DetectorNodeTest, AppliedConfigurationSetsOffsetAndTellsReceiver) {
    auto radar = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(
        CreateMapNode(Map, DetectorRecord("AlarmDetectorRadar")));
    ASSERT_TRUE(radar);
    // Two markers tell failures apart: -1 means the receiver never ran, -2 that it ran with a
    // config lacking the key.
    double told = -1;
    radar->SetOnConfigApplied([&](const TQZMapNodeRadarDetectorPtr& node, const IQZDataPtr& config) {
        EXPECT_EQ(node, radar);
        told = config->GetDouble("AzimuthOffset", -2);
    });
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", 90.25);
    radar->ApplyConfiguration(config);
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 90.25);
    EXPECT_DOUBLE_EQ(told, 90.25);
    EXPECT_DOUBLE_EQ(radar->GetConfig()->GetDouble("AzimuthOffset", 0), 90.25);
    radar->SetOnConfigApplied(nullptr);
    // An empty configuration resets the offset to 0 instead of keeping 90.25, while told stays at
    // 90.25 because the receiver was cleared first.
    radar->ApplyConfiguration(CreateQZData());
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 0.0);
    EXPECT_DOUBLE_EQ(told, 90.25);
}

} // namespace

} // namespace QZMapNodeDetector_test
