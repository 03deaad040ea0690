/*
 * Runs the traffic query and turns its outcome into an event list and four charts. RunQuery takes
 * one of two paths. With the "Traffic" command it hands back a query, which ShowResult lists and
 * ShowChart sorts into categories and time buckets. Without the command the query stays null and
 * QueryStatistics draws the buckets the server has already counted. Both paths fill the same
 * charts, clearing each one first, and both show them through ShowCharts, which queues a
 * correction of the splitter sizes.
 */
#include "search/QZSpeedAndCountEventsFrame.h"

#include <QFont>
#include <QHeaderView>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {
// In milliseconds, the unit of TUTCTime differences, so an interval can be divided by it directly.
constexpr int64_t kSummaryStepSpeedAndCountEventsFrame = 900000; // 15 minutes
// Twenty steps of 15 minutes cover 5 hours; a longer interval gets wider buckets, not more of
// them.
constexpr int32_t kSummaryMaxBucketsSpeedAndCountEventsFrame = 20;
// Counted from zero, so the tree needs at least seven columns before this one may be touched.
constexpr int kHiddenEventColumn = 6;
constexpr int kCollapsedChartsHeight = 100;

// The item at `index` of a per-bucket tree when it holds that kind; 0 otherwise (a short answer draws
// zeros, it is never read past).
int64_t Int64At(const IQZDataPtr& tree, int32_t index) {
    // BucketTrees leaves null in place of an unusable bucket, so a null tree is an ordinary input
    // here and reads as 0.
    if (!tree || index < 0 || index >= tree->GetCount()) return 0;
    switch (tree->GetDataTypeByIndex(index)) {
    case dtInt64:
        return tree->GetInt64ByIndex(index);
    case dtInteger:
        return tree->GetIntegerByIndex(index);
    default:
        return 0;
    }
}
// Integer items are widened, so a speed stored as the integer 50 reads as 50.0; Int64At, in
// contrast, does not round a double but gives 0.
double DoubleAt(const IQZDataPtr& tree, int32_t index) {
    if (!tree || index < 0 || index >= tree->GetCount()) return 0;
    switch (tree->GetDataTypeByIndex(index)) {
    case dtDouble:
        return tree->GetDoubleByIndex(index);
    case dtInt64:
        return double(tree->GetInt64ByIndex(index));
    case dtInteger:
        return double(tree->GetIntegerByIndex(index));
    default:
        return 0;
    }
}
// The nested per-bucket trees of a list.
std::vector<IQZDataPtr> BucketTrees(const IQZDataPtr& answer, const char* name) {
    std::vector<IQZDataPtr> trees;
    const IQZDataPtr list = FindQZData(answer, name);
    if (!list) return trees;
    // An item of another kind keeps its place as null. Skipping it would shift the later buckets,
    // and index x would no longer mean time bucket x.
    for (int32_t i = 0; i < list->GetCount(); ++i)
        trees.push_back(list->GetDataTypeByIndex(i) == dtQZData ? list->GetQZDataByIndex(i) : nullptr);
    return trees;
}
// A series of a line chart. The chart's own error (a sixteenth series) becomes the page's, which the
// operator is shown (the common error dialog only logs errors of the chart library).
int AddChartSeries(TQZLineChart* chart, const std::string& name) {
    try {
        return chart->AddSeries(name);
    } catch (const ERMChart& e) {
        throw EQZTrafficEvents(e.what());
    }
}
} // namespace

// The mean is taken with the old Count, so Count may grow only afterwards. Two speeds averaging 50
// followed by 80 give (2 * 50 + 80) / 3 = 60.
void TQZTrafficCategory::AddSpeed(double speed) {
    AverageSpeed = (double(Count) * AverageSpeed + speed) / double(Count + 1);
    ++Count;
}

// Whole quarters of an hour are counted and a remainder is dropped, so 50 minutes give 3 buckets.
// Above the maximum, k quarters are merged into one bucket: 8 hours are 32 quarters, k = (32 + 19)
// / 20 = 2, which gives 16 buckets of 30 minutes.
void TrafficSummaryBuckets(TUTCTime start, TUTCTime end, int32_t& count, int64_t& step) {
    int64_t n = (end - start) / kSummaryStepSpeedAndCountEventsFrame;
    step = kSummaryStepSpeedAndCountEventsFrame;
    if (n > kSummaryMaxBucketsSpeedAndCountEventsFrame) {
        const int64_t k =
            (n + kSummaryMaxBucketsSpeedAndCountEventsFrame - 1) / kSummaryMaxBucketsSpeedAndCountEventsFrame;
        // Rounded up so that the merged buckets still cover the quarters left over: 41 quarters
        // with k = 3 give 14 buckets, and the last one reaches past the end.
        n = (n + k - 1) / k;
        step = k * kSummaryStepSpeedAndCountEventsFrame;
    }
    count = int32_t(n);
}

// A bucket weighs as much as its count. Four objects at 50 followed by a bucket of one at 100 give
// (100 * 1 + 4 * 50) / 5 = 60.
void AddBucketToCategory(TQZCategoryItem& category, int64_t count, double speed) {
    // Without any object yet and none in the bucket there is no mean to take: the category keeps its 0.
    if (category.Total + count != 0)
        category.AverageSpeed = (speed * double(count) + double(category.Total) * category.AverageSpeed) /
                                double(category.Total + count);
    // Grows last, because the formula above needs the total from before this bucket.
    category.Total += count;
}

TQZSpeedAndCountEventsFrame::TQZSpeedAndCountEventsFrame(const std::string& caption, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent) {
    // The detectors on the left; the charts above the event list on the right.
    DetectorsVST = NewDetectorQueryTree("Traffic detectors");

    AlarmEventsVST = new TQZVirtualStringTree;
    InitAlarmEventsVST(AlarmEventsVST);
    // InitAlarmEventsVST decides which columns exist, so their number is checked before one is
    // hidden.
    if (AlarmEventsVST->ColumnCount() > kHiddenEventColumn) {
        AlarmEventsVST->Column(kHiddenEventColumn).Options &= ~coVisible;
        AlarmEventsVST->UpdateColumn(kHiddenEventColumn);
    }

    CountLineChart = NewEventLineChart();
    SpeedLineChart = NewEventLineChart();
    CountRoundChart = new TQZChart;
    CountRoundChart->SetCaption("Event count per category");
    SpeedRoundChart = new TQZChart;
    SpeedRoundChart->SetCaption("Avg. speed per category");
    for (TQZBaseChart* chart : std::initializer_list<TQZBaseChart*>{CountLineChart, SpeedLineChart,
                                                                    CountRoundChart, SpeedRoundChart}) {
        chart->SetShowLegend(true);
        chart->setMinimumSize(120, 80);
    }
    // The charts were made without a parent; addWidget makes the splitter their parent, and it
    // then deletes them.
    CountDiagramPanel = new QSplitter(Qt::Horizontal);
    CountDiagramPanel->addWidget(CountLineChart);
    CountDiagramPanel->addWidget(CountRoundChart);
    SpeedDiagramPanel = new QSplitter(Qt::Horizontal);
    SpeedDiagramPanel->addWidget(SpeedLineChart);
    SpeedDiagramPanel->addWidget(SpeedRoundChart);
    // Spare width is shared two to one in favour of the line charts.
    for (QSplitter* panel : {CountDiagramPanel, SpeedDiagramPanel}) {
        panel->setStretchFactor(0, 2);
        panel->setStretchFactor(1, 1);
    }
    DiagramsPanel = new QSplitter(Qt::Vertical);
    DiagramsPanel->addWidget(CountDiagramPanel);
    DiagramsPanel->addWidget(SpeedDiagramPanel);

    ResultSplitter = BuildQueryLayout(DetectorsVST, DiagramsPanel, AlarmEventsVST, {.Collapsible = false});
    // The page starts without charts, the same state that ClearResult returns to.
    ShowCharts(false);

    ExportAction = new QAction("Export", MainActionList);
    connect(ExportAction, &QAction::triggered, this, [this] { ExportActionExecute(); });
    AddActionButton(ExportAction, kButtonKeepHandler | kButtonSeparator);
    CreateResolutionCombo();
}

void TQZSpeedAndCountEventsFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    FillDetectorQueryTree(DetectorsVST, site,
                          {kTrafficDetectorClasses.begin(), kTrafficDetectorClasses.end()});
}

// There are three outcomes: an exception when nothing is ticked, a query for the caller to show,
// or a null query with the charts already drawn.
void TQZSpeedAndCountEventsFrame::RunQuery(const TQZEventQueryParams& params,
                                           const IQZSiteConnectionPtr& site, IQZEventQueryPtr& query) {
    // Set first, so that the statistics path and a thrown error both leave null behind; ShowChart
    // returns at once for null and does not disturb charts drawn here.
    query = nullptr;
    // The checked detectors; none is refused.
    const std::vector<TGUID> detectors = CheckedQueryDetectorIDs(DetectorsVST, false);
    if (detectors.empty()) throw EQZTrafficEvents("No detector has been selected.");
    // The query, through the traffic command when the server has it.
    auto manager = GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager");
    if (manager->IsCommandSupported("Traffic")) {
        manager->QueryTraffic(params, detectors, query);
        return;
    }
    // 3. The server's own statistics of the first detector, drawn at once.
    QueryStatistics(params, site, detectors.front());
}

// Covers one detector, while the traffic command takes the whole ticked list. The charts are not
// touched until the answer is known to hold categories, so a failed call or an empty answer leaves
// them as they were.
void TQZSpeedAndCountEventsFrame::QueryStatistics(const TQZEventQueryParams& params,
                                                  const IQZSiteConnectionPtr& site, const TGUID& detectorID) {
    // The buckets of the interval.
    int32_t n = 0;
    int64_t step = 0;
    TrafficSummaryBuckets(params.StartTime, params.EndTime, n, step);
    // The request.
    IQZDataPtr request = CreateQZData();
    request->SetUTCTime("StartTime", params.StartTime);
    request->SetUTCTime("EndTime", params.EndTime);
    request->SetInteger("MaxEventCount", INT32_MAX);
    request->SetInteger("SummaryCount", n);
    request->SetGUID("DetectorID", detectorID);
    const IQZDataPtr answer = site->CallComponentProc("PlaybackManager", "GetSpeedAndCountStatistics",
                                                      request, kQZComponentCallTimeout);
    // The categories of the answer; none: nothing was found.
    const IQZDataPtr indexes = FindQZData(answer, "CategoryIndexes");
    if (!indexes || indexes->GetCount() == 0) throw EQZTrafficEvents("Could not find any event.");
    std::vector<TQZCategoryItem> categories;
    // An entry's name is the category and its value is the category's position in the bucket
    // trees. If the third entry holds 5, its Ordinal is 2: item 5 of each bucket then feeds series
    // 2.
    for (int32_t i = 0; i < indexes->GetCount(); ++i) {
        TQZCategoryItem item;
        item.Ordinal = i;
        item.Name = indexes->GetName(i);
        item.DataIndex = int32_t(Int64At(indexes, i));
        categories.push_back(item);
    }
    // The counts and speeds of each bucket.
    const std::vector<IQZDataPtr> counts = BucketTrees(answer, "CategoryCount");
    const std::vector<IQZDataPtr> speeds = BucketTrees(answer, "CategorySpeeds");
    // The two totals go into the captions alone; the category figures are worked out from the
    // buckets. A total missing from the answer shows as 0.
    const int64_t totalCount = answer->Exists("TotalEventCount") ? answer->GetAsInt64("TotalEventCount") : 0;
    const double totalSpeed = answer->Exists("TotalAvgSpeed") ? answer->GetAsDouble("TotalAvgSpeed") : 0;
    const TUTCTime start = params.StartTime, end = params.EndTime;
    // The number of labels follows the buckets that came back, which need not be the n that was
    // asked for, so labels and values stay in step.
    auto label = [&](TQZLineChart* chart, int32_t buckets) {
        chart->SetLabelAxisRes(buckets);
        for (int32_t x = 0; x < buckets; ++x)
            chart->SetLabel(x, BucketLabel(start, end, step, x));
    };
    ShowCharts(true);
    // 5. The count line chart; each category's weighted mean follows its buckets.
    CountLineChart->ClearChart();
    CountLineChart->SetCaption(Format("Count Statistics\r\n(%d events)", {totalCount}));
    // The values are added below by Ordinal, so the series must be created on the cleared chart in
    // category order.
    for (TQZCategoryItem& category : categories)
        AddChartSeries(CountLineChart, category.Name);
    label(CountLineChart, int32_t(counts.size()));
    // This pass also builds Total and AverageSpeed, so it has to run before either pie chart is
    // filled.
    for (size_t x = 0; x < counts.size(); ++x)
        for (TQZCategoryItem& category : categories) {
            const int64_t count = Int64At(counts[x], category.DataIndex);
            // The speed list may be shorter than the count list; a bucket without a speed enters
            // the mean as 0.
            const double speed = x < speeds.size() ? DoubleAt(speeds[x], category.DataIndex) : 0;
            CountLineChart->AddValue(category.Ordinal, double(count));
            AddBucketToCategory(category, count, speed);
        }
    CountLineChart->Repaint();
    // The pie chart of the counts.
    CountRoundChart->ClearChart();
    for (const TQZCategoryItem& category : categories)
        CountRoundChart->AddValue(-1, category.Name, double(category.Total));
    CountRoundChart->Repaint();
    // The line chart of the speeds.
    SpeedLineChart->ClearChart();
    SpeedLineChart->SetCaption(Format("Speed Statistics\r\n(Average speed: %f)", {totalSpeed}));
    for (const TQZCategoryItem& category : categories)
        AddChartSeries(SpeedLineChart, category.Name);
    label(SpeedLineChart, int32_t(speeds.size()));
    for (const IQZDataPtr& bucket : speeds)
        for (const TQZCategoryItem& category : categories)
            SpeedLineChart->AddValue(category.Ordinal, DoubleAt(bucket, category.DataIndex));
    SpeedLineChart->Repaint();
    // The pie chart of the average speeds.
    SpeedRoundChart->ClearChart();
    for (const TQZCategoryItem& category : categories)
        SpeedRoundChart->AddValue(-1, category.Name, category.AverageSpeed);
    SpeedRoundChart->Repaint();
}

// The rows come from the base frame's QueryResult, not from the argument.
void TQZSpeedAndCountEventsFrame::ShowResult(const IQZEventQueryPtr&) {
    FillEventList(AlarmEventsVST, QueryResult);
}

// Evaluates the event list in one pass. An event can count towards the grand total, its category
// and its time bucket, and it may drop out after any of these stages.
void TQZSpeedAndCountEventsFrame::ShowChart(const IQZEventQueryPtr& query) {
    if (!query) return;
    // The buckets of the query's interval.
    const int32_t n = GetBucketCount(query);
    // The same r has to go to BucketIndex and BucketLabel, otherwise a value would stand under the
    // wrong time label.
    const int64_t r = GetResolution();
    const TUTCTime start = query->GetStartTime(), end = query->GetEndTime();
    // The categories counted from the event list.
    std::vector<TQZTrafficCategory> categories;
    TQZTrafficCategory total;
    TQZEventListPtr list = query->GetEventList();
    for (const IQZEventPtr& event : list ? list->ValuesToArray() : std::vector<IQZEventPtr>{}) {
        const IQZDataPtr info = event ? event->GetEventInfo() : nullptr;
        if (!info) continue;
        const bool hasType = info->Exists("ObjectType");
        const std::string type = hasType ? info->GetAsString("ObjectType") : "";
        // A missing speed is turned into NAN so that the one check for a finite number covers both
        // a missing and an unusable value.
        const double speed = info->Exists("SpeedKmPerH") ? info->GetAsDouble("SpeedKmPerH") : NAN;
        // A speed that is not a number would spoil every mean it joins: it counts as none.
        const bool hasSpeed = std::isfinite(speed);
        // Events without an object type are included here, so the captions can show more events
        // than the categories add up to.
        if (hasSpeed) total.AddSpeed(speed);
        // An event with a type but no speed still creates its category below, which then appears
        // in the charts with zeros.
        if (!hasType) continue;
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const TQZTrafficCategory& c) { return c.Name == type; });
        if (found == categories.end()) {
            TQZTrafficCategory category;
            category.Name = type;
            category.BucketCounts.assign(size_t(n), 0);
            category.BucketSpeeds.assign(size_t(n), 0);
            categories.push_back(std::move(category));
            // push_back may move the vector's elements, which makes the old iterator invalid.
            found = categories.end() - 1;
        }
        if (!hasSpeed) continue;
        // Comes before the bucket check, so an event outside the interval counts in the pie charts
        // but not in the line charts.
        found->AddSpeed(speed);
        const int32_t b = BucketIndex(event->GetEventTime(), start, end, r);
        if (b < 0 || b >= n) continue; // outside the interval: listed, not charted
        int32_t& count = found->BucketCounts[size_t(b)];
        double& mean = found->BucketSpeeds[size_t(b)];
        // The running mean again, for one bucket and with the old count: one speed of 40 followed
        // by 60 gives 50.
        mean = (double(count) * mean + speed) / double(count + 1);
        ++count;
    }
    // The charts shown and labelled.
    ShowCharts(true);
    auto labels = [&](TQZLineChart* chart) {
        chart->SetLabelAxisRes(n);
        for (int32_t k = 0; k < n; ++k)
            chart->SetLabel(k, BucketLabel(start, end, r, k));
    };
    CountLineChart->ClearChart();
    CountLineChart->SetCaption(Format("Count Statistics\r\n(%d events)", {total.Count}));
    for (const TQZTrafficCategory& category : categories) {
        // Uses the index the chart returns, whereas QueryStatistics relies on the order in which
        // the series were added.
        const int series = AddChartSeries(CountLineChart, category.Name);
        for (int32_t count : category.BucketCounts)
            CountLineChart->AddValue(series, double(count));
    }
    labels(CountLineChart);
    CountLineChart->Repaint();
    CountRoundChart->ClearChart();
    for (const TQZTrafficCategory& category : categories)
        CountRoundChart->AddValue(-1, category.Name, double(category.Count));
    CountRoundChart->Repaint();
    SpeedLineChart->ClearChart();
    SpeedLineChart->SetCaption(Format("Speed Statistics\r\n(Average speed: %f)", {total.AverageSpeed}));
    for (const TQZTrafficCategory& category : categories) {
        const int series = AddChartSeries(SpeedLineChart, category.Name);
        for (double speed : category.BucketSpeeds)
            SpeedLineChart->AddValue(series, speed);
    }
    labels(SpeedLineChart);
    SpeedLineChart->Repaint();
    SpeedRoundChart->ClearChart();
    for (const TQZTrafficCategory& category : categories)
        SpeedRoundChart->AddValue(-1, category.Name, category.AverageSpeed);
    SpeedRoundChart->Repaint();
}

// The charts are just hidden and keep their old contents; the next drawing clears them.
void TQZSpeedAndCountEventsFrame::ClearResult() {
    TQZBaseEventQueryFrame::ClearResult();
    AlarmEventsVST->Clear();
    ShowCharts(false);
}

// Hiding takes effect at once. When showing, the size correction is queued, and Qt drops the
// queued call if the frame is destroyed first.
void TQZSpeedAndCountEventsFrame::ShowCharts(bool visible) {
    // The four charts go as one panel: a nested splitter whose widgets are all hidden would shrink to nothing
    // for good.
    DiagramsPanel->setVisible(visible);
    // After the splitters have taken the shown charts into their layout.
    if (visible)
        QMetaObject::invokeMethod(
            this, [this] { RestoreChartsPanel(); }, Qt::QueuedConnection);
}

// Works only on a charts panel that holds less than half the height, so a larger share set by the
// operator stays. With a height of 600 and charts at 100, the sizes become 450 and 150.
void TQZSpeedAndCountEventsFrame::RestoreChartsPanel() {
    // Charts hidden while the page was laid out leave their panel small: shown, they take three quarters.
    const QList<int> sizes = ResultSplitter->sizes();
    const int height = ResultSplitter->height();
    // isVisibleTo asks whether the panel would show if the page did, so the test also works while
    // the page itself is hidden.
    if (!DiagramsPanel->isVisibleTo(this) || sizes.size() != 2 || sizes[0] >= height / 2 ||
        height < 2 * kCollapsedChartsHeight)
        return;
    // The second part is the remainder, not a quarter, so that both add up to the height: 601
    // splits into 450 and 151.
    ResultSplitter->setSizes({height * 3 / 4, height - height * 3 / 4});
    DiagramsPanelResize();
}

// A height of 403 gives 199 above and 204 below; the limits at 0 keep a tiny panel from producing
// negative sizes.
void TQZSpeedAndCountEventsFrame::DiagramsPanelResize() {
    // The line charts start at the left edge; the count charts take the upper half less 2 pixels.
    const int height = DiagramsPanel->height();
    const int upper = std::max(0, height / 2 - 2);
    DiagramsPanel->setSizes({upper, std::max(0, height - upper)});
}

// RestoreChartsPanel often returns early without setting the chart rows, so they are set again
// here in any case.
void TQZSpeedAndCountEventsFrame::resizeEvent(QResizeEvent* event) {
    TQZBaseEventQueryFrame::resizeEvent(event);
    RestoreChartsPanel();
    DiagramsPanelResize();
}

// Exports the rows of the event list; the charts are not passed on.
void TQZSpeedAndCountEventsFrame::ExportActionExecute() {
    ExportList(AlarmEventsVST, nullptr, this);
}

#include "moc_QZSpeedAndCountEventsFrame.cpp"
