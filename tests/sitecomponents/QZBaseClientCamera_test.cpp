// The base client camera as the registry uses it: loading (the constructor's site wins), the factories'
// kinds, detector entries (the licence-plate entry by its setting, no duplicates), named streams and the
// per-stream use counts that switch detectors in the live video engine.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sitecomponents/QZBaseClientCamera.h"

namespace QZBaseClientCamera_test {
namespace {

// The two sites differ only in their last byte. Cameras are created with kSite while their records
// name kOtherSite, so a test can tell which of the two was used.
const TGUID kSite{0x5173, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kOtherSite{0x5173, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const TGUID kCamera{0xCA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kMotion{0xDE, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kTripwire{0xDE, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// Records the detector switches.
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
        // Returns a real stream object built from the arguments, whereas the other overload
        // returns nullptr.
        return std::make_shared<TQZVideoStream>(siteID, cameraID, ratio, width, height, std::move(onFrame),
                                                variant, priority, skipLate);
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID&, const TGUID&, double, int32_t, int32_t,
                                      TQZVideoFrameHandler, bool, bool) override {
        return nullptr;
    }
    void UnsubscribeStream(const IQZVideoStreamPtr&) override {}
    void SetCompressionRatio(const IQZVideoStreamPtr&, double) override {}
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    // Keeps the detector and the new state in call order and ignores the stream, so the tests can
    // check which switches were made and in what order, but not on which stream.
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID& detectorID, bool enable) override {
        Switches.push_back({detectorID, enable});
    }
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}
    std::vector<std::pair<TGUID, bool>> Switches;
};

// Builds a minimal camera record. An empty deviceClass leaves the "DeviceClass" key out altogether
// instead of storing an empty text. No registered server is set either, so a test can see what it
// defaults to.
IQZDataPtr Record(const std::string& deviceClass = "") {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCamera);
    record->SetGUID("SiteID", kOtherSite);
    record->SetString("Name", "Entrance");
    record->SetGUID("ServerID", TGUID{0x5E});
    if (!deviceClass.empty()) record->SetString("DeviceClass", deviceClass);
    return record;
}

// Only the ID and the class vary; site and camera are fixed to those the test cameras are created
// with.
TQZCameraDetectorPtr Entry(const TGUID& id, const std::string& detectorClass) {
    return std::make_shared<TQZCameraDetector>(kSite, kCamera, id, true, detectorClass, "name", "", ltOnBoard,
                                               ctOnBoardCamera, nullptr);
}

class BaseClientCameraTest : public ::testing::Test {
  protected:
    // Declared before the source below, whose function reads it. Members are destroyed in reverse
    // order, so the source goes first and the engine is still there while it does.
    std::shared_ptr<SwitchEngine> m_engine = std::make_shared<SwitchEngine>();
    TQZScopedClientCameraVideoMonitoringSource m_scopedClientCameraVideoMonitoringSource{
        [this] { return m_engine; }};
};

} // namespace

TEST_F(BaseClientCameraTest, TheFactoryPicksTheKindAndTheGivenSiteWins) {
    // Without a "DeviceClass" the factory creates the maker's own camera.
    const TQZBaseClientCameraPtr own = CreateClientCamera(Record(), kSite);
    EXPECT_TRUE(std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(own));
    EXPECT_EQ(kSite, own->GetSiteID());
    EXPECT_EQ("Entrance", own->GetName());
    EXPECT_EQ(TGUID{0x5E}, own->GetRegisteredServerID()); // defaults to the ServerID
    // Another maker's name and a lower-case spelling both have to give a different kind, so the
    // class name is not matched loosely.
    for (const char* other : {"Axis", "quorvane"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(
            std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(CreateClientCamera(Record(other), kSite)));
    }
}

TEST_F(BaseClientCameraTest, DetectorEntriesAreListedOnceAndTheLicencePlateEntryFollowsItsSetting) {
    IQZDataPtr record = Record();
    // The setting lies in the nested "Config" item, not in the record itself.
    record->SetNewQZData("Config")->SetBoolean("PlateRecognationEnabled", true);
    const TQZBaseClientCameraPtr camera = CreateClientCamera(record, kSite);
    // Nothing has been added yet, so this entry comes from loading the record with the setting on.
    ASSERT_TRUE(camera->FindDetector(kQZLPRDetectorID));
    camera->AddDetector(Entry(kMotion, "AlarmDetectorMotion"));
    // The same ID a second time, and then a null entry: neither may raise the count. It comes to 3
    // own entries, the licence-plate entry and one motion entry, 5 in all.
    camera->AddDetector(Entry(kMotion, "AlarmDetectorMotion"));
    camera->AddDetector(nullptr);
    // The maker's camera lists its own three entries (two motion detectors and the tracker) besides these.
    constexpr int32_t kOwn = 3;
    EXPECT_EQ(kOwn + 2, camera->GetDetectorCount());
    // Drops the entry that was added from outside and keeps what the camera derives itself: 3 own
    // entries and the licence-plate one, 4 in all.
    camera->ReinitDetectors();
    EXPECT_EQ(kOwn + 1, camera->GetDetectorCount());
    // With the setting unchanged, an update must not list the licence-plate entry a second time.
    camera->UpdateDetectors();
    EXPECT_EQ(kOwn + 1, camera->GetDetectorCount());

    record->GetQZData("Config")->SetBoolean("PlateRecognationEnabled", false);
    // Changing the record alone is not enough for this check: the camera loads the new setting
    // first, then the update removes the licence-plate entry and leaves 3.
    camera->LoadFromQZData(*record);
    camera->UpdateDetectors();
    EXPECT_EQ(kOwn, camera->GetDetectorCount());
}

TEST_F(BaseClientCameraTest, UseCountsSwitchDetectorsPerStream) {
    const TQZBaseClientCameraPtr camera = CreateClientCamera(Record(), kSite);
    // Only the trip-wire gets an entry here. kMotion is switched below without one, so the use
    // counts do not depend on the detector being listed.
    camera->AddDetector(Entry(kTripwire, "AlarmDetectorTripwire"));
    camera->UseDetector("main", kMotion, true); // no such stream: nothing
    EXPECT_TRUE(m_engine->Switches.empty());

    camera->CreateVideoStream("main", {}, nullptr);
    // The lambda turns the exception into its text, so that a missing exception shows up as "no
    // error" in the comparison. The stream created first stays in use for the rest of the test.
    EXPECT_EQ("VideoStream already exist", [&] {
        try {
            camera->CreateVideoStream("main", {}, nullptr);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    }());

    using Row = std::pair<TGUID, bool>;
    // On twice and off once leaves it on; the second off switches it off; an off without an on switches
    // off once more.
    camera->UseDetector("main", kMotion, true);
    // The count goes from 1 to 2 and the engine is not called again; the following off brings it
    // back to 1, also without a call. One switch is therefore all that is recorded at the first
    // check.
    camera->UseDetector("main", kMotion, true);
    camera->UseDetector("main", kMotion, false);
    EXPECT_EQ((std::vector<Row>{{kMotion, true}}), m_engine->Switches);
    camera->UseDetector("main", kMotion, false);
    camera->UseDetector("main", kMotion, false);
    EXPECT_EQ((std::vector<Row>{{kMotion, true}, {kMotion, false}, {kMotion, false}}), m_engine->Switches);

    // A trip-wire drives the tracker information too.
    m_engine->Switches.clear();
    // Each call gives two switches, the tracker's before the trip-wire's own, both when turning on
    // and when turning off. The comparison below depends on that order.
    camera->UseDetector("main", kTripwire, true);
    camera->UseDetector("main", kTripwire, false);
    EXPECT_EQ(
        (std::vector<Row>{
            {TrackerDetectorID, true}, {kTripwire, true}, {TrackerDetectorID, false}, {kTripwire, false}}),
        m_engine->Switches);

    // Extracting hands the stream over and removes it from the camera, so the name is no longer
    // found and a second extraction returns nothing instead of throwing.
    EXPECT_TRUE(camera->ExtractVideoStream("main"));
    EXPECT_FALSE(camera->FindVideoStream("main"));
    EXPECT_FALSE(camera->ExtractVideoStream("main"));
}

} // namespace QZBaseClientCamera_test
