// The test site's domain administration without a client: "AddSubSite" refuses a wrong digest, the
// notification calls answer as the knob says, and a site that is no child of the connected site is not
// deleted.
#include "testserver/QZTestDomainAdmin.h"

#include <gtest/gtest.h>

#include "comm/QZConnection.h"
#include "foundation/QZExceptions.h"
#include "testserver/QZTestSite.h"

namespace QZTestDomainAdmin_test {
namespace {

// The procedure is taken from the registry of server 0 and run directly, so the site needs no
// Start and an exception thrown by the procedure reaches the test itself. The TQZTestDomainAdmin
// must exist before the first call.
IQZDataPtr Call(TQZTestSite& site, const std::string& procName, const IQZDataPtr& data) {
    return site.Server(0).RegisteredProcedure("DomainManager", procName)(data);
}

TEST(QZTestDomainAdmin, AddSubSiteChecksTheDigestAndTheDomainChanges) {
    TQZTestSite site;
    TQZTestDomainAdmin admin(site);
    IQZDataPtr request = CreateQZData();
    request->SetString("IP", "10.1.2.3");
    request->SetInteger("TCPPort", 53540);
    request->SetString("LoginName", "admin");
    // A well-formed digest of another password: the refusal then rests on its value, not on a
    // missing item.
    request->SetString("Password", QZPasswordDigest("wrong"));
    EXPECT_THROW(Call(site, "AddSubSite", request), QZException);
    EXPECT_EQ(admin.AddedSites(), 0);
    // The same request goes out again with just the password replaced, so the digest alone decides
    // between the refusal above and the success here.
    request->SetString("Password", QZPasswordDigest(site.AdminPassword()));
    Call(site, "AddSubSite", request);
    EXPECT_EQ(admin.AddedSites(), 1);
    IQZDataPtr domain = Call(site, "GetSites", CreateQZData());
    ASSERT_EQ(domain->GetQZData("Sites")->GetCount(), 1);
    // The request gave no display name; the name with its number is made on the server's side.
    EXPECT_EQ(domain->GetQZData("Sites")->GetQZDataByIndex(0)->GetString("DisplayName", ""), "Added site 1");
}

TEST(QZTestDomainAdmin, NotificationsAnswerAsToldAndOnlyChildrenOfTheConnectedSiteAreDeleted) {
    TQZTestSite site;
    TQZTestDomainAdmin admin(site);
    // With both knobs set the domain has three levels: the parent site on top, the connected site
    // under it, and the long-names site as the connected site's child.
    admin.SetLongNamesSite(true);
    admin.SetConnectedSiteParent(true);
    IQZDataPtr request = CreateQZData();
    request->SetGUID("SiteID", kQZTestLongNamesSiteID);
    request->SetGUID("ParentID", site.SiteID());
    // The number is the expected outcome: 1 for a reply with "Success" true, 0 for one with false,
    // -1 for an exception, which leaves no reply to read.
    const std::vector<std::pair<TQZTestNotifyAnswer, int>> rows{{TQZTestNotifyAnswer::Success, 1},
                                                                {TQZTestNotifyAnswer::NoSuccess, 0},
                                                                {TQZTestNotifyAnswer::Failure, -1}};
    for (const auto& [answer, expected] : rows) {
        admin.SetNotifyAnswer(answer);
        if (expected < 0) {
            EXPECT_THROW(Call(site, "RemoteDeleteSubSite", request), QZException);
            continue;
        }
        EXPECT_EQ(Call(site, "RemoteDeleteSubSite", request)->GetBoolean("Success", false), expected == 1);
    }
    // The parent of the connected site is no child of it.
    IQZDataPtr parent = CreateQZData();
    // This request names the connected site itself, placed below its parent. "DeleteSubSite" must
    // refuse it, while "ExtractFromParentSite" accepts the same data further down.
    parent->SetGUID("SiteID", site.SiteID());
    parent->SetGUID("ParentID", kQZTestDomainParentSiteID);
    EXPECT_THROW(Call(site, "DeleteSubSite", parent), QZException);
    Call(site, "DeleteSubSite", request);
    IQZDataPtr domain = Call(site, "GetSites", CreateQZData());
    EXPECT_EQ(domain->GetGUIDOrNull("SiteID"), kQZTestDomainParentSiteID);
    // The parent is still the root, so index 0 is the connected site, and its own list is empty
    // once the long-names site is gone.
    EXPECT_EQ(domain->GetQZData("Sites")->GetQZDataByIndex(0)->GetQZData("Sites")->GetCount(), 0);
    Call(site, "ExtractFromParentSite", parent);
    domain = Call(site, "GetSites", CreateQZData());
    EXPECT_EQ(domain->GetGUIDOrNull("SiteID"), site.SiteID());
    EXPECT_TRUE(IsNullGUID(domain->GetGUIDOrNull("ParentID")));
    // One record for each of the three rows, so the call that ended in an exception was recorded
    // too.
    EXPECT_EQ(admin.Requests("RemoteDeleteSubSite").size(), 3u);
}

} // namespace

} // namespace QZTestDomainAdmin_test
