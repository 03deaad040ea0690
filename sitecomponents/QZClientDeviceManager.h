#pragma once
// The device manager: the site component of "DeviceManager". It holds the site's devices (encoders, IP
// cameras and other sources the servers connect to) as settings-tree records in GUID order: configuration,
// the camera sub-devices each provides, and the current connection status, reconciled in place on every
// reload.
//
// A device record keeps its configuration and its status in two unnamed groups (their members sit directly
// in the device's tree); loading with defaults touches the configuration and the sub-devices only, the status
// arrives on its own through LoadStatus.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZClasses.h"
#include "foundation/QZNetworkAddress.h"
#include "foundation/QZSortedList.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientSiteComponent.h"

QZ_EXCEPTION_CLASS(EQZClientDeviceManager, EQZClientSiteComponent)

// The device states are the camera registry's (QZBaseClientCamera.h); these are their names.
inline constexpr std::string_view kQZDeviceStatusNames[] = {"dsOffline", "dsInitializing", "dsOnline"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZDeviceStatus{"TQZDeviceStatus", kQZDeviceStatusNames};

inline constexpr std::string_view kQZDeviceTCPStatusNames[] = {"dtsDisconnected", "dtsConnecting",
                                                               "dtsConnected", "dtsDisconnecting"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZDeviceTCPStatus{"TQZDeviceTCPStatus", kQZDeviceTCPStatusNames};

// ---------------------------------------------------------------------------------------------------------
// The MAC address holder

// {0A517B4C-6124-4E7E-AFA3-C7CB686902CB}
inline constexpr TGUID IID_IQZTSMACAddress{
    0x0A517B4C, 0x6124, 0x4E7E, {0xAF, 0xA3, 0xC7, 0xCB, 0x68, 0x69, 0x02, 0xCB}};

class IQZTSMACAddress : public virtual IQZSynchronizedQZDataObject, public virtual IQZTSTyped<TMACAddress> {};
using IQZTSMACAddressPtr = std::shared_ptr<IQZTSMACAddress>;

// Six bytes, empty when all are 0. Stored as the Int64 item Name (the bytes as a big-endian 48-bit number)
// plus, when written, the string item Name + "ToString" with the text form; reading and comparing use only
// the Int64 item.
class TQZTSMACAddress : public TQZTSValue<TMACAddress, IQZTSMACAddress> {
  public:
    TQZTSMACAddress(uint8_t synchronType, std::string name)
        : TQZTSValue(TMACAddress{}, synchronType, std::move(name)) {}
    std::string GetAsString() override { return MACAddressToString(GetValue()); }
    void ReadItem(IQZData& data, int32_t index) override {
        SetValue(Int64ToMACAddress(data.GetInt64ByIndex(index)));
    }
    void WriteItem(IQZData& data, std::string_view name) override;
    bool SameItem(IQZData& data, std::string_view name) override {
        return SameValue(Int64ToMACAddress(data.GetAsInt64(name)));
    }
};

// ---------------------------------------------------------------------------------------------------------
// Device record

struct TQZExternalAddress {
    bool Enabled = false;
    bool UseStaticIP = false;
    std::string IP;
    int32_t TCPPort = 0;
};

struct TQZDeviceConfigurationServer {
    TGUID ServerID;
    std::string ServerName;
    std::string ServerIP;
    int32_t ServerTCP = 0;
};

struct TQZSubDeviceDescriptor {
    TGUID SubDeviceID;
    bool Enabled = false;
};
using TQZSubDeviceDescriptorArray = std::vector<TQZSubDeviceDescriptor>;

// Replaces the array by the items of the tree: {SubDeviceID (null when absent), Enabled (false when absent)}.
void ReadSubDevices(const IQZDataPtr& data, TQZSubDeviceDescriptorArray& subDevices);

// {E5E799DB-4CBF-40E6-B4AD-2F853C953549}
inline constexpr TGUID IID_IQZDevice{
    0xE5E799DB, 0x4CBF, 0x40E6, {0xB4, 0xAD, 0x2F, 0x85, 0x3C, 0x95, 0x35, 0x49}};

class IQZDevice : public virtual IQZPackedCustomQZDataObject {
  public:
    virtual TGUID GetDeviceID() = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetDeviceClass() = 0;
    virtual TMACAddress GetMAC() = 0;
    virtual bool GetEnabled() = 0;
    virtual bool GetLocked() = 0;
    virtual TUTCTime GetRegisterTime() = 0;
    virtual TGUID GetServerID() = 0;
    virtual TGUID GetCurrentServerID() = 0;
    virtual std::string GetPassword() = 0;
    virtual TQZExternalAddress GetExternalAddress() = 0;
    // The external address when external addressing is on and not static, else the reported network
    // address when it is valid, else an empty IP and port 0.
    virtual TQZNetworkAddress GetConnectionAddress() = 0;
    virtual TQZDeviceConfigurationServer GetServerInfo() = 0;
    virtual std::string GetProductName() = 0;
    // Ordinals; -1 for none.
    virtual int32_t GetDeviceStatus() = 0;
    virtual int32_t GetTCPStatus() = 0;
    virtual int32_t GetAttemptCount() = 0;
    virtual int32_t GetWaitInSeconds() = 0;
    // Loads the status group from a status tree (absent keys return to their defaults).
    virtual void LoadStatus(IQZData& data) = 0;
    virtual int32_t GetCameraCount() = 0;
    virtual bool HasCamera(const TGUID& cameraID) = 0;
    // Appends the cameras' IDs to the array (it is not cleared first).
    virtual void GetCameraIDs(std::vector<TGUID>& cameraIDs) = 0;
};
using IQZDevicePtr = std::shared_ptr<IQZDevice>;
using TQZDeviceArray = std::vector<IQZDevicePtr>;

class TQZDevice : public TQZPackedCustomQZDataObject, public virtual IQZDevice {
  public:
    // The lock kind of the record as a whole (3 for devices made from server data).
    explicit TQZDevice(uint8_t synchronType = 3);
    void CreateMembers() override;

    // The configuration group and the camera sub-devices ("DeviceSubDevices"/"Cameras"); not the status.
    void LoadFromQZDataOrDefault(IQZData& data) override;
    // The inherited dump without "Password".
    void GetDebugInfo(IQZDataPtr& data) override;

    TGUID GetDeviceID() override { return m_deviceID->GetValue(); }
    std::string GetName() override { return m_name->GetValue(); }
    std::string GetDescription() override { return m_description->GetValue(); }
    std::string GetDeviceClass() override { return m_deviceClass->GetValue(); }
    TMACAddress GetMAC() override { return m_mac->GetValue(); }
    bool GetEnabled() override { return m_enabled->GetValue(); }
    bool GetLocked() override { return m_locked->GetValue(); }
    TUTCTime GetRegisterTime() override { return m_registerTime->GetValue(); }
    TGUID GetServerID() override { return m_serverID->GetValue(); }
    TGUID GetCurrentServerID() override { return m_currentServerID->GetValue(); }
    std::string GetPassword() override { return m_password->GetValue(); }
    TQZExternalAddress GetExternalAddress() override;
    TQZNetworkAddress GetConnectionAddress() override;
    TQZDeviceConfigurationServer GetServerInfo() override;
    std::string GetProductName() override { return m_productName->GetValue(); }
    int32_t GetDeviceStatus() override { return m_deviceStatus->GetValue(); }
    int32_t GetTCPStatus() override { return m_tcpStatus->GetValue(); }
    int32_t GetAttemptCount() override { return m_attemptCount->GetValue(); }
    int32_t GetWaitInSeconds() override { return m_waitInSeconds->GetValue(); }
    void LoadStatus(IQZData& data) override;
    int32_t GetCameraCount() override;
    bool HasCamera(const TGUID& cameraID) override;
    void GetCameraIDs(std::vector<TGUID>& cameraIDs) override;

  private:
    std::shared_ptr<TQZPackedCustomQZDataObject> m_config, m_status;
    std::shared_ptr<TQZTSGUID> m_deviceID, m_serverID, m_currentServerID;
    std::shared_ptr<TQZTSString> m_name, m_description, m_deviceClass, m_password, m_productName;
    std::shared_ptr<TQZTSMACAddress> m_mac;
    std::shared_ptr<TQZTSBoolean> m_enabled, m_locked;
    std::shared_ptr<TQZTSUTCTime> m_registerTime;
    std::shared_ptr<TQZTSBoolean> m_externalEnabled, m_externalUseStaticIP;
    std::shared_ptr<TQZTSString> m_externalIP;
    std::shared_ptr<TQZTSInteger> m_externalTCPPort;
    std::shared_ptr<TQZTSGUID> m_infoServerID;
    std::shared_ptr<TQZTSString> m_infoServerName, m_infoServerIP;
    std::shared_ptr<TQZTSInteger> m_infoServerTCP;
    std::shared_ptr<TQZTSEnum> m_deviceStatus, m_tcpStatus;
    std::shared_ptr<TQZTSInteger> m_attemptCount, m_waitInSeconds;
    std::shared_ptr<TQZTSBoolean> m_addressValid;
    std::shared_ptr<TQZTSInteger> m_addressIP, m_addressSubnet, m_addressGateway, m_addressTCPPort;
    // The records the reference holders of "ExternalAddress" and "ServerInfo" read and write.
    TQZExternalAddress m_externalAddress;
    TQZDeviceConfigurationServer m_serverInfo;
    std::mutex m_subDevicesLock;
    TQZSubDeviceDescriptorArray m_cameras;
};

// The after-construction step of a device made from server data: members created, then loaded with defaults.
IQZDevicePtr CreateDeviceFromQZData(IQZData& data);

// ---------------------------------------------------------------------------------------------------------
// Device manager

// {3ED20A9F-7CD6-4F2D-A5A7-55D1A9F5C593}
inline constexpr TGUID IID_IQZClientDeviceManager{
    0x3ED20A9F, 0x7CD6, 0x4F2D, {0xA5, 0xA7, 0x55, 0xD1, 0xA9, 0xF5, 0xC5, 0x93}};

class TQZClientDeviceManager : public TQZClientSiteComponent {
  public:
    explicit TQZClientDeviceManager(IQZSiteConnectionPtr siteConnection);

    std::string GetComponentID() const override { return "DeviceManager"; }
    // The inherited Refresh, then LoadDevices.
    void Refresh() override;
    // The inherited dump plus "Devices": each device's own dump under its braced DeviceID.
    IQZDataPtr GetDebugInfo() override;

    // "GetDeviceList" (compressed): drops the devices the answer lacks, reloads the listed ones in place,
    // adds the new ones (a record that fails is logged and skipped), then loads the status entries. A status
    // name that is no GUID text raises and ends the load; one naming an unknown device is logged.
    void LoadDevices();
    // In GUID order.
    TQZDeviceArray GetDevices();
    IQZDevicePtr FindDevice(const TGUID& deviceID);
    // EQZClientDeviceManager "Invalid DeviceID." when absent.
    IQZDevicePtr GetDevice(const TGUID& deviceID);
    // The first device, in GUID order, that has the camera; nil when none does.
    IQZDevicePtr FindDeviceOfSubDevice(const TGUID& subDeviceID);

  private:
    std::shared_ptr<TQZSortedGUIDInterfaceList<IQZDevice>> m_devices;
};

// Puts "DeviceManager" into the table of site component classes.
void RegisterClientDeviceManagerClass();
