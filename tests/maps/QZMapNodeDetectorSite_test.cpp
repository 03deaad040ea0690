// Detector nodes against the test site's map: the perimeter radar loads as a radar node once the kind is
// installed, the server's "DetectorData" events reach it over the map's sessions (dropped while it is
// stopped), and an applied azimuth offset is stored on the server with "UpdateNode".
#include "maps/nodes/QZMapNodeDetector.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>

#include <atomic>
#include <mutex>
#include <set>
#include <filesystem>
#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMap.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/nodes/QZMapRadarConfigForm.h"
#include "maps/ui/QZAddMapDetectorForm.h"
#include "maps/view/QZMapRenderUtils.h"
#include "sitecomponents/QZSiteComponents.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestRadar.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSite.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/maps/MapSiteClient.h"
#include "tests/uikit/WhenShown.h"
#include "tests/support/QZTestInstalls.h"

namespace QZMapNodeDetectorSite_test {
namespace {

// The map view as the radar's renderer sees it: an editing view of the site's map.
class FakeView : public TNullRendererHost {
  public:
    FakeView() {
        TextureBase = 100;
        Editing = true;
    }
};

class DetectorSiteTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        m_installs.Add(InstallMapNodeDetector());
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        AddTestSiteMap(*m_maps, m_site->SiteID());
        m_client.Connect(m_site->Addresses(), "QZMapNodeDetectorSite_test");
        ASSERT_NE(m_client.Manager, nullptr);
        // The program's dialogs, as the "maps" module hands them to the manager.
        m_client.Manager->SetMapDialogs(CreateMapNodeDialogs());
    }
    void TearDown() override {
        if (m_map) m_map->CloseSessions();
        m_map.reset();
        m_client.Done();
        m_maps.reset();
        m_site.reset();
    }

    TQZMapSiteClient m_client;
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    TQZMapPtr m_map;
};

TEST_F(DetectorSiteTest, TheTestServersRadarSendsPlotsAndTracksOfEveryClassTheMapDraws) {
    m_map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(m_map, nullptr);
    auto radar = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(
        m_map->GetRoot()->FindMapNode(TestSiteMapNodeID(8)));
    ASSERT_TRUE(radar);
    std::mutex lock;
    std::set<std::string> seen; // "plot", or the track's class
    radar->SetOnDetectorData([&](const TQZMapNodeDetectorPtr&, const IQZDataPtr& data) {
        std::lock_guard guard(lock);
        const std::string type = data->GetString("Type", "");
        seen.insert(type == "track" ? data->GetString("TrackClass", "") : type);
    });
    m_map->OpenSessions();
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() >= 1; }));
    TQZTestRadar feed(*m_maps, m_site->ServerCount());
    feed.Start(5);
    const std::set<std::string> expected{"plot",       "mrtHuman",      "mrtCar",
                                         "mrtVehicle", "mrtHelicopter", "mrtShip"};
    EXPECT_TRUE(qztest::WaitServing([&] {
        std::lock_guard guard(lock);
        return seen == expected;
    }));
    feed.Stop();
    radar->SetOnDetectorData(nullptr);
    for (int32_t n = 0; n < 50; ++n) {
        const IQZDataPtr report = TestRadarReport(n);
        EXPECT_GE(report->GetInteger("Range", 0), 20) << n;
        EXPECT_LT(report->GetInteger("Range", 0), 120) << n;
        EXPECT_LT(report->GetInteger("Azimuth", -1), 360) << n;
    }
}

TEST_F(DetectorSiteTest, TheSiteRadarReceivesItsDataAndStoresItsOffset) {
    m_map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(m_map, nullptr);
    auto radar = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(
        m_map->GetRoot()->FindMapNode(TestSiteMapNodeID(8)));
    ASSERT_TRUE(radar);
    EXPECT_EQ(radar->GetDetectorID(), kQZTestRadarDetectorID);
    EXPECT_EQ(radar->GetDetectorClass(), "AlarmDetectorRadar");
    EXPECT_TRUE(radar->IsStarted());

    std::atomic<int> received{0};
    std::atomic<int> lastRange{-1};
    radar->SetOnDetectorData([&](const TQZMapNodeDetectorPtr&, const IQZDataPtr& data) {
        lastRange = data->GetInteger("Range", -2);
        ++received;
    });
    m_map->OpenSessions();
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() >= 1; }));

    IQZDataPtr plot = CreateQZData();
    plot->SetString("Type", "plot");
    plot->SetInteger("Range", 40);
    ASSERT_GE(m_maps->RaiseDetectorData(0, kQZTestRadarDetectorID, plot), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return received.load() == 1; }));
    EXPECT_EQ(lastRange.load(), 40);

    // Stopped: the next report is dropped; a later one after Start passes. A second node of the same radar,
    // placed after it locally and left started, tells when the dropped report has been handled.
    TQZMapNodeDetectorPtr observer = CreateMapNodeDetector(
        m_map, kQZTestRadarDetectorID, "AlarmDetectorRadar", "Observer", {0, 0, 0}, GUID_NULL);
    std::atomic<int> observed{0};
    observer->SetOnDetectorData([&](const TQZMapNodeDetectorPtr&, const IQZDataPtr&) { ++observed; });
    radar->GetParent()->AddChild(observer, false);
    radar->Stop();
    plot->SetInteger("Range", 50);
    ASSERT_GE(m_maps->RaiseDetectorData(0, kQZTestRadarDetectorID, plot), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return observed.load() == 1; }));
    radar->Start();
    plot->SetInteger("Range", 60);
    ASSERT_GE(m_maps->RaiseDetectorData(0, kQZTestRadarDetectorID, plot), 1);
    ASSERT_TRUE(qztest::WaitServing([&] { return lastRange.load() == 60; }));
    EXPECT_EQ(received.load(), 2) << "the report raised while stopped was dropped";
    radar->SetOnDetectorData(nullptr);
    observer->SetOnDetectorData(nullptr);
    radar->GetParent()->RemoveChild(observer, false);

    // The applied offset reaches the server's record of the node.
    radar->SetOnConfigApplied([&](const TQZMapNodeRadarDetectorPtr& node, const IQZDataPtr&) {
        EXPECT_TRUE(m_client.Manager->UpdateNode(kQZTestSiteMapID, node));
    });
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", 45.5);
    m_maps->ClearRequests();
    radar->ApplyConfiguration(config);
    radar->SetOnConfigApplied(nullptr);
    EXPECT_EQ(m_maps->Requests("UpdateNode").size(), 1u);
    IQZDataPtr stored = m_maps->NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(8));
    ASSERT_NE(stored, nullptr);
    IQZDataPtr detector = stored->GetAsQZData("NodeData")->GetAsQZData("DetectorData");
    EXPECT_EQ(detector->GetGUIDOrNull("ID"), kQZTestRadarDetectorID);
    EXPECT_EQ(detector->GetString("Class", ""), "AlarmDetectorRadar");
    EXPECT_DOUBLE_EQ(detector->GetAsQZData("Config")->GetDouble("AzimuthOffset", 0), 45.5);
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), 45.5);
}

// A UI thread that serves nothing while the server keeps reporting costs the oldest reports, never a list
// that grows with the server's rate: at most kMapNodeEventLimit wait, the older ones are counted as dropped,
// and when the UI thread runs again one call applies the ones that stayed, in the order they came.
TEST_F(DetectorSiteTest, AStarvedUIThreadKeepsTheNewestReportsInOrderAndCountsTheRest) {
    m_map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(m_map, nullptr);
    auto radar = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(
        m_map->GetRoot()->FindMapNode(TestSiteMapNodeID(8)));
    ASSERT_TRUE(radar);
    std::vector<int> ranges;
    radar->SetOnDetectorData([&](const TQZMapNodeDetectorPtr&, const IQZDataPtr& data) {
        ranges.push_back(data->GetInteger("Range", -1));
    });
    m_map->OpenSessions();
    ASSERT_TRUE(qztest::WaitUntil([&] { return m_map->GetSessionCount() >= 1; }));

    const int limit = int(TQZMap::kMapNodeEventLimit);
    const int reports = limit + 300;
    IQZDataPtr plot = CreateQZData();
    plot->SetString("Type", "plot");
    for (int n = 0; n < reports; ++n) {
        plot->SetInteger("Range", n);
        ASSERT_GE(m_maps->RaiseDetectorData(0, kQZTestRadarDetectorID, plot), 1);
    }
    // Every report reached the map (the session's thread), none the radar (the UI thread served nothing).
    // The site's PTZ cameras may report their positions besides: the count is at least the reports.
    const auto arrived = [&] {
        return uint64_t(m_map->GetPendingNodeEventCount()) + m_map->GetDroppedNodeEventCount();
    };
    ASSERT_TRUE(qztest::WaitUntil([&] { return arrived() >= uint64_t(reports); }))
        << m_map->GetPendingNodeEventCount() << " waiting, " << m_map->GetDroppedNodeEventCount()
        << " dropped";
    EXPECT_EQ(m_map->GetPendingNodeEventCount(), limit);
    EXPECT_GE(m_map->GetDroppedNodeEventCount(), uint64_t(reports - limit));
    EXPECT_TRUE(ranges.empty());

    // The newest reports, without a gap and in order, up to the last one raised: every report not dropped.
    // A camera's report that comes in before the UI thread runs again pushes out one more of the oldest and
    // is counted as dropped with it.
    ASSERT_TRUE(qztest::WaitServing([&] { return !ranges.empty() && ranges.back() == reports - 1; }));
    EXPECT_GE(int64_t(ranges.size()), int64_t(reports) - int64_t(m_map->GetDroppedNodeEventCount()));
    for (size_t i = 1; i < ranges.size(); ++i)
        ASSERT_EQ(ranges[i], ranges[i - 1] + 1) << i;
    radar->SetOnDetectorData(nullptr);
}

TEST_F(DetectorSiteTest, TheConfigureItemStoresTheValueTypedBeforeClose) {
    m_map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(m_map, nullptr);
    auto radar = std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(
        m_map->GetRoot()->FindMapNode(TestSiteMapNodeID(8)));
    ASSERT_TRUE(radar);
    auto view = std::make_shared<FakeView>();
    view->Map = m_map;
    auto renderer = std::dynamic_pointer_cast<TQZMapNodeRadarDetectorRenderer>(radar->CreateRenderer(view));
    ASSERT_TRUE(renderer);
    m_maps->ClearRequests();
    WhenShown<TQZMapRadarConfigForm>([](TQZMapRadarConfigForm* form) {
        form->OffsetEdit()->setValue(-12.75); // typed, never applied
        form->CloseButton()->click();
    });
    renderer->ConfigureRadar();
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), -12.75);
    EXPECT_EQ(m_maps->Requests("UpdateNode").size(), 1u);
    IQZDataPtr stored = m_maps->NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(8));
    ASSERT_NE(stored, nullptr);
    EXPECT_DOUBLE_EQ(stored->GetAsQZData("NodeData")
                         ->GetAsQZData("DetectorData")
                         ->GetAsQZData("Config")
                         ->GetDouble("AzimuthOffset", 0),
                     -12.75);
    renderer.reset();
}

// The program's site as an operator without "AllAccess/Map/Change" sees it: the alarm manager lists the radar
// behind the map's radar node, whose configuration stays viewable but is neither applied nor sent from a view
// that does not edit, while Start and Stop still work.
class RadarWithoutChangeRightTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        m_installs.Add(InstallMapNodeDetector());
        m_site = std::make_unique<TQZTestClientSite>();
        m_site->Alarms().AddDetectors({TestSiteRadarDetectorRecord()});
        m_site->Site().Security().SetActingUser(kQZTestServerOperatorUserID);
        m_site->Start();
        m_client.Connect(m_site->Site().Addresses(), "QZMapNodeDetectorSite_test.op");
        ASSERT_NE(m_client.Manager, nullptr);
        // The program's dialogs, as the "maps" module hands them to the manager.
        m_client.Manager->SetMapDialogs(CreateMapNodeDialogs());
    }
    void TearDown() override {
        m_client.Done();
        m_site.reset();
    }

    TQZMapSiteClient m_client;
    std::unique_ptr<TQZTestClientSite> m_site;
};

TEST_F(RadarWithoutChangeRightTest, ConfigurationIsRefusedWhileStartAndStopWork) {
    ASSERT_TRUE(m_client.Primary->HasRight("AllAccess/Map/View"));
    ASSERT_FALSE(m_client.Primary->HasRight("AllAccess/Map/Change"));
    // The detector the radar node stands for is the one the map's detector lists offer, once the alarm
    // manager's refresh, which the connect starts in the background, has listed the site's detectors.
    ASSERT_TRUE(qztest::WaitUntil([&] { return !m_client.Manager->GetMapDetectorIDs().empty(); }));
    EXPECT_EQ(m_client.Manager->GetMapDetectorIDs(), std::vector<TGUID>{kQZTestRadarDetectorID});

    TQZMapPtr map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(map, nullptr);
    auto radar =
        std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(map->GetRoot()->FindMapNode(TestSiteMapNodeID(8)));
    ASSERT_TRUE(radar);
    EXPECT_EQ(radar->GetDetectorID(), kQZTestRadarDetectorID);
    const double offset = radar->GetAzimuthOffset();
    auto view = std::make_shared<FakeView>();
    view->Map = map;
    view->Editing = false;
    auto renderer = std::dynamic_pointer_cast<TQZMapNodeRadarDetectorRenderer>(radar->CreateRenderer(view));
    ASSERT_TRUE(renderer);
    m_site->MapManager().ClearRequests();

    // Typed, applied and closed: shown, but nothing changes or reaches the server.
    bool shown = false;
    WhenShown<TQZMapRadarConfigForm>([&](TQZMapRadarConfigForm* form) {
        shown = true;
        form->OffsetEdit()->setValue(offset + 33);
        if (form->ApplyButton()->isEnabled()) form->ApplyButton()->click();
        form->CloseButton()->click();
    });
    renderer->ConfigureRadar();
    EXPECT_TRUE(shown);
    EXPECT_DOUBLE_EQ(radar->GetAzimuthOffset(), offset);
    EXPECT_TRUE(m_site->MapManager().Requests("UpdateNode").empty());

    // Start and Stop stay local and allowed.
    ASSERT_TRUE(radar->IsStarted());
    renderer->ToggleState();
    EXPECT_FALSE(radar->IsStarted());
    renderer->ToggleState();
    EXPECT_TRUE(radar->IsStarted());
    EXPECT_TRUE(m_site->MapManager().Requests("UpdateNode").empty());
    renderer.reset();
}

// "Properties" stays reachable from every view, but for this user a view that does not edit only shows the
// node: the dialog comes up disabled, and neither the node nor the server's record changes. An editing view
// (the map editor page) still changes it.
TEST_F(RadarWithoutChangeRightTest, PropertiesOnlyShowTheNodeOutsideAnEditingView) {
    TQZMapPtr map = m_client.Manager->FindMap(kQZTestSiteMapID);
    ASSERT_NE(map, nullptr);
    auto radar =
        std::dynamic_pointer_cast<TQZMapNodeRadarDetector>(map->GetRoot()->FindMapNode(TestSiteMapNodeID(8)));
    ASSERT_TRUE(radar);
    const TGUID otherDetector{0x5A5A0099, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
    const TQZMapDetectorSource detectors = [&](const IQZSiteConnectionPtr&) {
        return std::vector<TQZMapDetectorChoice>{
            {kQZTestRadarDetectorID, "Perimeter radar", "AlarmDetectorRadar"},
            {otherDetector, "North radar", "AlarmDetectorRadar"}};
    };
    // The manager's maps open the manager's dialogs.
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->ModifyDetector = [this, detectors](const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& shown,
                                                const IQZMapNodeRendererPtr& renderer) {
        ExecuteModifyMapDetector(view, shown, m_client.Primary, renderer, detectors);
    };
    m_client.Manager->SetMapDialogs(dialogs);
    auto view = std::make_shared<FakeView>();
    view->Map = map;
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing view" : "viewing pane");
        view->Editing = editing;
        auto renderer =
            std::dynamic_pointer_cast<TQZMapNodeRadarDetectorRenderer>(radar->CreateRenderer(view));
        ASSERT_TRUE(renderer);
        m_site->MapManager().ClearRequests();
        bool shown = false, enabled = true;
        WhenShown<TQZAddMapDetectorForm>([&](TQZAddMapDetectorForm* form) {
            shown = true;
            enabled = form->Frame->isEnabled();
            form->Frame->DetectorListBox->setCurrentRow(1);
            if (form->Frame->OnListPressed) form->Frame->OnListPressed(true);
            if (form->OKButton->isEnabled())
                form->OKButton->click();
            else
                form->CancelButton->click();
        });
        renderer->ShowProperties();
        EXPECT_TRUE(shown);
        EXPECT_EQ(enabled, editing);
        EXPECT_EQ(radar->GetDetectorID(), editing ? otherDetector : kQZTestRadarDetectorID);
        EXPECT_EQ(m_site->MapManager().Requests("UpdateNode").size(), editing ? 1u : 0u);
        IQZDataPtr stored = m_site->MapManager().NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(8));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetAsQZData("NodeData")->GetAsQZData("DetectorData")->GetGUIDOrNull("ID"),
                  editing ? otherDetector : kQZTestRadarDetectorID);
        renderer.reset();
    }
}

} // namespace

} // namespace QZMapNodeDetectorSite_test
