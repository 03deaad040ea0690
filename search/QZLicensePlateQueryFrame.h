#pragma once
// "&License Plate": the operator ticks licence-plate detectors of the selected site, optionally types a plate
// text and picks a plate group, and queries their plate events ("LicensePlate" with the filters "Text" and
// "Groups"). The page lists the events with the plate drawn in its colours and the group's name, filters the
// shown rows by plate text, and draws the number of events per time bucket.
#include <QAction>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "search/QZBaseEventQueryFrame.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "uikit/QZVirtualStringTree.h"

class QComboBox;
class QLineEdit;
class TQZLineChart;

QZ_EXCEPTION_CLASS(EQZLPEvents, QZException)

inline constexpr std::array<const char*, 2> kLicensePlateDetectorClasses{
    "AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition"};
// The group combo's "(All groups)": no "Groups" filter.
inline constexpr int32_t kAllPlateGroups = INT32_MAX;

// A row of the detector tree; the root row has none.
struct TQZLPRDetectorVSTItem {
    IQZAlarmDetectorPtr Detector;
};

class TQZLicensePlateQueryFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    explicit TQZLicensePlateQueryFrame(const std::string& caption, QWidget* parent = nullptr);

    void ShowResult(const IQZEventQueryPtr& query) override;
    void ShowChart(const IQZEventQueryPtr& query) override;
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void ClearResult() override;

    void DetectorsVSTGetText(TQZVirtualStringTree* tree, PVirtualNode node, int column, std::string& text);
    void AlarmEventsVSTGetText(TQZVirtualStringTree* tree, PVirtualNode node, int column, std::string& text);
    void ApplyPlateFilter();
    void ExportActionExecute();
    // The filters a query sends: "Text" always, "Groups" for a chosen group (also "(No group)", 0).
    IQZDataPtr BuildFilters();
    // A row's export line: every visible column from column 1 on and the two colour columns, ";" between.
    std::string ExportRowText(TQZVirtualStringTree* tree, PVirtualNode node);

    TQZVirtualStringTree* DetectorsVST = nullptr;
    TQZVirtualStringTree* AlarmEventsVST = nullptr;
    TQZLineChart* Chart = nullptr;
    QAction* ExportAction = nullptr;
    QLineEdit* PlateFilterEdit = nullptr;
    QComboBox* GroupComboBox = nullptr;
    // The plate filter text at the last query.
    std::string QueryFilterText;
    // Column indexes of the added event-list columns.
    int PlateColumn = -1, GroupColumn = -1, TextColorColumn = -1, BackgroundColorColumn = -1;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;

  private:
    std::vector<TGUID> SelectedDetectorIDs();
};
