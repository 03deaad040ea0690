#pragma once
// The site manager: the site component of "SiteManager". It holds the site's identity and description, the
// list of the site's servers and, on request, the client programs logged on to them.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZDomainSite.h"
#include "sitecomponents/QZClientSiteComponent.h"

QZ_EXCEPTION_CLASS(EQZClientSiteManager, EQZClientSiteComponent)

struct TQZServerFeatures {
    std::string ProgramVersion;
};

// Read-only after loading (the client's server fields are set by the site manager while it loads).
class TQZSiteObject {
  public:
    virtual ~TQZSiteObject() = default;
    const TGUID& GetID() const { return ID; }
    const std::string& GetName() const { return Name; }
    const std::string& GetDescription() const { return Description; }

  protected:
    TGUID ID;
    std::string Name;
    std::string Description;
};

class TQZSiteServer : public TQZSiteObject {
  public:
    explicit TQZSiteServer(const IQZDataPtr& data);
    bool GetMaster() const { return m_master; }
    // A state identifier no client knows reads as ssDisconnected here; GetStateValue keeps it apart.
    TQZSiteServerState GetState() const { return m_state; }
    // The state's ordinal, -1 for an identifier outside TQZSiteServerState.
    int32_t GetStateValue() const { return m_stateValue; }
    const TQZNetworkAddress& GetAddress() const { return m_address; }
    const TQZNetworkAddress& GetExternalAddress() const { return m_externalAddress; }
    const TQZServerFeatures& GetFeatures() const { return m_features; }

  private:
    bool m_master = false;
    TQZSiteServerState m_state = ssDisconnected;
    int32_t m_stateValue = ssDisconnected;
    TQZNetworkAddress m_address;
    TQZNetworkAddress m_externalAddress;
    TQZServerFeatures m_features;
};
using IQZSiteServerPtr = std::shared_ptr<TQZSiteServer>;
// (The domain tree's array of its own server nodes is TQZSiteServerArray.)
using TQZSiteServerRecordArray = std::vector<IQZSiteServerPtr>;

class TQZSiteClient : public TQZSiteObject {
  public:
    explicit TQZSiteClient(const IQZDataPtr& data);
    const TGUID& GetHostID() const { return m_hostID; }
    TUTCTime GetLoginTime() const { return m_loginTime; }
    const TQZNetworkAddress& GetAddress() const { return m_address; }
    const std::string& GetClientProgramVersion() const { return m_clientProgramVersion; }
    const TGUID& GetRoleID() const { return m_roleID; }
    const std::string& GetRoleName() const { return m_roleName; }
    const TGUID& GetServerID() const { return m_serverID; }
    void SetServerID(const TGUID& id) { m_serverID = id; }
    const std::string& GetServerName() const { return m_serverName; }
    void SetServerName(const std::string& name) { m_serverName = name; }

  private:
    TGUID m_hostID;
    TUTCTime m_loginTime = 0;
    TQZNetworkAddress m_address;
    std::string m_clientProgramVersion;
    TGUID m_roleID;
    std::string m_roleName;
    TGUID m_serverID;
    std::string m_serverName;
};
using IQZSiteClientPtr = std::shared_ptr<TQZSiteClient>;
using TQZSiteClientArray = std::vector<IQZSiteClientPtr>;

class TQZClientSiteManager : public TQZClientSiteComponent, public IQZSiteManagerInfo {
  public:
    using TQZClientSiteComponent::TQZClientSiteComponent;

    std::string GetComponentID() const override { return "SiteManager"; }
    TGUID GetSiteID() override;
    // LoadSiteInfo; an error is logged, not passed on.
    void Refresh() override;

    // "GetSiteInfo" (300 s), handed to the site connection's LoadSiteInfo.
    void LoadSiteInfo();
    // The site information with defaults for absent keys, then SetServers with "Servers".
    void SetSiteInfo(const IQZDataPtr& data) override;
    // "GetServers" (300 s): the answer's items are the server records.
    void LoadServers();
    // "GetSiteClients" (300 s): items named by ServerID, each holding that server's client records.
    void LoadSiteClients();
    std::string GetDisplayName() override;
    std::string GetDescription() override;
    bool GetTimeSynchronization();
    TGUID GetMasterID() override;
    TQZSiteInfoChangeEvent GetOnSiteInfoChange() override;
    void SetOnSiteInfoChange(TQZSiteInfoChangeEvent handler) override;
    IQZSiteServerPtr FindServer(const TGUID& serverID);
    // EQZClientSiteManager "Invalid ServerID." when absent.
    IQZSiteServerPtr GetServer(const TGUID& serverID);
    // Empty when the server is not listed.
    std::string GetServerName(const TGUID& serverID) override;
    TQZSiteServerRecordArray GetServers();
    TQZSiteClientArray GetSiteClients();
    void GetSiteClientsOfServer(const TGUID& serverID, TQZSiteClientArray& clients);

  private:
    // An empty or nil tree keeps the old list.
    void SetServers(const IQZDataPtr& serverRecords);
    void SiteInfoChanged();

    std::mutex m_infoLock;
    TGUID m_siteID;
    std::string m_displayName;
    std::string m_description;
    bool m_timeSynchronization = false;
    TGUID m_masterID;
    std::mutex m_serversLock;
    TQZSiteServerRecordArray m_servers;
    std::mutex m_clientsLock;
    TQZSiteClientArray m_clients;
    std::mutex m_handlerLock;
    TQZSiteInfoChangeEvent m_onSiteInfoChange;
};
