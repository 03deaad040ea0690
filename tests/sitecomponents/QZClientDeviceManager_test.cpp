// The device record (flat and nested groups, the MAC holder, status defaults, the connection address) and the
// device manager against the test server's "DeviceManager": reconciling reloads, skipped bad records, status
// entries for unknown or malformed IDs, camera sub-devices, and dumps without the device password.
#include <future>

#include <gtest/gtest.h>

#include "foundation/QZSysUtils.h"
#include "sitecomponents/QZClientDeviceManager.h"
#include "testserver/QZTestDevices.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/support/QZTestWait.h"

namespace QZClientDeviceManager_test {
namespace {

// The only server passed to BuildTestCameras, in the fixture and in the first record test alike.
const TGUID kServer{0x5E, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0xA}};

// The record is dereferenced unchecked, so it must not be null. The new device has its record
// only; status arrives separately through LoadStatus.
IQZDevicePtr NewDevice(const IQZDataPtr& record) {
    return CreateDeviceFromQZData(*record);
}

// The manager talks to the fixture's server through m_site. It is released before the base
// TearDown takes the connection apart, so it never outlives what it was created on.
class DeviceManagerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_devices.Register(*m_server);
        m_manager = CreateSiteComponent<TQZClientDeviceManager>(m_site);
    }
    void TearDown() override {
        m_manager.reset();
        SiteComponentFixture::TearDown();
    }
    TGUID DeviceOf(int n) { return TestCameraDeviceID(n); }

    std::vector<TQZTestCamera> m_cameraTable = BuildTestCameras({kServer});
    // Built from m_cameraTable, which has to stay declared above it because members are
    // initialized in declaration order.
    TQZTestDeviceManager m_devices{m_cameraTable};
    std::shared_ptr<TQZClientDeviceManager> m_manager;
};

} // namespace

TEST(DeviceRecord, UnnamedGroupsAddNoLevelAndTheMACTravelsAsNumberAndText) {
    TQZTestDeviceManager server(BuildTestCameras({kServer}));
    // Index 1 is the second camera of the table and belongs to device number 2, which is why the
    // status below is asked for with 2 and the MAC ends in 02.
    const IQZDevicePtr device = NewDevice(server.DeviceRecord(BuildTestCameras({kServer})[1]));
    device->LoadStatus(*TQZTestDeviceManager::DeviceStatus(2));
    IQZDataPtr saved;
    device->SaveToQZData(saved);
    // The vectors compare order as well as names. DeviceStatus and TCPStatus sit at the top level
    // beside the record's fields, while NetworkAddress is a named group and keeps its own level.
    EXPECT_EQ((std::vector<std::string>{"DeviceID", "Name", "Description", "DeviceClass", "MAC",
                                        "MACToString", "Enabled", "Locked", "RegisterTime", "ServerID",
                                        "CurrentServerID", "Password", "Device", "ExternalAddress",
                                        "ServerInfo", "DeviceStatus", "TCPStatus", "NetworkAddress"}),
              saved->GetNames());
    EXPECT_EQ((std::vector<std::string>{"Valid", "IPAddress", "TCPPort"}),
              saved->GetQZData("NetworkAddress")->GetNames());
    // Both fields carry the same six bytes, highest first: 0x001A2B3C4D02 gives 00, 1A, 2B, 3C,
    // 4D, 02. The leading zero byte vanishes in the number but must reappear in the text.
    EXPECT_EQ(0x001A2B3C4D02, saved->GetAsInt64("MAC"));
    EXPECT_EQ("00-1A-2B-3C-4D-02", saved->GetAsString("MACToString"));
    EXPECT_EQ("QZ-Encoder 1", device->GetProductName());
    EXPECT_EQ(53540, device->GetServerInfo().ServerTCP);

    // A changed text alone changes nothing; the number decides.
    saved->SetString("MACToString", "FF-FF-FF-FF-FF-FF");
    const IQZDevicePtr back = NewDevice(saved);
    EXPECT_EQ((TMACAddress{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02}), back->GetMAC());
    // Saved from the second device itself, so the MAC fields edited below are the only differences
    // SameAsQZData can find.
    IQZDataPtr own;
    back->SaveToQZData(own);
    own->SetString("MACToString", "FF-FF-FF-FF-FF-FF");
    EXPECT_TRUE(back->SameAsQZData(*own));
    own->SetInt64("MAC", 0x0A0B0C0D0E0F);
    EXPECT_FALSE(back->SameAsQZData(*own));
}

TEST(DeviceRecord, OnlyLoadStatusLoadsTheStatus) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", TGUID{0xD1, 0, 0, {}});
    record->SetString("DeviceStatus", "dsOnline"); // ignored by the record load
    const IQZDevicePtr device = NewDevice(record);
    // Without any status load a device counts as offline and disconnected, whatever its record
    // says.
    EXPECT_EQ(dsOffline, device->GetDeviceStatus());
    EXPECT_EQ(dtsDisconnected, device->GetTCPStatus());
    device->LoadStatus(*TQZTestDeviceManager::DeviceStatus(3));
    EXPECT_EQ(dsOnline, device->GetDeviceStatus());
    EXPECT_EQ(dtsConnected, device->GetTCPStatus());
    EXPECT_EQ(1, device->GetAttemptCount());
    device->LoadFromQZDataOrDefault(*record); // a reload keeps the status
    EXPECT_EQ(dsOnline, device->GetDeviceStatus());
    // An empty status is not the same as no status: both states become -1 instead of the offline
    // default, and the attempt count returns to 0.
    device->LoadStatus(*CreateQZData());
    EXPECT_EQ(-1, device->GetDeviceStatus());
    EXPECT_EQ(-1, device->GetTCPStatus());
    EXPECT_EQ(0, device->GetAttemptCount());
}

TEST(DeviceRecord, ConnectionAddressFollowsExternalAddressingThenTheValidNetworkAddress) {
    // The external address is taken when it is enabled without a static IP, even if the network
    // address is valid. Otherwise the network address is used if valid, and failing that the
    // result is an empty IP with port 0.
    struct Row {
        bool external, staticIP, valid;
        const char* ip;
        int32_t port;
    };
    const Row rows[] = {{true, false, true, "203.0.113.5", 9001},
                        {true, false, false, "203.0.113.5", 9001},
                        {true, true, true, "10.0.0.7", 8007},
                        {false, false, true, "10.0.0.7", 8007},
                        {true, true, false, "", 0},
                        {false, false, false, "", 0}};
    for (const Row& row : rows) {
        IQZDataPtr record = CreateQZData();
        const IQZDataPtr external = record->SetNewQZData("ExternalAddress");
        external->SetBoolean("Enabled", row.external);
        external->SetBoolean("UseStaticIP", row.staticIP);
        external->SetString("IP", "203.0.113.5");
        external->SetInteger("TCPPort", 9001);
        const IQZDevicePtr device = NewDevice(record);
        IQZDataPtr status = TQZTestDeviceManager::DeviceStatus(7);
        status->GetQZData("NetworkAddress")->SetBoolean("Valid", row.valid);
        device->LoadStatus(*status);
        const TQZNetworkAddress address = device->GetConnectionAddress();
        EXPECT_EQ(row.ip, address.IP) << row.external << row.staticIP << row.valid;
        EXPECT_EQ(row.port, address.TCPPort) << row.external << row.staticIP << row.valid;
    }
}

TEST_F(DeviceManagerTest, ReloadsReconcileTheListAndKeepStatusOfUnlistedEntries) {
    m_manager->Refresh();
    ASSERT_EQ(4u, m_manager->GetDevices().size());
    const IQZDevicePtr first = m_manager->GetDevice(DeviceOf(1));
    const IQZDevicePtr second = m_manager->GetDevice(DeviceOf(2));
    EXPECT_EQ(dsOnline, first->GetDeviceStatus());
    EXPECT_EQ("10.0.0.1", first->GetConnectionAddress().IP);
    EXPECT_EQ(m_manager->FindDeviceOfSubDevice(TestCameraID(3)), m_manager->GetDevice(DeviceOf(3)));

    auto cameras = m_cameraTable;
    cameras[0].Name = "Front door";
    // Copied after the renaming, so the new entry is also called "Front door"; just its device and
    // camera IDs differ.
    TQZTestCamera added = cameras[0];
    added.DeviceID = DeviceOf(9);
    added.CameraID = TestCameraID(9);
    cameras.push_back(added);
    m_devices.SetCameras(cameras);
    // One reload now covers three cases: device 1 renamed but without status, device 2 gone, and
    // device 9 new and without status.
    m_devices.SetLeftOutDevices({DeviceOf(2)});
    m_devices.SetDevicesWithoutStatus({DeviceOf(1), DeviceOf(9)});
    m_manager->LoadDevices();

    // The same object is expected, not an equal one: a reload updates listed devices in place, so
    // pointers held elsewhere see the new name.
    EXPECT_EQ(first, m_manager->FindDevice(DeviceOf(1)));
    EXPECT_EQ("Front door encoder", first->GetName());
    EXPECT_EQ(dsOnline, first->GetDeviceStatus()); // not in "Status" this time: kept
    EXPECT_EQ(nullptr, m_manager->FindDevice(DeviceOf(2)));
    // A device dropped from the list stays usable for whoever still holds it, with its last loaded
    // values.
    EXPECT_EQ("Parking encoder", second->GetName());
    const IQZDevicePtr fresh = m_manager->GetDevice(DeviceOf(9));
    EXPECT_EQ(dsOffline, fresh->GetDeviceStatus());
    EXPECT_EQ(dtsDisconnected, fresh->GetTCPStatus());
    // Caught by hand to check the text too. For an unlisted ID GetDevice throws, where FindDevice
    // returned null above.
    try {
        m_manager->GetDevice(DeviceOf(2));
        ADD_FAILURE();
    } catch (const EQZClientDeviceManager& e) {
        EXPECT_STREQ("Invalid DeviceID.", e.what());
    }
}

TEST_F(DeviceManagerTest, BadRecordsAndUnknownStatusEntriesAreLoggedAndSkipped) {
    m_devices.SetBadRecord(true);
    m_devices.SetUnknownDeviceStatus(true);
    DebugLogCapture log;
    m_manager->LoadDevices();
    EXPECT_EQ(4u, m_manager->GetDevices().size()); // the bad one left out, the rest handled
    EXPECT_EQ(nullptr, m_manager->FindDevice(TestCameraDeviceID(77)));
    EXPECT_EQ(nullptr, m_manager->FindDevice(kQZTestUnknownDeviceID));
    EXPECT_TRUE(log.Contains("LoadDevices"));
    // The same text GetDevice throws for an unlisted ID, here logged once instead of reaching the
    // caller.
    EXPECT_EQ(1, log.Count("Invalid DeviceID."));
    // The last regular device still received its status, so the faulty entries did not cut the
    // status pass short.
    EXPECT_EQ(dsOnline, m_manager->GetDevice(DeviceOf(4))->GetDeviceStatus());
}

TEST_F(DeviceManagerTest, AMalformedStatusNameEndsTheLoadWithTheLockReleased) {
    m_manager->LoadDevices();
    m_devices.SetMalformedStatusName(true);
    // Leaving a device out makes the two phases visible: the list shrinks from 4 to 3 before the
    // status names are read and the load throws.
    m_devices.SetLeftOutDevices({DeviceOf(4)});
    EXPECT_THROW(m_manager->LoadDevices(), EConvertError);
    EXPECT_EQ(3u, m_manager->GetDevices().size()); // the reconciliation before the status stands
    // Asked from a second thread, because the loading thread could pass a recursive lock it had
    // failed to release and the test would notice nothing.
    auto other = std::async(std::launch::async, [&] {
        return m_manager->FindDevice(DeviceOf(1)) != nullptr && m_manager->GetDevices().size() == 3;
    });
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::milliseconds(qztest::kHangGuardMs)));
    EXPECT_TRUE(other.get());
}

TEST_F(DeviceManagerTest, AFailedCallLeavesTheListAsItWas) {
    m_manager->LoadDevices();
    const IQZDevicePtr first = m_manager->GetDevice(DeviceOf(1));
    // Registered under the same module and procedure name, this takes the place of the working
    // device list for the second load.
    m_server->RegisterProcedure("DeviceManager", "GetDeviceList", [](const IQZDataPtr&) -> IQZDataPtr {
        throw Exception("device list unavailable");
    });
    EXPECT_ANY_THROW(m_manager->LoadDevices());
    EXPECT_EQ(4u, m_manager->GetDevices().size());
    // The identical pointer shows that the old list was kept, not emptied and filled again.
    EXPECT_EQ(first, m_manager->FindDevice(DeviceOf(1)));
}

TEST_F(DeviceManagerTest, SubDevicesFollowEveryReloadAndCameraIDsAppend) {
    m_manager->LoadDevices();
    const IQZDevicePtr device = m_manager->GetDevice(DeviceOf(2));
    std::vector<TGUID> ids;
    // Called twice on one vector without clearing it: the IDs are appended, so a caller who wants
    // just this device's cameras must pass an empty vector.
    device->GetCameraIDs(ids);
    device->GetCameraIDs(ids);
    EXPECT_EQ((std::vector<TGUID>{TestCameraID(2), TestCameraID(2)}), ids);
    EXPECT_TRUE(device->HasCamera(TestCameraID(2)));

    m_devices.SetOmitSubDevices(true);
    m_manager->LoadDevices();
    // The device object is the one fetched before the reload, so its cameras were removed in
    // place; the lookup by camera ID has to forget them as well.
    EXPECT_EQ(0, device->GetCameraCount());
    EXPECT_EQ(nullptr, m_manager->FindDeviceOfSubDevice(TestCameraID(2)));
}

TEST_F(DeviceManagerTest, DumpsLeaveTheDevicePasswordOut) {
    m_manager->LoadDevices();
    const IQZDevicePtr device = m_manager->GetDevice(DeviceOf(1));
    EXPECT_EQ(kQZTestDevicePassword, device->GetPassword());
    const IQZDataPtr dump = m_manager->GetDebugInfo();
    const IQZDataPtr devices = dump->GetQZData("Devices");
    ASSERT_EQ(4, devices->GetCount());
    // The dump is keyed by each device's GUID as a name, and the saved record lies one level
    // further down.
    const IQZDataPtr one = devices->GetQZData(GUIDToName(DeviceOf(1)))->GetQZData("SaveToQZData");
    EXPECT_EQ("Entrance encoder", one->GetAsString("Name"));
    EXPECT_FALSE(one->Exists("Password"));
    // Searches the text of the whole dump, which also catches the password under another name or
    // in another branch.
    EXPECT_EQ(std::string::npos, dump->SaveToString().find(kQZTestDevicePassword));
}

TEST(DeviceManagerClass, RegistersUnderItsComponentID) {
    RegisterClientDeviceManagerClass();
    EXPECT_TRUE(FindSiteComponentClass("DeviceManager"));
    // The registration goes beyond this test, so it is taken back for the tests that follow.
    UnregisterSiteComponentClass("DeviceManager");
}

} // namespace QZClientDeviceManager_test
