#pragma once
// The playback manager the client runs: the engine (TQZClientPlaybackManagerBase) bound to the Playback
// page's timeline and month calendar. It moves them as the engine plays, answers the timeline's data
// requests from the servers ("GetEventList", one call per site), keeps the "PlaybackManager" setting and
// writes the audit events of exports ("LogEvent") to the servers of the primary site.
//
// Everything runs on the window thread except DataRequest, which runs on the timeline's data worker.
//
// One instance with user interface is the process's (InitClientPlaybackMgr .. DoneClientPlaybackMgr, reached
// through ClientPlaybackManager); further headless ones come from CreatePlaybackManager.
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/engine/QZClientPlaybackMgrBase.h"
#include "playback/export/QZPlaybackExport.h"
#include "playback/timeline/QZTimeLine.h"
#include "shell/window/MainFrm.h"

class QCalendarWidget;

// The main window's playback alarm-event list as the manager keeps it around the playback time.
class IQZPlaybackEventListView {
  public:
    virtual ~IQZPlaybackEventListView() = default;
    virtual void Clear() = 0;
    virtual void AddAtEnd(const TQZPlaybackEventList& events) = 0;
    virtual void AddAtStart(const TQZPlaybackEventList& events) = 0;
    virtual void DeleteAtStart(int32_t count) = 0;
    virtual void DeleteAtEnd(int32_t count) = 0;
    // nil: no row is current.
    virtual void SetCurrent(const IQZEventPtr& event) = 0;
};
class TQZConfig;

// The step text of the prev/next time buttons: 4 × seconds per pixel as "N sec" below 57 s, else whole
// minutes as "N min".
std::string PlaybackNavigationStepText(int32_t secondsPerPixel);

class TQZClientPlaybackManager : public TQZClientPlaybackManagerBase {
  public:
    // timeLine and calendar may be nil (a headless manager); withUserInterface false leaves them alone.
    // config: the settings store (nil: the process's LocalConfig).
    TQZClientPlaybackManager(TQZTimeLine* timeLine, QCalendarWidget* calendar, bool withUserInterface,
                             int32_t eventListSize, int32_t keyGroupLimit,
                             TQZPlaybackManagerOptions options = {}, TQZConfig* config = nullptr);
    ~TQZClientPlaybackManager() override;
    // The timeline and calendar of a manager with user interface made before they existed (the main
    // window makes them at its deferred start, after the program's start-up steps); once only.
    void BindControls(TQZTimeLine* timeLine, QCalendarWidget* calendar);

    // Sub-devices with their timeline channels (the engine's own operations, then the channel).
    void AddEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID, const std::string& name,
                           TQZPlaybackEventProc callback) override;
    void RemoveEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID) override;
    // Nothing for a camera the site's camera list does not hold.
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, TQZPlaybackEventProc callback,
                   bool async) override;
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool async) override;

    // "PlaybackManager"/"EnableAutomaticRefresh" (default true). Failures are logged and swallowed.
    void SaveSettings();
    void LoadSettings();
    // Selects the timeline's channel without the selection coming back as a display selection.
    void SelectChannel(const TGUID& subDeviceID);
    void SetZoom(int32_t index);
    TQZTimeLine* GetTimeLine() const { return m_timeLine.data(); }
    bool GetEnableAutomaticRefresh();
    void SetEnableAutomaticRefresh(bool value);

    // Export of recorded video on this manager (normally a headless one): the dialog, then each camera of
    // the sub-devices replayed over [start, end] into its exporter. The site GUIDs are not used.
    void ExportVideo(const std::vector<TGUID>& siteIDs, const std::vector<TGUID>& subDeviceIDs,
                     TUTCTime start, TUTCTime end);
    // True while a camera's export runs.
    bool IsExporting() override { return m_export && m_export->State(); }
    // The running export (nil outside ExportVideo).
    TQZPlaybackVideoExport* RunningExport() const { return m_export.get(); }
    // Audit records kept for a server of the primary site to answer again.
    size_t KeptAuditEvents() const { return m_keptAudit.size(); }
    static constexpr int kAuditRetryMs = 2000;
    // Beyond this many kept records the oldest goes (to the debug log).
    static constexpr size_t kMaxKeptAuditEvents = 1000;
    // The timeline's OnExport: before the selection the rights of the selected channels' sites; with a
    // complete range the export on a headless manager, after which this manager returns to its time.
    void TimeLineExport(bool beforeSelect, TUTCTime start, TUTCTime end, bool& accept);

    // Audit events of exports, sent as "LogEvent" to every server of the primary site.
    void LogFrameExported(const std::string& cameraName, TUTCTime frameTime);
    void LogVideoExportStarted(const std::vector<std::string>& cameraNames, TUTCTime start);
    void LogVideoExportCancelled(const std::vector<std::string>& cameraNames, TUTCTime start);
    // With missing video (an export cut off by a lost server), "MissingVideo" follows "EndTime"
    // (AddMissingVideo).
    void LogVideoExported(const std::vector<std::string>& cameraNames, TUTCTime start, TUTCTime end,
                          const std::vector<TQZMissingVideo>& missing = {});

    // The list the events are shown in (nil: none); only with user interface.
    void SetEventListView(IQZPlaybackEventListView* view) { m_eventListView = view; }
    // The same with a view the manager keeps for its life.
    void TakeEventListView(std::unique_ptr<IQZPlaybackEventListView> view) {
        m_ownedEventListView = std::move(view);
        m_eventListView = m_ownedEventListView.get();
    }
    // The events kept around the playback time, ascending, and the index of the one at the last reload
    // or move.
    const TQZPlaybackEventList& KeptEvents() const { return m_events; }
    int32_t EventAnchor() const { return m_anchor; }

    // A frame delivered for a camera: its client-side overlay records join it (the camera registry).
    void FrameReceived(const TGUID& cameraID, const IQZVideoFramePtr& frame) override;
    // The timeline's channel selection: the panes of the camera are selected on the main display.
    void TimeLineSubDeviceSelect(const TGUID& subDeviceID);
    // The main window's mouse wheel while in Playback mode with the timeline focused: the timeline scrolls.
    void MainFormMouseWheel(int delta, bool& handled);

    // The timeline's OnDataRequest (the worker thread).
    void DataRequest(const TQZTimeLineDataRequest& request, TQZTimeLineDataResponse& response);
    // The timeline's events and the calendar's click, callable directly.
    void TimeLineButtonClick(TQZTimeLineButton button);
    void TimeLineDateTimeChange(TUTCTime time);
    void TimeLineDragChange(TQZTimeLineDragType dragType);
    void CalendarClick();

    // The "LogEvent" tree of an audit event (the data sent).
    static IQZDataPtr MakeAuditEvent(const std::string& eventName,
                                     const std::vector<std::string>* cameraNames,
                                     const std::string* cameraName, TUTCTime firstTime, TUTCTime* endTime,
                                     const char* firstTimeKey);

  protected:
    void UpdateControls(int32_t kind, const TQZControlValue& value) override;
    void ShowStatus(const std::string& text, int32_t cursor) override;
    // The display manager's decoder threads start again (queued frames of the old position go).
    void RefreshDisplays() override;
    void ReloadEventList(TUTCTime time) override;
    void ScrollEventList(TUTCTime time) override;

  private:
    void UpdateNavigationHints();
    // The step hints alone (the status left as it is).
    void SetNavigationHints();
    // An audit record no server of the primary site takes (its servers down) is kept, and delivered, in
    // order, when one of them answers again: tried again with the next record and every kAuditRetryMs.
    void SendAuditEvent(const IQZDataPtr& event);
    // True when a server of the primary site took the record.
    bool DeliverAuditEvent(const IQZDataPtr& event);
    void DeliverKeptAuditEvents();
    bool HasUserInterface() const { return m_withUserInterface && m_timeLine; }

    QPointer<TQZTimeLine> m_timeLine;
    QPointer<QCalendarWidget> m_calendar;
    // Sets the step hints again when the timeline's height changes, which changes its seconds per pixel.
    QPointer<QObject> m_hintRefresh;
    bool m_withUserInterface;
    TQZConfig* m_config;
    TQZTimeLineDateTimeChangeEvent m_savedDateTimeChange;
    bool m_dateTimeChangeDetached = false;
    std::unique_ptr<IQZPlaybackEventListView> m_ownedEventListView;
    IQZPlaybackEventListView* m_eventListView = nullptr;
    TQZPlaybackEventList m_events;
    int32_t m_anchor = 0;
    bool m_statusCursor = false; // ShowStatus's hour-glass is set
    // The timeline's automatic refresh as last seen, for a save after the timeline went.
    bool m_enableAutomaticRefresh = true;
    bool m_enableAutomaticRefreshSet = false;
    bool m_bound = false;
    TQZMainFormEventsHandle m_mainFormEvents = nullptr;
    std::unique_ptr<TQZPlaybackVideoExport> m_export;
    std::deque<IQZDataPtr> m_keptAudit;
    std::unique_ptr<QTimer> m_auditRetry;
    IQZPlaybackEventListView* View() const { return m_withUserInterface ? m_eventListView : nullptr; }
};

// The process-wide manager as the rest of the client holds it.
using IQZClientPlaybackManagerPtr = std::shared_ptr<TQZClientPlaybackManager>;

// Start-up (after the camera registry): makes the process-wide manager with user interface on the main
// frame's timeline and calendar (EventListSize 100, KeyGroupLimit 3) and loads its setting. A second call
// replaces nothing.
void InitClientPlaybackMgr(TQZTimeLine* timeLine, QCalendarWidget* calendar);
// Shut-down: saves the setting and releases the process-wide manager.
void DoneClientPlaybackMgr();
// The process-wide manager; nil before InitClientPlaybackMgr and after DoneClientPlaybackMgr.
IQZClientPlaybackManagerPtr ClientPlaybackManager();
// A further manager (exports, instant playback, slide show); made on the calling thread, which owns it.
IQZClientPlaybackManagerPtr CreatePlaybackManager(TQZTimeLine* timeLine, QCalendarWidget* calendar,
                                                  bool withUserInterface, int32_t eventListSize,
                                                  int32_t keyGroupLimit);
