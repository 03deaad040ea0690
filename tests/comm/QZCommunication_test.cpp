// The communication system on its own: stopping, event handlers that raise, the listener's port, HostIDs
// and session handler tables.
#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZCommunication_test {
TEST(QZCommunicationSystem, StopWithoutConnectionsLogsBothCounts) {
    // Declared before the system, so it is destroyed after it and is in place before Stop() writes
    // its lines.
    DebugLogCapture log;
    TQZCommunicationSystem comm;
    comm.Stop();
    EXPECT_TRUE(log.Contains("Stopping 0 connections before inactivating server"));
    EXPECT_TRUE(log.Contains("Stopping 0 connections after inactivating server"));
    EXPECT_FALSE(comm.IsActive());
}

TEST(QZCommunicationSystem, ARaisingEventHandlerDoesNotStopTheNext) {
    DebugLogCapture log;
    TQZCommunicationSystem comm;
    std::vector<int> events;
    // This handler stays subscribed to the end, so its exception must not escape CreateConnection
    // or RemoveConnection in any of the calls below.
    comm.SubscribeConnectionEvent(
        [](const TQZConnectionPtr&, int, uint8_t) { throw Exception("first fails"); });
    const int64_t second = comm.SubscribeConnectionEvent(
        [&](const TQZConnectionPtr&, int event, uint8_t) { events.push_back(event); });
    TQZConnectionPtr connection = comm.CreateConnection(TQZHostInfo{});
    comm.RemoveConnection(connection);
    EXPECT_EQ((std::vector<int>{ceAdded, ceRemoved}), events);
    EXPECT_TRUE(log.Contains("first fails"));
    comm.UnsubscribeConnectionEvent(second);
    // With the second handler unsubscribed, this third event is not recorded: events keeps the two
    // entries ceAdded and ceRemoved.
    comm.CreateConnection(TQZHostInfo{});
    EXPECT_EQ(2u, events.size());
}

TEST(QZCommunicationSystem, PortHostIDAndSessionHandlers) {
    TQZCommunicationSystem comm;
    EXPECT_EQ(53540, comm.GetTCPPort());
    // Port 0 leaves the choice to the operating system, so the test does not depend on 53540 being
    // free; once started, GetTCPPort gives the port really bound.
    comm.SetTCPPort(0);
    comm.Start();
    EXPECT_TRUE(comm.IsActive());
    EXPECT_GT(comm.GetTCPPort(), 0);
    try {
        comm.SetTCPPort(1234);
        ADD_FAILURE();
    } catch (const EQZCommunication& e) {
        EXPECT_STREQ("TQZCommunicationSystem.SetTCPPort: TCPPort cannot be set after activation.", e.what());
    }
    comm.Stop();
    EXPECT_FALSE(comm.IsActive());

    // The HostID belongs to the instance: repeated calls return the same non-null GUID, while a
    // second system has a different one.
    const TGUID id = comm.GetHostID();
    EXPECT_FALSE(IsNullGUID(id));
    EXPECT_EQ(id, comm.GetHostID());
    EXPECT_FALSE(TQZCommunicationSystem().GetHostID() == id);

    EXPECT_FALSE(comm.GetSessionAddEvent("SiteManager"));
    int which = 0;
    comm.RegisterSessionEvents(
        "SiteManager",
        [&](const std::shared_ptr<TQZSession>&, const IQZDataPtr&, TQZSessionHandlers&) -> IQZDataPtr {
            which = 1;
            return nullptr;
        },
        nullptr);
    // Registering the same key again replaces the earlier handler, so the call below sets which to
    // 2, not 1.
    comm.RegisterSessionEvents(
        "SiteManager",
        [&](const std::shared_ptr<TQZSession>&, const IQZDataPtr&, TQZSessionHandlers&) -> IQZDataPtr {
            which = 2;
            return nullptr;
        },
        nullptr);
    TQZSessionHandlers handlers;
    // Null session and data are fine here because the lambdas ignore their arguments; handlers is
    // a named variable since the parameter is a non-const reference.
    comm.GetSessionAddEvent("SiteManager")(nullptr, nullptr, handlers);
    EXPECT_EQ(2, which);
    EXPECT_FALSE(comm.GetSessionAddEvent("sitemanager")); // keys compare case-sensitively
    comm.UnregisterSessionEvents("SiteManager");
    EXPECT_FALSE(comm.GetSessionAddEvent("SiteManager"));
}

} // namespace QZCommunication_test
