#pragma once
// "&People Counter" and "&Object Counter": the counting detectors of a site, their passages listed, charted
// per time bucket and shown as pictures in the event-image browser. The people counter splits passages into
// in (code 10) and out (code 11) or charts their average; the object counter charts the eight kinds the
// operator ticks (codes 10..17), and a pie chart of their totals.
//
// The browser is made with each result but gets its source only when "Thumbnails" is shown; leaving the page
// first drops the pending source. Rows and pictures select the same event (the browser's index is mapped
// through the result list).
#include <QAction>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/QZBaseEventQueryFrame.h"
#include "search/QZDetectorQueryTree.h"
#include "search/QZThumbnails.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZVirtualStringTree.h"

class QComboBox;
class QStackedWidget;
class QTabBar;
class TQZChart;
class TQZLineChart;
class TQZScreenPanel;

QZ_EXCEPTION_CLASS(EQZPeopleCounterEvents, QZException)
QZ_EXCEPTION_CLASS(EQZObjectCounterEvents, QZException)

inline constexpr int32_t kCounterFirstCode = 10, kCounterLastCode = 17;
// The object counter's name of a code 10..17; empty for any other.
std::string ObjectCounterCodeName(int32_t code);

using TQZCounterVSTItem = TQZDetectorVSTItem;
using TQZPeopleCounterVSTItem = TQZCounterVSTItem;
using TQZObjectCounterVSTItem = TQZCounterVSTItem;

// What both pages share.
class TQZCounterQueryFrame : public TQZBaseEventQueryFrame {
    Q_OBJECT
  public:
    TQZCounterQueryFrame(const std::string& caption, const std::string& detectorClass,
                         const std::string& rootText, QWidget* parent);
    ~TQZCounterQueryFrame() override;

    void DoDeactivate() override;
    void ShowResult(const IQZEventQueryPtr& query) override;
    void FillDetectorTree(const IQZSiteConnectionPtr& site) override;
    void ClearResult() override;

    void AlarmEventsVSTMouseDown(PVirtualNode node);
    void TabBarTabSelected();
    void SelectEventRow(int32_t index);
    void ExportActionExecute();

    TQZVirtualStringTree* DetectorsVST = nullptr;
    TQZVirtualStringTree* AlarmEventsVST = nullptr;
    QTabBar* TabBar = nullptr;
    QStackedWidget* PageList = nullptr;
    QWidget* DiagramPage = nullptr;
    QWidget* ThumbnailsPage = nullptr;
    TQZScreenPanel* ThumbnailScreenPanel = nullptr;
    QAction* ExportAction = nullptr;
    std::unique_ptr<TQZThumbnails> Thumbnails;
    IQZEventSourceListPtr PendingSource;
    // Paints the panel while there is no browser.
    std::unique_ptr<TQZEmptyThumbnailPanel> EmptyPanel;

  protected:
    // The page's charts go into DiagramPage; hidden while there is no result.
    virtual void ShowCharts(bool visible) = 0;

    std::string m_detectorClass;
};

class TQZPeopleCounterQueryFrame : public TQZCounterQueryFrame {
    Q_OBJECT
  public:
    explicit TQZPeopleCounterQueryFrame(const std::string& caption, QWidget* parent = nullptr);

    void ShowChart(const IQZEventQueryPtr& query) override;
    std::string TrackIDText(PVirtualNode node);

    TQZLineChart* Chart = nullptr;
    // 0 "Average", 1 "In and out".
    QComboBox* ModeCombo = nullptr;
    int TrackIDColumn = -1;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;
    void ShowCharts(bool visible) override;
};

class TQZObjectCounterQueryFrame : public TQZCounterQueryFrame {
    Q_OBJECT
  public:
    explicit TQZObjectCounterQueryFrame(const std::string& caption, QWidget* parent = nullptr);

    void ShowChart(const IQZEventQueryPtr& query) override;
    std::vector<int32_t> CheckedCodes();

    TQZVirtualStringTree* EventTypeVST = nullptr;
    TQZLineChart* LineChart = nullptr;
    TQZChart* RoundChart = nullptr;

  protected:
    void RunQuery(const TQZEventQueryParams& params, const IQZSiteConnectionPtr& site,
                  IQZEventQueryPtr& query) override;
    void ShowCharts(bool visible) override;
};
