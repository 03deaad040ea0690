/*
 * Plays the "DeviceManager" side of a test server, answering its procedures with made-up device
 * records and statuses. Configuration, changes made by earlier requests and the log of requests
 * sit in members guarded by m_lock. Administration handlers first pass through Enter, which logs
 * the call and can delay, hold or refuse it; they then store their changes and build the answer,
 * in many cases from ListedDevices, which lays the stored changes over freshly built records. The
 * listing code takes m_lock itself, so it has to be called with the lock released. A separate
 * function at the end writes firmware files for tests.
 */
#include "testserver/QZTestDevices.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <arpa/inet.h>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZIPv4.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "testserver/QZTestCompression.h"

namespace {

bool InDeviceList(const std::vector<TGUID>& ids, const TGUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

TQZTestDeviceManager::TQZTestDeviceManager(std::vector<TQZTestCamera> cameras)
    : m_cameras(std::move(cameras)) {}

// The registered procedures capture this, so the manager has to stay alive, at the same address,
// for as long as the server can still call them.
void TQZTestDeviceManager::Register(TQZTestServer& server) {
    // GetDeviceList is registered apart from the administration procedures because it does not go
    // through Enter: its calls are not logged, and SetDelay, SetHold and SetFailing have no effect
    // on it.
    server.RegisterProcedure("DeviceManager", "GetDeviceList",
                             [this](const IQZDataPtr& data) { return GetDeviceList(data); });
    RegisterAdministration(server);
}

// Builds a complete record for one configured camera from scratch on each call, so callers may
// modify the result freely. It locks m_lock itself to read m_omitSubDevices and must not be called
// while that lock is held.
IQZDataPtr TQZTestDeviceManager::DeviceRecord(const TQZTestCamera& camera) const {
    // The last byte of the device ID numbers the device, and the addresses derive from it. A
    // DeviceID ending in 3 gives the MAC 00:1A:2B:3C:4D:03 and the external TCP port 9003, so
    // cameras whose IDs end in the same byte would share both.
    const int32_t n = camera.DeviceID.D4[7];
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", camera.DeviceID);
    record->SetString("Name", camera.Name + " encoder");
    record->SetString("Description", "Encoder of " + camera.Name);
    record->SetString("DeviceClass", "QuorvaneEncoder");
    const TMACAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, uint8_t(n)};
    record->SetInt64("MAC", MACAddressToInt64(mac));
    record->SetString("MACToString", MACAddressToString(mac));
    record->SetBoolean("Enabled", camera.Enabled);
    record->SetBoolean("Locked", false);
    // Both server fields start out equal. ListedDevices also overwrites them as a pair when a
    // registration changes, so a listed device does not show two different servers.
    record->SetGUID("ServerID", camera.ServerID);
    record->SetGUID("CurrentServerID", camera.ServerID);
    record->SetString("Password", kQZTestDevicePassword);
    record->SetNewQZData("Device")->SetString("ProductName", camera.ProductName.empty() ? "QZ-Encoder 1"
                                                                                        : camera.ProductName);
    const IQZDataPtr external = record->SetNewQZData("ExternalAddress");
    external->SetBoolean("Enabled", false);
    external->SetBoolean("UseStaticIP", false);
    external->SetString("IP", "127.0.0.1");
    external->SetInteger("TCPPort", 9000 + n);
    const IQZDataPtr info = record->SetNewQZData("ServerInfo");
    info->SetGUID("ServerID", camera.ServerID);
    info->SetString("ServerName", "Test server");
    info->SetString("ServerIP", "127.0.0.1");
    info->SetInteger("ServerTCP", 53540);
    std::lock_guard<std::mutex> guard(m_lock);
    // With the flag set, the whole DeviceSubDevices element is absent, which differs from the
    // normal case where Alarms and IOs are present but empty.
    if (!m_omitSubDevices) {
        const IQZDataPtr subDevices = record->SetNewQZData("DeviceSubDevices");
        IQZDataPtr entry;
        // AddNewQZData hands the new list element back through its argument, so entry points into
        // the record from here on and the two sets below fill it in place.
        subDevices->SetNewQZData("Cameras")->AddNewQZData(entry);
        entry->SetGUID("SubDeviceID", camera.CameraID);
        entry->SetBoolean("Enabled", camera.Enabled);
        subDevices->SetNewQZData("Alarms");
        subDevices->SetNewQZData("IOs");
    }
    return record;
}

IQZDataPtr TQZTestDeviceManager::DeviceStatus(int32_t n) {
    IQZDataPtr status = CreateQZData();
    status->SetString("DeviceStatus", "dsOnline");
    const IQZDataPtr tcp = status->SetNewQZData("TCPStatus");
    tcp->SetString("Status", "dtsConnected");
    tcp->SetInteger("AttemptCount", 1);
    tcp->SetInteger("WaitInSeconds", 0);
    const IQZDataPtr address = status->SetNewQZData("NetworkAddress");
    address->SetBoolean("Valid", true);
    const IQZDataPtr ip = address->SetNewQZData("IPAddress");
    // The address is a 32-bit unsigned number while the field is a signed integer; the cast keeps
    // the bit pattern, so addresses with the top bit set are stored as negative values.
    ip->SetInteger("IP", int32_t(IPToCardinal("10.0.0." + std::to_string(n))));
    ip->SetInteger("Subnet", int32_t(IPToCardinal("255.255.255.0")));
    ip->SetInteger("Gateway", int32_t(IPToCardinal("10.0.0.254")));
    address->SetInteger("TCPPort", 8000 + n);
    return status;
}

// Builds the full list like ListAnswer, but can add deliberately odd entries for clients to cope
// with, has an "Entries" status group even when there is nothing to put in it, and hands its
// result to CompressTestAnswer together with the request.
IQZDataPtr TQZTestDeviceManager::GetDeviceList(const IQZDataPtr& data) {
    TQZTestCamera first;
    bool unknownDevice, malformedName, badRecord, haveCamera;
    {
        // The switches are copied here and the lock is dropped before the answer is built, because
        // DeviceRecord and ListedDevices lock m_lock again and a std::mutex cannot be locked twice
        // by one thread.
        std::lock_guard<std::mutex> guard(m_lock);
        haveCamera = !m_cameras.empty();
        if (haveCamera) first = m_cameras.front();
        unknownDevice = m_unknownDeviceStatus;
        malformedName = m_malformedStatusName;
        badRecord = m_badRecord;
    }
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr devices = answer->SetNewQZData("Devices");
    const IQZDataPtr groups = answer->SetNewQZData("Status");
    const IQZDataPtr entries = groups->SetNewQZData("Entries");
    // The bad record comes first in Devices, so a reader that gives up on it would miss the good
    // ones that follow. It is modelled on the first camera, so with no cameras the switch has no
    // effect.
    if (badRecord && haveCamera) {
        IQZDataPtr bad = DeviceRecord(first);
        // A device ID of its own keeps the bad record from being taken for a second copy of the
        // camera it was modelled on.
        bad->SetGUID("DeviceID", TestCameraDeviceID(77));
        // Puts nested data under Name, where the other records have a string.
        bad->SetNewQZData("Name");
        devices->AddQZData(bad);
    }
    for (const TListed& listed : ListedDevices()) {
        devices->AddQZData(listed.Record);
        // A device without status still appears in Devices; it just has no entry in any status
        // group.
        if (!listed.Status) continue;
        IQZDataPtr group = listed.Group == "Entries" ? entries : nullptr;
        if (!group) {
            // Groups other than "Entries" are created when the first device needs them and found
            // by name afterwards. With the extra devices on, device 1 creates "Discovered", and
            // devices 2 and 3 are added to it.
            const int32_t index = groups->IndexOfName(listed.Group);
            group = index >= 0 ? groups->GetQZDataByIndex(index) : groups->SetNewQZData(listed.Group);
        }
        group->SetQZData(GUIDToName(listed.Record->GetGUID("DeviceID", GUID_NULL)), listed.Status);
    }
    if (unknownDevice) entries->SetQZData(GUIDToName(kQZTestUnknownDeviceID), DeviceStatus(99));
    // The names in a status group are otherwise device IDs as text; this one cannot be read as an
    // ID, although the status under it is well formed.
    if (malformedName) entries->SetQZData("not a GUID", DeviceStatus(98));
    return CompressTestAnswer(data, answer);
}

// ---------------------------------------------------------------------------------------------------------
// Device administration

TGUID TQZTestDeviceManager::ExtraDeviceID(int32_t n) {
    // The number goes into the last byte, so extra devices 1 to 6 get distinct, predictable IDs
    // that a test can compute without asking the server.
    return TGUID{0x7E57DE40u, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n)}};
}

// Builds the record of one extra device. The number n must be 1 to 6, since it indexes kNames
// without a check; slot 0 is a filler that lets the numbers start at 1. For n = 3 the method locks
// m_lock, so callers must not hold it.
IQZDataPtr TQZTestDeviceManager::ExtraRecord(int32_t n) const {
    static const char* const kNames[] = {
        "", "Lobby camera", "Spare encoder", "Yard camera", "Gate stream", "Door camera", "Twin camera"};
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DeviceID", ExtraDeviceID(n));
    record->SetString("Name", kNames[n]);
    record->SetString("Description", std::string("Extra device ") + std::to_string(n));
    // Devices 4 and 5 name a class; the others have no DeviceClass element at all, so a reader has
    // to cope with its absence.
    if (n == 4) record->SetString("DeviceClass", "MulticastUDPStream");
    if (n == 5) record->SetString("DeviceClass", "Axis");
    // The twin carries the MAC of the registered "Yard camera".
    const uint8_t macByte = uint8_t(n == 6 ? 3 : n);
    // Devices 2 and 5 have no MAC element, which covers records that cannot be matched by hardware
    // address.
    if (n != 2 && n != 5)
        record->SetInt64("MAC", MACAddressToInt64(TMACAddress{0x00, 0x1A, 0x2B, 0x3C, 0x5E, macByte}));
    record->SetBoolean("Enabled", true);
    record->SetNewQZData("Device")->SetString("ProductName", n == 4   ? "Multicast stream"
                                                             : n == 5 ? "Axis P1448"
                                                                      : "QZ-Camera 2");
    if (n == 6) {
        const IQZDataPtr external = record->SetNewQZData("ExternalAddress");
        external->SetBoolean("Enabled", true);
        external->SetString("IP", "10.0.6.6");
        external->SetInteger("TCPPort", 53539);
    }
    // Device 3 is the one extra that is already registered. Its server is the first option server,
    // or else the server of the first camera; with neither, the ID keeps its default value.
    if (n == 3) {
        TGUID server;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_optionServers.empty())
                server = m_optionServers.front();
            else if (!m_cameras.empty())
                server = m_cameras.front().ServerID;
        }
        record->SetGUID("ServerID", server);
        record->SetGUID("CurrentServerID", server);
    }
    return record;
}

// Produces the current devices in a fixed order: cameras, extra devices, action devices, then
// installed ones. A second pass drops the uninstalled devices and applies the changes kept in
// m_states. Records are new or copied on each call, so the changes are laid over a clean base
// every time and callers may alter what they get.
std::vector<TQZTestDeviceManager::TListed> TQZTestDeviceManager::ListedDevices() const {
    std::vector<TQZTestCamera> cameras;
    std::vector<TGUID> leftOut, withoutStatus;
    std::map<std::string, TDeviceState> states;
    std::set<std::string> uninstalled;
    bool extras, actionDevices;
    {
        // Takes a snapshot of the settings and lets go of the lock, since DeviceRecord and
        // ExtraRecord below lock it themselves.
        std::lock_guard<std::mutex> guard(m_lock);
        actionDevices = m_actionDevices;
        cameras = m_cameras;
        leftOut = m_leftOut;
        withoutStatus = m_withoutStatus;
        states = m_states;
        uninstalled = m_uninstalled;
        extras = m_extraDevices;
    }
    std::vector<TListed> listed;
    for (const TQZTestCamera& camera : cameras) {
        // A left-out camera is missing from both the records and the statuses, whereas one in
        // withoutStatus keeps its record and loses just the status.
        if (InDeviceList(leftOut, camera.DeviceID)) continue;
        listed.push_back(
            {DeviceRecord(camera),
             InDeviceList(withoutStatus, camera.DeviceID) ? nullptr : DeviceStatus(camera.DeviceID.D4[7]),
             "Entries"});
    }
    if (extras) {
        for (int32_t n = 1; n <= 4; ++n) {
            // Stays null for device 4, which is therefore listed without a status; the branches
            // below give devices 1 to 3 one incomplete or unusual status each.
            IQZDataPtr status;
            if (n == 1) {
                status = CreateQZData();
                status->SetString("DeviceStatus", "dsSleeping");
                // The error name is one a client is not expected to know, next to otherwise usable
                // values, so it tests how unknown names are handled.
                status->SetString("ConnectError", "dceUnheardOf");
                status->SetString("UDPStatus", "dusOnline");
                const IQZDataPtr address = status->SetNewQZData("NetworkAddress");
                address->SetBoolean("Valid", true);
                address->SetString("AddressType", "dhcp");
                const IQZDataPtr ip = address->SetNewQZData("IPAddress");
                ip->SetInteger("IP", int32_t(IPToCardinal("192.168.7.21")));
                ip->SetInteger("Subnet", int32_t(IPToCardinal("255.255.255.0")));
                address->SetInteger("TCPPort", 53539);
            } else if (n == 2) {
                // Device 2 reports nothing but its UDP state, so neither DeviceStatus nor
                // NetworkAddress can be relied on to exist.
                status = CreateQZData();
                status->SetString("UDPStatus", "dusOffline");
            } else if (n == 3) {
                status = CreateQZData();
                status->SetString("DeviceStatus", "dsOffline");
                status->SetString("ConnectError", "dceAlreadyRegisteredToAnotherServer");
                // Device 3 is offline because another server holds it. The ServerInfo in its
                // status names that server, while its record names the one chosen in ExtraRecord,
                // so the two disagree on purpose.
                const IQZDataPtr info = status->SetNewQZData("ServerInfo");
                info->SetGUID("ServerID", TGUID{0x0DD5E4E4u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}});
                info->SetString("ServerName", "Old server");
                info->SetString("ServerIP", "10.9.9.9");
                info->SetInteger("ServerTCP", 53540);
                const IQZDataPtr tcp = status->SetNewQZData("TCPStatus");
                tcp->SetString("Status", "dtsConnecting");
                tcp->SetInteger("AttemptCount", 3);
            }
            listed.push_back({ExtraRecord(n), status, "Discovered"});
        }
        // Testing actionDevices in the loop condition skips the loop entirely when the switch is
        // off. Devices 5 and 6 are listed without a status.
        for (int32_t n = 5; actionDevices && n <= 6; ++n)
            listed.push_back({ExtraRecord(n), nullptr, "Discovered"});
    }
    {
        // The lock is taken again because m_installed is not part of the snapshot; nothing inside
        // this block calls a method that locks.
        std::lock_guard<std::mutex> guard(m_lock);
        for (const TListed& installed : m_installed) {
            TListed copy{CreateQZData(), nullptr, installed.Group};
            // Installed devices are kept between calls, so they are copied before use. The pass
            // below writes into the records and statuses, and without the copy those changes would
            // end up in m_installed for good.
            copy.Record->Assign(installed.Record);
            if (installed.Status) {
                copy.Status = CreateQZData();
                copy.Status->Assign(installed.Status);
            }
            listed.push_back(std::move(copy));
        }
    }
    std::vector<TListed> result;
    for (TListed& entry : listed) {
        const std::string id = GUIDToName(entry.Record->GetGUID("DeviceID", GUID_NULL));
        // Being uninstalled wins over any stored change: the device is dropped before its state is
        // looked up, and a later change to it does not bring it back.
        if (uninstalled.count(id)) continue;
        if (auto it = states.find(id); it != states.end()) {
            const TDeviceState& state = it->second;
            // The state fields are optional, so an unset one leaves the base record alone. A
            // ServerID set to GUID_NULL does count as set: that is how an unregistered device
            // loses the server its base record names.
            if (state.ServerID) {
                entry.Record->SetGUID("ServerID", *state.ServerID);
                entry.Record->SetGUID("CurrentServerID", *state.ServerID);
            }
            if (state.Enabled) entry.Record->SetBoolean("Enabled", *state.Enabled);
            if (state.Locked) entry.Record->SetBoolean("Locked", *state.Locked);
            if (state.Name) entry.Record->SetString("Name", *state.Name);
            if (state.Description) entry.Record->SetString("Description", *state.Description);
            if (state.Network) {
                // The address changes the device took, as its status reports them.
                if (!entry.Status) entry.Status = CreateQZData();
                IQZDataPtr address = FindQZData(entry.Status, "NetworkAddress");
                if (!address) address = entry.Status->SetNewQZData("NetworkAddress");
                address->SetBoolean("Valid", true);
                for (int32_t i = 0; i < state.Network->GetCount(); ++i) {
                    const std::string name = state.Network->GetName(i);
                    if (name == "IPAddress" && state.Network->GetDataTypeByIndex(i) == dtQZData)
                        address->SetQZData(name, state.Network->GetQZDataByIndex(i));
                    else if (name == "AddressType")
                        address->SetString(name, state.Network->GetStringByIndex(i));
                    else if (name == "TCPPort")
                        address->SetInteger(name, state.Network->GetIntegerByIndex(i));
                }
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// Builds the uncompressed answer with the current devices and their statuses, grouped by
// TListed::Group. A group exists only if some listed device has a status in it. The lock must be
// free, because ListedDevices takes it.
IQZDataPtr TQZTestDeviceManager::ListAnswer() const {
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr devices = answer->SetNewQZData("Devices");
    const IQZDataPtr groups = answer->SetNewQZData("Status");
    for (const TListed& listed : ListedDevices()) {
        devices->AddQZData(listed.Record);
        if (!listed.Status) continue;
        const int32_t index = groups->IndexOfName(listed.Group);
        const IQZDataPtr group =
            index >= 0 ? groups->GetQZDataByIndex(index) : groups->SetNewQZData(listed.Group);
        group->SetQZData(GUIDToName(listed.Record->GetGUID("DeviceID", GUID_NULL)), listed.Status);
    }
    return answer;
}

// Returns the records of the given devices as they stand after the change, so handlers call it
// once the new state is stored and the lock released. IDs that are not listed, for instance
// uninstalled ones, are left out without an error.
IQZDataPtr TQZTestDeviceManager::ChangedAnswer(const std::vector<TGUID>& deviceIDs) const {
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr changed = answer->SetNewQZData("Changed");
    const IQZDataPtr groups = answer->SetNewQZData("Status");
    // All statuses go into this one group, whatever group the devices have in the full list.
    const IQZDataPtr group = groups->SetNewQZData("Changed");
    for (const TListed& listed : ListedDevices()) {
        const TGUID id = listed.Record->GetGUID("DeviceID", GUID_NULL);
        if (!InDeviceList(deviceIDs, id)) continue;
        changed->AddQZData(listed.Record);
        if (listed.Status) group->SetQZData(GUIDToName(id), listed.Status);
    }
    bool unknown;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        unknown = m_unknownChanged;
    }
    // Adds a device the request did not ask about, under an ID and a server of its own and without
    // a status. The rest of its record is borrowed from extra device 1.
    if (unknown) {
        IQZDataPtr stranger = ExtraRecord(1);
        stranger->SetGUID("DeviceID", kUnknownChangedID);
        stranger->SetString("Name", "Stranger");
        stranger->SetGUID("ServerID", TGUID{0x0DD5E4E4u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}});
        changed->AddQZData(stranger);
    }
    return answer;
}

// Common entry of the administration procedures: logs the request, then applies the delay, hold
// and failure set for the procedure, in that order. It locks m_lock and releases it on return, so
// handlers call it before locking. The returned record is the one kept in the log, so it should
// only be read.
IQZDataPtr TQZTestDeviceManager::Enter(const std::string& procName, const IQZDataPtr& data) {
    IQZDataPtr request = CreateQZData();
    // A call without data is logged as an empty record, so handlers can read the result without
    // testing for null.
    if (data) request->Assign(data);
    std::unique_lock<std::mutex> guard(m_lock);
    // Logging comes before the delay, the hold and the refusal, so a test can see that a request
    // has arrived while it is still waiting, and refused requests are counted too.
    m_requests[procName].push_back(request);
    if (m_delayed.count(procName) && m_delayMs > 0) {
        const int32_t delayMs = m_delayMs;
        // The lock is released during the sleep so that other calls and the setters can go on; the
        // hold and failure sets are then read as they stand after the delay.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        guard.lock();
    }
    if (m_hold.count(procName)) {
        // The wait ends when the counter differs from this value, not on any wake-up, so spurious
        // wake-ups do not let the call through. After 60 seconds it goes on by itself, which keeps
        // a test that never calls ReleaseHeld from hanging for ever.
        const uint64_t releases = m_releases;
        m_releasedChanged.wait_for(guard, std::chrono::seconds(60), [&] { return m_releases != releases; });
    }
    // Checked last, so a call can be held first and then refused: SetFailing may be called while
    // it waits. The exception is thrown before the handler has changed any device state.
    if (m_failing.count(procName)) throw Exception("Device manager refused " + procName + ".");
    return request;
}

namespace {

// Collects the GUID entries of the named list. Entries of other types are skipped, and a missing
// list gives an empty result, so the handler then simply changes nothing.
std::vector<TGUID> RequestDevices(const IQZDataPtr& request, const char* name = "Devices") {
    std::vector<TGUID> ids;
    const IQZDataPtr list = FindQZData(request, name);
    if (!list) return ids;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID) ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// {DeviceID text: Boolean} entries.
std::vector<std::pair<std::string, bool>> RequestFlags(const IQZDataPtr& request) {
    std::vector<std::pair<std::string, bool>> flags;
    const IQZDataPtr list = FindQZData(request, "Devices");
    if (!list) return flags;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtBoolean)
            flags.emplace_back(list->GetName(i), list->GetBooleanByIndex(i));
    return flags;
}

} // namespace

// The handlers share one pattern: Enter first, then a short locked block that stores the change,
// then the answer. Where the answer comes from ListAnswer or ChangedAnswer, the locked block must
// have ended, or the thread would wait for its own lock.
void TQZTestDeviceManager::RegisterAdministration(TQZTestServer& server) {
    server.RegisterProcedure("DeviceManager", "Scan", [this](const IQZDataPtr& data) {
        // The returned request is not needed, but the call still has to be made so that the scan
        // is logged and can be delayed, held or refused. The answer is the full list, whatever the
        // request contains.
        Enter("Scan", data);
        return ListAnswer();
    });
    for (const char* proc : {"RegisterDevice", "UnregisterDevice"}) {
        const bool registering = std::string(proc) == "RegisterDevice";
        // Capturing proc as a pointer is enough, because it points to a string literal, which
        // outlives the loop and the handler.
        server.RegisterProcedure("DeviceManager", proc, [this, proc, registering](const IQZDataPtr& data) {
            const IQZDataPtr request = Enter(proc, data);
            const std::vector<TGUID> ids = RequestDevices(request);
            // Unregistering is stored as registering to the null GUID, so both procedures share
            // the code below.
            const TGUID serverID = registering ? request->GetGUID("ServerID", GUID_NULL) : GUID_NULL;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // An unregistrable device keeps its server when registered but still appears in
                // the answer, unchanged; the client can tell the failure only from the ServerID.
                // Unregistering ignores that list.
                for (const TGUID& id : ids)
                    if (!registering || !InDeviceList(m_unregistrable, id))
                        m_states[GUIDToName(id)].ServerID = serverID;
            }
            return ChangedAnswer(ids);
        });
    }
    server.RegisterProcedure("DeviceManager", "UninstallDevice", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Enter("UninstallDevice", data);
        std::lock_guard<std::mutex> guard(m_lock);
        // Uninstalling just marks the ID as hidden; the camera, extra or installed entry behind it
        // stays where it is.
        for (const TGUID& id : RequestDevices(request))
            m_uninstalled.insert(GUIDToName(id));
        return CreateQZData();
    });
    for (const char* proc : {"ForceConnect", "Reboot"}) {
        server.RegisterProcedure("DeviceManager", proc, [this, proc](const IQZDataPtr& data) {
            const IQZDataPtr request = Enter(proc, data);
            std::vector<TGUID> gone;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Only devices set through SetVanishing are affected: they are marked as
                // uninstalled and reported. For the others the call changes nothing and simply
                // returns the current statuses.
                for (const TGUID& id : RequestDevices(request))
                    if (InDeviceList(m_vanishing, id)) {
                        gone.push_back(id);
                        m_uninstalled.insert(GUIDToName(id));
                    }
            }
            // Built after the vanished devices were marked, so their statuses are already gone.
            // The Devices element is then removed, leaving Status and, if something vanished, the
            // Uninstalled list. ListAnswer always creates Devices, so the index is valid.
            IQZDataPtr answer = ListAnswer();
            answer->Delete(answer->IndexOfName("Devices"));
            if (!gone.empty()) answer->SetNewQZData("Uninstalled")->AddGUIDs(gone);
            return answer;
        });
    }
    server.RegisterProcedure("DeviceManager", "SetDeviceEnabled", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Enter("SetDeviceEnabled", data);
        IQZDataPtr answer;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The entry name is used as the key exactly as the client sent it, so the change takes
            // effect only if that text equals what GUIDToName gives for the device.
            for (const auto& [id, on] : RequestFlags(request))
                m_states[id].Enabled = on;
        }
        answer = ListAnswer();
        answer->Delete(answer->IndexOfName("Devices"));
        const IQZDataPtr enabled = answer->SetNewQZData("Enabled");
        // The answer echoes the requested flags without checking that the devices exist.
        for (const auto& [id, on] : RequestFlags(request))
            enabled->SetBoolean(id, on);
        // Locked only now because ListAnswer above needs the lock free. The extra entry reports a
        // change for a device the request did not name.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_unknownChanged) enabled->SetBoolean(GUIDToName(kUnknownChangedID), true);
        return answer;
    });
    server.RegisterProcedure("DeviceManager", "SetDeviceLocked", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Enter("SetDeviceLocked", data);
        std::lock_guard<std::mutex> guard(m_lock);
        // The answer is empty, so the new lock state becomes visible through the next list that is
        // fetched.
        for (const auto& [id, on] : RequestFlags(request))
            m_states[id].Locked = on;
        return CreateQZData();
    });
    server.RegisterProcedure("DeviceManager", "ChangePassword", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Enter("ChangePassword", data);
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr changed = answer->SetNewQZData("ChangedDeviceIDs");
        std::lock_guard<std::mutex> guard(m_lock);
        // This request names its list "DeviceIDs" instead of "Devices". A refused device is merely
        // missing from ChangedDeviceIDs, and no password is stored for the others.
        for (const TGUID& id : RequestDevices(request, "DeviceIDs"))
            if (!InDeviceList(m_refusedPasswords, id)) changed->AddGUID(id);
        return answer;
    });
    server.RegisterProcedure("DeviceManager", "UpdateFirmware", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Enter("UpdateFirmware", data);
        IQZDataPtr answer = CreateQZData();
        const IQZDataPtr successful = answer->SetNewQZData("Successful");
        std::lock_guard<std::mutex> guard(m_lock);
        for (const TGUID& id : RequestDevices(request)) {
            // insert reports true only when the ID was not yet in the set. A device in
            // m_failedFirmwareOnce thus fails on its first attempt and succeeds on the second,
            // while one in m_failedFirmware fails each time. Failures show as IDs missing from
            // Successful.
            const bool firstTry = m_firmwareTried.insert(GUIDToName(id)).second;
            if (InDeviceList(m_failedFirmware, id) || (firstTry && InDeviceList(m_failedFirmwareOnce, id)))
                continue;
            successful->AddGUID(id);
        }
        return answer;
    });
    server.RegisterProcedure("DeviceManager", "InstallDevice", [this](const IQZDataPtr& data) {
        return Install(Enter("InstallDevice", data));
    });
    server.RegisterProcedure("DeviceManager", "QueryZPWN4CaptureCards", [this](const IQZDataPtr& data) {
        Enter("QueryZPWN4CaptureCards", data);
        return CaptureCards();
    });
    server.RegisterProcedure("DeviceManager", "ReplaceDevice", [this](const IQZDataPtr& data) {
        Replace(Enter("ReplaceDevice", data));
        return CreateQZData();
    });
    for (const char* proc : {"SetDevice", "SetDeviceData"}) {
        server.RegisterProcedure("DeviceManager", proc, [this, proc](const IQZDataPtr& data) {
            const IQZDataPtr request = Enter(proc, data);
            // {"Changes", "Devices"}, or the flat change record of the other makers' kinds {"DeviceID", ...}.
            std::vector<TGUID> ids = RequestDevices(request);
            IQZDataPtr changes = FindQZData(request, "Changes");
            // Without a Changes element the request itself is the change record and names its one
            // device, so the ID list read above is replaced.
            if (!changes) {
                changes = request;
                ids = {request->GetGUID("DeviceID", GUID_NULL)};
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                for (const TGUID& id : ids) {
                    TDeviceState& state = m_states[GUIDToName(id)];
                    // Exists separates a field that was not sent from one sent empty: an empty
                    // Name clears the name, a missing one keeps the earlier change. Successive
                    // requests therefore add up instead of replacing each other.
                    if (changes->Exists("Name")) state.Name = changes->GetString("Name", "");
                    if (changes->Exists("Description"))
                        state.Description = changes->GetString("Description", "");
                    if (changes->Exists("Enabled")) state.Enabled = changes->GetBoolean("Enabled", false);
                    const int32_t network = changes->IndexOfName("NetworkAddress");
                    if (network >= 0 && changes->GetDataTypeByIndex(network) == dtQZData) {
                        // Created once and then added to, so a request that changes only the
                        // TCPPort keeps an IPAddress stored before it.
                        if (!state.Network) state.Network = CreateQZData();
                        const IQZDataPtr values = changes->GetQZDataByIndex(network);
                        for (int32_t i = 0; i < values->GetCount(); ++i) {
                            const std::string name = values->GetName(i);
                            if (name == "IPAddress" && values->GetDataTypeByIndex(i) == dtQZData) {
                                // The address is copied into a record of its own, so the stored
                                // state does not hold on to the nested record of the logged
                                // request.
                                IQZDataPtr copy = CreateQZData();
                                copy->Assign(values->GetQZDataByIndex(i));
                                state.Network->SetQZData(name, copy);
                            } else if (name == "AddressType" && values->GetDataTypeByIndex(i) == dtString) {
                                state.Network->SetString(name, values->GetStringByIndex(i));
                            } else if (name == "TCPPort" && values->GetDataTypeByIndex(i) == dtInteger) {
                                state.Network->SetInteger(name, values->GetIntegerByIndex(i));
                            }
                        }
                    }
                }
            }
            return ChangedAnswer(ids);
        });
    }
    server.RegisterProcedure("DeviceManager", "GetOptions", [this](const IQZDataPtr& data) {
        Enter("GetOptions", data);
        IQZDataPtr answer = CreateQZData();
        std::lock_guard<std::mutex> guard(m_lock);
        int32_t n = 0;
        for (const TGUID& serverID : m_optionServers) {
            ++n;
            const std::string id = GUIDToName(serverID);
            IQZDataPtr entry = CreateQZData();
            // The timeout and the TTL are single values shared by all servers, unlike the port and
            // the adapter.
            entry->SetInteger("TimeoutInSeconds", m_timeout);
            entry->SetInteger("TTL", m_ttl);
            entry->SetInteger("UDPPort", 53538 + n);
            // From the second server on, the chosen adapter is "eth9", which is not among the two
            // adapters listed below, eth0 and eth1. A client therefore meets a selection it cannot
            // find in the list.
            entry->SetString("AdapterName", n == 1 ? "eth0" : "eth9");
            const IQZDataPtr adapters = entry->SetNewQZData("Adapters");
            for (int32_t a = 0; a < 2; ++a) {
                IQZDataPtr adapter;
                adapters->AddNewQZData(adapter);
                adapter->SetString("AdapterName", "eth" + std::to_string(a));
                adapter->SetString("Description", a == 0 ? "Onboard LAN" : "Camera LAN");
                adapter->SetString("IPAddresses", "10.0." + std::to_string(n) + "." + std::to_string(a + 1));
            }
            // What SetOptions stored under the same ID text takes the place of the numbered
            // defaults set above.
            if (auto it = m_options.find(id); it != m_options.end()) {
                entry->SetInteger("UDPPort", it->second->GetInteger("UDPPort", 0));
                entry->SetString("AdapterName", it->second->GetString("AdapterName", ""));
            }
            answer->SetQZData(id, entry);
        }
        return answer;
    });
    server.RegisterProcedure("DeviceManager", "SetOptions", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Enter("SetOptions", data);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The current value serves as the default, so a request without the element leaves the
            // setting as it was.
            m_ttl = request->GetInteger("TTL", m_ttl);
            m_timeout = request->GetInteger("TimeoutInSeconds", m_timeout);
            for (const char* list : {"UDPPorts", "Adapters"}) {
                const IQZDataPtr values = FindQZData(request, list);
                if (!values) continue;
                for (int32_t i = 0; i < values->GetCount(); ++i) {
                    // Both lists are keyed by server ID text and write into the same stored
                    // record, so the reference creates the slot on first use and the port and
                    // adapter of one server end up together.
                    IQZDataPtr& stored = m_options[values->GetName(i)];
                    if (!stored) stored = CreateQZData();
                    if (std::string(list) == "UDPPorts")
                        stored->SetInteger("UDPPort", values->GetIntegerByIndex(i));
                    else
                        stored->SetString("AdapterName", values->GetStringByIndex(i));
                }
            }
        }
        return CreateQZData();
    });
}

void TQZTestDeviceManager::SetExtraDevices(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_extraDevices = on;
}

// Takes effect only while SetExtraDevices is on as well, since ListedDevices adds the action
// devices inside the block for the extra ones.
void TQZTestDeviceManager::SetActionDevices(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_actionDevices = on;
}

void TQZTestDeviceManager::SetUnregistrable(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unregistrable = std::move(deviceIDs);
}

// Determines which servers GetOptions answers for. The first one is also the server to which extra
// device 3 is registered.
void TQZTestDeviceManager::SetOptionServers(std::vector<TGUID> serverIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_optionServers = std::move(serverIDs);
}

void TQZTestDeviceManager::SetVanishing(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vanishing = std::move(deviceIDs);
}

void TQZTestDeviceManager::SetRefusedPasswords(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refusedPasswords = std::move(deviceIDs);
}

void TQZTestDeviceManager::SetFailedFirmware(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failedFirmware = std::move(deviceIDs);
}

// Affects two kinds of answers: those made by ChangedAnswer gain a whole record, and
// SetDeviceEnabled gains a flag, both under kUnknownChangedID.
void TQZTestDeviceManager::SetUnknownChanged(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unknownChanged = on;
}

// Replaces the whole set, so an empty set makes the procedures work again. The names are those
// passed to Enter, for example "Reboot".
void TQZTestDeviceManager::SetFailing(std::set<std::string> procNames) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failing = std::move(procNames);
}

// Calls that are already waiting are not let go by changing this set; they go on after ReleaseHeld
// or when their time runs out.
void TQZTestDeviceManager::SetHold(std::set<std::string> procNames) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = std::move(procNames);
}

// Lets go of all waiting calls at once by changing the counter they compare against. It also
// clears the hold set, so later calls pass straight through until SetHold is called again.
void TQZTestDeviceManager::ReleaseHeld() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_releases;
    m_hold.clear();
    m_releasedChanged.notify_all();
}

// Returns the logged requests of one procedure in the order they arrived, or an empty vector if
// there were none. The vector is a copy, so it does not grow with later calls.
std::vector<IQZDataPtr> TQZTestDeviceManager::Requests(const std::string& procName) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_requests.find(procName);
    return it == m_requests.end() ? std::vector<IQZDataPtr>{} : it->second;
}

size_t TQZTestDeviceManager::RequestCount(const std::string& procName) const {
    return Requests(procName).size();
}

void TQZTestDeviceManager::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}

// Replaces only the base list. Changes stored by device ID remain, so a new camera with the ID of
// an earlier one takes over its stored name, server or uninstalled mark.
void TQZTestDeviceManager::SetCameras(std::vector<TQZTestCamera> cameras) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cameras = std::move(cameras);
}

void TQZTestDeviceManager::SetLeftOutDevices(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_leftOut = std::move(deviceIDs);
}

void TQZTestDeviceManager::SetDevicesWithoutStatus(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_withoutStatus = std::move(deviceIDs);
}

void TQZTestDeviceManager::SetOmitSubDevices(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_omitSubDevices = on;
}

void TQZTestDeviceManager::SetUnknownDeviceStatus(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_unknownDeviceStatus = on;
}

void TQZTestDeviceManager::SetMalformedStatusName(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_malformedStatusName = on;
}

void TQZTestDeviceManager::SetBadRecord(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_badRecord = on;
}

// ---------------------------------------------------------------------------------------------------------
// Adding, replacing, firmware

namespace {

// The default class of InstallDevice when the request names none. Installed records of this class
// carry no DeviceClass element.
constexpr const char* kMakersClass = "Quorvane";

// Gives the product name shown for a device class. A class that is not in the table is returned
// unchanged, so installing an unknown class still yields a readable name.
std::string ProductOfClass(const std::string& deviceClass) {
    static const std::pair<const char*, const char*> kProducts[] = {
        {"Quorvane", "QZ-Camera 2"},    {"Axis", "Axis P1448"},
        {"Bosch", "Bosch Dinion"},      {"Varnex", "KVR-100SD"},
        {"Varnex2", "KVR-110SD"},       {"HIKvision", "KVR-xxx"},
        {"DynaColor", "KMR-3xx"},       {"MulticastUDPStream", "Multicast stream"},
        {"ZPWN4", "ZPWN4 capture card"}};
    for (const auto& [name, product] : kProducts)
        if (deviceClass == name) return product;
    return deviceClass;
}

} // namespace

// Lists the servers of the cameras without duplicates, in camera order. It reads m_cameras without
// locking, so the caller must hold m_lock, as CaptureCards does.
std::vector<TGUID> TQZTestDeviceManager::CaptureCardServers() const {
    std::vector<TGUID> servers;
    for (const TQZTestCamera& camera : m_cameras)
        if (!InDeviceList(servers, camera.ServerID)) servers.push_back(camera.ServerID);
    return servers;
}

// Answers which servers have capture cards and which channels are taken. Until SetCaptureCards is
// called, the first camera's server stands in with 8 channels, of which 2 and 5 are in use;
// without cameras there are no servers.
IQZDataPtr TQZTestDeviceManager::CaptureCards() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::pair<TGUID, int32_t>> servers;
    std::vector<std::pair<TGUID, int32_t>> inUse = m_cardsInUse;
    // Tests whether a list was set at all, not whether it has entries, so a test can pass an empty
    // list to get an answer without capture card servers.
    if (m_cardServers) {
        servers = *m_cardServers;
    } else if (const std::vector<TGUID> known = CaptureCardServers(); !known.empty()) {
        servers.emplace_back(known.front(), 8);
        if (!m_cardsInUseSet) inUse = {{known.front(), 2}, {known.front(), 5}};
    }
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr list = answer->SetNewQZData("Servers");
    for (const auto& [serverID, count] : servers)
        list->SetNewQZData(GUIDToName(serverID))->SetInteger("CaptureCardChannelCount", count);
    const IQZDataPtr used = answer->SetNewQZData("DevicesInUse");
    const auto addUsed = [&used](const TGUID& serverID, int32_t index) {
        IQZDataPtr entry;
        used->AddNewQZData(entry);
        entry->SetGUID("ServerID", serverID);
        entry->SetInteger("ChannelIndex", index);
    };
    for (const auto& [serverID, index] : inUse)
        addUsed(serverID, index);
    // Channels taken through InstallDevice are added to the configured ones. After installing
    // channel 3 with the default setup, the list holds 2, 5 and 3.
    for (const TListed& installed : m_installed)
        if (installed.Record->GetString("DeviceClass", "") == "ZPWN4")
            addUsed(installed.Record->GetGUID("ServerID", GUID_NULL),
                    installed.Record->GetInteger("ChannelIndex", -1));
    return answer;
}

// Works out the devices to add from the request, creates a record for each and answers with the
// full list. The class is looked at first, then the kind of range; the first match decides. It
// locks m_lock itself and throws if a range turns out empty.
IQZDataPtr TQZTestDeviceManager::Install(const IQZDataPtr& request) {
    const std::string deviceClass = request->GetString("DeviceClass", kMakersClass);
    // What to add: {host text, TCP port} per device.
    std::vector<std::pair<std::string, int32_t>> targets;
    const IQZDataPtr ipRange = request->Exists("IPRange") ? request->GetQZData("IPRange") : nullptr;
    const IQZDataPtr tcpRange = request->Exists("TCPRange") ? request->GetQZData("TCPRange") : nullptr;
    const int32_t startPort = tcpRange ? tcpRange->GetInteger("StartPort", 0) : 0;
    // A missing EndPort means a range of one port, because StartPort is its default.
    const int32_t endPort = tcpRange ? tcpRange->GetInteger("EndPort", startPort) : 0;
    if (deviceClass == "ZPWN4") {
        // One target without a host is enough for a capture card channel, which is identified by
        // server and channel index further below.
        targets.emplace_back("", 0);
    } else if (deviceClass == "MulticastUDPStream") {
        targets.emplace_back(request->GetString("MulticastIP", ""), request->GetInteger("Port", 0));
    } else if (ipRange) {
        const uint32_t start = ntohl(uint32_t(ipRange->GetInteger("StartAddress", 0)));
        const uint32_t end = ntohl(uint32_t(ipRange->GetInteger("EndAddress", 0)));
        for (uint64_t a = start; a <= end && targets.size() < size_t(kMaxInstalledPerRequest); ++a)
            targets.emplace_back(IPToString(htonl(uint32_t(a))), startPort);
    } else if (tcpRange && deviceClass == kMakersClass) {
        // One host with several ports, for example 8000 to 8002, gives three devices. For other
        // classes a TCPRange falls through to the branch below, where just its start port is used.
        for (int32_t port = startPort; port <= endPort && targets.size() < size_t(kMaxInstalledPerRequest);
             ++port)
            targets.emplace_back(request->GetString("IPAddress", ""), port);
    } else {
        targets.emplace_back(request->GetString("IPAddress", ""),
                             startPort ? startPort : request->GetInteger("HTTPPort", 80));
    }
    // Happens when a range ends before it starts. Throwing here, before the lock and the loop,
    // means that nothing has been added.
    if (targets.empty()) throw Exception("No device found in the given range.");
    std::unique_lock<std::mutex> guard(m_lock);
    for (const auto& [host, port] : targets) {
        // Numbers the devices in order of installation. Uninstalling does not shorten m_installed,
        // so a number, and the ID and MAC made from it, is not handed out again.
        const int32_t n = int32_t(m_installed.size()) + 1;
        TListed entry{CreateQZData(), nullptr, "Installed"};
        IQZDataPtr& record = entry.Record;
        // The number is spread over the last two bytes so that more than 255 devices get distinct
        // IDs: device 300 ends in 0x01, 0x2C.
        const TGUID id{0x7E57DE80u, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n)}};
        record->SetGUID("DeviceID", id);
        if (deviceClass != kMakersClass) record->SetString("DeviceClass", deviceClass);
        record->SetBoolean("Enabled", true);
        record->SetNewQZData("Device")->SetString("ProductName", ProductOfClass(deviceClass));
        if (deviceClass == "ZPWN4") {
            const int32_t channel = request->GetInteger("ChannelIndex", 0);
            const TGUID serverID = request->GetGUID("ServerID", GUID_NULL);
            // Channels count from 0 in the request and from 1 in the name, with four to a card:
            // channel 5 becomes "Card 2, Channel 2".
            record->SetString("Name", "Card " + std::to_string(channel / 4 + 1) + ", Channel " +
                                          std::to_string(channel % 4 + 1));
            record->SetGUID("ServerID", serverID);
            record->SetGUID("CurrentServerID", serverID);
            record->SetInteger("ChannelIndex", channel);
        } else {
            record->SetString("Name", ProductOfClass(deviceClass) + " at " + host +
                                          (port ? ":" + std::to_string(port) : std::string()));
            if (deviceClass != "MulticastUDPStream")
                record->SetInt64("MAC", MACAddressToInt64(TMACAddress{0x00, 0x1A, 0x2B, 0x3D, uint8_t(n >> 8),
                                                                      uint8_t(n)}));
            // A status needs an address in numbers. A device added by host name, or with an empty
            // host, is therefore listed without one.
            if (IsStrictIPv4(host)) {
                entry.Status = CreateQZData();
                entry.Status->SetString("DeviceStatus", "dsOnline");
                entry.Status->SetString("UDPStatus", "dusOnline");
                const IQZDataPtr tcp = entry.Status->SetNewQZData("TCPStatus");
                tcp->SetString("Status", "dtsConnected");
                tcp->SetInteger("AttemptCount", 1);
                const IQZDataPtr address = entry.Status->SetNewQZData("NetworkAddress");
                address->SetBoolean("Valid", true);
                const IQZDataPtr ip = address->SetNewQZData("IPAddress");
                ip->SetInteger("IP", int32_t(IPToCardinal(host)));
                ip->SetInteger("Subnet", int32_t(IPToCardinal("255.255.255.0")));
                address->SetInteger("TCPPort", port);
            }
        }
        record->SetString("Description", "Added by InstallDevice");
        m_installed.push_back(std::move(entry));
    }
    // ListAnswer locks m_lock again, so the lock has to be released first. The new devices are
    // already stored and appear in the answer.
    guard.unlock();
    return ListAnswer();
}

// Moves the server registration from one device to the other. Both must be in the current list, so
// an uninstalled device counts as unknown, and the check comes before any change. The lock must be
// free on entry, because ListedDevices takes it.
void TQZTestDeviceManager::Replace(const IQZDataPtr& request) {
    const TGUID deviceID = request->GetGUID("DeviceID", GUID_NULL);
    const TGUID replacerID = request->GetGUID("ReplacerDeviceID", GUID_NULL);
    // The optional separates a device that is not listed from one listed without a server. The
    // latter is accepted, and the replacer then ends up without a server too.
    std::optional<TGUID> server;
    bool replacerKnown = false;
    for (const TListed& listed : ListedDevices()) {
        const TGUID id = listed.Record->GetGUID("DeviceID", GUID_NULL);
        if (id == deviceID) server = listed.Record->GetGUID("ServerID", GUID_NULL);
        if (id == replacerID) replacerKnown = true;
    }
    if (!server || !replacerKnown) throw Exception("Unknown device.");
    std::lock_guard<std::mutex> guard(m_lock);
    // The server comes from the list with earlier changes applied, so a device registered
    // elsewhere in the meantime passes on its current server, not the one from its base record.
    m_states[GUIDToName(replacerID)].ServerID = *server;
    m_states[GUIDToName(deviceID)].ServerID = GUID_NULL;
}

// Replaces the default capture card setup for good; there is no way back to it through this
// method. Channels are given as pairs of server ID and index, and those of installed cards are
// still added on top.
void TQZTestDeviceManager::SetCaptureCards(std::vector<std::pair<TGUID, int32_t>> servers,
                                           std::vector<std::pair<TGUID, int32_t>> inUse) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cardServers = std::move(servers);
    m_cardsInUse = std::move(inUse);
    m_cardsInUseSet = true;
}

// One delay applies to all named procedures. A value of zero or less switches the delay off even
// for names in the set.
void TQZTestDeviceManager::SetDelay(std::set<std::string> procNames, int32_t delayMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_delayed = std::move(procNames);
    m_delayMs = delayMs;
}

// Forgets which devices were already tried, so that the next update of a listed device counts as
// its first and fails, even if it was updated before.
void TQZTestDeviceManager::SetFailedFirmwareOnce(std::vector<TGUID> deviceIDs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failedFirmwareOnce = std::move(deviceIDs);
    m_firmwareTried.clear();
}

// Gives the IDs in installation order, straight from m_installed, so devices uninstalled since
// then are still included.
std::vector<TGUID> TQZTestDeviceManager::InstalledDeviceIDs() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TGUID> ids;
    for (const TListed& installed : m_installed)
        ids.push_back(installed.Record->GetGUID("DeviceID", GUID_NULL));
    return ids;
}

// Writes an encrypted firmware file with the products it supports, each with its list of versions.
// A version of 0 or an empty build leaves the element out altogether, which lets a test produce
// files that lack it.
void WriteTestFirmwareFile(const std::string& fileName, uint32_t version, const std::string& build,
                           const std::vector<std::pair<std::string, std::vector<uint32_t>>>& products) {
    IQZDataPtr firmware = CreateQZData();
    if (version != 0) firmware->SetInteger("FirmwareVersion", int32_t(version));
    if (!build.empty()) firmware->SetString("FirmwareBuild", build);
    const IQZDataPtr supported = firmware->SetNewQZData("SupportedProducts");
    for (const auto& [name, versions] : products) {
        const IQZDataPtr list = supported->SetNewQZData(name);
        // Versions are stored as signed integers, so one above 0x7FFFFFFF appears as a negative
        // number with the same bits.
        for (uint32_t v : versions)
            list->AddInteger(int32_t(v));
    }
    // The image is a fixed placeholder that does not depend on the version or products. The
    // explicit length of 11 covers the leading byte and the ten characters after it, without the
    // closing zero.
    firmware->SetString("FirmwareImage", std::string("\x7F"
                                                     "QZFW image",
                                                     11));
    firmware->SaveToEncryptedFile(fileName, CrypKey2);
}
