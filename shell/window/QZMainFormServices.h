#pragma once
// What the main window asks of the components it hosts: the display manager with its tour manager, the
// drag objects, the layout catalogue, the camera tree, the main frame, the Alarm Events and System
// Configuration pages, the bandwidth frame, the maps tree, the PTZ pad, the monitor-module frame, the
// slide show, and the client connection manager.
//
// Each is a small interface whose methods have do-nothing bodies, so the base class itself is the stand-in
// until the component is built. A component joins by installing its factory in MainFormFactories() before
// the main window runs its deferred start; the window never names a concrete class.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "sitecomponents/QZAlarmEvent.h"

// Main-window modes.
using TQZMainFormMode = uint8_t;
inline constexpr TQZMainFormMode mmNone = 0;
inline constexpr TQZMainFormMode mmLive = 1;
inline constexpr TQZMainFormMode mmPlayback = 2;
inline constexpr TQZMainFormMode mmAlarmEvents = 3;
inline constexpr TQZMainFormMode mmSystemConfiguration = 4;

// A component that shows itself on one of the window's panels. The stand-in shows a label naming it.
class IQZShellWidgetComponent {
  public:
    virtual ~IQZShellWidgetComponent() = default;
    // Made once, on the given parent, by the window's start.
    virtual QWidget* CreateWidget(QWidget* parent);

  protected:
    virtual std::string Caption() const { return {}; }
};

// One saved view as the views page lists it.
struct TQZShellView {
    TGUID ID;
    std::string Name;
};

class IQZDragCameraItem;
class TQZBaseClientCamera;

// What the displays decide about drags out of the camera tree: whether a group drops as the cameras under it
// (it does while DropGroupsDisabled is nil or says false) and the camera item a dragged camera becomes (nil:
// a plain item of the camera's ID and name waiting for its first picture).
struct TQZCameraTreeDragLinks {
    std::function<bool()> DropGroupsDisabled;
    std::function<std::unique_ptr<IQZDragCameraItem>(const std::shared_ptr<TQZBaseClientCamera>& camera)>
        CreateCameraItem;
};

// The display manager with its tour manager.
class IQZShellDisplayManager {
  public:
    virtual ~IQZShellDisplayManager() = default;
    // What drags out of the camera tree carry and whether its groups drop as cameras.
    virtual TQZCameraTreeDragLinks CameraTreeDragLinks() { return {}; }
    virtual void BeginModeChange(TQZMainFormMode newMode) {}
    virtual void EndModeChange() {}
    // Live.
    virtual void SwitchMode(TQZMainFormMode mode) {}
    // Playback, Alarm Events and System Configuration.
    virtual void SetMode(TQZMainFormMode mode, bool force, bool loadCameras) {}
    virtual bool IsSlideShowActive() { return false; }
    virtual void SetSlideShowActive(bool active) {}
    // The cameras the displays show, display by display in pane order, each once.
    virtual std::vector<TGUID> GetShownCameras() { return {}; }
    virtual void SetAcceptFrames(bool accept) {}
    // Pictures dropped on their way to the panes since the program started (a full stream reader, decoder
    // or hand-over queue): a UI thread or a decoder pool that falls behind costs pictures, counted here.
    virtual uint64_t GetDroppedPictureCount() { return 0; }
    virtual void DeselectAllPanes() {}
    virtual void SetLayoutOnAllDisplays(const TGUID& layoutID, bool loadCameras) {}
    // Displays whose every pane is empty take the camera registry's cameras.
    virtual void FillEmptyDisplays() {}
    virtual void ClearAllDisplays() {}
    // The view record of every display.
    virtual IQZDataPtr SaveToQZData() { return nullptr; }
    // Empty: the layouts only, without opening cameras.
    virtual void LoadFromQZData(const IQZDataPtr& data, bool empty) {}
    // The detectors checked in panes, handed over once (the list is emptied).
    virtual std::vector<TGUID> TakeCheckedDetectors() { return {}; }
    virtual void OpenCameraInPlayback(const TGUID& cameraID, const TGUID& detectorID, TUTCTime time) {}
    // The event's camera on the event's own site (its source ID names a camera or a device there).
    virtual void OpenEventInPlayback(const IQZEventPtr& event) {
        if (event) OpenCameraInPlayback(event->GetSourceID(), event->GetDetectorID(), event->GetEventTime());
    }
    virtual void ShowSettingsDialog() {}
    // Views.
    virtual bool HasViewStore() { return false; }
    virtual std::vector<TQZShellView> GetLocalViews() { return {}; }
    virtual std::vector<TQZShellView> GetGlobalViews() { return {}; }
    virtual void LoadView(const TGUID& viewID) {}
    virtual void EditView(const TGUID& viewID) {}
    virtual void DeleteView(const TGUID& viewID) {}
    virtual void RefreshViews() {}
    virtual void SaveCurrentView() {}
    // Exports of the selected pane.
    virtual void SaveSelectedFrame() {}
    virtual void ToggleSelectedExport() {}
    // Tours of views.
    virtual std::vector<std::string> GetTourNames() { return {}; }
    virtual int32_t GetCurrentTour() { return -1; }
    // -1: the tour that was current resumes. True when a tour runs afterwards.
    virtual bool StartTour(int32_t index) { return false; }
    virtual void StopTour() {}
    virtual void ConfigureTours() {}
    virtual IQZDataPtr SaveTours() { return nullptr; }
    virtual void LoadTours(const IQZDataPtr& data) {}
};

// The four process-wide drag objects (map, view, layout, camera); they live while this object lives.
class IQZShellDragObjects {
  public:
    virtual ~IQZShellDragObjects() = default;
};

// The layout catalogue on the "Layouts" page.
class IQZShellLayoutCatalogue : public IQZShellWidgetComponent {
  public:
    virtual TGUID GetSinglePaneLayoutID() { return {}; }
    virtual int32_t GetTabCount() { return 1; }
    virtual int32_t GetTabIndex() { return 0; }
    virtual void SetTabIndex(int32_t index) {}
    virtual void ArrangeThumbnails() {}

  protected:
    std::string Caption() const override { return "Layouts"; }
};

// The camera tree on the "Cameras" page.
class IQZShellCameraTree : public IQZShellWidgetComponent {
  public:
    virtual void InitFrame(bool allowDrag) {}
    // The main window hands over the display manager's links once both exist.
    virtual void SetDragLinks(TQZCameraTreeDragLinks links) {}
    virtual void DoneFrame() {}
    virtual void FillTree(TQZMainFormMode mode, const std::vector<TGUID>& checkedDetectors, bool keepState) {}
    // Whether a site connected or went away since the last fill.
    virtual bool SiteListChanged() { return false; }
    virtual void MarkCameraInUse(const TGUID& cameraID, bool inUse) {}
    virtual std::vector<TGUID> GetCheckedDetectors() { return {}; }
    // Every detector checked in the tree leaves the playback manager.
    virtual void RemoveCheckedFromPlayback() {}
    virtual int32_t GetFirstColumnWidth() { return 100; }
    virtual void SetFirstColumnWidth(int32_t width) {}
    virtual IQZDataPtr SaveToQZData() { return nullptr; }
    virtual void LoadFromQZData(const IQZDataPtr& data) {}

  protected:
    std::string Caption() const override { return "Cameras"; }
};

// The main frame: the page holding the primary screen panel, the alarm-event lists, the time line and the
// month calendar.
class IQZShellMainFrame : public IQZShellWidgetComponent {
  public:
    using TAlarmHandler = std::function<void(bool isAlarm)>;
    using TAcknowledgeChange = std::function<void(bool visible, bool enabled)>;
    virtual void Init(TAlarmHandler onAlarm, TAcknowledgeChange onAcknowledgeChange) {}
    virtual void Done() {}
    virtual void EnterLive() {}
    virtual void LeaveLive() {}
    virtual void EnterPlayback() {}
    virtual void LeavePlayback() {}
    virtual QWidget* GetTimeLine() { return nullptr; }
    virtual QWidget* GetMonthCalendar() { return nullptr; }
    virtual QWidget* GetScreenPanel() { return nullptr; }
    virtual void HideTimeLineExportButton() {}
    virtual void FocusTimeLine() {}
    // The monitoring alarm list and its tab set and splitter.
    virtual bool IsAlarmListVisible() { return m_alarmListVisible; }
    virtual void SetAlarmListVisible(bool visible) { m_alarmListVisible = visible; }
    virtual int32_t GetAlarmListHeight() { return m_alarmListHeight; }
    virtual void SetAlarmListHeight(int32_t height) { m_alarmListHeight = height; }
    virtual void ClearMonitoringAlarmList() {}
    // The "Alarms" tab set with the list's place below the display (hidden at full screen).
    virtual bool IsAlarmTabsVisible() { return m_alarmTabsVisible; }
    virtual void SetAlarmTabsVisible(bool visible) { m_alarmTabsVisible = visible; }
    virtual void MarkMonitoringAlarmsAcknowledged() {}
    // An alarm event the display manager received tops the monitoring list.
    virtual void AddMonitoringEvent(const IQZEventPtr& event) {}

  protected:
    std::string Caption() const override { return "Live video"; }
    bool m_alarmListVisible = true;
    bool m_alarmTabsVisible = true;
    int32_t m_alarmListHeight = 150;
};

// The Alarm Events page.
class IQZShellEventViewPage : public IQZShellWidgetComponent {
  public:
    virtual void Leave() {}
    virtual void ClearAllResults() {}

  protected:
    std::string Caption() const override { return "Alarm Events"; }
};

// The System Configuration page with its control centre.
class IQZShellControlCentre : public IQZShellWidgetComponent {
  public:
    // Remembers the selected page and asks it to let go; false when the page refuses.
    virtual bool LeaveCurrentPage() { return true; }
    // Lets the shown page go without remembering it (before a disconnect); false when the page refuses.
    virtual bool ReleaseActivePage() { return true; }
    virtual void ReselectPage() {}
    // Offers a key to the action lists of the current page; true when one took it.
    virtual bool OfferShortcut(int key, Qt::KeyboardModifiers modifiers) { return false; }
    virtual int32_t GetTreePanelWidth() { return m_treePanelWidth; }
    virtual void SetTreePanelWidth(int32_t width) { m_treePanelWidth = width; }

  protected:
    std::string Caption() const override { return "System Configuration"; }
    int32_t m_treePanelWidth = 185;
};

// The bandwidth settings frame on the "Options" page.
class IQZShellBandwidthFrame : public IQZShellWidgetComponent {
  public:
    // kind 0 monitoring, 1 playback; the new value in KB/s.
    using THandler = std::function<void(int32_t kind, int32_t kb)>;
    virtual void Init() {}
    // -1: no bandwidth chosen.
    virtual int32_t GetMonitoringBandwidth() { return -1; }
    virtual int32_t GetPlaybackBandwidth() { return -1; }
    // The handle takes the handler out again.
    virtual int32_t AddBandwidthChangeHandler(THandler handler) { return 0; }
    virtual void RemoveBandwidthChangeHandler(int32_t handle) {}
    virtual IQZDataPtr SaveToQZData() { return nullptr; }
    virtual void LoadFromQZData(const IQZDataPtr& data) {}

  protected:
    std::string Caption() const override { return "Options"; }
};

// The maps tree on the "Maps" page.
class IQZShellMapsTree : public IQZShellWidgetComponent {
  public:
    virtual void Init() {}
    virtual void Done() {}
    virtual void Clear() {}
    virtual void RefreshMaps() {}

  protected:
    std::string Caption() const override { return "Maps"; }
};

// The PTZ pad on the "PTZ Control" page.
class IQZShellPTZPad : public IQZShellWidgetComponent {
  public:
    virtual void SetPTZCamera(const TGUID& siteID, const TGUID& cameraID) {}

  protected:
    std::string Caption() const override { return "PTZ Control"; }
};

// The far-monitor list on the "Monitors" page and the monitor module bound to it.
class IQZShellMonitorModuleFrame : public IQZShellWidgetComponent {
  public:
    virtual void Bind(QWidget* screenPanel) {}
    virtual void Init() {}
    virtual void RefreshFarMonitors() {}
    virtual void TakeSnapshot() {}
    // The program runs as a remote monitor module ("/monitor").
    virtual bool IsRemote() { return false; }

  protected:
    std::string Caption() const override { return "Monitors"; }
};

// The slide show of the "Slideshow" tab.
class IQZShellSlideShow : public IQZShellWidgetComponent {
  public:
    virtual void Enter(bool takeOverCameras) {}
    virtual void Leave() {}
    virtual IQZDataPtr SaveChannels() { return nullptr; }
    virtual void LoadChannels(const IQZDataPtr& channels) {}

  protected:
    std::string Caption() const override { return "Slideshow"; }
};

// One server connection of a connected site, for the status-bar hint.
struct TQZShellServerConnection {
    TQZConnectionStatus Status = csDisconnected;
    std::string AddressText;
};
struct TQZShellSiteConnection {
    TGUID SiteID;
    std::string Name;
    std::string ServerHost;
    int32_t ServerPort = 0;
    std::vector<TQZShellServerConnection> Servers;
};

// The client connection manager as the window uses it.
class IQZShellConnectionManager {
  public:
    virtual ~IQZShellConnectionManager() = default;
    virtual bool IsConnected() { return false; }
    // True while the primary site's connection to its server is up. A site whose server went away stays
    // in the list (IsConnected) while the manager switches it to another server; the status bar follows
    // this state.
    virtual bool IsPrimarySiteOnline() { return IsConnected(); }
    // False when there is no primary site connection.
    virtual bool GetPrimarySite(TQZShellSiteConnection& site) { return false; }
    virtual std::string GetLoginName() { return {}; }
    virtual std::vector<TQZShellSiteConnection> GetConnectedSites() { return {}; }
    virtual void DisconnectAll() {}
    // Each connects with the stored login of the description; false on failure (logged).
    virtual bool ConnectByName(const std::string& name) { return false; }
    virtual bool ConnectByID(const TGUID& descriptionID) { return false; }
    virtual bool ConnectDefault() { return false; }
    // Connects again with the login of the last successful connect (its name and password digest, which
    // the manager keeps).
    virtual bool ConnectWithLastLogin(const TGUID& descriptionID) { return false; }
    virtual bool ConnectWithLoginDialog() { return false; }
    // The description of the last successful connect.
    virtual TGUID GetLastDescriptionID() { return {}; }
    // The site's alarm manager acknowledges all alarm events.
    virtual void AcknowledgeAllEvents() {}
    // The live video engine's receive speed in bytes per second.
    virtual double GetReceivedSpeed() { return 0; }
};

// The playback time line the main frame shows in its right panel. The widget belongs to the parent it was
// made on; the frame never deletes it through this interface.
class IQZShellTimeLine {
  public:
    virtual QWidget* GetWidget() = 0;
    // Starts it at a time (the frame's start) and ends it (the frame's release).
    virtual void Init(TUTCTime time) = 0;
    virtual void Done() = 0;
    // Time pushed from outside.
    virtual void SetTime(TUTCTime time) = 0;
    virtual void SetShowExportButton(bool show) = 0;
    virtual void SetEnableAutomaticRefresh(bool enable) = 0;
    virtual void SetVisibleChannelCount(int32_t count) = 0;

  protected:
    virtual ~IQZShellTimeLine() = default;
};

// Further session services of Connect and Disconnect.
class IQZShellSessionServices {
  public:
    virtual ~IQZShellSessionServices() = default;
    virtual void OpenNotifySession() {}
    virtual void CloseNotifySession() {}
    virtual void InitComponents() {}
    virtual void DoneComponents() {}
    // A camera of the registry: by ID, else by name without regard to case; false when none.
    virtual bool FindCamera(const std::string& idOrName, TGUID& cameraID) { return false; }
    virtual void PlaybackPlay() {}
    // The alarm sound thread: made by Connect, freed by Disconnect.
    virtual void CreateSoundThread() {}
    virtual void FreeSoundThread() {}
    virtual bool HasSoundThread() { return false; }
    virtual void SoundAlarm() {}
    virtual void SoundSignal() {}
    virtual void SoundAcknowledge() {}
};

// Factories of the components; each gets the main window. Defaults make the stand-ins.
struct TQZMainFormFactories {
    std::function<std::shared_ptr<IQZShellDisplayManager>(QWidget* screenPanel)> DisplayManager;
    std::function<std::shared_ptr<IQZShellDragObjects>()> DragObjects;
    std::function<std::shared_ptr<IQZShellLayoutCatalogue>()> LayoutCatalogue;
    std::function<std::shared_ptr<IQZShellCameraTree>()> CameraTree;
    std::function<std::shared_ptr<IQZShellMainFrame>()> MainFrame;
    std::function<std::shared_ptr<IQZShellEventViewPage>()> EventViewPage;
    std::function<std::shared_ptr<IQZShellControlCentre>()> ControlCentre;
    std::function<std::shared_ptr<IQZShellBandwidthFrame>()> BandwidthFrame;
    std::function<std::shared_ptr<IQZShellMapsTree>()> MapsTree;
    std::function<std::shared_ptr<IQZShellPTZPad>()> PTZPad;
    std::function<std::shared_ptr<IQZShellMonitorModuleFrame>()> MonitorModuleFrame;
    std::function<std::shared_ptr<IQZShellSlideShow>()> SlideShow;
    std::function<std::shared_ptr<IQZShellConnectionManager>()> ConnectionManager;
    std::function<std::shared_ptr<IQZShellSessionServices>()> SessionServices;
    // The main frame's time line, made on the given parent.
    std::function<IQZShellTimeLine*(QWidget* parent)> TimeLine;
};
// The installed factories; a factory left empty makes the stand-in.
TQZMainFormFactories& MainFormFactories();
// Back to the stand-ins (tests).
void ResetMainFormFactories();

template <class T, class F, class... A>
std::shared_ptr<T> MakeMainFormComponent(const F& factory, A&&... args) {
    if (factory) return factory(std::forward<A>(args)...);
    return std::make_shared<T>();
}
