/*
 * Checks how a site connection description is read from a data tree, changed in memory, saved and
 * dumped for debugging. The tests build a tree by hand, read a description from it and compare its
 * getters with the tree or with the defaults. Retry limits belong to reading alone, so some tests
 * go through a save and a second read to show the difference. Times come from a replaced clock
 * that stands still until a test moves it, which lets them be compared exactly.
 */
#include "comm/QZSiteConnectionDesc.h"

#include <gtest/gtest.h>

#include "foundation/UTCTime.h"

namespace QZSiteConnectionDesc_test {
namespace {

TUTCTime g_now = 0;
TUTCTime TestNow() {
    return g_now;
}

// GetUTCNow is replaced for the whole program, so TearDown must put the system clock back or later
// tests would run on the frozen time.
class QZSiteConnectionDesc : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set anew for each test, since the tests move g_now forward.
        g_now = 133000000000000;
        GetUTCNow = TestNow;
    }
    void TearDown() override { GetUTCNow = GetSystemTimeAsUTCTime; }

    static std::shared_ptr<TQZSiteConnectionDesc> Read(const IQZDataPtr& data) {
        return std::make_shared<TQZSiteConnectionDesc>(*data);
    }
    // The pointer goes in empty; SaveToQZData puts the tree into it.
    static IQZDataPtr Saved(TQZSiteConnectionDesc& desc) {
        IQZDataPtr data;
        desc.SaveToQZData(data);
        return data;
    }
};

// Without a stored ID each read makes a new one, so two reads of empty trees must differ.
TEST_F(QZSiteConnectionDesc, AnEmptyTreeGivesANewDescriptionWithTheDefaults) {
    auto desc = Read(CreateQZData());
    auto other = Read(CreateQZData());
    TGUID id, otherId;
    desc->GetID(id);
    other->GetID(otherId);
    EXPECT_FALSE(IsNullGUID(id));
    EXPECT_NE(id, otherId);
    EXPECT_EQ(desc->GetRetryCount(), 1);
    EXPECT_EQ(desc->GetSecondsBetweenAttempts(), 3);
    EXPECT_TRUE(desc->GetTryOtherServersIfFailed());
    EXPECT_FALSE(desc->GetSynchronization());
    EXPECT_FALSE(desc->GetConnectToAllSites());
    TQZNetworkAddressArray addresses;
    desc->GetAddresses(addresses);
    EXPECT_TRUE(addresses.empty());
    // Filled beforehand, so the empty result shows that the call overwrites the text rather than
    // leaving it alone.
    std::string text = "x";
    desc->GetAddressesText(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(desc->GetCreateTime(), g_now);
    EXPECT_EQ(desc->GetModificationTime(), g_now);
    EXPECT_EQ(desc->GetLastConnectTime(), 0);
}

// Retry counts are held to 0..100 and seconds to 0..86400: 250 becomes 100, -5 becomes 0 and 86401
// becomes 86400, while the bounds themselves pass unchanged.
TEST_F(QZSiteConnectionDesc, StoredRetryValuesAreLimitedWhenRead) {
    struct Row {
        int32_t retryCount, seconds, expectedRetryCount, expectedSeconds;
    } rows[] = {
        {250, -5, 100, 0}, {-1, 86401, 0, 86400}, {0, 0, 0, 0}, {100, 86400, 100, 86400}, {7, 60, 7, 60},
    };
    for (const Row& row : rows) {
        IQZDataPtr data = CreateQZData();
        data->SetInteger("RetryCount", row.retryCount);
        data->SetInteger("SecondsBetweenAttempts", row.seconds);
        auto desc = Read(data);
        EXPECT_EQ(desc->GetRetryCount(), row.expectedRetryCount) << row.retryCount;
        EXPECT_EQ(desc->GetSecondsBetweenAttempts(), row.expectedSeconds) << row.seconds;
    }
}

TEST_F(QZSiteConnectionDesc, AddressesReadWithTheDefaultPortAndShowJoined) {
    IQZDataPtr data = CreateQZData();
    IQZDataPtr addresses = data->SetNewQZData("Addresses");
    IQZDataPtr first, second;
    addresses->AddNewQZData(first);
    first->SetString("IP", "10.0.0.1");
    // A plain string among the address trees is skipped, so three items give two addresses.
    addresses->AddString("not an address");
    addresses->AddNewQZData(second);
    second->SetString("IP", "server.example");
    second->SetInteger("TCPPort", 4000);
    auto desc = Read(data);
    TQZNetworkAddressArray read;
    desc->GetAddresses(read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].TCPPort, kSiteConnectionDefaultTCPPort);
    // Pins the number itself, so a changed constant does not go unnoticed.
    EXPECT_EQ(read[0].TCPPort, 53540);
    std::string text;
    desc->GetAddressesText(text);
    EXPECT_EQ(text, "10.0.0.1:53540, server.example:4000");
}

TEST_F(QZSiteConnectionDesc, UpdateStoresTheNineValuesUnlimitedAndKeepsTheRest) {
    IQZDataPtr data = CreateQZData();
    // The default is true, so false after the update shows that the stored value was kept.
    data->SetBoolean("TryOtherServersIfFailed", false);
    data->SetInteger("ConnectCount", 4);
    data->SetUTCTime("CreateTime", 500);
    auto desc = Read(data);
    // The clock moves after the read, so a ModificationTime equal to g_now can only come from
    // Update.
    g_now += 60000;
    desc->Update("Site", "Main site", true, 250, -5, {NetworkAddress("127.0.0.1", 53540)}, "admin",
                 std::string(20, '\x01'), true);
    EXPECT_EQ(desc->GetRetryCount(), 250) << "Update applies no limits";
    EXPECT_EQ(desc->GetSecondsBetweenAttempts(), -5);
    EXPECT_FALSE(desc->GetTryOtherServersIfFailed());
    EXPECT_EQ(desc->GetConnectCount(), 4);
    EXPECT_EQ(desc->GetCreateTime(), 500);
    EXPECT_EQ(desc->GetModificationTime(), g_now);

    // Saved in the stored order and read again.
    IQZDataPtr saved = Saved(*desc);
    // Compares the order as well as the names: an item added, dropped or moved fails here.
    EXPECT_EQ(saved->GetNames(),
              (std::vector<std::string>{
                  "ID", "Name", "Description", "Synchronization", "TryOtherServersIfFailed", "RetryCount",
                  "SecondsBetweenAttempts", "LoginName", "Password", "ConnectToAllSites", "ConnectCount",
                  "ConnectFailCount", "LastConnectTime", "CreateTime", "ModificationTime", "Addresses"}));
    auto again = Read(saved);
    TGUID id, againId;
    desc->GetID(id);
    again->GetID(againId);
    EXPECT_EQ(id, againId);
    EXPECT_FALSE(again->GetTryOtherServersIfFailed());
    EXPECT_EQ(again->GetRetryCount(), 100) << "limits apply when read";
    std::string name, login, password, text;
    again->GetName(name);
    again->GetLoginName(login);
    again->GetPassword(password);
    again->GetAddressesText(text);
    EXPECT_EQ(name, "Site");
    EXPECT_EQ(login, "admin");
    EXPECT_EQ(password, std::string(20, '\x01'));
    EXPECT_EQ(text, "127.0.0.1:53540");
    EXPECT_TRUE(again->GetConnectToAllSites());
    EXPECT_TRUE(again->GetSynchronization());
}

TEST_F(QZSiteConnectionDesc, OnlyASuccessfulConnectionSetsTheLastConnectTime) {
    auto desc = Read(CreateQZData());
    // Moved on from the creation time, so LastConnectTime must come from the counting call. The
    // failure leaves it at 0, and the later success leaves the failure count at 1.
    g_now += 1000;
    desc->IncConnectFailCount();
    EXPECT_EQ(desc->GetConnectFailCount(), 1);
    EXPECT_EQ(desc->GetLastConnectTime(), 0);
    desc->IncConnectCount();
    EXPECT_EQ(desc->GetConnectCount(), 1);
    EXPECT_EQ(desc->GetLastConnectTime(), g_now);
    EXPECT_EQ(desc->GetConnectFailCount(), 1);
}

TEST_F(QZSiteConnectionDesc, TheDebugDumpLeavesThePasswordOut) {
    // A string made from a literal ends at the first zero byte, so a digest used here must not
    // contain one.
    const std::string digest =
        "\x9c\x11\x85\xa5\xc5\xe9\xfc\x54\x61\x28\x08\x97\x7e\xe8\xf5\x48\xb2\x25\x8d\x31";
    auto desc = Read(CreateQZData());
    desc->Update("Site", "", false, 1, 3, {}, "admin", digest, false);
    IQZDataPtr dump;
    desc->GetDebugInfo(dump);
    EXPECT_EQ(dump->GetString("ClassName", ""), "TQZSiteConnectionDesc");
    IQZDataPtr saved = dump->GetQZData("SaveToQZData");
    EXPECT_EQ(saved->GetString("LoginName", ""), "admin");
    // The fallback "x" would come back if the item were missing; the empty result means it is
    // there but blanked.
    EXPECT_EQ(saved->GetString("Password", "x"), "");
    // Searches the text of the whole dump, so a raw copy under any other name would be found too.
    EXPECT_EQ(dump->SaveToString().find(digest), std::string::npos);
    std::string password;
    desc->GetPassword(password);
    EXPECT_EQ(password, digest) << "the description itself keeps it";
}

} // namespace

} // namespace QZSiteConnectionDesc_test
