#pragma once
// The domain tree: sites with their child sites and servers, as the "DomainManager" component returns it
// ("GetSites"). Each node guards its fields and lists with a lock of its own; lookups that descend hold a
// node's lock only while reading that node's own lists, so no two node locks are ever held at once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZList.h"
#include "foundation/QZNetworkAddress.h"
#include "foundation/QZSyncObjs.h"

enum TQZSiteServerState { ssDisconnected, ssConnecting, ssConnected };
inline constexpr std::string_view kSiteServerStateNames[] = {"ssDisconnected", "ssConnecting", "ssConnected"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZSiteServerState{"TQZSiteServerState", kSiteServerStateNames};

// {85F9407F-0DE7-43DD-B5F6-4B9737CC5D35}
inline constexpr TGUID IID_IQZDomainSiteServer{
    0x85F9407F, 0x0DE7, 0x43DD, {0xB5, 0xF6, 0x4B, 0x97, 0x37, 0xCC, 0x5D, 0x35}};

class IQZDomainSiteServer : public virtual IQZInterface {
  public:
    virtual void GetServerID(TGUID& serverID) = 0;
    virtual void GetDisplayName(std::string& name) = 0;
    virtual void GetDescription(std::string& description) = 0;
    virtual bool IsMaster() = 0;
    virtual TQZSiteServerState GetState() = 0;
    // The internal address.
    virtual void GetAddress(TQZNetworkAddress& address) = 0;
    virtual void GetExternalAddress(TQZNetworkAddress& address) = 0;
    // "ServerID", "DisplayName", "Description", "Master", "State" (only WithState), "IP", "TCPPort",
    // "ExternalIP", "ExternalTCPPort".
    virtual void SaveToQZData(bool withState, IQZDataPtr& data) = 0;
    // Absent items read as empty, 0, False and ssDisconnected.
    virtual void LoadFromQZData(IQZData& data) = 0;
};
using IQZDomainSiteServerPtr = std::shared_ptr<IQZDomainSiteServer>;
using TQZSiteServerArray = std::vector<IQZDomainSiteServerPtr>;

class TQZDomainSiteServer : public TQZInterfacedObject, public virtual IQZDomainSiteServer {
  public:
    TQZDomainSiteServer();
    static std::shared_ptr<TQZDomainSiteServer> CreateFromQZData(IQZData& data);

    // Adds the lock's dump under "Lock" and the data form with the state.
    void GetDebugInfo(IQZDataPtr& data) override;
    void GetServerID(TGUID& serverID) override;
    void GetDisplayName(std::string& name) override;
    void GetDescription(std::string& description) override;
    bool IsMaster() override;
    TQZSiteServerState GetState() override;
    void GetAddress(TQZNetworkAddress& address) override;
    void GetExternalAddress(TQZNetworkAddress& address) override;
    void SaveToQZData(bool withState, IQZDataPtr& data) override;
    void LoadFromQZData(IQZData& data) override;

  private:
    TGUID m_serverID;
    std::string m_displayName;
    std::string m_description;
    bool m_master = false;
    TQZSiteServerState m_state = ssDisconnected;
    TQZNetworkAddress m_address;
    TQZNetworkAddress m_externalAddress;
    std::shared_ptr<TQZCriticalSection> m_lock;
};

class IQZDomainSite;
using IQZDomainSitePtr = std::shared_ptr<IQZDomainSite>;
using TQZSiteArray = std::vector<IQZDomainSitePtr>;
using IQZDomainSiteList = IQZGUIDInterfaceList<IQZDomainSite>;
using IQZDomainSiteServerList = IQZGUIDInterfaceList<IQZDomainSiteServer>;

// {9F3E0B61-5B56-4B25-984F-BBA6D310DB2E}
inline constexpr TGUID IID_IQZDomainSite{
    0x9F3E0B61, 0x5B56, 0x4B25, {0x98, 0x4F, 0xBB, 0xA6, 0xD3, 0x10, 0xDB, 0x2E}};

class IQZDomainSite : public virtual IQZInterface {
  public:
    virtual void GetSiteID(TGUID& siteID) = 0;
    virtual void GetDisplayName(std::string& name) = 0;
    virtual void SetDisplayName(const std::string& name) = 0;
    virtual void GetDescription(std::string& description) = 0;
    virtual void SetDescription(const std::string& description) = 0;
    virtual void GetParentID(TGUID& parentID) = 0;
    virtual void SetParentID(const TGUID& parentID) = 0;
    virtual void GetSiteList(std::shared_ptr<IQZDomainSiteList>& list) = 0;
    virtual void GetSites(TQZSiteArray& sites) = 0;
    virtual void GetServerList(std::shared_ptr<IQZDomainSiteServerList>& list) = 0;
    virtual void GetServers(TQZSiteServerArray& servers) = 0;
    // The external address of every server, in list order.
    virtual void GetServerAddresses(TQZNetworkAddressArray& addresses) = 0;
    // 1 + the largest depth of the child sites (1 for a leaf).
    virtual int32_t GetTreeDepth() = 0;
    virtual void SaveToQZData(bool withState, IQZDataPtr& data) = 0;
    // EQZInterfacedObject "Invalid SiteID" for a node without SiteID anywhere in Data.
    virtual void LoadFromQZData(IQZData& data) = 0;
    virtual bool AddChildSite(const IQZDomainSitePtr& site) = 0;
    virtual bool ReplaceChildSite(const IQZDomainSitePtr& site) = 0;
    virtual bool ReplaceSite(const IQZDomainSitePtr& site) = 0;
    virtual void FindSite(const TGUID& siteID, IQZDomainSitePtr& site) = 0;
    virtual void GetChildSite(const TGUID& siteID, IQZDomainSitePtr& site) = 0;
    virtual void FindDescendantSite(const TGUID& siteID, IQZDomainSitePtr& site) = 0;
    virtual void FindServer(const TGUID& serverID, IQZDomainSiteServerPtr& server) = 0;
    virtual void GetServerName(const TGUID& serverID, std::string& name) = 0;
    virtual void GetChildSiteName(const TGUID& siteID, std::string& name) = 0;
    // A server chosen uniformly at random; EListError "List index out of bounds (0)" without servers.
    virtual void GetAnyServer(IQZDomainSiteServerPtr& server) = 0;
    virtual void GetAnyServerAddress(TQZNetworkAddress& address) = 0;
    virtual void GetDetailsText(std::string& text) = 0;
};

class TQZDomainSite : public TQZInterfacedObject,
                      public virtual IQZDomainSite,
                      public std::enable_shared_from_this<TQZDomainSite> {
  public:
    TQZDomainSite();
    static std::shared_ptr<TQZDomainSite> CreateFromValues(const TGUID& siteID, const TGUID& parentID,
                                                           const std::string& displayName,
                                                           const std::string& description);
    static std::shared_ptr<TQZDomainSite> CreateFromQZData(IQZData& data);

    void GetDebugInfo(IQZDataPtr& data) override;
    void GetSiteID(TGUID& siteID) override;
    void GetDisplayName(std::string& name) override;
    void SetDisplayName(const std::string& name) override;
    void GetDescription(std::string& description) override;
    void SetDescription(const std::string& description) override;
    void GetParentID(TGUID& parentID) override;
    void SetParentID(const TGUID& parentID) override;
    void GetSiteList(std::shared_ptr<IQZDomainSiteList>& list) override { list = m_childSites; }
    void GetSites(TQZSiteArray& sites) override;
    void GetServerList(std::shared_ptr<IQZDomainSiteServerList>& list) override { list = m_servers; }
    void GetServers(TQZSiteServerArray& servers) override;
    void GetServerAddresses(TQZNetworkAddressArray& addresses) override;
    int32_t GetTreeDepth() override;
    void SaveToQZData(bool withState, IQZDataPtr& data) override;
    void LoadFromQZData(IQZData& data) override;
    bool AddChildSite(const IQZDomainSitePtr& site) override;
    bool ReplaceChildSite(const IQZDomainSitePtr& site) override;
    bool ReplaceSite(const IQZDomainSitePtr& site) override;
    void FindSite(const TGUID& siteID, IQZDomainSitePtr& site) override;
    void GetChildSite(const TGUID& siteID, IQZDomainSitePtr& site) override;
    void FindDescendantSite(const TGUID& siteID, IQZDomainSitePtr& site) override;
    void FindServer(const TGUID& serverID, IQZDomainSiteServerPtr& server) override;
    void GetServerName(const TGUID& serverID, std::string& name) override;
    void GetChildSiteName(const TGUID& siteID, std::string& name) override;
    void GetAnyServer(IQZDomainSiteServerPtr& server) override;
    void GetAnyServerAddress(TQZNetworkAddress& address) override;
    void GetDetailsText(std::string& text) override;

  private:
    TGUID m_siteID;
    TGUID m_parentID;
    std::string m_displayName;
    std::string m_description;
    std::shared_ptr<TQZGUIDInterfaceList<IQZDomainSite>> m_childSites;
    std::shared_ptr<TQZGUIDInterfaceList<IQZDomainSiteServer>> m_servers;
    std::shared_ptr<TQZCriticalSection> m_lock;
};

// The calling thread's generator behind the random server choice; tests seed it to repeat a choice made on
// the same thread.
void SeedDomainSiteRandom(uint64_t seed);
