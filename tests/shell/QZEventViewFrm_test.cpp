// The Alarm Events page against doubles of the sites and of its query pages: the errors of a query start,
// a query without sessions that still finishes, the checks of a finished result, the site list across
// connects and disconnects, and the compression choice. Then against the two test sites through the
// program's connection manager: the list follows the second site, and "&Events" queries it for real.
#include "shell/events/QZEventViewFrm.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include "comm/QZConnectionManager.h"
#include "foundation/QZLib.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/devices/RightsSite.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/support/QZTestWait.h"

namespace QZEventViewFrm_test {
namespace {

// A site double with just an identity. Equality in these tests rests on SiteID, so each number
// passed in has to differ from the others in the same list: 1 gives a first ID field of 0x5171, 2
// gives 0x5172.
class NamedSite : public RightsSite {
  public:
    NamedSite(int n, std::string name) : Name(std::move(name)) {
        SiteID = TGUID{uint32_t(0x5170 + n), 0, 0, {}};
    }
    std::string GetDisplayName() override { return Name; }
    std::string GetDescription() override { return "about " + Name; }
    // Read anew at each GetDisplayName and GetDescription call, so a test renames a site by
    // assigning here and then calling the sites' handler.
    std::string Name;
};

// Stands in for the program's connections. Changing connected tells nobody: a test first sets the
// new list and then calls handler itself, the way a connect or disconnect would be reported.
class FakeSites : public IQZEventViewSites {
  public:
    std::vector<IQZSiteConnectionPtr> GetConnectedSiteConnections() override { return connected; }
    // Looks only through connected, so a site the test has taken out is answered with null even
    // while the test still holds the object.
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override {
        for (auto& site : connected)
            if (site->GetSiteID() == siteID) return site;
        return nullptr;
    }
    // Holds one handler at a time; a second Subscribe replaces the first. After Unsubscribe it is
    // empty, and calling an empty std::function throws, which is why a test checks it before the
    // first call.
    void Subscribe(std::function<void(const TGUID&, uint8_t)> h) override { handler = std::move(h); }
    void Unsubscribe() override { handler = nullptr; }
    int32_t GetBandwidthLimit() override { return bandwidth; }

    std::vector<IQZSiteConnectionPtr> connected;
    std::function<void(const TGUID&, uint8_t)> handler;
    // The tests use -1 for the case where compression is left off and 512 for the case where it is
    // switched on.
    int32_t bandwidth = -1;
};

// A query page that hands out the query the test prepared, or makes one without sessions on the page's
// receiver.
IQZEventQueryPtr g_nextQuery;
// These switches are globals because the frame creates its pages from the installed classes, so a
// test has no page object to prepare beforehand. They outlive a fixture and have to be reset in
// TearDown.
bool g_makeQuery = false;
// Pages whose list reload or detector tree fails, by their tab text.
std::string g_failingLists, g_failingTree;
// The tests tell the two steps of a refresh apart by two fields of the base: PreparedSite stays
// null when the list reload threw, SelectedSite when the detector tree was never filled.
class FakePage : public TQZStandInEventQueryPage {
  public:
    using TQZStandInEventQueryPage::TQZStandInEventQueryPage;
    void ReloadSiteLists(const IQZSiteConnectionPtr& site) override {
        // Thrown before the base call, so the base never sees the site and the page keeps no trace
        // of the failed reload.
        if (Caption() == g_failingLists) throw QZException("lists failed");
        TQZStandInEventQueryPage::ReloadSiteLists(site);
    }
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override {
        if (Caption() == g_failingTree) throw QZException("tree failed");
        TQZStandInEventQueryPage::FillDetectorTree(site);
    }

  protected:
    // Keeps the start parameters for the test to check. With g_makeQuery set, a new query replaces
    // g_nextQuery, so the page and the test share one object; otherwise the prepared query is
    // returned, which is null if the test set none.
    IQZEventQueryPtr RunQuery(const TQZEventQueryStart& start) override {
        LastStart = start;
        // The query gets the receiver from the start parameters, so its finished notice takes the
        // same way back as that of a real query.
        if (g_makeQuery) g_nextQuery = std::make_shared<TQZEventQuery>(start.Receiver, 0);
        return g_nextQuery;
    }

  public:
    TQZEventQueryStart LastStart;
};

// Runs the frame on FakeSites and eight FakePage tabs. No site is connected at first: a test fills
// sites->connected and triggers RefreshSitesAction before it expects a row in the list.
class EventViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<TQZEventQueryPageClass> classes;
        for (const char* caption : {"&Events", "&Traffic", "&Movement Path", "&Face Counter", "Face &Browser",
                                    "&People Counter", "&Object Counter", "&License Plate"})
            classes.push_back({caption, ControlFrameClass<FakePage>()});
        // Called before the classes are replaced; afterwards the getter would already return the
        // test's own classes.
        m_installs.Keep(&InstalledEventQueryPageClasses, &SetEventQueryPageClasses);
        SetEventQueryPageClasses(classes);
        sites = std::make_shared<FakeSites>();
        north = std::make_shared<NamedSite>(1, "North");
        south = std::make_shared<NamedSite>(2, "South");
        // The classes must be installed by now, since the frame builds its tabs from them.
        frame = CreateEventViewFrame(&panel, sites);
        ASSERT_TRUE(frame);
    }
    void TearDown() override {
        // Deleted here although panel is its parent: Qt takes a deleted child off its parent, so
        // panel does not delete it again. GoogleTest runs TearDown even when SetUp failed, and
        // deleting a null frame does nothing.
        delete frame;
        // Without these resets the next test in the same process would start with this test's
        // query, or with pages that still fail.
        g_nextQuery = nullptr;
        g_makeQuery = false;
        g_failingLists.clear();
        g_failingTree.clear();
    }
    // Texts of the message boxes in the order they came up, in a form that can be compared as a
    // whole.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : script.Boxes)
            texts.push_back(box.Text);
        return texts;
    }
    // Gives an empty name when no row is current, so a lost selection fails the comparison instead
    // of dereferencing null.
    QString SelectedName() {
        return frame->SitesVST->currentItem() ? frame->SitesVST->currentItem()->text(0) : "";
    }

    TQZTestInstalls m_installs;
    MessageBoxScript script;
    QWidget panel;
    std::shared_ptr<FakeSites> sites;
    std::shared_ptr<NamedSite> north, south;
    TQZEventViewFrame* frame = nullptr;
};

// Other tests address pages by index, for example 3 for "&Face Counter", so the order checked here
// is one they rely on.
TEST_F(EventViewTest, TheEightPagesAreItsTabsInOrder) {
    ASSERT_EQ(frame->ControlPages->count(), 8);
    EXPECT_EQ(frame->ControlPages->tabText(0), "&Events");
    EXPECT_EQ(frame->ControlPages->tabText(7), "&License Plate");
    EXPECT_EQ(frame->Pages.size(), 8u);
    EXPECT_FALSE(frame->ProgressPanel->isVisible());
}

// Both refusals come before the page is involved: first with an empty site list, then with a site
// but a reversed interval.
TEST_F(EventViewTest, AQueryStartNeedsASiteAndAnIntervalInOrder) {
    frame->StartQueryAction->trigger();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"You have to select a site."}));
    EXPECT_TRUE(frame->StartQueryAction->isEnabled()) << "\"&Query\" stays enabled";

    sites->connected = {north};
    frame->RefreshSitesAction->trigger();
    // An end date one day before the start date puts the end before the start whatever the two
    // times of day are.
    frame->EndDatePicker->setDate(frame->StartDatePicker->date().addDays(-1));
    frame->StartQueryAction->trigger();
    EXPECT_EQ(script.Boxes.back().Text, "Invalid time interval");
    EXPECT_TRUE(frame->StartQueryAction->isEnabled());
    // The cast holds because SetUp installs FakePage for every tab. Tabs are not switched in these
    // tests, so queries start on page 0.
    auto* page = static_cast<FakePage*>(frame->Pages[0]);
    EXPECT_EQ(page->StartCount, 0) << "the page is not asked";
}

// With no session to wait for, no server answer could ever end the query, so the start itself has
// to stop it. The user still gets the usual notice for an empty result.
TEST_F(EventViewTest, AQueryWithoutSessionsIsStoppedAtOnceAndStillFinishes) {
    sites->connected = {north};
    frame->RefreshSitesAction->trigger();
    frame->CacheEventCountSpinEdit->setValue(250);
    // Set after the refresh, because a refresh puts the box back to what the bandwidth limit says,
    // here unchecked for -1.
    frame->CompressionCheckBox->setChecked(true);
    g_makeQuery = true;
    frame->StartQueryAction->trigger();
    auto* page = static_cast<FakePage*>(frame->Pages[0]);
    ASSERT_EQ(page->StartCount, 1);
    EXPECT_EQ(page->LastStart.SiteConnection, north);
    EXPECT_EQ(page->LastStart.CacheEventCount, 250);
    EXPECT_TRUE(page->LastStart.Compression);
    EXPECT_LT(page->LastStart.StartTime, page->LastStart.EndTime);
    ASSERT_TRUE(g_nextQuery);
    // The query is already finished when trigger returns, but the frame has not been told yet; the
    // box appears only once the event loop runs.
    EXPECT_TRUE(g_nextQuery->IsFinished()) << "stopped at once";
    // The finished notice is queued to the UI thread.
    ASSERT_TRUE(qztest::WaitServing([&] { return !script.Boxes.empty(); }));
    EXPECT_EQ(script.Boxes.back().Text, "Could not find any event.");
    EXPECT_FALSE(frame->ProgressPanel->isVisible());
    EXPECT_TRUE(frame->StartQueryAction->isEnabled());
    EXPECT_FALSE(page->Result) << "nothing to show";
}

// The accepted interval includes its start and excludes its end: with 1000 to 2000, times 1000 and
// 1999 pass while 999 and 2000 are refused. Only the first and last event times are needed for the
// check.
TEST_F(EventViewTest, TheFinishedQueryIsCheckedBeforeItsPageGetsIt) {
    const TUTCTime start = 1000, end = 2000;
    struct Row {
        const char* name;
        int32_t count;
        TUTCTime first, last;
        std::string expected;
    } rows[] = {
        {"no events", 0, 0, 0, "Could not find any event."},
        {"inside", 3, 1000, 1999, ""},
        {"one before the start", 3, 999, 1500, "Invalid event time"},
        {"one at the end", 3, 1500, 2000, "Invalid event time"},
        {"both", 2, 10, 5000, "Invalid event time"},
    };
    // The "no events" row also fixes the order of the checks: its times of 0 lie before the start,
    // yet the count of 0 decides and gives the other message.
    for (const Row& row : rows)
        EXPECT_EQ(CheckEventQueryResult(row.count, row.first, row.last, start, end), row.expected)
            << row.name;
}

TEST_F(EventViewTest, SiteChangesClearResultsAndRebuildTheListKeepingOrMovingTheSelection) {
    sites->connected = {north, south};
    frame->RefreshSitesAction->trigger();
    ASSERT_EQ(frame->SitesVST->topLevelItemCount(), 2);
    EXPECT_EQ(frame->SitesVST->topLevelItem(1)->text(1), "about South");
    // The second row is chosen on purpose. If a rebuild fell back to the first row, the check for
    // "South" would notice it.
    frame->SitesVST->setCurrentItem(frame->SitesVST->topLevelItem(1));
    EXPECT_EQ(static_cast<FakePage*>(frame->Pages[3])->SelectedSite, south) << "every page hears of the site";
    EXPECT_EQ(static_cast<FakePage*>(frame->Pages[3])->PreparedSite, south);
    // Every page is given a result, not just the current one, so the later loop can show that a
    // site change clears them all. These queries have an empty receiver and notify nobody.
    for (auto* page : frame->Pages)
        page->SetQueryResult(std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>(), 0));

    // A third site connects: results cleared, the selection kept.
    auto east = std::make_shared<NamedSite>(3, "East");
    // The new list has to be in place before the handler is called: the notice carries only an ID
    // and a code, and the frame fetches the sites itself.
    sites->connected = {north, south, east};
    ASSERT_TRUE(sites->handler);
    sites->handler(east->SiteID, 1);
    // The change is queued to the UI thread.
    ASSERT_TRUE(qztest::WaitServing([&] { return frame->SitesVST->topLevelItemCount() == 3; }));
    EXPECT_EQ(SelectedName(), "South");
    for (auto* page : frame->Pages)
        EXPECT_FALSE(page->GetQueryResult());

    // The selected site goes: the first remaining is selected.
    sites->connected = {north, east};
    // South is still held by the fixture but no longer listed, so the selection cannot be kept.
    // North is row 0 of the new list and takes over.
    sites->handler(south->SiteID, 4);
    ASSERT_TRUE(qztest::WaitServing([&] { return frame->SitesVST->topLevelItemCount() == 2; }));
    EXPECT_EQ(SelectedName(), "North");

    // A listed site renamed: just its row.
    north->Name = "Northern";
    // The name is changed first, since the row's text is taken from the site when the notice is
    // handled.
    sites->handler(north->SiteID, 5);
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return frame->SitesVST->topLevelItem(0)->text(0) == QString("Northern"); }));
    panel.resize(900, 600);
    frame->resize(900, 600);
    panel.show();
    SaveWidgetPng(&panel, "alarm-events");
}

// A refresh makes two passes over the pages: all list reloads, then all detector trees. The
// failing list is on page 1 and the failing tree on page 3, so pages 2 and 4 show what each
// failure does to the pages behind it.
TEST_F(EventViewTest, AFailingListReloadIsOnlyLoggedAFailingTreeStopsTheRestAndIsShown) {
    g_failingLists = "&Traffic";
    g_failingTree = "&Face Counter";
    sites->connected = {north};
    frame->RefreshSitesAction->trigger();
    auto* traffic = static_cast<FakePage*>(frame->Pages[1]);
    EXPECT_FALSE(traffic->PreparedSite) << "its reload failed";
    EXPECT_EQ(static_cast<FakePage*>(frame->Pages[2])->PreparedSite, north) << "the next pages still reload";
    EXPECT_EQ(traffic->SelectedSite, north) << "every tree is filled after all reloads";
    EXPECT_EQ(static_cast<FakePage*>(frame->Pages[2])->SelectedSite, north);
    // Page 4 comes right after the failing page 3 and is never reached by the second pass.
    EXPECT_FALSE(static_cast<FakePage*>(frame->Pages[4])->SelectedSite)
        << "the first failing tree stops the rest";
    // The number of boxes is left open; what counts is that there is at least one and that none
    // carries "lists failed".
    ASSERT_FALSE(Boxes().empty());
    for (const std::string& box : Boxes())
        EXPECT_EQ(box, "tree failed") << "the lists' error is not shown";
}

TEST_F(EventViewTest, CompressionFollowsTheBandwidthLimitUntilTheUserClicksIt) {
    sites->bandwidth = 512;
    frame->RefreshSitesAction->trigger();
    EXPECT_TRUE(frame->CompressionCheckBox->isChecked());
    sites->bandwidth = -1;
    frame->RefreshSitesAction->trigger();
    EXPECT_FALSE(frame->CompressionCheckBox->isChecked());
    // click() rather than setChecked(): Qt emits clicked only for the former, and a change made
    // from code must not count as the user's choice. The box was unchecked, so the click checks
    // it.
    frame->CompressionCheckBox->click();
    EXPECT_TRUE(frame->CompressionTouched);
    sites->bandwidth = -1;
    // The limit is still -1, which unchecked the box a few lines above; only CompressionTouched
    // keeps it checked now.
    frame->RefreshSitesAction->trigger();
    EXPECT_TRUE(frame->CompressionCheckBox->isChecked()) << "the user's choice stays";
}

TEST_F(EventViewTest, TheIntervalEndsWhenThePageIsShownUntilTheUserChangesIt) {
    // The page is made at login; shown hours later its end is then, not the login time.
    const QDateTime later(QDate(2026, 3, 8), QTime(17, 42, 31));
    // The lambda refers to the local variable, so later has to live as long as this NowProc is
    // installed. It is set before show(), which is when the frame asks for the time.
    frame->NowProc = [&] { return later; };
    panel.show();
    EXPECT_EQ(frame->EndDatePicker->date(), later.date());
    // Seconds are dropped: 17:42:31 becomes 17:42. The start is the same time one day earlier, 7
    // March 17:42.
    EXPECT_EQ(frame->EndTimePicker->time(), QTime(17, 42));
    EXPECT_EQ(frame->StartDatePicker->date(), QDate(2026, 3, 7));
    EXPECT_EQ(frame->StartTimePicker->time(), QTime(17, 42));
    // The frame has just written to the pickers itself, and that must not be taken for a change by
    // the user.
    EXPECT_FALSE(frame->IntervalTouched);

    // Once the user set a time, showing the page again keeps it.
    panel.hide();
    frame->EndTimePicker->setTime(QTime(9, 15));
    EXPECT_TRUE(frame->IntervalTouched);
    // Had the interval not been touched, this show would move the end to 9 March 08:00. Instead
    // the date stays 8 March and the time 09:15.
    frame->NowProc = [] { return QDateTime(QDate(2026, 3, 9), QTime(8, 0)); };
    panel.show();
    EXPECT_EQ(frame->EndDatePicker->date(), later.date());
    EXPECT_EQ(frame->EndTimePicker->time(), QTime(9, 15));
    panel.hide();
}

// ---------------------------------------------------------------------------------------------------------
// Against the test sites

class EventViewSitesTest : public ::testing::Test {
  protected:
    // The program's own services (connection manager, camera registry ...) with the first site as the
    // primary site; the second is reached through its domain.
    void SetUp() override {
        InitializeQZLibException();
        m_installs.Keep(&InstalledEventQueryPageClasses, &SetEventQueryPageClasses);
        // Emptied before ClientInit, so none of the other fixture's FakePage classes can end up in
        // this frame.
        SetEventQueryPageClasses({});
        // The second site runs before it is entered in the first site's domain, and the first
        // starts with that entry already in place.
        second->Start();
        AddSecondSiteToDomain(*first, *second);
        first->Start();
        ASSERT_TRUE(ClientInit(services, nullptr));
        ASSERT_TRUE(ConnectTestClientSite(first->Site()));
        manager = GetConnectionManager();
        // Called without a sites argument, so the frame works on the program's own connections
        // instead of FakeSites.
        frame = CreateEventViewFrame(&panel);
        ASSERT_TRUE(frame);
    }
    void TearDown() override {
        // The frame uses the program's services, so it goes before they are ended.
        delete frame;
        EndProgram(services);
    }
    std::vector<QString> SiteNames() {
        std::vector<QString> names;
        for (int i = 0; i < frame->SitesVST->topLevelItemCount(); ++i)
            names.push_back(frame->SitesVST->topLevelItem(i)->text(0));
        return names;
    }
    // An unknown name leaves the selection as it was, without an error; the caller checks the
    // selected site's ID afterwards.
    void Select(const QString& name) {
        for (int i = 0; i < frame->SitesVST->topLevelItemCount(); ++i)
            if (frame->SitesVST->topLevelItem(i)->text(0) == name)
                frame->SitesVST->setCurrentItem(frame->SitesVST->topLevelItem(i));
    }
    // Starts "&Events" on the selected site and answers it from the second site's servers: the events on
    // the first session, every session completed. Returns the query's interval as the servers got it.
    std::pair<TUTCTime, TUTCTime>
    Query(const std::function<std::vector<TUTCTime>(TUTCTime, TUTCTime)>& times) {
        // The server double keeps the requests of earlier queries, so this count is also the index
        // of the new query's first request. With 2 requests on record and 2 sessions, it waits for
        // 4 and answers numbers 2 and 3.
        const size_t before = second->EventQuery().Requests().size();
        frame->StartQueryAction->trigger();
        const IQZEventQueryPtr query = frame->GetRunningQuery();
        // On failure the interval comes back as 0 and 0, which the caller's check that start lies
        // before end catches.
        if (!query) return {};
        const size_t sessions = size_t(query->GetSessionCount());
        if (!qztest::WaitServing([&] { return second->EventQuery().Requests().size() >= before + sessions; }))
            return {};
        // The interval is taken from what the servers received, not from the pickers, so event
        // times built from it hit the edges exactly.
        const IQZDataPtr data = second->EventQuery().Requests().at(before)->GetQZData("QueryData");
        const TUTCTime start = data->GetUTCTime("StartTime", 0), end = data->GetUTCTime("EndTime", 0);
        for (size_t i = 0; i < sessions; ++i) {
            TQZTestEventsDatagram datagram;
            // Each session needs its completed mark, even one without events, for the whole query
            // to finish.
            datagram.Completed = true;
            if (i == 0)
                for (TUTCTime time : times(start, end)) {
                    TQZTestEventRecord record;
                    record.SiteID = kQZTestSecondSiteID;
                    record.DetectorID = kQZTestHarbourMotionID;
                    record.EventTime = time;
                    datagram.Events.push_back(record.Build());
                }
            second->EventQuery().SendEvents(before + i, datagram);
        }
        // The answers travel through the servers and the UI thread, so the event loop has to run
        // until the frame has dealt with the end of the query.
        qztest::WaitServing(
            [&] { return frame->StartQueryAction->isEnabled() && !frame->ProgressPanel->isVisible(); });
        return {start, end};
    }

    TQZTestInstalls m_installs;
    // Members are destroyed in reverse order, so both sites outlive the manager and services
    // declared below them.
    std::unique_ptr<TQZTestClientSite> first = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZTestClientSite> second = MakeTestSecondSite();
    ProgramServices services;
    IQZConnectionManagerPtr manager;
    MessageBoxScript script;
    QWidget panel;
    TQZEventViewFrame* frame = nullptr;
};

TEST_F(EventViewSitesTest, TheSecondSiteJoinsTheListIsQueriedForRealAndLeavesIt) {
    // Only the primary site is connected so far, although the second is already running and known
    // to its domain.
    frame->RefreshSitesAction->trigger();
    EXPECT_EQ(SiteNames(), (std::vector<QString>{"Test site"}));

    // The second site connects through the domain: the list gains it.
    manager->RefreshRootSite();
    ASSERT_TRUE(manager->ConnectSite(kQZTestSecondSiteID));
    ASSERT_TRUE(qztest::WaitServing([&] { return SiteNames().size() == 2; }));
    EXPECT_EQ(SiteNames(), (std::vector<QString>{"Test site", "Second site"}));
    // The registry knows the second site's cameras and their detectors: "&Events" asks for those.
    ASSERT_TRUE(qztest::WaitServing([] {
        // The camera is null until the registry has it, and its detectors may follow later, so
        // both are awaited.
        const TQZBaseClientCameraPtr harbour = ClientCameraMgr()->GetCamera(TestCameraID(5));
        return harbour && harbour->FindDetector(kQZTestHarbourMotionID);
    }));
    Select("Second site");
    ASSERT_EQ(frame->GetSelectedSiteConnection()->GetSiteID(), kQZTestSecondSiteID);
    // The site's event query manager has read the commands its servers run (its refresh after the connect).
    const auto queries = GetSiteComponentAs<TQZClientEventQueryManager>(frame->GetSelectedSiteConnection(),
                                                                        "EventQueryManager");
    // Connecting the site does not mean its commands are known already; starting the query earlier
    // would make the outcome a matter of timing.
    ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("AllEvents"); }));
    frame->EndDatePicker->setDate(frame->StartDatePicker->date().addDays(1));

    // Events inside the interval: the "&Events" page gets the result, no box.
    const auto [start, end] = Query([](TUTCTime start, TUTCTime end) {
        // Both edges that must still pass: the start itself and the last moment before the end.
        return std::vector<TUTCTime>{start, start + 60000, end - 1};
    });
    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(script.Boxes.empty()) << script.Boxes.front().Text;
    ASSERT_LT(start, end);
    ASSERT_TRUE(frame->Pages[0]->GetQueryResult());
    // All three events came over the first session; the others completed empty and add nothing.
    EXPECT_EQ(frame->Pages[0]->GetQueryResult()->GetEventList()->GetCount(), 3);
    EXPECT_EQ(first->EventQuery().Requests().size(), 0u) << "the first site is not asked";

    // An event before the start, one at the end, none at all: each an error, no result.
    struct Row {
        // The times are functions because the interval is known only once the servers have the
        // request.
        const char* name;
        std::function<std::vector<TUTCTime>(TUTCTime, TUTCTime)> times;
        const char* box;
    } rows[] = {
        {"before the start",
         [](TUTCTime s, TUTCTime) {
             // One event outside is enough: s + 10 is valid, yet the whole result is refused.
             return std::vector<TUTCTime>{s - 1, s + 10};
         },
         "Invalid event time"},
        {"at the end",
         [](TUTCTime s, TUTCTime e) {
             return std::vector<TUTCTime>{s + 10, e};
         },
         "Invalid event time"},
        {"none", [](TUTCTime, TUTCTime) { return std::vector<TUTCTime>{}; }, "Could not find any event."},
    };
    for (const Row& row : rows) {
        // The three-event result from above, or the previous row's box, would otherwise be
        // mistaken for this row's outcome.
        frame->ClearResults();
        script.Boxes.clear();
        Query(row.times);
        ASSERT_EQ(script.Boxes.size(), 1u) << row.name;
        EXPECT_EQ(script.Boxes[0].Text, row.box) << row.name;
        EXPECT_FALSE(frame->Pages[0]->GetQueryResult()) << row.name;
    }

    // The picture is taken while both sites are still listed, before the disconnect below.
    panel.resize(900, 600);
    frame->resize(900, 600);
    panel.show();
    SaveWidgetPng(&panel, "alarm-events-two-sites");

    // The selected second site disconnects: the list is rebuilt and the first site selected.
    static_cast<TQZConnectionManager&>(*manager).DisconnectSite(kQZTestSecondSiteID);
    ASSERT_TRUE(qztest::WaitServing([&] { return SiteNames().size() == 1; }));
    // The selected site is the one that went, so the selection has to move to the remaining one
    // rather than become empty.
    EXPECT_EQ(frame->GetSelectedSiteConnection()->GetSiteID(), first->Site().SiteID());
}

} // namespace

} // namespace QZEventViewFrm_test
