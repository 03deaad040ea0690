#pragma once
// "&Events": the operator ticks alarm detectors of the selected site (by camera, device and system) and
// queries the alarm events of an interval. The page lists the events, counts them per filter (alarm state,
// type, category), draws the shown events per time bucket and shows their pictures in the event-image
// browser. Ticking a filter after a query re-filters the kept result without a server call. A server without
// the "AllEvents" query is asked for "PlaybackManager" "GetEventsBetweenTimes" instead (at most one day).
//
// Row and thumbnail selection are kept in step through the shown-event list: the browser's index is the
// position in that list, never the row's index among all rows, so a filter cannot make them drift apart.
#include <QAction>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "search/QZAlarmEventList.h"
#include "search/QZBaseEventQueryFrame.h"
#include "search/QZThumbnails.h"
#include "uikit/QZVirtualStringTree.h"

class QSplitter;
class QStackedWidget;
class QTabBar;
class QCheckBox;
class TQZLineChart;
class TQZScreenPanel;

QZ_EXCEPTION_CLASS(EQZAlarmQuery, QZException)

// The detector tree's rows are TAlarmQueryVSTItem (shell): kinds 1 site, 2 category, 3 camera group,
// 4 device, 5 camera, 6 detector.
// A row of the filter tree.
struct TQZEventFilterTypeVSTItem {
    uint8_t FilterIndex = 0;
    std::string Caption;
    int32_t Count = 0;
};

// The filter indexes.
enum TQZEventFilter : int {
    efAll,
    efAlarmState,
    efAlarm,
    efNonAlarm,
    efType,
    efSignal,
    efEvent,
    efRestore,
    efCategory,
    efNormal,
    efTechnical,
    efCount
};
// Which filters an event matches: its alarm state, its type (none for an unknown type) and its category.
void MatchEventFilters(const IQZEventPtr& event, int& alarmState, int& type, int& category);
// The list's tag of a row: the filters an event matches, packed (see MatchEventFilters); kEventFilterTags
// tags in all.
uint8_t EventFilterTag(IQZEvent& event);
inline constexpr int kEventFilterTags = 24;
// Which tags the selected filters (by filter index) show.
std::vector<uint8_t> ShownEventFilterTags(const std::array<bool, efCount>& selected);

// The fallback's summary buckets: quarter hours, at most 20 (a whole number of quarter hours each).
void AlarmSummaryBuckets(TUTCTime start, TUTCTime end, int32_t& count, int64_t& step);

class TQZAlarmQueryFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmQueryFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZAlarmQueryFrame() override;

    void DoDeactivate() override;
    void ShowResult(const IQZEventQueryPtr& query) override;
    void ShowChart(const IQZEventQueryPtr& query) override;
    void ReloadSiteLists(const IQZSiteConnectionPtr& site) override;
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void ClearResult() override;

    void AlarmEventsVSTChange();
    // A press on a row of the list (an invalid index: none).
    void AlarmEventsVSTMouseDown(const QModelIndex& index);
    void EventTypeVSTChecked();
    std::string EventTypeVSTGetText(PVirtualNode node, int column);
    void TabBarTabSelected();
    void ExportActionExecute();
    // The browser reports the position of its selected event in the shown-event list.
    void SelectEventRow(int32_t index);
    bool FilterSelected(int index) const;

    TQZVirtualStringTree* AlarmDetectorsVST = nullptr;
    TQZVirtualStringTree* EventTypeVST = nullptr;
    QCheckBox* ServerFilterCheckBox = nullptr;
    QTabBar* TabBar = nullptr;
    QStackedWidget* PageList = nullptr;
    QWidget* DiagramPage = nullptr;
    QWidget* ThumbnailsPage = nullptr;
    TQZLineChart* Chart = nullptr;
    TQZScreenPanel* ThumbnailScreenPanel = nullptr;
    // The shown rows are the list's; it filters itself.
    TQZAlarmEventList* AlarmEventsVST = nullptr;
    QAction* ExportAction = nullptr;

    std::unique_ptr<TQZThumbnails> Thumbnails;
    // Paints the panel while there is no browser.
    std::unique_ptr<TQZEmptyThumbnailPanel> EmptyPanel;
    // The shown events keyed by event time, the browser's source: the query's whole list under "All events",
    // else made from the shown rows when first asked for after a filter change (a filter ticked with the
    // diagram shown costs no list); nil without a result.
    TQZEventListPtr ShownEvents();
    std::vector<PVirtualNode> DetectorNodes;
    std::array<PVirtualNode, efCount> FilterNodes{};
    bool BrowserNeedsSource = false;
    // The shown count the last chart was drawn with.
    int32_t ShownCount = 0;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;

  private:
    void QueryEventsBetweenTimes(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                                 const std::vector<TGUID>& detectors);
    void CreateBrowser();
    void HandSourceToBrowser();
    PVirtualNode AddDetectorNode(PVirtualNode parent, uint8_t kind, const TGUID& id,
                                 const std::string& caption, const std::string& secondText);

    TQZEventListPtr m_shownEvents;
    // The shown rows changed and m_shownEvents is not made yet.
    bool m_shownEventsPending = false;
};
