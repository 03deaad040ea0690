// The registered managers on a site connected through the process's connection manager (the fixture other
// folders use): typed getters, refreshed managers, rights answered by the site's security manager.
#include <gtest/gtest.h>

#include "sitecomponents/QZClientDomainManager.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "sitecomponents/QZClientSiteManager.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZSiteComponents_test {
namespace {
class SiteComponentsTest : public ConnectedManagerFixture {};
} // namespace

TEST_F(SiteComponentsTest, ThePrimarySiteHasItsManagersRefreshed) {
    ASSERT_TRUE(m_site);
    EXPECT_EQ(m_site, GetConnectionManager()->GetPrimarySiteConnection());
    EXPECT_EQ(m_site, GetConnectionManager()->GetSiteConnection(m_testSite->SiteID()));
    auto siteManager = GetSiteManager(m_site);
    ASSERT_TRUE(qztest::WaitUntil([&] { return siteManager->GetServers().size() == 2; }));
    EXPECT_EQ("Test server 1", siteManager->GetServerName(m_testSite->ServerID(0)));
    auto domain = GetDomainManager(m_site);
    ASSERT_TRUE(qztest::WaitUntil([&] { return domain->FindRootSite() != nullptr; }));
    EXPECT_TRUE(domain->GetOwnSite());
    EXPECT_TRUE(m_site->HasRight("AllAccess/Map/View"));
    const std::string error = [&] {
        try {
            GetSiteComponentAs<TQZClientSiteManager>(m_site, "SecurityManager");
        } catch (const EQZSiteConnection& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    }();
    EXPECT_EQ(0u, error.find("ClientSiteComponent unavailable at ")) << error;
}

} // namespace QZSiteComponents_test
