/*
 * Calls the load balance and storage handlers of the test server directly by procedure name, with
 * no client connection. The load balance tests read the initial options, replace them, and follow
 * the recorded calls while a knob makes a procedure fail. The storage test asks for the same
 * statistics with its knobs on and then off, comparing which slots hold data.
 */
#include "testserver/QZTestLoadBalance.h"

#include <gtest/gtest.h>

#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestSite.h"
#include "testserver/QZTestStorage.h"

namespace QZTestLoadBalance_test {
namespace {

const std::vector<TGUID> kCameras{{1, 0, 0, {0}}, {2, 0, 0, {0}}, {3, 0, 0, {0}}};

TEST(QZTestLoadBalance, FirstOptionsCarryADayNamedByNoNumber) {
    TQZTestLoadBalance server(kCameras);
    const IQZDataPtr options = server.Handle("GetOptions", CreateQZData());
    EXPECT_TRUE(options->GetBoolean("Enabled", false));
    // The first and third of the three cameras are enabled, so a reader that takes all or none of
    // them is noticed.
    EXPECT_EQ(options->GetQZData("EnabledCameraIDs")->GetGUIDs(),
              (std::vector<TGUID>{kCameras[0], kCameras[2]}));
    EXPECT_EQ(options->GetQZData("Options")->GetInteger("IntervalBetweenActionsInHours", 0), 50);
    const IQZDataPtr days = options->GetQZData("Schedule")->GetQZData("Days");
    EXPECT_TRUE(days->Exists("Sun"));
    EXPECT_FALSE(days->Exists("0"));
    // The answer is a copy: changing it changes nothing on the server.
    options->SetBoolean("Enabled", false);
    EXPECT_TRUE(server.Options()->GetBoolean("Enabled", false));
}

TEST(QZTestLoadBalance, SetOptionsReplacesLaunchesAreRecordedAndKnobsFail) {
    TQZTestLoadBalance server(kCameras);
    IQZDataPtr options = CreateQZData();
    options->SetBoolean("Enabled", false);
    server.Handle("SetOptions", options);
    server.Handle("LoadBalanceNow", nullptr);
    // The default is true here, so false can come from nothing but the options stored by
    // "SetOptions". The calls also show that null data is accepted.
    EXPECT_FALSE(server.Handle("GetOptions", nullptr)->GetBoolean("Enabled", true));
    EXPECT_EQ(server.Calls(), (std::vector<std::string>{"SetOptions", "LoadBalanceNow", "GetOptions"}));
    server.SetFailing("LoadBalanceNow", true);
    EXPECT_THROW(server.Handle("LoadBalanceNow", nullptr), QZException);
    server.SetFailing("LoadBalanceNow", false);
    EXPECT_NO_THROW(server.Handle("LoadBalanceNow", nullptr));
    // A name the handler doesn't know throws without any knob being set.
    EXPECT_THROW(server.Handle("Other", nullptr), QZException);
    server.ClearRequests();
    EXPECT_TRUE(server.Calls().empty());
}

TEST(QZTestStorageKnobs, SilentServerAndEmptySlotKeepTheirSlots) {
    TQZTestSite site;
    TQZTestStorage storage(site, {});
    // The knobs differ in reach: this one empties every slot of server 1, the next one just slot 1
    // of server 0.
    storage.SetSilentServer(1, true);
    storage.SetEmptySlot(0, 1);
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", 0);
    request->SetInteger("ResolutionInQuarters", 1);
    request->SetInteger("StatDataNumber", 3);
    // Server 0 is asked but answers for both servers, with a record for each under its ID as a
    // name.
    const IQZDataPtr answer = storage.Handle(0, "GetSiteSubDeviceStatistics", request);
    const IQZDataPtr first = answer->GetQZData(GUIDToName(site.ServerID(0)))->GetQZData("Items");
    const IQZDataPtr second = answer->GetQZData(GUIDToName(site.ServerID(1)))->GetQZData("Items");
    ASSERT_EQ(first->GetCount(), 3);
    ASSERT_EQ(second->GetCount(), 3);
    EXPECT_GT(first->GetQZDataByIndex(0)->GetCount(), 0);
    EXPECT_EQ(first->GetQZDataByIndex(1)->GetCount(), 0);
    EXPECT_GT(first->GetQZDataByIndex(2)->GetCount(), 0);
    // The silent server still returns the three slots asked for, all empty, so a slot's index
    // keeps its meaning.
    for (int32_t s = 0; s < 3; ++s)
        EXPECT_EQ(second->GetQZDataByIndex(s)->GetCount(), 0);
    storage.SetSilentServer(1, false);
    // Slot -1 takes the empty slot back. The repeated request must then find data in both places
    // that were empty before.
    storage.SetEmptySlot(0, -1);
    const IQZDataPtr again = storage.Handle(0, "GetSiteSubDeviceStatistics", request);
    EXPECT_GT(
        again->GetQZData(GUIDToName(site.ServerID(1)))->GetQZData("Items")->GetQZDataByIndex(0)->GetCount(),
        0);
    EXPECT_GT(
        again->GetQZData(GUIDToName(site.ServerID(0)))->GetQZData("Items")->GetQZDataByIndex(1)->GetCount(),
        0);
}

} // namespace

} // namespace QZTestLoadBalance_test
