// The Alarm Events page against doubles of the sites and of its query pages: the errors of a query start,
// a query without sessions that still finishes, the checks of a finished result, the site list across
// connects and disconnects, and the compression choice.
#include "shell/QZEventViewFrm.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include "tests/devices/RightsSite.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace {

class NamedSite : public RightsSite {
  public:
    NamedSite(int n, std::string name) : Name(std::move(name)) { SiteID = TGUID{uint32_t(0x5170 + n), 0, 0, {}}; }
    std::string GetDisplayName() override { return Name; }
    std::string GetDescription() override { return "about " + Name; }
    std::string Name;
};

class FakeSites : public IQZEventViewSites {
  public:
    std::vector<IQZSiteConnectionPtr> GetConnectedSiteConnections() override { return connected; }
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override {
        for (auto& site : connected)
            if (site->GetSiteID() == siteID) return site;
        return nullptr;
    }
    void Subscribe(std::function<void(const TGUID&, uint8_t)> h) override { handler = std::move(h); }
    void Unsubscribe() override { handler = nullptr; }
    int32_t GetBandwidthLimit() override { return bandwidth; }

    std::vector<IQZSiteConnectionPtr> connected;
    std::function<void(const TGUID&, uint8_t)> handler;
    int32_t bandwidth = -1;
};

// A query page that hands out the query the test prepared, or makes one without sessions on the page's
// receiver.
IQZEventQueryPtr g_nextQuery;
bool g_makeQuery = false;
class FakePage : public TQZBaseEventQueryFrame {
  public:
    using TQZBaseEventQueryFrame::TQZBaseEventQueryFrame;

  protected:
    IQZEventQueryPtr RunQuery(const TQZEventQueryStart& start) override {
        LastStart = start;
        if (g_makeQuery) g_nextQuery = std::make_shared<TQZEventQuery>(start.Receiver, 0);
        return g_nextQuery;
    }

  public:
    TQZEventQueryStart LastStart;
};

class EventViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<TQZEventQueryPageClass> classes;
        for (const char* caption : {"&Events", "&Traffic", "&Movement Path", "&Face Counter", "Face &Browser",
                                    "&People Counter", "&Object Counter", "&License Plate"})
            classes.push_back({caption, ControlFrameClass<FakePage>()});
        SetEventQueryPageClasses(classes);
        sites = std::make_shared<FakeSites>();
        north = std::make_shared<NamedSite>(1, "North");
        south = std::make_shared<NamedSite>(2, "South");
        frame = CreateEventViewFrame(&panel, sites);
        ASSERT_TRUE(frame);
    }
    void TearDown() override {
        delete frame;
        g_nextQuery = nullptr;
        g_makeQuery = false;
        SetEventQueryPageClasses({});
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : script.Boxes) texts.push_back(box.Text);
        return texts;
    }
    QString SelectedName() { return frame->SitesVST->currentItem() ? frame->SitesVST->currentItem()->text(0) : ""; }

    MessageBoxScript script;
    QWidget panel;
    std::shared_ptr<FakeSites> sites;
    std::shared_ptr<NamedSite> north, south;
    TQZEventViewFrame* frame = nullptr;
};

TEST_F(EventViewTest, TheEightPagesAreItsTabsInOrder) {
    ASSERT_EQ(frame->ControlPages->count(), 8);
    EXPECT_EQ(frame->ControlPages->tabText(0), "&Events");
    EXPECT_EQ(frame->ControlPages->tabText(7), "&License Plate");
    EXPECT_EQ(frame->Pages.size(), 8u);
    EXPECT_FALSE(frame->ProgressPanel->isVisible());
}

TEST_F(EventViewTest, AQueryStartNeedsASiteAndAnIntervalInOrder) {
    frame->StartQueryAction->trigger();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"You have to select a site."}));
    EXPECT_TRUE(frame->StartQueryAction->isEnabled()) << "\"&Query\" stays enabled";

    sites->connected = {north};
    frame->RefreshSitesAction->trigger();
    frame->EndDatePicker->setDate(frame->StartDatePicker->date().addDays(-1));
    frame->StartQueryAction->trigger();
    EXPECT_EQ(script.Boxes.back().Text, "Invalid time interval");
    EXPECT_TRUE(frame->StartQueryAction->isEnabled());
    auto* page = static_cast<FakePage*>(frame->Pages[0]);
    EXPECT_EQ(page->StartCount, 0) << "the page is not asked";
}

TEST_F(EventViewTest, AQueryWithoutSessionsIsStoppedAtOnceAndStillFinishes) {
    sites->connected = {north};
    frame->RefreshSitesAction->trigger();
    frame->CacheEventCountSpinEdit->setValue(250);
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
    EXPECT_TRUE(g_nextQuery->IsFinished()) << "stopped at once";
    QTest::qWait(20); // the finished notice is queued to the UI thread
    EXPECT_EQ(script.Boxes.back().Text, "Could not find any event.");
    EXPECT_FALSE(frame->ProgressPanel->isVisible());
    EXPECT_TRUE(frame->StartQueryAction->isEnabled());
    EXPECT_FALSE(page->Result) << "nothing to show";
}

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
    for (const Row& row : rows)
        EXPECT_EQ(CheckEventQueryResult(row.count, row.first, row.last, start, end), row.expected) << row.name;
}

TEST_F(EventViewTest, SiteChangesClearResultsAndRebuildTheListKeepingOrMovingTheSelection) {
    sites->connected = {north, south};
    frame->RefreshSitesAction->trigger();
    ASSERT_EQ(frame->SitesVST->topLevelItemCount(), 2);
    EXPECT_EQ(frame->SitesVST->topLevelItem(1)->text(1), "about South");
    frame->SitesVST->setCurrentItem(frame->SitesVST->topLevelItem(1));
    EXPECT_EQ(frame->Pages[3]->SelectedSite, south) << "every page hears of the site";
    for (auto* page : frame->Pages) page->SetQueryResult(std::make_shared<TQZEventQuery>(std::weak_ptr<IQZEventQueryReceiver>(), 0));

    // A third site connects: results cleared, the selection kept.
    auto east = std::make_shared<NamedSite>(3, "East");
    sites->connected = {north, south, east};
    ASSERT_TRUE(sites->handler);
    sites->handler(east->SiteID, 1);
    QTest::qWait(20); // the change is queued to the UI thread
    EXPECT_EQ(frame->SitesVST->topLevelItemCount(), 3);
    EXPECT_EQ(SelectedName(), "South");
    for (auto* page : frame->Pages) EXPECT_FALSE(page->Result);

    // The selected site goes: the first remaining is selected.
    sites->connected = {north, east};
    sites->handler(south->SiteID, 4);
    QTest::qWait(20);
    EXPECT_EQ(frame->SitesVST->topLevelItemCount(), 2);
    EXPECT_EQ(SelectedName(), "North");

    // A listed site renamed: just its row.
    north->Name = "Northern";
    sites->handler(north->SiteID, 5);
    QTest::qWait(20);
    EXPECT_EQ(frame->SitesVST->topLevelItem(0)->text(0), "Northern");
    panel.resize(900, 600);
    frame->resize(900, 600);
    panel.show();
    SaveWidgetPng(&panel, "alarm-events");
}

TEST_F(EventViewTest, CompressionFollowsTheBandwidthLimitUntilTheUserClicksIt) {
    sites->bandwidth = 512;
    frame->RefreshSitesAction->trigger();
    EXPECT_TRUE(frame->CompressionCheckBox->isChecked());
    sites->bandwidth = -1;
    frame->RefreshSitesAction->trigger();
    EXPECT_FALSE(frame->CompressionCheckBox->isChecked());
    frame->CompressionCheckBox->click();
    EXPECT_TRUE(frame->CompressionTouched);
    sites->bandwidth = -1;
    frame->RefreshSitesAction->trigger();
    EXPECT_TRUE(frame->CompressionCheckBox->isChecked()) << "the user's choice stays";
}

} // namespace
