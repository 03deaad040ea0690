/*
 * Shows counter events in three linked views: a list, charts and a thumbnail browser. The shared
 * base fills the list when a result arrives, builds the browser, and hands it the events only once
 * its tab is open; until then PendingSource holds them. A choice in the list or in the browser is
 * carried to the other through the event's index in the result list. The two derived pages add
 * their server query and count the same events into time buckets for their charts.
 */
#include "search/QZCounterQueryFrames.h"

#include <QComboBox>
#include <QHeaderView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/QZDataRead.h"
#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientEventQueryManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

namespace {
// Must match the order of the tabs and of the pages in the constructor: Diagram is 0, Thumbnails
// 1.
constexpr int kThumbnailTabCounterQueryFrames = 1;
constexpr int32_t kCodeIn = 10, kCodeOut = 11;

void LabelChart(TQZLineChart* chart, int32_t n, TUTCTime start, TUTCTime end, int64_t r) {
    chart->SetLabelAxisRes(n);
    for (int32_t k = 0; k < n; ++k)
        chart->SetLabel(k, BucketLabel(start, end, r, k));
}
} // namespace

std::string ObjectCounterCodeName(int32_t code) {
    static const char* const kNames[] = {
        "Person entered",       "Person left",       "Vehicle entered", "Vehicle left",
        "Small object entered", "Small object left", "Other entered",   "Other left"};
    // The range test guards the array index, so kNames has to keep one name per code in code
    // order; kCounterFirstCode + 2 gives "Vehicle entered".
    if (code < kCounterFirstCode || code > kCounterLastCode) return {};
    return kNames[code - kCounterFirstCode];
}

TQZCounterQueryFrame::TQZCounterQueryFrame(const std::string& caption, const std::string& detectorClass,
                                           const std::string& rootText, QWidget* parent)
    : TQZBaseEventQueryFrame(caption, parent), m_detectorClass(detectorClass) {
    DetectorsVST = NewDetectorQueryTree(rootText);

    AlarmEventsVST = new TQZVirtualStringTree;
    InitAlarmEventsVST(AlarmEventsVST);
    // The pressed signal comes from the mouse alone, so a row selected by SelectEventRow does not
    // send the choice back to the browser.
    connect(AlarmEventsVST, &QAbstractItemView::pressed, this,
            [this](const QModelIndex& index) { AlarmEventsVSTMouseDown(AlarmEventsVST->NodeOf(index)); });

    ThumbnailScreenPanel = new TQZScreenPanel;
    EmptyPanel = std::make_unique<TQZEmptyThumbnailPanel>(ThumbnailScreenPanel);
    DiagramPage = new QWidget;
    (new QVBoxLayout(DiagramPage))->setContentsMargins(0, 0, 0, 0);
    ThumbnailsPage = new QWidget;
    auto* thumbLayout = new QVBoxLayout(ThumbnailsPage);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->addWidget(ThumbnailScreenPanel);
    PageList = new QStackedWidget;
    PageList->addWidget(DiagramPage);
    PageList->addWidget(ThumbnailsPage);
    TabBar = new QTabBar;
    TabBar->addTab("Diagram");
    TabBar->addTab("Thumbnails");
    // Connected after the tabs are added, because the first addTab already changes the current
    // index. The page is switched before TabBarTabSelected, which may load the browser.
    connect(TabBar, &QTabBar::currentChanged, this, [this](int index) {
        PageList->setCurrentIndex(index);
        TabBarTabSelected();
    });

    auto* result = new QWidget;
    auto* resultLayout = new QVBoxLayout(result);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);
    resultLayout->addWidget(TabBar);
    resultLayout->addWidget(PageList, 1);
    BuildQueryLayout(DetectorsVST, result, AlarmEventsVST, {});

    ExportAction = new QAction("Export", MainActionList);
    connect(ExportAction, &QAction::triggered, this, [this] { ExportActionExecute(); });
    AddActionButton(ExportAction, kButtonKeepHandler | kButtonSeparator);
    CreateResolutionCombo();
    TabBar->setCurrentIndex(0);
}

TQZCounterQueryFrame::~TQZCounterQueryFrame() {
    // Both use ThumbnailScreenPanel, a child widget that Qt deletes later, in the QWidget
    // destructor, so they have to go first, the browser before the placeholder.
    Thumbnails.reset();
    EmptyPanel.reset();
}

void TQZCounterQueryFrame::FillDetectorTree(const IQZSiteConnectionPtr& site) {
    FillDetectorQueryTree(DetectorsVST, site, {m_detectorClass});
}

void TQZCounterQueryFrame::ShowResult(const IQZEventQueryPtr& query) {
    if (!query) return;
    FillEventList(AlarmEventsVST, query);
    // The old browser and the placeholder must leave ThumbnailScreenPanel before a new browser is
    // built on it; ClearResult removes the browser and then restores the placeholder.
    Thumbnails.reset();
    EmptyPanel->Release();
    PendingSource = query->GetEventList();
    TQZDirectX* directX = QZDirectXManager ? QZDirectXManager->Primary : nullptr;
    Thumbnails = std::make_unique<TQZThumbnails>(
        directX, [this](int32_t index) { SelectEventRow(index); }, nullptr, ThumbnailScreenPanel);
    // If the Thumbnails tab is already open, no tab change will follow, so the list is handed over
    // now.
    TabBarTabSelected();
}

void TQZCounterQueryFrame::TabBarTabSelected() {
    // Loads the browser at most once per result: with Diagram open nothing happens, the first
    // switch to Thumbnails passes the list on, and later switches find PendingSource null.
    if (Thumbnails && PendingSource && TabBar->currentIndex() == kThumbnailTabCounterQueryFrames) {
        Thumbnails->SetSource(PendingSource);
        PendingSource = nullptr;
    }
}

void TQZCounterQueryFrame::AlarmEventsVSTMouseDown(PVirtualNode node) {
    if (!Thumbnails) return;
    // The browser numbers the events of the result list; a row is mapped through its event.
    const IQZEventPtr event = EventOfRow(node);
    TQZEventListPtr list = QueryResult ? QueryResult->GetEventList() : nullptr;
    // A row without an event, or a page without a result, passes -1.
    Thumbnails->SelectEvent(event && list ? list->IndexOfValue(event) : -1);
}

void TQZCounterQueryFrame::SelectEventRow(int32_t index) {
    TQZEventListPtr list = QueryResult ? QueryResult->GetEventList() : nullptr;
    // The index comes from the browser and counts in the result list, not in tree rows, so the
    // event is looked up first and its row found through it.
    if (!list || index < 0 || index >= list->GetCount()) return;
    const IQZEventPtr event = list->GetValue(index);
    SelectRowOfEvent(AlarmEventsVST, event, QAbstractItemView::EnsureVisible);
}

void TQZCounterQueryFrame::ClearResult() {
    TQZBaseEventQueryFrame::ClearResult();
    AlarmEventsVST->Clear();
    ShowCharts(false);
    PendingSource = nullptr;
    Thumbnails.reset();
    EmptyPanel->Restore();
}

void TQZCounterQueryFrame::DoDeactivate() {
    TQZBaseEventQueryFrame::DoDeactivate();
    // A list still waiting for its tab is dropped when the page is left; ShowResult is what sets
    // it again. The browser itself is kept.
    PendingSource = nullptr;
    if (Thumbnails) Thumbnails->PageLeft();
}

void TQZCounterQueryFrame::ExportActionExecute() {
    ExportList(AlarmEventsVST, nullptr, this);
}

// ---- People counter

TQZPeopleCounterQueryFrame::TQZPeopleCounterQueryFrame(const std::string& caption, QWidget* parent)
    : TQZCounterQueryFrame(caption, "AlarmDetectorPeopleCounter", "People Counter detectors", parent) {
    HideTreeColumn(AlarmEventsVST, 6);
    HideTreeColumn(AlarmEventsVST, 5);
    // Read before AddColumn, so it is the index the new column will get.
    TrackIDColumn = AlarmEventsVST->ColumnCount();
    AlarmEventsVST->AddColumn({"Track ID", 80, 50, kDefaultColumnOptions, 0x00FFFFFF});
    // The shared handler is copied before it is replaced and captured by value; the new one
    // answers for the Track ID column and passes the others on, so they keep their text.
    auto shared = AlarmEventsVST->OnGetText;
    AlarmEventsVST->OnGetText = [this, shared](TQZVirtualStringTree* tree, PVirtualNode node, int column,
                                               std::string& text) {
        if (column == TrackIDColumn)
            text = TrackIDText(node);
        else if (shared)
            shared(tree, node, column, text);
    };
    Chart = NewEventLineChart();
    Chart->SetShowLegend(true);
    Chart->setMinimumSize(120, 80);
    DiagramPage->layout()->addWidget(Chart);
    // Index 1 is what ShowChart tests for "In and out". Changing the mode redraws the stored
    // result without a new query.
    ModeCombo = AddComboBoxWithEvent(
        {"Average", "In and out"},
        [this](QObject*) {
            if (QueryResult) ShowChart(QueryResult);
        },
        0, 150, kComboSeparator);
    // Called here and not in the base constructor, where Chart does not exist yet. The diagram
    // stays hidden until ShowChart has a result.
    ShowCharts(false);
}

std::string TQZPeopleCounterQueryFrame::TrackIDText(PVirtualNode node) {
    const IQZEventPtr event = EventOfRow(node);
    const IQZDataPtr info = event ? event->GetEventInfo() : nullptr;
    const IQZDataPtr ids = FindQZData(info, "FigureIDs");
    // Only the first ID is shown, in either integer width; an empty list or another type leaves
    // the cell blank.
    if (!ids || ids->GetCount() == 0) return {};
    switch (ids->GetDataTypeByIndex(0)) {
    case dtInt64:
        return std::to_string(ids->GetInt64ByIndex(0));
    case dtInteger:
        return std::to_string(ids->GetIntegerByIndex(0));
    default:
        return {};
    }
}

void TQZPeopleCounterQueryFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                          IQZEventQueryPtr& query) {
    query = nullptr;
    const std::vector<TGUID> detectors = CheckedQueryDetectorIDs(DetectorsVST, true);
    if (detectors.empty()) throw EQZPeopleCounterEvents("No detector has been selected.");
    GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager")
        ->QueryPeopleCounter(params, detectors, query);
}

void TQZPeopleCounterQueryFrame::ShowCharts(bool visible) {
    Chart->setVisible(visible);
}

void TQZPeopleCounterQueryFrame::ShowChart(const IQZEventQueryPtr& query) {
    if (!query) return;
    const int32_t n = GetBucketCount(query);
    const int64_t r = GetResolution();
    const TUTCTime start = query->GetStartTime(), end = query->GetEndTime();
    // The max keeps a negative count from turning into a huge size; in and out are declared after
    // all because they take its size.
    std::vector<int32_t> all(size_t(std::max(n, 0))), in(all.size()), out(all.size());
    int64_t inTotal = 0, outTotal = 0, events = 0;
    TQZEventListPtr list = query->GetEventList();
    for (const IQZEventPtr& event : list ? list->ValuesToArray() : std::vector<IQZEventPtr>{}) {
        if (!event) continue;
        ++events;
        const int32_t code = event->GetEventCode();
        // Totals are taken before the bucket test, so the caption also counts events outside the
        // interval that the lines leave out.
        if (code == kCodeIn) ++inTotal;
        if (code == kCodeOut) ++outTotal;
        const int32_t b = BucketIndex(event->GetEventTime(), start, end, r);
        if (b < 0 || b >= n) continue; // outside the interval: listed, not charted
        ++all[size_t(b)];
        if (code == kCodeIn) ++in[size_t(b)];
        if (code == kCodeOut) ++out[size_t(b)];
    }
    const bool inAndOut = ModeCombo->currentIndex() == 1;
    Chart->ClearChart();
    std::string title = Format("People Counter Statistics (%d events)", {events});
    if (inAndOut && events > 0) title += "\r\n" + Format("In: %d - Out: %d", {inTotal, outTotal});
    Chart->SetCaption(ChartIntervalCaption(title, start, end));
    if (inAndOut) {
        const int inSeries = Chart->AddSeries("In");
        const int outSeries = Chart->AddSeries("Out");
        for (size_t b = 0; b < all.size(); ++b) {
            Chart->AddValue(inSeries, double(in[b]));
            Chart->AddValue(outSeries, double(out[b]));
        }
    } else {
        const int series = Chart->AddSeries("Average");
        // Half the events of the bucket, as a visitor who comes and goes leaves one in and one
        // out: 5 in and 3 out give 4. The division is in double, so 7 events give 3.5. Events with
        // other codes count here too.
        for (int32_t count : all)
            Chart->AddValue(series, double(count) / 2);
    }
    LabelChart(Chart, n, start, end, r);
    ShowCharts(true);
    Chart->Repaint();
}

// ---- Object counter

TQZObjectCounterQueryFrame::TQZObjectCounterQueryFrame(const std::string& caption, QWidget* parent)
    : TQZCounterQueryFrame(caption, "AlarmDetectorObjectCounter", "Object Counter detectors", parent) {
    HideTreeColumn(AlarmEventsVST, 6);
    EventTypeVST = new TQZVirtualStringTree;
    EventTypeVST->AddColumn({"Event type", 160, 10, kDefaultColumnOptions, 0x00FFFFFF});
    EventTypeVST->SetHeaderVisible(true);
    // Each row's record is one int32_t, the event code. The node insertion below, OnGetText and
    // CheckedCodes must all use this same type.
    InitVirtualTree(EventTypeVST, int(sizeof(int32_t)));
    EventTypeVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int, std::string& text) {
        const int32_t* code = GetVSTRecord<int32_t>(node);
        text = code ? ObjectCounterCodeName(*code) : "";
    };
    for (int32_t code = kCounterFirstCode; code <= kCounterLastCode; ++code)
        InsertVSTCheckNode(EventTypeVST, false, nullptr, amAddChildLast, code);
    // The kinds under the detectors.
    if (auto* main = qobject_cast<QSplitter*>(DetectorsVST->parentWidget())) {
        // The base constructor put DetectorsVST straight into the main splitter. A new vertical
        // splitter takes the first place there, and adding the tree to it moves the tree out of
        // main.
        auto* left = new QSplitter(Qt::Vertical);
        main->insertWidget(0, left);
        left->addWidget(DetectorsVST);
        left->addWidget(EventTypeVST);
    }
    LineChart = NewEventLineChart();
    RoundChart = new TQZChart;
    RoundChart->SetCaption("Object counter event types");
    auto* charts = new QSplitter(Qt::Horizontal);
    for (TQZBaseChart* chart : std::initializer_list<TQZBaseChart*>{LineChart, RoundChart}) {
        chart->SetShowLegend(true);
        chart->setMinimumSize(120, 80);
        charts->addWidget(chart);
    }
    charts->setStretchFactor(0, 2);
    charts->setStretchFactor(1, 1);
    DiagramPage->layout()->addWidget(charts);
    ShowCharts(false);
}

std::vector<int32_t> TQZObjectCounterQueryFrame::CheckedCodes() {
    std::vector<int32_t> codes;
    for (PVirtualNode node = EventTypeVST->GetFirst(); node; node = EventTypeVST->GetNext(node))
        if (const int32_t* code = GetVSTRecord<int32_t>(node); code && node->CheckState == csCheckedNormal)
            codes.push_back(*code);
    return codes;
}

void TQZObjectCounterQueryFrame::RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                          IQZEventQueryPtr& query) {
    query = nullptr;
    const std::vector<TGUID> detectors = CheckedQueryDetectorIDs(DetectorsVST, true);
    if (detectors.empty()) throw EQZObjectCounterEvents("No detector has been selected.");
    const std::vector<int32_t> codes = CheckedCodes();
    // Both selections are checked before the request, detectors first, so with nothing chosen the
    // user reads about the detectors.
    if (codes.empty()) throw EQZObjectCounterEvents("No event type has been selected.");
    GetSiteComponentAs<TQZClientEventQueryManager>(site, "EventQueryManager")
        ->QueryObjectCounter(params, detectors, codes, query);
}

void TQZObjectCounterQueryFrame::ShowCharts(bool visible) {
    LineChart->setVisible(visible);
    RoundChart->setVisible(visible);
}

void TQZObjectCounterQueryFrame::ShowChart(const IQZEventQueryPtr& query) {
    if (!query) return;
    const int32_t n = GetBucketCount(query);
    const int64_t r = GetResolution();
    const TUTCTime start = query->GetStartTime(), end = query->GetEndTime();
    struct TKind {
        // Includes events of the kind outside the interval; Buckets holds only the charted ones.
        int64_t Count = 0;
        std::vector<int32_t> Buckets;
    };
    const size_t kinds = size_t(kCounterLastCode - kCounterFirstCode + 1);
    std::vector<TKind> perCode(kinds);
    TKind overall;
    overall.Buckets.assign(size_t(std::max(n, 0)), 0);
    for (TKind& kind : perCode)
        kind.Buckets.assign(overall.Buckets.size(), 0);
    TQZEventListPtr list = query->GetEventList();
    for (const IQZEventPtr& event : list ? list->ValuesToArray() : std::vector<IQZEventPtr>{}) {
        if (!event) continue;
        // The caption's total includes events whose code is outside the known range, which get no
        // series.
        ++overall.Count;
        const int32_t code = event->GetEventCode();
        if (code < kCounterFirstCode || code > kCounterLastCode) continue;
        TKind& kind = perCode[size_t(code - kCounterFirstCode)];
        ++kind.Count;
        const int32_t b = BucketIndex(event->GetEventTime(), start, end, r);
        if (b < 0 || b >= n) continue;
        ++kind.Buckets[size_t(b)];
        ++overall.Buckets[size_t(b)];
    }
    LineChart->ClearChart();
    LineChart->SetCaption(
        ChartIntervalCaption(Format("Object Counter Statistics (%d events)", {overall.Count}), start, end));
    LabelChart(LineChart, n, start, end, r);
    RoundChart->ClearChart();
    for (size_t i = 0; i < kinds; ++i) {
        const TKind& kind = perCode[i];
        // A kind with no event gets no entry in either chart. One whose events all lie outside the
        // interval still gets a line of zeros.
        if (kind.Count <= 0) continue;
        const std::string name = ObjectCounterCodeName(kCounterFirstCode + int32_t(i));
        const int series = LineChart->AddSeries(name);
        int64_t sum = 0;
        for (int32_t count : kind.Buckets) {
            LineChart->AddValue(series, double(count));
            sum += count;
        }
        // The sum of the buckets, not Count, so the round chart agrees with the lines: of 5 events
        // with 1 outside the interval, 4 are shown.
        RoundChart->AddValue(-1, name, double(sum));
    }
    ShowCharts(true);
    LineChart->Repaint();
    RoundChart->Repaint();
}

#include "moc_QZCounterQueryFrames.cpp"
