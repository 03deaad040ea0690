// The test server's device manager as the test-server program serves it: the device list with both status
// groups (compressed when asked), the administration procedures keeping what they change, the options of both
// servers, every call recorded, and the fail and hold knobs.
#include "testserver/QZTestDevices.h"

#include <gtest/gtest.h>

#include <future>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZSysUtils.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestWait.h"

namespace QZTestDevices_test {
namespace {

class TestDevicesSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterSiteComponents();
        m_site->Devices().SetExtraDevices(true);
        m_site->Start();
        m_connection = ConnectPrimaryTestSite(*m_manager, m_site->Site().Addresses(), false);
    }
    void TearDown() override {
        m_site->Devices().ReleaseHeld();
        m_manager->BeforeDestruction();
    }
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& data) {
        return m_connection->CallComponentProc("DeviceManager", procName, data, 10000);
    }
    static IQZDataPtr DevicesRequest(std::initializer_list<TGUID> ids) {
        IQZDataPtr data = CreateQZData();
        const IQZDataPtr list = data->SetNewQZData("Devices");
        for (const TGUID& id : ids)
            list->AddGUID(id);
        return data;
    }
    static IQZDataPtr Find(const IQZDataPtr& records, const TGUID& id) {
        for (int32_t i = 0; i < records->GetCount(); ++i)
            if (records->GetQZDataByIndex(i)->GetGUID("DeviceID", GUID_NULL) == id)
                return records->GetQZDataByIndex(i);
        return nullptr;
    }

    std::unique_ptr<TQZTestClientSite> m_site = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::shared_ptr<TQZConnectionManager> m_manager = std::make_shared<TQZConnectionManager>(m_client.get());
    IQZSiteConnectionPtr m_connection;
};

} // namespace

TEST_F(TestDevicesSiteTest, TheListCarriesTheExtraDevicesInASecondStatusGroup) {
    const IQZDataPtr list =
        m_connection->CallComponentProcCompressed("DeviceManager", "GetDeviceList", nullptr, 10000);
    const IQZDataPtr devices = list->GetQZData("Devices");
    const IQZDataPtr status = list->GetQZData("Status");
    ASSERT_TRUE(status->Exists("Entries"));
    const IQZDataPtr discovered = status->GetQZData("Discovered");
    // Spare encoder: no MAC, only a UDP status; Gate stream: no status at all.
    EXPECT_FALSE(Find(devices, TQZTestDeviceManager::ExtraDeviceID(2))->Exists("MAC"));
    const IQZDataPtr spare = discovered->GetQZData(GUIDToName(TQZTestDeviceManager::ExtraDeviceID(2)));
    EXPECT_EQ(1, spare->GetCount());
    EXPECT_FALSE(discovered->Exists(GUIDToName(TQZTestDeviceManager::ExtraDeviceID(4))));
    EXPECT_EQ("dsSleeping", discovered->GetQZData(GUIDToName(TQZTestDeviceManager::ExtraDeviceID(1)))
                                ->GetString("DeviceStatus", ""));
    // The yard camera is registered to the first server.
    EXPECT_EQ(m_site->Site().ServerID(0),
              Find(devices, TQZTestDeviceManager::ExtraDeviceID(3))->GetGUID("ServerID", GUID_NULL));
}

TEST_F(TestDevicesSiteTest, AdministrationKeepsItsChangesAndRecordsTheCalls) {
    TQZTestDeviceManager& devices = m_site->Devices();
    const TGUID lobby = TQZTestDeviceManager::ExtraDeviceID(1);
    IQZDataPtr request = DevicesRequest({lobby});
    request->SetGUID("ServerID", m_site->Site().ServerID(1));
    const IQZDataPtr changed = Call("RegisterDevice", request)->GetQZData("Changed");
    ASSERT_EQ(1, changed->GetCount());
    EXPECT_EQ(m_site->Site().ServerID(1), changed->GetQZDataByIndex(0)->GetGUID("ServerID", GUID_NULL));

    Call("UninstallDevice", DevicesRequest({TQZTestDeviceManager::ExtraDeviceID(4)}));
    devices.SetVanishing({TQZTestDeviceManager::ExtraDeviceID(3)});
    const IQZDataPtr reboot = Call("Reboot", DevicesRequest({TQZTestDeviceManager::ExtraDeviceID(3), lobby}));
    EXPECT_EQ(1, reboot->GetQZData("Uninstalled")->GetCount());
    EXPECT_TRUE(reboot->Exists("Status"));
    const IQZDataPtr list = Call("GetDeviceList", nullptr)->GetQZData("Devices");
    EXPECT_FALSE(Find(list, TQZTestDeviceManager::ExtraDeviceID(4)));
    EXPECT_FALSE(Find(list, TQZTestDeviceManager::ExtraDeviceID(3)));
    EXPECT_EQ(m_site->Site().ServerID(1), Find(list, lobby)->GetGUID("ServerID", GUID_NULL));

    IQZDataPtr password = CreateQZData();
    password->SetNewQZData("DeviceIDs")->AddGUID(lobby);
    password->GetQZData("DeviceIDs")->AddGUID(TQZTestDeviceManager::ExtraDeviceID(2));
    devices.SetRefusedPasswords({lobby});
    EXPECT_EQ(1, Call("ChangePassword", password)->GetQZData("ChangedDeviceIDs")->GetCount());
    EXPECT_EQ(1u, devices.RequestCount("ChangePassword"));
    EXPECT_EQ(1u, devices.RequestCount("Reboot"));

    // Options: one entry per server of the site.
    const IQZDataPtr options = Call("GetOptions", nullptr);
    EXPECT_EQ(m_site->Site().ServerCount(), options->GetCount());

    devices.SetFailing({"SetDevice"});
    EXPECT_THROW(Call("SetDevice", DevicesRequest({lobby})), std::exception);
    EXPECT_EQ(1u, devices.RequestCount("SetDevice"));
}

TEST_F(TestDevicesSiteTest, AHeldProcedureAnswersOnceReleased) {
    TQZTestDeviceManager& devices = m_site->Devices();
    // The second round holds again at once after the release, as a test's next held call does: the release
    // still lets the call held before it answer. A call left held answers only when its hold gives up after
    // 60 s of real time; the bound of 30 s tells that apart from a slow machine.
    for (const bool holdAgain : {false, true}) {
        SCOPED_TRACE(holdAgain ? "held again at once" : "released");
        const size_t before = devices.RequestCount("UpdateFirmware");
        devices.SetHold({"UpdateFirmware"});
        auto call = std::async(std::launch::async, [&] {
            return Call("UpdateFirmware", DevicesRequest({TQZTestDeviceManager::ExtraDeviceID(1)}));
        });
        ASSERT_TRUE(qztest::WaitUntil([&] { return devices.RequestCount("UpdateFirmware") > before; }));
        EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(50)));
        devices.ReleaseHeld();
        if (holdAgain) devices.SetHold({"UpdateFirmware"});
        ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(30))) << "still held";
        EXPECT_EQ(1, call.get()->GetQZData("Successful")->GetCount());
        devices.ReleaseHeld();
    }
}

TEST_F(TestDevicesSiteTest, InstallReplaceCaptureCardsAndFirmwareRetries) {
    TQZTestDeviceManager& devices = m_site->Devices();
    // An IP range of ten addresses adds at most four devices, unregistered, and answers the whole list.
    IQZDataPtr range = CreateQZData();
    range->SetNewQZData("IPRange")->SetInteger("StartAddress", int32_t(IPToCardinal("10.0.0.1")));
    range->GetQZData("IPRange")->SetInteger("EndAddress", int32_t(IPToCardinal("10.0.0.10")));
    IQZDataPtr answer = Call("InstallDevice", range);
    ASSERT_EQ(size_t(TQZTestDeviceManager::kMaxInstalledPerRequest), devices.InstalledDeviceIDs().size());
    const IQZDataPtr listed = Find(answer->GetQZData("Devices"), devices.InstalledDeviceIDs().back());
    ASSERT_NE(nullptr, listed);
    EXPECT_EQ(GUID_NULL, listed->GetGUID("ServerID", GUID_NULL));

    // The capture cards: eight channels of the first server, 2 and 5 in use; an installed channel joins them.
    const TGUID server = m_site->Site().ServerID(0);
    IQZDataPtr channel = CreateQZData();
    channel->SetString("DeviceClass", "ZPWN4");
    channel->SetGUID("ServerID", server);
    channel->SetInteger("ChannelIndex", 6);
    answer = Call("InstallDevice", channel);
    EXPECT_EQ(server, Find(answer->GetQZData("Devices"), devices.InstalledDeviceIDs().back())
                          ->GetGUID("ServerID", GUID_NULL));
    const IQZDataPtr cards = Call("QueryZPWN4CaptureCards", nullptr);
    EXPECT_EQ(
        8,
        cards->GetQZData("Servers")->GetQZData(GUIDToName(server))->GetInteger("CaptureCardChannelCount", 0));
    std::vector<int32_t> inUse;
    const IQZDataPtr used = cards->GetQZData("DevicesInUse");
    for (int32_t i = 0; i < used->GetCount(); ++i)
        inUse.push_back(used->GetQZDataByIndex(i)->GetInteger("ChannelIndex", -1));
    EXPECT_EQ((std::vector<int32_t>{2, 5, 6}), inUse);

    // Replacing gives the replacer the server; an unknown device is refused.
    const TGUID yard = TQZTestDeviceManager::ExtraDeviceID(3), lobby = TQZTestDeviceManager::ExtraDeviceID(1);
    IQZDataPtr replace = CreateQZData();
    replace->SetGUID("DeviceID", yard);
    replace->SetGUID("ReplacerDeviceID", lobby);
    Call("ReplaceDevice", replace);
    const IQZDataPtr list = Call("GetDeviceList", nullptr)->GetQZData("Devices");
    EXPECT_NE(GUID_NULL, Find(list, lobby)->GetGUID("ServerID", GUID_NULL));
    EXPECT_EQ(GUID_NULL, Find(list, yard)->GetGUID("ServerID", GUID_NULL));
    replace->SetGUID("ReplacerDeviceID", kQZTestUnknownDeviceID);
    EXPECT_THROW(Call("ReplaceDevice", replace), std::exception);

    // A device that fails only its first firmware update.
    devices.SetFailedFirmwareOnce({lobby});
    IQZDataPtr firmware = DevicesRequest({lobby, yard});
    EXPECT_EQ(1, Call("UpdateFirmware", firmware)->GetQZData("Successful")->GetCount());
    EXPECT_EQ(2, Call("UpdateFirmware", firmware)->GetQZData("Successful")->GetCount());
    EXPECT_EQ(2u, devices.RequestCount("UpdateFirmware"));
}

} // namespace QZTestDevices_test
