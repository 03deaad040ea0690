// The "&License Plate" page. Offline: the plate filter over a finished result (without the debug option
// typing changes nothing until the next result; with it every change filters at once), the chart counting
// the hidden rows too with the filter in its caption, the plate and colour columns and the export line.
// Against the test site: the detector tree of both plate classes, the group combo, the filters a query
// sends ("(All groups)" none, "(No group)" 0), a "LicensePlate" query whose events the server filtered, and
// no detector ticked.
#include "search/QZLicensePlateQueryFrame.h"

#include <QComboBox>
#include <QLineEdit>

#include <atomic>

#include "foundation/QZDebugLog.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "tests/search/PlateSiteFixture.h"
#include "tests/search/SearchFixtures.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZLicensePlateQueryFrame_test {
namespace {

// Times are counted in milliseconds, so these can be added to a TUTCTime directly.
constexpr int64_t kMinute = 60000, kHour = 3600000;

// Every record comes from the car park detector. An empty colour name stands for a plate without
// that colour.
IQZDataPtr PlateRecord(TUTCTime time, const std::string& plate, int32_t group, const std::string& back = "",
                       const std::string& font = "") {
    TQZTestPlateEvent event;
    event.DetectorID = kQZTestCarParkPlateDetectorID;
    event.Time = time;
    event.Plate = plate;
    event.GroupIndex = group;
    event.BackColor = back;
    event.FontColor = font;
    return event.Record(TGUID{});
}

// Takes the plates as the list displays them, in list order, leaving out rows the filter has
// hidden.
std::vector<std::string> ShownPlates(TQZLicensePlateQueryFrame& page) {
    std::vector<std::string> plates;
    TQZVirtualStringTree* list = page.AlarmEventsVST;
    for (PVirtualNode node = list->GetFirst(); node; node = list->GetNext(node))
        if (!list->isRowHidden(node->Index, QModelIndex()))
            plates.push_back(list->Text(node, page.PlateColumn));
    return plates;
}

class PlatePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        page.reset(CreateControlFrame<TQZLicensePlateQueryFrame>(nullptr, "&License Plate"));
        page->ResolutionCombo->setCurrentIndex(4); // 15 minutes
    }
    // The option is global to the program, so it is switched off again after each test or the next
    // one would filter while typing.
    void TearDown() override { QZDebugOptions.Client.RealTimeLPRQueryFilter = false; }
    // Four events at 1, 2, 20 and 50 minutes past the start, so at 15 minutes a step they fall in
    // steps 0, 0, 1 and 3. Two plates contain "ab1" in different case.
    std::vector<IQZDataPtr> Records() {
        return {PlateRecord(start + kMinute, "XAB123", 0),
                PlateRecord(start + 2 * kMinute, "ab1", 1, "lprWhite", "lprBlack"),
                PlateRecord(start + 20 * kMinute, "VAN666", 2, "lprRed", "lprWhite"),
                PlateRecord(start + 50 * kMinute, "QRS 808", 0)};
    }
    // Declared before start on purpose: members are initialised in this order, and start converts
    // a local time that depends on the zone.
    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    MessageBoxScript boxes;
    std::unique_ptr<TQZLicensePlateQueryFrame> page;
    const TUTCTime start = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 10, 0));
};

TEST_F(PlatePageTest, ThePlateFilterHidesRowsAndTheChartCountsThemAll) {
    page->PlateFilterEdit->setText("ab1");
    // Starting a query stores the filter text here. No query is started offline, so the test sets
    // it by hand.
    page->QueryFilterText = "ab1";
    page->SetQueryResult(OfflineQuery(start, start + kHour, Records()));
    // The box's text is read only when the check fails, so indexing an empty list cannot happen.
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    EXPECT_EQ(ShownPlates(*page), (std::vector<std::string>{"XAB123", "ab1"}));
    ASSERT_EQ(page->Chart->SeriesCount(), 1);
    // One hour at 15 minutes gives four steps, and the chart has a fifth value for the end of the
    // range. The events at 20 and 50 minutes are counted although the filter hides both rows.
    EXPECT_EQ(page->Chart->Series(0).Values, (std::vector<double>{2, 1, 0, 1, 0})) << "hidden rows count too";
    EXPECT_EQ(page->Chart->Caption().rfind("License Plate Events (4)\r\nFilter for \"ab1\"\r\n", 0), 0u)
        << page->Chart->Caption();
    EXPECT_EQ(page->Chart->LegendTexts(), (std::vector<std::string>{"License Plate"}));

    // Without the debug option typing changes nothing until the next result.
    page->PlateFilterEdit->setText("van");
    EXPECT_EQ(ShownPlates(*page).size(), 2u);
    // Setting the same result again is enough to apply the text typed since.
    page->SetQueryResult(page->GetQueryResult());
    EXPECT_EQ(ShownPlates(*page), (std::vector<std::string>{"VAN666"}));
    page->PlateFilterEdit->clear();
    // Clearing the field changes nothing by itself here, so the filter is applied by the call.
    page->ApplyPlateFilter();
    EXPECT_EQ(ShownPlates(*page).size(), 4u);

    // The columns: message, state and location hidden; the plate and group shown; the colours only exported.
    TQZVirtualStringTree* list = page->AlarmEventsVST;
    for (int hidden : {kAlarmColumnMessage, kAlarmColumnState, kAlarmColumnLocation, page->TextColorColumn,
                       page->BackgroundColorColumn})
        EXPECT_FALSE(IsVSTColumnVisible(list, hidden)) << hidden;
    EXPECT_EQ(list->Column(page->PlateColumn).Text, "License plate");
    EXPECT_EQ(list->Column(page->PlateColumn).MinWidth, 50);
    // Rows stand in order of time, so VAN666 is the third.
    PVirtualNode van = list->RootNode()->Children[2].get();
    const std::string line = page->ExportRowText(list, van);
    // The line ends with plate, group, text colour and background colour. The group is empty
    // though the event has index 2, as there is no site here to name it. The colours are exported
    // although their columns are hidden.
    EXPECT_EQ(line.substr(line.size() - std::string(";VAN666;;White;Red").size()), ";VAN666;;White;Red")
        << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 6)
        << "time, detector, source, plate, group, two colours";
    page->resize(1000, 600);
    page->show();
    QCoreApplication::processEvents();
    SaveWidgetPng(page.get(), "license-plate-page");

    page->ClearResult();
    EXPECT_EQ(list->RootNode()->ChildCount(), 0);
    // Asked relative to the page, so the answer is about the chart's own state and not about
    // whether the page is on screen.
    EXPECT_FALSE(page->Chart->isVisibleTo(page.get()));
}

TEST_F(PlatePageTest, WithTheDebugOptionTypingFiltersAtOnce) {
    QZDebugOptions.Client.RealTimeLPRQueryFilter = true;
    // SetUp made its page while the option was off, so a new one is made after switching it on.
    page.reset(CreateControlFrame<TQZLicensePlateQueryFrame>(nullptr, "&License Plate"));
    page->SetQueryResult(OfflineQuery(start, start + kHour, Records()));
    EXPECT_EQ(ShownPlates(*page).size(), 4u);
    // No new result and no call to apply the filter: the change of text alone hides the rows,
    // whatever its case.
    page->PlateFilterEdit->setText("AB1");
    EXPECT_EQ(ShownPlates(*page), (std::vector<std::string>{"XAB123", "ab1"}));
    page->PlateFilterEdit->setText("");
    EXPECT_EQ(ShownPlates(*page).size(), 4u);
}

// ---------------------------------------------------------------------------------------------------------
// Against the test site

class PlatePageSiteTest : public PlateSiteTest {
  protected:
    // The connection must exist before the detector tree is filled from it. The commands the
    // server supports may become known only later, so they are waited for; if that fails, the test
    // body is not run.
    void SetUp() override {
        PlateSiteTest::SetUp();
        Connect();
        page.reset(CreateControlFrame<TQZLicensePlateQueryFrame>(nullptr, "&License Plate"));
        page->ResolutionCombo->setCurrentIndex(6);
        page->FillDetectorTree(connection);
        queries = GetSiteComponentAs<TQZClientEventQueryManager>(connection, "EventQueryManager");
        ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("LicensePlate"); }));
    }
    void TearDown() override {
        // The page goes first, because it works with the connection and site that the base class
        // then takes down.
        page.reset();
        PlateSiteTest::TearDown();
    }
    // The tree's own root is not shown; its first child is the node that holds the detectors.
    PVirtualNode Root() { return page->DetectorsVST->RootNode()->FirstChild(); }
    // Starts a query over the 24 hours before end and returns the error's text, or an empty string
    // on success, so that a test can compare both in one line. The query is handed back through
    // the reference.
    std::string Start(IQZEventQueryPtr& query,
                      const std::shared_ptr<IQZEventQueryReceiver>& receiver = nullptr) {
        try {
            // The page reads its range from controls that show local time, hence the conversion
            // from UTC.
            page->StartQuery(std::make_shared<FakeDateTimeControls>(UTCTimeToLocalTime(end - 24 * kHour)),
                             std::make_shared<FakeDateTimeControls>(UTCTimeToLocalTime(end)), connection,
                             receiver, 100, false, query);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    std::shared_ptr<TQZClientEventQueryManager> queries;
    std::unique_ptr<TQZLicensePlateQueryFrame> page;
};

TEST_F(PlatePageSiteTest, DetectorsGroupsFiltersAndAFilteredQuery) {
    ASSERT_TRUE(Root());
    ASSERT_EQ(Root()->ChildCount(), 2) << "both plate classes";
    EXPECT_EQ(page->DetectorsVST->Text(Root(), 0), "License plate detectors");
    for (const auto& row : Root()->Children)
        EXPECT_EQ(row->CheckState, csUncheckedNormal) << "several: unchecked";
    ASSERT_EQ(page->GroupComboBox->count(), 4);
    EXPECT_EQ(page->GroupComboBox->itemText(0), "(All groups)");
    EXPECT_EQ(page->GroupComboBox->itemData(0).toInt(), kAllPlateGroups);
    EXPECT_EQ(page->GroupComboBox->itemText(1), "(No group)");
    EXPECT_EQ(page->GroupComboBox->itemText(3), "2 - Blacklisted");

    IQZEventQueryPtr query;
    EXPECT_EQ(Start(query), "No detector has been selected.");

    // The filters: "(All groups)" sends no "Groups", "(No group)" the index 0.
    IQZDataPtr filters = page->BuildFilters();
    // The default "?" tells an empty text that was sent from a missing one.
    EXPECT_EQ(filters->GetString("Text", "?"), "");
    EXPECT_FALSE(filters->Exists("Groups"));
    page->GroupComboBox->setCurrentIndex(1);
    filters = page->BuildFilters();
    ASSERT_TRUE(filters->Exists("Groups"));
    // "(No group)" is a real restriction to index 0, unlike "(All groups)", which leaves the key
    // out.
    EXPECT_EQ(filters->GetQZData("Groups")->GetCount(), 1);
    EXPECT_EQ(filters->GetQZData("Groups")->GetIntegerByIndex(0), 0);

    // Both detectors, "ab" in group "(No group)": the server's filtered events, as listed.
    for (const auto& row : Root()->Children)
        page->DetectorsVST->DoUserCheck(row.get(), csCheckedNormal);
    page->PlateFilterEdit->setText("ab");
    // Atomic, because the notice may arrive on another thread than the one that waits for it.
    std::atomic<bool> finished{false};
    auto receiver = std::make_shared<TQZEventQueryCallbackReceiver>([&](TQZEventQueryNotice kind, int32_t) {
        if (kind == eqnFinished) finished = true;
    });
    ASSERT_EQ(Start(query, receiver), "");
    ASSERT_TRUE(query);
    ASSERT_TRUE(qztest::WaitServing([&] { return finished.load(); }));
    EXPECT_EQ(page->QueryFilterText, "ab");
    // The first request the site recorded is this one, so the start refused for want of a detector
    // sent nothing.
    const IQZDataPtr request = site->EventQuery().Requests().at(0);
    EXPECT_EQ(request->GetString("QueryCommand", ""), "LicensePlate");
    const IQZDataPtr sent = request->GetQZData("QueryData")->GetQZData("Filters");
    EXPECT_EQ(sent->GetString("Text", ""), "ab");
    EXPECT_EQ(sent->GetQZData("Groups")->GetIntegerByIndex(0), 0);
    page->SetQueryResult(query);
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    // The expected number is counted from the site's own events by the query's rules: start
    // included, end excluded, group 0, and the plates that contain "ab" in either case.
    int expected = 0;
    for (const TQZTestPlateEvent& event : site->Plates().Events())
        if (event.Time >= query->GetStartTime() && event.Time < query->GetEndTime() &&
            event.GroupIndex == 0 && (event.Plate == "XAB123" || event.Plate == "ab1"))
            ++expected;
    // With no matching event the comparison below would pass on an empty list.
    ASSERT_GT(expected, 0);
    const std::vector<std::string> shown = ShownPlates(*page);
    EXPECT_EQ(int(shown.size()), expected);
    for (const std::string& plate : shown)
        EXPECT_TRUE(plate == "XAB123" || plate == "ab1") << plate;
    EXPECT_NE(page->Chart->Caption().find("Filter for \"ab\""), std::string::npos);

    // The group column names the event's group through the site's plate manager.
    page->GroupComboBox->setCurrentIndex(3);
    page->PlateFilterEdit->clear();
    // Still true from the first query; without the reset the wait below would end at once, before
    // the second one is done.
    finished = false;
    ASSERT_EQ(Start(query, receiver), "");
    ASSERT_TRUE(qztest::WaitServing([&] { return finished.load(); }));
    page->SetQueryResult(query);
    TQZVirtualStringTree* list = page->AlarmEventsVST;
    // The loop checks nothing when the list is empty, so that has to fail here.
    ASSERT_GT(list->RootNode()->ChildCount(), 0);
    for (PVirtualNode node = list->GetFirst(); node; node = list->GetNext(node)) {
        EXPECT_EQ(list->Text(node, page->PlateColumn), "VAN666");
        EXPECT_EQ(list->Text(node, page->GroupColumn), "Blacklisted");
    }
    // No plate text limits this result, so the number in the caption equals the number of rows.
    EXPECT_EQ(page->Chart->Caption().rfind(
                  Format("License Plate Events (%d)\r\n", {list->RootNode()->ChildCount()}), 0),
              0u)
        << page->Chart->Caption();
}

} // namespace

} // namespace QZLicensePlateQueryFrame_test
