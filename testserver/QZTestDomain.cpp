/*
 * Builds a domain as nested data forms, one per site, each holding its servers and its child
 * sites. BuildTestDomain creates the root, then fills each further site with servers before filing
 * it under the root. One port counter runs through all the AddServers calls, so no two servers of
 * a domain share an external port.
 */
#include "testserver/QZTestDomain.h"

IQZDataPtr TestDomainSiteForm(const TGUID& siteID, const TGUID& parentID, const std::string& name,
                              const std::string& description) {
    IQZDataPtr form = CreateQZData();
    form->SetGUID("SiteID", siteID);
    form->SetGUID("ParentID", parentID);
    form->SetString("DisplayName", name);
    form->SetString("Description", description);
    form->SetNewQZData("Servers");
    form->SetNewQZData("Sites");
    return form;
}

namespace {

// Advances the caller's nextPort by count. With the default options the root gets 54000 and 54001,
// the connected site 54002 and 54003, and the first further child starts at 54004. Server 1 of
// each site is its master.
void AddServers(IQZData& site, const TGUID& siteID, int32_t count, int32_t& nextPort) {
    // The form must already have its "Servers" tree, as TestDomainSiteForm gives it; the entries
    // go straight into that tree.
    IQZDataPtr servers = site.GetQZData("Servers");
    for (int32_t m = 1; m <= count; ++m) {
        const TGUID serverID = TestDomainServerID(siteID, m);
        IQZDataPtr server = CreateQZData();
        server->SetGUID("ServerID", serverID);
        server->SetString("DisplayName", site.GetString("DisplayName", "") + " server " + std::to_string(m));
        server->SetString("Description", "");
        server->SetBoolean("Master", m == 1);
        server->SetString("IP", "10.0.0." + std::to_string(m));
        server->SetInteger("TCPPort", 53540);
        server->SetString("ExternalIP", "127.0.0.1");
        server->SetInteger("ExternalTCPPort", nextPort++);
        servers->SetQZData(GUIDToName(serverID), server);
    }
}

} // namespace

void AddTestDomainChild(IQZData& parent, const IQZDataPtr& child) {
    parent.GetQZData("Sites")->SetQZData(GUIDToName(child->GetGUIDOrNull("SiteID")), child);
}

TGUID TestDomainChildSiteID(int32_t n) {
    return TGUID{0x0D0A2000u + uint32_t(n), 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
}

// Keeps the site's D1, so servers of sites that differ there get different IDs, and puts m into D2
// to tell a site's servers apart. Server 2 of site 0x0D0A2001 has D1 0x0D0A2001 and D2 2; the
// changed D4[0] sets it further apart from the site's own ID.
TGUID TestDomainServerID(const TGUID& siteID, int32_t m) {
    TGUID id = siteID;
    id.D2 = uint16_t(m);
    id.D4[0] = 0x5E;
    return id;
}

IQZDataPtr BuildTestDomain(const TQZTestDomainOptions& options) {
    int32_t nextPort = options.FirstExternalPort;
    IQZDataPtr root =
        TestDomainSiteForm(options.RootSiteID, GUID_NULL, "Domain root", "Root of the test domain");
    AddServers(*root, options.RootSiteID, options.ServersPerSite, nextPort);
    if (!options.WithoutOwnSite) {
        IQZDataPtr own = TestDomainSiteForm(options.OwnSiteID, options.RootSiteID, options.OwnSiteName,
                                            options.OwnSiteDescription);
        AddServers(*own, options.OwnSiteID, options.ServersPerSite, nextPort);
        AddTestDomainChild(*root, own);
    }
    for (int32_t n = 1; n <= options.ChildSites; ++n) {
        const TGUID siteID = TestDomainChildSiteID(n);
        IQZDataPtr child = TestDomainSiteForm(siteID, options.RootSiteID, "Child site " + std::to_string(n),
                                              "Child of the test domain");
        AddServers(*child, siteID, options.ServersPerSite, nextPort);
        // The form is created with a null SiteID, which is then removed so that the field is
        // missing altogether. It is filed by hand under "broken", since AddTestDomainChild would
        // take the entry name from the SiteID.
        if (n == 1 && options.NullSiteIDInside) {
            IQZDataPtr broken = TestDomainSiteForm(GUID_NULL, siteID, "Broken site", "");
            broken->Remove("SiteID");
            child->GetQZData("Sites")->SetQZData("broken", broken);
        }
        AddTestDomainChild(*root, child);
    }
    return root;
}
