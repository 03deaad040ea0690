#pragma once
// The client's main window: tool bars, status bar, the side panel with its navigation pages, the display
// area and the pages of the four modes (Live, Playback, Alarm Events, System Configuration).
//
// The program creates the window (nothing of its start runs yet); its first show queues the deferred start,
// which makes the components (displays only when live monitoring is allowed), restores the stored client
// configuration and connects. ClientDone ends the contents through DoneMainForm.
//
// Sources: MainFrm.cpp (construction, deferred start, modes, full screen, cursor, events),
// MainFrmStatus.cpp (status bar, views page, tours), MainFrmSession.cpp (connect, disconnect, command line,
// session lock and power events, stored client configuration).
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZUIServices.h"
#include "shell/window/QZMainFormServices.h"

class QAction;
class QActionGroup;
class QEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTabBar;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TQZAdvancedPowerManagement;
class TQZPUUsageMeter;
class TQZPUUsageTimer;
class TQZSessionLockSource;
class TQZEscapeFilter;
class TQZScreenPanel;

// Event hooks other windows register with the main window. An empty member means the component does not
// handle that event. The record itself is the registration handle.
struct TQZMainFormEvents {
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> KeyUp;
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> KeyDown;
    std::function<void(QObject* sender)> Deactivate;
    // Sets handled to stop the event here.
    std::function<void(int delta, bool& handled)> MouseWheel;
    std::function<void(QObject* sender)> ExitSizeMove;
    std::function<void(QObject* sender)> EnterSizeMove;
};
using TQZMainFormEventsHandle = TQZMainFormEvents*;

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    // Live monitoring allowed (the video card can monitor) decides whether displays are made at all. The
    // arguments are the program's command line without the program name.
    explicit TMainForm(bool monitoringAllowed, std::vector<std::string> arguments = {},
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- Operations other components call.
    TQZMainFormEventsHandle AddEventHandlers(const TQZMainFormEvents& events);
    void RemoveEventHandlers(TQZMainFormEventsHandle handle);
    void SetMode(TQZMainFormMode newMode, bool showProgress);
    void DoneMainForm();
    QWidget* GetTimeLine();
    QWidget* GetMonthCalendar();
    void RefreshCameraTree(const std::vector<TGUID>& checkedDetectors);
    void MarkCameraInUse(const TGUID& cameraID, bool inUse);
    std::vector<TGUID> GetCheckedDetectors();
    void SetStatusText(const std::string& text);
    void ShowMonitorModulePanel(bool visible);
    void SetPTZCamera(const TGUID& siteID, const TGUID& cameraID);
    // Kind 0 live, 1 playback; -1 when no bandwidth is chosen (also without a bandwidth frame), 0 for other
    // kinds.
    int32_t GetBandwidthSetting(int32_t kind);
    // Without a bandwidth frame the handlers are kept here and taken out again, never called.
    int32_t AddBandwidthChangeHandler(IQZShellBandwidthFrame::THandler handler);
    void RemoveBandwidthChangeHandler(int32_t handle);
    bool IsCursorVisible() const { return CursorVisible; }
    void SetSaveFrameVisible(bool visible);
    void SetSaveVideoVisible(bool visible);
    void SetVideoExportIdle(bool idle);
    void SetPlaybackTab(int32_t tab, bool showProgress);
    void SetFullScreen(bool on);
    void StartTour(int32_t index);
    // The display manager's views changed.
    void OnViewsListChange();
    void OnAlarm(bool isAlarm);
    void OnAcknowledgeChange(bool visible, bool enabled);
    // The display manager's alarm events top the main frame's monitoring list.
    void AddMonitoringAlarmEvent(const IQZEventPtr& event);

    // ---- Session (MainFrmSession.cpp).
    // False when the user (or the System Configuration page) refused.
    bool Disconnect();
    // Ends a connect the operator cancelled in its last steps: the sites disconnected, the components
    // released, nothing of the connection kept (no question, the displays left as they are).
    void AbandonConnect();
    void ConnectActionExecute();
    void UpdateConnectionStatus();
    void StoreClientConfig();
    void RestoreClientConfig();
    IQZDataPtr SaveClientConfig();
    void LoadClientConfig(const IQZDataPtr& config);
    // Applies the command line; true when it started a connection.
    bool ParseConnectionParams(bool& playbackRequested);
    void ConnectTo(const std::string& text);
    void StartInPlaybackMode();
    // The session was locked (7) or unlocked (8).
    void SessionChange(uint32_t code);
    // Power-broadcast codes; true for the five it handles.
    bool PowerEvent(uint32_t eventCode);
    // The queued reconnect after an unlock or resume.
    void ReconnectAfterUnlock();

    // ---- Status bar texts (MainFrmStatus.cpp).
    static std::string ReceiveSpeedText(double bytesPerSecond);
    // The drawn text of the processor panel and whether it is drawn in red.
    static std::string CPUUsageText(const std::string& panelText, bool& red);
    static std::string ConnectionHintText(const std::vector<TQZShellSiteConnection>& sites);
    // The dropped-pictures panel's text for the pictures dropped in the last kQZDropWindowRefreshes
    // refreshes; empty (the panel hidden) when none were.
    static std::string DroppedPicturesText(uint64_t recentDrops);
    static constexpr int kQZDropWindowRefreshes = 5;
    void RefreshStatusBar();
    // (of RefreshStatusBar) the dropped-pictures panel.
    void RefreshDroppedPictures();
    void UpdateCPUPanel(double usage);
    std::string StatusPanelText(int index) const;

    // ---- Cursor (driven by the timers; tests call them directly).
    void HideCursor();
    void CheckMouseMoved();
    void ShowCursorNow();
    void RestartHideMouseTimer();
    // The cursor position source (tests replace it).
    std::function<QPoint()> CursorPosProc;
    // What shows the "Working..." window of a mode step: the UI kit's window (tests replace it).
    IQZUIServicesPtr WorkingServices;

    // ---- Size-move bursts: the first Move or Resize starts one, 200 ms without one ends it.
    void EndSizeMove();

    // ---- State.
    TQZMainFormMode Mode = mmNone;
    bool FullScreen = false;
    QRect SavedBounds;
    bool SavedMaximized = false;
    bool SavedPropertiesVisible = false;
    bool SavedAlarmListVisible = false;
    bool CursorVisible = false;
    QPoint LastCursorPos;
    bool SlideShowWasActive = false;
    bool MonitoringAllowed;
    bool DeferredStartDone = false;
    // Session fields.
    TGUID SiteID{};
    IQZDataPtr Displays;
    IQZDataPtr SlideShowChannels;
    bool PlaybackFromCommandLine = false;
    TGUID ReconnectDescID{};
    int32_t ActivePageIndex = 0;
    std::vector<std::string> Arguments;

    // ---- Components (null until the deferred start makes them).
    std::shared_ptr<IQZShellDisplayManager> DisplayManager;
    std::shared_ptr<IQZShellDragObjects> DragObjects;
    std::shared_ptr<IQZShellLayoutCatalogue> LayoutCatalogue;
    std::shared_ptr<IQZShellCameraTree> CameraTree;
    std::shared_ptr<IQZShellMainFrame> MainFrame;
    std::shared_ptr<IQZShellEventViewPage> EventViewPage;
    std::shared_ptr<IQZShellControlCentre> SystemPage;
    std::shared_ptr<IQZShellBandwidthFrame> BandwidthFrame;
    std::shared_ptr<IQZShellMapsTree> MapsTree;
    std::shared_ptr<IQZShellPTZPad> PTZPad;
    std::shared_ptr<IQZShellMonitorModuleFrame> MonitorModuleFrame;
    std::shared_ptr<IQZShellSlideShow> SlideShowFrame;
    std::shared_ptr<IQZShellConnectionManager> ConnectionManager;
    std::shared_ptr<IQZShellSessionServices> SessionServices;
    std::unique_ptr<TQZAdvancedPowerManagement> PowerManagement;
    std::unique_ptr<TQZPUUsageMeter> CPUUsage;
    TQZPUUsageTimer* CPUMeter = nullptr;
    TQZSessionLockSource* SessionLock = nullptr;

    // ---- Controls.
    QStatusBar* StatusBar = nullptr;
    QLabel* ConnectionStatusImage = nullptr;
    std::vector<QLabel*> StatusPanels;
    // Shown only while pictures are being dropped (RefreshStatusBar).
    QLabel* DroppedPicturesPanel = nullptr;
    QLabel* VersionLabel = nullptr;
    QToolBar* SimpleControlBar = nullptr;
    QToolBar* SimpleToolBar = nullptr;
    QToolBar* SimpleExtendToolBar = nullptr;
    QToolBar* SimpleAlarmToolBar = nullptr;
    QStackedWidget* ContextPanels = nullptr;
    QStackedWidget* SystemPanel = nullptr;
    QWidget* AlarmEventsPanel = nullptr;
    QWidget* ControlCenterPanel = nullptr;
    QWidget* CameraPanel = nullptr;
    QSplitter* PropertiesSplitter = nullptr;
    QWidget* PropertiesPanel = nullptr;
    QTabBar* PropertiesTabSet = nullptr;
    QWidget* MainDisplayPanel = nullptr;
    QTabWidget* NavigationPanel = nullptr;
    QWidget* CamerasPage = nullptr;
    QWidget* ViewsPage = nullptr;
    QWidget* LayoutsPage = nullptr;
    QWidget* MonitorsPage = nullptr;
    QWidget* OptionsPanel = nullptr;
    QWidget* MapsPage = nullptr;
    QWidget* PTZPage = nullptr;
    QTreeWidget* ViewsTree = nullptr;
    QMenu* ChangeViewPopup = nullptr;
    QMenu* ViewsPopup = nullptr;
    QMenu* StartDisplayTourPopup = nullptr;
    QWidget* MonitorModulePanel = nullptr;
    QWidget* MonitorModuleScreenPanel = nullptr;
    QTabBar* PlaybackTabSet = nullptr;
    QStackedWidget* DisplayPageList = nullptr;
    QWidget* PlaybackPage = nullptr;
    QWidget* SlideShowPage = nullptr;
    // The primary display's panel: the main frame's, or the window's own when the frame has none.
    TQZScreenPanel* ScreenPanel = nullptr;
    QTimer* RefreshStatusBarTimer = nullptr;
    QTimer* HideMouseTimer = nullptr;
    QTimer* CheckMouseMovedTimer = nullptr;
    QTimer* CPUPanelTimer = nullptr;
    QTimer* SizeMoveTimer = nullptr;

    // ---- Actions.
    QAction* ExitAction = nullptr;
    QAction* LiveButtonAction = nullptr;
    QAction* PlaybackButtonAction = nullptr;
    QAction* AlarmEventsAction = nullptr;
    QAction* ControlCenterButtonAction = nullptr;
    QAction* FullscreenAction = nullptr;
    QAction* DisplayMgrOptionsAction = nullptr;
    QAction* ChangeViewAction = nullptr;
    QAction* LoadViewAction = nullptr;
    QAction* SaveViewAction = nullptr;
    QAction* ConfigureDisplayTourAction = nullptr;
    QAction* StartDisplayTourAction = nullptr;
    QAction* SaveFrameToFileAction = nullptr;
    QAction* SaveFramesToFileAction = nullptr;
    QAction* ConnectAction = nullptr;
    QAction* DisconnectAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* AcknowledgeAction = nullptr;
    QActionGroup* ModeGroup = nullptr;

    // The deferred start (the first show queues it).
    void DeferredStart();
    void AdjustToolBar();
    void LoadSelectedView();
    void AcknowledgeActionExecute();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CreateActions();
    void CreateStatusBar();
    void CreateViewsPopup();
    QWidget* CreateScreenPanel();
    void HideLiveFeatures();
    void SetModeButtonChecked(TQZMainFormMode mode);
    void SetModeSteps(TQZMainFormMode newMode, bool showProgress, bool& keep);
    void ShowMonitorsPage(bool shown);
    void PlaceAlarmList(bool visible);
    void StartSizeMove();
    void FillTourPopup();
    void NavigationPageChanged();
    bool RoutedToThisWindow(QObject* watched) const;
    void OnApplicationDeactivate();
    void RefillCameraTree();

    std::list<std::unique_ptr<TQZMainFormEvents>> m_eventHandlers;
    std::vector<std::pair<int32_t, IQZShellBandwidthFrame::THandler>> m_bandwidthHandlers;
    int32_t m_nextBandwidthHandle = 1;
    bool m_shown = false;
    bool m_inSizeMove = false;
    bool m_cursorHidden = false;
    bool m_done = false;
    // What the status bar shows: the primary site online or not (UpdateConnectionStatus sets it).
    bool m_shownOnline = false;
    // The display manager's dropped-picture count at the last refreshes, oldest first (at most
    // kQZDropWindowRefreshes + 1 readings).
    std::vector<uint64_t> m_dropReadings{0};
    QWidget* m_mainFrameWidget = nullptr;
    QWidget* m_systemPageWidget = nullptr;
    QWidget* m_eventViewWidget = nullptr;
    TQZEscapeFilter* m_escapeFilter = nullptr;
};

// The one main window of the process (null when there is none).
extern TMainForm* MainForm;

TQZMainFormEventsHandle RegisterMainFormEvents(const TQZMainFormEvents& events);
void UnRegisterMainFormEvents(TQZMainFormEventsHandle handle);
