// The run command's way to the traffic figures, in this process as the program's main runs it: the event
// search installs its pages, the client starts against the test site (two traffic detectors, a synthetic week
// of their events), the operator logs in, opens Alarm Events, takes "&Traffic", ticks the traffic detectors
// and presses Query. The pickers show the rounded interval; the line and pie charts show count and speed
// per category; pictures of the window and of the page are written beside the test's output.
#include "search/QZEventSearchPages.h"
#include "search/QZSearchModule.h"

#include <QAction>
#include <QComboBox>
#include <QSplitter>
#include <QApplication>
#include <QDateEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>

#include <filesystem>
#include <memory>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "search/QZFaceCounterQueryFrame.h"
#include "search/QZLicensePlateQueryFrame.h"
#include "search/QZSpeedAndCountEventsFrame.h"
#include "search/QZThumbnailChannel.h"
#include "search/QZThumbnails.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/events/QZEventViewFrm.h"
#include "shell/display/QZShellDisplayManager.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "testserver/QZTestAlarmQueryEvents.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlateRecogMgr.h"
#include "testserver/QZTestTrafficStats.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZChart.h"
#include "tests/QZTestOutput.h"

namespace {

// The program's own services, except that the message catalogue is loaded once per process and stays: a
// second run of the suite in the same process starts the program again.
class OnceMessagesServices : public IQZClientServices {
  public:
    void InitMessages() override {
        static bool loaded = false;
        if (loaded) return;
        IQZClientServices::InitMessages();
        loaded = true;
    }
    void DoneMessages() override {}
};

struct TrafficProgram : TestProgram {
    TQZTestTrafficStats Traffic;
    TQZTestAlarmQueryEvents Faces;
    OnceMessagesServices Services;

    std::string Start();
    void End() {
        EndTestProgram(*this, Services);
        SetEventQueryPageClasses({});
    }
};
TrafficProgram* g_program = nullptr;

void SavePicture(QWidget* widget, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    widget->grab().save(QString::fromStdString((dir / (name + ".png")).string()));
}

std::string TrafficProgram::Start() {
    Home = MakeProgramHome("traffic");
    // The program's unit start-up runs once per process, as in the program.
    static const bool initialized = [] {
        ClientProgramInit("test");
        return true;
    }();
    (void)initialized;
    InitializeQZLibException();
    Site = std::make_unique<TQZTestClientSite>();
    // The test-server program's default: a week of traffic up to the next full hour.
    Traffic.SetEvents(SyntheticTrafficWeek((GetUTCNow() / 3600000 + 1) * 3600000));
    AddTestTraffic(*Site, Traffic);
    // And its plates: two plate detectors and two days of their events.
    AddTestPlates(*Site, (GetUTCNow() / 3600000 + 1) * 3600000);
    // And its face trackers under their partitions with a day of face events.
    Faces.SetEvents(SyntheticFaceEvents((GetUTCNow() / 3600000 + 1) * 3600000));
    AddTestAlarmQueryEvents(*Site, Faces);
    Site->Start();
    return StartTestProgram(*this, Services,
                            [](TQZModuleRegistry& modules) { modules.Add(CreateSearchModule()); });
}

class TrafficProgramTest : public ProgramSuiteTest<TrafficProgram, &g_program> {};

TEST_F(TrafficProgramTest, AlarmEventsTrafficTickDetectorsQueryAndSeeTheCharts) {
    TMainForm* form = g_program->Form;
    // Alarm Events, as the operator's mode button opens it.
    form->AlarmEventsAction->trigger();
    TQZEventViewFrame* events = nullptr;
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return (events = form->findChild<TQZEventViewFrame*>()) && events->isVisible(); }));
    ASSERT_EQ(events->ControlPages->tabText(1), "&Traffic");
    auto* page = qobject_cast<TQZSpeedAndCountEventsFrame*>(events->Pages.at(1));
    ASSERT_TRUE(page) << "the event search's page, not the stand-in";
    events->ControlPages->setCurrentIndex(1);
    events->RefreshSitesAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return events->SitesVST->currentItem() != nullptr; }));

    // The site's traffic detectors, ticked.
    PVirtualNode root = nullptr;
    ASSERT_TRUE(qztest::WaitServing([&] {
        root = page->DetectorsVST->RootNode()->FirstChild();
        return root && root->ChildCount() == 2;
    }));
    for (const auto& row : root->Children)
        page->DetectorsVST->DoUserCheck(row.get(), csCheckedNormal);

    // Yesterday 10:07 to today 00:52 at "1 hour": 10:00 to 01:00, 16 buckets.
    const QDate today = QDateTime::currentDateTime().date();
    events->StartDatePicker->setDate(today.addDays(-1));
    events->StartTimePicker->setTime(QTime(10, 7));
    events->EndDatePicker->setDate(today);
    events->EndTimePicker->setTime(QTime(0, 52));
    page->ResolutionCombo->setCurrentIndex(6);
    events->StartQueryAction->trigger();
    EXPECT_EQ(events->StartTimePicker->time(), QTime(10, 0));
    EXPECT_EQ(events->EndTimePicker->time(), QTime(1, 0));
    ASSERT_TRUE(qztest::WaitServing([&] { return page->GetQueryResult() != nullptr; }))
        << (g_program->Boxes->Boxes.empty() ? "" : g_program->Boxes->Boxes.back().Text);
    ASSERT_TRUE(qztest::WaitServing([&] { return events->StartQueryAction->isEnabled(); }));
    EXPECT_TRUE(g_program->Boxes->Boxes.empty()) << g_program->Boxes->Boxes.front().Text;

    // Two line charts and two pies, per category; 16 buckets labelled with their day across midnight.
    EXPECT_GE(page->CountLineChart->SeriesCount(), 2);
    EXPECT_EQ(page->SpeedLineChart->SeriesCount(), page->CountLineChart->SeriesCount());
    EXPECT_EQ(page->CountLineChart->LabelAxisRes(), 16);
    EXPECT_NE(page->CountLineChart->Labels().at(0).find(' '), std::string::npos) << "month and day first";
    EXPECT_GT(page->AlarmEventsVST->RootNode()->ChildCount(), 50);
    EXPECT_FALSE(page->CountRoundChart->PieSeries() == nullptr);
    QCoreApplication::processEvents(); // the charts take their data at the next turn of the loop
    EXPECT_TRUE(page->CountLineChart->isVisible());
    EXPECT_GT(page->DiagramsPanel->height(), page->AlarmEventsVST->height())
        << "the charts above a smaller list";
    SavePicture(form, "traffic-main-window");
    SavePicture(page, "traffic-charts");
}

TEST_F(TrafficProgramTest, AlarmEventsLicensePlateFindsPlatesByText) {
    TMainForm* form = g_program->Form;
    form->AlarmEventsAction->trigger();
    TQZEventViewFrame* events = nullptr;
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return (events = form->findChild<TQZEventViewFrame*>()) && events->isVisible(); }));
    ASSERT_EQ(events->ControlPages->tabText(7), "&License Plate");
    auto* page = qobject_cast<TQZLicensePlateQueryFrame*>(events->Pages.at(7));
    ASSERT_TRUE(page) << "the event search's page, not the stand-in";
    events->ControlPages->setCurrentIndex(7);
    events->RefreshSitesAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return events->SitesVST->currentItem() != nullptr; }));
    PVirtualNode root = nullptr;
    ASSERT_TRUE(qztest::WaitServing([&] {
        root = page->DetectorsVST->RootNode()->FirstChild();
        return root && root->ChildCount() == 2;
    }));
    for (const auto& row : root->Children)
        page->DetectorsVST->DoUserCheck(row.get(), csCheckedNormal);
    EXPECT_GE(page->GroupComboBox->count(), 4) << "(All groups), (No group) and the named groups";

    // Yesterday 00:00 to today 23:00, plates holding "van".
    const QDate today = QDateTime::currentDateTime().date();
    events->StartDatePicker->setDate(today.addDays(-1));
    events->StartTimePicker->setTime(QTime(0, 0));
    events->EndDatePicker->setDate(today);
    events->EndTimePicker->setTime(QTime(23, 0));
    page->PlateFilterEdit->setText("van");
    page->ResolutionCombo->setCurrentIndex(6);
    events->StartQueryAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return page->GetQueryResult() != nullptr; }))
        << (g_program->Boxes->Boxes.empty() ? "" : g_program->Boxes->Boxes.back().Text);
    ASSERT_TRUE(qztest::WaitServing([&] { return events->StartQueryAction->isEnabled(); }));
    TQZVirtualStringTree* list = page->AlarmEventsVST;
    ASSERT_GT(list->RootNode()->ChildCount(), 0);
    for (PVirtualNode node = list->GetFirst(); node; node = list->GetNext(node))
        EXPECT_EQ(list->Text(node, page->PlateColumn), "VAN666");
    EXPECT_NE(page->Chart->Caption().find("Filter for \"van\""), std::string::npos);
    QCoreApplication::processEvents();
    SavePicture(form, "license-plate-main-window");
}

TEST_F(TrafficProgramTest, AlarmEventsFaceCounterCountsAndComparesPartitions) {
    TMainForm* form = g_program->Form;
    form->AlarmEventsAction->trigger();
    TQZEventViewFrame* events = nullptr;
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return (events = form->findChild<TQZEventViewFrame*>()) && events->isVisible(); }));
    int tab = -1;
    for (int i = 0; i < events->ControlPages->count(); ++i)
        if (events->ControlPages->tabText(i) == "&Face Counter") tab = i;
    ASSERT_GE(tab, 0);
    auto* page = qobject_cast<TQZFaceCounterQueryFrame*>(events->Pages.at(size_t(tab)));
    ASSERT_TRUE(page) << "the event search's page, not the stand-in";
    page->ModeCombo->setCurrentIndex(TQZFaceCounterQueryFrame::fmSummary);
    events->ControlPages->setCurrentIndex(tab);
    events->RefreshSitesAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] { return events->SitesVST->currentItem() != nullptr; }));
    // The tree is filled again whenever the site reconnects, so the root is found afresh for each tick.
    auto tickRoot = [&] {
        PVirtualNode root = nullptr;
        if (!qztest::WaitServing([&] {
                root = page->DetectorsVST->RootNode()->FirstChild();
                return root && page->DetectorsVST->Text(root, 0) == "Face Counter detectors" &&
                       root->ChildCount() > 0;
            }))
            return false;
        page->DetectorsVST->DoUserCheck(root, csCheckedNormal);
        return true;
    };
    ASSERT_TRUE(tickRoot());

    // The last 24 hours at "1 hour".
    const QDateTime now = QDateTime::currentDateTime();
    events->StartDatePicker->setDate(now.addDays(-1).date());
    events->StartTimePicker->setTime(QTime(now.time().hour(), 0));
    events->EndDatePicker->setDate(now.date());
    events->EndTimePicker->setTime(QTime(now.time().hour(), 0));
    page->ResolutionCombo->setCurrentIndex(6);
    auto query = [&] {
        page->QueryResult = nullptr;
        events->StartQueryAction->trigger();
        return qztest::WaitServing([&] { return page->GetQueryResult() != nullptr; }) &&
               qztest::WaitServing([&] { return events->StartQueryAction->isEnabled(); });
    };
    ASSERT_TRUE(query()) << (g_program->Boxes->Boxes.empty() ? "" : g_program->Boxes->Boxes.back().Text);
    EXPECT_TRUE(g_program->Boxes->Boxes.empty()) << g_program->Boxes->Boxes.front().Text;
    const IQZEventQueryPtr result = page->GetQueryResult();
    int64_t expected = 0;
    for (const TQZTestAlarmQueryEvent& event : g_program->Faces.Events())
        if (event.Time >= result->GetStartTime() && event.Time <= result->GetEndTime() &&
            (event.DetectorID == kQZTestFaceTrackerID1 || event.DetectorID == kQZTestFaceTrackerID2))
            ++expected;
    EXPECT_GT(expected, 50);
    EXPECT_EQ(page->SummaryVSTGetText(0, 2), std::to_string(expected)) << "each tracker asked for once";
    EXPECT_EQ(page->SummaryAgeTimeChart->LegendTexts(),
              (std::vector<std::string>{"0-18", "18-30", "30-50", "50+"}));
    QCoreApplication::processEvents();
    SavePicture(form, "face-counter-main-window");

    // Partition compare: one series per partition.
    page->ModeCombo->setCurrentIndex(TQZFaceCounterQueryFrame::fmPartitionCompare);
    ASSERT_TRUE(tickRoot());
    ASSERT_TRUE(query()) << (g_program->Boxes->Boxes.empty() ? "" : g_program->Boxes->Boxes.back().Text);
    EXPECT_EQ(page->GenderSets[0].Line->SeriesCount(), 2);
    QCoreApplication::processEvents();
    SavePicture(page, "face-counter-partition-compare");
    EXPECT_TRUE(g_program->Boxes->Boxes.empty()) << g_program->Boxes->Boxes.front().Text;
}

// The installer's answer to a page left during the main window's mode change, read from the program's own
// display manager: a search page keeps its picture cache only while the window goes to Playback or stays in
// Alarm Events, and empties it for Live, System Configuration or when no mode change is under way.
TEST_F(TrafficProgramTest, TheInstalledPagesKeepTheirPictureCacheOnlyForPlaybackOrAlarmEvents) {
    auto* shell = dynamic_cast<TQZShellDisplayManager*>(g_program->Form->DisplayManager.get());
    ASSERT_TRUE(shell);
    SetCreateThumbnailPlaybackProc([](int32_t, int32_t) {
        auto playback = std::make_shared<thumbtest::Playback>();
        playback->Mode = thumbtest::Playback::TMode::Nothing;
        return playback;
    });
    TQZThumbnails::SetCreateImageSourceProc(
        [](TQZThumbnails&) { return std::make_unique<TQZThumbnailImageStandIn>(); });
    {
        TQZThumbnails thumbnails(nullptr, {}, nullptr, nullptr);
        auto* source = static_cast<TQZThumbnailImageStandIn*>(thumbnails.GetImageSource());
        const struct {
            TQZMainFormMode Target;
            bool Kept;
        } cases[] = {{mmNone, false},
                     {mmLive, false},
                     {mmPlayback, true},
                     {mmAlarmEvents, true},
                     {mmSystemConfiguration, false}};
        for (const auto& c : cases) {
            if (c.Target != mmNone) shell->Manager().BeginModeChange(c.Target);
            const int32_t clears = source->CacheClears;
            thumbnails.PageLeft();
            shell->Manager().EndModeChange();
            EXPECT_EQ(source->CacheClears, clears + (c.Kept ? 0 : 1)) << "going to mode " << int(c.Target);
        }
    }
    TQZThumbnails::SetCreateImageSourceProc(nullptr);
    SetCreateThumbnailPlaybackProc(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "traffic");
}
