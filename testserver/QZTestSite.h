#pragma once
// A synthetic site for integration tests and the test-server program: several test servers (two unless
// told), each its own communication system and listener on 127.0.0.1, sharing one SiteID, name and
// description. Every server answers the "SiteManager" join ("ClientJoinRequest") and the procedures
// "GetSiteInfo", "GetServers", "GetSiteClients" and "GetServersNetworkAddress", the administration
// procedures of the site pages ("ModifySite", "ChangeMaster", "AddServer", "GetServer", "ModifyServer",
// "DeleteServers", "KickUsers", every call recorded), and "DomainManager"
// "GetSites" (and "SynchronizeNow", counted) with a domain whose root is this site and whose children are the
// sites added with AddDomainSite, and the test "SecurityManager". Knobs: a null SiteID in the join, a server
// left out of "ServersNetworkAddress", internal addresses on a closed port, a refused login, one server
// stopped or its sockets cut.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZNetworkAddress.h"
#include "testserver/QZTestSecurityManager.h"
#include "testserver/QZTestServer.h"

struct TQZTestSiteOptions {
    int32_t Servers = 2;
    // {0D0A1001-0000-0000-0000-000000000001}, the connected site of the test domain.
    TGUID SiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    std::string Name = "Test site";
    std::string Description = "Site of the test server";
    std::string AdminPassword = kQZTestServerDefaultPassword;
    // The first server's port (0: any free port); the others take free ports unless Ports names theirs.
    int32_t FirstPort = 0;
    // The servers' ports by index where given and not 0 (the first server's, when given, overrides
    // FirstPort): a site made again with the ports and HostID of a stopped one is that site restarted.
    std::vector<int32_t> Ports;
    // Null: every server presents a new HostID. Otherwise server i presents TestServerHostID(HostID, i).
    TGUID HostID;
    // Internal addresses point at a closed loopback port, so only the external ones reach the servers.
    bool InternalUnreachable = false;
};

// The HostID of server index of a site whose HostID is base: base with index added to its first field.
TGUID TestServerHostID(const TGUID& base, int32_t index);

class TQZTestSite {
  public:
    explicit TQZTestSite(TQZTestSiteOptions options = {});
    ~TQZTestSite();

    // Starts every server; the addresses are fixed from then on.
    void Start();
    void Stop();

    int32_t ServerCount() const { return int32_t(m_servers.size()); }
    TQZTestServer& Server(int32_t index) { return *m_servers.at(size_t(index)); }
    TGUID SiteID() const { return m_options.SiteID; }
    // {5E5E0000+index-0000-4000-8000-<site's last byte>}.
    TGUID ServerID(int32_t index) const;
    // -1 for a server not of this site.
    int32_t IndexOf(const TGUID& serverID) const;
    // The site's current master server.
    TGUID MasterID();
    // Where a client reaches the server (its external address) and its internal address.
    TQZNetworkAddress Address(int32_t index) const;
    TQZNetworkAddress InternalAddress(int32_t index) const;
    TQZNetworkAddressArray Addresses() const;
    // The ports the servers listen on (0 for a server not started yet).
    std::vector<int32_t> Ports() const { return m_ports; }

    // The "SecurityManager" component every server answers with (admin holds "AllAccess").
    TQZTestSecurityManager& Security() { return *m_security; }
    // A procedure of every server.
    void RegisterProcedure(const std::string& componentID, const std::string& procName,
                           TQZTestProcedure procedure);

    // Knobs.
    void SetNullSiteIDInJoin(bool on);
    // The server (by index) is left out of "ServersNetworkAddress"; -1: none.
    void SetUnlistedServer(int32_t index);
    void SetSiteInfo(const std::string& name, const std::string& description);
    // Every server answers "Login" with Result false.
    void SetRefuseLogin(bool on);
    // Stops one server's listener and cuts its sockets.
    void StopServer(int32_t index);
    // Cuts every socket of one server; it keeps listening.
    void CutServer(int32_t index);
    // Starts a stopped server again on the port it had (a server killed and started again).
    void RestartServer(int32_t index);
    // "GetSites" is answered with an error.
    void SetDomainError(bool on);
    // "DomainManager" "SynchronizeNow" is answered with the error "Synchronization failed.".
    void SetSynchronizeError(bool on);
    // How many "SynchronizeNow" calls arrived (failed ones too).
    int32_t SynchronizeCount();
    // The site (its servers' current addresses) is listed as a child of this site in "GetSites".
    void AddDomainSite(TQZTestSite* site);
    // "GetSites" answers this tree instead (nil: the domain of this site and the added ones).
    void SetDomainAnswer(IQZDataPtr answer);
    // Adds further entries to every "ServersNetworkAddress" (hosts that are no server of the site).
    void SetExtraServerAddresses(std::function<void(const IQZDataPtr& addresses)> add);
    const std::string& AdminPassword() const { return m_options.AdminPassword; }

    // The servers as the site pages list them ("GetServers", "GetServer"): the first server with its
    // external address, the others without one; the second server in the state "ssRestarting" (a state no
    // client knows); servers added with "AddServer" are listed offline, deleted ones are left out.
    // Knob: no server lists an external address.
    void SetListExternalAddress(bool on);
    // The state text one server (by index) is listed with; empty: online while it runs, else offline.
    void SetListedServerState(int32_t index, const std::string& state);
    // "AddServer" is refused with "The server cannot be added to the site.".
    void SetRefuseAddServer(bool on);
    // The ServerID "AddServer" gives the next added server.
    static TGUID AddedServerID(int32_t number);
    // The site-manager requests of one procedure in arrival order (the administration procedures above).
    std::vector<IQZDataPtr> SiteManagerRequests(const std::string& procName);
    // A second logged-on client ("operator" on the second server, HostID below) besides the real ones;
    // "KickUsers" naming its HostID removes it.
    static TGUID OtherClientHostID();
    bool OtherClientLoggedOn();

    // The data of the last "ClientJoinRequest" any server received (nil before the first).
    IQZDataPtr LastJoinRequest();
    int32_t JoinCount();
    // The site-information answer of a server, as "ClientJoinRequest" and "GetSiteInfo" give it.
    IQZDataPtr SiteInfo(int32_t index);
    // This site's node of the domain tree: servers with their real addresses, children as added.
    IQZDataPtr DomainForm(const TGUID& parentID);

  private:
    IQZDataPtr ServerRecords();
    IQZDataPtr NetworkAddresses();
    IQZDataPtr SiteClients();
    void Install(int32_t index);
    void InstallAdministration(TQZTestServer& server, int32_t index);
    void Record(const std::string& procName, const IQZDataPtr& data);
    // Under m_lock.
    IQZDataPtr ListedRecord(size_t listed);
    int32_t FindListed(const TGUID& serverID);

    // One server as the site pages list it.
    struct TListedServer {
        TGUID ID;
        int32_t Index = -1; // the running server, -1 for one added by "AddServer"
        std::string Name, Description, IP, ExternalIP, State;
        int32_t TCPPort = 0, ExternalTCPPort = 0;
        bool AddressSet = false; // the addresses were given by "AddServer" or "ModifyServer"
    };
    std::vector<TListedServer> m_listed;
    TGUID m_masterID;
    bool m_timeSynchronization = false;
    bool m_listExternal = true;
    bool m_refuseAddServer = false;
    int32_t m_addedServers = 0;
    bool m_otherClient = true;
    std::vector<std::pair<std::string, IQZDataPtr>> m_siteManagerRequests;

    TQZTestSiteOptions m_options;
    std::unique_ptr<TQZTestSecurityManager> m_security;
    std::vector<std::unique_ptr<TQZTestServer>> m_servers;
    std::vector<int32_t> m_ports;
    int32_t m_closedPort = 0;
    std::mutex m_lock;
    bool m_nullSiteIDInJoin = false;
    int32_t m_unlisted = -1;
    bool m_domainError = false;
    bool m_synchronizeError = false;
    int32_t m_synchronizeCount = 0;
    std::vector<TQZTestSite*> m_domainSites;
    IQZDataPtr m_domainAnswer;
    std::function<void(const IQZDataPtr&)> m_extraAddresses;
    IQZDataPtr m_lastJoin;
    int32_t m_joins = 0;
};
