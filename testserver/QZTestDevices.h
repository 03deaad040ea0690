#pragma once
// The server side of the "DeviceManager" component for tests: one device per synthetic camera (the camera's
// DeviceID, the camera as its camera sub-device), "GetDeviceList" answering {Devices, Status} (compressed
// when asked), the status entries filed under the braced DeviceIDs.
//
// Knobs: leave devices out, leave "DeviceSubDevices" out, add a status entry for an unknown device, add a
// status entry whose name is no GUID, add a device record that cannot be read.
//
// The device administration of the Devices page works on the same list: the site's extra devices (on with
// SetExtraDevices: devices of no camera, unregistered ones, one without MAC, status records with unknown
// identifiers or only some parts, filed in a second status group "Discovered"), "Scan", "RegisterDevice" and
// "UnregisterDevice" answering "Changed", "UninstallDevice", "ForceConnect" and "Reboot" answering
// "Uninstalled" (SetVanishing) and "Status", "SetDeviceEnabled", "SetDeviceLocked", "ChangePassword"
// (confirming all but SetRefusedPasswords), "UpdateFirmware" (all but SetFailedFirmware in "Successful"),
// "SetDevice"/"SetDeviceData" (name, description, enabled, network address) answering "Changed", and
// "GetOptions"/"SetOptions" with one entry per server. Every administration request is recorded (Requests);
// SetFailing makes procedures raise, SetHold makes them wait until released.
//
// Adding and replacing: "InstallDevice" adds the devices its request describes and answers the device list
// (an "IPRange": one device an address from the start on, a "TCPRange" on a host: one a port, at most
// kMaxInstalledPerRequest either way; a single host: one; another maker's "DeviceClass" or a multicast
// stream: one; "ZPWN4": the channel, registered to its server); "QueryZPWN4CaptureCards" answers the
// capture-card servers and the channels in use (the installed channels among them); "ReplaceDevice" gives
// the replacer the replaced device's server and unregisters the replaced device.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestServer.h"

// The device "Password" of every synthetic device: a value the client must not carry into its dumps.
inline constexpr const char* kQZTestDevicePassword = "device-secret";
// Writes a firmware file as the maker ships one: an encrypted data tree (CrypKey2, ConvertKeys must have run)
// {FirmwareVersion (omitted when 0), FirmwareBuild (omitted when empty), SupportedProducts {name:
// [versions]}, FirmwareImage: a few bytes}.
void WriteTestFirmwareFile(const std::string& fileName, uint32_t version, const std::string& build,
                           const std::vector<std::pair<std::string, std::vector<uint32_t>>>& products);

// The device a "Status" entry names when the unknown-device knob is on.
inline constexpr TGUID kQZTestUnknownDeviceID{0x7E57DE00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xFF}};

class TQZTestDeviceManager {
  public:
    explicit TQZTestDeviceManager(std::vector<TQZTestCamera> cameras);

    // Files "GetDeviceList" with the server under "DeviceManager".
    void Register(TQZTestServer& server);
    IQZDataPtr GetDeviceList(const IQZDataPtr& data);
    // A device nobody lists: what "Changed" carries with SetUnknownChanged.
    static inline constexpr TGUID kUnknownChangedID{
        0x7E57DE00, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xFE}};

    // The record of the device of a camera: DeviceID, Name "<camera> encoder", DeviceClass "QuorvaneEncoder",
    // MAC 00-1A-2B-3C-4D-nn, Enabled, ServerID, Password, Device {ProductName}, ExternalAddress, ServerInfo,
    // DeviceSubDevices {Cameras [{SubDeviceID, Enabled}], Alarms [], IOs []}.
    IQZDataPtr DeviceRecord(const TQZTestCamera& camera) const;
    // The status of a device: dsOnline, TCPStatus {dtsConnected, AttemptCount 1, WaitInSeconds 0},
    // NetworkAddress {Valid, IPAddress {IP 10.0.0.<n>, Subnet, Gateway}, TCPPort 8000 + n}.
    static IQZDataPtr DeviceStatus(int32_t n);

    // Knobs.
    void SetCameras(std::vector<TQZTestCamera> cameras);
    void SetLeftOutDevices(std::vector<TGUID> deviceIDs);
    // Devices listed here get no status entry.
    void SetDevicesWithoutStatus(std::vector<TGUID> deviceIDs);
    void SetOmitSubDevices(bool on);
    void SetUnknownDeviceStatus(bool on);
    void SetMalformedStatusName(bool on);
    // A record before the others whose "Name" is a nested tree, so that reading it fails.
    void SetBadRecord(bool on);

    // --- Device administration ---
    // The extra devices (kExtraDevice n = 1..4): 1 "Lobby camera" (the maker's kind, unregistered, DHCP in
    // lower case, unknown DeviceStatus and ConnectError identifiers), 2 "Spare encoder" (the maker's kind,
    // unregistered, no MAC, status with only "UDPStatus"), 3 "Yard camera" (the maker's kind, registered to
    // the first server, connecting, registered to another server), 4 "Gate stream" (a multicast stream,
    // unregistered, no status).
    void SetExtraDevices(bool on);
    // With the extras, two more unregistered devices for the page's actions (no status): 5 "Door camera" (an
    // "Axis" device without MAC) and 6 "Twin camera" (the maker's kind with the MAC of "Yard camera" and its
    // external address enabled).
    void SetActionDevices(bool on);
    // Devices "RegisterDevice" leaves unregistered.
    void SetUnregistrable(std::vector<TGUID> deviceIDs);
    static TGUID ExtraDeviceID(int32_t n);
    // The servers whose options "GetOptions" lists (in order); none: no entries.
    void SetOptionServers(std::vector<TGUID> serverIDs);
    // The devices "ForceConnect" and "Reboot" drop and report as "Uninstalled".
    void SetVanishing(std::vector<TGUID> deviceIDs);
    // Devices "ChangePassword" leaves out of "ChangedDeviceIDs".
    void SetRefusedPasswords(std::vector<TGUID> deviceIDs);
    // Devices "UpdateFirmware" leaves out of "Successful".
    void SetFailedFirmware(std::vector<TGUID> deviceIDs);
    // "Changed" answers carry one more record, of a device nobody knows; "SetDeviceEnabled" answers an
    // "Enabled" entry for it too.
    void SetUnknownChanged(bool on);
    // These procedures raise "Device manager refused <proc>.".
    void SetFailing(std::set<std::string> procNames);
    // These procedures record their request and wait until ReleaseHeld (or 60 s of real time).
    void SetHold(std::set<std::string> procNames);
    void ReleaseHeld();
    // --- Adding, replacing, firmware ---
    static constexpr int32_t kMaxInstalledPerRequest = 4;
    // The capture-card servers {ServerID, channel count} and the channels in use {ServerID, index} before
    // any install; by default the first camera server with 8 channels of which 2 and 5 are in use.
    void SetCaptureCards(std::vector<std::pair<TGUID, int32_t>> servers,
                         std::vector<std::pair<TGUID, int32_t>> inUse);
    // These procedures answer that much later (real time), their request recorded first.
    void SetDelay(std::set<std::string> procNames, int32_t delayMs);
    // Devices "UpdateFirmware" leaves out of "Successful" the first time each is sent, not afterwards.
    void SetFailedFirmwareOnce(std::vector<TGUID> deviceIDs);
    // The IDs of the devices "InstallDevice" added, in order.
    std::vector<TGUID> InstalledDeviceIDs() const;
    // Every administration request of the procedure, in arrival order.
    std::vector<IQZDataPtr> Requests(const std::string& procName) const;
    size_t RequestCount(const std::string& procName) const;
    void ClearRequests();

  private:
    struct TDeviceState {
        std::optional<TGUID> ServerID;
        std::optional<bool> Enabled, Locked;
        std::optional<std::string> Name, Description;
        // "NetworkAddress" changes taken by "SetDevice": AddressType, IPAddress, TCPPort.
        IQZDataPtr Network;
    };
    struct TListed {
        IQZDataPtr Record;
        IQZDataPtr Status; // nil: no entry
        std::string Group;
    };
    void RegisterAdministration(TQZTestServer& server);
    // Every listed device with its state applied, extras after the cameras' devices.
    std::vector<TListed> ListedDevices() const;
    IQZDataPtr ListAnswer() const;
    IQZDataPtr Enter(const std::string& procName, const IQZDataPtr& data);
    IQZDataPtr ChangedAnswer(const std::vector<TGUID>& deviceIDs) const;
    IQZDataPtr ExtraRecord(int32_t n) const;
    IQZDataPtr Install(const IQZDataPtr& request);
    IQZDataPtr CaptureCards() const;
    void Replace(const IQZDataPtr& request);
    std::vector<TGUID> CaptureCardServers() const;

    std::map<std::string, TDeviceState> m_states; // by GUIDToName
    std::set<std::string> m_uninstalled;
    bool m_extraDevices = false;
    bool m_actionDevices = false;
    std::vector<TGUID> m_unregistrable;
    std::vector<TGUID> m_optionServers;
    std::map<std::string, IQZDataPtr> m_options; // by server ID text
    int32_t m_ttl = 64;
    int32_t m_timeout = 5;
    std::vector<TGUID> m_vanishing, m_refusedPasswords, m_failedFirmware;
    std::vector<TGUID> m_failedFirmwareOnce;
    std::set<std::string> m_firmwareTried;
    std::optional<std::vector<std::pair<TGUID, int32_t>>> m_cardServers;
    std::vector<std::pair<TGUID, int32_t>> m_cardsInUse{};
    bool m_cardsInUseSet = false;
    // The installed devices: their records and status (nil: none), in order.
    std::vector<TListed> m_installed;
    bool m_unknownChanged = false;
    std::set<std::string> m_failing, m_hold, m_delayed;
    int32_t m_delayMs = 0;
    // Counts the ReleaseHeld calls: a held call waits until it changes, so a hold set again at once (the next
    // call of a test held too) cannot undo the release before the held call has seen it.
    uint64_t m_releases = 0;
    std::condition_variable m_releasedChanged;
    std::map<std::string, std::vector<IQZDataPtr>> m_requests;

    mutable std::mutex m_lock;
    std::vector<TQZTestCamera> m_cameras;
    std::vector<TGUID> m_leftOut;
    std::vector<TGUID> m_withoutStatus;
    bool m_omitSubDevices = false;
    bool m_unknownDeviceStatus = false;
    bool m_malformedStatusName = false;
    bool m_badRecord = false;
};
