#pragma once
// The dialog "DisplayManager Settings": one tab per display (the primary first) to rename it, see its
// adapter and switch a further monitor's display on or off at once, and a tab "Global settings" for the
// display manager's switches and the playback's time-line refresh. A drawing of the desktop shows where the
// monitors lie and which layout each display shows; a click on a monitor selects its tab.
#include <QDialog>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/display/QZMonitors.h"
#include "video/core/QZLayout.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class TQZDisplayManager;

// The display manager's switches the dialog edits.
struct TQZDisplaySettings {
    bool DisableDropCameraGroups = false;
    bool DisableDropCameraToSpot = false;
    bool OptimizeToPerformance = false;
    bool RestoreSpotEnabled = false;
    int32_t RestoreSpotTime = 20;
    bool AutomaticAddDetectorsToPlayback = false;
    bool DisableTexts = false;
    bool HoldOneCore = false;
    // The playback's time line refreshes itself.
    bool TimeLineAutoRefresh = true;
};

// The adapter of a monitor as the renderer sees it.
struct TQZMonitorAdapter {
    std::string DriverName;
    std::string DeviceName;
    std::string AdapterName;
};

// What the dialog reads and changes. Display i lies on monitor i (the primary first).
class IQZDisplaySettingsHost {
  public:
    virtual ~IQZDisplaySettingsHost() = default;
    virtual int32_t GetDisplayCount() = 0;
    virtual std::string GetDisplayName(int32_t index) = 0;
    virtual void SetDisplayName(int32_t index, const std::string& name) = 0;
    // Display 0 is always shown; display i > 0 is additional display i - 1.
    virtual bool IsDisplayShown(int32_t index) = 0;
    virtual void ShowDisplay(int32_t index, bool show) = 0;
    // The layout the display shows (the parked live layout for the primary while the main window is in a
    // mode without video); nil when none.
    virtual std::unique_ptr<TQZLayout> GetDisplayLayout(int32_t index) = 0;
    virtual TQZMonitorAdapter GetAdapter(int32_t index) = 0;
    virtual TQZDisplaySettings GetSettings() = 0;
    // HoldOneCore goes through the manager's setter, which rebuilds the decoder pool every time.
    virtual void SetSettings(const TQZDisplaySettings& settings) = 0;
    // The monitors the desktop picture shows (the body: the windowing system's).
    virtual std::vector<TQZMonitor> GetMonitors() { return ::GetMonitors(); }
};

// The host over the display manager and the windowing system's monitors.
std::unique_ptr<IQZDisplaySettingsHost> CreateDisplaySettingsHost(TQZDisplayManager& manager);

// The playback's automatic time-line refresh switch (true: the time line refreshes itself). The playback
// installs its own; until then a switch of the process is kept here. The setter returns the switch it
// replaced.
struct TQZTimeLineRefreshSwitch {
    std::function<bool()> Get;
    std::function<void(bool)> Set;
};
TQZTimeLineRefreshSwitch SetTimeLineRefreshSwitch(std::function<bool()> get, std::function<void(bool)> set);

// The desktop drawing in a panel of panelSize: the desktop's area and one rectangle per monitor (panel
// coordinates, the enumeration's order), every intermediate result rounded.
struct TQZDesktopDrawing {
    QRect Area;
    std::vector<QRect> MonitorRects;
};
TQZDesktopDrawing ComputeDesktopDrawing(const QSize& panelSize, const std::vector<QRect>& monitors);
// A layout fitted into a monitor's rectangle by its aspect, centred.
QRect FitLayoutRect(const QRect& rect, float aspect, bool vertical);

class TQZDisplayMgrSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    // Loads the settings and shows tab 0; monitors are the windowing system's (GetMonitors).
    TQZDisplayMgrSettingsDialog(IQZDisplaySettingsHost& host, QWidget* parent = nullptr);

    void SelectTab(int32_t index);
    // OK: the settings are stored. Cancel: every display gets back the name it had at the opening.
    void Finish(bool ok);
    // A click at a point of the desktop drawing.
    void DesktopClick(const QPoint& point);

    QTabBar* TabControl = nullptr;
    QStackedWidget* Pages = nullptr;
    QPlainTextEdit* MonitorInfoMemo = nullptr;
    QLineEdit* MonitorNameEdit = nullptr;
    QCheckBox* MonitorEnable = nullptr;
    QCheckBox* DisableDropCameraGroups = nullptr;
    QCheckBox* DisableDropCameraToSpot = nullptr;
    QCheckBox* OptimizeToPerformance = nullptr;
    QCheckBox* AutomaticAddDetectors = nullptr;
    QCheckBox* RestoreSpotEnabled = nullptr;
    QSpinBox* RestoreSpotTime = nullptr;
    QCheckBox* DisableTimeLineRefresh = nullptr;
    QCheckBox* DisableTexts = nullptr;
    QCheckBox* HoldOneCore = nullptr;
    QWidget* MonitorPanel = nullptr;
    int32_t SelectedMonitor = 0;
    std::vector<QRect> MonitorRects; // in the panel's coordinates, as drawn

  private:
    friend class TQZMonitorPanel;
    void PaintDesktop(QWidget* panel);

    IQZDisplaySettingsHost& m_host;
    std::vector<std::string> m_names;
    bool m_loading = false;
};

// Opens the dialog modally for the display manager (nothing without one).
void DisplayMgrSettingsDlgExecute(TQZDisplayManager* manager);
