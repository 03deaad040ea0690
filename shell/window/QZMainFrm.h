#pragma once
// The main frame: the Playback page of the main window. It holds the primary display's screen panel, kept at
// the layout's aspect ratio, the two alarm-event lists below it (the monitoring list of Live, the playback
// list of Playback) behind one "Alarms" tab, and on the right the time line panel with the month calendar,
// shown only in Playback. It lists incoming alarm events, keeps the playback list in step with the playback
// manager, and plays a hovered alarm event's camera around the event's time in a small popup (the instant
// playback).
//
// Sources: QZMainFrm.cpp (the frame), QZMainFrmInstantPlayback.cpp (the instant playback).
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/QZUndo.h"
#include "shell/window/QZClientPlaybackManager.h"
#include "shell/events/QZMainFormCommon.h"
#include "shell/window/QZMainFormServices.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"

class QCalendarWidget;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTimer;
class TDisplayPreviewForm;
class TQZScreenPanel;

// The popup of the instant playback and the picture inside it.
inline constexpr int kInstantPopupWidth = 200;
inline constexpr int kInstantPopupHeight = 152;
inline constexpr int kInstantPictureWidth = 196;
inline constexpr int kInstantPictureHeight = 148;
// The played span around the event, and the wait before it starts.
inline constexpr TUTCTime kInstantPlaybackSpan = 5000;
inline constexpr int kInstantHoverDelay = 500;
// The monitoring list keeps this many rows.
inline constexpr int kMonitoringListLimit = 500;

// Where the screen panel goes in an area of width x height for a layout of the aspect (width / height).
QRect ComputeScreenPanelRect(int width, int height, float aspect, bool fitLayout);
// The x of the progress mark of a frame: P = max((frameTime - loopStart) / 10000, 0), round((right - 10) x P)
// + 5.
int InstantPlaybackMarkX(TUTCTime frameTime, TUTCTime loopStart, int clipRight);
// Draws the progress line and the mark of a frame onto the popup picture (popup coordinates: the picture
// sits 2 px inside the popup).
void DrawInstantPlaybackProgress(QImage& picture, TUTCTime frameTime, TUTCTime loopStart);

// What the instant playback needs of the program; empty members take the camera registry,
// CreateShellPlaybackManager, the screen and the main window.
struct TQZInstantPlaybackLinks {
    std::function<TQZBaseClientCameraPtr(const TGUID& cameraID)> GetCamera;
    std::function<TQZBaseClientCameraPtr(const TGUID& deviceID)> GetCameraByDeviceID;
    std::function<IQZShellPlaybackManagerPtr()> CreatePlaybackManager;
    // The bitmap of a decoded image with the camera's overlays.
    std::function<QImage(const IQZImagePtr& image, const TGUID& cameraID, int width, int height)>
        CreateBitmap;
    // The decoding pixel format.
    std::function<int32_t()> PixelFormat;
    // The bottom of the work area and the main window's status bar height.
    std::function<int()> WorkAreaHeight;
    std::function<int()> StatusBarHeight;
};

// The instant playback of the monitoring list: hovering the first column of a row shows the popup; 500 ms
// later the start thread ("Instant Playback Run Thread") adds the row's camera to a private playback manager,
// goes to 5 s before the event and plays in a loop to 5 s after it. Frames are drawn on the UI thread.
class TQZInstantPlayback {
  public:
    TQZInstantPlayback(TQZVirtualStringTree* tree, TQZInstantPlaybackLinks links = {});
    ~TQZInstantPlayback();
    TQZInstantPlayback(const TQZInstantPlayback&) = delete;
    TQZInstantPlayback& operator=(const TQZInstantPlayback&) = delete;

    // The list's mouse moved over a node and column (null: none).
    void HotTrack(int x, int y, PVirtualNode node, int column);
    // Ends the start thread (waiting while serving the UI thread's queued calls) and hides the popup.
    void StopThread();
    // A row is about to be deleted: a playback of it or a hover on it ends first.
    void ForgetRow(PVirtualNode node);
    // The hover timer's tick (tests call it).
    void HoverTimerTimer();

    // The camera of a row: by the event's source as a camera, else as a device; nil when none.
    TQZBaseClientCameraPtr CameraOfRow(PVirtualNode node);

    PVirtualNode HoverNode = nullptr;
    int HoverColumn = NoColumn;
    PVirtualNode ShownItem = nullptr;
    TQZBaseClientCameraPtr GetShownCamera();
    TUTCTime GetLoopStart() const { return m_loopStart.load(); }
    bool IsThreadRunning() const { return m_thread.joinable(); }
    QTimer* HoverTimer = nullptr;
    TDisplayPreviewForm* Preview() const { return m_preview.get(); }
    IQZShellPlaybackManagerPtr PlaybackManager;
    // The popup's last drawn picture (with the progress), for tests.
    QImage LastPicture;

    // A frame notification on the UI thread.
    void FrameArrived(const TGUID& cameraID, const TQZPlaybackFrameNotification& notification);

  private:
    struct TFrameSlot;
    void Show(const TQZBaseClientCameraPtr& camera, PVirtualNode row, const QRect& rect);
    void Execute();
    void StartPlayback();
    // On the start thread the UI part is posted; on the UI thread it runs at once.
    void EndPlayback(bool onStartThread);
    void EndPlaybackUI(bool cameraWasShown);

    TQZVirtualStringTree* m_tree;
    TQZInstantPlaybackLinks m_links;
    std::unique_ptr<QObject> m_window;
    std::shared_ptr<TFrameSlot> m_slot;
    std::unique_ptr<TDisplayPreviewForm> m_preview;
    std::mutex m_lock;
    TQZBaseClientCameraPtr m_shownCamera; // under m_lock
    TUTCTime m_shownTime = 0;             // under m_lock
    std::atomic<TUTCTime> m_loopStart{0};
    std::thread m_thread;
    std::mutex m_threadLock;
    std::condition_variable m_threadWake;
    bool m_terminated = false; // under m_threadLock
    std::atomic<bool> m_finished{false};
};

// What the frame needs of the program; empty members take the process's objects.
struct TQZMainFrameLinks {
    std::function<IQZShellPlaybackManagerPtr()> PlaybackManager;
    std::function<bool()> FitLayout;
    // Site changes: subscribe and unsubscribe (default: the connection manager).
    std::function<void(std::function<void(const TGUID& siteID, uint8_t kind)>)> SubscribeSiteChanges;
    std::function<void()> UnsubscribeSiteChanges;
    TQZInstantPlaybackLinks InstantPlayback;
};

class TQZMainFrame : public QWidget {
    Q_OBJECT
  public:
    explicit TQZMainFrame(QWidget* parent = nullptr, TQZMainFrameLinks links = {});
    ~TQZMainFrame() override;

    void Init(IQZShellMainFrame::TAlarmHandler onAlarm,
              IQZShellMainFrame::TAcknowledgeChange onAcknowledgeChange);
    void Done();
    void EnterLive();
    void LeaveLive();
    void EnterPlayback();
    void LeavePlayback();

    // The monitoring list (UI thread).
    void AddMonitoringEvent(const IQZEventPtr& event);
    void ClearMonitoringEvents();
    // "Acknowledge": every row dimmed.
    void DimMonitoringEvents();
    // The playback list, driven by the playback manager.
    void SetCurrentPlaybackEvent(const IQZEventPtr& event);
    void DeletePlaybackEvents(int count, bool fromStart);
    void AddPlaybackEvents(const std::vector<IQZEventPtr>& events, bool atStart);
    void ClearPlaybackEvents();
    void SiteChanged(const TGUID& siteID, uint8_t kind);
    // Places the screen panel in the align panel (every resize of it).
    void AlignScreenPanel();
    // The "Alarms" tab clicked: the list shows or hides.
    void AlarmTabClick();
    void SetAlarmListVisible(bool visible);
    bool IsAlarmListVisible() const;
    // The monitoring list's mouse move (viewport coordinates).
    void MonitoringMouseMove(QPoint at);

    QWidget* DisplayPanel = nullptr;
    QWidget* AlignPanel = nullptr;
    TQZScreenPanel* ScreenPanel = nullptr;
    QSplitter* AlarmSplitter = nullptr;
    QTabBar* AlarmTabSet = nullptr;
    // The tab set and the list below the splitter.
    QWidget* AlarmBox = nullptr;
    QStackedWidget* AlarmEventBoxPageList = nullptr;
    QWidget* MonitoringAlarmEventPage = nullptr;
    QWidget* PlaybackAlarmEventPage = nullptr;
    TQZVirtualStringTree* MonitoringAlarmEventsBoxVST = nullptr;
    TQZVirtualStringTree* PlaybackAlarmEventsBoxVST = nullptr;
    QWidget* TimeLinePanel = nullptr;
    QCalendarWidget* MonthCalendar = nullptr;
    // Made by MainFormFactories().TimeLine when installed, else the stand-in.
    IQZShellTimeLine* QZTimeLine = nullptr;

    uint32_t NextEventNumber = 0;
    QPoint LastMousePos{-1, -1};
    std::unique_ptr<TQZInstantPlayback> InstantPlayback;
    IQZShellMainFrame::TAlarmHandler OnAlarm;
    IQZShellMainFrame::TAcknowledgeChange OnAcknowledgeChange;

  private:
    void DeleteMonitoringRow(PVirtualNode node);
    IQZShellPlaybackManagerPtr PlaybackManager();

    TQZMainFrameLinks m_links;
    std::recursive_mutex m_eventsLock;
    bool m_initialized = false;
    bool m_subscribed = false;
};

// The main frame as the main window's component.
class TQZShellMainFrame : public IQZShellMainFrame {
  public:
    explicit TQZShellMainFrame(TQZMainFrameLinks links = {});
    ~TQZShellMainFrame() override;
    QWidget* CreateWidget(QWidget* parent) override;
    void Init(TAlarmHandler onAlarm, TAcknowledgeChange onAcknowledgeChange) override;
    void Done() override;
    void EnterLive() override;
    void LeaveLive() override;
    void EnterPlayback() override;
    void LeavePlayback() override;
    QWidget* GetTimeLine() override;
    QWidget* GetMonthCalendar() override;
    QWidget* GetScreenPanel() override;
    void HideTimeLineExportButton() override;
    void FocusTimeLine() override;
    bool IsAlarmListVisible() override;
    void SetAlarmListVisible(bool visible) override;
    bool IsAlarmTabsVisible() override;
    void SetAlarmTabsVisible(bool visible) override;
    int32_t GetAlarmListHeight() override;
    void SetAlarmListHeight(int32_t height) override;
    void ClearMonitoringAlarmList() override;
    void MarkMonitoringAlarmsAcknowledged() override;
    void AddMonitoringEvent(const IQZEventPtr& event) override;
    TQZMainFrame* Frame() const { return m_frame; }

  private:
    TQZMainFrameLinks m_links;
    QPointer<TQZMainFrame> m_frame;
};

// Puts the main frame into MainFormFactories().
TQZUndoProc InstallMainFrameComponent();
