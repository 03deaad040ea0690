// The map tracker script: the objects of a frame with their types and flags, boxes standing on their bottom
// edge, the leaver reported before step 50 only (also in later loops and for negative frame numbers), and
// the objects added to a frame's tracker record beside the ones it carries, or as the record itself; on a
// running site the dome's streamed frames carry them beside the road records, and the map's dome node shows
// tracked objects with AutoTrack.
#include "testserver/QZTestMapTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "comm/QZClientComponent.h"
#include "comm/QZCommunication.h"
#include "foundation/QZLib.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestAnalyticsRoad.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestMapManager.h"

namespace QZTestMapTracker_test {
namespace {

std::set<int64_t> IDs(const IQZDataPtr& figures) {
    std::set<int64_t> ids;
    for (int32_t i = 0; i < figures->GetCount(); ++i)
        ids.insert(figures->GetQZDataByIndex(i)->GetInt64("ID", -1));
    return ids;
}

IQZDataPtr FigureOf(const IQZDataPtr& figures, int64_t id) {
    for (int32_t i = 0; i < figures->GetCount(); ++i)
        if (figures->GetQZDataByIndex(i)->GetInt64("ID", -1) == id) return figures->GetQZDataByIndex(i);
    return nullptr;
}

} // namespace

TEST(QZTestMapTrackerTest, AFramesObjectsHaveEveryKindAndOneTrackedWalker) {
    const IQZDataPtr figures = TestMapTrackerFigures(10);
    EXPECT_EQ(IDs(figures), (std::set<int64_t>{21, 22, 23, 24, 25, 26}));
    struct TRow {
        int64_t ID;
        const char* Type; // nullptr: no item
        bool Tracked;
    };
    for (const TRow& row :
         {TRow{21, "Vehicle", false}, TRow{22, "Human", true}, TRow{23, "SmallObject", false},
          TRow{24, "Other", false}, TRow{25, "Bicycle", false}, TRow{26, nullptr, false}}) {
        SCOPED_TRACE(row.ID);
        IQZDataPtr figure = FigureOf(figures, row.ID);
        ASSERT_NE(figure, nullptr);
        EXPECT_EQ(figure->Exists("Type"), row.Type != nullptr);
        if (row.Type) {
            EXPECT_EQ(figure->GetString("Type", ""), row.Type);
        }
        EXPECT_EQ(figure->GetBoolean("Tracked", !row.Tracked), row.Tracked);
        IQZDataPtr box = figure->GetQZData("BoundingBox");
        EXPECT_LT(box->GetInteger("X1", 0), box->GetInteger("X2", 0));
        EXPECT_LT(box->GetInteger("Y1", 0), box->GetInteger("Y2", 0));
        EXPECT_GE(box->GetInteger("X1", -1), 0);
        EXPECT_LE(box->GetInteger("Y2", 1 << 20), 16384);
    }
    // The walker keeps to the centre column and moves up the picture.
    for (int32_t n : {0, 40, 99}) {
        IQZDataPtr box = FigureOf(TestMapTrackerFigures(n), 22)->GetQZData("BoundingBox");
        EXPECT_EQ(box->GetInteger("X1", 0) + box->GetInteger("X2", 0), 2 * 8192) << n;
    }
    const int32_t early =
        FigureOf(TestMapTrackerFigures(0), 22)->GetQZData("BoundingBox")->GetInteger("Y2", 0);
    const int32_t later =
        FigureOf(TestMapTrackerFigures(50), 22)->GetQZData("BoundingBox")->GetInteger("Y2", 0);
    EXPECT_LT(later, early);
}

TEST(QZTestMapTrackerTest, TheLeaverIsReportedInTheFirstHalfOfEveryLoopOnly) {
    struct TRow {
        int32_t Frame;
        bool Reported;
    };
    for (const TRow& row : {TRow{0, true}, TRow{49, true}, TRow{50, false}, TRow{99, false}, TRow{100, true},
                            TRow{149, true}, TRow{150, false}, TRow{-1, false}, TRow{-60, true}}) {
        EXPECT_EQ(IDs(TestMapTrackerFigures(row.Frame)).count(kQZTestMapTrackerLeaverID),
                  row.Reported ? 1u : 0u)
            << row.Frame;
    }
}

TEST(QZTestMapTrackerTest, TheObjectsJoinAFramesTrackerRecordOrBecomeIt) {
    const std::string tracker = GUIDToName(kQZTestTrackerDetectorID);
    // A frame with the common tracker script: its objects stay, ours follow them.
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(tracker, TestTrackerRecord(3));
    const IQZDataPtr commonFigures =
        TestTrackerRecord(3)->GetQZData("Data")->GetQZData("TrackInfo")->GetQZData("Figures");
    const std::set<int64_t> common = IDs(commonFigures);
    AddTestMapTracker(infos, 3);
    IQZDataPtr info = infos->GetQZData(tracker)->GetQZData("Data")->GetQZData("TrackInfo");
    EXPECT_EQ(info->GetString("Status", ""), "Running");
    std::set<int64_t> expected = common;
    for (int64_t id : IDs(TestMapTrackerFigures(3)))
        expected.insert(id);
    EXPECT_EQ(IDs(info->GetQZData("Figures")), expected);
    EXPECT_EQ(info->GetQZData("Figures")->GetCount(), commonFigures->GetCount() + 6);

    // A frame without one: ours are the record.
    IQZDataPtr bare = CreateQZData();
    AddTestMapTracker(bare, 60);
    ASSERT_TRUE(bare->Exists(tracker));
    IQZDataPtr record = bare->GetQZData(tracker);
    EXPECT_EQ(record->GetString("Class", ""), "Tracker");
    EXPECT_EQ(IDs(record->GetQZData("Data")->GetQZData("TrackInfo")->GetQZData("Figures")),
              (std::set<int64_t>{21, 22, 23, 24, 26}));
    AddTestMapTracker(nullptr, 0);
}

TEST(QZTestMapTrackerTest, TheSitesDomeStreamsTheObjectsAndItsNodeShowsThem) {
    InitializeQZLibException();
    TQZTestClientSite site;
    UseTestMapTracker(site);
    // The dome's node: the tracker shown, AutoTrack on, the rest of its projection as it was.
    IQZDataPtr record = site.MapManager().NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(6));
    ASSERT_NE(record, nullptr);
    IQZDataPtr projection = record->GetQZData("NodeData")->GetQZData("CameraData")->GetQZData("Projection");
    EXPECT_TRUE(projection->GetQZData("MotionInfos")->GetBoolean("Tracker", false));
    EXPECT_TRUE(projection->GetQZData("AutoTrack")->GetBoolean("Enabled", false));
    EXPECT_TRUE(projection->GetQZData("Image")->GetBoolean("Enabled", false));
    // Another camera's node is left alone: its record is the full written form, with AutoTrack off.
    IQZDataPtr other = site.MapManager().NodeRecord(kQZTestSiteMapID, TestSiteMapNodeID(7));
    ASSERT_NE(other, nullptr);
    IQZDataPtr otherProjection =
        other->GetQZData("NodeData")->GetQZData("CameraData")->GetQZData("Projection");
    EXPECT_FALSE(otherProjection->GetQZData("AutoTrack")->GetBoolean("Enabled", false));
    EXPECT_FALSE(otherProjection->GetQZData("MotionInfos")->GetBoolean("Tracker", false));

    site.Start();
    TQZCommunicationSystem client;
    TQZConnectionPtr connection = client.CreateConnection(
        TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", site.Site().Server(0).Port())});
    connection->Connect();
    IQZLoginPtr login =
        connection->Login(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<IQZDataPtr> records;
    TQZSessionHandlers handlers;
    handlers.OnDatagram = [&](const IQZDatagramPtr& datagram) {
        const IQZDataPtr data = datagram->GetData();
        if (!data || data->GetString("StreamClass", "") != "Video") return;
        std::lock_guard guard(lock);
        records.push_back(data->GetQZData("Data"));
        arrived.notify_all();
    };
    IQZSessionPtr stream = login->CreateSession("Stream", "Map tracker stream", nullptr, handlers);
    const TGUID streamID = CreateNewGUID();
    IQZDataPtr create = CreateQZData();
    create->SetGUID("StreamID", streamID);
    stream->SendRequest("CreateTCPStream", create, 10);
    IQZSessionPtr calls = login->CreateSession("SiteManager", "Map tracker calls", nullptr, {});
    IQZDataPtr start = CreateQZData();
    start->SetGUID("SiteID", site.Site().SiteID());
    start->SetGUID("CameraID", TestCameraID(3));
    start->SetGUID("StreamID", streamID);
    calls->SendRequest(
        "CallRegisteredProc",
        CreateCallRegProcRequestData("VideoMonitoringManager", "StartVideoMonitoringTCP", start, 10), 10);
    std::vector<IQZDataPtr> got;
    {
        std::unique_lock guard(lock);
        arrived.wait_for(guard, std::chrono::seconds(30), [&] { return records.size() >= 10; });
        got = records;
    }
    stream.reset();
    calls.reset();
    ASSERT_GE(got.size(), 10u);
    const std::string tracker = GUIDToName(kQZTestTrackerDetectorID);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i]->Exists("MotionInfos"));
        IQZDataPtr infos = got[i]->GetQZData("MotionInfos");
        // The road records stay; the tracker record holds the script's objects (with or without the common
        // ones).
        EXPECT_TRUE(infos->Exists(GUIDToName(kQZTestTrafficDetectorID)));
        ASSERT_TRUE(infos->Exists(tracker));
        const std::set<int64_t> ids =
            IDs(infos->GetQZData(tracker)->GetQZData("Data")->GetQZData("TrackInfo")->GetQZData("Figures"));
        for (int64_t id : {21, 22, 23, 24, 26})
            EXPECT_EQ(ids.count(id), 1u) << id;
    }
}

} // namespace QZTestMapTracker_test
