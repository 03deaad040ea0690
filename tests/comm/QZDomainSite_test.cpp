/*
 * Checks a tree of domain sites, each with its own servers and child sites, that is loaded from
 * nested data forms. The helpers build such a form with known IDs, names and addresses, and the
 * fixture loads it into a fresh tree for each test. From there the tests look up nodes, save and
 * reload the tree, replace or add sites, draw random server addresses, and let several threads
 * read and replace at once. Changing DomainForm alters the depths, counts and texts that several
 * of them expect.
 */
#include "comm/QZDomainSite.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZDomainSite_test {
namespace {

// The last byte is set to 1, so even ID(0) differs from the null GUID, which the tree treats as
// invalid for a site.
TGUID ID(uint32_t n) {
    TGUID id;
    id.D1 = n;
    id.D4[7] = 1;
    return id;
}

IQZDataPtr ServerForm(uint32_t id, const std::string& externalIP, int32_t externalPort,
                      const char* state = nullptr) {
    IQZDataPtr form = CreateQZData();
    form->SetGUID("ServerID", ID(id));
    form->SetString("DisplayName", "Server " + std::to_string(id));
    // Odd numbers are masters: 11, 21 and 31 are, 12 is not.
    form->SetBoolean("Master", id % 2 == 1);
    // Left out when null, so that loading has to fall back on its default state.
    if (state) form->SetString("State", state);
    form->SetString("IP", "10.0.0." + std::to_string(id));
    form->SetInteger("TCPPort", 53540);
    form->SetString("ExternalIP", externalIP);
    form->SetInteger("ExternalTCPPort", externalPort);
    return form;
}

// A site form; items of "Servers" and "Sites" get names that are not their IDs.
IQZDataPtr SiteForm(uint32_t id, const std::vector<IQZDataPtr>& servers,
                    const std::vector<IQZDataPtr>& sites) {
    IQZDataPtr form = CreateQZData();
    // No ParentID is written, although the tree saves one; the lookup test relies on this.
    form->SetGUID("SiteID", ID(id));
    form->SetString("DisplayName", "Site " + std::to_string(id));
    form->SetString("Description", "About " + std::to_string(id));
    IQZDataPtr serverList = form->SetNewQZData("Servers");
    for (size_t i = 0; i < servers.size(); ++i)
        serverList->SetQZData("server" + std::to_string(i), servers[i]);
    IQZDataPtr siteList = form->SetNewQZData("Sites");
    for (const auto& site : sites)
        siteList->AddQZData(site);
    return form;
}

// Root 1 { servers 11, 12; child 2 { server 21; child 3 { server 31 } }; child 4 }.
IQZDataPtr DomainForm() {
    // Built from the innermost site outwards, because SiteForm takes its children as finished
    // forms.
    IQZDataPtr site3 = SiteForm(3, {ServerForm(31, "127.0.0.31", 5031)}, {});
    IQZDataPtr site2 = SiteForm(2, {ServerForm(21, "127.0.0.21", 5021)}, {site3});
    IQZDataPtr site4 = SiteForm(4, {}, {});
    return SiteForm(1, {ServerForm(11, "127.0.0.11", 5011, "ssConnected"), ServerForm(12, "", 0)},
                    {site2, site4});
}

class QZDomainSite : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite; the error and detail texts the tests compare
    // come out of messages.
    static void SetUpTestSuite() { LoadTestCatalogue(); }
    // The framework creates a new fixture object for each test, so changes to the tree don't carry
    // over to the next.
    std::shared_ptr<TQZDomainSite> m_root = TQZDomainSite::CreateFromQZData(*DomainForm());
};

TEST_F(QZDomainSite, NodesAreFiledUnderTheIDsReadInsideThem) {
    // The longest path is 1, 2, 3.
    EXPECT_EQ(m_root->GetTreeDepth(), 3);
    IQZDomainSitePtr site;
    m_root->FindSite(ID(1), site);
    EXPECT_EQ(site.get(), static_cast<IQZDomainSite*>(m_root.get())) << "the root's own ID gives the root";
    m_root->FindSite(ID(3), site);
    ASSERT_NE(site, nullptr);
    TGUID parentID;
    site->GetParentID(parentID);
    // Site 3 lies inside site 2, but its form names no parent, and loading doesn't derive one from
    // the nesting.
    EXPECT_TRUE(IsNullGUID(parentID)) << "as stored";
    m_root->GetChildSite(ID(3), site);
    EXPECT_EQ(site, nullptr) << "not a direct child";
    m_root->FindSite(ID(99), site);
    EXPECT_EQ(site, nullptr);

    IQZDomainSiteServerPtr server;
    m_root->FindServer(ID(31), server);
    ASSERT_NE(server, nullptr);
    std::string name;
    server->GetDisplayName(name);
    EXPECT_EQ(name, "Server 31");
    // Unlike FindServer, which has just found server 31 two levels down, this looks at the root's
    // own servers and gives an empty name for others.
    m_root->GetServerName(ID(31), name);
    EXPECT_EQ(name, "") << "only the node's own servers";
    m_root->GetServerName(ID(12), name);
    EXPECT_EQ(name, "Server 12");
    m_root->GetChildSiteName(ID(4), name);
    EXPECT_EQ(name, "Site 4");
}

TEST_F(QZDomainSite, ANullSiteIDAnywhereFailsTheWholeLoad) {
    IQZDataPtr form = DomainForm();
    // Follows the first child twice, from the root to site 2 and on to site 3, so the missing ID
    // sits at the deepest level.
    form->GetQZData("Sites")->GetQZDataByIndex(0)->GetQZData("Sites")->GetQZDataByIndex(0)->Remove("SiteID");
    // Already has a name before the load, so the check at the end can tell that a failed load has
    // left it untouched.
    auto site = TQZDomainSite::CreateFromValues(ID(7), GUID_NULL, "Kept", "");
    try {
        site->LoadFromQZData(*form);
        FAIL() << "no exception";
    } catch (const TQZInterfacedObject::EQZInterfacedObject& e) {
        EXPECT_STREQ(e.what(), "Invalid SiteID");
    }
    std::string name;
    site->GetDisplayName(name);
    EXPECT_EQ(name, "Kept");
}

TEST_F(QZDomainSite, ServerStatesAddressesAndTheSavedForm) {
    IQZDomainSiteServerPtr server;
    m_root->FindServer(ID(11), server);
    EXPECT_EQ(server->GetState(), ssConnected);
    EXPECT_TRUE(server->IsMaster());
    IQZDataPtr withoutState;
    // With false the state is left out, and a server loaded from such a form starts as
    // disconnected.
    server->SaveToQZData(false, withoutState);
    EXPECT_EQ(withoutState->GetNames(),
              (std::vector<std::string>{"ServerID", "DisplayName", "Description", "Master", "IP", "TCPPort",
                                        "ExternalIP", "ExternalTCPPort"}));
    EXPECT_EQ(TQZDomainSiteServer::CreateFromQZData(*withoutState)->GetState(), ssDisconnected);

    TQZNetworkAddressArray addresses;
    m_root->GetServerAddresses(addresses);
    // Only the root's own servers count, not 21 or 31 below it. Server 12 has no external address
    // but keeps its place as an empty entry.
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(NetworkAddressToString(addresses[0]), "127.0.0.11:5011");
    EXPECT_EQ(addresses[1].IP, "");
    EXPECT_EQ(addresses[1].TCPPort, 0);

    std::string text;
    m_root->GetDetailsText(text);
    EXPECT_EQ(text, "Site 1\r\nAbout 1\r\n2 servers\r\n2 childsites");

    IQZDataPtr saved;
    m_root->SaveToQZData(true, saved);
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"SiteID", "ParentID", "DisplayName", "Description",
                                                           "Servers", "Sites"}));
    // Saving names the children by their IDs, whatever names or lack of names the loaded form had.
    EXPECT_EQ(saved->GetQZData("Sites")->GetNames(),
              (std::vector<std::string>{GUIDToName(ID(2)), GUIDToName(ID(4))}));
    auto again = TQZDomainSite::CreateFromQZData(*saved);
    EXPECT_EQ(again->GetTreeDepth(), 3);
    IQZDataPtr savedAgain;
    again->SaveToQZData(true, savedAgain);
    // A second round through load and save must give the same bytes, so nothing is lost or
    // reordered once the tree has been saved.
    EXPECT_EQ(savedAgain->SaveToBytes(), saved->SaveToBytes());
}

TEST_F(QZDomainSite, AddAndReplace) {
    DebugLogCapture log;
    auto replacement = TQZDomainSite::CreateFromValues(ID(3), ID(2), "Site 3 renamed", "");
    // The root looks for the site's ParentID through the whole tree, so the caller needn't know
    // where site 2 is.
    EXPECT_TRUE(m_root->ReplaceSite(replacement)) << "the parent lies two levels down";
    IQZDomainSitePtr found;
    m_root->FindSite(ID(3), found);
    EXPECT_EQ(found, replacement);
    TGUID parentID;
    found->GetParentID(parentID);
    EXPECT_EQ(parentID, ID(2));

    // Neither its ID 8 nor its parent 99 occurs in the tree, so both ways of replacing must refuse
    // it.
    auto orphan = TQZDomainSite::CreateFromValues(ID(8), ID(99), "", "");
    auto noParent = TQZDomainSite::CreateFromValues(ID(8), GUID_NULL, "", "");
    auto nullID = TQZDomainSite::CreateFromValues(GUID_NULL, ID(1), "", "");
    EXPECT_FALSE(m_root->ReplaceSite(nullptr));
    EXPECT_FALSE(m_root->ReplaceSite(noParent));
    EXPECT_FALSE(m_root->ReplaceSite(orphan));
    EXPECT_FALSE(m_root->ReplaceChildSite(nullptr));
    EXPECT_FALSE(m_root->ReplaceChildSite(nullID));
    EXPECT_FALSE(m_root->ReplaceChildSite(orphan));
    EXPECT_FALSE(m_root->AddChildSite(nullptr));
    for (const char* line :
         {"Cannot replace site, not assigned.", "Cannot replace site, invalid ParentID.",
          "Cannot replace child site, not assigned.", "Cannot replace child site, null SiteID.",
          "Cannot replace child site, invalid SiteID.", "Cannot add child site, not assigned."})
        EXPECT_TRUE(log.Contains(line)) << line;

    // Adding, in contrast, accepts the orphan and overwrites its ParentID with the root's. It
    // comes last because the refusals above need ID 8 to be absent.
    EXPECT_TRUE(m_root->AddChildSite(orphan));
    orphan->GetParentID(parentID);
    EXPECT_EQ(parentID, ID(1));
    m_root->GetChildSite(ID(8), found);
    EXPECT_EQ(found, orphan);
}

TEST_F(QZDomainSite, TheRandomServerIsUniformAndASiteWithoutServersFailsWithTheListError) {
    // A fixed seed makes the draws repeatable.
    SeedDomainSiteRandom(42);
    int counts[2] = {0, 0};
    for (int i = 0; i < 2000; ++i) {
        TQZNetworkAddress address;
        m_root->GetAnyServerAddress(address);
        // Server 12 is the one without an external IP, so an empty address tells the two apart. Of
        // 2000 draws about 1000 should fall to each; the bound of 850 lies more than six standard
        // deviations (about 22) below that.
        ++counts[address.IP.empty() ? 1 : 0];
    }
    EXPECT_GT(counts[0], 850);
    EXPECT_GT(counts[1], 850);

    IQZDomainSitePtr empty;
    m_root->FindSite(ID(4), empty);
    TQZNetworkAddress address;
    EXPECT_THROW(empty->GetAnyServerAddress(address), EListError);
}

TEST_F(QZDomainSite, LookupsAndReplacesRacingOnSeveralThreadsFinish) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Threads 0 and 2 look up while 1 and 3 replace and save.
                if (t % 2 == 0) {
                    IQZDomainSitePtr site;
                    IQZDomainSiteServerPtr server;
                    m_root->FindSite(ID(3), site);
                    m_root->FindServer(ID(31), server);
                    // Site 3 must be there at any moment, so a replacement may not leave a gap
                    // between taking out the old node and putting in the new. Server 31 isn't
                    // checked, since the replacement brings no servers.
                    if (!site) failed = true;
                } else {
                    auto replacement = TQZDomainSite::CreateFromValues(ID(3), ID(2), "Site 3", "");
                    if (!m_root->ReplaceSite(replacement)) failed = true;
                    IQZDataPtr saved;
                    m_root->SaveToQZData(false, saved);
                }
            }
        });
    // A deadlock between the readers and the replacing threads would show as a join that never
    // returns.
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
}

} // namespace

} // namespace QZDomainSite_test
