// The alarm manager against the test server's "AlarmManager": Refresh's order and its guarded steps, caches
// merged in place, filtered lists in cache order, the class lists, the enable and acknowledge requests, and
// live events reaching the registered handlers (through a stand-in event monitoring).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "sitecomponents/QZClientAlarmManager.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/EventMonitoringDouble.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/support/QZTestInstalls.h"

namespace QZClientAlarmManager_test {
namespace {

constexpr TUTCTime kNow = 13400000000000;
// Takes the place of GetUTCNow in the acknowledge test, so that times in a request can be compared
// for equality instead of within a tolerance.
TUTCTime TestNow() {
    return kNow;
}

// Keeps the order of the array, so one comparison with an expected vector checks membership, order
// and repeats together.
std::vector<TGUID> IDs(const TQZAlarmDetectorArray& detectors) {
    std::vector<TGUID> ids;
    for (const auto& d : detectors)
        ids.push_back(d->GetID());
    return ids;
}

// A page's handler: records what it received and can act on the manager while it is called.
struct Page {
    // Comparing this with a vector of expected events compares pointers, so it tells whether the
    // very same event object arrived.
    std::vector<IQZEventPtr> Received;
    // Left empty, the page just records. Tests set it to throw, to change the handler list or to
    // block in the middle of a dispatch.
    std::function<void()> During;
    void OnAlarmEvent(const IQZEventStreamPtr&, const IQZEventPtr& event) {
        // Recorded before During runs, so an event counts as received even when During throws.
        Received.push_back(event);
        if (During) During();
    }
    // Handlers built by separate calls on the same page match each other, so removal can be given
    // a newly built one. The handler refers to this page by address, so no event may be raised to
    // it after the page has gone out of scope.
    TQZEventStreamHandler Handler() { return EventStreamHandler<&Page::OnAlarmEvent>(this); }
};

// Loads nothing by itself: the caches are empty and no event stream is open until a test calls
// Refresh, a Load method or StartEventMonitoring.
class AlarmManagerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_alarms.Register(*m_server);
        m_monitoring = std::make_shared<EventMonitoringDouble>();
        m_installs.Keep(&ClientEventMonitoring, &SetClientEventMonitoring);
        SetClientEventMonitoring(m_monitoring);
        m_manager = CreateSiteComponent<TQZClientAlarmManager>(m_site);
    }
    // Runs opposite to SetUp: the base fixture goes last, since the manager was created on the
    // site that fixture provides.
    void TearDown() override {
        m_manager.reset(); // stops its monitoring through the stand-in
        m_installs.Undo();
        SiteComponentFixture::TearDown();
    }
    // Makes the event by reading a built record back from its stream form. Each call gives a new
    // object, which matters because raising one object twice delivers it once.
    IQZEventPtr Event(TUTCTime time) {
        TQZTestEventRecord record;
        record.SiteID = m_site->SiteID;
        record.DetectorID = kQZTestLPRDetectorID;
        record.EventTime = time;
        IQZEventPtr event;
        ReadEventFromStream(*record.Build(), event);
        return event;
    }

    TQZTestInstalls m_installs;
    TQZTestAlarms m_alarms;
    // Shared with the installed monitoring, so a test can raise events on it and read its counters
    // while the manager uses it.
    std::shared_ptr<EventMonitoringDouble> m_monitoring;
    std::shared_ptr<TQZClientAlarmManager> m_manager;
};

} // namespace

TEST_F(AlarmManagerTest, RefreshLoadsInOrderAndSubscribesAfterTheDetectors) {
    std::vector<std::string> before;
    // Takes a snapshot of the server calls at the moment of subscribing. It holds just
    // "GetDetectors", which places the subscription between the detectors and the partitions. The
    // second Refresh adds to the snapshot again, so it has to be compared before that.
    m_monitoring->OnSubscribe = [&] {
        for (const auto& [name, data] : m_alarms.Calls())
            before.push_back(name);
    };
    m_manager->Refresh();
    EXPECT_EQ(std::vector<std::string>{"GetDetectors"}, before);
    std::vector<std::string> all;
    for (const auto& [name, data] : m_alarms.Calls())
        all.push_back(name);
    EXPECT_EQ((std::vector<std::string>{"GetDetectors", "GetPartitions", "GetActions"}), all);
    EXPECT_EQ(3u, m_manager->GetDetectors().size());
    EXPECT_EQ(2u, m_manager->GetPartitions().size());
    EXPECT_EQ(2u, m_manager->GetActions().size());
    // "GetDetectors" went compressed and came back inflated.
    EXPECT_EQ(1, m_site->Compressed);
    EXPECT_TRUE(m_alarms.CallsOf("GetDetectors")[0]->Exists("__Compressions"));
    // The default of true makes a missing key fail too: "ShowStates" has to be sent, and sent as
    // false.
    EXPECT_FALSE(m_alarms.CallsOf("GetDetectors")[0]->GetBoolean("ShowStates", true));
    EXPECT_EQ(1u, m_monitoring->StreamCount());

    // A second Refresh replaces the subscription instead of adding a second one.
    m_manager->Refresh();
    EXPECT_EQ(1u, m_monitoring->StreamCount());
    m_manager->SiteDisconnecting();
    EXPECT_EQ(0u, m_monitoring->StreamCount());
    // One from the second Refresh, which drops the first subscription, and one from
    // SiteDisconnecting. The first Refresh had nothing to drop.
    EXPECT_EQ(2, m_monitoring->Unsubscribes);
}

TEST_F(AlarmManagerTest, RefreshLogsAFailedStepAndRunsTheNext) {
    // The refused steps lie on both sides of the subscription, so one subscription and two loaded
    // actions show that a failure on either side stops nothing after it.
    m_alarms.SetRefusedProcedures({"GetDetectors", "GetPartitions"});
    DebugLogCapture log;
    m_manager->Refresh();
    EXPECT_TRUE(log.Contains("Refused by the test server (GetDetectors)."));
    EXPECT_TRUE(log.Contains("Refused by the test server (GetPartitions)."));
    EXPECT_EQ(1, m_monitoring->Subscribes);
    EXPECT_TRUE(m_manager->GetDetectors().empty());
    EXPECT_EQ(2u, m_manager->GetActions().size());
}

// Pages filled one after another inside one TQZSharedDetectorLoads ask the server once per ShowStates; a
// refused load inside it is logged once and leaves the cache, where a lone call raises to its caller.
TEST_F(AlarmManagerTest, SharedDetectorLoadsAskTheServerOnceAndOnlyLogARefusal) {
    {
        TQZSharedDetectorLoads shared;
        m_manager->LoadDetectors(false);
        m_manager->LoadDetectors(false);
        {
            TQZSharedDetectorLoads inner; // a nested scope adds nothing of its own
            m_manager->LoadDetectors(false);
        }
        // The inner scope has ended, but the outer one still shares its answer: four calls with
        // false so far have made one request.
        m_manager->LoadDetectors(false);
        EXPECT_EQ(1u, m_alarms.CallsOf("GetDetectors").size());
        m_manager->LoadDetectors(true);
        EXPECT_EQ(2u, m_alarms.CallsOf("GetDetectors").size()) << "the states are another answer";
    }
    const size_t cached = m_manager->GetDetectors().size();
    EXPECT_GT(cached, 0u);
    // The count goes from 2 to 3: one request for false and one for true inside the scope, and now
    // one for this lone call.
    m_manager->LoadDetectors(false);
    EXPECT_EQ(3u, m_alarms.CallsOf("GetDetectors").size()) << "outside the scope every call asks";

    m_alarms.SetRefusedProcedures({"GetDetectors"});
    {
        DebugLogCapture log;
        TQZSharedDetectorLoads shared;
        EXPECT_NO_THROW(m_manager->LoadDetectors(false));
        EXPECT_NO_THROW(m_manager->LoadDetectors(false));
        EXPECT_TRUE(log.Contains("Refused by the test server (GetDetectors)."));
        // The server records refused calls as well. Two loads in this scope add one request to the
        // earlier three, which gives 4.
        EXPECT_EQ(4u, m_alarms.CallsOf("GetDetectors").size()) << "a refusal is not asked again";
        EXPECT_EQ(cached, m_manager->GetDetectors().size()) << "the cache keeps what it had";
    }
    EXPECT_THROW(m_manager->LoadDetectors(false), std::exception);
}

TEST_F(AlarmManagerTest, ReloadMergesIntoTheCache) {
    m_manager->LoadDetectors(true);
    m_manager->LoadPartitions();
    // These three objects are held across the reload, so that the checks can tell an updated
    // object from a replaced one.
    const auto lpr = m_manager->GetDetector(kQZTestLPRDetectorID);
    const auto motion = m_manager->GetDetector(kQZTestMotionDetectorID);
    const auto partition = m_manager->GetPartition(kQZTestPartitionID2);

    TQZTestDetector renamed{kQZTestLPRDetectorID, "Gate plates (north)", "AlarmDetectorLPR", "dcVehicle",
                            "adsError"};
    const TGUID added = CreateNewGUID();
    TQZTestDetector fresh{added, "New", "AlarmDetectorMotion", "", ""};
    // Against the three detectors loaded first, this list changes one, keeps one, leaves out the
    // motion detector and adds one, so the count is 3 again although the members differ.
    m_alarms.SetDetectors({renamed.Build(), TQZTestAlarms::DefaultDetectors()[1], fresh.Build()});
    m_alarms.SetPartitions({TQZTestAlarms::PartitionRecord(kQZTestPartitionID2, "Yard", true)});
    m_manager->LoadDetectors(false);
    m_manager->LoadPartitions();

    EXPECT_EQ(lpr, m_manager->FindDetector(kQZTestLPRDetectorID)); // the same object ...
    EXPECT_EQ("Gate plates (north)", lpr->GetDisplayName());       // ... with the new values
    // The reload asked without states, yet a state that comes in the record is still taken over.
    EXPECT_EQ(adsError, lpr->GetState());
    EXPECT_EQ(nullptr, m_manager->FindDetector(kQZTestMotionDetectorID)); // gone from the cache
    EXPECT_EQ("Hall motion", motion->GetDisplayName());                   // a held object keeps its values
    EXPECT_NE(nullptr, m_manager->FindDetector(added));
    EXPECT_EQ(partition, m_manager->FindPartition(kQZTestPartitionID2));
    EXPECT_TRUE(partition->GetArmed());
    EXPECT_EQ(nullptr, m_manager->FindPartition(kQZTestPartitionID1));
    EXPECT_EQ(3u, m_manager->GetDetectors().size());
}

TEST_F(AlarmManagerTest, LookupsAndFilteredListsKeepTheCacheOrder) {
    // Five detectors whose IDs sort differently from the order the server lists them in.
    const TGUID device = CreateNewGUID();
    const TGUID camera = CreateNewGUID();
    std::vector<IQZDataPtr> records;
    struct Row {
        // The last byte of the detector's GUID and the one part that differs between rows, so it
        // alone decides the sort order.
        uint8_t Last;
        const char* Class;
        const char* Location;
        const char* ClassType;
        bool OnDevice;
        bool OnCamera;
    } rows[] = {
        {0x50, "AlarmDetectorMotion", "ltOnBoard", "ctOnBoardCamera", true, true},
        {0x10, "AlarmDetectorLPR", "ltSystem", "ctSystemCamera", false, true},
        {0x40, "AlarmDetectorMotion", "ltSystem", "ctSystem", false, false},
        {0x20, "AlarmDetectorMotion", "ltOnBoard", "ctOnBoard", true, false},
        {0x30, "AlarmDetectorLPR", "ltSystem", "ctSystemCamera", false, true},
    };
    for (const auto& row : rows) {
        TQZTestDetector d{TGUID{0x7E570000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, row.Last}}, "D", row.Class,
                          "", ""};
        d.LocationType = row.Location;
        d.ClassType = row.ClassType;
        // A row without the flag keeps the record's own default, which matches neither of the two
        // new GUIDs, so it stays out of the lists by device or camera.
        if (row.OnDevice) d.DeviceID = device;
        if (row.OnCamera) d.CameraID = camera;
        records.push_back(d.Build());
    }
    m_alarms.SetDetectors(records);
    m_manager->LoadDetectors(false);
    // Builds the same GUID as the loop above does from a row's last byte. The two forms have to
    // stay alike, or no expected ID would match.
    auto id = [](uint8_t last) { return TGUID{0x7E570000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, last}}; };
    // The server lists 0x50, 0x10, 0x40, 0x20, 0x30, and the cache gives them in ascending order.
    // The test stops here if that fails, because the cases below rely on it.
    const std::vector<TGUID> order = IDs(m_manager->GetDetectors());
    ASSERT_EQ((std::vector<TGUID>{id(0x10), id(0x20), id(0x30), id(0x40), id(0x50)}), order);

    // All lists are fetched while this table is built, from the one load above. For example, the
    // camera has 0x10, 0x30 and 0x50; narrowing to ltSystem leaves 0x10 and 0x30, and narrowing to
    // ctOnBoardCamera leaves 0x50. The lower-case class name finds nothing, since class names are
    // compared with case.
    struct Case {
        const char* Name;
        TQZAlarmDetectorArray Got;
        std::vector<uint8_t> Expected;
    } cases[] = {
        {"of class", m_manager->GetDetectorsOfClass("AlarmDetectorLPR"), {0x10, 0x30}},
        {"of class, case", m_manager->GetDetectorsOfClass("alarmdetectorlpr"), {}},
        {"of classes",
         m_manager->GetDetectorsOfClasses({"AlarmDetectorMotion", "AlarmDetectorLPR"}),
         {0x10, 0x20, 0x30, 0x40, 0x50}},
        {"of class type", m_manager->GetDetectorsOfClassType(ctSystemCamera), {0x10, 0x30}},
        {"of device", m_manager->GetDetectorsOfDevice(device), {0x20, 0x50}},
        {"of camera", m_manager->GetDetectorsOfCamera(camera), {0x10, 0x30, 0x50}},
        {"device by location",
         m_manager->GetDetectorsOfDeviceByLocationType(ltOnBoard, device),
         {0x20, 0x50}},
        {"camera by location", m_manager->GetDetectorsOfCameraByLocationType(ltSystem, camera), {0x10, 0x30}},
        {"device by class type", m_manager->GetDetectorsOfDeviceByClassType(ctOnBoard, device), {0x20}},
        {"camera by class type", m_manager->GetDetectorsOfCameraByClassType(ctOnBoardCamera, camera), {0x50}},
        {"system", m_manager->GetSystemDetectors(), {0x10, 0x30, 0x40}},
        {"on-board of device", m_manager->GetOnBoardDetectorsOfDevice(device), {0x20, 0x50}},
        {"on-board camera", m_manager->GetOnBoardCameraDetectorsOfCamera(camera), {0x50}},
        {"system camera", m_manager->GetSystemCameraDetectorsOfCamera(camera), {0x10, 0x30}},
    };
    for (const auto& c : cases) {
        std::vector<TGUID> expected;
        for (uint8_t last : c.Expected)
            expected.push_back(id(last));
        EXPECT_EQ(expected, IDs(c.Got)) << c.Name;
    }
    // The ID forms have to select the same detectors in the same order as the object lists above.
    EXPECT_EQ((std::vector<TGUID>{id(0x10), id(0x30), id(0x40)}), m_manager->GetSystemDetectorIDs());
    EXPECT_EQ(std::vector<TGUID>{id(0x50)}, m_manager->GetOnBoardCameraDetectorIDsOfCamera(camera));

    m_manager->LoadPartitions();
    const TGUID unknown = CreateNewGUID();
    // Names follow the order of the IDs asked for, not the cache order, and an unknown ID leaves
    // neither a gap nor a second separator.
    EXPECT_EQ("Yard, Entrance",
              m_manager->GetPartitionNamesText({kQZTestPartitionID2, unknown, kQZTestPartitionID1}));
    EXPECT_EQ("", m_manager->GetActionNamesText({unknown}));
    // Filled beforehand, so the empty result below shows that a failed look-up clears both texts
    // instead of leaving them alone.
    std::string name = "x", description = "y";
    EXPECT_FALSE(m_manager->GetPartitionNameAndDescription(unknown, name, description));
    EXPECT_EQ("", name + description);
    EXPECT_TRUE(m_manager->GetPartitionNameAndDescription(kQZTestPartitionID1, name, description));
    EXPECT_EQ("Entrance partition", description);
    EXPECT_EQ(nullptr, m_manager->FindAction(unknown));
    // Where the Find methods answer an unknown ID with null, the Get methods raise, each with the
    // text for its kind of ID. An exception of another type is not caught here and fails the test.
    for (auto [what, get] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"Invalid DetectorID.", [&] { m_manager->GetDetector(unknown); }},
             {"Invalid PartitionID.", [&] { m_manager->GetPartition(unknown); }},
             {"Invalid ActionID.", [&] { m_manager->GetAction(unknown); }}}) {
        try {
            get();
            ADD_FAILURE() << what;
        } catch (const EQZClientAlarmManager& e) {
            EXPECT_STREQ(what, e.what());
        }
    }
}

TEST_F(AlarmManagerTest, ClassListsAskTheServerEveryTime) {
    // Starts with one null entry, so a size of 2 after the call shows that the array is emptied
    // first and not appended to.
    TQZAlarmDetectorClassDescriptorArray detectors{nullptr};
    m_manager->GetDetectorClasses(detectors);
    ASSERT_EQ(2u, detectors.size());
    EXPECT_EQ("License plate detector", detectors[0]->GetClassDisplayName());
    EXPECT_EQ("Fence sensor", detectors[1]->GetClassCaption());
    EXPECT_EQ(dcMiscellaneous, detectors[1]->GetCategory());
    TQZAlarmEventMessageArray messages;
    detectors[0]->GetEventMessages()->GetMessages(messages);
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(1, messages[0]->GetEventCode()); // sorted by code

    // Uses the filled array again: the two earlier entries have to give way to the single new one.
    m_manager->GetServerDetectorClasses(detectors);
    ASSERT_EQ(1u, detectors.size());
    EXPECT_EQ("AlarmDetectorLPR", detectors[0]->GetClassName());
    EXPECT_EQ(5, detectors[0]->GetClassification());

    TQZAlarmActionClassDescriptorArray actions;
    m_manager->GetActionClasses(actions);
    // The two listed classes, then the class of the stored e-mail action, which the server offers too.
    ASSERT_EQ(3u, actions.size());
    EXPECT_EQ(acMobile, actions[0]->GetCategory());
    EXPECT_EQ(acMiscellaneous, actions[1]->GetCategory());
    EXPECT_EQ("SendEmail", actions[2]->GetClassName());
    EXPECT_EQ(acInternet, actions[2]->GetCategory());
    // A repeated call with the same array has to reach the server again, which the count of 2
    // below confirms.
    m_manager->GetActionClasses(actions);
    EXPECT_EQ(2u, m_alarms.CallsOf("GetActionClasses").size());
    EXPECT_TRUE(m_alarms.CallsOf("GetDetectorClasses")[0]->GetBoolean("ShowSystem", false));
}

TEST_F(AlarmManagerTest, Requests) {
    const TGUID device = CreateNewGUID();
    // The answer is not needed here, so it goes into a temporary array that lives until the end of
    // this statement. Only the recorded request is looked at later.
    m_manager->GetDeviceDetectorClasses(device, false,
                                        *std::make_unique<TQZAlarmDetectorClassDescriptorArray>());
    // The option is global to the process. Keeping it before the change lets Undo in TearDown
    // restore it for the tests that follow.
    m_installs.Keep(QZDebugOptions.Client.ShowDetectorsUnsupportedByServer);
    QZDebugOptions.Client.ShowDetectorsUnsupportedByServer = true;
    TQZAlarmDetectorClassDescriptorArray classes;
    m_manager->GetDeviceDetectorClasses(device, true, classes);
    const auto calls = m_alarms.CallsOf("GetDetectorClasses");
    ASSERT_EQ(2u, calls.size());
    // Comparing the full list of names also shows that "ShowUnsupportedByServer" is not sent while
    // the option is off, as it was during the first call.
    EXPECT_EQ((std::vector<std::string>{"ShowOnBoard", "DeviceID", "ShowSystem"}), calls[0]->GetNames());
    EXPECT_FALSE(calls[0]->GetBoolean("ShowSystem", true));
    EXPECT_EQ(device, calls[0]->GetGUIDOrNull("DeviceID"));
    EXPECT_TRUE(calls[1]->GetBoolean("ShowUnsupportedByServer", false));

    // The caches are empty in this test, so the requests have to go out without the ID being
    // looked up first.
    const TGUID id = CreateNewGUID();
    m_manager->EnableDetectors(id, true);
    m_manager->EnablePartitions(id, false);
    m_manager->EnableActions(id, true);
    // The flag chooses the key, not the procedure: EnablePartitions with false still calls
    // "EnablePartitions" but puts the ID under "Disable". The other key must be absent, not sent
    // empty.
    struct Case {
        const char* Proc;
        const char* Key;
    } cases[] = {{"EnableDetectors", "Enable"}, {"EnablePartitions", "Disable"}, {"EnableActions", "Enable"}};
    for (const auto& c : cases) {
        const auto sent = m_alarms.CallsOf(c.Proc);
        ASSERT_EQ(1u, sent.size()) << c.Proc;
        EXPECT_EQ(std::vector<std::string>{c.Key}, sent[0]->GetNames()) << c.Proc;
        // Even a single ID travels as a list under its key.
        EXPECT_EQ(std::vector<TGUID>{id}, sent[0]->GetQZData(c.Key)->GetGUIDs()) << c.Proc;
    }
    EXPECT_TRUE(m_manager->GetDetectors().empty()); // enabling does not reload
}

TEST_F(AlarmManagerTest, AcknowledgeBeforeAnyEventSendsNowInBothItems) {
    m_installs.Keep(GetUTCNow);
    GetUTCNow = TestNow;
    {
        DebugLogCapture log;
        // No event has come yet, so there is no last event time. The manager logs that, and still
        // sends the request with the current time in its place.
        m_manager->AcknowledgeEvents();
        EXPECT_TRUE(log.Contains("Invalid LastEventTime."));
    }
    auto sent = m_alarms.CallsOf("AcknowledgeEvents");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(kNow, sent[0]->GetUTCTime("LastEventTime", 0));
    EXPECT_EQ(kNow, sent[0]->GetUTCTime("AcknowledgeTime", 0));

    // After an event, its time goes as LastEventTime.
    m_manager->StartEventMonitoring();
    // The event's own time lies 5000 before the clock, which keeps the time of the event and the
    // time of its receipt apart in the checks below.
    m_monitoring->Raise(Event(kNow - 5000));
    EXPECT_EQ(kNow, m_manager->GetLastEventReceiveTime());
    DebugLogCapture log;
    m_manager->AcknowledgeEvents();
    EXPECT_FALSE(log.Contains("Invalid LastEventTime."));
    sent = m_alarms.CallsOf("AcknowledgeEvents");
    EXPECT_EQ(kNow - 5000, sent[1]->GetUTCTime("LastEventTime", 0));
}

TEST_F(AlarmManagerTest, HandlersReceiveLiveEventsInOrderAndSurviveEachOther) {
    // The raising page is registered between the two others, so the last one is reached only if
    // the walk goes on after the exception.
    Page first, raising, last;
    raising.During = [] { throw std::runtime_error("page failed"); };
    m_manager->AddEventHandler(first.Handler());
    m_manager->AddEventHandler(raising.Handler());
    m_manager->AddEventHandler(last.Handler());
    m_manager->Refresh();
    const IQZEventPtr event = Event(kNow);
    {
        DebugLogCapture log;
        m_monitoring->Raise(event);
        m_monitoring->Raise(event); // the same event object reaches the stream once
        EXPECT_TRUE(log.Contains("page failed"));
    }
    EXPECT_EQ(std::vector<IQZEventPtr>{event}, first.Received);
    EXPECT_EQ(std::vector<IQZEventPtr>{event}, last.Received);
    EXPECT_EQ(kNow, m_manager->GetLastEventTime());

    // Removal needs code and object to match.
    Page other;
    // This handler has the same method as the registered ones but belongs to another page.
    // Matching by method alone would take out a registered handler, and the first page would miss
    // the next event.
    m_manager->RemoveEventHandler(other.Handler());
    m_manager->RemoveEventHandler(raising.Handler());
    m_monitoring->Raise(Event(kNow + 1));
    EXPECT_EQ(2u, first.Received.size());
    // The one event is from before the removal, counted although the page threw on it.
    EXPECT_EQ(1u, raising.Received.size());
}

TEST_F(AlarmManagerTest, AHandlerMayChangeTheHandlerListWhileCalled) {
    Page remover, removed, added, adder;
    // This removal runs on the dispatching thread itself, so it must not wait for the dispatch to
    // end, as a removal from another thread does in the next test.
    remover.During = [&] { m_manager->RemoveEventHandler(removed.Handler()); };
    adder.During = [&] {
        m_manager->RemoveEventHandler(adder.Handler()); // itself
        m_manager->AddEventHandler(added.Handler());
    };
    // Handlers are called in the order they are added, so the remover has to come before the page
    // it removes.
    m_manager->AddEventHandler(remover.Handler());
    m_manager->AddEventHandler(adder.Handler());
    m_manager->AddEventHandler(removed.Handler());
    m_manager->StartEventMonitoring();
    m_monitoring->Raise(Event(kNow));
    EXPECT_EQ(1u, remover.Received.size());
    EXPECT_EQ(1u, adder.Received.size());
    EXPECT_TRUE(removed.Received.empty()); // removed before its turn: never called
    EXPECT_TRUE(added.Received.empty());   // added during the walk: from the next event on
    m_monitoring->Raise(Event(kNow + 1));
    // On this second event the remover removes a handler that is already gone, which must do no
    // harm.
    EXPECT_EQ(2u, remover.Received.size());
    EXPECT_EQ(1u, adder.Received.size());
    EXPECT_EQ(1u, added.Received.size());
}

TEST_F(AlarmManagerTest, RemoveFromAnotherThreadWaitsForTheDispatchInProgress) {
    // The first promise reports that the handler is running, the second keeps it there until the
    // test lets it go.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    Page page;
    page.During = [&] {
        entered.set_value();
        released.wait();
    };
    m_manager->AddEventHandler(page.Handler());
    m_manager->StartEventMonitoring();
    // Raise does not return while the page blocks, so it needs a thread of its own.
    std::thread reader([&] { m_monitoring->Raise(Event(kNow)); });
    // Without this wait the removal could run before the dispatch has begun and finish at once,
    // and the check below would fail.
    entered.get_future().wait();
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        m_manager->RemoveEventHandler(page.Handler());
        // Set after RemoveEventHandler has returned, so false means that the removal has not
        // finished.
        removed = true;
    });
    // The remover cannot finish while the handler runs; give it every chance to get there first.
    for (int i = 0; i < 20 && !removed; ++i)
        std::this_thread::yield();
    // Does not end the test on failure: leaving here with both threads unjoined would terminate
    // the program.
    EXPECT_FALSE(removed);
    // Must come before the joins. The removal waits for the dispatch, and the dispatch waits for
    // this release.
    release.set_value();
    remover.join();
    reader.join();
    EXPECT_TRUE(removed);
    m_monitoring->Raise(Event(kNow + 1));
    EXPECT_EQ(1u, page.Received.size());
}

} // namespace QZClientAlarmManager_test
