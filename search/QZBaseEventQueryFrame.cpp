/*
 * Carries a query page from the date pickers to a drawn result. StartQuery widens the picked
 * interval to the grid of the selected resolution, checks it and hands it to the page's RunQuery;
 * SetQueryResult later stores the finished query, moves the selector to a resolution that fits and
 * draws the list before the chart. ResolutionChanged redraws only the chart from the stored
 * QueryResult. Code that moves the selector blocks its signals, so that ResolutionChanged does not
 * run in between.
 */
#include "search/QZBaseEventQueryFrame.h"

#include <QComboBox>
#include <QDate>
#include <QHeaderView>
#include <QLocale>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "shell/events/QZMainFormCommon.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

// Rows must stay in ascending width, because ChooseResolutionIndex walks forward to find a coarser
// one. The default and fallback indexes in the header are positions in this table, and the
// selector lists the rows in the same order.
const std::array<TQZEventQueryResolution, kResolutionCount> kEventQueryResolutions{{
    {"1 minute", 60000},
    {"2 minutes", 120000},
    {"5 minutes", 300000},
    {"10 minutes", 600000},
    {"15 minutes", 900000},
    {"30 minutes", 1800000},
    {"1 hour", 3600000},
    {"2 hours", 7200000},
    {"6 hours", 21600000},
    {"12 hours", 43200000},
    {"1 day", 86400000},
    {"2 days", 172800000},
    {"1 week", 604800000},
}};

namespace {
constexpr int64_t kMsPerDay = 86400000;
constexpr int kEventListAutoFitRowBaseEventQueryFrame = 1000; // the 1,001st row

// Floor modulo: local times before 1899 stay on the grid too.
int64_t FloorMod(int64_t value, int64_t step) {
    // The % operator keeps the sign of value, so a negative remainder is lifted by one step: -1
    // with step 60000 gives -1, then 59999.
    const int64_t m = value % step;
    return m < 0 ? m + step : m;
}

TFileTimeFields LocalFields(TUTCTime time) {
    return DecodeFileTime(UTCTimeToLocalFileTime(time));
}

std::string TwoDigits(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

// A Delphi-style month-and-day format ('mm"/"dd"/"'): "mm" month, "dd" day, quoted text as it stands.
std::string FormatMonthDay(const std::string& format, const TFileTimeFields& f) {
    std::string text;
    // The loop has no increment, since each branch moves i past what it consumed. For 7 March,
    // mm"/"dd gives "03", then "/", then "07"; a single m or d is copied as it stands.
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '"' || c == '\'') {
            const size_t close = format.find(c, i + 1);
            const size_t end = close == std::string::npos ? format.size() : close;
            text += format.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if ((c == 'm' || c == 'M') && i + 1 < format.size() && std::tolower(format[i + 1]) == 'm') {
            text += TwoDigits(f.Month);
            i += 2;
        } else if ((c == 'd' || c == 'D') && i + 1 < format.size() && std::tolower(format[i + 1]) == 'd') {
            text += TwoDigits(f.Day);
            i += 2;
        } else {
            text += c;
            ++i;
        }
    }
    return text;
}

std::string ShortTime(const TFileTimeFields& f) {
    return TwoDigits(f.Hour) + ":" + TwoDigits(f.Minute);
}

std::string ShortDateTime(TUTCTime time) {
    const TFileTimeFields f = LocalFields(time);
    const QString date = QLocale().toString(QDate(f.Year, f.Month, f.Day), QLocale::ShortFormat);
    return date.toStdString() + " " + ShortTime(f);
}

bool SameLocalDate(TUTCTime a, TUTCTime b) {
    const TFileTimeFields fa = LocalFields(a), fb = LocalFields(b);
    return fa.Year == fb.Year && fa.Month == fb.Month && fa.Day == fb.Day;
}

// The pickers' local date and time as milliseconds since 30 December 1899 00:00 local.
int64_t LocalMs(const IQZDateTimeControlsPtr& controls) {
    // A day fraction held in a double is often not an exact millisecond. Rounding to nearest
    // matters: 10:00 read as 9:59:59.999 would drop to 9:00 when rounded down to the hour.
    return int64_t(std::nearbyint(controls->GetDateTime() * double(kMsPerDay)));
}
void SetLocalMs(const IQZDateTimeControlsPtr& controls, int64_t ms) {
    controls->SetDateTime(double(ms) / double(kMsPerDay));
}
} // namespace

int64_t RoundLocalMsDown(int64_t localMs, int64_t step) {
    return localMs - FloorMod(localMs, step);
}

int64_t RoundLocalMsUp(int64_t localMs, int64_t step) {
    // Adding step - 1 first leaves a value already on the grid where it is: with step 60000, 60000
    // becomes 119999 and falls back to 60000, while 60001 becomes 120000 and stays.
    const int64_t t = localMs + step - 1;
    return t - FloorMod(t, step);
}

int ChooseResolutionIndex(int from, TUTCTime start, TUTCTime end) {
    int i = from;
    for (;;) {
        // The same count as in GetBucketCount. For 24 hours from index 0 the counts run 1441, 721,
        // 289, 145, 97, 49 and 25, so index 6 is returned. The index is used unchecked, so from
        // must be a valid row.
        const int64_t n = (end - start) / kEventQueryResolutions[size_t(i)].Width + 1;
        if (n <= kMaxChartBuckets || i == kResolutionCount - 1) return i;
        ++i;
    }
}

int32_t BucketIndex(TUTCTime time, TUTCTime start, TUTCTime end, int64_t width) {
    // Both ends belong to the interval. With one hour at 15 minutes, an event at exactly end gets
    // bucket 4, the fifth, which is why GetBucketCount adds one. The width test also keeps zero
    // out of the division.
    if (width <= 0 || time < start || time > end) return -1;
    return int32_t((time - start) / width);
}

std::string BucketLabel(TUTCTime start, TUTCTime end, int64_t width, int32_t bucket) {
    const TFileTimeFields f = LocalFields(start + int64_t(bucket) * width);
    std::string label;
    if (!SameLocalDate(start, end)) label = FormatMonthDay(GetShortMonthDayFormat(), f) + " ";
    return label + ShortTime(f);
}

std::string ChartIntervalCaption(const std::string& title, TUTCTime start, TUTCTime end) {
    return title + "\r\n" + ShortDateTime(start) + " - " + ShortDateTime(end);
}

TQZLineChart* NewEventLineChart() {
    auto* chart = new TQZLineChart;
    chart->SetDataAxisText("");
    chart->SetLabelAxisText("");
    return chart;
}

TQZBaseEventQueryFrame::TQZBaseEventQueryFrame(const std::string& caption, QWidget* parent)
    : TQZEventQueryPage(caption, parent) {}

void TQZBaseEventQueryFrame::StartQuery(const IQZDateTimeControlsPtr& startControls,
                                        const IQZDateTimeControlsPtr& endControls,
                                        const IQZSiteConnectionPtr& site,
                                        std::weak_ptr<IQZEventQueryReceiver> notifyWindow,
                                        int32_t cacheEventCount, bool compression, IQZEventQueryPtr& query) {
    query = nullptr;
    // 1. The resolution.
    int64_t r = 1;
    if (ResolutionCombo) {
        if (ResolutionCombo->currentIndex() < 0 || ResolutionCombo->currentIndex() >= kResolutionCount) {
            const QSignalBlocker block(ResolutionCombo);
            ResolutionCombo->setCurrentIndex(kFallbackResolutionIndex);
        }
        r = kEventQueryResolutions[size_t(ResolutionCombo->currentIndex())].Width;
    }
    // 2. Round on the local clock and write the values back.
    SetLocalMs(startControls, RoundLocalMsDown(LocalMs(startControls), r));
    // The end goes up where the start went down, so the picked span stays covered: 10:07 to 10:52
    // at 15 minutes becomes 10:00 to 11:00.
    SetLocalMs(endControls, RoundLocalMsUp(LocalMs(endControls), r));
    // The interval of the controls.
    TQZEventQueryParams params;
    params.StartTime = startControls->GetUTCDateTime();
    params.EndTime = endControls->GetUTCDateTime();
    // An interval that runs backwards or is too long is refused.
    if (params.EndTime < params.StartTime) throw EQZBaseEventQueryFrame("Invalid time interval");
    // Measured after the rounding: 39 days at "1 week" grow to at least 42 and are refused, while
    // exactly 40 days pass. A refused interval leaves the rounded times in the pickers.
    if (params.EndTime - params.StartTime > kMaxQueryInterval)
        throw EQZBaseEventQueryFrame("Too long time interval (max 40 days)");
    // Where the answer goes, and the cache and compression.
    params.Handle = std::move(notifyWindow);
    params.CacheEventCount = cacheEventCount;
    params.Compressed = compression;
    // A non-null query on return has its answer still to come, and the old result is cleared
    // through the page's own ClearResult. With null only the stored query is dropped. If RunQuery
    // throws, neither happens and the previous result stays.
    RunQuery(params, site, query);
    // 6. A page that answered at once keeps what it drew.
    if (query)
        ClearResult();
    else
        QueryResult = nullptr;
}

void TQZBaseEventQueryFrame::SetQueryResult(const IQZEventQueryPtr& query) {
    try {
        if (ResolutionCombo) {
            const int i = ResolutionCombo->currentIndex();
            // With a selector, a missing selection or a null query leaves the page untouched.
            // Without one, null is passed on, so ShowResult and ShowChart have to accept it.
            if (i < 0 || !query) return;
            const int chosen = ChooseResolutionIndex(std::min(i, kResolutionCount - 1), query->GetStartTime(),
                                                     query->GetEndTime());
            // Blocked because ResolutionChanged would draw from the old QueryResult, which is
            // replaced only below.
            const QSignalBlocker block(ResolutionCombo);
            ResolutionCombo->setCurrentIndex(chosen);
        }
        QueryResult = query;
        ShowResult(query);
        ShowChart(query);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZBaseEventQueryFrame::ResolutionChanged() {
    if (!ResolutionCombo) return;
    const int i = ResolutionCombo->currentIndex();
    if (i < 0 || !QueryResult) return;
    // The choice is treated as the finest allowed: picking "1 minute" for a 24-hour result ends on
    // "1 hour". The query is not sent again, and the event list stays, as it does not depend on
    // the resolution.
    const int chosen = ChooseResolutionIndex(i, QueryResult->GetStartTime(), QueryResult->GetEndTime());
    {
        // Without the block, correcting the selector would enter this method again and draw the
        // chart twice.
        const QSignalBlocker block(ResolutionCombo);
        ResolutionCombo->setCurrentIndex(chosen);
    }
    DebugPrintFmt("%d - %s", {chosen, std::string(kEventQueryResolutions[size_t(chosen)].Caption)});
    ShowChart(QueryResult);
}

void TQZBaseEventQueryFrame::CreateResolutionCombo() {
    QStringList captions;
    for (const TQZEventQueryResolution& row : kEventQueryResolutions)
        captions << QString::fromUtf8(row.Caption);
    // Pages that do not call this method keep ResolutionCombo null, which the methods here test
    // for.
    ResolutionCombo = AddComboBoxWithEvent(
        captions, [this](QObject*) { ResolutionChanged(); }, kDefaultResolutionIndex, 100, kComboSeparator);
    ResolutionCombo->setMaxVisibleItems(kResolutionCount);
}

int64_t TQZBaseEventQueryFrame::GetResolution() {
    if (!ResolutionCombo) throw EQZBaseEventQueryFrame("No resolution combo");
    const int i = ResolutionCombo->currentIndex();
    if (i < 0 || i >= kResolutionCount) throw EQZBaseEventQueryFrame("Invalid resolution index");
    return kEventQueryResolutions[size_t(i)].Width;
}

int32_t TQZBaseEventQueryFrame::GetBucketCount(const IQZEventQueryPtr& query) {
    if (query->GetEndTime() < query->GetStartTime()) throw EQZBaseEventQueryFrame("Invalid time");
    // One more than the whole widths in the interval: 24 hours at 1 hour give 25, the last for
    // events at exactly the end.
    return int32_t((query->GetEndTime() - query->GetStartTime()) / GetResolution() + 1);
}

int32_t TQZBaseEventQueryFrame::GetBucketIndex(const IQZEventQueryPtr& query, TUTCTime eventTime) {
    return BucketIndex(eventTime, query->GetStartTime(), query->GetEndTime(), GetResolution());
}

void TQZBaseEventQueryFrame::FillEventList(TQZVirtualStringTree* tree, const IQZEventQueryPtr& query) {
    tree->BeginUpdate();
    try {
        tree->Clear();
        DebugPrint("FillEventList begin");
        TQZEventListPtr list = query ? query->GetEventList() : nullptr;
        const std::vector<IQZEventPtr> events = list ? list->ValuesToArray() : std::vector<IQZEventPtr>{};
        const int32_t count = int32_t(events.size());
        // The rows go in as two batches: up to the 1,001st row, which the columns are fitted to, then the
        // rest.
        auto add = [&](int32_t from, int32_t to) {
            std::vector<std::any> items(size_t(to - from));
            for (int32_t i = from; i < to; ++i) {
                TEventVSTItem& item = items[size_t(i - from)].emplace<TEventVSTItem>();
                FillEventVSTItem(item, events[size_t(i)], false);
            }
            AddVSTNodes(tree, nullptr, std::move(items));
        };
        // With 1000 events head is 1000 and no fitting happens; with 1001 it is 1001 and the
        // second batch is empty; with 5000 the batches are 1001 and 3999, and only the first is in
        // the tree when the columns are fitted.
        const int32_t head = std::min(count, kEventListAutoFitRowBaseEventQueryFrame + 1);
        add(0, head);
        if (count > kEventListAutoFitRowBaseEventQueryFrame) {
            tree->header()->resizeSections(QHeaderView::ResizeToContents);
            ++AutoFitCount;
        }
        add(head, count);
        DebugPrintFmt("FillEventList end (%d events)", {count});
    } catch (...) {
        // BeginUpdate needs its EndUpdate on this path too, before the error goes on to the
        // caller.
        tree->EndUpdate();
        throw;
    }
    tree->EndUpdate();
}

IQZEventPtr EventOfRow(PVirtualNode node) {
    const TEventVSTItem* item = GetEventVSTItem(node);
    return item ? item->Event : nullptr;
}

void HideTreeColumn(TQZVirtualStringTree* tree, int column) {
    if (column >= tree->ColumnCount()) return;
    tree->Column(column).Options &= ~coVisible;
    tree->UpdateColumn(column);
}

bool SelectRowOfEvent(TQZVirtualStringTree* tree, const IQZEventPtr& event,
                      QAbstractItemView::ScrollHint hint, const std::vector<PVirtualNode>* nodes) {
    const auto select = [&](PVirtualNode node) {
        // Rows are matched by the event pointer, not by content, so event has to come from the
        // list that filled the tree.
        if (EventOfRow(node) != event) return false;
        tree->SetSelected(node, true);
        tree->SetFocusedNode(node);
        tree->scrollTo(tree->IndexOf(node), hint);
        return true;
    };
    if (nodes) return std::any_of(nodes->begin(), nodes->end(), select);
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
        if (select(node)) return true;
    return false;
}

QSplitter* TQZBaseEventQueryFrame::BuildQueryLayout(QWidget* left, QWidget* top, QWidget* bottom,
                                                    const TQZEventQueryLayout& layout) {
    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(top);
    right->addWidget(bottom);
    if (layout.TopStretch) right->setStretchFactor(0, layout.TopStretch);
    if (layout.BottomStretch) right->setStretchFactor(1, layout.BottomStretch);
    right->setChildrenCollapsible(layout.Collapsible);
    auto* main = new QSplitter(Qt::Horizontal);
    // Adding a widget to a splitter makes it the splitter's child, so left's parent is now main;
    // the object counter page relies on that to find this splitter.
    main->addWidget(left);
    main->addWidget(right);
    if (layout.LeftStretch) main->setStretchFactor(0, layout.LeftStretch);
    if (layout.RightStretch) main->setStretchFactor(1, layout.RightStretch);
    FrameLayout()->addWidget(main, 1);
    return right;
}

#include "moc_QZBaseEventQueryFrame.cpp"
