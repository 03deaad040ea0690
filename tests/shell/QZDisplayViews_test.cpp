// The display manager's saved views and view record, with doubles of the displays and the saved views at
// the test server's "DisplayViewManager": the view record's round trip and defaults, saving with and
// without a name clash, loading on a target, editing, the remote monitors' requests, and a tour of global
// views one of which is deleted while the tour runs.
#include <optional>
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <deque>

#include "foundation/QZLib.h"
#include "shell/views/QZDisplayViews.h"
#include "testserver/QZTestViews.h"
#include "tests/shell/DisplayProgramDouble.h"
#include "tests/shell/TourTimerDouble.h"
#include "tests/shell/ViewDisplayDouble.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "uikit/QZDialogs.h"
#include "tests/main/QZTestApp.h"

namespace QZDisplayViews_test {
using namespace dmtest;

namespace {

// Builds n by n panes, so Grid(2) has 4 and Grid(3) has 9. A camera, if given, goes into pane 0
// only; with a null GUID no camera is set.
std::unique_ptr<TQZLayout> Grid(int32_t n, const TGUID& camera = {}) {
    std::unique_ptr<TQZLayout> layout = CreateGridLayout(n);
    if (!IsNullGUID(camera)) layout->SetItemCamera(0, false, kSite, camera);
    return layout;
}

// What the scripted save-view dialog was given and answers.
struct TSaveViewScript {
    bool Called = false;
    std::string GivenName;
    uint8_t GivenType = 0xFF;
    std::vector<bool> GivenMonitors;
    bool GivenShowMonitors = false;
    TQZSaveViewContext GivenContext;
    // The Given fields are filled before this is looked at, so a cancelled dialog still records
    // what was proposed to it. With false the Name, Type and Monitors below are not used.
    bool Ok = true;
    std::string Name;
    uint8_t Type = kViewTypeGlobal;
    std::vector<bool> Monitors; // empty: left as given
};

// Holds a client view manager on the test site, with the display manager and its views built on
// top by Make. The test drives all three through doubles: recording displays, a hand-advanced tour
// clock, a scripted save dialog and queued message box answers.
class ViewsTest : public SiteComponentFixture {
  protected:
    static void SetUpTestSuite() { InitializeQZLibException(); }
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_serverViews.Register(*m_server);
        m_viewMgr = CreateSiteComponent<TQZClientViewMgr>(m_site, nullptr);
        // Each box's text is journalled and answered from the front of m_answers. An empty queue
        // answers mrOk, so a test has to queue an answer only where the choice matters, such as
        // the overwrite question.
        m_previousBoxes.emplace([this](const TQZMessageBoxRequest& request) {
            m_boxes.push_back(request.Text);
            if (m_answers.empty()) return mrOk;
            const TModalResult answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
    }
    // The views go first because they were built on a reference to the manager. Events still
    // queued are then delivered while the base fixture's site and server exist.
    void TearDown() override {
        m_views.reset();
        m_manager.reset();
        m_viewMgr.reset();
        QCoreApplication::processEvents();
        SiteComponentFixture::TearDown();
    }

    // Builds displays, manager and views from scratch; monitor i gets Guid(0x100 + i), so 0x101 is
    // the second one. A second call destroys the earlier views, so a reference returned before it
    // must not be used again.
    TQZDisplayViews& Make(int32_t monitors = 3) {
        m_displays.clear();
        m_callbacks.clear();
        for (int32_t i = 0; i < monitors; ++i)
            m_displays.push_back(std::make_shared<TViewDisplay>(Guid(0x100 + i)));
        TQZDisplayManagerLinks links;
        links.ProcessorCount = 1;
        links.MonitorCount = monitors;
        links.PrimaryMonitor = 0;
        links.Program = DisplayProgramDouble();
        links.PixelFormat = [] { return 2; };
        links.InstallPaneServices = false;
        // Hands out the display made above and keeps the callbacks the manager passes for it. A
        // monitor number outside the count throws from at().
        links.CreateDisplay = [this](int32_t monitor, const TQZDisplayCallbacks& callbacks) {
            // Grows and never shrinks, so the order in which displays are made does not matter:
            // monitor 2 first gives size 3, and monitor 0 afterwards keeps it.
            m_callbacks.resize(std::max(m_callbacks.size(), size_t(monitor) + 1));
            m_callbacks[size_t(monitor)] = callbacks;
            return m_displays.at(size_t(monitor));
        };
        // The old views hold a reference to the old manager, so they must be gone before it is.
        m_views.reset();
        m_manager = std::make_unique<TQZDisplayManager>(links);
        TQZDisplayViewsLinks viewLinks;
        viewLinks.ViewManager = [this] { return m_viewMgr; };
        viewLinks.HasPrimarySite = [] { return true; };
        viewLinks.OnViewsListChange = [this] { ++m_listChanges; };
        // The timer works on m_clock, which stays with the fixture, so a test moves the tour on
        // with AdvanceTo(m_clock, ms) after the timer itself was handed over.
        viewLinks.TourTimer = std::make_unique<TManualTourTimer>(m_clock);
        // Name, type and monitors are passed by reference in both directions: they arrive as
        // proposals and leave as the answer. Returning false leaves all three as they came.
        viewLinks.SaveViewDialog = [this](std::string& name, uint8_t& type, std::vector<bool>& monitors,
                                          bool showMonitors, const TQZSaveViewContext& context) {
            TSaveViewScript& s = m_script;
            s.Called = true;
            s.GivenName = name;
            s.GivenType = type;
            s.GivenMonitors = monitors;
            s.GivenShowMonitors = showMonitors;
            s.GivenContext = context;
            if (!s.Ok) return false;
            name = s.Name;
            type = s.Type;
            if (!s.Monitors.empty()) monitors = s.Monitors;
            return true;
        };
        m_views = std::make_unique<TQZDisplayViews>(*m_manager, std::move(viewLinks));
        return *m_views;
    }
    TViewDisplay& Display(size_t i) { return *m_displays.at(i); }
    // Taking the calls also empties the journal, so each check sees only what happened since the
    // previous one on that display.
    std::vector<std::string> Calls(size_t i) { return Display(i).TakeCalls(); }
    void ClearCalls() {
        for (auto& display : m_displays)
            display->TakeCalls();
    }
    // A global view at the server and in the view manager's list.
    TQZDisplayViewListPtr AddServerView(const std::string& name,
                                        const std::vector<std::pair<int32_t, bool>>& entries) {
        // Each entry is a grid size with its loadable flag, and target monitors count up from 0 in
        // entry order. {{1, false}, {3, true}} gives a one-pane entry for monitor 0 that is not
        // loadable and a nine-pane loadable one for monitor 1.
        auto view = std::make_shared<TQZDisplayViewList>(int32_t(entries.size()), kViewTypeGlobal, name);
        int32_t monitor = 0;
        for (const auto& [panes, loadable] : entries) {
            auto layout = Grid(panes);
            view->AddView(true, layout.get(), monitor++, loadable);
        }
        // The server must have the view before the list is read again, or FindView would not meet
        // it. The pointer returned is the one from the view manager's list, not the object built
        // here.
        m_serverViews.Add(view->SaveToQZData());
        m_viewMgr->LoadServerViews();
        return m_viewMgr->FindView(view->ViewID);
    }

    TQZTestViews m_serverViews;
    std::shared_ptr<TQZClientViewMgr> m_viewMgr;
    std::vector<std::shared_ptr<TViewDisplay>> m_displays;
    std::vector<TQZDisplayCallbacks> m_callbacks; // by monitor, as the manager made each display
    std::unique_ptr<TQZDisplayManager> m_manager;
    std::unique_ptr<TQZDisplayViews> m_views;
    TManualTourTimer::TState m_clock;
    TSaveViewScript m_script;
    int m_listChanges = 0;
    std::optional<TQZScopedMessageBoxProc> m_previousBoxes;
    std::vector<std::string> m_boxes;
    std::deque<TModalResult> m_answers;
};

} // namespace

TEST_F(ViewsTest, ViewRecordRoundTrip) {
    TQZDisplayViews& views = Make(3);
    Display(0).Name = "Main";
    Display(1).Name = "Left";
    Display(2).Name = "Right";
    Display(0).Layout = Grid(2, Guid(0xCA));
    Display(1).Layout = Grid(1);
    Display(2).Layout = Grid(3);
    // Additional displays are counted without the primary one, so index 1 is the third monitor,
    // Display(2), and its record is "Display1".
    m_manager->GetAdditionalDisplay(1)->Shown = false;
    views.CurrentViewName = "Morning";
    views.PrimaryModifiedLayouts.push_back(Grid(2));
    m_manager->FitImages = false;
    m_manager->DisableDropCameraToSpot = true;
    m_manager->AutomaticAddDetectorsToPlayback = false;
    m_manager->SetOptimizeToPerformance(false);
    m_manager->SetDefaultPanTiltControlMode(ptzModeCenterPoint);

    const IQZDataPtr record = views.SaveToQZData();
    // The names are compared in order as well as by spelling, so moving a write in SaveToQZData
    // fails here even when nothing is lost.
    EXPECT_EQ((std::vector<std::string>{"CurrentViewName", "Primary", "Display0", "Display1", "Settings"}),
              record->GetNames());
    EXPECT_EQ((std::vector<std::string>{"MonitorID", "Name", "Layout", "ModifiedLayouts"}),
              record->GetQZData("Primary")->GetNames());
    // "Enabled" stands only in the additional displays' records. "ModifiedLayouts" is absent here,
    // since only the primary display was given one.
    EXPECT_EQ((std::vector<std::string>{"MonitorID", "Name", "Layout", "Enabled"}),
              record->GetQZData("Display0")->GetNames());
    EXPECT_EQ((std::vector<std::string>{"FitImages", "FitLayout", "DisableDropCameraGroups",
                                        "DisableDropCameraToSpot", "OptimizeToPerformance",
                                        "AutomaticAddDetectorsToPlayback", "DefaultPanTiltControlMode"}),
              record->GetQZData("Settings")->GetNames());

    // A fresh manager with new displays takes everything back.
    TQZDisplayViews& loaded = Make(3);
    // The second Make destroyed the first views and manager, so whatever the checks below find
    // different from a new manager's state has come through the record.
    loaded.LoadFromQZData(record, false);
    EXPECT_EQ("Morning", loaded.CurrentViewName);
    EXPECT_EQ(Guid(0x100), Display(0).MonitorID);
    EXPECT_EQ(Guid(0x102), Display(2).MonitorID);
    EXPECT_EQ("Main", Display(0).Name);
    EXPECT_EQ("Right", Display(2).Name);
    EXPECT_EQ(4, Display(0).Layout->GetCount());
    EXPECT_EQ(Guid(0xCA), Display(0).Layout->GetItem(0)->CameraID);
    EXPECT_EQ(9, Display(2).Layout->GetCount());
    EXPECT_TRUE(m_manager->GetAdditionalDisplay(0)->Shown);
    EXPECT_FALSE(m_manager->GetAdditionalDisplay(1)->Shown);
    EXPECT_EQ(1u, loaded.PrimaryModifiedLayouts.size());
    EXPECT_FALSE(m_manager->FitImages);
    // FitLayout was not changed before saving while FitImages was turned off, so a mix-up of the
    // two keys shows up here.
    EXPECT_TRUE(m_manager->FitLayout);
    EXPECT_TRUE(m_manager->DisableDropCameraToSpot);
    EXPECT_FALSE(m_manager->AutomaticAddDetectorsToPlayback);
    EXPECT_FALSE(m_manager->GetOptimizeToPerformance());
    EXPECT_EQ(ptzModeCenterPoint, m_manager->GetDefaultPanTiltControlMode());
    // One load and nothing else: the display is not loaded a second time for its modified layouts
    // or its settings. The second argument of LoadFromQZData was false, hence no "empty" in the
    // call.
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 4"}), Calls(0));
}

TEST_F(ViewsTest, ViewRecordDefaultsAndOlderKeys) {
    // No identity, no name, no "Enabled"; the older sharpening key beside the newer one; a modified
    // layout given twice under one GUID.
    const IQZDataPtr record = CreateQZData();
    IQZDataPtr primary = record->SetNewQZData("Primary");
    primary->SetQZData("Layout", Grid(2)->SaveToQZData());
    primary->SetBoolean("Enabled", false); // read and ignored on the primary display
    IQZDataPtr modified = primary->SetNewQZData("ModifiedLayouts");
    auto first = Grid(1);
    auto second = Grid(3);
    // Both layouts now carry one GUID but differ in size, 1 pane against 9, so the count read back
    // tells which of them was kept.
    second->ID = first->ID;
    modified->AddQZData(first->SaveToQZData());
    modified->AddQZData(second->SaveToQZData());
    IQZDataPtr additional = record->SetNewQZData("Display0");
    additional->SetQZData("ModifiedLayouts", CreateQZData());
    additional->GetQZData("ModifiedLayouts")->AddQZData(Grid(2)->SaveToQZData());
    IQZDataPtr settings = record->SetNewQZData("Settings");
    settings->SetBoolean("OptimizeToPerformance", true);
    // The two keys contradict each other: the newer says true, this one false, and the manager
    // ends up with false. The key has to be matched with exactly this spelling.
    settings->SetBoolean("DisbleSharpeningOnSmallImages", false);

    TQZDisplayViews& views = Make(2);
    views.LoadFromQZData(record, true);
    // A record without "MonitorID" does not leave the display's old identity 0x100 in place; the
    // display gets a different one that is not null.
    EXPECT_FALSE(IsNullGUID(Display(0).MonitorID));
    EXPECT_NE(Guid(0x100), Display(0).MonitorID);
    EXPECT_EQ("Primary", Display(0).Name);
    EXPECT_EQ("Secondary", Display(1).Name);
    // A missing "Enabled" counts as shown.
    EXPECT_TRUE(m_manager->GetAdditionalDisplay(0)->Shown);
    // The true passed to LoadFromQZData reaches the display as the "empty" request.
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 4 empty"}), Calls(0));
    ASSERT_EQ(1u, views.PrimaryModifiedLayouts.size());
    EXPECT_EQ(1, views.PrimaryModifiedLayouts[0]->GetCount()); // the first of the GUID stays
    EXPECT_EQ(1u, m_manager->GetAdditionalDisplay(0)->ModifiedLayouts.size());
    EXPECT_FALSE(m_manager->GetOptimizeToPerformance());
    // Settings absent from the record come out as true here and as the standard pan/tilt mode
    // below.
    EXPECT_TRUE(m_manager->AutomaticAddDetectorsToPlayback);
    EXPECT_EQ(ptzModeStandard, m_manager->GetDefaultPanTiltControlMode());

    // Nothing at all for a nil record.
    views.CurrentViewName = "kept";
    views.LoadFromQZData(nullptr, false);
    EXPECT_EQ("kept", views.CurrentViewName);
}

TEST_F(ViewsTest, OutsideLiveThePrimaryLayoutWrittenIsTheLastLiveOne) {
    for (uint8_t mode : {uint8_t(3), uint8_t(4)}) {
        SCOPED_TRACE(int(mode));
        // A new manager for each pass, so that the second mode is also entered from a fresh start
        // and not from the first one.
        TQZDisplayViews& views = Make(1);
        Display(0).Layout = Grid(2, Guid(0xCA));
        // The four-pane layout has to be on the display before this call, because leaving live is
        // what sets it aside. The one-pane layout given afterwards must not reach the record: 4
        // panes and camera 0xCA are expected, not 1 pane.
        m_manager->SetMode(mode, false, false);
        Display(0).Layout = Grid(1); // the parked display's panes
        const IQZDataPtr record = views.SaveToQZData();
        const TQZLayout written(record->GetQZData("Primary")->GetQZData("Layout"));
        EXPECT_EQ(4, written.GetCount());
        EXPECT_EQ(Guid(0xCA), written.GetItem(0)->CameraID);
    }
}

TEST_F(ViewsTest, SavingTheDisplaysAsAView) {
    TQZDisplayViews& views = Make(3);
    Display(0).Name = "Main";
    Display(0).Layout = Grid(2);
    Display(1).Layout = Grid(1);
    m_manager->GetAdditionalDisplay(1)->Shown = false;
    m_script.Name = "Evening";
    // The second display is unticked and the third ticked but hidden. Unticked keeps the entry and
    // only makes it not loadable, whereas hidden drops the entry, so two entries are saved out of
    // three displays.
    m_script.Monitors = {true, false, true};
    views.SaveCurrentView();
    EXPECT_EQ("New view", m_script.GivenName);
    // The dialog is offered all three monitors as ticked, the hidden one included.
    EXPECT_EQ((std::vector<bool>{true, true, true}), m_script.GivenMonitors);
    EXPECT_TRUE(m_script.GivenShowMonitors);
    // Displays without a name of their own are listed under their default names.
    EXPECT_EQ((std::vector<std::string>{"Main", "Secondary", "3th"}), m_script.GivenContext.DisplayNames);
    ASSERT_EQ(1u, m_serverViews.ViewIDs().size());
    const TQZDisplayViewListPtr saved = m_viewMgr->FindView(m_serverViews.ViewIDs()[0]);
    ASSERT_TRUE(saved);
    EXPECT_EQ("Evening", saved->DisplayName);
    ASSERT_EQ(2, saved->GetViewCount()); // the hidden display is left out
    EXPECT_EQ(4, saved->GetView(0)->Layout->GetCount());
    EXPECT_EQ(1, saved->GetView(1)->TargetMonitor);
    EXPECT_FALSE(saved->GetView(1)->Loadable);
    EXPECT_EQ(1, m_listChanges);
    // The hidden display is painted too, and the paint is the last thing asked of it.
    EXPECT_EQ("Paint", Calls(2).back());

    // The same name again: "No" adds nothing, "Yes" replaces the view.
    m_answers = {mrNo};
    views.SaveCurrentView();
    EXPECT_EQ((std::vector<std::string>{"View name already exists. Overwrite?"}), m_boxes);
    EXPECT_EQ((std::vector<TGUID>{saved->ViewID}), m_serverViews.ViewIDs());
    // Overwriting is a delete followed by an add, so the count stays 1 but the view comes back
    // under a new GUID.
    m_answers = {mrYes};
    views.SaveCurrentView();
    ASSERT_EQ(1u, m_serverViews.ViewIDs().size());
    EXPECT_NE(saved->ViewID, m_serverViews.ViewIDs()[0]);

    // An add that fails after the old view was deleted is shown, not passed over.
    m_boxes.clear();
    m_serverViews.SetRefuseAdd(true);
    m_answers = {mrYes};
    // The queued "Yes" answers the overwrite question, and the failure box then finds the queue
    // empty and gets mrOk. The delete has already happened by then, so the server is left with no
    // view at all.
    views.SaveCurrentView();
    EXPECT_TRUE(m_serverViews.ViewIDs().empty());
    ASSERT_EQ(2u, m_boxes.size());
    EXPECT_EQ("The view \"Evening\" could not be saved.", m_boxes[1]);

    // Cancel saves nothing; a current view's name is proposed.
    m_serverViews.SetRefuseAdd(false);
    views.CurrentViewName = "Night";
    // Adding is allowed again at this point, so the empty server at the end is due to the cancel
    // and not to a refused add.
    m_script.Ok = false;
    views.SaveCurrentView();
    EXPECT_EQ("Night", m_script.GivenName);
    EXPECT_TRUE(m_serverViews.ViewIDs().empty());
}

TEST_F(ViewsTest, LoadingEditingAndDeletingViews) {
    TQZDisplayViews& views = Make(2);
    m_manager->GetAdditionalDisplay(0)->Shown = false;
    // One loadable entry, saved for the second monitor: on a target it goes there.
    const TQZDisplayViewListPtr single = AddServerView("Single", {{1, false}, {3, true}});
    // Two loadable entries: the whole view applies whatever the target.
    const TQZDisplayViewListPtr both = AddServerView("Both", {{2, true}, {1, true}, {3, true}});
    ClearCalls();
    // Of the two entries only the nine-pane one is loadable. It was saved for monitor 1, but the
    // target given here is the first display, so that one gets it and the second is not touched.
    views.LoadView(single->ViewID, &Display(0));
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 9"}), Calls(0));
    EXPECT_TRUE(Calls(1).empty());
    EXPECT_EQ("Single", views.CurrentViewName);
    // Naming the second display changes nothing for a view with several loadable entries: entry 0
    // still goes to monitor 0 and entry 1 to monitor 1.
    views.LoadView(both->ViewID, &Display(1));
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 4"}), Calls(0));
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 1"}), Calls(1)); // the third entry has no display
    // The display was hidden at the start of the test; loading an entry onto it brings it back.
    EXPECT_TRUE(m_manager->GetAdditionalDisplay(0)->Shown);
    views.LoadView(Guid(0xDEAD)); // unknown: nothing
    EXPECT_TRUE(Calls(0).empty());

    // Editing keeps the GUID and passes the loadable flags without the monitor list.
    m_script.Name = "Renamed";
    m_script.Type = kViewTypeLocal;
    // The script leaves Monitors empty, so the loadable flags return as they were given and only
    // the name and the type change.
    views.EditView(both->ViewID);
    EXPECT_FALSE(m_script.GivenShowMonitors);
    EXPECT_EQ("Both", m_script.GivenName);
    EXPECT_EQ(kViewTypeGlobal, m_script.GivenType);
    EXPECT_EQ((std::vector<bool>{true, true, true}), m_script.GivenMonitors);
    const TQZDisplayViewListPtr edited = m_viewMgr->FindView(both->ViewID);
    ASSERT_TRUE(edited);
    EXPECT_EQ("Renamed", edited->DisplayName);
    EXPECT_EQ(kViewTypeLocal, edited->ViewType);
    EXPECT_EQ(3, edited->GetViewCount());
    EXPECT_EQ((std::vector<TGUID>{single->ViewID}), m_serverViews.ViewIDs()); // now local

    views.DeleteView(single->ViewID);
    EXPECT_TRUE(m_serverViews.ViewIDs().empty());
    EXPECT_FALSE(m_viewMgr->FindView(single->ViewID));
    // One change for the edit and one for the delete. Loading a view does not count, nor does the
    // reload of the server's list in AddServerView.
    EXPECT_EQ(2, m_listChanges);
}

// A view dropped on a display loads from that display while the views live; once they are gone the
// manager's displays refuse a view drop.
TEST_F(ViewsTest, AViewDroppedOnADisplayLoadsFromThatDisplayWhileTheViewsLive) {
    Make(2);
    const TQZDisplayViewListPtr single = AddServerView("Single", {{1, false}, {3, true}});
    ClearCalls();
    ASSERT_EQ(m_callbacks.size(), 2u);
    for (const TQZDisplayCallbacks& callbacks : m_callbacks) {
        ASSERT_TRUE(callbacks.AcceptsViewDrop && callbacks.ViewDropped);
        EXPECT_TRUE(callbacks.AcceptsViewDrop());
    }
    m_callbacks[0].ViewDropped(Display(0), single->ViewID);
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 9"}), Calls(0));
    EXPECT_TRUE(Calls(1).empty());

    // The callbacks are copies the test still holds, and they remain callable after the views have
    // gone: the question is answered with false and a drop does nothing.
    m_views.reset();
    EXPECT_FALSE(m_callbacks[1].AcceptsViewDrop());
    m_callbacks[1].ViewDropped(Display(1), single->ViewID);
    EXPECT_TRUE(Calls(0).empty());
    EXPECT_TRUE(Calls(1).empty());
}

TEST_F(ViewsTest, RemoteMonitorRequests) {
    TQZDisplayViews& views = Make(2);
    ClearCalls();
    TQZSetLayoutRec layout;
    IQZDataPtr data = CreateQZData();
    data->SetQZData("Layout", Grid(2, Guid(0xCA))->SaveToQZData());
    data->SetGUID("MonitorID", Guid(0x999));
    layout.LoadFromQZData(data);
    views.ApplyLayoutRequest(layout); // unknown monitor: nothing
    EXPECT_TRUE(Calls(0).empty());
    EXPECT_TRUE(Calls(1).empty());
    // Only the monitor changes, to the second display's GUID. The call recorded is
    // "SetDisplayLayout" with "empty", although pane 0 of the layout sent holds a camera.
    layout.MonitorID = Guid(0x101);
    views.ApplyLayoutRequest(layout);
    EXPECT_EQ((std::vector<std::string>{"SetDisplayLayout 4 empty"}), Calls(1));

    TQZSetLayoutPanelRec pane;
    IQZDataPtr paneData = CreateQZData();
    paneData->SetGUID("SiteID", kSite);
    paneData->SetGUID("CameraID", Guid(0xCB));
    paneData->SetGUID("MonitorID", Guid(0x999));
    // Index 3 is the last pane of the four-pane layout that the request above put on the second
    // display.
    paneData->SetInteger("PanelIndex", 3);
    pane.LoadFromQZData(paneData);
    views.ApplyLayoutPanelRequest(pane);
    EXPECT_TRUE(Calls(1).empty());
    pane.MonitorID = Guid(0x101);
    views.ApplyLayoutPanelRequest(pane);
    EXPECT_EQ((std::vector<std::string>{"AssignCamera 3"}), Calls(1));
    EXPECT_EQ(Guid(0xCB), Display(1).Layout->GetItem(3)->CameraID);

    // A view request applies the whole view; its MonitorID is not looked at.
    TQZDisplayViewList view(1, kViewTypeGlobal, "Far");
    view.AddView(true, Grid(3).get(), 0, true);
    TQZSetViewRec request;
    IQZDataPtr viewData = CreateQZData();
    viewData->SetQZData("View", view.SaveToQZData());
    viewData->SetGUID("MonitorID", Guid(0x999));
    request.LoadFromQZData(viewData);
    views.ApplyViewRequest(request);
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 9"}), Calls(0));
    EXPECT_EQ("Far", views.CurrentViewName);
}

TEST_F(ViewsTest, TourOfGlobalViewsWithOneDeletedOnTheWay) {
    TQZDisplayViews& views = Make(1);
    const TQZDisplayViewListPtr a = AddServerView("A", {{1, true}});
    const TQZDisplayViewListPtr b = AddServerView("B", {{2, true}});
    TQZDisplayTour tours;
    // The presets' times are in seconds, while the clock is advanced in milliseconds.
    tours.Add("Tour")->Presets = {{a->ViewID, 5}, {b->ViewID, 10}};
    views.Tours().SetTours(tours);
    ClearCalls();
    views.Tours().Start(0);
    // By 5 s only A has been loaded. Its time then runs to 10 s, B's to 20 s, and after that A's
    // turn comes round again.
    TManualTourTimer::AdvanceTo(m_clock, 5000);
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 1"}), Calls(0));
    // B goes while A is on the screen: at 10 s the screen stays as it is for B's 10 s.
    m_serverViews.Remove(b->ViewID);
    // The reload takes B out of the client's list as well, so the tour still has the preset but no
    // view to go with it.
    m_viewMgr->LoadServerViews();
    TManualTourTimer::AdvanceTo(m_clock, 19999);
    EXPECT_TRUE(Calls(0).empty());
    // One millisecond after the check above: the deleted view used up its full 10 s and neither
    // stopped nor shortened the tour.
    TManualTourTimer::AdvanceTo(m_clock, 20000);
    EXPECT_EQ((std::vector<std::string>{"LoadLayout 1"}), Calls(0));
    EXPECT_TRUE(views.Tours().IsRunning());
}

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace QZDisplayViews_test
