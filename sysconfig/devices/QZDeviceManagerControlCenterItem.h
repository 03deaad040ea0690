#pragma once
// The item of the control centre's "Devices" page: it owns the site's device objects (every device once in
// AllDevices and in exactly one of RegisteredDevices / UnregisteredDevices), reads their states from the
// status groups of the device list answers, sorts the list of the page's current tab, and makes every call
// to the server component "DeviceManager" that the page and its dialogs need.
//
// The page itself talks to the item through IQZDeviceManagerPage; until a page is attached the item shows a
// placeholder page and works on tab 0.
#include <QCollator>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sitecomponents/QZBaseClientCamera.h"

// Why the server could not take a device over.
enum TQZDeviceConnectError : uint8_t {
    dceNoError,
    dceCannotAcquireNetworkAddress,
    dceInvalidNetworkAddress,
    dceConnectFailed,
    dceAlreadyRegisteredToAnotherServer,
    dceInvalidPassword,
    dceInvalidMAC,
    dceLoginRejectedByDevice,
    dceLoginFailed,
    dceInitializationFailed,
    dceInitializationTimeout,
    dceDuplicateMACAddress,
};

// The identifiers these enumerations travel as in data trees (ordinal 0 first).
inline constexpr std::string_view kDeviceStatusIdents[] = {"dsOffline", "dsInitializing", "dsOnline"};
inline constexpr std::string_view kDeviceTCPStatusIdents[] = {"dtsDisconnected", "dtsConnecting",
                                                              "dtsConnected", "dtsDisconnecting"};
inline constexpr std::string_view kDeviceUDPStatusIdents[] = {"dusUnknown", "dusOnline", "dusOffline"};
inline constexpr std::string_view kDeviceConnectErrorIdents[] = {"dceNoError",
                                                                 "dceCannotAcquireNetworkAddress",
                                                                 "dceInvalidNetworkAddress",
                                                                 "dceConnectFailed",
                                                                 "dceAlreadyRegisteredToAnotherServer",
                                                                 "dceInvalidPassword",
                                                                 "dceInvalidMAC",
                                                                 "dceLoginRejectedByDevice",
                                                                 "dceLoginFailed",
                                                                 "dceInitializationFailed",
                                                                 "dceInitializationTimeout",
                                                                 "dceDuplicateMACAddress"};
inline constexpr TQZEnumTypeInfo TypeInfo_DeviceStatus{"TQZDeviceStatus", kDeviceStatusIdents};
inline constexpr TQZEnumTypeInfo TypeInfo_DeviceTCPStatus{"TQZDeviceTCPStatus", kDeviceTCPStatusIdents};
inline constexpr TQZEnumTypeInfo TypeInfo_DeviceUDPStatus{"TQZDeviceUDPStatus", kDeviceUDPStatusIdents};
inline constexpr TQZEnumTypeInfo TypeInfo_DeviceConnectError{"TQZDeviceConnectError",
                                                             kDeviceConnectErrorIdents};

// The failure text of a connect error; formatted with the server the device reports for
// dceAlreadyRegisteredToAnotherServer; empty for dceNoError and unknown ordinals.
std::string ConnectErrorText(uint8_t connectError, const std::string& serverName, const std::string& serverIP,
                             int32_t serverTCP);

// Call timeouts (seconds).
inline constexpr int32_t kDeviceManagerTimeout = kQZComponentCallTimeout;
inline constexpr int32_t kDeviceSaveTimeout = 60;
inline constexpr int32_t kFirmwareUpdateTimeoutPerDevice = 360;

using TQZDeviceList = std::vector<TQZBaseClientDevicePtr>;

// What the item asks of the page that shows its lists.
class IQZDeviceManagerPage {
  public:
    virtual ~IQZDeviceManagerPage() = default;
    // 0 Registered, 1 Unregistered, 2 Statistics.
    virtual int32_t GetCurrentTab() = 0;
    virtual void UpdateDeviceCounts() = 0;
    // Rows, tool buttons and rights after the activation's load.
    virtual void SetUpPage() = 0;
    virtual void AfterActivation() = 0;
    // Closes the device settings page and clears the selection.
    virtual void CloseDevicePage() = 0;
    // The item is going: list events are ignored from now on.
    virtual void IgnoreListEvents() = 0;
};

// Sort kinds: 1 MAC, 2 network address, 3 registered server, 4 current server, 5 state, 6 product name,
// 7 name, 8 description, 9 "registered to", 10 failure text; anything else does not compare.
enum TQZDeviceSortKind : uint8_t {
    dskNone = 0,
    dskMAC = 1,
    dskNetworkAddress = 2,
    dskServer = 3,
    dskCurrentServer = 4,
    dskState = 5,
    dskProductName = 6,
    dskName = 7,
    dskDescription = 8,
    dskRegisteredTo = 9,
    dskFailure = 10,
};

class TQZDeviceManagerControlCenterItem : public TQZControlCenterItem {
  public:
    // Over the page control; nullptr makes a placeholder page "Devices" with its node picture.
    explicit TQZDeviceManagerControlCenterItem(QWidget* page = nullptr);
    ~TQZDeviceManagerControlCenterItem() override;

    // The page that shows the lists (nil: none; the item then works on tab 0).
    void SetPage(IQZDeviceManagerPage* page) { m_page = page; }
    IQZDeviceManagerPage* GetPage() const { return m_page; }
    // The page widget made together with the item: freed first when the item goes.
    void AdoptFrame(QWidget* frame) { m_ownFrame = frame; }

    TQZDeviceList AllDevices;
    TQZDeviceList RegisteredDevices;
    TQZDeviceList UnregisteredDevices;
    uint8_t SortKind = dskNone;
    bool SortAscending = true;
    int32_t TrackedIndex = -1;

    // The list of the page's current tab: 0 RegisteredDevices, 1 UnregisteredDevices, otherwise nil.
    TQZDeviceList* GetTabDevices();
    TQZBaseClientDevicePtr FindDevice(const TGUID& deviceID) const;
    // {"ServerID" unless null, "Devices": the DeviceIDs as unnamed GUIDs}.
    static IQZDataPtr BuildDevicesRequest(const TQZDeviceList& devices, const TGUID& serverID = GUID_NULL);

    void LoadDevices(const IQZDataPtr& answer);
    void ReadStatus(const IQZDataPtr& answer);
    // changed: the answer's "Changed" records, else its "Uninstalled" IDs; then its "Status".
    void ApplyDeviceChanges(const IQZDataPtr& answer, bool changed);
    void ClearDevices();
    void RemoveDevices(const TQZDeviceList& devices);

    void SortDevices(uint8_t kind);
    void Resort();
    // <0, 0, >0 as A sorts before, with or after B in ascending order of the kind.
    int32_t CompareDevices(uint8_t kind, TQZBaseClientDevice& a, TQZBaseClientDevice& b);
    // The key text kind 9 compares.
    static std::string RegisteredToText(const TQZBaseClientDevice& device);

    // The device's connect error, kept by the item from the last status read (dceNoError when none).
    uint8_t GetConnectError(const TQZBaseClientDevice& device) const;
    void SetConnectError(const TQZBaseClientDevice& device, uint8_t connectError);
    void GetConnectErrorText(const TQZBaseClientDevice& device, std::string& text) const;
    std::string GetConnectErrorText(const TQZBaseClientDevice& device) const;

    // "DeviceManager" calls. Without a connected site connection RefreshDevices raises EQZSiteConnection
    // "Client disconnected."; an answer given is loaded without a call.
    void RefreshDevices(const IQZDataPtr& answer = nullptr);
    // These show a failure (ShowException) and keep the lists as they were (a scan has emptied them).
    void ScanDevices(const std::string& password);
    // ScanDevices raising its failure to the caller, which shows it once its working window is closed.
    void ScanDevicesRaising(const std::string& password);
    void RegisterDevices(const TQZDeviceList& devices, const TGUID& serverID);
    void UnregisterDevices(const TQZDeviceList& devices);
    void UninstallDevices(const TQZDeviceList& devices);
    void ForceConnectDevices(const TQZDeviceList& devices);
    void RebootDevices(const TQZDeviceList& devices);
    // Raises a failure to the caller.
    void SetDevicesEnabled(const IQZDataPtr& request);
    // A failure is logged and shown as "An error ocurred during locking/unlocking devices..."; the flags
    // stay.
    void SetDevicesLocked(const TQZDeviceList& devices, bool locked);
    // Devices the server did not confirm are listed in an error box; a failure is logged and shown.
    void ChangeDevicePasswords(const TQZDeviceList& devices, const std::string& oldPassword,
                               const std::string& newPassword);
    // Waits 360 s a device; a failure is logged and raised again. Touches only its arguments and the
    // connection (it runs on the firmware worker).
    IQZDataPtr UpdateFirmware(const TQZDeviceList& devices, const IQZDataPtr& firmware);
    // "SetDevice" for the maker's kind ("Quorvane"), else "SetDeviceData"; 60 s; raises.
    void SaveDevice(TQZBaseClientDevice& device);
    // "SetDevice" with a prepared request; 60 s; raises.
    void SendSetDevice(const IQZDataPtr& request);

    void BeforeActivate() override;
    void AfterActivate() override;
    void BeforeDeactivate() override;
    void AfterDeactivate() override;

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& data, int32_t timeout,
                    bool compressed = false);
    IQZSiteConnectionPtr ConnectionChecked();
    void AddDevice(const TQZBaseClientDevicePtr& device);
    void DropDevice(const TGUID& deviceID);
    void ApplyNetworkAddress(TQZBaseClientDevice& device, IQZData& address);
    int32_t CompareText(const std::string& a, const std::string& b);
    void QuickSort(TQZDeviceList& list, int32_t left, int32_t right, uint8_t kind, bool ascending);

    IQZDeviceManagerPage* m_page = nullptr;
    QPointer<QWidget> m_ownFrame;
    TGUID m_siteID;
    std::vector<std::pair<TGUID, uint8_t>> m_connectErrors;
    QCollator m_collator;
};
using TQZDeviceManagerControlCenterItemPtr = std::shared_ptr<TQZDeviceManagerControlCenterItem>;

// The item over its page: the Devices page frame in a host that carries the node picture.
TQZDeviceManagerControlCenterItemPtr CreateDeviceManagerItem();
// Registers the item at "Devices" with the right "AllAccess/DeviceMgr/Devices/View"; the item made is
// returned for the page to attach itself.
TQZDeviceManagerControlCenterItemPtr RegisterDeviceManagerItem(IQZControlCenter& centre);
