// The monitor module manager against the test site's "MonitorModuleMgr" and a second endpoint playing the
// monitor-module host: the monitor list (records without "MonitorID" left out, the factory), the three
// commands' payloads sent to the host found under its GUID in "ServersNetworkAddress", and local records that
// change only on "Result" True.
#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "sitecomponents/QZMonitorModuleManager.h"
#include "testserver/QZTestMonitorModules.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZMonitorModuleManager_test {
namespace {

// One pane over the whole area, split into n x n.
std::unique_ptr<TQZLayout> GridLayout(int32_t n) {
    auto layout = TQZLayout::CreateNew(false, kDefaultLayoutAspect);
    auto pane = std::make_unique<TQZLayoutItem>(layout.get(), 0, nullptr);
    pane->SetRect({0, 0, 1, 1});
    // The layout takes ownership of the pane here. As its only item it sits at index 0, which is
    // the index the split below names.
    layout->AddItem(std::move(pane));
    // Splitting item 0 puts n x n panes in place of the one: GridLayout(2) holds 4, GridLayout(3)
    // holds 9, and GridLayout(1) still holds 1. The pane counts expected in the tests rest on
    // this.
    layout->SplitItem(0, n);
    return layout;
}

// The saved form, for places that take layout data; SetLayout and AddView take the layout object
// itself.
IQZDataPtr SinglePaneLayout() {
    return GridLayout(1)->SaveToQZData();
}

// Adds no behaviour. It is a type of its own so that a dynamic_cast can tell whether the list
// holds the very record the factory made.
class DerivedMonitor : public TQZFarMonitor {
  public:
    using TQZFarMonitor::TQZFarMonitor;
};

// Plays both ends the manager talks to: m_modules answers on the site's own server, while m_host
// receives the commands through the route set up in SetUp. The manager starts without loading, so
// each test calls LoadMonitors or Refresh itself.
class MonitorModuleTest : public SiteComponentFixture {
  protected:
    static void SetUpTestSuite() { LoadTestCatalogue(); }
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_modules.Register(*m_server);
        // The site lists the host among its servers; calls to a named server go to the address listed for it.
        m_addresses = CreateQZData();
        m_host.AddServerAddress(m_addresses);
        // Looks the server up by its GUID's name and gives null for one that is not listed. The
        // connection is made and logged in on the first routed call and then reused, so a test
        // that sends no command never opens it. The single cached connection answers for any
        // listed ID, which holds while m_addresses lists one host. The caller gets a plain
        // pointer; m_hostConnection keeps ownership.
        m_site->ServerRoute = [this](const TGUID& serverID) -> TQZServerConnection* {
            const std::string name = GUIDToName(serverID);
            if (!m_addresses->Exists(name)) return nullptr;
            if (!m_hostConnection) {
                IQZDataPtr address = m_addresses->GetQZData(name);
                m_hostConnection = std::make_unique<TQZServerConnection>(
                    NetworkAddress(address->GetString("IP", ""), address->GetInteger("TCPPort", 0)),
                    m_client.get());
                m_hostConnection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
            }
            return m_hostConnection.get();
        };
        m_host.SetMonitors({m_monitorA, m_monitorB});
        // Starting state the tests count from: 4 panes on m_monitorA and 1 on m_monitorB.
        m_modules.AddMonitor(m_host.HostID(), m_monitorA, "Wall left", GridLayout(2)->SaveToQZData());
        m_modules.AddMonitor(m_host.HostID(), m_monitorB, "Wall right", SinglePaneLayout());
        m_manager = CreateSiteComponent<TQZMonitorModuleManager>(m_site);
    }
    void TearDown() override {
        // The manager goes first, while its site is still there. The route is cleared before the
        // connection because its lambda captures the fixture and hands out that connection's
        // pointer. The connection uses m_client, so it must go before the base TearDown.
        m_manager.reset();
        m_site->ServerRoute = nullptr;
        m_hostConnection.reset();
        SiteComponentFixture::TearDown();
    }

    TQZTestMonitorModules m_modules;
    TQZTestMonitorModuleHost m_host;
    IQZDataPtr m_addresses;
    std::unique_ptr<TQZServerConnection> m_hostConnection;
    TGUID m_monitorA = CreateNewGUID();
    TGUID m_monitorB = CreateNewGUID();
    std::shared_ptr<TQZMonitorModuleManager> m_manager;
};

} // namespace

TEST_F(MonitorModuleTest, MonitorsAreListedInAnswerOrderWithoutRecordsLackingAMonitorID) {
    const TGUID otherHost = CreateNewGUID();
    const TGUID monitorC = CreateNewGUID();
    // With the two from SetUp this makes four records; the one with the null GUID must drop out,
    // leaving 3 with "Desk" last.
    m_modules.AddMonitor(otherHost, GUID_NULL, "No ID", SinglePaneLayout());
    // A monitor without layout data still gets a layout object, an empty one: the table below
    // expects 0 panes and a non-null GetLayout().
    m_modules.AddMonitor(otherHost, monitorC, "Desk", nullptr);
    m_site->DisplayName = "Harbour";

    m_manager->Refresh();
    ASSERT_EQ(3, m_manager->GetMonitorCount());
    struct Row {
        TGUID monitorID;
        std::string name;
        TGUID hostID;
        int32_t panes;
    } rows[] = {{m_monitorA, "Wall left", m_host.HostID(), 4},
                {m_monitorB, "Wall right", m_host.HostID(), 1},
                {monitorC, "Desk", otherHost, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        auto monitor = m_manager->GetMonitor(i);
        EXPECT_EQ(rows[i].monitorID, monitor->MonitorID) << i;
        EXPECT_EQ(rows[i].name, monitor->Name) << i;
        EXPECT_EQ(rows[i].hostID, monitor->HostID) << i;
        EXPECT_EQ(m_site->SiteID, monitor->SiteID) << i;
        ASSERT_NE(nullptr, monitor->GetLayout()) << i;
        EXPECT_EQ(rows[i].panes, monitor->GetLayout()->GetCount()) << i;
    }
    // Compares pointers, so both lookups must return the same record and not equal copies.
    EXPECT_EQ(m_manager->GetMonitor(1), m_manager->FindMonitor(m_monitorB));
    EXPECT_EQ(nullptr, m_manager->FindMonitor(CreateNewGUID()));
    // Valid indexes are 0 to 2 here, so 3 is the first one past the end.
    EXPECT_THROW(m_manager->GetMonitor(3), EListError);
    EXPECT_EQ("Harbour", m_manager->GetSiteName());
}

TEST_F(MonitorModuleTest, TheFactoryMakesTheRecordsAndMayLeaveSomeOut) {
    std::vector<TGUID> hosts;
    m_manager->SetMonitorFactory([&](const IQZDataPtr& data, const TGUID& hostID,
                                     const TGUID& siteID) -> std::unique_ptr<TQZFarMonitor> {
        // Noted before the refusal below, so hosts gets an entry for every record offered: two
        // entries, though only one monitor is kept.
        hosts.push_back(hostID);
        EXPECT_EQ(m_site->SiteID, siteID);
        if (data->GetString("Name", "") == "Wall right") return nullptr;
        // The factory receives the host ID before the site ID, but the constructor takes the site
        // first. Both are TGUID, so swapping them would still compile.
        return std::make_unique<DerivedMonitor>(data, siteID, hostID);
    });
    m_manager->LoadMonitors();
    EXPECT_EQ((std::vector<TGUID>{m_host.HostID(), m_host.HostID()}), hosts);
    ASSERT_EQ(1, m_manager->GetMonitorCount());
    EXPECT_NE(nullptr, dynamic_cast<DerivedMonitor*>(m_manager->GetMonitor(0).get()));
}

TEST_F(MonitorModuleTest, AHostNameThatIsNoGUIDRaisesAndLeavesTheListEmpty) {
    // Fills the list first, so that the count of 0 at the end shows the failed load dropped the
    // earlier records.
    m_manager->LoadMonitors();
    ASSERT_EQ(2, m_manager->GetMonitorCount());
    IQZDataPtr answer = CreateQZData();
    // The answer has one name per host, each holding that host's monitor records. The first name
    // is a valid GUID, so the error comes from the second.
    answer->SetNewQZData(GUIDToName(m_host.HostID()))->AddQZData(CreateQZData());
    answer->SetNewQZData("not a host");
    m_modules.SetAnswer(answer);
    EXPECT_THROW(m_manager->LoadMonitors(), std::exception);
    EXPECT_EQ(0, m_manager->GetMonitorCount());
}

TEST_F(MonitorModuleTest, CommandsGoToTheHostWithTheirPayloadsAndChangeRecordsOnResultTrue) {
    m_manager->LoadMonitors();
    auto wallLeft = m_manager->FindMonitor(m_monitorA);
    auto wallRight = m_manager->FindMonitor(m_monitorB);

    // SetLayout.
    auto grid = GridLayout(3);
    EXPECT_TRUE(m_manager->SetLayout(*wallRight, *grid));
    EXPECT_EQ(m_host.HostID(), m_site->LastServerID);
    IQZDataPtr sent = m_host.LastCall("SetLayout");
    ASSERT_NE(nullptr, sent);
    // The vector comparison also fixes the order of the names in the payload.
    EXPECT_EQ((std::vector<std::string>{"MonitorID", "Layout"}), sent->GetNames());
    EXPECT_EQ(m_monitorB, sent->GetGUIDOrNull("MonitorID"));
    EXPECT_EQ(9, TQZLayout(sent->GetQZData("Layout")).GetCount());
    EXPECT_EQ(9, wallRight->GetLayout()->GetCount());
    EXPECT_EQ(0, m_server->CallCount("SetLayout")); // not the site's server

    // SetLayoutPanel: item takes the camera, then pane 2 of the monitor takes the item's data.
    const TGUID cameraSite = CreateNewGUID(), camera = CreateNewGUID();
    TQZLayoutItem item(nullptr, 0, nullptr);
    item.SetRect({0.5f, 0.5f, 1.0f, 1.0f});
    EXPECT_TRUE(m_manager->SetLayoutPanel(*wallLeft, item, 2, cameraSite, camera));
    sent = m_host.LastCall("SetLayoutPanel");
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ((std::vector<std::string>{"MonitorID", "CameraID", "CameraSiteID", "PanelIndex"}),
              sent->GetNames());
    EXPECT_EQ(m_monitorA, sent->GetGUIDOrNull("MonitorID"));
    EXPECT_EQ(camera, sent->GetGUIDOrNull("CameraID"));
    EXPECT_EQ(cameraSite, sent->GetGUIDOrNull("CameraSiteID"));
    EXPECT_EQ(2, sent->GetInteger("PanelIndex", -1));
    EXPECT_EQ(cameraSite, item.SiteID);
    EXPECT_EQ(camera, item.CameraID);
    EXPECT_EQ(camera, wallLeft->GetLayoutItem(2)->CameraID);
    // The pane keeps its own place in the layout after taking over the item's data.
    EXPECT_EQ(2, wallLeft->GetLayoutItem(2)->Index);
    EXPECT_FLOAT_EQ(0.5f, wallLeft->GetLayoutItem(2)->Top);

    // A pane index outside the monitor's layout: the item takes the camera, no pane changes.
    const std::string before = wallLeft->GetLayout()->SaveToQZData()->SaveToString();
    // The 2 x 2 layout has panes 0 to 3, so 4 is just outside. The call still returns true because
    // the host accepted it, and the new camera ID would show up in the saved text if a pane had
    // taken it.
    EXPECT_TRUE(m_manager->SetLayoutPanel(*wallLeft, item, 4, cameraSite, CreateNewGUID()));
    EXPECT_EQ(before, wallLeft->GetLayout()->SaveToQZData()->SaveToString());
}

TEST_F(MonitorModuleTest, ViewEntriesReloadOnlyListedMonitors) {
    m_manager->LoadMonitors();
    auto wallLeft = m_manager->FindMonitor(m_monitorA);
    auto wallRight = m_manager->FindMonitor(m_monitorB);
    TQZDisplayViewList view(2, kViewTypeGlobal, "Night");
    view.AddView(true, GridLayout(3).get(), 0, true);
    view.AddView(true, GridLayout(4).get(), 1, true);

    EXPECT_TRUE(m_manager->SetView(*wallLeft, view));
    IQZDataPtr sent = m_host.LastCall("SetView");
    ASSERT_NE(nullptr, sent);
    EXPECT_EQ((std::vector<std::string>{"MonitorID", "View"}), sent->GetNames());
    EXPECT_EQ(m_monitorA, sent->GetGUIDOrNull("MonitorID"));
    EXPECT_EQ(view.ViewID, TQZDisplayViewList(sent->GetQZData("View")).ViewID);
    // One command naming only m_monitorA updates both records: the 3 x 3 entry gives 9 panes on
    // the left, the 4 x 4 entry 16 on the right.
    EXPECT_EQ(9, wallLeft->GetLayout()->GetCount());
    EXPECT_EQ(16, wallRight->GetLayout()->GetCount());

    // An answer naming a monitor the list lacks, and an entry without a layout, change nothing.
    IQZDataPtr entries = CreateQZData();
    IQZDataPtr entry;
    entries->AddNewQZData(entry);
    entry->SetGUID("MonitorID", CreateNewGUID());
    entry->SetQZData("Layout", SinglePaneLayout());
    // Points entry at a second new record; the first stays in entries with its unknown ID and
    // layout. This one names a listed monitor but carries no layout.
    entries->AddNewQZData(entry);
    entry->SetGUID("MonitorID", m_monitorB);
    m_host.SetViewAnswer(entries);
    EXPECT_TRUE(m_manager->SetView(*wallLeft, view));
    EXPECT_EQ(9, wallLeft->GetLayout()->GetCount());
    EXPECT_EQ(16, wallRight->GetLayout()->GetCount());
}

TEST_F(MonitorModuleTest, AnAnswerWithoutResultTrueLeavesEveryRecordUnchanged) {
    m_manager->LoadMonitors();
    auto wallLeft = m_manager->FindMonitor(m_monitorA);
    const std::string before = wallLeft->GetLayout()->SaveToQZData()->SaveToString();
    TQZDisplayViewList view(1, kViewTypeGlobal, "Day");
    view.AddView(true, GridLayout(3).get(), 0, true);

    // The first round answers with Result False, the second leaves Result out; both must count as
    // refusal.
    for (bool omit : {false, true}) {
        m_host.SetResult(false, omit);
        // Made anew in each round, so its IDs start out null and the checks below can show that a
        // refused command leaves the item alone too.
        TQZLayoutItem item(nullptr, 0, nullptr);
        const TGUID camera = CreateNewGUID();
        EXPECT_FALSE(m_manager->SetLayout(*wallLeft, *GridLayout(3))) << omit;
        EXPECT_FALSE(m_manager->SetLayoutPanel(*wallLeft, item, 0, CreateNewGUID(), camera)) << omit;
        EXPECT_TRUE(IsNullGUID(item.CameraID)) << omit;
        EXPECT_TRUE(IsNullGUID(item.SiteID)) << omit;
        EXPECT_FALSE(m_manager->SetView(*wallLeft, view)) << omit;
        EXPECT_EQ(before, wallLeft->GetLayout()->SaveToQZData()->SaveToString()) << omit;
    }
    // One call per round reached the host, so the false results came from its answers and not from
    // commands that were never sent.
    EXPECT_EQ(2, m_host.CallCount("SetView"));
}

TEST_F(MonitorModuleTest, AFailedCommandPassesItsErrorOn) {
    m_manager->LoadMonitors();
    auto wallLeft = m_manager->FindMonitor(m_monitorA);
    // Takes the place of the host's own SetLayout handler, so the error arises on the far side and
    // has to travel back through the connection.
    m_host.Server().RegisterProcedure("MonitorModuleMgr", "SetLayout", [](const IQZDataPtr&) -> IQZDataPtr {
        throw QZException("Monitor busy.");
    });
    EXPECT_THROW(m_manager->SetLayout(*wallLeft, *GridLayout(3)), std::exception);
    // Still the 4 panes from SetUp: an error, like a refusal, must leave the local record as it
    // was.
    EXPECT_EQ(4, wallLeft->GetLayout()->GetCount());
}

} // namespace QZMonitorModuleManager_test
