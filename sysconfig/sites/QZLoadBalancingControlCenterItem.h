#pragma once
// The "Load Balancing" page of the control centre (Devices/LoadBalancing): a tab frame with
//   "&Options"    when and from which past period "LoadBalanceManager" redistributes the cameras among the
//                 storage servers, which weekdays and cameras take part; saves the options and starts a
//                 run at once ("Launch");
//   "S&tatistics" per storage server, the events recorded in a period ("StorageManager" site statistics):
//                 a list, two pie charts (counts, sizes) and a time line of the sizes.
// Server calls go through the page's site connection, 300 s each, on the UI thread.
#include <functional>
#include <string>
#include <vector>

#include <QLabel>

#include "foundation/QZExceptions.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "sysconfig/storage/QZStorageStatistics.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZVirtualStringTree.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class TQZChart;
class TQZLineChart;

QZ_EXCEPTION_CLASS(EQZLoadBalancingOptions, QZException)

inline constexpr int32_t kLoadBalancingBalloonMs = 2500;

// Starts a one-shot timer of ms milliseconds that runs done on the UI thread (tests hold it and fire it).
using TQZBalloonTimer = std::function<void(int32_t ms, std::function<void()> done)>;

// A small frameless popup beside a control, holding one line of text.
class TQZBalloonHint : public QLabel {
    Q_OBJECT
  public:
    explicit TQZBalloonHint(QWidget* owner);
    // Shows the text below the anchor's lower left corner.
    void ShowAt(QWidget* anchor, const QString& text);
};

// The weekday numbers (0 = Sunday) in list order, beginning with firstDay.
std::vector<int32_t> LoadBalancingDayOrder(int32_t firstDay);
// The weekday a "Days" item names: its decimal number; a name that is not a number counts as Sunday.
int32_t LoadBalancingDayOfName(const std::string& name);

class TQZLoadBalancingOptionsFrame : public TQZControlSingleToolBarFrame {
    Q_OBJECT
  public:
    explicit TQZLoadBalancingOptionsFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZSiteConnectionSource SiteConnectionSource;
    // The site's cameras and camera groups; empty: the client camera registry's data of the site.
    std::function<TQZSiteDataPtr(const IQZSiteConnectionPtr& site)> CameraSiteData;
    // The balloon's timer; empty: a single-shot QTimer.
    TQZBalloonTimer BalloonTimer;

    QAction* RefreshAction = nullptr;
    QAction* LaunchAction = nullptr;
    QAction* SaveAction = nullptr;
    IQZToolBarButtonPtr RefreshButton;
    IQZToolBarButtonPtr LaunchButton;
    QPushButton* SaveButton = nullptr;
    QCheckBox* EnabledCheckBox = nullptr;
    QWidget* OptionsPanel = nullptr;
    QSpinBox* PastDaysEdit = nullptr;
    QSpinBox* MinimalDaysEdit = nullptr;
    QSpinBox* StartHourEdit = nullptr;
    QSpinBox* EndHourEdit = nullptr;
    QLabel* NextDayImage = nullptr;
    TQZBalloonHint* Balloon = nullptr;
    QListWidget* DaysList = nullptr;
    TQZVirtualStringTree* CameraTree = nullptr;

    void RefreshRights() override;
    void DoDeactivate() override;
    void DoHide() override;

    // "Refresh Options": the camera tree again and "GetOptions".
    void RefreshOptions();
    // "Save" (through the Save action): the day check, then "SetOptions".
    void Save();
    // "Launch": the day check, saving first when there are unsaved changes (asked), then "LoadBalanceNow".
    void Launch();
    // The "SetOptions" request from the controls.
    IQZDataPtr OptionsRequest();
    // The warning image and the balloon after a change of the times or of the box.
    void CheckTimes();
    void HideBalloon();
    bool HasUnsavedChanges() const;
    // The weekday number of each row of the days list.
    const std::vector<int32_t>& DayOrder() const { return m_dayOrder; }
    // The IDs of the camera nodes that are not unchecked.
    std::vector<TGUID> EnabledCameraIDs() const;
    // The camera node of an ID; nil when absent.
    PVirtualNode CameraNode(const TGUID& cameraID) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& request);
    void FillCameraTree();
    void SetPanelEnabled();
    void CheckDays();
    void Changed();
    void ShowBalloon();

    std::vector<int32_t> m_dayOrder;
    bool m_loading = false;
    int32_t m_balloonGeneration = 0;
};

// A row of the statistics list.
struct TQZServerStatVSTItem {
    std::string ServerName;
    int64_t EventCount = 0;
    int64_t EventSize = 0;
    int32_t SubDeviceCount = 0;
};

class TQZLoadBalancingStatisticsFrame : public TQZControlListManagerPanelFrame {
    Q_OBJECT
  public:
    explicit TQZLoadBalancingStatisticsFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZSiteConnectionSource SiteConnectionSource;

    QComboBox* ChartCombo = nullptr;
    IQZDateTimeControlsPtr StartControls;
    IQZDateTimeControlsPtr EndControls;
    QAction* QueryAction = nullptr;
    IQZToolBarButtonPtr QueryButton;
    QStackedWidget* PageList = nullptr;
    QWidget* ChartPage = nullptr;
    QWidget* TimelinePage = nullptr;
    TQZChart* CountChart = nullptr;
    TQZChart* SizeChart = nullptr;
    TQZLineChart* TimelineChart = nullptr;

    void RefreshRights() override;
    // "Query": both statistics calls, the list, the pies and the time line.
    void Query();
    // The row of a list node; nil for none.
    static TQZServerStatVSTItem* Row(PVirtualNode node);
    // The cell text of a row.
    static std::string CellText(const TQZServerStatVSTItem& row, int column);
    // Larger numbers first; names by the locale's collation.
    static int CompareRows(const TQZServerStatVSTItem& a, const TQZServerStatVSTItem& b, int column);

    // The start control's latest date is the end's value, the end's earliest date the start's value.
    void CoupleDates();

  private:
    void ComboChanged();
};

class TQZLoadBalancingFrame : public TQZControlTabFrame {
    Q_OBJECT
  public:
    explicit TQZLoadBalancingFrame(const std::string& caption, QWidget* parent = nullptr);
    void AfterConstruction(std::source_location creator = std::source_location::current()) override;

    TQZImageList* CCIImageList = nullptr;
    TQZLoadBalancingOptionsFrame* OptionsFrame = nullptr;
    TQZLoadBalancingStatisticsFrame* StatisticsFrame = nullptr;
    IQZControlTabPagePtr OptionsPage;
    IQZControlTabPagePtr StatisticsPage;

    // The tabs' rights, then the active tab's own refresh.
    void RefreshRights() override;
    void SetSiteConnectionSource(const TQZSiteConnectionSource& source);
};

class TQZLoadBalancingControlCenterItem : public TQZControlCenterAdvancedControlTabItem {
  public:
    explicit TQZLoadBalancingControlCenterItem(QWidget* control);
    void GetTreePath(std::string& treePath) override { treePath = "Devices/LoadBalancing"; }
    void GetDescription(std::string& description) override {
        description = "Camera redistribution and server statistics";
    }
    void BeforeActivate() override;
    TQZLoadBalancingFrame* Frame();
};
