// The display manager's modes, alarm routing, live export, pane selection and the playback shortcut, with
// recording displays, a recording main window and an export double.
#include <QEvent>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "comm/QZConnectionManager.h"
#include "foundation/QZLib.h"
#include "shell/display/QZDisplayManager.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/shell/DisplayProgramDouble.h"
#include "tests/shell/DisplayManagerDoubles.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDisplayManagerModes_test {
using namespace dmtest;

namespace {

// Make() registers camera A as "Gate", camera B as "Yard" and kDeviceB as a second key for camera
// B. A look-up by kDeviceB is therefore expected to end at Yard.
const TGUID kCameraA = Guid(0xA);
const TGUID kCameraB = Guid(0xB);
const TGUID kDeviceB = Guid(0xDB);
// The size each subscription below hands in. The resolution test sees it again as "target Gate
// 320x240" once the full picture is no longer wanted.
const TQZPictureSize kPane{320, 240};

// Turns what the manager asks of its main window into lines of text, so a test compares whole
// sequences, order included. Audit records and warnings have lists of their own, which keeps them
// out of the sequences in Calls. Checked and Exporter work the other way: the test fills them and
// the manager is given them.
class RecordingHost : public IQZDisplayManagerHost {
  public:
    void RefreshCameraTree(uint8_t mode, const std::vector<TGUID>& checked) override {
        Calls.push_back("RefreshCameraTree " + std::to_string(mode) + " " + std::to_string(checked.size()));
    }
    std::vector<TGUID> GetCheckedDetectors() override { return Checked; }
    void SetMainFormMode(uint8_t mode) override {
        Calls.push_back("SetMainFormMode " + std::to_string(mode));
    }
    // The camera may be null, which is logged as "none"; that is what selecting a pane without a
    // camera entry produces.
    void SetPTZCamera(const TQZBaseClientCameraPtr& camera) override {
        Calls.push_back(std::string("SetPTZCamera ") + (camera ? camera->GetName() : "none"));
    }
    void SetSaveVideoDown(bool down) override {
        Calls.push_back(std::string("SaveVideo ") + (down ? "down" : "up"));
    }
    void ShowSaveButtons(bool frame, bool video) override {
        Calls.push_back(std::string("Buttons ") + (frame ? "frame" : "-") + (video ? " video" : " -"));
    }
    void AddMonitoringAlarmEvent(const IQZEventPtr&) override { Calls.push_back("Listed"); }
    void CheckDetector(const TGUID&) override { Calls.push_back("CheckDetector"); }
    // Hands out whatever the test stored, the same object at each call. A test that starts a
    // second export puts a new exporter here first, since the old one keeps its frame count and
    // start time.
    IQZLiveVideoExporterPtr ExecuteExportOneVideoDialog(const TQZBaseClientCameraPtr&) override {
        return Exporter;
    }
    // Writes one line per audit record: event, first name, start, end, then each missing span, as
    // in "LiveVideoExported Gate 5000 15000 missing Gate 7000-9000". At least one name is
    // required, because at(0) throws on an empty list. A record written at the start of an export,
    // or for a cancelled one, carries 0 as its end.
    void LogExport(const std::string& eventName, const std::vector<std::string>& names, TUTCTime start,
                   TUTCTime end, const std::vector<TQZMissingVideo>& missing) override {
        std::string line =
            eventName + " " + names.at(0) + " " + std::to_string(start) + " " + std::to_string(end);
        for (const TQZMissingVideo& span : missing)
            line += " missing " + span.CameraName + " " + std::to_string(span.Start) + "-" +
                    std::to_string(span.End);
        Audit.push_back(line);
    }
    void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
    // Returns the calls so far and leaves the list empty, so the next comparison sees only what
    // came after. Audit and Warnings are not touched; tests clear those themselves.
    std::vector<std::string> Take() { return std::exchange(Calls, {}); }

    std::vector<std::string> Calls;
    std::vector<std::string> Audit;
    std::vector<std::string> Warnings;
    std::vector<TGUID> Checked;
    IQZLiveVideoExporterPtr Exporter;
};

// Records what it is handed; the file limit and the finish are set by the test.
class FakeExporter : public IQZLiveVideoExporter {
  public:
    // The journal is shared with the test and with the exporters made by CreateNext, so one list
    // shows the order of events across split files.
    explicit FakeExporter(std::string file, int32_t kind, std::shared_ptr<std::vector<std::string>> journal)
        : File(std::move(file)), Kind(kind), Journal(std::move(journal)) {}
    void EnableImmediateFileCreation() override { Journal->push_back("create " + File); }
    TUTCTime GetStartTime() override { return Start; }
    void SetStartTime(TUTCTime time) override { Start = time; }
    int32_t GetExportKind() override { return Kind; }
    void InitSplitFileNames(const std::string&) override {}
    // The counter is raised before use, so the first split file is "clip_1.qzv". The name does not
    // depend on File.
    std::string GetNextSplitFileName() override { return "clip_" + std::to_string(++Split) + ".qzv"; }
    // Called from a stream's thread in some tests, hence the lock around the journal and the
    // count. The result is 1 while the export goes on and 2 once FinishAfter frames are in; the
    // manager answers 2 by ending the export. With FinishAfter = 1 the very first frame already
    // returns 2.
    int32_t AddFrame(const IQZVideoFramePtr& frame, bool first) override {
        std::lock_guard guard(Lock);
        Journal->push_back(File + " frame " + std::to_string(NumberOf(frame)) + (first ? " first" : ""));
        ++Frames;
        return Frames >= FinishAfter ? 2 : 1;
    }
    void FlushPendingFrames() override {}
    // True as soon as LimitAfter frames are written. With LimitAfter = 2, frames 1 and 2 go in and
    // the file then counts as full.
    bool IsFileLimitReached() override { return Frames >= LimitAfter; }
    void AddEventInfo(const IQZEventPtr&) override { Journal->push_back("event"); }
    // The successor takes over kind, journal and split counter, so numbering runs on over several
    // files. Its frame count starts at 0 and its limits are the defaults again, so a test that
    // sets LimitAfter = 2 gets one split, not one after every second frame.
    IQZLiveVideoExporterPtr CreateNext(const std::string& fileName) override {
        auto next = std::make_shared<FakeExporter>(fileName, Kind, Journal);
        next->Split = Split;
        return next;
    }
    std::mutex Lock;
    std::string File;
    int32_t Kind;
    std::shared_ptr<std::vector<std::string>> Journal;
    TUTCTime Start = 0;
    int32_t Split = 0;
    int32_t Frames = 0;
    int32_t LimitAfter = 1000;
    int32_t FinishAfter = 1000;
};

// A camera with nothing but its identity, written straight into the base class's fields. Without a
// device ID the field stays the null GUID.
class TestCamera : public TQZBaseClientCamera {
  public:
    TestCamera(const TGUID& id, const std::string& name, const TGUID& siteID = kSite,
               const TGUID& deviceID = {}) {
        m_cameraID = id;
        m_siteID = siteID;
        m_deviceID = deviceID;
        m_name = name;
    }
};

// With alarm false the type, detector type and state stay as the record has them by default, which
// gives the tests an event that is listed but never routed to a spot. The source may be a camera
// ID or a device ID.
IQZEventPtr MakeEvent(const TGUID& source, bool alarm, const TGUID& siteID = kSite) {
    TQZTestEventRecord record;
    record.SiteID = siteID;
    record.SourceID = source;
    record.EventTime = 13400000000000;
    if (alarm) {
        record.EventType = "etAlarm";
        record.DetectorEventType = "detAlarm";
        record.State = "desAlarm";
    }
    return std::make_shared<TQZEvent>(*record.Build());
}

// Owns the doubles and builds the manager around them on demand. The doubles are held by shared
// pointers that Make() copies into the links, so a test that wants its own cameras or host must
// replace the member before it calls Make(). Changes inside a double, such as new cameras or
// another clock time, count at once.
class DisplayManagerModesTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeQZLibException(); }
    // The manager goes first and the event loop runs once more after it, so calls still posted are
    // dealt with while the doubles exist and do not spill into the next test.
    void TearDown() override {
        m_manager.reset();
        QCoreApplication::processEvents();
    }

    // program false: no program context at all.
    TQZDisplayManager& Make(int32_t monitors = 1, bool allowed = true, bool program = true,
                            bool hideCameraLost = false) {
        TQZDisplayManagerLinks links;
        links.ProcessorCount = 1;
        links.MonitorCount = monitors;
        links.PrimaryMonitor = 0;
        if (program) {
            const auto context = DisplayProgramDouble(allowed);
            context->HideLost = hideCameraLost;
            links.Program = context;
        }
        links.PixelFormat = [] { return 2; };
        links.Cameras = m_cameras;
        links.Playback = m_playback;
        links.Host = m_host;
        // Read through the atomic at each call, so a test moves the time by assigning m_now, and
        // the manager may ask from another thread than the test's.
        links.Now = [this] { return m_now.load(); };
        // The GUID is ignored: a right holds for every camera or for none. The set is looked up at
        // call time, so a test can grant or withdraw a right after the manager is built.
        links.HasRight = [this](const TGUID&, const std::string& right) { return m_rights.count(right) > 0; };
        // The callbacks are kept in the order the displays are created, which is how a test plays
        // the part of a pane. The fixture has three displays, so at() throws for a monitor number
        // above 2.
        links.CreateDisplay = [this](int32_t monitor, const TQZDisplayCallbacks& callbacks) {
            m_callbacks.push_back(callbacks);
            return m_displays.at(size_t(monitor));
        };
        // The new manager is constructed before the assignment destroys an old one. A test that
        // calls Make() repeatedly resets m_manager in between, so that two managers never exist at
        // once.
        m_manager = std::make_unique<TQZDisplayManager>(links);
        m_cameras->Cameras[kCameraA] = std::make_shared<TestCamera>(kCameraA, "Gate");
        m_cameras->Cameras[kCameraB] = std::make_shared<TestCamera>(kCameraB, "Yard");
        // The same camera object under a second key, not a copy, so both look-ups give camera B
        // with its own ID.
        m_cameras->Devices[kDeviceB] = m_cameras->Cameras[kCameraB];
        return *m_manager;
    }
    TRecordingDisplay& Display(size_t i) { return *m_displays.at(i); }

    std::vector<std::shared_ptr<TRecordingDisplay>> m_displays{
        std::make_shared<TRecordingDisplay>(Guid(0x101)), std::make_shared<TRecordingDisplay>(Guid(0x102)),
        std::make_shared<TRecordingDisplay>(Guid(0x103))};
    std::vector<TQZDisplayCallbacks> m_callbacks;
    std::shared_ptr<TRecordingCameras> m_cameras = std::make_shared<TRecordingCameras>();
    std::shared_ptr<TRecordingPlayback> m_playback = std::make_shared<TRecordingPlayback>();
    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
    std::set<std::string> m_rights;
    // Starts at 5000, which is why the exports below have 5000 as their start in the audit
    // records.
    std::atomic<TUTCTime> m_now{5000};
    TFakeDecoding m_decoding;
    // Declared last and therefore destroyed first, before the doubles it works with, should it
    // still exist when the fixture goes.
    std::unique_ptr<TQZDisplayManager> m_manager;
};

// A layout of n x n panes, with the given cameras in the given panes.
std::unique_ptr<TQZLayout> Grid(int32_t n, const std::vector<std::pair<int32_t, TGUID>>& cameras) {
    // Pane numbers are indexes into the layout's items, counted from 0, so n = 2 allows 0 to 3.
    // Panes not named keep whatever CreateGridLayout gave them.
    std::unique_ptr<TQZLayout> layout = CreateGridLayout(n);
    for (const auto& [pane, camera] : cameras)
        layout->SetItemCamera(pane, false, kSite, camera);
    return layout;
}

// One entry per pane in pane order, so comparing the result checks the number of panes and each
// camera's place as well as the cameras.
std::vector<TGUID> CamerasOf(const TQZLayout& layout) {
    std::vector<TGUID> cameras;
    for (int32_t i = 0; i < layout.GetCount(); ++i)
        cameras.push_back(layout.GetItem(i)->CameraID);
    return cameras;
}

} // namespace

TEST_F(DisplayManagerModesTest, LiveAndPlaybackBecomeSystemConfigurationWithoutLiveMonitoring) {
    // Mode numbers used throughout: 1 Live, 2 Playback, 3 Alarm Events, 4 System Configuration.
    // The second argument of Make() withholds live monitoring, so asking for 1 or 2 ends in 4,
    // through SwitchMode as well as through SetMode.
    TQZDisplayManager& manager = Make(1, false);
    manager.SwitchMode(1);
    EXPECT_EQ(4, manager.GetMode());
    manager.SetMode(2, false, true);
    EXPECT_EQ(4, manager.GetMode());
}

TEST_F(DisplayManagerModesTest, TheProgramContextDecidesLiveMonitoringAndTheCameraLostIndication) {
    struct Row {
        bool Program, Allowed, Hide;
        int32_t Mode;
    };
    // Without a program context nothing allows live monitoring and the indication is drawn.
    for (const Row row : {Row{false, true, true, 4}, Row{true, true, true, 1}, Row{true, true, false, 1},
                          Row{true, false, true, 4}}) {
        // In the first row Allowed and Hide are both true but reach no one, because Make() creates
        // no context to put them in. The mode must be 4 and the lost indication must not be
        // hidden.
        TQZDisplayManager& manager = Make(1, row.Allowed, row.Program, row.Hide);
        manager.SwitchMode(1);
        EXPECT_EQ(row.Mode, manager.GetMode()) << row.Program << row.Allowed << row.Hide;
        EXPECT_EQ(row.Program && row.Hide, manager.GetHideCameraLost())
            << row.Program << row.Allowed << row.Hide;
        // Ends this round's manager before the next Make() constructs another.
        m_manager.reset();
    }
}

TEST_F(DisplayManagerModesTest, ParkedLayoutsComeBackInTheirModes) {
    TQZDisplayManager& manager = Make();
    TRecordingDisplay& display = Display(0);
    // Live -> Alarm Events -> Live: the live layout comes back with its cameras.
    display.Layout = Grid(2, {{1, kCameraA}});
    // Leaving Live parks its layout inside the manager and puts the display into the empty mode.
    manager.SwitchMode(3);
    EXPECT_EQ(kQZDisplayModeEmpty, display.Mode);
    EXPECT_TRUE(manager.GetLayoutsParked());
    // Gives the notice below a playback entry to belong to, so that the empty queue is due to the
    // parked layouts and not to an unknown camera.
    manager.CameraNotify(kSite, kCameraB, &kPane, kQZCameraNotifySubscribe, kQZCameraKindPlayback);
    TQZPlaybackFrameNotification notice;
    notice.NoImage = true;
    manager.PlaybackFrameReceived(kCameraB, kSite, notice);
    EXPECT_EQ(0u, manager.GetQueuedCount()) << "no playback item while the layouts are parked";
    // Overwrites the display's layout with an empty one. If camera A is back in pane 1 afterwards,
    // it can only have come from the layout the manager parked.
    display.Layout = Grid(1, {});
    display.TakeCalls();
    manager.SwitchMode(1);
    // The number after LoadLayout is the count of panes: 4 for the 2 x 2 grid. The display's mode
    // is set before the layout is loaded.
    EXPECT_EQ((std::vector<std::string>{"SetDisplayMode 0", "LoadLayout 4"}), display.TakeCalls());
    EXPECT_EQ(kCameraA, display.Layout->GetItem(1)->CameraID);
    EXPECT_FALSE(manager.GetLayoutsParked());

    // Playback -> System Configuration -> Playback: the last playback layout comes back.
    manager.SetMode(2, false, true);
    display.Layout = Grid(1, {{0, kCameraB}});
    manager.SwitchMode(4);
    // Again a blank layout, so that camera B can only return from the manager's copy of the
    // playback layout.
    display.Layout = Grid(1, {});
    m_playback->Calls.clear();
    manager.SetMode(2, false, false);
    EXPECT_EQ(kQZDisplayModePlayback, display.Mode);
    // The layout still names camera B although it was loaded "empty": the flag affects the loading
    // of the cameras, not the assignment of panes.
    EXPECT_EQ(std::vector<TGUID>{kCameraB}, CamerasOf(*display.Layout));
    EXPECT_EQ("LoadLayout 1 empty", display.TakeCalls().back()) << "LoadCameras false loads it empty";
    // Time line changes are ignored while the layout is swapped, then the earlier setting returns,
    // here off. The large layout test below starts with the setting on and so ends with a second
    // "Ignore on".
    EXPECT_EQ((std::vector<std::string>{"Ignore on", "Ignore off"}), m_playback->Calls);
}

TEST_F(DisplayManagerModesTest, ALargeLayoutGoesIntoPlaybackAsAQuadOfItsFirstCameras) {
    TQZDisplayManager& manager = Make();
    TRecordingDisplay& display = Display(0);
    std::vector<std::pair<int32_t, TGUID>> cameras;
    for (int32_t pane : {2, 5, 6, 11, 17, 24})
        cameras.emplace_back(pane, Guid(0x100 + uint32_t(pane)));
    // Six cameras are scattered over the 25 panes. The quad takes the first four in pane order,
    // those of panes 2, 5, 6 and 11, and closes the gaps between them; the cameras of panes 17 and
    // 24 find no place.
    display.Layout = Grid(5, cameras);
    ASSERT_EQ(25, display.Layout->GetCount());
    // Switched on beforehand so the test can tell restoring the old setting from simply switching
    // it off. The call itself is cleared from the list right after.
    m_playback->SetIgnoreTimeLineChanges(true);
    m_playback->Calls.clear();
    manager.SetMode(2, false, true);
    EXPECT_EQ((std::vector<TGUID>{Guid(0x102), Guid(0x105), Guid(0x106), Guid(0x10B)}),
              CamerasOf(*display.Layout));
    EXPECT_EQ((std::vector<std::string>{"Ignore on", "Ignore on"}), m_playback->Calls)
        << "the previous setting comes back";
    EXPECT_EQ(25, manager.GetLiveLayout()->GetCount()) << "the live layout is kept whole";
}

TEST_F(DisplayManagerModesTest, AlarmsGoToTheBestSpotCandidateOrOnlyToTheList) {
    TQZDisplayManager& manager = Make(3);
    manager.SwitchMode(1);
    // Empties the records, sends one event and runs the event loop. The loop is needed because
    // alarm handling is posted to the UI thread; without it nothing would be routed or listed yet.
    auto route = [&](const IQZEventPtr& event) {
        for (auto& display : m_displays)
            display->TakeCalls();
        m_host->Take();
        manager.AlarmEventReceived(event);
        QCoreApplication::processEvents();
    };
    // Keeps only the "Apply" calls, each with its display's index in front, and empties every
    // display's list on the way. Selections made by the same event are dropped here.
    auto applied = [&] {
        std::vector<std::string> calls;
        for (size_t i = 0; i < m_displays.size(); ++i)
            for (const std::string& call : m_displays[i]->TakeCalls())
                if (call.rfind("Apply", 0) == 0) calls.push_back(std::to_string(i) + " " + call);
        return calls;
    };
    // As the cases show, a spot whose first number is 0 is no candidate, the lower second number
    // wins, and the third comes back as the argument of ApplySpotCandidate. In the first case
    // displays 1 and 2 both offer priority 0 and beat display 0; of those two the earlier wins,
    // hence "1 ApplySpotCandidate 6".
    struct Case {
        const char* name;
        TQZSpotCandidate spots[3];
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"priority 0 beats 1", {{1, 1, 5}, {1, 0, 6}, {1, 0, 7}}, {"1 ApplySpotCandidate 6"}},
        {"equal: the earlier display keeps it",
         {{1, 1, 5}, {2, 1, 6}, {1, 1, 7}},
         {"0 ApplySpotCandidate 5"}},
        {"no candidate never competes", {{0, 0, 5}, {1, 1, 6}, {0, 0, 7}}, {"1 ApplySpotCandidate 6"}},
        {"nobody offers", {{0, 0, 5}, {0, 0, 6}, {0, 0, 7}}, {}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < 3; ++i)
            m_displays[i]->Spot = c.spots[i];
        route(MakeEvent(kCameraB, true));
        EXPECT_EQ(c.expected, applied()) << c.name;
        // The event is listed exactly once whether or not a display took the camera.
        EXPECT_EQ(std::vector<std::string>{"Listed"}, m_host->Take()) << c.name;
    }

    // A device ID finds the device's first camera; a camera already in a live pane moves nothing, its
    // panes are selected on every display.
    m_displays[0]->Spot = {1, 0, 3};
    // Displays 1 and 2 still hold the non-candidates of the last case, so display 0 is the sole
    // bidder from here until the spots are set again.
    route(MakeEvent(kDeviceB, true));
    EXPECT_EQ(std::vector<std::string>{"0 ApplySpotCandidate 3"}, applied());
    // Two sites that number their devices alike: the event's own site's camera takes the spot.
    const TGUID otherSite = Guid(0x5174);
    // Quay carries kDeviceB as its own device ID, while Yard stays reachable through the entry
    // made in Make(). The device ID alone is now ambiguous and the event's site has to decide; the
    // loop tries both sites.
    m_cameras->Cameras[Guid(0xC)] = std::make_shared<TestCamera>(Guid(0xC), "Quay", otherSite, kDeviceB);
    for (const auto& [site, camera] : {std::pair{otherSite, Guid(0xC)}, std::pair{kSite, kCameraB}}) {
        route(MakeEvent(kDeviceB, true, site));
        EXPECT_EQ(std::vector<std::string>{"0 ApplySpotCandidate 3"}, applied());
        ASSERT_TRUE(m_displays[0]->SpotCamera);
        EXPECT_EQ(camera, m_displays[0]->SpotCamera->GetCameraID());
    }
    // Gives camera A a live entry, as if a pane showed it, so the next alarm has nothing to move.
    manager.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    route(MakeEvent(kCameraA, true));
    for (auto& display : m_displays) {
        const std::vector<std::string> calls = display->TakeCalls();
        // Compares the complete list instead of using applied(), so it also proves that no spot
        // was applied, although display 0 still offers one.
        EXPECT_EQ(std::vector<std::string>{"SelectCameraPanels"}, calls);
    }

    // Only listed: a signal, an alarm during a mode change or while spots are off, an unknown camera.
    const std::function<void()> setups[] = {
        [] {},
        [&] { manager.BeginModeChange(2); },
        [&] {
            // The setups build on each other: this one ends the mode change begun by the case
            // before, so that the drop switch alone keeps the alarm from the spot. The last setup
            // turns the switch back, leaving the unknown camera as the only reason.
            manager.EndModeChange();
            manager.DisableDropCameraToSpot = true;
        },
        [&] { manager.DisableDropCameraToSpot = false; },
    };
    // Paired by index with the setups above. Case 0 is the signal, cases 1 and 2 are alarms of a
    // known camera that would otherwise take display 0's spot, and case 3 comes from an ID no
    // camera has.
    const IQZEventPtr events[] = {MakeEvent(kCameraB, false), MakeEvent(kCameraB, true),
                                  MakeEvent(kCameraB, true), MakeEvent(Guid(0xEEE), true)};
    for (size_t i = 0; i < 4; ++i) {
        setups[i]();
        route(events[i]);
        for (auto& display : m_displays)
            EXPECT_TRUE(display->TakeCalls().empty()) << "case " << i;
        EXPECT_EQ(std::vector<std::string>{"Listed"}, m_host->Take()) << "case " << i;
    }

    // Outside Live only the additional displays compete: they keep showing live video in every mode.
    manager.SetMode(2, false, true);
    // All three displays offer the same priority. In Live the first would win with 5; in Playback
    // it is left out and display 1 gets the camera with 6.
    for (size_t i = 0; i < 3; ++i)
        m_displays[i]->Spot = {1, 0, int32_t(5 + i)};
    route(MakeEvent(kCameraB, true));
    EXPECT_EQ(std::vector<std::string>{"1 ApplySpotCandidate 6"}, applied());
}

// Events that come faster than the UI thread serves them wait in one queue with one call pending for them
// all, however many there are; the call lists every one of them in order.
TEST_F(DisplayManagerModesTest, AlarmEventsWaitingForTheUIThreadHaveOneCallPending) {
    TQZDisplayManager& manager = Make(1);
    manager.SwitchMode(1);
    // Queued calls reach a QObject as MetaCall events, so counting these on the manager's window
    // counts the posted calls. Returning false lets each event go on to the window; returning true
    // would swallow the call and nothing would be listed.
    struct TCountCalls : QObject {
        int Calls = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MetaCall) ++Calls;
            return false;
        }
    } counter;
    manager.Window()->installEventFilter(&counter);
    std::thread site([&] {
        for (int i = 0; i < 100; ++i)
            manager.AlarmEventReceived(MakeEvent(kCameraB, false));
    });
    // The thread is finished before the event loop runs, so all 100 events are waiting when the
    // first call is served. That makes the count of one call exact and not a matter of timing.
    site.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_EQ(m_host->Take(), std::vector<std::string>(100, "Listed"));
    // The next event, after the call ran, posts a call of its own.
    manager.AlarmEventReceived(MakeEvent(kCameraB, false));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.Calls, 2);
    EXPECT_EQ(m_host->Take(), std::vector<std::string>{"Listed"});
    EXPECT_EQ(manager.GetDroppedAlarmEventCount(), 0u);
    // The counter is a local of this test, while the window lives on until TearDown() destroys the
    // manager.
    manager.Window()->removeEventFilter(&counter);
}

TEST_F(DisplayManagerModesTest, PaneSelectionReportsTheCameraAndTheSaveButtonsByRight) {
    TQZDisplayManager& manager = Make(2);
    ASSERT_EQ(2u, m_callbacks.size());
    EXPECT_FALSE(m_callbacks[1].PaneSelected) << "an additional display selects nothing";
    // The two entries the cases draw on: camera A live, camera B playback. The ID 0x77 of the last
    // case has neither.
    manager.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    manager.CameraNotify(kSite, kCameraB, &kPane, kQZCameraNotifySubscribe, kQZCameraKindPlayback);
    // The kind is 0 for live and 1 for playback, and host lists the expected calls in their order.
    // Both live cases first put Save Video up, since the newly selected camera is not being
    // exported. Without the right the camera is still selected; only the buttons go.
    struct Case {
        const char* name;
        TGUID camera;
        uint8_t kind;
        bool right;
        std::vector<std::string> host;
        bool selected;
    };
    const Case cases[] = {
        {"live with the right",
         kCameraA,
         0,
         true,
         {"SaveVideo up", "SetPTZCamera Gate", "Buttons frame video"},
         true},
        {"live without the right",
         kCameraA,
         0,
         false,
         {"SaveVideo up", "SetPTZCamera Gate", "Buttons - -"},
         true},
        {"playback: no Save Video", kCameraB, 1, true, {"SetPTZCamera Yard", "Buttons frame -"}, true},
        {"no entry", Guid(0x77), 0, true, {"SetPTZCamera none", "Buttons - -"}, false},
    };
    for (const Case& c : cases) {
        m_rights = c.right ? std::set<std::string>{kQZRightExportLive} : std::set<std::string>{};
        m_host->Take();
        Display(1).TakeCalls();
        m_callbacks[0].PaneSelected(c.camera, c.kind);
        EXPECT_EQ(c.host, m_host->Take()) << c.name;
        // Selecting a pane without an entry clears the selection instead of leaving the previous
        // camera selected.
        EXPECT_EQ(c.selected ? c.camera : TGUID{}, manager.GetSelectedCamera()) << c.name;
        // The other display is told to select no camera, so a selection is visible on one display
        // at a time.
        EXPECT_EQ(std::vector<std::string>{"SelectCameraPanels none"}, Display(1).TakeCalls()) << c.name;
    }
    // The total over the two subscriptions and all four selections. Only the playback camera
    // involves the playback, and just once.
    EXPECT_EQ((std::vector<std::string>{"AddCamera", "SelectChannel"}), m_playback->Calls);

    // The panes reach the manager as their services; only the primary display's panes select.
    ASSERT_EQ(&manager, dynamic_cast<TQZDisplayManager*>(PaneServices().get()));
    // The two pointers serve as identities: the calls below pass them back to say whose pane was
    // clicked.
    Display(0).PaneDisplay = reinterpret_cast<IQZPaneDisplay*>(&Display(0));
    Display(1).PaneDisplay = reinterpret_cast<IQZPaneDisplay*>(&Display(1));
    PaneServices()->PaneSelected(Display(1).PaneDisplay, kCameraA, 0);
    // The last case above left the selection null, so a selection wrongly taken from the
    // additional display would show here.
    EXPECT_TRUE(IsNullGUID(manager.GetSelectedCamera()));
    PaneServices()->PaneSelected(Display(0).PaneDisplay, kCameraA, 0);
    EXPECT_EQ(kCameraA, manager.GetSelectedCamera());
    m_manager.reset();
    EXPECT_EQ(nullptr, PaneServices()) << "no services once the manager is gone";
}

TEST_F(DisplayManagerModesTest, ALiveExportGoesOnInSplitFilesAndEndsWithItsAuditRecords) {
    const auto journal = std::make_shared<std::vector<std::string>>();
    auto exporter = std::make_shared<FakeExporter>("clip.qzv", 3, journal);
    // Two frames fill the file, so the third one meets a full file that has not been replaced yet.
    exporter->LimitAfter = 2;
    m_host->Exporter = exporter;
    struct Detectors : public TRecordingCameras {
        // Adds the detector switches to the same list as the stream's opening and closing, so the
        // final comparison shows how they nest.
        void UseAllDetectors(const TQZBaseClientCameraPtr& camera, const std::string& stream,
                             bool on) override {
            std::lock_guard guard(Lock);
            Calls.push_back("UseAllDetectors " + stream + (on ? " on" : " off"));
        }
    };
    // Must come before Make(), which copies the pointer into the links.
    m_cameras = std::make_shared<Detectors>();
    TQZDisplayManager& m = Make();
    m.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    m_callbacks.back().PaneSelected(kCameraA, 0);
    m_host->Take();
    // Acts on the selected camera, hence the selection before it. The same call starts an export
    // and, while one runs, stops it.
    m.ToggleSelectedExport();
    EXPECT_TRUE(m.IsExporting(kCameraA));
    EXPECT_EQ(std::vector<std::string>{"SaveVideo down"}, m_host->Take());
    EXPECT_EQ(std::vector<std::string>{"LiveVideoExportStarted Gate 5000 0"}, m_host->Audit);

    // The pane closes meanwhile: the exporter's own reference keeps the stream open.
    m.CameraNotify(kSite, kCameraA, nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
    // The pane's release would have removed the item if no other reference were left.
    ASSERT_TRUE(m.FindCameraItem(kCameraA, kQZCameraKindLive));

    // Frames from the stream's thread; the full file goes on under the next split name on the UI thread.
    const IQZVideoStreamPtr stream = std::make_shared<TFakeStream>(kSite, kCameraA);
    std::thread delivery([&] {
        m.LiveFrameReceived(stream, NumberedFrame(1));
        m.LiveFrameReceived(stream, NumberedFrame(2));
        m.LiveFrameReceived(stream, NumberedFrame(3)); // the file is full and not yet replaced: not written
    });
    delivery.join();
    // Here the file change posted by the stream's thread takes place. Until then frames for the
    // full file are dropped, which is why frame 3 appears in neither file.
    QCoreApplication::processEvents();
    m.LiveFrameReceived(stream, NumberedFrame(4));
    m.AlarmEventReceived(MakeEvent(kCameraA, true));
    // Frame 4 is marked first again because it opens a new file. The alarm is in the journal
    // although the event loop has not run since, so it is written during AlarmEventReceived itself
    // and not by the queued call that lists it.
    EXPECT_EQ((std::vector<std::string>{"create clip.qzv", "clip.qzv frame 1 first", "clip.qzv frame 2",
                                        "create clip_1.qzv", "clip_1.qzv frame 4 first", "event"}),
              *journal);

    m.ToggleSelectedExport();
    EXPECT_FALSE(m.IsExporting(kCameraA));
    EXPECT_EQ(
        (std::vector<std::string>{"LiveVideoExportStarted Gate 5000 0", "LiveVideoExported Gate 5000 5000"}),
        m_host->Audit);
    // The order matters: the stream opens with the pane's subscription, the detectors are on for
    // just the time of the export, and they are switched off before the last reference closes the
    // stream.
    EXPECT_EQ(
        (std::vector<std::string>{"open", "UseAllDetectors main on", "UseAllDetectors main off", "close"}),
        m_cameras->Calls)
        << "the stream closes with the export's reference";
    EXPECT_FALSE(m.FindCameraItem(kCameraA, kQZCameraKindLive));
}

TEST_F(DisplayManagerModesTest, ALiveExportWhoseCameraIsLostNamesTheSpansItMissesAndKeepsWhatCame) {
    const auto journal = std::make_shared<std::vector<std::string>>();
    m_host->Exporter = std::make_shared<FakeExporter>("clip.qzv", 1, journal);
    TQZDisplayManager& m = Make();
    m.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    m_callbacks.back().PaneSelected(kCameraA, 0);
    m.ToggleSelectedExport();
    const IQZVideoStreamPtr stream = std::make_shared<TFakeStream>(kSite, kCameraA);
    m.LiveFrameReceived(stream, NumberedFrame(1));
    // The server goes (a second loss notice changes nothing), the camera's pictures come back, then the
    // camera itself goes and is still lost when the operator stops the export.
    m_now = 7000;
    // Opens a missing span at 7000. The notice at 8000 must not move that start, and the picture
    // at 9000 closes the span, giving 7000-9000.
    m.LiveFrameReceived(stream, CreateLossOfSignalFrame(7000, vflLossOfServer));
    m_now = 8000;
    m.LiveFrameReceived(stream, CreateLossOfSignalFrame(8000, vflLossOfServer));
    m_now = 9000;
    m.LiveFrameReceived(stream, NumberedFrame(2, NumberedFrame(1)));
    m_now = 12000;
    // Opens a second span that no picture ends. Stopping the export closes it at the stop time,
    // giving 12000-15000.
    m.LiveFrameReceived(stream, CreateLossOfSignalFrame(12000, vflLossOfCamera));
    m_now = 15000;
    m.ToggleSelectedExport();
    EXPECT_FALSE(m.IsExporting(kCameraA));

    EXPECT_EQ("LiveVideoExported Gate 5000 15000 missing Gate 7000-9000 missing Gate 12000-15000",
              m_host->Audit.back());
    // Built with the manager's own time formatting, so the comparison holds in any time zone. Both
    // spans share one box, a line each.
    const std::string box =
        "Video export is incomplete: the camera or its server was lost, and this video is "
        "missing:\n  \u2022 Gate: " +
        ExportMissingTimeText(7000) + " - " + ExportMissingTimeText(9000) +
        "\n  \u2022 Gate: " + ExportMissingTimeText(12000) + " - " + ExportMissingTimeText(15000);
    EXPECT_EQ(std::vector<std::string>{box}, m_host->Warnings);
    // What came is in the file.
    EXPECT_NE(std::find(journal->begin(), journal->end(), "clip.qzv frame 2"), journal->end());

    // The next export of the camera starts whole and, whole, says nothing.
    m_host->Warnings.clear();
    m_host->Exporter = std::make_shared<FakeExporter>("next.qzv", 1, journal);
    m.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    // No new pane selection is needed, because camera A stays selected when an export stops.
    m.ToggleSelectedExport();
    m.LiveFrameReceived(stream, NumberedFrame(3));
    m_now = 16000;
    m.ToggleSelectedExport();
    // No span is named, although the last thing the stream delivered before this start was a loss
    // notice. Losses of the former export are not carried over.
    EXPECT_EQ("LiveVideoExported Gate 15000 16000", m_host->Audit.back());
    EXPECT_TRUE(m_host->Warnings.empty());
}

TEST_F(DisplayManagerModesTest, ExportMissingTimesAreLocalDatesAndTimesToTheSecond) {
    // Whatever the zone, a local time of day is written "yyyy-MM-dd hh:mm:ss" and whole seconds apart
    // stay whole seconds apart.
    const TUTCTime t = TUTCTime(13400000000000);
    const std::string text = ExportMissingTimeText(t);
    ASSERT_EQ(text.size(), 19u) << text;
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
    // t is a whole number of seconds in milliseconds, so t + 999 still falls into the same second
    // and t + 1000 into the next. The text is cut to the second, not rounded; rounding would
    // already change it at t + 500.
    EXPECT_EQ(ExportMissingTimeText(t + 999), text);
    EXPECT_NE(ExportMissingTimeText(t + 1000), text);
}

TEST_F(DisplayManagerModesTest, AnExporterThatFinishesIsStoppedOnTheUIThreadAndAFailedStartIsCancelled) {
    TQZDisplayManager& manager = Make();
    const auto journal = std::make_shared<std::vector<std::string>>();
    auto exporter = std::make_shared<FakeExporter>("clip.qzv", 1, journal);
    exporter->FinishAfter = 1;
    m_host->Exporter = exporter;
    manager.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    m_callbacks[0].PaneSelected(kCameraA, 0);
    manager.ToggleSelectedExport();
    const IQZVideoStreamPtr stream = std::make_shared<TFakeStream>(kSite, kCameraA);
    // The frame is delivered from another thread, and AddFrame returns 2 there. Joining without
    // running the event loop gives the moment when the stop is requested but not yet done.
    std::thread([&] { manager.LiveFrameReceived(stream, NumberedFrame(1)); }).join();
    EXPECT_EQ(1u, m_host->Audit.size()) << "the stream thread writes no audit record";
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager.IsExporting(kCameraA));
    // The end equals the start because the clock was never moved.
    EXPECT_EQ("LiveVideoExported Gate 5000 5000", m_host->Audit.back());
    EXPECT_EQ("SaveVideo up", m_host->Take().back());

    // A start that fails is cancelled with its audit record and leaves nothing behind.
    struct Failing : public FakeExporter {
        using FakeExporter::FakeExporter;
        // Creating the file is part of starting the export, so throwing here makes the start fail
        // after the exporter was already handed over.
        void EnableImmediateFileCreation() override { throw std::runtime_error("disk full"); }
    };
    m_host->Exporter = std::make_shared<Failing>("bad.qzv", 1, journal);
    m_host->Audit.clear();
    manager.ToggleSelectedExport();
    EXPECT_FALSE(manager.IsExporting(kCameraA));
    // Only the cancellation is recorded: no "LiveVideoExportStarted" precedes it, and its end
    // stays 0.
    EXPECT_EQ(std::vector<std::string>{"LiveVideoExportCancelled Gate 5000 0"}, m_host->Audit);
    // The one reference left is the pane's. The failed export has given its own back; otherwise
    // the stream would stay open after the pane closes.
    EXPECT_EQ(1, manager.FindCameraItem(kCameraA, kQZCameraKindLive)->RefCount);
}

TEST_F(DisplayManagerModesTest, OpenCameraInPlaybackShowsTheCameraAloneAtTheTime) {
    TQZDisplayManager& manager = Make();
    // The camera's own ID and its device's ID must lead to the same result. The second round
    // starts with the manager already in Playback and still makes the same calls.
    for (const TGUID& id : {kCameraB, kDeviceB}) {
        m_host->Take();
        m_playback->Calls.clear();
        Display(0).TakeCalls();
        manager.OpenCameraInPlayback(id, Guid(0xDE7), 777);
        EXPECT_EQ((std::vector<std::string>{"SetMainFormMode 2", "CheckDetector"}), m_host->Take());
        // The jump to the time is enclosed by the ignore switch, so time line changes it causes
        // are not acted upon, and the setting is off again afterwards.
        EXPECT_EQ((std::vector<std::string>{"Ignore on", "GotoTime 777", "Ignore off"}), m_playback->Calls);
        // The single pane is loaded without a camera first and then given camera B, so nothing of
        // the former layout remains.
        EXPECT_EQ((std::vector<std::string>{"LoadLayout 1 empty", "AssignCamera 0"}), Display(0).TakeCalls());
        EXPECT_EQ(std::vector<TGUID>{kCameraB}, CamerasOf(*Display(0).Layout));
    }
}

TEST_F(DisplayManagerModesTest, ThePanesPlaybackCallsReachThePlayback) {
    TQZDisplayManager& manager = Make();
    // The panes ask whether the manager plays back: only in the main window's Playback mode.
    manager.SwitchMode(1);
    EXPECT_FALSE(manager.IsPlaybackMode()) << "Live";
    manager.SwitchMode(2);
    EXPECT_TRUE(manager.IsPlaybackMode()) << "Playback";
    manager.SwitchMode(3);
    EXPECT_FALSE(manager.IsPlaybackMode()) << "Alarm Events";
    m_playback->State = 1;
    m_playback->Time = 9000;
    EXPECT_EQ(manager.GetPlaybackState(), 1);
    m_playback->Calls.clear();
    manager.StopPlayback();
    // Takes no time of its own: it sends the playback to the time it already reports, 9000 here.
    // These calls get through although the manager is in Alarm Events mode at this point.
    manager.RelocatePlayback();
    manager.PlayPlayback(1);
    EXPECT_EQ(m_playback->Calls, (std::vector<std::string>{"Stop", "GotoTime 9000", "Play 1"}));
}

TEST_F(DisplayManagerModesTest, StreamResolutionSaveFrameAndTheSettingsItems) {
    struct Resolutions : public TRecordingCameras {
        void SetTargetResolution(const TQZBaseClientCameraPtr& camera, int32_t width,
                                 int32_t height) override {
            std::lock_guard guard(Lock);
            Calls.push_back("target " + camera->GetName() + " " + std::to_string(width) + "x" +
                            std::to_string(height));
        }
    };
    // Like the host further down, replaced before Make() so the manager is built with it.
    m_cameras = std::make_shared<Resolutions>();
    struct Frames : public RecordingHost {
        void ExecuteExportFrameDialog(uint8_t kind, const TQZBaseClientCameraPtr& camera,
                                      const IQZVideoFramePtr&) override {
            Calls.push_back("SaveFrame " + std::to_string(kind) + " " + camera->GetName());
        }
    };
    m_host = std::make_shared<Frames>();
    TQZDisplayManager& manager = Make(2);

    // The zoom asks for the full picture; back, the entry's target; a camera without entry stays as it is.
    manager.CameraNotify(kSite, kCameraA, &kPane, kQZCameraNotifySubscribe, kQZCameraKindLive);
    m_callbacks[0].SetStreamResolution(kCameraA, 0, true);
    // Comes from the other display's callback: the target belongs to the camera's entry, not to
    // the display that asked for the zoom. The size goes back to the 320x240 of the subscription.
    m_callbacks[1].SetStreamResolution(kCameraA, 0, false);
    m_callbacks[0].SetStreamResolution(kCameraB, 0, false);
    EXPECT_EQ((std::vector<std::string>{"open", "target Gate 0x0", "target Gate 320x240"}), m_cameras->Calls);

    // "Save Frame" needs the camera's item on a display of the entry's kind, in state 0, 2 or 3.
    m_callbacks[0].PaneSelected(kCameraA, 0);
    for (const uint8_t state : {0, 1, 2, 3, 4}) {
        // Only the first display holds the camera's item, and its state alone changes from round
        // to round; states 1 and 4 must open no dialog.
        Display(0).Items[kCameraA] = state;
        m_host->Take();
        manager.SaveSelectedFrame();
        const bool expected = state == 0 || state == 2 || state == 3;
        EXPECT_EQ(expected ? std::vector<std::string>{"SaveFrame 0 Gate"} : std::vector<std::string>{},
                  m_host->Take())
            << int(state);
    }

    // Global settings: the two check items toggle their switches; a realignment follows the layout's.
    int realigned = 0;
    manager.OnRealign = [&] { ++realigned; };
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"Fit video image to window", true},
                                                         {"Fit layout to window", true}}),
              manager.BuildGlobalSettingsMenu());
    // The argument is the item's position in the menu checked above: 0 for the image, 1 for the
    // layout.
    manager.GlobalSettingsClick(0);
    manager.GlobalSettingsClick(1);
    EXPECT_FALSE(manager.FitImages);
    EXPECT_FALSE(manager.FitLayout);
    // Two clicks but one realignment: fitting the image leaves the panes where they are, fitting
    // the layout does not.
    EXPECT_EQ(1, realigned);

    // Pan/tilt mode handlers hear of a change, not of the same mode again, and not once removed.
    int heard = 0;
    // The handle is what removes the handler later. Of the three mode calls that follow, the first
    // counts, the second sets the same mode again, and the third comes after the removal.
    const int32_t handle = manager.AddPanTiltModeChangeHandler([&](TQZDisplayManager*) { ++heard; });
    manager.SetDefaultPanTiltControlMode(ptzModeCenterPoint);
    manager.SetDefaultPanTiltControlMode(ptzModeCenterPoint);
    manager.RemovePanTiltModeChangeHandler(handle);
    manager.SetDefaultPanTiltControlMode(ptzModeStandard);
    EXPECT_EQ(1, heard);
}

} // namespace QZDisplayManagerModes_test
