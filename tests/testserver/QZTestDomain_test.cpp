/*
 * Builds a domain's data from options, parses it into site objects and searches the resulting tree
 * by ID, so that the builder and the parser are checked against each other. One knob gives a tree
 * that still parses but lacks the test site; the other makes building and parsing end in an
 * exception.
 */
#include "testserver/QZTestDomain.h"

#include <gtest/gtest.h>

#include "comm/QZDomainSite.h"

namespace QZTestDomain_test {
namespace {

TEST(QZTestDomain, TheDomainReadsAsATreeWithTheTestSiteAndLoopbackServers) {
    const TQZTestDomainOptions options;
    auto root = TQZDomainSite::CreateFromQZData(*BuildTestDomain(options));
    EXPECT_EQ(root->GetTreeDepth(), 2);
    IQZDomainSitePtr own;
    root->FindSite(options.OwnSiteID, own);
    ASSERT_NE(own, nullptr);
    std::string name;
    own->GetDisplayName(name);
    EXPECT_EQ(name, "Test site");
    TQZNetworkAddressArray addresses;
    own->GetServerAddresses(addresses);
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(NetworkAddressToString(addresses[0]), "127.0.0.1:54002");
    IQZDomainSitePtr child;
    root->FindSite(TestDomainChildSiteID(2), child);
    ASSERT_NE(child, nullptr);
    IQZDomainSiteServerPtr server;
    // The server's ID is derived from its site's ID and its number, and the search starts at the
    // root, so the child found above isn't needed for it.
    root->FindServer(TestDomainServerID(TestDomainChildSiteID(2), 2), server);
    ASSERT_NE(server, nullptr);
    TQZNetworkAddress address;
    server->GetExternalAddress(address);
    EXPECT_EQ(NetworkAddressToString(address), "127.0.0.1:54007");
}

TEST(QZTestDomain, KnobsLeaveTheTestSiteOutOrBreakTheTree) {
    TQZTestDomainOptions options;
    options.WithoutOwnSite = true;
    auto root = TQZDomainSite::CreateFromQZData(*BuildTestDomain(options));
    IQZDomainSitePtr own;
    root->FindSite(options.OwnSiteID, own);
    EXPECT_EQ(own, nullptr);

    // The first knob is taken back so that the exception can come from the null ID alone.
    options.WithoutOwnSite = false;
    options.NullSiteIDInside = true;
    EXPECT_THROW(TQZDomainSite::CreateFromQZData(*BuildTestDomain(options)),
                 TQZInterfacedObject::EQZInterfacedObject);
}

} // namespace

} // namespace QZTestDomain_test
