/*
 * Keeps the client's device lists in step with the server component "DeviceManager" and sorts them
 * for the page. Answers arrive as data trees: a full load refills the lists, while later answers
 * amend, move or drop single devices. The lists share the device objects, so a value written
 * through one is seen through the others. Status entries are matched by DeviceID against
 * AllDevices, which is why records are always applied before the status in the same answer. Public
 * operations either show a failure themselves or let it pass to the caller, and most change the
 * lists only after the server call has returned.
 */
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"

#include <QLocale>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZDeviceAddress.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZSysUtils.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "sysconfig/QZControlCenterPages.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterFrame.h"
#include "uikit/QZDialogs.h"

namespace {

// Component name that Call passes with every procedure name.
constexpr const char* kComponentDeviceManagerControlCenterItem = "DeviceManager";

// The ordinal of an identifier item; def when the item is absent, 0 when it names no value.
int32_t ReadEnumDeviceManagerControlCenterItem(IQZData& data, std::string_view name,
                                               const TQZEnumTypeInfo& info, int32_t def) {
    // Absent and unusable are kept apart: a missing item gives def, while a non-string item or an
    // unknown identifier gives ordinal 0. With TypeInfo_DeviceStatus, "dsOnline" gives 2 and an
    // unlisted word gives 0.
    const int32_t index = data.IndexOfName(name);
    if (index < 0) return def;
    if (data.GetDataTypeByIndex(index) != dtString) return 0;
    const int ordinal = GetEnumValue(info, data.GetStringByIndex(index));
    return ordinal < 0 ? 0 : ordinal;
}

// A list of unnamed GUID items; items of another type are passed over.
std::vector<TGUID> ReadGUIDList(IQZData& list) {
    std::vector<TGUID> ids;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        if (list.GetDataTypeByIndex(i) == dtGUID) ids.push_back(list.GetGUIDByIndex(i));
    return ids;
}

// Works by ID, not by pointer. The ID is passed by reference and read during the erase, so it must
// not live inside a device that this list alone keeps alive.
void Remove(TQZDeviceList& list, const TGUID& deviceID) {
    std::erase_if(list, [&](const TQZBaseClientDevicePtr& d) { return d->DeviceID == deviceID; });
}

TQZDeviceList::iterator Find(TQZDeviceList& list, const TGUID& deviceID) {
    return std::find_if(list.begin(), list.end(),
                        [&](const TQZBaseClientDevicePtr& d) { return d->DeviceID == deviceID; });
}

} // namespace

std::string ConnectErrorText(uint8_t connectError, const std::string& serverName, const std::string& serverIP,
                             int32_t serverTCP) {
    switch (connectError) {
    case dceCannotAcquireNetworkAddress:
        return "Cannot acquire the network address. The device did not respond to multicast messages.";
    case dceInvalidNetworkAddress:
        return "Invalid network address";
    case dceConnectFailed:
        return "TCP connection failed";
    case dceAlreadyRegisteredToAnotherServer:
        return Format("The device has already been registered to server %s (%s:%d)",
                      {serverName, serverIP, serverTCP});
    case dceInvalidPassword:
        return "Invalid device password";
    case dceInvalidMAC:
        return "There is a device with another MAC address behind this network address";
    case dceLoginRejectedByDevice:
        return "Login rejected by device";
    case dceLoginFailed:
        return "Login failed";
    case dceInitializationFailed:
        return "Initialization failed";
    case dceInitializationTimeout:
        return "Initialization timed out";
    case dceDuplicateMACAddress:
        return "Duplicate MAC address found. This device has been already added to the system.";
    default:
        // dceNoError ends here too, so a device without a failure compares as empty text when the
        // list is sorted by dskFailure.
        return {};
    }
}

// ---------------------------------------------------------------------------------------------------------

namespace {
// The base class is handed a widget in either case: a given page passes through unchanged, and
// only nullptr makes a frame, which starts without a parent.
QWidget* MakePlaceholderPageDeviceManagerControlCenterItem(QWidget* page) {
    if (page) return page;
    auto* frame = CreateControlFrame<TQZPendingPageFrame>(nullptr, "Devices");
    return frame;
}
} // namespace

TQZDeviceManagerControlCenterItem::TQZDeviceManagerControlCenterItem(QWidget* page)
    : TQZControlCenterItem(MakePlaceholderPageDeviceManagerControlCenterItem(page)), m_collator(QLocale()) {
    // Texts that differ only in case do not compare as equal, so such devices get a definite
    // order.
    m_collator.setCaseSensitivity(Qt::CaseSensitive);
}

// m_ownFrame is a QPointer and turns null when Qt has already destroyed the frame with its parent,
// so the frame is not deleted twice.
TQZDeviceManagerControlCenterItem::~TQZDeviceManagerControlCenterItem() {
    // The page made with the item goes first: it saves its settings and leaves the item while it still is
    // one.
    if (m_ownFrame) delete m_ownFrame.data();
    ClearDevices();
    // m_page is a plain pointer and is used after the frame's deletion, so a page that dies above
    // must have detached itself through SetPage first.
    if (m_page) m_page->IgnoreListEvents();
}

TQZDeviceList* TQZDeviceManagerControlCenterItem::GetTabDevices() {
    // Without a page the answer is tab 0. Tab 2 has no device list and yields nullptr, which
    // callers must check, as SortDevices does.
    switch (m_page ? m_page->GetCurrentTab() : 0) {
    case 0:
        return &RegisteredDevices;
    case 1:
        return &UnregisteredDevices;
    default:
        return nullptr;
    }
}

// Linear search through AllDevices; an unknown ID gives nullptr. The result is the same object the
// tab lists hold, so changes made through it show there at once.
TQZBaseClientDevicePtr TQZDeviceManagerControlCenterItem::FindDevice(const TGUID& deviceID) const {
    for (const auto& device : AllDevices)
        if (device->DeviceID == deviceID) return device;
    return nullptr;
}

// For two devices and a null serverID the tree holds only "Devices" with two unnamed GUIDs.
// "ServerID" is left out entirely rather than sent as a null GUID.
IQZDataPtr TQZDeviceManagerControlCenterItem::BuildDevicesRequest(const TQZDeviceList& devices,
                                                                  const TGUID& serverID) {
    IQZDataPtr request = CreateQZData();
    if (!IsNullGUID(serverID)) request->SetGUID("ServerID", serverID);
    const IQZDataPtr list = request->SetNewQZData("Devices");
    for (const auto& device : devices)
        list->AddGUID(device->DeviceID);
    return request;
}

// ---------------------------------------------------------------------------------------------------------
// Loading and states

void TQZDeviceManagerControlCenterItem::AddDevice(const TQZBaseClientDevicePtr& device) {
    // Registered records which tab list holds the device. DropDevice and ApplyDeviceChanges choose
    // the list to remove from by this flag, so it may change only together with a move between the
    // lists. The ID is not checked for duplicates here, so a full load needs cleared lists.
    device->Registered = !IsNullGUID(device->ServerID);
    AllDevices.push_back(device);
    (device->Registered ? RegisteredDevices : UnregisteredDevices).push_back(device);
}

// Takes the device out of AllDevices, its tab list and the connect errors together; an ID that is
// not in AllDevices changes nothing.
void TQZDeviceManagerControlCenterItem::DropDevice(const TGUID& deviceID) {
    auto it = Find(AllDevices, deviceID);
    if (it == AllDevices.end()) return;
    // This copy keeps the device alive after the erase, which also invalidates the iterator;
    // Registered is still needed to pick the tab list.
    const TQZBaseClientDevicePtr device = *it;
    AllDevices.erase(it);
    Remove(device->Registered ? RegisteredDevices : UnregisteredDevices, deviceID);
    std::erase_if(m_connectErrors, [&](const auto& entry) { return entry.first == deviceID; });
}

// Appends to the lists without clearing them; RefreshDevices does that beforehand. A null answer
// adds nothing.
void TQZDeviceManagerControlCenterItem::LoadDevices(const IQZDataPtr& answer) {
    if (!answer) return;
    if (const IQZSiteConnectionPtr site = GetSiteConnection()) {
        try {
            m_siteID = site->GetSiteID();
        } catch (const std::exception& e) {
            DebugPrintException("Site of the devices: ", e); // a gone connection: the last known site
        }
    }
    const TGUID siteID = m_siteID;
    if (const IQZDataPtr records = FindQZData(*answer, "Devices")) {
        for (int32_t i = 0; i < records->GetCount(); ++i) {
            // Items that are no data tree, and records for which no device object can be made, are
            // passed over without stopping the load.
            if (records->GetDataTypeByIndex(i) != dtQZData) continue;
            TQZBaseClientDevicePtr device = CreateClientDevice(siteID, records->GetQZDataByIndex(i));
            if (device) AddDevice(device);
        }
    }
    // Has to follow the loop, because ReadStatus finds only devices that are already in
    // AllDevices.
    ReadStatus(answer);
}

// Edits a copy of the device's record and writes it back whole. Missing items are not treated
// alike: IP, Subnet and Gateway keep their old values, but without "Valid" Known becomes false,
// and without "TCPPort" the port becomes 0. A tree with "Valid" true and only "IP" under
// "IPAddress" thus replaces the IP, keeps the other two and zeroes the port.
void TQZDeviceManagerControlCenterItem::ApplyNetworkAddress(TQZBaseClientDevice& device, IQZData& address) {
    TQZDeviceNetworkAddress record = device.GetNetworkAddress();
    record.Known = address.GetBoolean("Valid", false);
    record.AddressType = StringToDeviceNetworkAddressType(address.GetString("AddressType", ""));
    if (const IQZDataPtr ip = FindQZData(address, "IPAddress")) {
        // Only the values present replace the record's (an absent one is not read as an address).
        for (auto [name, text] : {std::pair{"IP", &record.IP}, std::pair{"Subnet", &record.Subnet},
                                  std::pair{"Gateway", &record.Gateway}})
            if (ip->Exists(name)) *text = IPToString(uint32_t(ip->GetInteger(name, 0)));
    }
    record.TCPPort = address.GetInteger("TCPPort", 0);
    device.SetNetworkAddress(record);
}

// Walks two levels below "Status": groups, then entries whose names are device GUIDs and whose
// values are status trees. Group names are not looked at, and when several groups mention a device
// their values are applied in order, the later ones winning.
void TQZDeviceManagerControlCenterItem::ReadStatus(const IQZDataPtr& answer) {
    if (!answer) return;
    const IQZDataPtr groups = FindQZData(*answer, "Status");
    if (!groups) return;
    for (int32_t g = 0; g < groups->GetCount(); ++g) {
        if (groups->GetDataTypeByIndex(g) != dtQZData) continue;
        const IQZDataPtr group = groups->GetQZDataByIndex(g);
        for (int32_t i = 0; i < group->GetCount(); ++i) {
            TGUID deviceID;
            if (!TryStrToGUID(group->GetName(i), deviceID)) {
                DebugPrint("Device status of no device ignored: " + group->GetName(i));
                continue;
            }
            const TQZBaseClientDevicePtr device = FindDevice(deviceID);
            // A well-formed ID that is not in AllDevices is skipped without a log line; only names
            // that are no GUID are logged.
            if (!device || group->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr status = group->GetQZDataByIndex(i);
            // The connect error is read only along with a "DeviceStatus". If "ConnectError" is
            // then absent, the default 0 stores dceNoError and so clears an earlier failure. A
            // missing "ServerInfo", by contrast, leaves the server values from the last read.
            if (status->Exists("DeviceStatus")) {
                device->DeviceStatus = TQZDeviceStatus(ReadEnumDeviceManagerControlCenterItem(
                    *status, "DeviceStatus", TypeInfo_DeviceStatus, 0));
                SetConnectError(*device, uint8_t(ReadEnumDeviceManagerControlCenterItem(
                                             *status, "ConnectError", TypeInfo_DeviceConnectError, 0)));
                if (const IQZDataPtr info = FindQZData(*status, "ServerInfo")) {
                    device->ServerInfoServerID = info->GetGUID("ServerID", GUID_NULL);
                    device->ServerName = info->GetString("ServerName", "");
                    device->ServerIP = info->GetString("ServerIP", "");
                    device->ServerTCPPort = info->GetInteger("ServerTCP", 0);
                }
            }
            // Each part of a status is optional, and a missing part leaves the device's values
            // alone. Inside a "TCPStatus" that is present, however, missing items reset their
            // fields to 0.
            if (const IQZDataPtr tcp = FindQZData(*status, "TCPStatus")) {
                device->TCPStatus = TQZDeviceTCPStatus(
                    ReadEnumDeviceManagerControlCenterItem(*tcp, "Status", TypeInfo_DeviceTCPStatus, 0));
                device->AttemptCount = uint32_t(tcp->GetInteger("AttemptCount", 0));
                device->ReconnectSeconds = tcp->GetInteger("WaitInSeconds", 0);
            }
            const IQZDataPtr address = FindQZData(*status, "NetworkAddress");
            if (address) ApplyNetworkAddress(*device, *address);
            if (status->Exists("UDPStatus")) {
                device->UDPStatus = TQZDeviceUDPStatus(ReadEnumDeviceManagerControlCenterItem(
                    *status, "UDPStatus", TypeInfo_DeviceUDPStatus, 0));
                if (address) ApplyNetworkAddress(*device, *address);
            }
        }
    }
}

// Updates devices in place and then reads the status, so a dropped device's status entry finds
// nothing. The page's counts and the sort order are left alone: a device that moves stands at the
// end of its new list until the next sort.
void TQZDeviceManagerControlCenterItem::ApplyDeviceChanges(const IQZDataPtr& answer, bool changed) {
    if (!answer) return;
    if (changed) {
        if (const IQZDataPtr records = FindQZData(*answer, "Changed")) {
            for (int32_t i = 0; i < records->GetCount(); ++i) {
                if (records->GetDataTypeByIndex(i) != dtQZData) continue;
                const IQZDataPtr record = records->GetQZDataByIndex(i);
                TGUID deviceID;
                {
                    // A throwaway device is built only to learn the record's DeviceID, so no site
                    // ID is needed for it. The changes themselves go into the existing object
                    // below.
                    const TQZBaseClientDevicePtr probe = CreateClientDevice(GUID_NULL, record);
                    if (!probe) continue;
                    deviceID = probe->DeviceID;
                }
                const TQZBaseClientDevicePtr device = FindDevice(deviceID);
                if (!device) {
                    // Not in the list: the server changed a device this page has not loaded.
                    DebugPrint("Changed record of an unknown device ignored: " + GUIDToName(deviceID));
                    continue;
                }
                // Loading into the existing object keeps every pointer to it valid, including
                // those in the tab lists.
                device->LoadFromQZData(*record, false);
                // The freshly loaded ServerID decides the list. If it has become null while
                // Registered is still true, the device leaves RegisteredDevices and is appended to
                // UnregisteredDevices.
                const bool registered = !IsNullGUID(device->ServerID);
                if (registered != device->Registered) {
                    // Must run before Registered is overwritten, as the old flag tells which list
                    // still holds the device.
                    Remove(device->Registered ? RegisteredDevices : UnregisteredDevices, deviceID);
                    device->Registered = registered;
                    (registered ? RegisteredDevices : UnregisteredDevices).push_back(device);
                }
            }
        }
    } else if (const IQZDataPtr gone = FindQZData(*answer, "Uninstalled")) {
        // Without an "Uninstalled" list no device is dropped, and the answer serves only for its
        // status.
        for (const TGUID& id : ReadGUIDList(*gone))
            DropDevice(id);
    }
    ReadStatus(answer);
}

// Connect errors are keyed by DeviceID and go with the devices. The sort kind, its direction and
// m_siteID stay, so a reload can restore the order.
void TQZDeviceManagerControlCenterItem::ClearDevices() {
    RegisteredDevices.clear();
    UnregisteredDevices.clear();
    AllDevices.clear();
    m_connectErrors.clear();
}

void TQZDeviceManagerControlCenterItem::RemoveDevices(const TQZDeviceList& devices) {
    // The IDs are copied first because the argument may be one of the item's own lists, for
    // example RegisteredDevices, which DropDevice shortens while it works.
    std::vector<TGUID> ids;
    for (const auto& device : devices)
        ids.push_back(device->DeviceID);
    for (const TGUID& id : ids)
        DropDevice(id);
}

// A device without an entry and one stored with dceNoError give the same result.
uint8_t TQZDeviceManagerControlCenterItem::GetConnectError(const TQZBaseClientDevice& device) const {
    for (const auto& [id, error] : m_connectErrors)
        if (id == device.DeviceID) return error;
    return dceNoError;
}

void TQZDeviceManagerControlCenterItem::SetConnectError(const TQZBaseClientDevice& device,
                                                        uint8_t connectError) {
    // Replacing an existing entry keeps at most one per device, which GetConnectError relies on
    // when it returns the first match.
    for (auto& entry : m_connectErrors)
        if (entry.first == device.DeviceID) {
            entry.second = connectError;
            return;
        }
    m_connectErrors.emplace_back(device.DeviceID, connectError);
}

void TQZDeviceManagerControlCenterItem::GetConnectErrorText(const TQZBaseClientDevice& device,
                                                            std::string& text) const {
    // The server values come from the device's last "ServerInfo", not from its ServerID.
    text =
        ConnectErrorText(GetConnectError(device), device.ServerName, device.ServerIP, device.ServerTCPPort);
}

std::string TQZDeviceManagerControlCenterItem::GetConnectErrorText(const TQZBaseClientDevice& device) const {
    std::string text;
    GetConnectErrorText(device, text);
    return text;
}

// ---------------------------------------------------------------------------------------------------------
// Sorting

std::string TQZDeviceManagerControlCenterItem::RegisteredToText(const TQZBaseClientDevice& device) {
    // A null MAC yields "?" before the server is looked at; a device that reports no server yields
    // empty text. Otherwise the name is followed by address and port in brackets.
    if (IsNullMACAddress(device.MAC)) return "?";
    if (IsNullGUID(device.ServerInfoServerID)) return {};
    return device.ServerName + " (" + device.ServerIP + ":" + std::to_string(device.ServerTCPPort) + ")";
}

// Compares by the rules of the default locale, not by byte values. Numeric mode is not switched
// on, so of two texts differing only in their ending, one ending in 10 comes before one ending in
// 9.
int32_t TQZDeviceManagerControlCenterItem::CompareText(const std::string& a, const std::string& b) {
    return m_collator.compare(QString::fromStdString(a), QString::fromStdString(b));
}

int32_t TQZDeviceManagerControlCenterItem::CompareDevices(uint8_t kind, TQZBaseClientDevice& a,
                                                          TQZBaseClientDevice& b) {
    // Fetched anew for each comparison; without a connection all server names are empty, so the
    // two server kinds treat all devices as equal.
    const IQZSiteConnectionPtr site = GetSiteConnection();
    // An unregistered device has no server, and a server the site does not know has no name: both compare as
    // empty text (the connection raises for them).
    auto serverName = [&](const TGUID& id) {
        if (!site || IsNullGUID(id)) return std::string();
        try {
            return site->GetServerName(id);
        } catch (const std::exception& e) {
            DebugPrintException("Server name for sorting: ", e);
            return std::string();
        }
    };
    switch (kind) {
    case dskMAC:
        // The first differing element decides. If two addresses agree at index 0 and hold 26 and
        // 27 at index 1, the result is -1 whatever follows.
        for (size_t i = 0; i < a.MAC.size(); ++i)
            if (a.MAC[i] != b.MAC[i]) return a.MAC[i] < b.MAC[i] ? -1 : 1;
        return 0;
    case dskNetworkAddress:
        // The column numbers are those of GetColumnText: 0 state, 1 product name, 2 network
        // address. Sorting by these kinds follows the displayed text, not the value behind it.
        return CompareText(a.GetColumnText(2), b.GetColumnText(2));
    case dskServer:
        return CompareText(serverName(a.ServerID), serverName(b.ServerID));
    case dskCurrentServer:
        return CompareText(serverName(a.CurrentServerID), serverName(b.CurrentServerID));
    case dskState:
        return CompareText(a.GetColumnText(0), b.GetColumnText(0));
    case dskProductName:
        return CompareText(a.GetColumnText(1), b.GetColumnText(1));
    case dskName:
        return CompareText(a.Name, b.Name);
    case dskDescription:
        return CompareText(a.Description, b.Description);
    case dskRegisteredTo:
        return CompareText(RegisteredToText(a), RegisteredToText(b));
    case dskFailure:
        return CompareText(GetConnectErrorText(a), GetConnectErrorText(b));
    default:
        return 0;
    }
}

// Sorts the inclusive range left..right in place by partitioning around a middle element; the
// range must not be empty. Keys C, A, B take pivot A: C and A swap, giving A, C, B. The remaining
// range 1..2 takes pivot C and swaps again, giving A, B, C. Devices that compare as equal may
// change places.
void TQZDeviceManagerControlCenterItem::QuickSort(TQZDeviceList& list, int32_t left, int32_t right,
                                                  uint8_t kind, bool ascending) {
    // Descending order reuses the same comparison with its sign turned.
    const int32_t sign = ascending ? 1 : -1;
    int32_t i;
    do {
        i = left;
        int32_t j = right;
        // Holds the device, not its index: a swap may move the pivot to another position while the
        // scans still compare against it.
        const TQZBaseClientDevicePtr pivot = list[size_t((left + right) / 2)];
        do {
            // The scans have no bounds check. They stop at an element equal to the pivot or at one
            // already swapped, so CompareDevices must return 0 for a device against itself and
            // stay consistent during the sort.
            while (sign * CompareDevices(kind, *list[size_t(i)], *pivot) < 0)
                ++i;
            while (sign * CompareDevices(kind, *list[size_t(j)], *pivot) > 0)
                --j;
            if (i <= j) {
                // When both scans meet on one element there is nothing to swap, but the indexes
                // must still pass each other to end the loop.
                if (i != j) {
                    std::swap(list[size_t(i)], list[size_t(j)]);
                    // TrackedIndex follows its device: if it is 2 and positions 2 and 5 are
                    // swapped, it becomes 5. Its initial value -1 matches no position.
                    if (TrackedIndex == i)
                        TrackedIndex = j;
                    else if (TrackedIndex == j)
                        TrackedIndex = i;
                }
                ++i;
                --j;
            }
        } while (i <= j);
        // Only the left part is sorted by recursion; the outer loop carries on with the right
        // part, starting at i.
        if (left < j) QuickSort(list, left, j, kind, ascending);
        left = i;
    } while (i < right);
}

void TQZDeviceManagerControlCenterItem::SortDevices(uint8_t kind) {
    // Asking for the current kind again turns the direction, and a new kind starts ascending. From
    // the initial state, name, name, state gives ascending, descending, ascending.
    SortAscending = kind == SortKind ? !SortAscending : true;
    SortKind = kind;
    if (kind == dskNone || kind > dskFailure) return; // no comparison: the order stays
    // Only the current tab's list is sorted. Kind and direction are already stored by now, even if
    // the tab has no list or the list is empty.
    TQZDeviceList* list = GetTabDevices();
    if (!list || list->empty()) return;
    QuickSort(*list, 0, int32_t(list->size()) - 1, kind, SortAscending);
}

void TQZDeviceManagerControlCenterItem::Resort() {
    // SortDevices turns the direction because the kind is unchanged, so turning it here first
    // cancels that out: true becomes false, then true again, and the list is sorted as before.
    SortAscending = !SortAscending;
    SortDevices(SortKind);
}

// ---------------------------------------------------------------------------------------------------------
// Calls

IQZSiteConnectionPtr TQZDeviceManagerControlCenterItem::ConnectionChecked() {
    const IQZSiteConnectionPtr site = GetSiteConnection();
    // Stricter than Call, which only requires that a connection object exists: this one must also
    // report being connected.
    if (!site || !site->IsConnected()) throw EQZSiteConnection("Client disconnected.");
    return site;
}

IQZDataPtr TQZDeviceManagerControlCenterItem::Call(const std::string& procName, const IQZDataPtr& data,
                                                   int32_t timeout, bool compressed) {
    // Failures of the server call are not caught here; each public method decides whether to show,
    // log or pass them on. The timeout is in seconds.
    const IQZSiteConnectionPtr site = GetSiteConnection();
    if (!site) throw EQZSiteConnection("Client disconnected.");
    return compressed
               ? site->CallComponentProcCompressed(kComponentDeviceManagerControlCenterItem, procName, data,
                                                   timeout)
               : site->CallComponentProc(kComponentDeviceManagerControlCenterItem, procName, data, timeout);
}

void TQZDeviceManagerControlCenterItem::RefreshDevices(const IQZDataPtr& answer) {
    IQZDataPtr list = answer;
    if (!list) {
        // Both the check and the call may raise, and they stand before ClearDevices so that the
        // old lists survive a failed read.
        ConnectionChecked();
        list = Call("GetDeviceList", nullptr, kDeviceManagerTimeout, true);
    }
    // The order matters: old devices go before new ones are added, since loading does not look for
    // duplicates, and the counts and the sort need the filled lists.
    ClearDevices();
    LoadDevices(list);
    if (m_page) m_page->UpdateDeviceCounts();
    Resort();
}

void TQZDeviceManagerControlCenterItem::ScanDevices(const std::string& password) {
    try {
        ScanDevicesRaising(password);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterItem::ScanDevicesRaising(const std::string& password) {
    // Cleared before the call, unlike in RefreshDevices, so the lists stay empty if the scan
    // fails.
    ClearDevices();
    IQZDataPtr request = CreateQZData();
    request->SetBoolean("RetryForLostDevices", true);
    // The server receives the result of TQZSHA1::Hash instead of the typed text;
    // ChangeDevicePasswords passes both of its passwords through the same function.
    request->SetString("Password", TQZSHA1::Hash(password));
    // If the scan returns a null answer, RefreshDevices takes that as no answer given and fetches
    // the device list itself.
    RefreshDevices(Call("Scan", request, kDeviceManagerTimeout));
}

// The requested serverID is not written to the devices here. A device changes lists only when the
// answer's "Changed" record carries its new ServerID.
void TQZDeviceManagerControlCenterItem::RegisterDevices(const TQZDeviceList& devices, const TGUID& serverID) {
    try {
        ApplyDeviceChanges(
            Call("RegisterDevice", BuildDevicesRequest(devices, serverID), kDeviceManagerTimeout), true);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterItem::UnregisterDevices(const TQZDeviceList& devices) {
    try {
        // The request has no "ServerID", as BuildDevicesRequest gets its null default. Returned
        // records with a null ServerID move the devices to UnregisteredDevices.
        ApplyDeviceChanges(Call("UnregisterDevice", BuildDevicesRequest(devices), kDeviceManagerTimeout),
                           true);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterItem::UninstallDevices(const TQZDeviceList& devices) {
    try {
        // The answer is not read: once the call returns without an exception, all the devices
        // passed in are dropped locally.
        Call("UninstallDevice", BuildDevicesRequest(devices), kDeviceManagerTimeout);
        RemoveDevices(devices);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterItem::ForceConnectDevices(const TQZDeviceList& devices) {
    try {
        // With false, "Changed" records are ignored; only "Uninstalled" IDs and the status are
        // applied.
        ApplyDeviceChanges(Call("ForceConnect", BuildDevicesRequest(devices), kDeviceManagerTimeout), false);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterItem::RebootDevices(const TQZDeviceList& devices) {
    try {
        ApplyDeviceChanges(Call("Reboot", BuildDevicesRequest(devices), kDeviceManagerTimeout), false);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterItem::SetDevicesEnabled(const IQZDataPtr& request) {
    // The flags are taken from the answer and not from the request, so a device that the answer
    // does not mention keeps its Enabled value.
    const IQZDataPtr answer = Call("SetDeviceEnabled", request, kDeviceManagerTimeout);
    if (!answer) return;
    if (const IQZDataPtr enabled = FindQZData(*answer, "Enabled")) {
        for (int32_t i = 0; i < enabled->GetCount(); ++i) {
            TGUID deviceID;
            // An entry name that is no GUID and one that matches no loaded device both end as
            // nullptr and are logged below.
            const TQZBaseClientDevicePtr device =
                TryStrToGUID(enabled->GetName(i), deviceID) ? FindDevice(deviceID) : nullptr;
            if (!device || enabled->GetDataTypeByIndex(i) != dtBoolean) {
                DebugPrint("Enabled entry of an unknown device ignored: " + enabled->GetName(i));
                continue;
            }
            device->Enabled = enabled->GetBooleanByIndex(i);
        }
    }
    ReadStatus(answer);
}

void TQZDeviceManagerControlCenterItem::SetDevicesLocked(const TQZDeviceList& devices, bool locked) {
    try {
        IQZDataPtr request = CreateQZData();
        // Here "Devices" holds named booleans, one per device GUID, instead of the unnamed GUIDs
        // that BuildDevicesRequest writes.
        const IQZDataPtr list = request->SetNewQZData("Devices");
        for (const auto& device : devices)
            list->SetBoolean(GUIDToName(device->DeviceID), locked);
        // The local flags follow only after this call has returned, so an exception leaves all of
        // them unchanged. The answer is not read, and success is taken to cover the whole list.
        Call("SetDeviceLocked", request, kDeviceManagerTimeout);
        for (const auto& device : devices)
            device->Locked = locked;
    } catch (const std::exception& e) {
        DebugPrintException("SetDevicesLocked: ", e);
        ShowError("An error ocurred during locking/unlocking devices...");
    }
}

void TQZDeviceManagerControlCenterItem::ChangeDevicePasswords(const TQZDeviceList& devices,
                                                              const std::string& oldPassword,
                                                              const std::string& newPassword) {
    try {
        IQZDataPtr request = CreateQZData();
        request->SetString("OldPassword", TQZSHA1::Hash(oldPassword));
        request->SetString("NewPassword", TQZSHA1::Hash(newPassword));
        // This call names its list "DeviceIDs", not "Devices", so BuildDevicesRequest does not
        // fit.
        const IQZDataPtr ids = request->SetNewQZData("DeviceIDs");
        for (const auto& device : devices)
            ids->AddGUID(device->DeviceID);
        const IQZDataPtr answer = Call("ChangePassword", request, kDeviceManagerTimeout);
        // Stays empty when the answer is null or has no "ChangedDeviceIDs"; every device then
        // counts as failed.
        std::vector<TGUID> changed;
        if (answer)
            if (const IQZDataPtr list = FindQZData(*answer, "ChangedDeviceIDs"))
                changed = ReadGUIDList(*list);
        // Collects the devices missing from the confirmed IDs, one name per line. With three
        // devices and two confirmed, the box lists the third; with all confirmed, no box appears.
        std::string failed;
        for (const auto& device : devices)
            if (std::find(changed.begin(), changed.end(), device->DeviceID) == changed.end())
                failed += "\n " + device->Name;
        if (!failed.empty()) ShowError("The following device's password cannot be set: \n" + failed);
    } catch (const std::exception& e) {
        DebugPrintException("ChangeDevicePasswords: ", e);
        ShowError("An error occurred, during changes passwords...");
    }
}

IQZDataPtr TQZDeviceManagerControlCenterItem::UpdateFirmware(const TQZDeviceList& devices,
                                                             const IQZDataPtr& firmware) {
    try {
        IQZDataPtr request = BuildDevicesRequest(devices);
        // "Firmware" is always present in the request; a null argument becomes an empty tree.
        request->SetQZData("Firmware", firmware ? firmware : CreateQZData());
        // One call covers all devices, so the wait grows with their number: three devices give 3 *
        // 360 = 1080 seconds.
        return Call("UpdateFirmware", request, kFirmwareUpdateTimeoutPerDevice * int32_t(devices.size()));
    } catch (const std::exception& e) {
        DebugPrintException("UpdateFirmware: ", e);
        // The bare throw passes on the original exception with its type, so the caller can still
        // tell failures apart.
        throw;
    }
}

void TQZDeviceManagerControlCenterItem::SaveDevice(TQZBaseClientDevice& device) {
    const std::string procName = device.DeviceClass == kQZDefaultDeviceClass ? "SetDevice" : "SetDeviceData";
    // The returned "Changed" record is loaded into the listed device with the same ID, so the
    // client ends up with the values the server sent back.
    ApplyDeviceChanges(Call(procName, device.SaveChangesToQZData(), kDeviceSaveTimeout), true);
}

void TQZDeviceManagerControlCenterItem::SendSetDevice(const IQZDataPtr& request) {
    ApplyDeviceChanges(Call("SetDevice", request, kDeviceSaveTimeout), true);
}

// ---------------------------------------------------------------------------------------------------------
// Item hooks

void TQZDeviceManagerControlCenterItem::BeforeActivate() {
    // Handlers are tried in order, so the one for a cancelled read has to stand before the general
    // one; otherwise a cancel would only be logged.
    try {
        RefreshDevices();
    } catch (const EQZUserCancelled& e) {
        // The operator cancelled the read: the page says so, and the lists from before stay.
        ShowException(e);
    } catch (const std::exception& e) {
        // The lists from before stay: they are cleared only once an answer has arrived.
        DebugPrintException("Loading devices: ", e);
    }
    // Runs after a failed load as well, since both handlers end the exception; the page is then
    // set up from the lists as they are.
    if (m_page) m_page->SetUpPage();
}

void TQZDeviceManagerControlCenterItem::AfterActivate() {
    if (m_page) m_page->AfterActivation();
}

void TQZDeviceManagerControlCenterItem::BeforeDeactivate() {
    TQZControlCenterItem::BeforeDeactivate();
    if (m_page) m_page->CloseDevicePage();
}

void TQZDeviceManagerControlCenterItem::AfterDeactivate() {
    // The two camera refreshes have separate handlers, so a failure in the first neither prevents
    // the second nor the base class call at the end.
    try {
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr()) registry->RefreshCameras();
    } catch (const std::exception& e) {
        DebugPrintException("Refreshing cameras: ", e);
    }
    try {
        if (const IQZSiteConnectionPtr site = GetSiteConnection())
            if (const auto cameras = GetCameraManager(site)) cameras->LoadCameras();
    } catch (const std::exception& e) {
        DebugPrintException("Reloading cameras: ", e);
    }
    TQZControlCenterItem::AfterDeactivate();
}

// ---------------------------------------------------------------------------------------------------------

TQZDeviceManagerControlCenterItemPtr CreateDeviceManagerItem() {
    auto* host = new QWidget();
    host->setObjectName("DeviceManagerPage");
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    (new TQZImageList(host, QStringLiteral("CCIImageList")))
        ->Add(host->style()->standardIcon(QStyle::SP_DriveNetIcon));
    auto item = std::make_shared<TQZDeviceManagerControlCenterItem>(host);
    // The frame gets a reference to the item and must not outlive it. The host is its Qt parent
    // and would otherwise decide when it is deleted.
    auto* frame = new TQZDeviceManagerControlCenterFrame(*item, host);
    layout->addWidget(frame);
    // Lets the item's destructor delete the frame while the item still exists. If the host goes
    // first, the stored QPointer simply becomes null.
    item->AdoptFrame(frame);
    return item;
}

TQZDeviceManagerControlCenterItemPtr RegisterDeviceManagerItem(IQZControlCenter& centre) {
    auto item = CreateDeviceManagerItem();
    centre.RegisterItemWithRight(item, "Devices", "Devices", item->GetImageList(), 0,
                                 "AllAccess/DeviceMgr/Devices/View");
    return item;
}

void RegisterQZDeviceManagerControlCenterItem(IQZControlCenter& centre) {
    // The returned pointer is dropped, so the item lives on only through references taken during
    // registration.
    RegisterDeviceManagerItem(centre);
}
