#pragma once
// The playback manager: plays recorded video and recorded alarm events of one or more sites under one
// playback time. Per site it keeps a site item (QZPlaybackSessions) with one session per storage server and
// a frame cache per sub-device; callers add cameras and event sources, each with the callback through which
// the manager reports the entry that belongs to the playback time. It locates, steps frame by frame over
// every server of every site, and answers events, timeline data and the frame at a time. A helper thread
// registers sub-devices with the servers in the background ("AddSubDevice", "RemoveSubDevice"), so that
// adding a camera does not block the UI thread.
//
// Threads. The manager belongs to the thread that made it (the owner thread, the UI thread in the client):
// its dispatcher and target stand for the hidden window. Operations called on another thread (the slide
// show's picture thread, an instant playback) run on that thread; the messages they send (status texts,
// time changes) wait until the owner thread has run them, and the finished helper work is only ever applied
// on the owner thread. The helper thread touches the manager only through HelperResults (locked) and a
// posted message.
//
// The owner is told what to show through six virtual operations that are empty here (UpdateControls,
// RefreshDisplays, ShowStatus, ScrollEventList, ReloadEventList, FrameReceived); the client playback
// manager fills them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "foundation/UTCTime.h"
#include "playback/engine/QZDispatcher.h"
#include "playback/engine/QZPlaybackCommon.h"
#include "playback/engine/QZPlaybackSessions.h"
#include "sitecomponents/QZAlarmEvent.h"

// Messages of the manager's target (the hidden window's WM_USER+n) beyond those of the sessions.
inline constexpr uint32_t kQZPlaybackTimeChangeMessage = 0x400 + 3;
inline constexpr uint32_t kQZPlaybackEndOfRecordsMessage = 0x400 + 4;
inline constexpr uint32_t kQZPlaybackScrollEventListMessage = 0x400 + 5;
inline constexpr uint32_t kQZPlaybackStatusMessage = 0x400 + 6;
inline constexpr uint32_t kQZPlaybackTimeSyncMessage = 0x400 + 8;
inline constexpr uint32_t kQZPlaybackNextTimeMessage = 0x400 + 9;
inline constexpr uint32_t kQZPlaybackGapMessage = 0x400 + 11;

// ShowStatus cursors: the hour-glass, the default one, and "leave the cursor as it is".
inline constexpr int32_t kQZCursorHourGlass = -11;
inline constexpr int32_t kQZCursorDefault = 0;
inline constexpr int32_t kQZCursorUnchanged = 2147483647;

// A calendar date told to the owner (UpdateControls kind 5): local time, time of day 0.
struct TQZControlDate {
    TDateTime Value = 0;
    bool operator==(const TQZControlDate&) const = default;
};
// What UpdateControls carries.
using TQZControlValue = std::variant<int32_t, int64_t, bool, TQZControlDate>;

// The time-sync record the clock exchanges with the owner thread (WM_USER+8 and WM_USER+9).
struct TQZPlaybackTimeSync {
    uint32_t Flag = 0; // WM_USER+9: end of data (0 or 1); WM_USER+8: 1 for a clock tick
    TUTCTime Time = 0; // WM_USER+9: the time to wait for; WM_USER+8: the time reached
    uint8_t Kind = 0;  // 0 next frame, 1 preload end, 2 next whole second
    uint8_t Gap = 0;   // WM_USER+9: a gap ahead; WM_USER+8: apply only a changed time
};

// Milliseconds of recording a server may send ahead of the playback time when play starts at a speed.
int32_t GetPreloadSpanForSpeed(int32_t speed);

// The playback clock's arithmetic: the playback time a 32-bit tick count stands for at a speed. The base is
// moved on by 2^31 ms whenever more than that has passed, so the tick count may wrap.
struct TQZPlaybackClockBase {
    uint32_t BaseTick = 0;
    TUTCTime BaseTime = 0;

    void Reset(uint32_t tick, TUTCTime time) {
        BaseTick = tick;
        BaseTime = time;
    }
    // 0 when stopped. A speed below 1 counts as 1.
    TUTCTime CurrentTime(uint32_t tick, int32_t speed, TQZPlaybackState state);
    // Real milliseconds until the playback time now reaches due: (d + k div 2) div k, 0 when due or stopped.
    static int64_t WaitMs(TUTCTime due, TUTCTime now, int32_t speed, TQZPlaybackState state);
};

// The events GetEvents answers.
using TQZPlaybackEventList = std::vector<IQZEventPtr>;

// {76DECF9D-28BE-408C-835F-2A7836DC323B}
inline constexpr TGUID IID_IQZClientPlaybackManagerBase{
    0x76DECF9D, 0x28BE, 0x408C, {0x83, 0x5F, 0x2A, 0x78, 0x36, 0xDC, 0x32, 0x3B}};

class IQZClientPlaybackManagerBase {
  public:
    virtual ~IQZClientPlaybackManagerBase() = default;
    virtual void Play(TQZPlaybackState direction) = 0;
    virtual void Stop() = 0;
    virtual void StepForward() = 0;
    virtual void StepBackward() = 0;
    virtual void GotoTime(bool updateTimeLine, bool allDevices, TUTCTime time) = 0;
    virtual void SetLoop(bool enabled, TUTCTime loopStart, TUTCTime loopEnd) = 0;
    virtual void SetMotionInfo(const TGUID& subDeviceID, const TGUID& siteID, const TGUID& detectorID,
                               bool enabled, bool interactive) = 0;
    virtual void SetSubDeviceEnabled(const TGUID& subDeviceID, bool enabled, bool relocate,
                                     bool clearCache) = 0;
    virtual int32_t GetBandwidthLimitKB() = 0;
    virtual void SetBandwidthLimitKB(int32_t kb) = 0;
    virtual int32_t GetBandwidth() = 0;
    virtual void SetBandwidth(int32_t bitsPerSecond) = 0;
    virtual void AddEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID, const std::string& name,
                                   TQZPlaybackEventProc callback) = 0;
    virtual void RemoveEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID) = 0;
    virtual void AddCamera(const TGUID& siteID, const TGUID& cameraID, TQZPlaybackEventProc callback,
                           bool async) = 0;
    virtual void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool async) = 0;
    virtual void Refresh(const std::vector<TGUID>& subDevices) = 0;
    // Nil when a request failed badly.
    virtual std::unique_ptr<TQZPlaybackEventList> GetEvents(int32_t count, bool before, TUTCTime time) = 0;
    virtual void GetTimeLineData(const TGUID& subDeviceID, int32_t secondsPerPixel, TUTCTime startTime,
                                 TUTCTime endTime, std::vector<uint8_t>& data) = 0;
    virtual void GetFrameAtTime(const TGUID& cameraID, IQZVideoFramePtr& frame, TUTCTime time) = 0;
    virtual bool IsExporting() = 0;
    virtual TUTCTime GetTime() = 0;
    virtual TQZPlaybackState GetState() = 0;
    virtual bool GetShowConnectionErrors() = 0;
    virtual bool GetNeedLocate() = 0;
    virtual bool GetIgnoreTimeLineChanges() = 0;
    virtual bool GetRefreshing() = 0;
    virtual int32_t GetSpeed() = 0;
    virtual void StoreTime(TUTCTime time) = 0;
    virtual void SetShowConnectionErrors(bool value) = 0;
    virtual void SetIgnoreTimeLineChanges(bool value) = 0;
    virtual void SetRefreshing(bool value) = 0;
    virtual void SetNeedLocate(bool value) = 0;
    virtual void SetSpeed(int32_t speed) = 0;
};
using IQZClientPlaybackManagerBasePtr = std::shared_ptr<IQZClientPlaybackManagerBase>;

class TQZClientPlaybackManagerBase;

// The playback clock ("TQZClientPlaybackManager.TPlaybackThread"): turns elapsed ticks into playback time at
// the manager's speed and wakes the owner thread when the next frame, preload step or whole second is due.
// It asks for the next time by a sent WM_USER+9, reports a reached time by a sent WM_USER+8, and posts
// WM_USER+4 at the end of the records and WM_USER+11 before a gap. Started when buffering ends.
class TPlaybackThread : public TQZThread {
  public:
    // Waits longer than this block on WakeEvent, so that a stop ends them at once.
    static constexpr int64_t kLongWaitMs = 800;
    // The shortest wait between two ticks.
    static constexpr int64_t kMinWaitMs = 12;

    explicit TPlaybackThread(TQZClientPlaybackManagerBase* manager);
    void BeforeDestruction() override;

    // Marks the thread terminated and wakes a long wait.
    void Stop();
    // Set when Execute has ended.
    const IEventPtr& Finished() const { return m_finished; }
    TUTCTime GetCurrentTime();
    // True when the time is due (a long wait ran out, or a short one ended while not terminated).
    bool WaitForTime(TUTCTime time);
    // The base := the manager's Time at the tick count now; takeLock: under the clock's lock (not from
    // inside a WM_USER+8/+9 handler, where the clock holds it already).
    void ResetBase(bool takeLock);
    // The real milliseconds the last WaitForTime waited for (tests).
    int64_t LastWaitMs() const { return m_lastWaitMs.load(); }

  protected:
    void Execute() override;

  private:
    uint32_t Tick();
    bool SetTimeSync(TUTCTime time, uint8_t kind);
    bool GetNextTimeSync(TQZPlaybackTimeSync& sync);

    TQZClientPlaybackManagerBase* m_manager;
    std::recursive_mutex m_lock; // held for each pass of the loop
    TQZPlaybackClockBase m_base;
    IEventPtr m_wake;     // manual reset
    IEventPtr m_finished; // manual reset
    std::atomic<int64_t> m_lastWaitMs{0};
};

// One background request of the helper thread.
struct THelperItem {
    enum TKind : uint8_t { hkAdd = 0, hkRemove = 1 };
    IQZDataPtr Request; // {"SubDeviceID", "Category", "NeedLocate"} for an add, {"SubDeviceID"} for a remove
    TKind Kind = hkAdd;
    TGUID SiteID{};
    IQZDataPtr Response;
    IQZSessionPtr Session;
    TGUID ServerID{};
    TGUID SubDeviceID{};
    TUTCTime Time = 0; // the manager's Time when the request was sent
};

// "PlaybackHelperThread": sends the queued adds and removes one at a time, oldest first, on the items'
// sessions, and hands each finished one to the manager (HelperResults and a posted WM_USER+7).
class TPlaybackHelperThread : public TQZEventThread {
  public:
    // Items queued beyond this many are dropped (counted, logged); a dropped add leaves its sub-device
    // without an answer until the next locate.
    static constexpr int32_t kMaxQueued = 1000;

    explicit TPlaybackHelperThread(TQZClientPlaybackManagerBase* manager);

    void QueueAdd(const IQZSessionPtr& session, const TGUID& siteID, const TGUID& subDeviceID,
                  const std::string& category, bool needLocate, const TGUID& serverID);
    void QueueRemove(const IQZSessionPtr& session, const TGUID& siteID, const TGUID& subDeviceID,
                     const TGUID& serverID);
    // Takes the first waiting item of that kind and sub-device (for that server, unless it is null) out of
    // the queue; false when none waits.
    bool CancelQueued(const TGUID& subDeviceID, THelperItem::TKind kind, const TGUID& serverID = GUID_NULL);
    // The sub-device is in work or waits in the queue.
    bool IsBusyWith(const TGUID& subDeviceID);
    TQZPlaybackState GetResumeState();
    void SetResumeState(TQZPlaybackState state);

  protected:
    void ProcessEvent(void* event) override;
    void FreeEvent(void* event) override;

  private:
    struct TQueued {
        THelperItem Item;
        bool Cancelled = false; // guarded by m_lock
    };
    void Queue(THelperItem item);
    void ProcessItem(TQueued& queued);

    TQZClientPlaybackManagerBase* m_manager;
    std::mutex m_lock;
    TGUID m_currentSubDevice{};
    TQZPlaybackState m_resumeState = psStopped;
    std::vector<TQueued*> m_waiting; // in queue order; guarded by m_lock
};

// What a manager is made with besides the Part's arguments.
struct TQZPlaybackManagerOptions {
    // The connection manager the sites are reached through; nil: the process's (GetConnectionManager).
    std::shared_ptr<IQZConnectionManager> Connections;
    // Measures the pauses between connect attempts, the clock's waits and the stop's wait for the servers;
    // nil: the system clock.
    TQZWaitClockPtr WaitClock;
    // The clock's 32-bit millisecond tick count; nil: GetTickCount.
    std::function<uint32_t()> TickCount;
    // Bytes of datagrams each server keeps waiting for the owner thread; more are dropped and counted.
    size_t MaxQueuedDatagramBytes = kQZDefaultMaxQueuedDatagramBytes;
};

class TQZClientPlaybackManagerBase : public IQZClientPlaybackManagerBase, public IQZPlaybackSessionOwner {
  public:
    TQZClientPlaybackManagerBase(int32_t eventListSize, int32_t keyGroupLimit,
                                 TQZPlaybackManagerOptions options = {});
    ~TQZClientPlaybackManagerBase() override;
    TQZClientPlaybackManagerBase(const TQZClientPlaybackManagerBase&) = delete;
    TQZClientPlaybackManagerBase& operator=(const TQZClientPlaybackManagerBase&) = delete;

    // The destructor's work (stop, the helper's end, the sites' sessions closed); a derived class calls it
    // from its own destructor so that the stop still reaches its overrides. Runs once.
    void Shutdown();

    // ---- the interface ----
    void Play(TQZPlaybackState direction) override;
    void Stop() override;
    void StepForward() override;
    void StepBackward() override;
    void GotoTime(bool updateTimeLine, bool allDevices, TUTCTime time) override;
    void SetLoop(bool enabled, TUTCTime loopStart, TUTCTime loopEnd) override;
    void SetMotionInfo(const TGUID& subDeviceID, const TGUID& siteID, const TGUID& detectorID, bool enabled,
                       bool interactive) override;
    void SetSubDeviceEnabled(const TGUID& subDeviceID, bool enabled, bool relocate, bool clearCache) override;
    int32_t GetBandwidthLimitKB() override;
    void SetBandwidthLimitKB(int32_t kb) override;
    int32_t GetBandwidth() override;
    void SetBandwidth(int32_t bitsPerSecond) override;
    void AddEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID, const std::string& name,
                           TQZPlaybackEventProc callback) override;
    void RemoveEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID) override;
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, TQZPlaybackEventProc callback,
                   bool async) override;
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool async) override;
    void Refresh(const std::vector<TGUID>& subDevices) override;
    std::unique_ptr<TQZPlaybackEventList> GetEvents(int32_t count, bool before, TUTCTime time) override;
    void GetTimeLineData(const TGUID& subDeviceID, int32_t secondsPerPixel, TUTCTime startTime,
                         TUTCTime endTime, std::vector<uint8_t>& data) override;
    void GetFrameAtTime(const TGUID& cameraID, IQZVideoFramePtr& frame, TUTCTime time) override;
    bool IsExporting() override { return false; }
    TUTCTime GetTime() override { return m_time.load(); }
    TQZPlaybackState GetState() override { return m_state.load(); }
    bool GetShowConnectionErrors() override { return m_showConnectionErrors; }
    bool GetNeedLocate() override { return m_needLocate.load(); }
    bool GetIgnoreTimeLineChanges() override { return m_ignoreTimeLineChanges; }
    bool GetRefreshing() override { return m_refreshing.load(); }
    int32_t GetSpeed() override { return m_speed.load(); }
    void StoreTime(TUTCTime time) override { m_time.store(time); }
    void SetShowConnectionErrors(bool value) override { m_showConnectionErrors = value; }
    void SetIgnoreTimeLineChanges(bool value) override { m_ignoreTimeLineChanges = value; }
    void SetRefreshing(bool value) override { m_refreshing.store(value); }
    void SetNeedLocate(bool value) override { m_needLocate.store(value); }
    void SetSpeed(int32_t speed) override;

    // ---- operations of the client playback manager and the export ----
    void DoPlay(TQZPlaybackState state);
    // With still the playback stays stopped at the time (the operator's Stop): each camera's picture is its
    // frame's own also with B-frames (FetchFramesAfterStills); a stop on the way to a locate, a step or a
    // play asks the servers for nothing more.
    void DoStop(int32_t reason, bool waitForClock, bool still = false);
    void Locate(bool allDevices, bool clearAll, TUTCTime time);
    void SetTime(TUTCTime time);
    void SetState(TQZPlaybackState state);
    bool CheckConnections() override;
    bool AddSubDevice(const std::string& category, const std::string& name, bool async,
                      TQZPlaybackEventProc callback, const TGUID& subDeviceID, const TGUID& siteID);
    void RemoveSubDevice(const TGUID& siteID, const TGUID& subDeviceID, bool async);
    void ResetAllCaches();
    // Stopped (and not exporting): every camera's still gets the frames after it that its own picture needs
    // (B-frames), fetched from its server where the cache lacks them (TQZPlaybackSiteItem).
    void FetchFramesAfterStills(TUTCTime time);
    void DeliverAll(bool force, TUTCTime time);
    void ShowStatusText(const std::string& text);
    void ShowStatusTextCursor(const std::string& text, int32_t cursor);
    // A time reached by a step, a jump or the clock: calendar date, the time itself (through WM_USER+3),
    // the event list (WM_USER+5).
    void SetPlaybackTime(uint8_t kind, bool tick, TUTCTime time, bool onlyIfChanged);
    // The export's window: span ms ahead of PreloadPosition.
    void SetPreloadSpan(int32_t ms);
    // The export's start: the preload window counts on from here (no request is sent).
    void SetPreloadStart(TUTCTime position) { m_preloadPosition = position; }
    // Seconds between the frames the servers send on "PlayForward" (0: every frame).
    void SetFrameInterval(int32_t seconds) { m_frameInterval = seconds; }
    void ClearFrameInterval() { m_frameInterval = 0; }
    // Over all sites: the smallest valid next frame time (MaxTime when none) and the largest valid current
    // one (MinTime when none); endOfData when every site is at its end and no time was found.
    TUTCTime GetNextFrameTime(bool& endOfData);
    TUTCTime GetPrevFrameTime(bool& endOfData);
    // MinTime as soon as a site does not know where its recording continues, else the earliest.
    TUTCTime GetNextTimeAfterReload();
    std::vector<IEventPtr> GetServerEventHandles();
    bool IsSubDeviceReady(const TGUID& subDeviceID) override;
    TPlaybackHelperThread* GetHelper() { return m_helper.get(); }

    // ---- what the site and server items see ----
    IQZConnectionManager* GetPlaybackConnectionManager() override;
    TQZDispatcherPtr GetDispatcher() override { return m_dispatcher; }
    TQZDispatchTargetPtr GetWindow() override { return m_window; }
    TQZWaitClockPtr GetWaitClock() override { return m_options.WaitClock; }
    double GetFrameInterval() override { return m_frameInterval; }
    int32_t GetKeyGroupLimit() override { return m_keyGroupLimit; }
    bool IsRefreshing() override { return m_refreshing.load(); }
    TUTCTime GetPreloadPosition() override { return m_preloadPosition; }
    // While playing keeps the newest in the direction of play (the servers' datagrams interleave).
    void SetLastFrameTime(TUTCTime time) override;
    void PreloadTimeReached(TUTCTime time) override;
    void QueueAsyncAdd(TQZPlaybackServerItem* server, const TGUID& subDeviceID,
                       const std::string& category) override;
    void QueueAsyncRemove(TQZPlaybackServerItem* server, const TGUID& subDeviceID) override;
    void ShowMessage(const std::string& text) override;
    bool IsStopping() override { return m_stopping.load(); }
    size_t GetMaxQueuedDatagramBytes() override { return m_options.MaxQueuedDatagramBytes; }
    void FrameReceived(const TGUID& cameraID, const IQZVideoFramePtr& frame) override;

    // ---- state for the owner and for tests ----
    const std::vector<std::pair<TGUID, std::shared_ptr<TQZPlaybackSiteItem>>>& Sites() const {
        return m_sites;
    }
    // For another thread (the timeline's data requests): the site item of each given sub-device that is in
    // the playback, read under the lists' lock. The items stay alive while the caller holds them; one the
    // owner thread removes meanwhile is freed on the owner thread once the caller has let go.
    std::vector<std::pair<TGUID, std::shared_ptr<TQZPlaybackSiteItem>>>
    SubDeviceSites(const std::vector<TGUID>& subDeviceIDs);
    // True while a connection of the playback is lost (any thread).
    bool GetConnectionLost() const { return m_connectionLost.load(); }
    TQZPlaybackSiteItem* FindSite(const TGUID& siteID) const;
    // The site item holding the sub-device; nil when it is not registered.
    TQZPlaybackSiteItem* FindSubDevice(const TGUID& subDeviceID) const;
    // A disabled camera's panes show "No data" at the playback time rather than the picture they had when it
    // was disabled: they get nothing more until it is enabled again (the Playback page's channel check box).
    // Nothing for a sub-device that is not a registered camera or is enabled.
    void ReportSwitchedOff(const TGUID& subDeviceID);
    size_t SubDeviceCount() const { return m_subDevices.size(); }
    bool GetNeedPreloadReset() const { return m_needPreloadReset; }
    int32_t GetPreloadSpan() const { return m_preloadSpan; }
    TUTCTime GetPreloadEnd();
    TUTCTime GetNextSecond();
    TUTCTime GetLastFrameTime() const { return m_lastFrameTime.load(); }
    // The running (or self-ended, not yet freed) clock; nil while buffering or stopped.
    TPlaybackThread* GetClock() const { return m_clock.get(); }
    // The servers' waits at a stop that ran out of time.
    int32_t ServerWaitTimeouts() const { return m_serverWaitTimeouts.load(); }
    bool GetViewBound() const { return m_viewBound; }
    int32_t GetEventListSize() const { return m_eventListSize; }
    // Finished helper items not yet applied.
    size_t PendingHelperResults();

  protected:
    // ---- told to the owner; empty here ----
    virtual void UpdateControls(int32_t kind, const TQZControlValue& value);
    virtual void RefreshDisplays();
    virtual void ShowStatus(const std::string& text, int32_t cursor);
    virtual void ScrollEventList(TUTCTime time);
    virtual void ReloadEventList(TUTCTime time);

    void SetViewBound(bool value) { m_viewBound = value; }

  private:
    friend class TPlaybackHelperThread;
    friend class TPlaybackThread;

    // The helper's finished item (helper thread): kept for the owner thread, which is told by WM_USER+7.
    void NotifyHelperResult(const THelperItem& item);
    // WM_USER+7: the finished background work applied (owner thread).
    void ApplyHelperResults();
    // WM_USER+3: a time change; tick: a clock tick.
    void TimeChanged(bool tick);
    // The stop's wait for the servers, then the clock's end (waited for, or left to end and freed later).
    void StopWorkerThread(bool waitForClock);
    // Opens the preload window of the speed.
    void StartPreloadWindow();
    void SetPreloadPosition(TUTCTime position);
    void AdvancePreload();
    void UpdateServerEvents();
    // Until every server's Event is set, each bounded by its session's request time-out, serving the
    // dispatcher meanwhile.
    void WaitForServers();
    void StartClock();
    bool IsFinishPreload(TUTCTime time, TUTCTime base);
    void ShowPreloadProgress();
    void JumpToLoopStart(bool clearEnd);
    // WM_USER+9 and WM_USER+8 (owner thread).
    void NextTimeSync(TQZPlaybackTimeSync& sync);
    void TimeSyncReached(const TQZPlaybackTimeSync& sync);
    // Waits for a stopped clock's end while serving the dispatcher, then frees it.
    void FreeClock(TQZThreadPtr<TPlaybackThread> clock);
    // Frees the clocks left to end that have ended (all of them, waiting, with wait).
    void FreeEndingClocks(bool wait);
    uint32_t Tick();
    TUTCTime StepTime(bool forward, bool includeCache);
    void Step(bool forward);
    void EnableDevices(const std::vector<std::pair<TGUID, bool>>& flags, bool raise);

    TQZPlaybackManagerOptions m_options;
    std::mutex m_lock; // Time (in SetTime), PendingTime, PreloadEnd, NextSecond
    std::atomic<TUTCTime> m_time;
    // m_sites and m_subDevices change only on the owner thread, under m_listLock; other threads read them
    // only through SubDeviceSites.
    std::recursive_mutex m_listLock;
    std::vector<std::pair<TGUID, std::shared_ptr<TQZPlaybackSiteItem>>> m_sites;
    // Removed site items another thread still held; freed on the owner thread once only this list holds them.
    std::vector<std::shared_ptr<TQZPlaybackSiteItem>> m_retiredSites;
    void FreeRetiredSites();
    std::atomic<TQZPlaybackState> m_state{psStopped};
    std::vector<std::pair<TGUID, TQZPlaybackSiteItem*>> m_subDevices;
    TUTCTime m_pendingTime = 0;
    int32_t m_preloadSpan = 0;
    TQZPlaybackState m_prevState = psStopped;
    std::recursive_mutex m_helperResultsLock;
    std::vector<std::pair<TGUID, std::unique_ptr<THelperItem>>> m_helperResults;
    std::atomic<bool> m_connectionLost{false};
    TQZDispatcherPtr m_dispatcher;
    TQZDispatchTargetPtr m_window;
    TQZThreadPtr<TPlaybackHelperThread> m_helper;
    std::atomic<TUTCTime> m_lastFrameTime{MinTime};
    std::atomic<bool> m_stopping{false};
    std::atomic<int32_t> m_speed{1};
    TUTCTime m_preloadPosition = 0;
    TUTCTime m_preloadEnd = 0;
    bool m_viewBound = false;
    TUTCTime m_nextSecond = 0;
    std::atomic<int32_t> m_bandwidth{512000};
    bool m_needPreloadReset = false;
    bool m_showConnectionErrors = true;
    std::atomic<bool> m_refreshing{false};
    std::atomic<bool> m_needLocate{true};
    double m_frameInterval = 0;
    bool m_ignoreTimeLineChanges = false;
    std::atomic<bool> m_loopEnabled{false};
    std::atomic<TUTCTime> m_loopEnd{0};
    std::atomic<TUTCTime> m_loopStart{0};
    int32_t m_eventListSize;
    int32_t m_keyGroupLimit;
    TQZPlaybackEventList m_eventList;
    bool m_shutDown = false;
    TQZThreadPtr<TPlaybackThread> m_clock;
    std::vector<TQZThreadPtr<TPlaybackThread>> m_endingClocks;
    std::atomic<int32_t> m_serverWaitTimeouts{0};
    int32_t m_clockMessageDepth = 0; // owner thread: inside a WM_USER+8/+9 of the clock
};
