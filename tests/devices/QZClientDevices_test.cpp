// The device kinds: the factories' table (exact names, the default class, a case variant), each kind's load
// defaults and records (key orders of the full record and of the change records), the device list's state
// texts and column texts, and reloading sub-devices in place.
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "devices/QZClientCameras.h"
#include "devices/QZClientDevices.h"
#include "testserver/QZTestDeviceKinds.h"

namespace QZClientDevices_test {
namespace {

const TGUID kSite{0x5173, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kServer{0x5E5E0000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// Builds a small record with fresh data on each call, so a test may change its record without
// affecting another. An empty class leaves the key out altogether, which makes the "" rows cover a
// record that has no DeviceClass.
IQZDataPtr DeviceRecord(const std::string& deviceClass) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", TGUID{0xD1});
    record->SetString("Name", "Gate");
    if (!deviceClass.empty()) record->SetString("DeviceClass", deviceClass);
    return record;
}

template <class T> bool IsExactly(const auto& object) {
    return object && typeid(*object) == typeid(T);
}

// A missing tree gives an empty list, so a comparison fails with a readable difference and does
// not dereference null.
std::vector<std::string> Names(const IQZDataPtr& data) {
    return data ? data->GetNames() : std::vector<std::string>{};
}

} // namespace

TEST(ClientDevices, TheFactoriesMatchExactNamesAndFallBackToTheBases) {
    // type_info cannot be copied, so the row holds references. They stay valid because type_info
    // objects live until the program ends.
    struct Row {
        std::string DeviceClass;
        const std::type_info& Device;
        const std::type_info& Camera;
    };
    // Matching is case-sensitive: "quorvane" and "HIKVISION" end at the base classes just like the
    // unknown "Acme". A known name need not have classes of its own: "Varnex" uses the general
    // HTTP/RTSP device with the base camera, and "MulticastUDPStream" has its own device but the
    // base camera.
    const Row rows[] = {
        {"", typeid(TQZQuorvaneClientDevice), typeid(TQZQuorvaneClientCamera)},
        {"Quorvane", typeid(TQZQuorvaneClientDevice), typeid(TQZQuorvaneClientCamera)},
        {"Bosch", typeid(TQZBoschClientDevice), typeid(TQZBoschClientCamera)},
        {"Axis", typeid(TQZAxisClientDevice), typeid(TQZAxisClientCamera)},
        {"Varnex", typeid(TQZBaseHttpRtspClientDevice), typeid(TQZBaseClientCamera)},
        {"Varnex2", typeid(TQZVarnex2ClientDevice), typeid(TQZVarnex2ClientCamera)},
        {"HIKvision", typeid(TQZHikvisionClientDevice), typeid(TQZHikvisionClientCamera)},
        {"DynaColor", typeid(TQZDynaColorClientDevice), typeid(TQZDynaColorClientCamera)},
        {"ZPWN4", typeid(TQZZpwn4ClientDevice), typeid(TQZZpwn4ClientCamera)},
        {"MulticastUDPStream", typeid(TQZMulticastUDPStreamClientDevice), typeid(TQZBaseClientCamera)},
        {"quorvane", typeid(TQZBaseClientDevice), typeid(TQZBaseClientCamera)},
        {"HIKVISION", typeid(TQZBaseClientDevice), typeid(TQZBaseClientCamera)},
        {"Acme", typeid(TQZBaseClientDevice), typeid(TQZBaseClientCamera)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("class \"" + row.DeviceClass + "\"");
        const TQZBaseClientDevicePtr device = CreateKindClientDevice(kSite, DeviceRecord(row.DeviceClass));
        ASSERT_TRUE(device);
        // typeid on the dereferenced pointer gives the dynamic type, so a subclass of the expected
        // class fails here, where a dynamic_cast would have accepted it.
        EXPECT_EQ(row.Device, typeid(*device));
        EXPECT_EQ(kSite, device->SiteID);
        const TQZBaseClientCameraPtr camera = CreateKindClientCamera(DeviceRecord(row.DeviceClass), kSite);
        ASSERT_TRUE(camera);
        EXPECT_EQ(row.Camera, typeid(*camera));
    }
    // The default class is also written into the device, so later code sees a name even though the
    // record had none.
    EXPECT_EQ("Quorvane", CreateKindClientDevice(kSite, DeviceRecord(""))->DeviceClass);
}

TEST(ClientDevices, KindsFillTheirPortsAndAddresses) {
    struct Row {
        std::string DeviceClass;
        int32_t Port;
        bool ExternalEnabled;
    };
    // The record gives port 0 and a disabled external address.
    for (const Row& row : {Row{"Quorvane", 53539, false}, Row{"Axis", 80, true}, Row{"Varnex", 80, true},
                           Row{"DynaColor", 80, true}, Row{"HIKvision", 8000, true},
                           Row{"Varnex2", 5000, true}, Row{"Bosch", 0, false}}) {
        SCOPED_TRACE(row.DeviceClass);
        IQZDataPtr record = DeviceRecord(row.DeviceClass);
        // SetNewQZData adds the nested tree to the record and returns it, so the two values set
        // below end up inside the record.
        const IQZDataPtr external = record->SetNewQZData("ExternalAddress");
        external->SetInteger("TCPPort", 0);
        // The record says static IP and, having no "Enabled", a disabled external address. Kinds
        // that force the external address on must therefore change both flags while loading.
        external->SetBoolean("UseStaticIP", true);
        const TQZBaseClientDevicePtr device = CreateKindClientDevice(kSite, record);
        // A port of 0 counts as not set and is replaced by the kind's default, such as 8000 for
        // HIKvision. Bosch has no default and keeps 0.
        EXPECT_EQ(row.Port, device->ExternalTCPPort);
        EXPECT_EQ(row.ExternalEnabled, device->ExternalEnabled);
        // The two flags end up opposite in every row. Axis turns the address on and drops the
        // static IP, while Quorvane and Bosch leave both as the record gave them.
        EXPECT_EQ(!row.ExternalEnabled, device->ExternalUseStaticIP);
    }
    const auto rtsp = std::dynamic_pointer_cast<TQZBaseHttpRtspClientDevice>(
        CreateKindClientDevice(kSite, DeviceRecord("Axis")));
    // This record has neither key, so these are the values the HTTP/RTSP class falls back to.
    EXPECT_EQ(554, rtsp->RTSPPort);
    EXPECT_TRUE(rtsp->RTPOverRTSP);
}

TEST(ClientDevices, VarnexNeverReadsOrWritesRTPOverRTSP) {
    IQZDataPtr record = DeviceRecord("Varnex");
    record->SetBoolean("RTPOverRTSP", false);
    const auto varnex =
        std::dynamic_pointer_cast<TQZBaseHttpRtspClientDevice>(CreateKindClientDevice(kSite, record));
    ASSERT_TRUE(varnex);
    EXPECT_TRUE(varnex->NoRTPOverRTSP);
    EXPECT_TRUE(varnex->RTPOverRTSP); // the record's false is not read
    // The value is changed on purpose, so that the missing key below cannot be explained by the
    // field still having its default.
    varnex->RTPOverRTSP = false;
    EXPECT_FALSE(varnex->SaveToQZData()->Exists("RTPOverRTSP"));
    EXPECT_FALSE(varnex->SaveChangesToQZData()->Exists("RTPOverRTSP"));

    // The same record under another class name shows that its false is readable, and that ignoring
    // it belongs to Varnex and not to the shared HTTP/RTSP class.
    record->SetString("DeviceClass", "Axis");
    const auto real =
        std::dynamic_pointer_cast<TQZBaseHttpRtspClientDevice>(CreateKindClientDevice(kSite, record));
    EXPECT_FALSE(real->RTPOverRTSP);
    EXPECT_TRUE(real->SaveChangesToQZData()->Exists("RTPOverRTSP"));
}

TEST(ClientDevices, ZpwnChannelsAndMulticastStreamsNameThemselves) {
    struct Row {
        int32_t Channel;
        std::string ProductName;
    };
    // Channels count from 0 with four to a card, and both numbers in the name count from 1.
    // Channel 5 gives 5 / 4 + 1 = card 2 and 5 % 4 + 1 = channel 2; channel 11 gives card 3 and
    // channel 4.
    for (const Row& row : {Row{0, "ZPWN4 Capture Card 1 Channel 1"}, Row{5, "ZPWN4 Capture Card 2 Channel 2"},
                           Row{11, "ZPWN4 Capture Card 3 Channel 4"}}) {
        IQZDataPtr record = DeviceRecord("ZPWN4");
        record->SetInteger("ChannelIndex", row.Channel);
        EXPECT_EQ(row.ProductName, CreateKindClientDevice(kSite, record)->ProductName);
    }
    IQZDataPtr record = DeviceRecord("MulticastUDPStream");
    record->SetString("MulticastIP", "239.1.2.3");
    record->SetInteger("Port", 1234);
    const TQZBaseClientDevicePtr stream = CreateKindClientDevice(kSite, record);
    EXPECT_EQ("Multicast UDP stream", stream->GetColumnText(1));
    EXPECT_EQ("udp://239.1.2.3:1234", stream->GetColumnText(2));
    // The change record of a stream is flat and has no external address, login or password, since
    // the stream is described by its group address, port and format.
    EXPECT_EQ(
        (std::vector<std::string>{"DeviceID", "Name", "Description", "MulticastIP", "Port", "StreamFormat"}),
        Names(stream->SaveChangesToQZData()));
    // A capture card channel can change just its name and description; the ID tells the receiver
    // which device is meant.
    EXPECT_EQ((std::vector<std::string>{"DeviceID", "Name", "Description"}),
              Names(CreateKindClientDevice(kSite, DeviceRecord("ZPWN4"))->SaveChangesToQZData()));
}

TEST(ClientDevices, FullAndChangeRecordsKeepTheirKeyOrders) {
    TQZTestDeviceKinds kinds(kServer);
    // Kind 10 has a class the factory does not know, so these are the plain base records that the
    // other kinds extend or replace.
    const TQZBaseClientDevicePtr base = CreateKindClientDevice(kSite, kinds.DeviceRecord(10)); // "Acme"
    const std::vector<std::string> full{"DeviceID",    "ServerID",       "CurrentServerID", "MAC",
                                        "DeviceName",  "ProductName",    "DeviceClass",     "Registered",
                                        "Locked",      "Enabled",        "SubDevices",      "Name",
                                        "Description", "NetworkAddress", "ExternalAddress", "Devices"};
    // Comparing vectors checks the order as well as the presence of the keys, so moving a line in
    // the save code makes this fail.
    EXPECT_EQ(full, Names(base->SaveToQZData()));
    const IQZDataPtr changes = base->SaveChangesToQZData();
    // The base change record keeps the new values apart from the devices they apply to: "Changes"
    // holds the fields and "Devices" a list of IDs. Identity fields such as MAC or DeviceClass are
    // therefore not among the changes.
    EXPECT_EQ((std::vector<std::string>{"Changes", "Devices"}), Names(changes));
    EXPECT_EQ((std::vector<std::string>{"Enabled", "SubDevices", "Name", "Description", "NetworkAddress",
                                        "ExternalAddress"}),
              Names(changes->GetQZData("Changes")));
    EXPECT_EQ(TQZTestDeviceKinds::DeviceID(10), changes->GetQZData("Devices")->GetGUIDByIndex(0));
    EXPECT_EQ((std::vector<std::string>{"AddressType", "IPAddress", "TCPPort"}),
              Names(base->SaveToQZData()->GetQZData("NetworkAddress")));
    // Each sub-device element holds only "Enabled".
    EXPECT_EQ((std::vector<std::string>{"Enabled"}),
              Names(base->SaveToQZData()->GetQZData("SubDevices")->GetQZDataByIndex(0)));

    // The maker's kind: the base change record plus "Changes"/"Password".
    const TQZBaseClientDevicePtr own = CreateKindClientDevice(kSite, kinds.DeviceRecord(1));
    EXPECT_EQ("camera-secret", own->SaveChangesToQZData()->GetQZData("Changes")->GetString("Password", ""));
    // The maker's kind appends its keys after the base ones, so the expected list is the base list
    // plus two entries at the end.
    std::vector<std::string> ownFull = full;
    ownFull.insert(ownFull.end(), {"Device", "Password"});
    EXPECT_EQ(ownFull, Names(own->SaveToQZData()));

    // Flat record A (Bosch) keeps the device's external flags; flat record B (the others) forces them.
    const std::vector<std::string> flat{"ExternalAddress", "DeviceID", "Name",
                                        "Description",     "Password", "LoginName"};
    const TQZBaseClientDevicePtr bosch = CreateKindClientDevice(kSite, kinds.DeviceRecord(2));
    // This differs from what the other flat kinds would send, so the checks below can tell a value
    // that was kept from one that was forced.
    bosch->ExternalUseStaticIP = true;
    const IQZDataPtr a = bosch->SaveChangesToQZData();
    EXPECT_EQ(flat, Names(a));
    EXPECT_EQ((std::vector<std::string>{"Enabled", "IP", "TCPPort", "UseStaticIP"}),
              Names(a->GetQZData("ExternalAddress")));
    // The default passed to GetBoolean is the opposite of the expected value here and in the
    // similar checks below. A missing key would return that default and fail, and so could not
    // pass for a correct value.
    EXPECT_FALSE(a->GetQZData("ExternalAddress")->GetBoolean("Enabled", true));
    EXPECT_TRUE(a->GetQZData("ExternalAddress")->GetBoolean("UseStaticIP", false));

    const TQZBaseClientDevicePtr axis = CreateKindClientDevice(kSite, kinds.DeviceRecord(3));
    // Set against the values the record must carry: for Axis the flags are written as enabled and
    // not static whatever the device holds.
    axis->ExternalEnabled = false;
    axis->ExternalUseStaticIP = true;
    const IQZDataPtr b = axis->SaveChangesToQZData();
    std::vector<std::string> flatB = flat;
    // The HTTP/RTSP keys follow the shared flat keys, so the order begins the same for Bosch and
    // Axis.
    flatB.insert(flatB.end(), {"RTSPPort", "RTPOverRTSP"});
    EXPECT_EQ(flatB, Names(b));
    EXPECT_TRUE(b->GetQZData("ExternalAddress")->GetBoolean("Enabled", false));
    EXPECT_FALSE(b->GetQZData("ExternalAddress")->GetBoolean("UseStaticIP", true));
}

TEST(ClientDevices, ReloadWithoutRecreateKeepsSubDevicesAndAppendsExtras) {
    IQZDataPtr record = DeviceRecord("Acme");
    const IQZDataPtr list = record->SetNewQZData("SubDevices");
    IQZDataPtr element;
    // AddNewQZData appends an item and points element at it. After the second call below, element
    // means the second item, so anything meant for the first must be set before that call.
    list->AddNewQZData(element);
    element->SetGUID("SubDeviceID", TGUID{0x51});
    const TQZBaseClientDevicePtr device = CreateKindClientDevice(kSite, record);
    ASSERT_EQ(1u, device->SubDevices.size());
    // Holding this pointer keeps the old sub-device alive to the end of the test. Without it a
    // recreated object could land at the same address, and the last comparison would prove
    // nothing.
    const TQZBaseClientSubDevicePtr first = device->SubDevices[0];
    // A sub-device whose record has no "Enabled" loads as disabled.
    EXPECT_FALSE(first->Enabled);

    element->SetBoolean("Enabled", true);
    list->AddNewQZData(element);
    element->SetGUID("SubDeviceID", TGUID{0x52});
    element->SetInteger("ProductVersion", 3);
    // With false as the second argument, existing sub-devices are updated in place, so code that
    // holds a pointer to one sees the new values. Items beyond the current list are appended.
    device->LoadFromQZData(*record, false);
    ASSERT_EQ(2u, device->SubDevices.size());
    EXPECT_EQ(first, device->SubDevices[0]); // the same object, reloaded
    EXPECT_TRUE(first->Enabled);
    EXPECT_EQ(3, device->FindSubDevice(TGUID{0x52})->ProductVersion);

    // With true the list is rebuilt from the same record: the count stays 2, but the objects are
    // new and earlier pointers no longer belong to the device.
    device->LoadFromQZData(*record, true);
    ASSERT_EQ(2u, device->SubDevices.size());
    EXPECT_NE(first, device->SubDevices[0]);
}

TEST(ClientDevices, DisplayStateAndColumnTexts) {
    const TQZBaseClientDevicePtr device = CreateKindClientDevice(kSite, DeviceRecord("Acme"));
    device->UDPStatus = dusOnline;
    EXPECT_EQ("Online", device->GetColumnText(0)); // neither registered nor fixed address: discovery
    // Once the device is registered its state comes from the TCP connection. The discovery status
    // is still online, yet the text becomes "Offline".
    device->Registered = true;
    EXPECT_EQ("Offline", device->GetDisplayState());
    // Above 60 seconds the wait is given in minutes, rounded up, so 61 seconds reads as 2 minutes.
    // Exactly 60 is still shown in seconds.
    device->ReconnectSeconds = 61;
    device->AttemptCount = 3;
    EXPECT_EQ("Offline (Attempt 3, reconnect in 2 minute(s))", device->GetDisplayState());
    device->ReconnectSeconds = 60;
    EXPECT_EQ("Offline (Attempt 3, reconnect in 60 second(s))", device->GetDisplayState());
    device->TCPStatus = dtsConnecting;
    // The attempt number stays while connecting, but the reconnect time is left out although
    // ReconnectSeconds is still 60.
    EXPECT_EQ("Connecting (Attempt 3)", device->GetDisplayState());
    device->TCPStatus = dtsConnected;
    device->DeviceStatus = dsInitializing;
    // Once TCP is connected, the text comes from DeviceStatus, and the attempt count is no longer
    // shown.
    EXPECT_EQ("Initializing", device->GetDisplayState());
    EXPECT_EQ("", device->GetColumnText(3));
    // A value without a text gives an empty string, so a status number the client does not know
    // can still be displayed.
    EXPECT_EQ("", GetDeviceStatusTexts(TQZDeviceStatus(7)));

    IQZDataPtr record = DeviceRecord("Quorvane");
    record->SetNewQZData("Device")->SetString("ProductName", "QV-200");
    // The upper 16 bits are the major number and the lower 16 the minor, padded to four digits:
    // 0x00010002 becomes "1.0002". The firmware value is cut differently: 0x00020100 becomes
    // "2.01", with the 01 taken from the second-lowest byte.
    record->GetQZData("Device")->SetInteger("ProductVersion", 0x00010002);
    record->GetQZData("Device")->SetInteger("FirmwareVersion", 0x00020100);
    record->GetQZData("Device")->SetString("FirmwareBuild", "77");
    const TQZBaseClientDevicePtr own = CreateKindClientDevice(kSite, record);
    EXPECT_EQ("QV-200 rev. 1.0002, firmware v2.01 build 77", own->GetColumnText(1));
    // Neither the network address nor the external address is usable yet, so the column shows a
    // question mark.
    EXPECT_EQ("?", own->GetColumnText(2));
    own->NetworkAddress.Known = true;
    own->NetworkAddress.IP = "10.0.0.7";
    own->NetworkAddress.TCPPort = 8000;
    EXPECT_EQ("10.0.0.7: 8000", own->GetColumnText(2));
    // An enabled external address takes precedence over the known network address. Its port is the
    // 53539 filled in on load, as the record gave none.
    own->ExternalEnabled = true;
    own->ExternalIP = "gate.example";
    EXPECT_EQ("gate.example: 53539", own->GetColumnText(2));
    EXPECT_TRUE(CheckFeatureInDeviceArray({device, own}, kQZDeviceFeatureFirmwareUpdate));
    EXPECT_FALSE(CheckFeatureInDeviceArray({device}, kQZDeviceFeatureDHCP));
    // An empty selection has no device that could offer the feature, so the answer is false.
    EXPECT_FALSE(CheckFeatureInDeviceArray({}, kQZDeviceFeatureDHCP));
}

} // namespace QZClientDevices_test
