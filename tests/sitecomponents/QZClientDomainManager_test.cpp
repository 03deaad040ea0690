// The domain manager over a site connection to the test site: the server's domain, the one-site domain
// when "GetSites" fails, the own site's lookups and the load modes.
#include <gtest/gtest.h>

#include "sitecomponents/QZClientDomainManager.h"
#include "testserver/QZTestDomain.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZClientDomainManager_test {
namespace {

class DomainManagerTest : public SiteFixture {
  protected:
    std::shared_ptr<TQZClientDomainManager> Manager() { return GetDomainManager(m_site); }
};

TGUID SiteIDOf(const IQZDomainSitePtr& site) {
    TGUID id;
    site->GetSiteID(id);
    return id;
}

} // namespace

TEST_F(DomainManagerTest, TheServersDomainHoldsTheOwnSite) {
    auto manager = Manager();
    EXPECT_EQ(nullptr, manager->FindRootSite());
    EXPECT_EQ("Invalid root site.", ErrorTextOf([&] { manager->GetOwnSite(); }));
    EXPECT_EQ("Invalid root site.", ErrorTextOf([&] { manager->FindOwnSite(); }));
    // The test domain: a root holding this site and two child sites.
    TQZTestDomainOptions options;
    options.OwnSiteID = m_testSite->SiteID();
    m_testSite->SetDomainAnswer(BuildTestDomain(options));
    manager->Refresh();
    EXPECT_EQ(options.RootSiteID, SiteIDOf(manager->GetRootSite()));
    EXPECT_EQ(m_testSite->SiteID(), SiteIDOf(manager->GetOwnSite()));
    EXPECT_EQ(2, manager->GetRootSite()->GetTreeDepth());

    // A mode that does not exist keeps the root.
    const IQZDomainSitePtr root = manager->GetRootSite();
    EXPECT_EQ("Invalid DomainMode", ErrorTextOf([&] { manager->LoadDomain(2); }));
    EXPECT_EQ(root, manager->GetRootSite());

    // A domain without the connected site.
    options.WithoutOwnSite = true;
    m_testSite->SetDomainAnswer(BuildTestDomain(options));
    manager->LoadDomain(0);
    EXPECT_EQ(nullptr, manager->FindOwnSite());
    EXPECT_EQ("Invalid own site.", ErrorTextOf([&] { manager->GetOwnSite(); }));
}

TEST_F(DomainManagerTest, WithoutADomainTheSiteAloneIsTheDomain) {
    auto manager = Manager();
    // Table: the failing answers, each replaced by the one-site domain.
    TQZTestDomainOptions broken;
    broken.NullSiteIDInside = true;
    for (int failure = 0; failure < 2; ++failure) {
        SCOPED_TRACE(failure);
        m_testSite->SetDomainError(failure == 0);
        m_testSite->SetDomainAnswer(failure == 1 ? BuildTestDomain(broken) : nullptr);
        manager->LoadDomain(0);
        IQZDomainSitePtr root = manager->GetOwnSite();
        EXPECT_EQ(root, manager->GetRootSite());
        EXPECT_EQ(m_testSite->SiteID(), SiteIDOf(root));
        std::string name, description;
        root->GetDisplayName(name);
        root->GetDescription(description);
        EXPECT_EQ("Test site", name);
        EXPECT_EQ("Site of the test server", description);
        TGUID parent;
        root->GetParentID(parent);
        EXPECT_TRUE(IsNullGUID(parent));
        TQZSiteArray children;
        root->GetSites(children);
        TQZSiteServerArray servers;
        root->GetServers(servers);
        EXPECT_TRUE(children.empty());
        EXPECT_TRUE(servers.empty());
    }
}

} // namespace QZClientDomainManager_test
