// Traffic logger records: the baud-rate table both ways with "Custom" for a missing or unknown identifier,
// the record read, written in its key order, compared and copied, and the logger list from the test
// client site's "TrafficLoggerMgr".
#include "sitecomponents/QZClientTrafficLogger.h"

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "testserver/QZTestClientSite.h"
#include "tests/sitecomponents/SiteFixture.h"

namespace QZClientTrafficLogger_test {
TEST(BaudRates, TheSixteenEntriesMapBothWays) {
    const std::vector<std::pair<std::string, std::string>> table{
        {"brCustom", "Custom"}, {"br110", "110"},       {"br300", "300"},       {"br600", "600"},
        {"br1200", "1200"},     {"br2400", "2400"},     {"br4800", "4800"},     {"br9600", "9600"},
        {"br14400", "14400"},   {"br19200", "19200"},   {"br38400", "38400"},   {"br56000", "56000"},
        {"br57600", "57600"},   {"br115200", "115200"}, {"br128000", "128000"}, {"br256000", "256000"}};
    // Equal sizes first: the loop then covers the whole table, and an entry added to kBaudRates
    // fails here until it is listed above.
    ASSERT_EQ(kBaudRates.size(), table.size());
    for (int32_t i = 0; i < int32_t(table.size()); ++i) {
        EXPECT_EQ(BaudRateIdentifier(i), table[size_t(i)].first);
        EXPECT_EQ(BaudRateDisplay(i), table[size_t(i)].second);
        EXPECT_EQ(BaudRateIndexOf(table[size_t(i)].first), i);
    }
    // Index 0 is "Custom", so an unknown identifier cannot be told from a real "brCustom" by its
    // index.
    EXPECT_EQ(BaudRateIndexOf("br57601"), 0);
    EXPECT_EQ(BaudRateIndexOf("BR9600"), 0) << "identifiers are exact";
    // 16 is one past the last index, 15; indexes outside the table on either side fall back to the
    // custom entry.
    EXPECT_EQ(BaudRateDisplay(16), "Custom");
    EXPECT_EQ(BaudRateIdentifier(-1), "brCustom");
    EXPECT_EQ(BaudRateDisplay(kDefaultBaudRateIndex), "19200");
}

TEST(TrafficLoggerDevice, ReadsWritesComparesAndCopiesItsSixFields) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("TrafficLoggerModuleID", TGUID{7, 0, 0, {1}});
    record->SetString("BaudRate", "br57600");
    TQZTrafficLoggerDevice logger;
    logger.LoadFromQZData(record);
    // "br57600" stands at index 12, counting "brCustom" as 0.
    EXPECT_EQ(logger.BaudRate, 12);
    // The record has no "COMPort", so this is the default.
    EXPECT_EQ(logger.COMPort, "COM1");
    record->Remove("BaudRate");
    TQZTrafficLoggerDevice custom;
    custom.LoadFromQZData(record);
    // A missing rate reads as custom, not as kDefaultBaudRateIndex, which is 19200.
    EXPECT_EQ(custom.BaudRate, kBaudRateCustom);
    EXPECT_FALSE(custom.Equals(logger)) << "only the rate differs";

    logger.DisplayName = "Main road";
    const IQZDataPtr saved = logger.SaveToQZData();
    // All six keys are written, including "ServerID" and "Description", which were never set here.
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"TrafficLoggerModuleID", "ServerID", "COMPort",
                                                           "DisplayName", "Description", "BaudRate"}));
    EXPECT_EQ(saved->GetString("BaudRate", ""), "br57600");
    custom.Assign(logger);
    EXPECT_TRUE(custom.Equals(logger));
    EXPECT_EQ(custom.BaudRate, 12);
    // Comparing with another device class answers false.
    EXPECT_FALSE(custom.Equals(TQZClientIODevice()));
}

TEST(TrafficLoggerList, TheTestClientSiteListsItsLoggers) {
    RegisterSiteComponents();
    TQZTestClientSite site;
    site.Start();
    TQZCommunicationSystem client;
    auto connection = ConnectTestSite(site.Site(), &client);
    const std::vector<IQZDataPtr> loggers = GetTrafficLoggerModules(connection);
    ASSERT_EQ(loggers.size(), 3u);
    EXPECT_EQ(loggers[0]->GetString("DisplayName", ""), "Main road");
    // The list hands out the raw records: the missing rate is not filled in here but becomes
    // custom when a device loads the record.
    EXPECT_FALSE(loggers[1]->Exists("BaudRate"));
    site.Accessories().SetFailing("TrafficLoggerMgr", "GetTrafficLoggerModules", true);
    EXPECT_NE(
        ErrorTextOf([&] { GetTrafficLoggerModules(connection); }).find("GetTrafficLoggerModules failed."),
        std::string::npos);
    // A null connection ends in an error with its own text, before any server is involved.
    EXPECT_EQ(ErrorTextOf([] { GetTrafficLoggerModules(nullptr); }), "Client disconnected.");
    connection->Disconnect();
}

} // namespace QZClientTrafficLogger_test
