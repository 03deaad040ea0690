#pragma once
// "&Traffic": the operator ticks traffic detectors of the selected site and queries their events; the page
// lists the events and draws, per object category ("ObjectType"), the number of objects and their average
// speed per time bucket (two line charts) and over the whole interval (two pie charts). A server without the
// "Traffic" event query is asked for its per-bucket statistics instead ("PlaybackManager"
// "GetSpeedAndCountStatistics"), and the page draws that answer at once.
#include <QAction>

#include <array>
#include <string>
#include <vector>

#include "search/QZBaseEventQueryFrame.h"
#include "search/QZDetectorQueryTree.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZVirtualStringTree.h"

class QSplitter;
class TQZChart;
class TQZLineChart;
class TQZVirtualStringTree;

QZ_EXCEPTION_CLASS(EQZTrafficEvents, QZException)

// The detector classes the page lists (exact, case-sensitive).
inline constexpr std::array<const char*, 2> kTrafficDetectorClasses{"AlarmDetectorSpeedAndCount",
                                                                    "AlarmDetectorTraffic"};

using TQZTrafficVSTItem = TQZDetectorVSTItem;

// One object category while a result is evaluated. Count counts the events with a speed.
struct TQZTrafficCategory {
    std::string Name;
    int64_t Count = 0;
    double AverageSpeed = 0;
    std::vector<int32_t> BucketCounts;
    std::vector<double> BucketSpeeds;
    // The running mean: m := (c * m + s) / (c + 1), c := c + 1.
    void AddSpeed(double speed);
};

// One category of the statistics answer.
struct TQZCategoryItem {
    int32_t Ordinal = 0;
    std::string Name;
    int32_t DataIndex = 0;
    int64_t Total = 0;
    double AverageSpeed = 0;
};

// The summary buckets the statistics are asked for: 15 minutes each, at most 20 (wider when needed).
void TrafficSummaryBuckets(TUTCTime start, TUTCTime end, int32_t& count, int64_t& step);
// The count-weighted mean of a category's speed after a bucket: (speed * count + Total * AverageSpeed) /
// (Total + count); Total grows by count. With Total and count both 0 nothing changes.
void AddBucketToCategory(TQZCategoryItem& category, int64_t count, double speed);

class TQZSpeedAndCountEventsFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    explicit TQZSpeedAndCountEventsFrame(const std::string& caption, QWidget* parent = nullptr);

    void ShowResult(const IQZEventQueryPtr& query) override;
    void ShowChart(const IQZEventQueryPtr& query) override;
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void ClearResult() override;

    void DiagramsPanelResize();
    void ExportActionExecute();

    TQZVirtualStringTree* DetectorsVST = nullptr;
    TQZVirtualStringTree* AlarmEventsVST = nullptr;
    TQZLineChart* CountLineChart = nullptr;
    TQZLineChart* SpeedLineChart = nullptr;
    TQZChart* CountRoundChart = nullptr;
    TQZChart* SpeedRoundChart = nullptr;
    QSplitter* DiagramsPanel = nullptr;
    QSplitter* CountDiagramPanel = nullptr;
    QSplitter* SpeedDiagramPanel = nullptr;
    // The charts above the event list.
    QSplitter* ResultSplitter = nullptr;
    QAction* ExportAction = nullptr;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void QueryStatistics(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                         const TGUID& detectorID);
    void ShowCharts(bool visible);
    void RestoreChartsPanel();
};
