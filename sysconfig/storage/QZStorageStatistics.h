#pragma once
// Event statistics of the storage servers, shared by the storage pages and the load-balancing page: the
// period from the pickers (quarter-hour grid, 30 minutes to 40 days), the "StorageManager" statistics
// requests, the merging of several servers' answers, the summary list with its two pie charts of the
// largest subdevices, the graph list (at most eight checked subdevices) and its line chart, the number
// texts and the allocation-rate bar of the buffer lists. UI thread only.
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/UTCTime.h"
#include "uikit/QZControlFrameCommon.h"

class QComboBox;
class QDateEdit;
class QPainter;
class QTimeEdit;
class TQZChart;
class TQZLineChart;

QZ_EXCEPTION_CLASS(EQZClientStorageStatistics, QZException)

inline constexpr int64_t kStorageQuarterMs = 900000;
inline constexpr int64_t kStorageMinPeriodMs = 1800000;
inline constexpr int64_t kStorageMaxPeriodMs = 3456000000;
inline constexpr int32_t kStorageMaxGraphDevices = 8;
inline constexpr int32_t kStorageMaxGraphPoints = 20;
inline constexpr int32_t kStorageRankingPlaces = 11;

// Number texts (the locale's grouping of thousands).
std::string SizeKBText(double bytes);
std::string SizeMBText(int64_t bytes);
std::string SizeGBText(int64_t bytes);
// 0 seconds gives 0.
std::string CountPerSecText(int64_t count, int64_t seconds);
std::string SizeKBPerSecText(int64_t seconds, int64_t bytes);
// The average event size in bytes; 0 for no events (no average), which is also its sort value.
double AverageEventSize(int64_t size, int64_t count);

// "Invalid time interval." when end < start, "Too long time interval." when end - start > maximum.
void VerifyTimeInterval(int64_t maximum, TUTCTime end, TUTCTime start);
// The period on the quarter-hour grid from two date/time picker pairs: the start rounded down, the end up,
// checked, written back to the pickers; a period under 30 minutes is stretched to 30 minutes.
void ProcessTimes(QDateEdit* startDate, QTimeEdit* startTime, QDateEdit* endDate, QTimeEdit* endTime,
                  TUTCTime& start, TUTCTime& end);
// The same from two date-time controls; the controls keep the rounded values but not the stretched end.
void PrepareTimes(const IQZDateTimeControlsPtr& startControls, const IQZDateTimeControlsPtr& endControls,
                  TUTCTime& start, TUTCTime& end);
// Local value of a picker pair as TUTCTime, and back.
TUTCTime PickersToUTC(QDateEdit* date, QTimeEdit* time);
void UTCToPickers(TUTCTime value, QDateEdit* date, QTimeEdit* time);
// Every date and time picker under the control gets today with the current hour and minute; tool bars are
// fixed in place.
void ResetControlBarsDateTimePickers(QWidget* control);

// The one-slot summary request; seconds: the period's length.
IQZDataPtr PrepareSummaryData(TUTCTime start, TUTCTime end, int64_t& seconds);
// At most 20 points: slots of one quarter up to 20 quarters, else (quarters + 19) div 20 quarters each.
void GraphResolution(int64_t quarters, int32_t& resolution, int32_t& slotCount);
// The graph request of the checked subdevices (none: "You have to select subdevices for the graph.");
// comboIndex 0 asks for counts, 1 for sizes.
IQZDataPtr PrepareGraphData(const std::vector<TGUID>& subDevices, int32_t comboIndex, TUTCTime start,
                            TUTCTime end, int32_t& resolution);
// The servers' answers of a site-wide call added into the first one's shape; nil without answers. A further
// answer with more slots than the first raises EQZClientStorageStatistics.
IQZDataPtr MergeSiteStatisticsData(const IQZDataPtr& siteResponse);
// For the site summary: subdevice GUID text -> number of server answers whose first slot lists it.
std::map<std::string, int32_t> CountSubDeviceServers(const IQZDataPtr& siteResponse);

// What a subdevice is to the site: a camera, a detector or neither (its name is then its GUID text).
enum TQZSubDeviceCategory { sdcCamera, sdcDetector, sdcOther };
using TQZSubDeviceNames = std::function<TQZSubDeviceCategory(const TGUID& id, std::string& name)>;
// The site's camera manager, then its alarm manager.
TQZSubDeviceNames SiteSubDeviceNames(const IQZSiteConnectionPtr& site);
// Every camera and every detector of the site, for the graph list.
struct TQZSubDeviceEntry {
    TGUID ID;
    std::string Name;
};
using TQZSubDeviceLists =
    std::function<void(std::vector<TQZSubDeviceEntry>& cameras, std::vector<TQZSubDeviceEntry>& detectors)>;
TQZSubDeviceLists SiteSubDeviceLists(const IQZSiteConnectionPtr& site);

// The eleven largest values (ties keep arrival order) and the sum of the rest.
class TQZStatisticsRanking {
  public:
    struct TPlace {
        std::string Name;
        double Value = 0;
    };
    void Add(const std::string& name, double value);
    const std::vector<TPlace>& Places() const { return m_places; }
    double Rest() const { return m_rest; }
    // Ten named slices, then "Other" (eleventh + rest) when the rest is above 0, else the eleventh itself.
    std::vector<TPlace> Slices() const;

  private:
    std::vector<TPlace> m_places;
    double m_rest = 0;
};

// Comparison of names: case-sensitive, by the locale's collation.
int CompareNames(const QString& a, const QString& b);

// A row of the summary list (or one of its three category rows).
class TQZSubDeviceSummaryVSTItem : public QTreeWidgetItem {
  public:
    std::string Name;
    int64_t Count = 0;
    int64_t Size = 0;
    int64_t Seconds = 0;
    int32_t Servers = 1;
    bool IsCategory = false;
    bool HasRows = false;
    // Writes the column texts.
    void UpdateTexts(bool withServers);
    bool operator<(const QTreeWidgetItem& other) const override;
};

// The summary list: site page with "Servers", server page without (and "Total Count").
class TQZSubDeviceSummaryList : public QTreeWidget {
    Q_OBJECT
  public:
    TQZSubDeviceSummaryList(bool withServers, QWidget* parent = nullptr);
    bool WithServers() const { return m_withServers; }
    TQZSubDeviceSummaryVSTItem* Category(TQZSubDeviceCategory category) const;
    // The row of a subdevice by its name; nil when absent.
    TQZSubDeviceSummaryVSTItem* FindRow(const std::string& name) const;

  private:
    bool m_withServers;
};

// Fills the summary list and its two charts from a one-slot response; serverCounts nil: one server each.
void PostProcessSummaryData(TQZSubDeviceSummaryList& list, const IQZDataPtr& response,
                            const TQZSubDeviceNames& names,
                            const std::map<std::string, int32_t>* serverCounts, int64_t seconds,
                            TQZChart& countChart, TQZChart& sizeChart);

// A row of the graph list.
class TQZSubDeviceGraphVSTItem : public QTreeWidgetItem {
  public:
    TGUID ID{};
    std::string Name;
    bool IsCategory = false;
    bool operator<(const QTreeWidgetItem& other) const override;
};

// The graph list: "Cameras" and "Detectors" with one checkable row per subdevice; a ninth check is refused.
class TQZSubDeviceGraphList : public QTreeWidget {
    Q_OBJECT
  public:
    explicit TQZSubDeviceGraphList(QWidget* parent = nullptr);
    // Checked subdevices in list order, each once.
    std::vector<TGUID> CheckedIDs() const;
    int32_t CheckedCount() const;
    TQZSubDeviceGraphVSTItem* FindRow(const TGUID& id) const;

  private:
    void RowChanged(QTreeWidgetItem* item, int column);
    bool m_refusing = false;
};

// "Event Count" (selected) and "Event Size".
void RegisterGraphPage(TQZSubDeviceGraphList& list, QComboBox& combo);
// Rebuilds the graph list from the site's cameras and detectors.
void RefreshGraphList(TQZSubDeviceGraphList& list, const TQZSubDeviceLists& lists);

// The label of a graph point: month and day first when start and end fall on different local dates.
std::string GraphPointLabel(TUTCTime point, TUTCTime start, TUTCTime end);
// "<short date> <hh:mm>" local.
std::string StatisticsDateTimeText(TUTCTime time);
// Draws the line chart from a graph response: one series per requested subdevice, a missing entry 0.
void PostProcessGraphData(const std::vector<TGUID>& subDevices, const IQZDataPtr& response,
                          TQZLineChart& chart, const TQZSubDeviceNames& names, const std::string& comboText,
                          TUTCTime start, TUTCTime end, int32_t resolution);

// The allocation-rate bar inside a cell.
void DrawPercentageLine(const QRect& rect, QPainter& canvas, bool selected, double ratio);
inline constexpr int kPercentageRole = Qt::UserRole + 40;
// Paints the bar of a column whose cells carry their ratio (kPercentageRole); other cells as usual.
class TQZPercentageLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
