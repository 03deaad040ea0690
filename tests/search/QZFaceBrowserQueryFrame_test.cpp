// The "Face &Browser" page: frontal times in whole seconds, and against the test site the gender and age
// filters sent with the query, the filtered faces listed with their gender, age and frontal time, and a site
// with a single face tracker getting it ticked.
#include "search/QZFaceBrowserQueryFrame.h"

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QToolBar>

#include <atomic>

#include "foundation/QZLib.h"
#include "search/QZThumbnailChannel.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestClientSite.h"
#include "tests/search/SearchFixtures.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZFaceBrowserQueryFrame_test {
namespace {

// Halves go to the even second: 1500 ms is 1.5 s and 2500 ms is 2.5 s, and both give "2", while
// 3500 ms gives "4". 400 ms is a time that rounds down to "0", whereas 0 and negative values give
// an empty text.
TEST(FaceBrowserText, FrontalTimeInWholeSecondsTiesToEven) {
    const struct {
        int64_t Ms;
        const char* Text;
    } cases[] = {{1499, "1"}, {1500, "2"}, {2500, "2"}, {3500, "4"}, {400, "0"}, {0, ""}, {-5, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(FrontalTimeText(c.Ms), c.Text) << c.Ms;
}

// A test calls Connect itself, so it can still change the site's detectors after SetUp. The zone
// member is declared before end, because members are built in that order and end converts a local
// time.
class FaceBrowserSiteTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        InitializeQZLibException();
        thumbtest::InstallSilentThumbnails(m_installs);
        events.SetEvents(SyntheticFaceEvents(end));
        AddTestAlarmQueryEvents(*site, events);
    }
    // The FaceCounter command has to be reported as supported before the page is made, and that
    // answer comes in only while the wait serves the event loop. The tree is filled last, from the
    // live connection.
    void Connect() {
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        auto queries = GetSiteComponentAs<TQZClientEventQueryManager>(connection, "EventQueryManager");
        ASSERT_TRUE(qztest::WaitServing([&] { return queries->IsCommandSupported("FaceCounter"); }));
        page.reset(CreateControlFrame<TQZFaceBrowserQueryFrame>(nullptr, "faces"));
        page->FillDetectorTree(connection);
    }
    // The page goes first, while the services and the connection it was filled from still exist.
    void TearDown() override {
        page.reset();
        EndProgram(services);
    }
    // Runs one query up to 12:00 and gives the text of the exception StartQuery throws, or "" once
    // the result is on the page. A refused query leaves the page's previous result in place.
    std::string Query() {
        // Atomic, so that the notice may set it from another thread than the one waiting.
        std::atomic<bool> finished{false};
        auto receiver =
            std::make_shared<TQZEventQueryCallbackReceiver>([&](TQZEventQueryNotice kind, int32_t) {
                if (kind == eqnFinished) finished = true;
            });
        IQZEventQueryPtr query;
        try {
            // The start is deliberately off the hour, so that a rounded interval would show in the
            // request.
            page->StartQuery(std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 9, 7)),
                             std::make_shared<FakeDateTimeControls>(LocalDateTime(2026, 12, 14, 12, 0)),
                             connection, receiver, 1000, false, query);
        } catch (const std::exception& e) {
            return e.what();
        }
        // EXPECT and not ASSERT, since ASSERT needs a function returning void. A null query ends
        // the condition at once instead of waiting for a notice that cannot come.
        EXPECT_TRUE(query && qztest::WaitServing([&] { return finished.load(); }));
        page->SetQueryResult(query);
        return "";
    }
    // Takes the nodes in tree order, parents before their children, so index 0 is the root and the
    // trackers follow.
    std::vector<PVirtualNode> Rows(TQZVirtualStringTree* tree) {
        std::vector<PVirtualNode> rows;
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
            rows.push_back(node);
        return rows;
    }

    ZoneRule zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    // Local noon in the test's zone is the end of the synthetic events and also the end of the
    // queried interval.
    const TUTCTime end = LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 12, 0));
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    TQZTestAlarmQueryEvents events;
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    MessageBoxScript boxes;
    std::unique_ptr<TQZFaceBrowserQueryFrame> page;
};

TEST_F(FaceBrowserSiteTest, SendsTheFiltersAndListsTheMatchingFaces) {
    Connect();
    const std::vector<PVirtualNode> detectors = Rows(page->DetectorsVST);
    ASSERT_EQ(detectors.size(), 3u) << "root and two trackers";
    EXPECT_EQ(detectors[1]->CheckState, csUncheckedNormal) << "two trackers: none ticked";
    EXPECT_EQ(Query(), "No detector has been selected.");
    // Only the root is ticked by hand; the next query is accepted because the tick reaches the
    // trackers below it.
    page->DetectorsVST->DoUserCheck(detectors[0], csCheckedNormal);

    ASSERT_EQ(Query(), "");
    // The newest request the test site received. Each default passed below is the opposite of the
    // value expected, so a missing field fails the check instead of passing by its default.
    IQZDataPtr request = events.FaceRequests().back();
    EXPECT_TRUE(request->GetBoolean("Male", false));
    EXPECT_TRUE(request->GetBoolean("Female", false));
    EXPECT_TRUE(request->GetBoolean("IncludeAgeLess", false));
    // The interval is sent as entered: 09:07 is not rounded.
    EXPECT_EQ(request->GetUTCTime("StartTime", 0), LocalTimeToUTCTime(LocalDateTime(2026, 12, 14, 9, 7)));

    page->GenderCombo->setCurrentIndex(2);
    page->MinAgeEdit->setValue(18);
    page->MaxAgeEdit->setValue(30);
    // With this choice faces without an age are left out, which is why every listed row must have
    // an age text further down.
    page->AgeDataCombo->setCurrentIndex(1);
    ASSERT_EQ(Query(), "");
    ASSERT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
    request = events.FaceRequests().back();
    EXPECT_FALSE(request->GetBoolean("Male", true));
    EXPECT_TRUE(request->GetBoolean("Female", false));
    EXPECT_EQ(request->GetInteger("MinAge", -1), 18);
    EXPECT_EQ(request->GetInteger("MaxAge", -1), 30);
    EXPECT_FALSE(request->GetBoolean("IncludeAgeLess", true));
    const std::vector<PVirtualNode> rows = Rows(page->AlarmEventsVST);
    ASSERT_FALSE(rows.empty());
    for (PVirtualNode row : rows) {
        EXPECT_NE(page->FaceColumnText(row, page->GenderColumn), "Male");
        const std::string age = page->FaceColumnText(row, page->AgeColumn);
        // std::stoi throws on an empty text, so the test stops here first.
        ASSERT_FALSE(age.empty());
        EXPECT_GE(std::stoi(age), 18);
        EXPECT_LE(std::stoi(age), 30);
        EXPECT_FALSE(page->FaceColumnText(row, page->FrontalTimeColumn).empty());
    }
    EXPECT_TRUE(page->Thumbnails);
}

TEST_F(FaceBrowserSiteTest, SingleTrackerIsTicked) {
    std::vector<IQZDataPtr> detectors = site->Alarms().Detectors();
    // Works on a copy of the site's list, which is handed back before Connect so that the page
    // never sees the second tracker.
    std::erase_if(detectors, [](const IQZDataPtr& d) {
        return d->GetGUID("DetectorID", TGUID{}) == kQZTestFaceTrackerID2;
    });
    site->Alarms().SetDetectors(std::move(detectors));
    Connect();
    const std::vector<PVirtualNode> rows = Rows(page->DetectorsVST);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->CheckState, csCheckedNormal);
    EXPECT_EQ(Query(), "");
    // Exactly one request went out although the test ticked nothing.
    EXPECT_EQ(events.FaceRequests().size(), 1u);
}

TEST_F(FaceBrowserSiteTest, EachAgeLabelStandsBeforeItsBox) {
    Connect();
    // The tool bar's controls from left to right: "Min Age:" then its box, "Max Age:" then its box.
    QToolBar* bar = page->MainToolBar;
    std::vector<QWidget*> order;
    for (QAction* action : bar->actions())
        if (QWidget* widget = bar->widgetForAction(action)) order.push_back(widget);
    // Gives the index in the bar, or order.size() when the widget is not there. The two asserts
    // below rule out that value and index 0, so order[at - 1] stays in range.
    const auto position = [&](const QWidget* widget) {
        return std::find(order.begin(), order.end(), widget) - order.begin();
    };
    for (QSpinBox* box : {page->MinAgeEdit, page->MaxAgeEdit}) {
        const auto at = position(box);
        ASSERT_LT(at, std::ptrdiff_t(order.size()));
        ASSERT_GT(at, 0);
        auto* label = qobject_cast<QLabel*>(order[size_t(at - 1)]);
        ASSERT_TRUE(label) << "no label right before the box";
        EXPECT_EQ(label->buddy(), box);
        EXPECT_EQ(label->text(), box == page->MinAgeEdit ? "Min Age:" : "Max Age:");
    }
}

} // namespace

} // namespace QZFaceBrowserQueryFrame_test
