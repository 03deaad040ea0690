#pragma once
// The base of every query page of the Alarm Events mode. It rounds the query interval to the chosen chart
// resolution (on the local clock, so day buckets start at local midnight and week buckets on Saturday
// 00:00), refuses intervals over 40 days, keeps the finished query as the page's result, picks the
// finest resolution that gives at most 40 buckets, and fills event lists. Each page supplies the server
// query (RunQuery), its detector tree and the drawing of its result (ShowResult, ShowChart).
//
// Every page finds an event's bucket through BucketIndex: an event outside the query's interval gets none.
#include <QAbstractItemView>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/events/QZEventQueryFrames.h"
#include "uikit/QZVirtualStringTree.h"

class QComboBox;
class QSplitter;
class TQZLineChart;
class TQZVirtualStringTree;

QZ_EXCEPTION_CLASS(EQZBaseEventQueryFrame, QZException)

// The resolution table: caption and bucket width in milliseconds.
struct TQZEventQueryResolution {
    const char* Caption;
    int64_t Width;
};
inline constexpr int kResolutionCount = 13;
extern const std::array<TQZEventQueryResolution, kResolutionCount> kEventQueryResolutions;
inline constexpr int kDefaultResolutionIndex = 6;  // "1 hour", the selector's first choice
inline constexpr int kFallbackResolutionIndex = 4; // "15 minutes", taken for a selection outside the table
inline constexpr int kMaxChartBuckets = 40;
inline constexpr int64_t kMaxQueryInterval = 3456000000; // 40 days

// Rounds a local time (ms since 30 December 1899 00:00 local) down or up to a multiple of step.
int64_t RoundLocalMsDown(int64_t localMs, int64_t step);
int64_t RoundLocalMsUp(int64_t localMs, int64_t step);
// The first index from `from` on (towards coarser resolutions) whose bucket count over the interval is at
// most 40; the last index when none is.
int ChooseResolutionIndex(int from, TUTCTime start, TUTCTime end);
// The bucket of an event at `time`: (time - start) div width; -1 outside [start, end] or for a width <= 0.
int32_t BucketIndex(TUTCTime time, TUTCTime start, TUTCTime end, int64_t width);
// The labels of a time chart: the local time of start + k * width in the short time format, preceded by the
// short month-and-day format and a blank when start and end fall on different local dates.
std::string BucketLabel(TUTCTime start, TUTCTime end, int64_t width, int32_t bucket);

// The event behind an event-list row (nil for any other row).
IQZEventPtr EventOfRow(PVirtualNode node);
// Hides a column of tree (nothing for a column it does not have).
void HideTreeColumn(TQZVirtualStringTree* tree, int column);
// Selects, focuses and scrolls to (hint) the first row showing event, among nodes (nil: every row of tree);
// false when none shows it.
bool SelectRowOfEvent(TQZVirtualStringTree* tree, const IQZEventPtr& event,
                      QAbstractItemView::ScrollHint hint, const std::vector<PVirtualNode>* nodes = nullptr);
// A chart caption's interval: title, "\r\n", start, " - ", end (local short date and time).
std::string ChartIntervalCaption(const std::string& title, TUTCTime start, TUTCTime end);
// A time chart of the event pages: the caption names what is counted, so neither axis carries a title.
TQZLineChart* NewEventLineChart();

// What differs between the pages' common shape (a left pane beside a top pane over a bottom pane): the
// stretch factors of the splitters, and whether the top and bottom panes may be dragged shut. A stretch of 0
// leaves the pane at Qt's default.
struct TQZEventQueryLayout {
    int LeftStretch = 1;
    int RightStretch = 3;
    int TopStretch = 3;
    int BottomStretch = 1;
    bool Collapsible = true;
};

class TQZBaseEventQueryFrame : public TQZEventQueryPage {
    Q_OBJECT
  public:
    explicit TQZBaseEventQueryFrame(const std::string& caption, QWidget* parent = nullptr);

    void StartQuery(const IQZDateTimeControlsPtr& startControls, const IQZDateTimeControlsPtr& endControls,
                    const IQZSiteConnectionPtr& site, std::weak_ptr<IQZEventQueryReceiver> notifyWindow,
                    int32_t cacheEventCount, bool compression, IQZEventQueryPtr& query) override;
    void SetQueryResult(const IQZEventQueryPtr& query) override;
    IQZEventQueryPtr GetQueryResult() override { return QueryResult; }

    virtual void ResolutionChanged();
    virtual void CreateResolutionCombo();
    // "No resolution combo", "Invalid resolution index".
    virtual int64_t GetResolution();
    // "Invalid time" for a query that ends before it starts.
    virtual int32_t GetBucketCount(const IQZEventQueryPtr& query);
    virtual void ShowResult(const IQZEventQueryPtr&) {}
    virtual void ShowChart(const IQZEventQueryPtr&) {}
    // Empties the list and adds one row per event in list order; the header columns are auto-fitted once,
    // right after the 1,001st row.
    virtual void FillEventList(TQZVirtualStringTree* tree, const IQZEventQueryPtr& query);
    void ReloadSiteLists(const IQZSiteConnectionPtr&) override {}
    void ClearResult() override { QueryResult = nullptr; }

    // The bucket of an event of the kept interval at the current resolution (see BucketIndex).
    int32_t GetBucketIndex(const IQZEventQueryPtr& query, TUTCTime eventTime);
    // How often FillEventList auto-fitted the columns (tests).
    int32_t AutoFitCount = 0;

    IQZEventQueryPtr QueryResult;
    QComboBox* ResolutionCombo = nullptr;

  protected:
    // Lays the page out: `left` (the detectors) beside a vertical splitter of `top` (the result) over
    // `bottom` (the event list), filling the frame. Returns that right-hand splitter.
    QSplitter* BuildQueryLayout(QWidget* left, QWidget* top, QWidget* bottom,
                                const TQZEventQueryLayout& layout);

    // Starts the page's server query; a page that answered at once draws itself and leaves Query nil.
    virtual void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                          IQZEventQueryPtr& query) = 0;
};
