#pragma once
// The domain a test server answers to "DomainManager" "GetSites": the data form of a root site holding the
// connected test site and further child sites, each with servers whose external addresses are on loopback.
// Knobs leave the connected site out or put a node without SiteID deep inside.
#include <cstdint>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

struct TQZTestDomainOptions {
    TGUID RootSiteID{0x0D0A1000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // The connected site, filed as the root's first child.
    TGUID OwnSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    std::string OwnSiteName = "Test site";
    std::string OwnSiteDescription = "Site of the test server";
    // Further child sites of the root, named "Child site 1" ...; their IDs are 0x0D0A2001 ...
    int32_t ChildSites = 2;
    int32_t ServersPerSite = 2;
    // External ports of the servers count up from here (on 127.0.0.1); internal addresses are 10.0.0.x:53540.
    int32_t FirstExternalPort = 54000;
    // Knobs.
    bool WithoutOwnSite = false;
    bool NullSiteIDInside = false; // the first child site gets a child without SiteID
};

// The root site's data form.
IQZDataPtr BuildTestDomain(const TQZTestDomainOptions& options = {});
// The ID of the N-th further child site (1-based) and of the M-th server (1-based) of a site.
TGUID TestDomainChildSiteID(int32_t n);
TGUID TestDomainServerID(const TGUID& siteID, int32_t m);
// One site node's data form without servers or child sites ("Servers" and "Sites" empty).
IQZDataPtr TestDomainSiteForm(const TGUID& siteID, const TGUID& parentID, const std::string& name,
                              const std::string& description);
// Files a child site's form in its parent's "Sites" under the child's braced SiteID.
void AddTestDomainChild(IQZData& parent, const IQZDataPtr& child);
