#pragma once
// The playback's link to the recordings: one site item per site in playback, holding one server item per
// storage server of the site, each with a session to the server component "PlaybackManager". The server
// items send the playback requests, store the playback data of the answers and datagrams in their cache
// items (QZPlaybackCache), and the site item reports one entry per sub-device across its servers.
//
// Threads: datagram and disconnect handlers run on the sessions' reader threads; they only queue the
// datagram and post to the server item's target (weakly: one that arrives while its server item dies
// reaches nothing). Everything else runs on the thread that owns the manager's dispatcher.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "comm/QZSession.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "playback/engine/QZDispatcher.h"
#include "playback/engine/QZPlaybackCache.h"
#include "sitecomponents/QZAlarmEvent.h"

// The server component, and the session key of its sessions.
inline constexpr const char* kQZPlaybackManagerComponent = "PlaybackManager";
// Messages of the dispatcher targets (the hidden windows' WM_USER+n).
inline constexpr uint32_t kQZPlaybackDatagramMessage = 0x400 + 2;
inline constexpr uint32_t kQZPlaybackHelperResultMessage = 0x400 + 7;
inline constexpr uint32_t kQZPlaybackConnectionCheckMessage = 0x400 + 10;

// Bytes of datagrams a server item keeps waiting for its owner thread unless the manager says otherwise.
inline constexpr size_t kQZDefaultMaxQueuedDatagramBytes = size_t(32) * 1024 * 1024;

// Playback direction and state of the manager.
enum TQZPlaybackState : uint8_t { psForward = 0, psBackward = 1, psStopped = 2 };

// Modes of UpdateDevices: how the records of playback data enter the items.
enum TQZPlaybackUpdateMode : int32_t {
    pumInsert = 0,       // "StepBackward"
    pumAppend = 1,       // "StepForward"
    pumFirst = 2,        // "LocateBackward", "AddSubDevice"
    pumAppendStream = 3, // datagrams while playing forward
    pumInsertStream = 4, // datagrams while playing backward
};

// The records of "Items" of playback data; none when the key is missing or not a tree.
std::vector<IQZDataPtr> PlaybackItemRecords(const IQZDataPtr& data);

class TQZPlaybackServerItem;

// What the site and server items see of their playback manager.
class IQZPlaybackSessionOwner : public IQZPlaybackFrameReceiver {
  public:
    // The connection manager the sessions are made through (nil: none).
    virtual IQZConnectionManager* GetPlaybackConnectionManager() = 0;
    // The dispatcher owned by the manager's thread, and the manager's own target on it.
    virtual TQZDispatcherPtr GetDispatcher() = 0;
    virtual TQZDispatchTargetPtr GetWindow() = 0;
    // Measures the pauses between connect attempts.
    virtual TQZWaitClockPtr GetWaitClock() = 0;

    virtual TUTCTime GetTime() = 0;
    virtual TQZPlaybackState GetState() = 0;
    virtual int32_t GetSpeed() = 0;
    // Seconds between frames in frame-interval mode; below 1 plays at Speed.
    virtual double GetFrameInterval() = 0;
    virtual int32_t GetBandwidthLimitKB() = 0;
    virtual bool GetNeedLocate() = 0;
    virtual int32_t GetKeyGroupLimit() = 0;
    virtual bool IsRefreshing() = 0;
    virtual bool IsExporting() = 0;
    virtual TUTCTime GetPreloadPosition() = 0;
    virtual void SetLastFrameTime(TUTCTime time) = 0;
    // A datagram brought a server to this time (not exporting): the manager starts its clock when the
    // preload span is reached, else shows the buffering progress.
    virtual void PreloadTimeReached(TUTCTime time) = 0;
    // False while the helper thread still works on the sub-device.
    virtual bool IsSubDeviceReady(const TGUID& subDeviceID) = 0;
    // A server's session closed (the manager's connection check).
    virtual bool CheckConnections() = 0;
    // The helper thread's queue: an "AddSubDevice" or "RemoveSubDevice" sent in the background.
    virtual void QueueAsyncAdd(TQZPlaybackServerItem* server, const TGUID& subDeviceID,
                               const std::string& category) = 0;
    virtual void QueueAsyncRemove(TQZPlaybackServerItem* server, const TGUID& subDeviceID) = 0;
    // A message box; called only on the dispatcher's owner thread.
    virtual void ShowMessage(const std::string& text) = 0;
    // True while the manager stops: datagrams handled meanwhile are dropped undecoded (only "Last" counts).
    virtual bool IsStopping() { return false; }
    // Bytes of datagrams a server item keeps waiting for the owner thread; more are dropped.
    virtual size_t GetMaxQueuedDatagramBytes() { return kQZDefaultMaxQueuedDatagramBytes; }
    // True for benchmarks that compare with the former reading: every datagram's tree is built before the
    // server item decides whether to keep it (and one that comes while stopping is dropped on the owner
    // thread). Asked on the reader threads; the answer must not change while sessions run.
    virtual bool BuildsEveryDatagram() { return false; }
};

// One storage server of a site in playback.
class TQZPlaybackServerItem {
  public:
    // Datagrams waiting for the owner thread beyond this many, or beyond the manager's byte bound, are
    // dropped (counted, and logged).
    static constexpr size_t kMaxQueuedDatagrams = 10000;
    // Connect attempts per server and the pause between them.
    static constexpr int32_t kConnectTries = 3;
    static constexpr uint32_t kConnectPauseMs = 50;
    // The timeout (seconds) of "RemoveSubDevice".
    static constexpr int32_t kRemoveSubDeviceTimeout = 1;

    TQZPlaybackServerItem(IQZPlaybackSessionOwner* manager, const TGUID& serverID, const TGUID& siteID);
    ~TQZPlaybackServerItem();
    TQZPlaybackServerItem(const TQZPlaybackServerItem&) = delete;
    TQZPlaybackServerItem& operator=(const TQZPlaybackServerItem&) = delete;

    TGUID SiteID{};
    IQZSessionPtr Session;
    std::vector<std::pair<TGUID, std::unique_ptr<TQZPlaybackSubdeviceItem>>> Items;
    TGUID ServerID{};
    bool EndReached = false;
    int32_t PlaybackID = 0;
    TQZDispatchTargetPtr Window;
    TUTCTime EndInterval = 0;
    IQZPlaybackSessionOwner* Manager = nullptr;
    IEventPtr Event; // manual reset, not signalled
    TUTCTime NextTimeAfterReload = MinTime;
    // How far the running forward play's datagrams have brought the server's recording (MaxTime once the
    // server said it has nothing more): when the session is lost, what lies after this time never came.
    TUTCTime Reached = MinTime;
    // The same for a backward play: how far back its datagrams have brought the recording (MinTime once the
    // server said it has nothing more).
    TUTCTime ReachedBackward = MaxTime;

    TQZPlaybackSubdeviceItem* FindItem(const TGUID& subDeviceID) const;
    // The IDs of the items that are not enabled.
    std::vector<TGUID> DisabledIDs() const;
    // Whether the server has told all it holds at the time: stopped its answers have (a locate or a step
    // answers for the time), playing only once the play's datagrams have gone past the time. A server
    // without a session sends nothing more.
    bool HasToldAt(TQZPlaybackState state, TUTCTime time) const;

    // Opens the session and "OpenPlayback"; true also for a refused right (0x6000D: no session then).
    bool Connect();

    void PlayForward(TUTCTime time);
    void PlayBackward(TUTCTime time);
    // Every item located at the time, then "Stop"; with keepCurrentOnly each item keeps only its current
    // entry, else the cache stays as it is (a stop's delivery still takes the frames after a camera's one).
    void StopPlay(TUTCTime time, bool keepCurrentOnly = true);
    // "Stop" at the time alone, the items left as they are: where a stopped playback stands now, so that a
    // sub-device the server locates itself (an add) is located there.
    void SendStop(TUTCTime time);
    // Raises what the request raises.
    void LocateServer(bool allDevices, bool clearAll, TUTCTime time);
    // The "LocateBackward" answer for one picture, not stored; raises what the request raises.
    IQZDataPtr RequestImageByTime(bool writeFrameData, TUTCTime time);
    TUTCTime StepForward(bool includeCache);
    TUTCTime StepBackward(bool includeCache);
    // A still (a stopped playback's frame) of a stream that holds pictures back (B-frames) shows its own
    // picture only with the frames after it, as many as the stream's reorder depth: where the camera's cache
    // holds fewer, they are asked for, one "StepForward" from the chain's last frame at a time, and only the
    // camera's records after it are taken (the other items stay as they are). Where nothing more decodes on
    // from the chain (the recording ends or pauses, a decoder starts afresh), the item learns that its chain
    // ends there (NoteStill). True when the server was asked.
    bool FetchFramesAfterStill(TQZPlaybackCameraItem& item);
    void AddSubDevice(const std::string& category, const std::string& name, bool async,
                      TQZPlaybackEventProc callback, const TGUID& subDeviceID);
    void RemoveSubDevice(const TGUID& subDeviceID, bool async);
    // The requests of adds and removes (the helper thread sends them for asynchronous ones): the answer of
    // "AddSubDevice" is returned, for UpdateDevices (pumFirst at the manager's time) on the owner thread.
    IQZDataPtr SendAddSubDevice(const TGUID& subDeviceID, const std::string& category, int32_t timeout);
    void SendRemoveSubDevice(const TGUID& subDeviceID, int32_t timeout);
    void SetBandwidthLimit(int32_t kb);
    void SetMotionInfo(const TGUID& subDeviceID, const TGUID& detectorID, bool enabled);
    void SendPlaybackStep(TUTCTime time);
    // The events of the server's event sources before or after the time; nil when the call failed badly.
    std::unique_ptr<std::vector<IQZEventPtr>> GetEvents(int32_t count, bool before, TUTCTime time);

    // Every item takes the entry at or before (at or after) the time as current and is trimmed forward
    // (backward).
    void LocateItems(bool atOrBefore, TUTCTime time);
    // Every item reset with a placeholder.
    void ResetAll();
    // Event is reset with a session and set without one.
    void UpdateEvents();
    TUTCTime GetMinNextTime();
    TUTCTime GetMaxCurrentTime();

    // Stores playback data in the items; the number of records.
    int32_t UpdateDevices(const IQZDataPtr& data, TQZPlaybackUpdateMode mode,
                          const std::vector<TGUID>& disabled, bool handleDisabled, TUTCTime time);

    // The datagram handling on the owner thread: one queued datagram per call.
    void DatagramQueued();
    size_t QueuedDatagrams();
    // The message bytes of the datagrams waiting, and how many datagrams were dropped so far (for a full
    // queue, or while the playback stops).
    size_t QueuedDatagramBytes();
    int64_t DroppedDatagrams();

  private:
    struct TLink;
    IQZDataPtr Request(const std::string& command, const IQZDataPtr& data, int32_t timeout);
    // Request with a failure logged: nil then.
    IQZDataPtr TryRequest(const std::string& command, const IQZDataPtr& data, int32_t timeout);
    // The start of "PlayForward" and "PlayBackward": cameras keep their current frame, the end mark clears
    // and the request carries the time and a new playback id.
    IQZDataPtr NewPlayRequest(TUTCTime time);
    // "StepForward" / "StepBackward" for the items that need it, their answers put into the items.
    void RequestStep(bool forward, bool includeCache, TUTCTime time);
    void OpenPlayback();
    IQZDataPtr DisabledDevices() const;
    IQZDataPtr ItemsInCacheTree();
    bool NeedsStep(bool forward) const;
    // Any thread: queues the datagram's tree for the owner thread, or drops it unbuilt (a full queue; a
    // stopping playback, which takes only the end of a step, as the datagram's values alone).
    void DatagramReceived(const IQZDatagramPtr& datagram);
    void SessionDisconnected();

    TQZDispatcherPtr m_dispatcher;
    std::shared_ptr<TLink> m_link;
    std::mutex m_queueLock;
    std::deque<std::pair<IQZDataPtr, size_t>> m_queue; // datagram, message bytes
    size_t m_queuedBytes = 0;
    int64_t m_droppedDatagrams = 0;
};

// One site in playback.
class TQZPlaybackSiteItem {
  public:
    // Connects every server of the site (a site that is not connected stays without servers).
    TQZPlaybackSiteItem(IQZPlaybackSessionOwner* manager, bool showErrors, const TGUID& siteID);
    ~TQZPlaybackSiteItem();

    TGUID SiteID{};
    std::vector<std::pair<TGUID, std::unique_ptr<TQZPlaybackServerItem>>> Servers;
    int32_t RegistrationCount = 0;
    IQZSiteConnectionPtr SiteConnection;
    IQZPlaybackSessionOwner* Manager = nullptr;

    TQZPlaybackServerItem* FindServer(const TGUID& serverID) const;

    void StopPlay(TUTCTime time, bool keepCurrentOnly = true);
    void SendStop(TUTCTime time);
    void SendPlaybackStep(TUTCTime time);
    void PlayForward(TUTCTime time);
    void PlayBackward(TUTCTime time);
    void SetMotionInfo(const TGUID& subDeviceID, const TGUID& detectorID, bool enabled);
    void SetBandwidthLimit(int32_t kb);
    void UpdateEvents();
    void ResetAll();
    void LocateItems(bool atOrBefore, TUTCTime time);
    TUTCTime StepForward(bool includeCache);
    TUTCTime StepBackward(bool includeCache);
    // With still the playback stays stopped at the time: the frames after each camera's located frame that
    // its own picture needs are fetched before the delivery (FetchFramesAfterStills).
    void Locate(bool allDevices, bool clearAll, TUTCTime time, bool still = false);
    // Before a stopped playback's delivery at the time: each camera's delivering item gets the frames after
    // its current one that show that frame's own picture (TQZPlaybackServerItem::FetchFramesAfterStill);
    // a server asked for them is told again where the playback stands ("Stop" at the time).
    void FetchFramesAfterStills(TUTCTime time);
    void SetCurrentAll(bool clearEnd, TUTCTime time);
    TUTCTime GetNextFrameTime(bool& endOfData);
    TUTCTime GetPrevFrameTime(bool& endOfData);
    TUTCTime GetNextTimeAfterReload();
    bool IsDisconnected() const;
    void FindFrameServer(const TGUID& cameraID, TGUID& serverID, TUTCTime& frameTime, TUTCTime time);
    void AddSubDevice(const std::string& category, const std::string& name, bool async,
                      const TQZPlaybackEventProc& callback, const TGUID& subDeviceID);
    void RemoveSubDevice(const TGUID& subDeviceID, bool async);
    // One entry per sub-device across the servers: the latest current entry delivers.
    void DeliverFrames(int32_t direction, bool enabled, TUTCTime time, bool force);
    // Played forward to the end of the records: each camera whose last delivered frame ends its recording
    // shows the pictures its stream still holds (TQZPlaybackSubdeviceItem::DeliverStreamEnd), from the
    // server whose last frame is latest.
    void DeliverStreamEnds();
    // "GetEventList" through the site connection; nil on failure.
    IQZDataPtr GetEventList(const IQZDataPtr& request);

  private:
    void ShowError(const std::string& text);
};
