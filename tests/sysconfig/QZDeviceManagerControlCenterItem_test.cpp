// The device list item: states read from the status groups, moves between the registered and unregistered
// lists, the ten sort kinds, the failure texts, and every "DeviceManager" call against the test server's
// device manager (requests, answers, failures and the waits measured on the communication clock).
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"

#include <QLocale>

#include <arpa/inet.h>

#include "comm/QZCommExceptions.h"
#include "comm/QZTCPChannel.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZThreads.h"
#include "testserver/QZTestDevices.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/sysconfig/ControlCenterDoubles.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDeviceManagerControlCenterItem_test {
namespace {

// Only the last byte varies, so each n gives a different ID, and the fixed first field keeps even
// n = 0 from being the null GUID.
TGUID DeviceGUID(uint8_t n) {
    return TGUID{0xDE71CE00u, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}};
}

// Builds the minimal device record. A null serverID makes the item put the device in the
// unregistered list, and a real one in the registered list. Records made without a mac argument
// share one address, so a test that orders by MAC has to pass its own.
IQZDataPtr Record(uint8_t n, const std::string& name, const TGUID& serverID,
                  const TMACAddress& mac = {0, 0x1A, 0, 0, 0, 1}) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", DeviceGUID(n));
    record->SetString("Name", name);
    record->SetGUID("ServerID", serverID);
    record->SetInt64("MAC", MACAddressToInt64(mac));
    return record;
}

// {"Devices": records, "Status": {"G": {id: status}}}
IQZDataPtr ListAnswer(const std::vector<IQZDataPtr>& records,
                      const std::vector<std::pair<uint8_t, IQZDataPtr>>& states = {}) {
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr devices = answer->SetNewQZData("Devices");
    for (const auto& record : records)
        devices->AddQZData(record);
    // Both levels are created even when no states are given, so the answer still has a "Status"
    // part with one empty group. The group name "G" is arbitrary: states are found by the device
    // GUID written as the key inside the group.
    const IQZDataPtr group = answer->SetNewQZData("Status")->SetNewQZData("G");
    for (const auto& [n, status] : states)
        group->SetQZData(GUIDToName(DeviceGUID(n)), status);
    return answer;
}

// Keeps the list's order, so comparing the result checks the order of the devices as well as which
// ones are there.
std::vector<std::string> Names(const TQZDeviceList& list) {
    std::vector<std::string> names;
    for (const auto& device : list)
        names.push_back(device->Name);
    return names;
}

class DeviceItemLocal : public ::testing::Test {
  protected:
    // The default locale belongs to the whole process. Fixing it before each test keeps
    // locale-dependent results, such as the order of names, from following the machine's settings
    // or an earlier test.
    void SetUp() override {
        RegisterClientDeviceKinds();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_item = std::make_shared<TQZDeviceManagerControlCenterItem>();
    }
    TQZDeviceManagerControlCenterItemPtr m_item;
};

} // namespace

// Loads one device with a complete status, then feeds it a series of partial ones. The rule under
// test is that a part missing from a status leaves its fields alone, while a part that is present
// may reset the values it lacks.
TEST_F(DeviceItemLocal, StatusRecordsApplyOnlyTheirPartsAndUnknownIdentifiersReadAsZero) {
    IQZDataPtr full = CreateQZData();
    full->SetString("DeviceStatus", "dsOnline");
    full->SetString("ConnectError", "dceInvalidPassword");
    const IQZDataPtr info = full->SetNewQZData("ServerInfo");
    info->SetString("ServerName", "North");
    const IQZDataPtr tcp = full->SetNewQZData("TCPStatus");
    tcp->SetString("Status", "dtsConnected");
    tcp->SetInteger("AttemptCount", 4);
    tcp->SetInteger("WaitInSeconds", 30);
    full->SetString("UDPStatus", "dusOnline");
    const IQZDataPtr address = full->SetNewQZData("NetworkAddress");
    address->SetBoolean("Valid", true);
    // The odd capitals are deliberate: address types are matched without regard to case, so this
    // still reads as dnatStaticIP.
    address->SetString("AddressType", "sTaTiCiP");
    const IQZDataPtr ip = address->SetNewQZData("IPAddress");
    // The address travels as 32 bits in a signed integer field, hence the cast. The checks on the
    // dotted text further down show that the bits come back unchanged.
    ip->SetInteger("IP", int32_t(IPToCardinal("10.1.2.3")));
    ip->SetInteger("Gateway", int32_t(IPToCardinal("10.1.2.254")));
    address->SetInteger("TCPPort", 8001);
    m_item->LoadDevices(ListAnswer({Record(1, "One", GUID_NULL)}, {{1, full}}));
    // This reference is used until the end of the test. That works because ReadStatus updates the
    // loaded device object in place and does not replace it.
    TQZBaseClientDevice& device = *m_item->FindDevice(DeviceGUID(1));
    EXPECT_EQ(dsOnline, device.DeviceStatus);
    EXPECT_EQ(dceInvalidPassword, m_item->GetConnectError(device));
    EXPECT_EQ("North", device.ServerName);
    EXPECT_EQ("", device.ServerIP); // absent parts of ServerInfo are empty
    EXPECT_EQ(dtsConnected, device.TCPStatus);
    EXPECT_EQ(4u, device.AttemptCount);
    EXPECT_EQ(30, device.ReconnectSeconds);
    EXPECT_EQ(dusOnline, device.UDPStatus);
    EXPECT_TRUE(device.NetworkAddress.Known);
    EXPECT_EQ(dnatStaticIP, device.NetworkAddress.AddressType);
    EXPECT_EQ("10.1.2.3", device.NetworkAddress.IP);
    EXPECT_EQ("", device.NetworkAddress.Subnet);
    EXPECT_EQ("10.1.2.254", device.NetworkAddress.Gateway);
    EXPECT_EQ(8001, device.NetworkAddress.TCPPort);

    // A second status read: each record changes only what it carries; unknown identifiers read as 0.
    struct Case {
        // One step of the series: fill writes the partial status, check looks at the device after
        // the item has read it, and what names the step in a failure message.
        const char* what;
        std::function<void(IQZData&)> fill;
        std::function<void(TQZBaseClientDevice&)> check;
    };
    const std::vector<Case> cases = {
        {"unknown device status and connect error",
         [](IQZData& s) {
             s.SetString("DeviceStatus", "dsSleeping");
             s.SetString("ConnectError", "dceOther");
         },
         [&](TQZBaseClientDevice& d) {
             EXPECT_EQ(dsOffline, d.DeviceStatus);
             EXPECT_EQ(dceNoError, m_item->GetConnectError(d));
             EXPECT_EQ("", m_item->GetConnectErrorText(d));
             EXPECT_EQ("North", d.ServerName); // no ServerInfo: kept
             EXPECT_EQ(dtsConnected, d.TCPStatus);
         }},
        {"device status without connect error clears it",
         [](IQZData& s) { s.SetString("DeviceStatus", "dsInitializing"); },
         [&](TQZBaseClientDevice& d) {
             EXPECT_EQ(dsInitializing, d.DeviceStatus);
             EXPECT_EQ(dceNoError, m_item->GetConnectError(d));
         }},
        {"unknown TCP status, counters absent",
         [](IQZData& s) { s.SetNewQZData("TCPStatus")->SetString("Status", "dtsFlying"); },
         [&](TQZBaseClientDevice& d) {
             EXPECT_EQ(dtsDisconnected, d.TCPStatus);
             // The count falls from 4 to 0: once a TCPStatus part is present, counters it leaves
             // out are reset and not kept.
             EXPECT_EQ(0u, d.AttemptCount);
             EXPECT_EQ(dsInitializing, d.DeviceStatus); // kept
         }},
        {"UDP status alone keeps the address", [](IQZData& s) { s.SetString("UDPStatus", "dusBogus"); },
         [&](TQZBaseClientDevice& d) {
             EXPECT_EQ(dusUnknown, d.UDPStatus);
             EXPECT_EQ("10.1.2.3", d.NetworkAddress.IP);
             EXPECT_EQ(dnatStaticIP, d.NetworkAddress.AddressType);
         }},
        {"address with an unknown type, no IP values, UDP status",
         [](IQZData& s) {
             s.SetString("UDPStatus", "dusOffline");
             const IQZDataPtr a = s.SetNewQZData("NetworkAddress");
             a->SetString("AddressType", "Carrier pigeon");
             a->SetNewQZData("IPAddress")->SetInteger("Subnet", int32_t(IPToCardinal("255.0.0.0")));
         },
         [&](TQZBaseClientDevice& d) {
             EXPECT_EQ(dusOffline, d.UDPStatus);
             // "Valid" is absent from this address, so Known drops from true to false although an
             // address value was sent.
             EXPECT_FALSE(d.NetworkAddress.Known);
             EXPECT_EQ(dnatUnknown, d.NetworkAddress.AddressType);
             EXPECT_EQ("10.1.2.3", d.NetworkAddress.IP); // absent value: kept
             EXPECT_EQ("255.0.0.0", d.NetworkAddress.Subnet);
             // The port does not follow the rule for the IP values. Left out of a NetworkAddress
             // part, it goes from 8001 back to 0, while the absent IP stays as it was.
             EXPECT_EQ(0, d.NetworkAddress.TCPPort);
         }},
        {"DHCP in lower case",
         [](IQZData& s) { s.SetNewQZData("NetworkAddress")->SetString("AddressType", "dhcp"); },
         [&](TQZBaseClientDevice& d) { EXPECT_EQ(dnatDHCP, d.NetworkAddress.AddressType); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IQZDataPtr status = CreateQZData();
        c.fill(*status);
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr groups = answer->SetNewQZData("Status");
        // The status sits in one group and the entries to be skipped in another, so the item has
        // to go through more than one group, and the bad entries must not stop it from applying
        // the good one.
        groups->SetNewQZData("First")->SetQZData(GUIDToName(DeviceGUID(1)), status);
        // Names that are no GUID and devices nobody loaded are passed over.
        groups->SetNewQZData("Second")->SetQZData("not a GUID", CreateQZData());
        // Unlike the name in the line above, this one is a well-formed GUID, so it has to be
        // passed over because no loaded device has that ID.
        groups->GetQZDataByIndex(1)->SetQZData(GUIDToName(DeviceGUID(99)), CreateQZData());
        m_item->ReadStatus(answer);
        c.check(device);
    }
    // Device 99 was named in the status of each case, and still no device has been created for it:
    // status records update devices but do not add them.
    EXPECT_EQ(1u, m_item->AllDevices.size());
}

// Runs through the error ordinals on one device. Ordinals 12 and 255 lie past the last text and
// must give an empty string; 255 is the largest value the uint8_t parameter can carry.
TEST_F(DeviceItemLocal, ConnectErrorTextsByOrdinal) {
    const std::vector<std::pair<int, std::string>> texts = {
        {0, ""},
        {1, "Cannot acquire the network address. The device did not respond to multicast messages."},
        {2, "Invalid network address"},
        {3, "TCP connection failed"},
        {4, "The device has already been registered to server Old 100% (10.9.9.9:53540)"},
        {5, "Invalid device password"},
        {6, "There is a device with another MAC address behind this network address"},
        {7, "Login rejected by device"},
        {8, "Login failed"},
        {9, "Initialization failed"},
        {10, "Initialization timed out"},
        {11, "Duplicate MAC address found. This device has been already added to the system."},
        {12, ""},
        {255, ""},
    };
    m_item->LoadDevices(ListAnswer({Record(1, "One", GUID_NULL)}));
    TQZBaseClientDevice& device = *m_item->FindDevice(DeviceGUID(1));
    // Only text 4 uses these three fields, joined as "name (ip:port)". The per cent sign in the
    // name shows that the name reaches the text unaltered and is not taken for a formatting
    // directive.
    device.ServerName = "Old 100%";
    device.ServerIP = "10.9.9.9";
    device.ServerTCPPort = 53540;
    for (const auto& [ordinal, text] : texts) {
        m_item->SetConnectError(device, uint8_t(ordinal));
        EXPECT_EQ(text, m_item->GetConnectErrorText(device)) << ordinal;
    }
}

// Starts with One and Three registered and Two unregistered, then applies one answer that swaps
// One and Two, renames Three and names a stranger. The total must stay at three, as moving a
// device between the lists neither creates nor drops it.
TEST_F(DeviceItemLocal, ChangedRecordsMoveDevicesAndUninstalledOnesGo) {
    const TGUID server = TestServerGUID(1);
    m_item->LoadDevices(
        ListAnswer({Record(1, "One", server), Record(2, "Two", GUID_NULL), Record(3, "Three", server)}));
    EXPECT_EQ(Names(m_item->RegisteredDevices), (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(Names(m_item->UnregisteredDevices), (std::vector<std::string>{"Two"}));
    const TQZBaseClientDevicePtr two = m_item->FindDevice(DeviceGUID(2));

    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr changed = answer->SetNewQZData("Changed");
    changed->AddQZData(Record(1, "One unregistered", GUID_NULL));
    changed->AddQZData(Record(2, "Two registered", server));
    changed->AddQZData(Record(3, "Three renamed", server));
    changed->AddQZData(Record(7, "Stranger", server)); // nobody knows it: ignored, never added
    IQZDataPtr status = CreateQZData();
    status->SetString("DeviceStatus", "dsOnline");
    answer->SetNewQZData("Status")->SetNewQZData("G")->SetQZData(GUIDToName(DeviceGUID(2)), status);
    m_item->ApplyDeviceChanges(answer, true);
    // The order matters here too. From One, Three the list loses One, keeps Three in its place
    // under the new name, and gains Two at the end.
    EXPECT_EQ(Names(m_item->RegisteredDevices),
              (std::vector<std::string>{"Three renamed", "Two registered"}));
    EXPECT_EQ(Names(m_item->UnregisteredDevices), (std::vector<std::string>{"One unregistered"}));
    EXPECT_EQ(3u, m_item->AllDevices.size());
    EXPECT_EQ(nullptr, m_item->FindDevice(DeviceGUID(7)));
    EXPECT_EQ(two, m_item->FindDevice(DeviceGUID(2))); // the same object, reloaded in place
    EXPECT_TRUE(two->Registered);
    EXPECT_EQ(dsOnline, two->DeviceStatus);
    EXPECT_FALSE(m_item->FindDevice(DeviceGUID(1))->Registered);

    // With changed = false only "Uninstalled" counts; an unknown ID there is nothing.
    answer->SetNewQZData("Uninstalled")->AddGUID(DeviceGUID(2));
    answer->GetQZData("Uninstalled")->AddGUID(DeviceGUID(8));
    // The same answer is used again with its "Changed" and "Status" parts still in it, so the flag
    // is what tells the item to leave them out. Removing device 2 takes the registered list from
    // two to one and the total from three to two.
    m_item->ApplyDeviceChanges(answer, false);
    EXPECT_EQ(Names(m_item->RegisteredDevices), (std::vector<std::string>{"Three renamed"}));
    EXPECT_EQ(2u, m_item->AllDevices.size());
    // A null answer is accepted and changes nothing, even when the caller says there are changes
    // to apply.
    m_item->ApplyDeviceChanges(nullptr, true);
    EXPECT_EQ(2u, m_item->AllDevices.size());
}

namespace {

// Three registered devices whose keys order differently for every kind.
struct SortSite {
    // The connection lists the three servers that SortRecord refers to by number, so that sorting
    // by server has names to compare.
    FakeSiteConnectionPtr site = std::make_shared<FakeSiteConnection>(TestSiteGUID(1), "Site");
    SortSite() { site->Servers = {TestServerGUID(1), TestServerGUID(2), TestServerGUID(3)}; }
};

// Builds a record with one value for each key that comes from the record itself. Both server and
// current are numbers for TestServerGUID and should be 1 to 3, the servers SortSite knows. The
// product name goes into the nested "Device" part.
IQZDataPtr SortRecord(uint8_t n, const char* name, const char* description, TMACAddress mac, int server,
                      int current, const char* product) {
    IQZDataPtr record = Record(n, name, TestServerGUID(uint32_t(server)), mac);
    record->SetString("Description", description);
    record->SetGUID("CurrentServerID", TestServerGUID(uint32_t(current)));
    record->SetNewQZData("Device")->SetString("ProductName", product);
    return record;
}

IQZDataPtr SortStatus(const char* state, const char* error, const char* ip, bool serverInfo) {
    IQZDataPtr status = CreateQZData();
    status->SetString("DeviceStatus", state);
    status->SetString("ConnectError", error);
    if (serverInfo) {
        const IQZDataPtr info = status->SetNewQZData("ServerInfo");
        info->SetGUID("ServerID", TestServerGUID(9));
        info->SetString("ServerName", "Old");
        info->SetString("ServerIP", "1.2.3.4");
        info->SetInteger("ServerTCP", 1);
    }
    status->SetNewQZData("TCPStatus")->SetString("Status", "dtsConnected");
    const IQZDataPtr address = status->SetNewQZData("NetworkAddress");
    address->SetBoolean("Valid", true);
    address->SetNewQZData("IPAddress")->SetInteger("IP", int32_t(IPToCardinal(ip)));
    return status;
}

} // namespace

TEST_F(DeviceItemLocal, EveryKindSortsItsKeyAscendingAndReversesWhenRepeated) {
    SortSite fixture;
    // Activation reads a device list of its own, so the sort records are loaded after it. It also
    // gives the item the connection from which the server names come.
    m_item->Activate(fixture.site, "Devices", nullptr); // an empty list answer: nothing loaded
    // The values are chosen so that the rows of the table cannot all pass with one fixed order.
    // Gamma's MAC begins with 0x80, which a comparison of signed bytes would read as -128 and put
    // first instead of last.
    m_item->LoadDevices(ListAnswer({SortRecord(1, "Alpha", "zeta", {0, 0, 0, 0, 0, 0}, 2, 3, "QZ-B"),
                                    SortRecord(2, "Beta", "alpha", {0x00, 0x1A, 0, 0, 0, 5}, 1, 1, "QZ-C"),
                                    SortRecord(3, "gamma", "Mid", {0x80, 0, 0, 0, 0, 0}, 3, 2, "QZ-A")},
                                   {{1, SortStatus("dsOnline", "dceInvalidPassword", "10.0.0.3", false)},
                                    {2, SortStatus("dsInitializing", "dceConnectFailed", "10.0.0.1", false)},
                                    {3, SortStatus("dsOffline", "dceNoError", "10.0.0.2", true)}}));
    ASSERT_EQ(3u, m_item->RegisteredDevices.size());
    using N = std::vector<std::string>;
    // Neighbouring rows must have different kinds, because asking for the kind already in use
    // reverses the order instead of starting again with ascending. For dskCurrentServer, Alpha is
    // on server 3, Beta on 1 and gamma on 2, which gives Beta, gamma, Alpha.
    const std::vector<std::pair<uint8_t, N>> table = {
        {dskMAC, {"Alpha", "Beta", "gamma"}},            // all-zero first, 0x80 above 0x00 (unsigned)
        {dskNetworkAddress, {"Beta", "gamma", "Alpha"}}, // "10.0.0.1: 0" ...
        {dskServer, {"Beta", "Alpha", "gamma"}},         // Server 1, 2, 3
        {dskCurrentServer, {"Beta", "gamma", "Alpha"}},
        {dskState, {"Beta", "gamma", "Alpha"}}, // Initializing, Offline, Online
        {dskProductName, {"gamma", "Alpha", "Beta"}},
        {dskName, {"Alpha", "Beta", "gamma"}},         // the locale's order, not the code points'
        {dskDescription, {"Beta", "gamma", "Alpha"}},  // alpha, Mid, zeta
        {dskRegisteredTo, {"Beta", "Alpha", "gamma"}}, // "", "?", "Old (1.2.3.4:1)"
        {dskFailure, {"gamma", "Alpha", "Beta"}}, // "", "Invalid device password", "TCP connection failed"
    };
    for (const auto& [kind, ascending] : table) {
        // The cast is there because a uint8_t would be printed as a character and not as a number.
        SCOPED_TRACE(int(kind));
        m_item->SortDevices(kind); // a new kind: ascending
        EXPECT_TRUE(m_item->SortAscending);
        EXPECT_EQ(ascending, Names(m_item->RegisteredDevices));
        m_item->SortDevices(kind); // the same kind: reversed
        EXPECT_FALSE(m_item->SortAscending);
        // Descending is the exact mirror image of ascending only because the three devices have
        // different keys in each row. With equal keys the order between them would not be settled.
        EXPECT_EQ(N(ascending.rbegin(), ascending.rend()), Names(m_item->RegisteredDevices));
    }
    // Resort keeps kind and direction (descending by failure text from the last row).
    m_item->Resort();
    EXPECT_EQ(dskFailure, m_item->SortKind);
    EXPECT_FALSE(m_item->SortAscending);
    EXPECT_EQ((N{"Beta", "Alpha", "gamma"}), Names(m_item->RegisteredDevices));
    // The tracked index follows its device through the swaps.
    m_item->TrackedIndex = 2; // gamma
    // The sort before this one was descending by failure text. A change of kind goes back to
    // ascending, so the direction is not carried over. Gamma is last both before and after, so its
    // index has to stay at 2 while the other two change places.
    m_item->SortDevices(dskName);
    EXPECT_EQ((N{"Alpha", "Beta", "gamma"}), Names(m_item->RegisteredDevices));
    EXPECT_EQ(2, m_item->TrackedIndex);
    // This time the tracked device really moves: Alpha goes from the first place to the last when
    // the names are reversed, so the index has to go from 0 to 2.
    m_item->TrackedIndex = 0; // Alpha
    m_item->SortDevices(dskName);
    EXPECT_EQ((N{"gamma", "Beta", "Alpha"}), Names(m_item->RegisteredDevices));
    EXPECT_EQ(2, m_item->TrackedIndex);
    // Kind 0 and unknown kinds leave the order; text comparison is case-sensitive.
    m_item->SortDevices(0);
    m_item->SortDevices(42);
    EXPECT_EQ((N{"gamma", "Beta", "Alpha"}), Names(m_item->RegisteredDevices));
    TQZBaseClientDevice& alpha = *m_item->FindDevice(DeviceGUID(1));
    TQZBaseClientDevice& beta = *m_item->FindDevice(DeviceGUID(2));
    // The two names now differ only in the case of one letter, and the comparison must not call
    // them equal.
    beta.Name = "alpha";
    EXPECT_NE(0, m_item->CompareDevices(dskName, alpha, beta));
    // Neither Alpha nor Beta has ServerInfo, yet Alpha reads "?" and Beta reads as empty. The
    // dskRegisteredTo row above depends on that difference.
    EXPECT_EQ("?", TQZDeviceManagerControlCenterItem::RegisteredToText(alpha));
    EXPECT_EQ("Old (1.2.3.4:1)",
              TQZDeviceManagerControlCenterItem::RegisteredToText(*m_item->FindDevice(DeviceGUID(3))));
    m_item->Deactivate();
}

// Forty records share the seven names "Cam 0" to "Cam 6", so each name occurs five or six times.
// This puts the sort through many equal keys, where it must still finish and keep the tracked
// index right.
TEST_F(DeviceItemLocal, EqualKeysAndLargerListsStayAPermutation) {
    std::vector<IQZDataPtr> records;
    for (uint8_t n = 1; n <= 40; ++n)
        records.push_back(Record(n, "Cam " + std::to_string(n % 7), TestServerGUID(1)));
    m_item->LoadDevices(ListAnswer(records));
    m_item->TrackedIndex = 17;
    // The tracked device is remembered by its ID because its name is no use for telling it apart:
    // index 17 holds record 18, called "Cam 4" like several others.
    const TGUID tracked = m_item->RegisteredDevices[17]->DeviceID;
    m_item->SortDevices(dskName);
    // Checks only that no name is smaller than the one before it. The order among devices of the
    // same name is left open.
    for (size_t i = 1; i < m_item->RegisteredDevices.size(); ++i)
        EXPECT_LE(m_item->RegisteredDevices[i - 1]->Name, m_item->RegisteredDevices[i]->Name);
    EXPECT_EQ(40u, m_item->RegisteredDevices.size());
    EXPECT_EQ(tracked, m_item->RegisteredDevices[size_t(m_item->TrackedIndex)]->DeviceID);
}

// ---------------------------------------------------------------------------------------------------------
// Against the test server

namespace {

// The page's side: its tab and the hooks the item calls.
struct FakeDevicePage : IQZDeviceManagerPage {
    int32_t Tab = 0;
    // Keeps the hooks in the order they were called, so a test can compare the whole sequence.
    // GetCurrentTab is not recorded, which leaves the item free to ask for the tab at any time
    // without upsetting such a comparison.
    std::vector<std::string> Calls;
    int32_t GetCurrentTab() override { return Tab; }
    void UpdateDeviceCounts() override { Calls.push_back("UpdateDeviceCounts"); }
    void SetUpPage() override { Calls.push_back("SetUpPage"); }
    void AfterActivation() override { Calls.push_back("AfterActivation"); }
    void CloseDevicePage() override { Calls.push_back("CloseDevicePage"); }
    void IgnoreListEvents() override { Calls.push_back("IgnoreListEvents"); }
};

class DeviceItemSite : public SiteFixture {
  protected:
    // The base fixture has to run first, since it provides the test site whose servers are listed
    // here. The device manager is then registered with each of those servers before a test
    // activates the item.
    void SetUp() override {
        SiteFixture::SetUp();
        RegisterClientDeviceKinds();
        std::vector<TGUID> servers;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            servers.push_back(m_testSite->ServerID(i));
        m_devices = std::make_unique<TQZTestDeviceManager>(BuildTestCameras(servers));
        m_devices->SetExtraDevices(true);
        m_devices->SetOptionServers(servers);
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_devices->Register(m_testSite->Server(i));
        m_item = std::make_shared<TQZDeviceManagerControlCenterItem>();
    }
    // The order matters. Held answers are released first so that nothing keeps waiting for them,
    // the item lets go of its connection before the base fixture takes the site down, and the
    // device manager goes last because it is registered with the site's servers.
    void TearDown() override {
        m_devices->ReleaseHeld();
        if (m_item->GetSiteConnection()) m_item->Deactivate();
        m_item.reset();
        SiteFixture::TearDown();
        m_devices.reset();
    }
    // Searches the current lists by name and returns null when there is no such device, which lets
    // tests use it to check that a device has gone.
    TQZBaseClientDevicePtr Named(const std::string& name) {
        for (const auto& device : m_item->AllDevices)
            if (device->Name == name) return device;
        return nullptr;
    }
    // A name that is not found puts a null pointer into the list and does not shorten it, so the
    // names must be those of devices loaded at that moment.
    TQZDeviceList Devices(std::initializer_list<const char*> names) {
        TQZDeviceList list;
        for (const char* name : names)
            list.push_back(Named(name));
        return list;
    }
    // A null list gives an empty result, so a part missing from a request or an answer shows up as
    // a failed comparison and not as a crash.
    static std::vector<TGUID> GUIDs(const IQZDataPtr& list) {
        std::vector<TGUID> ids;
        for (int32_t i = 0; list && i < list->GetCount(); ++i)
            ids.push_back(list->GetGUIDByIndex(i));
        return ids;
    }
    std::unique_ptr<TQZTestDeviceManager> m_devices;
    TQZDeviceManagerControlCenterItemPtr m_item;
};

} // namespace

// Beyond the ordinary cameras the manager adds four extra devices: Gate stream, Lobby camera and
// Spare encoder are unregistered, and Yard camera is registered. That is where the + 4, the + 1
// and the 3 below come from.
TEST_F(DeviceItemSite, ActivationLoadsTheSiteWithItsStatusGroups) {
    m_item->Activate(m_site, "Devices", nullptr);
    const size_t cameras = BuildTestCameras({m_testSite->ServerID(0)}).size();
    EXPECT_EQ(cameras + 4, m_item->AllDevices.size());
    EXPECT_EQ(cameras + 1, m_item->RegisteredDevices.size());
    EXPECT_EQ(3u, m_item->UnregisteredDevices.size());
    const TQZBaseClientDevicePtr lobby = Named("Lobby camera");
    ASSERT_TRUE(lobby);
    EXPECT_FALSE(lobby->Registered);
    EXPECT_EQ(dsOffline, lobby->DeviceStatus);
    EXPECT_EQ("", m_item->GetConnectErrorText(*lobby));
    EXPECT_EQ(dusOnline, lobby->UDPStatus);
    EXPECT_EQ(dnatDHCP, lobby->NetworkAddress.AddressType);
    EXPECT_EQ("192.168.7.21: 53539", lobby->GetColumnText(2));
    const TQZBaseClientDevicePtr spare = Named("Spare encoder");
    EXPECT_TRUE(IsNullMACAddress(spare->MAC));
    EXPECT_EQ(dusOffline, spare->UDPStatus);
    EXPECT_EQ("?", spare->GetColumnText(2)); // no address part: none known
    const TQZBaseClientDevicePtr yard = Named("Yard camera");
    EXPECT_TRUE(yard->Registered);
    EXPECT_EQ("The device has already been registered to server Old server (10.9.9.9:53540)",
              m_item->GetConnectErrorText(*yard));
    EXPECT_EQ("Connecting (Attempt 3)", yard->GetColumnText(0));
    for (const auto& device : m_item->RegisteredDevices)
        if (device != yard) {
            EXPECT_EQ(dsOnline, device->DeviceStatus) << device->Name;
        }
    // The sort state survives a reload.
    m_item->SortDevices(dskName);
    m_item->SortDevices(dskName);
    m_item->RefreshDevices();
    EXPECT_EQ(dskName, m_item->SortKind);
    EXPECT_FALSE(m_item->SortAscending);
    EXPECT_EQ("Yard camera", m_item->RegisteredDevices.front()->Name);
}

TEST_F(DeviceItemSite, WithoutConnectionTheLoadSaysClientDisconnectedAndActivationKeepsTheLists) {
    m_item->Activate(m_site, "Devices", nullptr);
    const size_t loaded = m_item->AllDevices.size();
    m_item->Deactivate();
    m_site->Disconnect();
    m_item->Activate(m_site, "Devices", nullptr); // only logged
    EXPECT_EQ(loaded, m_item->AllDevices.size());
    try {
        // The same missing connection that Activate only logs is raised to the caller here. The
        // check after the catch block shows that the failure leaves the loaded devices in place.
        m_item->RefreshDevices();
        ADD_FAILURE();
    } catch (const EQZSiteConnection& e) {
        EXPECT_STREQ("Client disconnected.", e.what());
    }
    EXPECT_EQ(loaded, m_item->AllDevices.size());
    // A given answer needs no connection.
    m_item->RefreshDevices(CreateQZData());
    // An answer without a "Devices" part counts as an empty list, so the devices loaded before are
    // dropped and not kept.
    EXPECT_TRUE(m_item->AllDevices.empty());
}

TEST_F(DeviceItemSite, RegisteringMovesDevicesAndUnknownChangesAreIgnored) {
    m_item->Activate(m_site, "Devices", nullptr);
    // Makes the manager name an extra ID in its answers that the item has never loaded. The check
    // on kUnknownChangedID below shows that it does not become a device.
    m_devices->SetUnknownChanged(true);
    const size_t all = m_item->AllDevices.size();
    const TGUID server = m_testSite->ServerID(1);
    m_item->RegisterDevices(Devices({"Lobby camera", "Spare encoder"}), server);
    // at() throws when the request was never sent, so the test fails here instead of reading past
    // the end of the list.
    const IQZDataPtr request = m_devices->Requests("RegisterDevice").at(0);
    EXPECT_EQ(server, request->GetGUID("ServerID", GUID_NULL));
    EXPECT_EQ(
        (std::vector<TGUID>{TQZTestDeviceManager::ExtraDeviceID(1), TQZTestDeviceManager::ExtraDeviceID(2)}),
        GUIDs(request->GetQZData("Devices")));
    EXPECT_TRUE(Named("Lobby camera")->Registered);
    EXPECT_EQ(server, Named("Spare encoder")->ServerID);
    // Two of the three unregistered devices have moved, which leaves Gate stream, while the total
    // stays the same.
    EXPECT_EQ(1u, m_item->UnregisteredDevices.size());
    EXPECT_EQ(all, m_item->AllDevices.size());
    EXPECT_EQ(nullptr, m_item->FindDevice(TQZTestDeviceManager::kUnknownChangedID));

    m_item->UnregisterDevices(Devices({"Lobby camera"}));
    // Unregistering leaves the server out of the request altogether; it does not send a null ID in
    // its place.
    EXPECT_FALSE(m_devices->Requests("UnregisterDevice").at(0)->Exists("ServerID"));
    EXPECT_FALSE(Named("Lobby camera")->Registered);
    EXPECT_EQ(2u, m_item->UnregisteredDevices.size());

    // A failing call is shown; the lists stay.
    MessageBoxScript boxes;
    m_devices->SetFailing({"RegisterDevice"});
    m_item->RegisterDevices(Devices({"Lobby camera"}), server);
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_NE(std::string::npos, boxes.Boxes[0].Text.find("Device manager refused RegisterDevice."));
    EXPECT_FALSE(Named("Lobby camera")->Registered);
}

TEST_F(DeviceItemSite, UninstallForceConnectAndRebootRemoveWhatTheServerDropped) {
    m_item->Activate(m_site, "Devices", nullptr);
    const size_t all = m_item->AllDevices.size();
    m_item->UninstallDevices(Devices({"Gate stream"}));
    EXPECT_EQ(1u, m_devices->RequestCount("UninstallDevice"));
    EXPECT_EQ(nullptr, Named("Gate stream"));
    EXPECT_EQ(all - 1, m_item->AllDevices.size());

    // Without "Uninstalled" only states change.
    m_item->ForceConnectDevices(Devices({"Yard camera"}));
    EXPECT_EQ(all - 1, m_item->AllDevices.size());
    // Extra device 3 is Yard camera. The next answer will report it as uninstalled although the
    // request only asks for a reboot, so of the two devices sent one has to disappear and the
    // other has to stay.
    m_devices->SetVanishing({TQZTestDeviceManager::ExtraDeviceID(3)});
    m_item->RebootDevices(Devices({"Yard camera", "Lobby camera"}));
    EXPECT_EQ(2u, GUIDs(m_devices->Requests("Reboot").at(0)->GetQZData("Devices")).size());
    EXPECT_EQ(nullptr, Named("Yard camera"));
    EXPECT_TRUE(Named("Lobby camera"));
    EXPECT_EQ(all - 2, m_item->AllDevices.size());

    MessageBoxScript boxes;
    m_devices->SetFailing({"UninstallDevice"});
    m_item->UninstallDevices(Devices({"Lobby camera"}));
    EXPECT_EQ(1u, boxes.Boxes.size());
    EXPECT_TRUE(Named("Lobby camera"));
}

TEST_F(DeviceItemSite, EnablingAndLocking) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_devices->SetUnknownChanged(true); // the answer names a device nobody has: ignored
    const TQZBaseClientDevicePtr lobby = Named("Lobby camera");
    IQZDataPtr request = CreateQZData();
    // Here "Devices" maps each ID to its wanted state, unlike the plain list of IDs that
    // registering sends. False means disable.
    request->SetNewQZData("Devices")->SetBoolean(GUIDToName(lobby->DeviceID), false);
    m_item->SetDevicesEnabled(request);
    // The pointer was taken before the call, so this also shows that the answer updates the
    // existing object and does not put a new one in its place.
    EXPECT_FALSE(lobby->Enabled);
    EXPECT_EQ(nullptr, m_item->FindDevice(TQZTestDeviceManager::kUnknownChangedID));
    m_devices->SetFailing({"SetDeviceEnabled"});
    // Enabling passes a failure on to its caller, whereas locking, further down, catches it and
    // shows a message box. Code that calls SetDevicesEnabled has to be ready for the exception.
    EXPECT_THROW(m_item->SetDevicesEnabled(request), std::exception);

    m_item->SetDevicesLocked(Devices({"Lobby camera", "Spare encoder"}), true);
    const IQZDataPtr locked = m_devices->Requests("SetDeviceLocked").at(0)->GetQZData("Devices");
    EXPECT_TRUE(locked->GetBoolean(GUIDToName(lobby->DeviceID), false));
    EXPECT_EQ(2, locked->GetCount());
    EXPECT_TRUE(lobby->Locked);
    EXPECT_TRUE(Named("Spare encoder")->Locked);

    MessageBoxScript boxes;
    m_devices->SetFailing({"SetDeviceLocked"});
    m_item->SetDevicesLocked(Devices({"Lobby camera"}), false);
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("An error ocurred during locking/unlocking devices...", boxes.Boxes[0].Text);
    EXPECT_EQ(mtError, boxes.Boxes[0].Type);
    // The attempt to unlock failed, so the flag must still show the state the server last
    // confirmed.
    EXPECT_TRUE(lobby->Locked);
}

TEST_F(DeviceItemSite, PasswordChangesListTheDevicesTheServerDidNotConfirm) {
    m_item->Activate(m_site, "Devices", nullptr);
    MessageBoxScript boxes;
    const TQZDeviceList devices = Devices({"Lobby camera", "Spare encoder", "Yard camera"});
    m_item->ChangeDevicePasswords(devices, "old", "n3w");
    EXPECT_TRUE(boxes.Boxes.empty()); // all confirmed
    const IQZDataPtr request = m_devices->Requests("ChangePassword").at(0);
    EXPECT_EQ(TQZSHA1::Hash("old"), request->GetString("OldPassword", ""));
    EXPECT_EQ(TQZSHA1::Hash("n3w"), request->GetString("NewPassword", ""));
    // The digest is sent as its 20 raw bytes and not as 40 hexadecimal digits.
    EXPECT_EQ(20u, request->GetString("NewPassword", "").size());
    EXPECT_EQ(3u, GUIDs(request->GetQZData("DeviceIDs")).size());

    // Devices 1 and 3 are refused while device 2, the Spare encoder, is confirmed. The message
    // must therefore name only the first and the last of the three, in the order of the list
    // passed in.
    m_devices->SetRefusedPasswords(
        {TQZTestDeviceManager::ExtraDeviceID(1), TQZTestDeviceManager::ExtraDeviceID(3)});
    m_item->ChangeDevicePasswords(devices, "old", "");
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("The following device's password cannot be set: \n\n Lobby camera\n Yard camera",
              boxes.Boxes[0].Text);
    EXPECT_EQ(TQZSHA1::Hash(""), m_devices->Requests("ChangePassword").at(1)->GetString("NewPassword", "x"));

    m_devices->SetFailing({"ChangePassword"});
    m_item->ChangeDevicePasswords(devices, "old", "new");
    // The script keeps adding to its list, so this failure is the second box and has index 1.
    ASSERT_EQ(2u, boxes.Boxes.size());
    EXPECT_EQ("An error occurred, during changes passwords...", boxes.Boxes[1].Text);
}

TEST_F(DeviceItemSite, ScanSendsTheDigestAndReloads) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_item->ScanDevices("secret");
    const IQZDataPtr request = m_devices->Requests("Scan").at(0);
    EXPECT_TRUE(request->GetBoolean("RetryForLostDevices", false));
    EXPECT_EQ(TQZSHA1::Hash("secret"), request->GetString("Password", ""));
    // After a successful scan the lists have been filled again, so the camera can be found as
    // before.
    EXPECT_TRUE(Named("Lobby camera"));
    // A failing scan has emptied the lists already.
    MessageBoxScript boxes;
    m_devices->SetFailing({"Scan"});
    m_item->ScanDevices("secret");
    EXPECT_EQ(1u, boxes.Boxes.size());
    EXPECT_TRUE(m_item->AllDevices.empty());
}

TEST_F(DeviceItemSite, SavingPicksTheProcedureByKindAndAppliesTheChangedRecord) {
    m_item->Activate(m_site, "Devices", nullptr);
    const TQZBaseClientDevicePtr lobby = Named("Lobby camera"); // the maker's kind
    lobby->Name = "Lobby east";
    // The name is changed on the local object first, and saving sends what the object then holds.
    // The kind of device decides the procedure: "SetDevice" for this one and "SetDeviceData" for
    // Gate stream below.
    m_item->SaveDevice(*lobby);
    ASSERT_EQ(1u, m_devices->RequestCount("SetDevice"));
    EXPECT_EQ("Lobby east", m_devices->Requests("SetDevice")[0]->GetQZData("Changes")->GetString("Name", ""));
    const TQZBaseClientDevicePtr gate = Named("Gate stream");
    gate->Description = "North gate";
    m_item->SaveDevice(*gate);
    EXPECT_EQ(1u, m_devices->RequestCount("SetDeviceData"));
    // Reads the devices back from the server, so the description checked next is the one stored
    // there and not the local edit. The device is looked up again by name, since the old pointer
    // need not belong to the new list.
    m_item->RefreshDevices();
    EXPECT_EQ("North gate", Named("Gate stream")->Description);

    IQZDataPtr request = CreateQZData();
    request->SetNewQZData("Changes")->SetString("Name", "Renamed");
    request->SetNewQZData("Devices")->AddGUID(TQZTestDeviceManager::ExtraDeviceID(2));
    // Sends a request put together by hand. No refresh follows, so the new name on device 2 must
    // come from applying the record in the answer.
    m_item->SendSetDevice(request);
    EXPECT_EQ("Renamed", m_item->FindDevice(TQZTestDeviceManager::ExtraDeviceID(2))->Name);
    m_devices->SetFailing({"SetDevice"});
    EXPECT_THROW(m_item->SendSetDevice(request), std::exception);
}

namespace {

// Runs the call on a thread while the server holds its answer; true when the call gave up after exactly
// waitMs on the clock the client's communication system measures its requests' waits with for the call.
bool TimesOutAfter(TQZCommunication& client, TQZTestDeviceManager& devices, const std::string& procName,
                   int64_t waitMs, const std::function<void()>& call) {
    // This clock moves only when Advance is called, so a wait of many minutes can be tested in a
    // moment, and to the exact millisecond.
    auto clock = std::make_shared<TQZManualClock>();
    client.Registry()->SetWaitClock(clock);
    devices.SetHold({procName});
    // Read before the thread starts, so that one sleep more than this means the call has begun to
    // wait. A count taken later could already include that sleep.
    const uint64_t sleeps = clock->SleepCount();
    std::atomic<bool> done{false}, timedOut{false};
    std::thread caller([&] {
        try {
            call();
        } catch (const EQZCommTimeout&) {
            // A timeout is the only outcome that sets the flag. Other exceptions are swallowed and
            // make the result false; if one left the thread function, it would end the whole
            // program.
            timedOut = true;
        } catch (...) {
        }
        done = true;
    });
    // The clock may be moved only once the call is waiting on it. If it were moved earlier, the
    // wait would begin at the later time and the measured length would be wrong.
    bool ok = clock->WaitForSleepCount(sleeps + 1);
    if (ok) qztest::WaitUntil([&] { return devices.RequestCount(procName) != 0; });
    // Stops one millisecond short of the limit, at 59999 for a limit of 60000, where the call must
    // still be waiting.
    clock->Advance(waitMs - 1);
    // A pause in real time, which gives a call that wrongly gave up early the chance to set done
    // before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok = ok && !done;
    clock->Advance(1);
    // The thread uses this function's local variables by reference, so it must have ended before
    // the clock is taken away, the held answer is released and the function returns.
    caller.join();
    client.Registry()->SetWaitClock(nullptr);
    devices.ReleaseHeld();
    return ok && timedOut;
}

} // namespace

TEST_F(DeviceItemSite, SavesWaitSixtySecondsAndFirmwareSixMinutesADevice) {
    m_item->Activate(m_site, "Devices", nullptr);
    const TQZBaseClientDevicePtr lobby = Named("Lobby camera");
    const TQZBaseClientDevicePtr gate = Named("Gate stream");
    EXPECT_TRUE(
        TimesOutAfter(*m_client, *m_devices, "SetDevice", 60000, [&] { m_item->SaveDevice(*lobby); }));
    EXPECT_TRUE(
        TimesOutAfter(*m_client, *m_devices, "SetDeviceData", 60000, [&] { m_item->SaveDevice(*gate); }));
    const TQZDeviceList three = Devices({"Lobby camera", "Spare encoder", "Yard camera"});
    // The limit grows with the number of devices: three at 360000 ms each make 1080000 ms, or 18
    // minutes, for the single call. The firmware may be null because the answer is held back and
    // only the wait matters.
    EXPECT_TRUE(TimesOutAfter(*m_client, *m_devices, "UpdateFirmware", 3 * 360000,
                              [&] { m_item->UpdateFirmware(three, nullptr); }));
}

TEST_F(DeviceItemSite, FirmwareUpdateReturnsTheAnswerOrRaises) {
    m_item->Activate(m_site, "Devices", nullptr);
    IQZDataPtr firmware = CreateQZData();
    firmware->SetInteger("FirmwareVersion", 0x20010);
    // Extra device 2 is the Spare encoder. When only some of the devices fail there is no
    // exception: the answer simply lists the others under "Successful", and the caller has to
    // compare that list with what it asked for.
    m_devices->SetFailedFirmware({TQZTestDeviceManager::ExtraDeviceID(2)});
    const IQZDataPtr answer = m_item->UpdateFirmware(Devices({"Lobby camera", "Spare encoder"}), firmware);
    EXPECT_EQ((std::vector<TGUID>{TQZTestDeviceManager::ExtraDeviceID(1)}),
              GUIDs(answer->GetQZData("Successful")));
    EXPECT_EQ(
        0x20010,
        m_devices->Requests("UpdateFirmware").at(0)->GetQZData("Firmware")->GetInteger("FirmwareVersion", 0));
    m_devices->SetFailing({"UpdateFirmware"});
    MessageBoxScript boxes;
    EXPECT_THROW(m_item->UpdateFirmware(Devices({"Lobby camera"}), firmware), std::exception);
    EXPECT_TRUE(boxes.Boxes.empty()); // the caller shows it
}

TEST_F(DeviceItemSite, TheControlCentreRegistersTheItemAtDevices) {
    // Declared before the centre that is built on these widgets, so they are destroyed after it.
    CentreWidgets widgets;
    auto sites = std::make_shared<FakeCentreSites>();
    auto centre = std::make_shared<TQZControlCenter>(widgets.Tree, widgets.Images, widgets.Pages, sites);
    const TQZDeviceManagerControlCenterItemPtr item = RegisterDeviceManagerItem(*centre);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->GetImageList());
    EXPECT_GE(item->GetImageList()->Count(), 1);
    EXPECT_THROW(RegisterDeviceManagerItem(*centre), EQZControlCenter); // one "Devices" only
}

TEST_F(DeviceItemSite, ThePageSeesTheHooksAndItsTabIsSorted) {
    FakeDevicePage page;
    // The page is set before activation, because the hooks expected below are the ones activation
    // calls, in that order.
    m_item->SetPage(&page);
    m_item->Activate(m_site, "Devices", nullptr);
    EXPECT_EQ((std::vector<std::string>{"UpdateDeviceCounts", "SetUpPage", "AfterActivation"}), page.Calls);
    // The Unregistered tab: devices without a server sort by the server's name as empty text.
    page.Tab = 1;
    // Compares addresses: the item hands out its own list and not a copy, so sorting the tab's
    // devices changes that list directly.
    EXPECT_EQ(&m_item->UnregisteredDevices, m_item->GetTabDevices());
    const std::vector<std::string> before = Names(m_item->UnregisteredDevices);
    // These devices have no server, so there is no server name to find for them. Sorting must cope
    // with that without an exception and without losing a device.
    EXPECT_NO_THROW(m_item->SortDevices(dskServer));
    EXPECT_NO_THROW(m_item->SortDevices(dskCurrentServer));
    EXPECT_EQ(before.size(), m_item->UnregisteredDevices.size());
    m_item->SortDevices(dskName);
    EXPECT_EQ((std::vector<std::string>{"Gate stream", "Lobby camera", "Spare encoder"}),
              Names(m_item->UnregisteredDevices));
    page.Tab = 2;
    EXPECT_EQ(nullptr, m_item->GetTabDevices());
    // The kind is the one already in use, so with a list this call would reverse it. With no list
    // behind the tab it must simply return.
    m_item->SortDevices(dskName); // the Statistics tab has no list: nothing happens
    page.Calls.clear();
    m_item->Deactivate();
    EXPECT_EQ((std::vector<std::string>{"CloseDevicePage"}), page.Calls);
    // The page is a local variable and is gone when the test ends, while the item lives on until
    // TearDown. Taking the pointer back keeps the item from calling a destroyed page.
    m_item->SetPage(nullptr);
}

} // namespace QZDeviceManagerControlCenterItem_test
