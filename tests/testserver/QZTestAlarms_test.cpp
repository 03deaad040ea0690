// The test server's alarm definitions as the test-server program serves them: one store answers the list and
// the definition procedures of the client site, keeps the key no client knows, records every call and
// refuses what a test names.
#include "testserver/QZTestAlarms.h"

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestTree.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZTestAlarms_test {
namespace {

// Checks the alarm procedures through a real client connection: SetUp registers the components,
// starts a test site and only then connects to its addresses, and Call sends each request to the
// "AlarmManager" component. The tests look at one store from two sides, through the answers to
// calls and through m_site->Alarms(), which seeds records, names refusals and shows what is
// stored. Each test builds its own site, so a renamed or deleted action does not reach the next
// one. TearDown lets the manager shut down while all the members still exist.
class TestAlarmsSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterSiteComponents();
        m_site->Start();
        m_connection = ConnectPrimaryTestSite(*m_manager, m_site->Site().Addresses(), false);
    }
    void TearDown() override { m_manager->BeforeDestruction(); }
    // A refusal by the server comes out of here as an exception, which the EXPECT_THROW checks
    // depend on.
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& data) {
        return m_connection->CallComponentProc("AlarmManager", procName, data, 10000);
    }
    // The key is a parameter because actions and detectors are asked for in the same way, under
    // "ActionID" and "DetectorID".
    static IQZDataPtr IDRequest(const char* key, const TGUID& id) {
        IQZDataPtr data = CreateQZData();
        data->SetGUID(key, id);
        return data;
    }

    std::unique_ptr<TQZTestClientSite> m_site = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    // The manager is given a raw pointer to m_client, so m_client has to be declared first: it is
    // then built before the manager and destroyed after this reference is dropped.
    std::shared_ptr<TQZConnectionManager> m_manager = std::make_shared<TQZConnectionManager>(m_client.get());
    IQZSiteConnectionPtr m_connection;
};

} // namespace

TEST_F(TestAlarmsSiteTest, TheSiteSeedsWhatARealServerReports) {
    PlaceDefaultCameraDetectors(m_site->Alarms()); // as the program does
    // Asked for states, every detector has one; not asked, only the stored ones come.
    IQZDataPtr ask = CreateQZData();
    ask->SetBoolean("ShowStates", true);
    IQZDataPtr stated = Call("GetDetectors", ask);
    // Stops the test on a short list, since the loop below would pass on an empty one without
    // having checked anything.
    ASSERT_GT(stated->GetCount(), 3);
    for (const IQZDataPtr& detector : stated->GetQZDatas())
        EXPECT_FALSE(detector->GetString("State", "").empty()) << detector->GetString("DisplayName", "");
    EXPECT_EQ("adsOnline", stated->GetQZData(GUIDToName(kQZTestMotionDetectorID))->GetString("State", ""));
    EXPECT_EQ("adsOnline", stated->GetQZData(GUIDToName(kQZTestLPRDetectorID))->GetString("State", ""));
    // Asks with Exists because GetString with a default of "" could not tell a missing state from
    // an empty one.
    EXPECT_FALSE(
        Call("GetDetectors", nullptr)->GetQZData(GUIDToName(kQZTestMotionDetectorID))->Exists("State"));
    // The default camera detectors sit on cameras of the site.
    const struct {
        TGUID Detector;
        int32_t Camera;
    } cameras[] = {{kQZTestLPRDetectorID, 2}, {kQZTestMotionDetectorID, 3}};
    // Both IDs are worked out from one camera number, so a detector that pairs the camera of one
    // number with the device of another fails here.
    for (const auto& c : cameras) {
        IQZDataPtr detector = stated->GetQZData(GUIDToName(c.Detector));
        EXPECT_EQ(TestCameraID(c.Camera), detector->GetGUIDOrNull("CameraID"));
        EXPECT_EQ(TestCameraDeviceID(c.Camera), detector->GetGUIDOrNull("DeviceID"));
    }
    // The class of every stored action is offered, with its category.
    bool sms = false;
    for (const IQZDataPtr& actionClass : Call("GetActionClasses", nullptr)->GetQZDatas())
        if (actionClass->GetString("ActionClass", "") == "SendSMS") {
            sms = true;
            EXPECT_EQ("acMobile", actionClass->GetString("Category", ""));
        }
    // The category is compared only inside the if, so without this flag the loop would also pass
    // when "SendSMS" is not offered at all.
    EXPECT_TRUE(sms);
    // The e-mail action keeps its recipient and mail server where the e-mail page reads them.
    IQZDataPtr mail = Call("GetAction", IDRequest("ActionID", kQZTestMailActionID))->GetQZData("Config");
    EXPECT_EQ("office@example.com", mail->GetQZData("Message")->GetString("To", ""));
    EXPECT_EQ("mail.example.com", mail->GetQZData("SMTP")->GetString("Host", ""));
}

TEST_F(TestAlarmsSiteTest, TheClientSiteServesOneStoreForListsAndDefinitions) {
    IQZDataPtr record = Call("GetAction", IDRequest("ActionID", kQZTestMailActionID));
    // The key must be in the fetched record to begin with. The whole record is then sent back with
    // only its name changed, so the later check on the store shows that the key survived the round
    // trip.
    ASSERT_TRUE(record->Exists("ServerBookkeeping"));
    record->SetString("DisplayName", "Mail the desk");
    Call("ModifyAction", record);
    // The list and the names come from two different procedures; the new name in both answers
    // shows that they read what ModifyAction wrote.
    EXPECT_EQ("Mail the desk", Call("GetActions", nullptr)
                                   ->GetQZData(GUIDToName(kQZTestMailActionID))
                                   ->GetString("DisplayName", ""));
    EXPECT_EQ("Mail the desk", Call("GetActionNames", nullptr)
                                   ->GetQZData(GUIDToName(kQZTestMailActionID))
                                   ->GetString("DisplayName", ""));
    EXPECT_TRUE(m_site->Alarms().Record("ActionID", kQZTestMailActionID)->Exists("ServerBookkeeping"));
    EXPECT_EQ(1u, m_site->Alarms().CallsOf("ModifyAction").size());

    IQZDataPtr deletion = CreateQZData();
    // The same request is sent twice below, so the refusal set is the only difference between the
    // failing and the successful call.
    deletion->SetNewQZData("DeleteItems")->AddGUID(kQZTestMailActionID);
    m_site->Alarms().SetRefusedProcedures({"DeleteActions"});
    EXPECT_THROW(Call("DeleteActions", deletion), std::exception);
    // Looks into the store itself: a refused deletion must throw and also leave the record in
    // place.
    EXPECT_TRUE(m_site->Alarms().Record("ActionID", kQZTestMailActionID));
    m_site->Alarms().SetRefusedProcedures({});
    Call("DeleteActions", deletion);
    EXPECT_FALSE(Call("GetActions", nullptr)->Exists(GUIDToName(kQZTestMailActionID)));
    // Asking for a deleted action is an error, not an empty answer.
    EXPECT_THROW(Call("GetAction", IDRequest("ActionID", kQZTestMailActionID)), std::exception);
}

TEST_F(TestAlarmsSiteTest, ACreatedDetectorNamesTheDeviceAndCameraItSitsOn) {
    const TGUID cameraDevice = TestCameraDeviceID(1);
    m_site->Alarms().SetOnBoardCameras({{cameraDevice, TestCameraID(1), "Porch"}}, {});
    struct Row {
        const char* What;
        TGUID DeviceID;
        std::string DeviceName, CameraName;
        TGUID CameraID;
    };
    const Row rows[] = {
        {"on a camera", cameraDevice, "Porch", "Porch", TestCameraID(1)},
        {"on the I/O board", kQZTestAlarmSubDeviceID, "I/O board", "", GUID_NULL},
        {"on the system", GUID_NULL, "", "", GUID_NULL},
    };
    for (const Row& row : rows) {
        // A new ID for each row keeps the three detectors apart in the store they share.
        IQZDataPtr request = IDRequest("DetectorID", CreateNewGUID());
        request->SetString("DetectorClass", "AlarmDetectorMotion");
        // For the system row the request carries no "DeviceID" at all, rather than one holding the
        // null GUID.
        if (!IsNullGUID(row.DeviceID)) request->SetGUID("DeviceID", row.DeviceID);
        Call("CreateDetector", request);
        const IQZDataPtr record =
            Call("GetDetector", IDRequest("DetectorID", request->GetGUID("DetectorID", GUID_NULL)));
        EXPECT_EQ(row.DeviceName, record->GetString("DeviceName", "")) << row.What;
        // Only the row on a camera expects a camera name. The I/O board has a device name but no
        // camera, and an absent name reads as "" and so matches as well.
        EXPECT_EQ(row.CameraName, record->GetString("CameraName", "")) << row.What;
        EXPECT_EQ(row.CameraID, record->GetGUIDOrNull("CameraID")) << row.What;
    }
}

TEST_F(TestAlarmsSiteTest, ASeededDetectorIsReadOutWithTheNamesOfItsDeviceAndCamera) {
    // The editor's "Device:" shows them; the seeded records carry only the IDs.
    m_site->Alarms().SetOnBoardCameras({{TestCameraDeviceID(1), TestCameraID(1), "Entrance"}}, {});
    // The detector's own name differs from the camera's "Entrance", so the checks below cannot
    // pass by picking up the display name.
    TQZTestDetector seeded(CreateNewGUID(), "Entrance motion", "AlarmDetectorMotion");
    seeded.CameraID = TestCameraID(1);
    seeded.DeviceID = TestCameraDeviceID(1);
    // The record goes straight into the store without CreateDetector, so the names can only be
    // added when GetDetector reads it out.
    m_site->Alarms().AddDetectors({seeded.Build()});
    const IQZDataPtr record = Call("GetDetector", IDRequest("DetectorID", seeded.DetectorID));
    EXPECT_EQ(record->GetString("DeviceName", ""), "Entrance");
    EXPECT_EQ(record->GetString("CameraName", ""), "Entrance");
}

} // namespace QZTestAlarms_test
