#pragma once
// The event query manager: the site component of "EventQueryManager". It knows which query commands the
// site's servers support and starts queries of recorded events; a query (TQZEventQuery) runs one session to
// "EventQueryManager" per server of the site and per queried detector, gathers the events they stream in
// time order, and reports its progress and its end to a receiver the page passes.
//
// The receiver is held weakly: a page that goes away while its query runs drops its receiver and is never
// called again. Notices arrive on the sessions' reader threads (the finished notice also on the thread that
// stops the query); a receiver that touches the user interface queues its work to the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZSortedList.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZClientSiteComponent.h"

QZ_EXCEPTION_CLASS(EQZClientEventQueryManager, EQZClientSiteComponent)

// The notices of a query: (kind, value).
enum TQZEventQueryNotice : int32_t { eqnFinished = 1, eqnProgress = 2 };

class IQZEventQueryReceiver {
  public:
    virtual ~IQZEventQueryReceiver() = default;
    // eqnProgress with the percentage, eqnFinished with 0 (once per query).
    virtual void EventQueryNotify(TQZEventQueryNotice kind, int32_t value) = 0;
};
using IQZEventQueryReceiverPtr = std::shared_ptr<IQZEventQueryReceiver>;

// A receiver over a function (the page's adapter that queues to its UI thread, or a test's).
class TQZEventQueryCallbackReceiver : public IQZEventQueryReceiver {
  public:
    explicit TQZEventQueryCallbackReceiver(std::function<void(TQZEventQueryNotice, int32_t)> callback)
        : m_callback(std::move(callback)) {}
    void EventQueryNotify(TQZEventQueryNotice kind, int32_t value) override { m_callback(kind, value); }

  private:
    std::function<void(TQZEventQueryNotice, int32_t)> m_callback;
};

struct TQZEventQueryParams {
    TUTCTime StartTime = 0;
    TUTCTime EndTime = 0;
    // Held weakly by the query.
    std::weak_ptr<IQZEventQueryReceiver> Handle;
    int32_t Tag = 0;
    int32_t CacheEventCount = 0;
    // Ask for compressed datagrams.
    bool Compressed = false;
};

// The events of a query by event time (equal times keep no particular order among themselves).
using TQZEventList = TQZSortedInt64InterfaceList<IQZEvent>;
using TQZEventListPtr = std::shared_ptr<TQZEventList>;

// A pause of the given milliseconds (injectable for tests).
using TQZEventQuerySleep = std::function<void(uint32_t ms)>;

// {CB0E19FA-459F-4CF1-B223-363CE5B62EA7}
inline constexpr TGUID IID_IQZEventQuery{
    0xCB0E19FA, 0x459F, 0x4CF1, {0xB2, 0x23, 0x36, 0x3C, 0xE5, 0xB6, 0x2E, 0xA7}};

class TQZEventChunk;

// The spare runs of memory that the chunks of gathered events (see GatherEvents) are made in, shared by the
// queries of one event query manager: a chunk's run, once its last event has gone, is kept (16 at most, 32
// MB) for the next chunk, which is then already backed, and unmapped when there are enough spares. Every
// chunk holds its pool, so the pool goes with the last of its chunks and its holders, and unmaps its spares.
class TQZEventChunkPool {
  public:
    static constexpr size_t kRunSize = size_t(2) << 20;

    TQZEventChunkPool() = default;
    ~TQZEventChunkPool();
    TQZEventChunkPool(const TQZEventChunkPool&) = delete;
    TQZEventChunkPool& operator=(const TQZEventChunkPool&) = delete;

    // The chunks made from this pool that are in use.
    int64_t ChunkCount() const;
    // The runs kept for the next chunks.
    size_t SpareCount();

  private:
    friend class TQZEventChunk;
    static constexpr size_t kSpares = 16;

    // A spare run, nullptr when none is kept.
    void* TakeSpare();
    // Keeps the run of a chunk that went, or unmaps it when there are enough spares.
    void KeepSpare(void* run) noexcept;

    std::atomic<int64_t> m_chunks{0};
    std::mutex m_spareLock;
    void* m_spare[kSpares] = {};
    size_t m_spareCount = 0; // under m_spareLock
};
using TQZEventChunkPoolPtr = std::shared_ptr<TQZEventChunkPool>;

class TQZEventQuery : public std::enable_shared_from_this<TQZEventQuery> {
  public:
    // The events are gathered in chunks from ChunkPool (the manager's, shared by its queries); a query
    // without one makes its own.
    TQZEventQuery(std::weak_ptr<IQZEventQueryReceiver> handle, int32_t tag,
                  TQZEventQuerySleep sleep = nullptr, TQZEventChunkPoolPtr chunkPool = nullptr);
    // Stops first when sessions remain.
    ~TQZEventQuery();

    // Opens the sessions: for every detector of "QueryData"'s "Detectors" and every server of the site, one
    // session whose request names that detector in "DetectorID". Ten attempts per session, 100 ms apart. "No
    // sessions created" when none could be opened; on any error the query is stopped and the error passes on.
    void Start(const IQZSiteConnectionPtr& siteConnection, const IQZDataPtr& request);
    // Ends every session (each is sent "Stop"; the earliest "RecentTime" is logged) and posts the finished
    // notice, the first time only.
    void Stop();
    void StopIfActive();
    bool IsFinished();
    int32_t GetCompleteCount();
    TQZEventListPtr GetEventList() { return m_events; }
    TUTCTime GetStartTime() { return m_startTime; }
    TUTCTime GetEndTime() { return m_endTime; }
    // The time of the first and of the last event listed; 0 when none.
    TUTCTime GetMinRecentTime();
    TUTCTime GetMaxRecentTime();
    int32_t GetSessionCount() { return m_sessionCount; }
    int32_t GetTag() { return m_tag; }
    void SetTag(int32_t tag) { m_tag = tag; }
    IQZDataPtr GetDebugInfo();

    // The progress of a datagram: A sessions listed of N created; T the datagram's "RecentTime" when A = 1,
    // else the last listed event's time (only when A = 1 or A = N). The time term is 0 when the query's time
    // span is empty or reversed.
    static int32_t Progress(int32_t listed, int32_t created, TUTCTime time, TUTCTime startTime,
                            TUTCTime endTime);
    // The data of an "Events" datagram (inflated first when compressed): every record of "Events" becomes an
    // event listed under its event time.
    void GatherEvents(IQZDataPtr& data);
    // The pool of the memory chunks of 2 MB that gathered events (with their messages and info copies) live
    // in: a chunk goes with the last event in it.
    const TQZEventChunkPoolPtr& ChunkPool() const { return m_chunkPool; }

  private:
    void OnDatagram(const IQZDatagramPtr& datagram);
    void SessionEnded(IQZSession* session);
    void Notify(TQZEventQueryNotice kind, int32_t value);

    std::atomic<int32_t> m_finished{0};
    std::atomic<int32_t> m_tag;
    std::weak_ptr<IQZEventQueryReceiver> m_handle;
    std::recursive_mutex m_sessionsLock;
    std::vector<IQZSessionPtr> m_sessions;
    TQZEventListPtr m_events;
    std::atomic<int32_t> m_sessionCount{0};
    std::atomic<TUTCTime> m_startTime{0};
    std::atomic<TUTCTime> m_endTime{0};
    TQZEventQuerySleep m_sleep;
    const TQZEventChunkPoolPtr m_chunkPool;
    // The memory the next datagram's events are made in (with its maker's reference); nullptr before the
    // first and while a datagram uses it.
    std::mutex m_chunkLock;
    TQZEventChunk* m_chunk = nullptr;
};
using IQZEventQueryPtr = std::shared_ptr<TQZEventQuery>;

// {1600EE3A-F7C7-41D0-B4AE-BCC6F35BA380}
inline constexpr TGUID IID_IQZClientEventQueryManager{
    0x1600EE3A, 0xF7C7, 0x41D0, {0xB4, 0xAE, 0xBC, 0xC6, 0xF3, 0x5B, 0xA3, 0x80}};

class TQZClientEventQueryManager : public TQZClientSiteComponent {
  public:
    explicit TQZClientEventQueryManager(IQZSiteConnectionPtr siteConnection);

    std::string GetComponentID() const override { return "EventQueryManager"; }
    // The base's, then "GetRegisteredCommands": its "QueryCommands" become the supported commands.
    void Refresh() override;
    // StopCurrentQuery, then the base's.
    void SiteDisconnecting() override;
    // The base's items and "RecentQuery".
    IQZDataPtr GetDebugInfo() override;

    bool IsCommandSupported(const std::string& name);
    void StopCurrentQuery();
    IQZEventQueryPtr GetCurrentQuery();

    void QueryAllEvents(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                        IQZEventQueryPtr& query);
    void QueryFilteredEvents(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                             const IQZDataPtr& filters, IQZEventQueryPtr& query);
    void QueryTraffic(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                      IQZEventQueryPtr& query);
    void QueryLicensePlates(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                            const IQZDataPtr& filters, IQZEventQueryPtr& query);
    void QueryPeopleCounter(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                            IQZEventQueryPtr& query);
    void QueryObjectCounter(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                            const std::vector<int32_t>& eventCodes, IQZEventQueryPtr& query);
    void QueryFaceCounter(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                          IQZEventQueryPtr& query);
    void QueryFaceCounterFiltered(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors,
                                  bool male, bool female, int32_t minAge, int32_t maxAge, bool includeAgeLess,
                                  IQZEventQueryPtr& query);

    // The pause between session attempts (tests inject their own).
    void SetSleep(TQZEventQuerySleep sleep) { m_sleep = std::move(sleep); }

  private:
    IQZDataPtr QueryData(const TQZEventQueryParams& params, const std::vector<TGUID>& detectors);
    void StartQuery(const std::string& command, const IQZDataPtr& queryData,
                    const TQZEventQueryParams& params, IQZEventQueryPtr& query);

    std::mutex m_lock;
    std::vector<std::string> m_commands;
    IQZEventQueryPtr m_currentQuery;
    TQZEventQuerySleep m_sleep;
    // Where its queries gather their events: the runs one query let go back the next one's events.
    const TQZEventChunkPoolPtr m_chunkPool = std::make_shared<TQZEventChunkPool>();
};
