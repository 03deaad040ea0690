#include "sitecomponents/QZClientEventQueryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <thread>

#include <sys/mman.h>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/QZServerWait.h"

namespace {

constexpr int kSessionAttempts = 10;
constexpr uint32_t kSessionRetryMs = 100;
constexpr TUTCTime kMaxUTCTime = std::numeric_limits<TUTCTime>::max();

IQZDataPtr WithFilters(IQZDataPtr queryData, const IQZDataPtr& filters) {
    queryData->SetQZData("Filters", filters ? filters : CreateQZData());
    return queryData;
}

void DefaultSleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A block's events at most: a block's array stays well within a chunk.
constexpr size_t kBlockEvents = 1024;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The memory of a query's events

// One run of memory for the events of a query: their arrays, their messages and their info copies. A chunk is
// aligned to its size and asks the kernel for a huge page: a query keeping 100,000 events otherwise pays one
// page fault (about 25 us on a virtual machine) for every 4 KB of the 50 MB they first touch, longer than
// reading the datagrams themselves. Anything allocated in a chunk finds it by its address; the chunk counts
// its live allocations plus its maker's reference and goes with the last of them. Nothing in a chunk
// refers to the chunk, so the objects in it keep their own counts and lifetimes (an event held on its own
// keeps its chunk).
// A chunk holds the pool it came from, so that its run goes back there however long the chunk outlives its
// query and manager.
class TQZEventChunk {
  public:
    static constexpr size_t kSize = TQZEventChunkPool::kRunSize;

    // A new chunk holding its maker's reference; std::bad_alloc when no memory can be mapped.
    static TQZEventChunk* Create(TQZEventChunkPoolPtr pool) {
        void* run = pool->TakeSpare();
        if (!run) run = Map();
        pool->m_chunks.fetch_add(1, std::memory_order_relaxed);
        return new (run) TQZEventChunk(std::move(pool));
    }

    static TQZEventChunk* Of(const void* p) {
        return reinterpret_cast<TQZEventChunk*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kSize - 1));
    }

    // Size bytes aligned to Align (a power of two), counted as a reference; nullptr when they do not fit.
    void* Allocate(size_t size, size_t align) {
        const size_t offset = (m_used + align - 1) & ~(align - 1);
        if (offset >= kSize || size > kSize - offset) return nullptr;
        m_used = offset + size;
        m_refs.fetch_add(1, std::memory_order_relaxed);
        return reinterpret_cast<char*>(this) + offset;
    }

    // The last reference gives the run back to its pool (the next query's chunks are then already backed),
    // which unmaps it when it has enough spares. The pool may go with this chunk: it is held here until then.
    void Release() noexcept {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        const TQZEventChunkPoolPtr pool = std::move(m_pool);
        this->~TQZEventChunk();
        pool->m_chunks.fetch_sub(1, std::memory_order_relaxed);
        pool->KeepSpare(this);
    }

  private:
    explicit TQZEventChunk(TQZEventChunkPoolPtr pool) : m_pool(std::move(pool)) {}

    static void* Map() {
        // Twice the size, then the parts before and after the aligned run go back.
        void* raw = mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kSize - 1) & ~uintptr_t(kSize - 1);
        if (aligned > start) munmap(raw, aligned - start);
        if (const uintptr_t end = start + 2 * kSize; end > aligned + kSize)
            munmap(reinterpret_cast<void*>(aligned + kSize), end - aligned - kSize);
        void* run = reinterpret_cast<void*>(aligned);
        // Advice only: without huge pages the chunk is ordinary memory.
        madvise(run, kSize, MADV_HUGEPAGE);
        return run;
    }

    TQZEventChunkPoolPtr m_pool;
    std::atomic<size_t> m_refs{1};
    // Only the thread gathering into the chunk allocates (see TQZEventArena).
    size_t m_used = sizeof(TQZEventChunk);
};

TQZEventChunkPool::~TQZEventChunkPool() {
    for (size_t i = 0; i < m_spareCount; ++i)
        munmap(m_spare[i], kRunSize);
}

int64_t TQZEventChunkPool::ChunkCount() const {
    return m_chunks.load(std::memory_order_relaxed);
}

size_t TQZEventChunkPool::SpareCount() {
    std::lock_guard lock(m_spareLock);
    return m_spareCount;
}

void* TQZEventChunkPool::TakeSpare() {
    std::lock_guard lock(m_spareLock);
    return m_spareCount > 0 ? m_spare[--m_spareCount] : nullptr;
}

void TQZEventChunkPool::KeepSpare(void* run) noexcept {
    {
        std::lock_guard lock(m_spareLock);
        if (m_spareCount < kSpares) {
            m_spare[m_spareCount++] = run;
            return;
        }
    }
    munmap(run, kRunSize);
}

namespace {

// The chunk one datagram's events are allocated from, and the next ones when it fills. It holds the maker's
// reference of its current chunk; a full chunk is let go (its allocations keep it).
class TQZEventArena {
  public:
    TQZEventArena(TQZEventChunk* chunk, TQZEventChunkPoolPtr pool)
        : m_chunk(chunk), m_pool(std::move(pool)) {}
    TQZEventArena(const TQZEventArena&) = delete;
    TQZEventArena& operator=(const TQZEventArena&) = delete;
    ~TQZEventArena() {
        if (m_chunk) m_chunk->Release();
    }

    // The current chunk with its reference, the arena left without one.
    TQZEventChunk* Take() { return std::exchange(m_chunk, nullptr); }

    void* Allocate(size_t size, size_t align) {
        if (void* p = m_chunk ? m_chunk->Allocate(size, align) : nullptr) return p;
        TQZEventChunk* chunk = TQZEventChunk::Create(m_pool);
        void* p = chunk->Allocate(size, align);
        if (!p) {
            chunk->Release();
            throw std::bad_alloc();
        }
        if (m_chunk) m_chunk->Release();
        m_chunk = chunk;
        return p;
    }

  private:
    TQZEventChunk* m_chunk;
    const TQZEventChunkPoolPtr m_pool;
};

// Allocates from an arena; frees into whatever chunk the memory came from, so a copy kept by a control block
// may outlive its arena (it only needs the arena to allocate, and allocates while the arena lives).
template <class T> class TQZEventArenaAllocator {
  public:
    using value_type = T;

    explicit TQZEventArenaAllocator(TQZEventArena& arena) : m_arena(&arena) {}
    template <class U>
    TQZEventArenaAllocator(const TQZEventArenaAllocator<U>& other) : m_arena(other.m_arena) {}

    T* allocate(size_t n) {
        if (n > TQZEventChunk::kSize / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(m_arena->Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, size_t) noexcept { TQZEventChunk::Of(p)->Release(); }

    template <class U> bool operator==(const TQZEventArenaAllocator<U>&) const { return true; }

  private:
    template <class U> friend class TQZEventArenaAllocator;
    TQZEventArena* m_arena;
};

// Up to kBlockEvents events of one datagram, constructed in place in one array: a query holding 100,000
// events then holds about a hundred arrays instead of 100,000 separate events. Nothing in the block refers
// to the block, so it goes with the last outside reference to one of its events.
class TQZEventBlock {
  public:
    TQZEventBlock(size_t capacity, const TQZEventArenaAllocator<TQZEvent>& allocator)
        : m_capacity(capacity), m_allocator(allocator), m_events(m_allocator.allocate(capacity)) {}
    TQZEventBlock(const TQZEventBlock&) = delete;
    TQZEventBlock& operator=(const TQZEventBlock&) = delete;
    ~TQZEventBlock() {
        for (size_t i = m_count; i-- > 0;)
            std::destroy_at(&m_events[i]);
        m_allocator.deallocate(m_events, m_capacity);
    }

    // The event's message and info copy come from the same arena.
    TQZEvent& Add(IQZData& record) {
        TQZEvent* event = std::construct_at(&m_events[m_count], record, m_allocator);
        ++m_count;
        return *event;
    }

  private:
    size_t m_count = 0;
    size_t m_capacity;
    TQZEventArenaAllocator<TQZEvent> m_allocator;
    TQZEvent* m_events;
};

// Every record (nested tree) of List as an event (as ReadEventFromStream reads it) under its event time, in
// list order.
void ReadEventBatch(IQZData& list, TQZEventArena& arena, std::vector<TQZEventList::Pair>& batch) {
    size_t records = 0;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        if (list.GetDataTypeByIndex(i) == dtQZData) ++records;
    if (records == 0) return;
    batch.reserve(records);
    const TQZEventArenaAllocator<TQZEvent> allocator(arena);
    std::shared_ptr<TQZEventBlock> block;
    size_t room = 0;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (list.GetDataTypeByIndex(i) != dtQZData) continue;
        if (room == 0) {
            room = std::min(records - batch.size(), kBlockEvents);
            block = std::allocate_shared<TQZEventBlock>(allocator, room, allocator);
        }
        TQZEvent& event = block->Add(*list.GetQZDataByIndex(i));
        --room;
        batch.push_back({event.EventTime, IQZEventPtr(block, &event)});
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// One query

TQZEventQuery::TQZEventQuery(std::weak_ptr<IQZEventQueryReceiver> handle, int32_t tag,
                             TQZEventQuerySleep sleep, TQZEventChunkPoolPtr chunkPool)
    : m_tag(tag), m_handle(std::move(handle)), m_events(std::make_shared<TQZEventList>()),
      m_sleep(sleep ? std::move(sleep) : DefaultSleep),
      m_chunkPool(chunkPool ? std::move(chunkPool) : std::make_shared<TQZEventChunkPool>()) {}

TQZEventQuery::~TQZEventQuery() {
    try {
        StopIfActive();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (m_chunk) m_chunk->Release();
}

void TQZEventQuery::Notify(TQZEventQueryNotice kind, int32_t value) {
    // The page's receiver, only while the page still holds it.
    if (const IQZEventQueryReceiverPtr receiver = m_handle.lock()) {
        try {
            receiver->EventQueryNotify(kind, value);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZEventQuery::Start(const IQZSiteConnectionPtr& siteConnection, const IQZDataPtr& request) {
    std::unique_lock lock(m_sessionsLock);
    try {
        m_events = std::make_shared<TQZEventList>();
        m_sessionCount = 0;
        const IQZDataPtr queryData = QZAlarmRead::Tree(*request, "QueryData");
        if (!queryData) throw EQZClientEventQueryManager("No sessions created");
        m_startTime = queryData->Exists("StartTime") ? ClampUTCTime(queryData->GetAsUTCTime("StartTime")) : 0;
        m_endTime = queryData->Exists("EndTime") ? ClampUTCTime(queryData->GetAsUTCTime("EndTime")) : 0;
        std::vector<TGUID> detectors;
        if (const IQZDataPtr list = QZAlarmRead::Tree(*queryData, "Detectors"))
            for (int32_t i = 0; i < list->GetCount(); ++i)
                if (list->GetDataTypeByIndex(i) == dtGUID) detectors.push_back(list->GetGUIDByIndex(i));

        const std::weak_ptr<TQZEventQuery> self = weak_from_this();
        TQZSessionHandlers handlers;
        handlers.OnDatagram = [self](const IQZDatagramPtr& datagram) {
            if (auto query = self.lock()) query->OnDatagram(datagram);
        };
        handlers.OnDisconnect = [self](const IQZSessionPtr& session) {
            if (auto query = self.lock()) query->SessionEnded(session.get());
        };

        for (const TGUID& detector : detectors) {
            // Each session's request names one detector.
            queryData->SetGUID("DetectorID", detector);
            for (const TGUID& serverID : siteConnection->GetServerIDs()) {
                const IQZServerConnectionPtr server = siteConnection->AcquireServerConnection(serverID);
                const IQZLoginPtr login = server ? server->GetLogin() : nullptr;
                if (!login) {
                    DebugPrint("Cannot create EventQuery, unavailable ServerConnection");
                    continue;
                }
                IQZSessionPtr session;
                for (int attempt = 1; !session; ++attempt) {
                    try {
                        session =
                            login->CreateSession("EventQueryManager", "EventQueryManager", request, handlers);
                    } catch (const EQZUserCancelled&) {
                        // The operator ended the wait: the whole query ends, nothing tries again.
                        throw;
                    } catch (const std::exception& e) {
                        if (attempt >= kSessionAttempts) throw;
                        DebugPrintFmt("Cannot create EventQuery session, waiting 100 msec (%s)",
                                      {Format("%s: %s", {ExceptionClassName(e), e.what()})});
                        m_sleep(kSessionRetryMs);
                    }
                }
                m_sessions.push_back(session);
                ++m_sessionCount;
            }
        }
        if (m_sessionCount == 0) throw EQZClientEventQueryManager("No sessions created");
    } catch (...) {
        lock.unlock();
        Stop();
        throw;
    }
}

void TQZEventQuery::OnDatagram(const IQZDatagramPtr& datagram) {
    const std::string command = datagram->GetCommand();
    if (command != "Events") {
        DebugPrint("Invalid datagram command: " + command);
        return;
    }
    IQZDataPtr data = datagram->GetData();
    if (!data) return;
    GatherEvents(data);
    if (data->Exists("Error")) DebugPrint(QZAlarmRead::String(*data, "Error"));
    if (QZAlarmRead::Boolean(*data, "Completed", false)) {
        SessionEnded(datagram->GetSession().get());
        return;
    }

    int32_t listed;
    {
        std::lock_guard lock(m_sessionsLock);
        listed = int32_t(m_sessions.size());
    }
    const int32_t created = m_sessionCount;
    TUTCTime time = 0;
    if (listed == 1)
        time = data->Exists("RecentTime") ? ClampUTCTime(data->GetAsUTCTime("RecentTime")) : 0;
    else if (listed == created)
        time = GetMaxRecentTime();
    Notify(eqnProgress, Progress(listed, created, time, m_startTime, m_endTime));
}

void TQZEventQuery::GatherEvents(IQZDataPtr& data) {
    ClientDecompressResponse(data);
    const IQZDataPtr list = QZAlarmRead::Tree(*data, "Events");
    if (!list) return;
    std::vector<TQZEventList::Pair> batch;
    {
        // The query's current chunk, unless another session's datagram has it (that one then makes its own).
        TQZEventChunk* chunk;
        {
            std::lock_guard lock(m_chunkLock);
            chunk = std::exchange(m_chunk, nullptr);
        }
        TQZEventArena arena(chunk, m_chunkPool);
        ReadEventBatch(*list, arena, batch);
        std::lock_guard lock(m_chunkLock);
        if (!m_chunk) m_chunk = arena.Take();
    }
    const TQZEventListPtr events = m_events;
    if (!events) {
        for (size_t i = 0; i < batch.size(); ++i)
            DebugPrint("Invalid list, event lost");
        return;
    }
    // One merge per datagram instead of one insertion per event: a datagram of events older than those listed
    // would otherwise move the whole list once per event.
    // A datagram's events mostly come in time order, one way or the other: those need no sort (a reversed run
    // only when strictly descending, so equal times keep their order).
    const auto before = [](const auto& a, const auto& b) { return a.Key < b.Key; };
    if (std::adjacent_find(batch.begin(), batch.end(),
                           [](const auto& a, const auto& b) { return a.Key <= b.Key; }) == batch.end())
        std::reverse(batch.begin(), batch.end());
    else if (!std::is_sorted(batch.begin(), batch.end(), before))
        std::stable_sort(batch.begin(), batch.end(), before);
    events->AddSorted(std::move(batch));
}

int32_t TQZEventQuery::Progress(int32_t listed, int32_t created, TUTCTime time, TUTCTime startTime,
                                TUTCTime endTime) {
    int64_t percent = 0;
    // An empty or reversed span gives no time term (the division would fault on a reader thread).
    if ((listed == 1 || listed == created) && time > 0 && endTime > startTime) {
        percent = (time - startTime) * 100 / (endTime - startTime);
        if (created > 1) percent /= created;
    }
    if (created > 1) percent += int64_t(created - listed) * 100 / created;
    return int32_t(std::clamp<int64_t>(percent, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

void TQZEventQuery::SessionEnded(IQZSession* session) {
    if (!session) return;
    bool found = false;
    bool empty = false;
    IQZSessionPtr ended; // released after the lock
    {
        std::lock_guard lock(m_sessionsLock);
        auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](const IQZSessionPtr& s) {
            return s->GetObject() == session->GetObject();
        });
        if (it != m_sessions.end()) {
            found = true;
            ended = *it;
            m_sessions.erase(it);
            empty = m_sessions.empty();
        }
    }
    if (found && empty) Stop();
}

void TQZEventQuery::Stop() {
    std::vector<IQZSessionPtr> sessions;
    {
        std::lock_guard lock(m_sessionsLock);
        sessions.swap(m_sessions);
    }
    TUTCTime minTime = kMaxUTCTime;
    for (const auto& session : sessions) {
        try {
            const IQZDataPtr answer = session->SendRequest("Stop", nullptr, 0);
            if (answer && answer->Exists("RecentTime"))
                minTime = std::min(minTime, ClampUTCTime(answer->GetAsUTCTime("RecentTime")));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    if (minTime < kMaxUTCTime) DebugPrint("MinTime: " + UTCTimeToStr(minTime));
    sessions.clear();
    int32_t running = 0;
    if (m_finished.compare_exchange_strong(running, -1)) Notify(eqnFinished, 0);
}

void TQZEventQuery::StopIfActive() {
    bool active;
    {
        std::lock_guard lock(m_sessionsLock);
        active = !m_sessions.empty();
    }
    if (active) Stop();
}

bool TQZEventQuery::IsFinished() {
    std::lock_guard lock(m_sessionsLock);
    return m_sessions.empty();
}

int32_t TQZEventQuery::GetCompleteCount() {
    std::lock_guard lock(m_sessionsLock);
    return m_sessionCount - int32_t(m_sessions.size());
}

TUTCTime TQZEventQuery::GetMinRecentTime() {
    const TQZEventListPtr events = m_events;
    if (!events) return 0;
    TQZListLocker locker(*events);
    return events->GetCount() > 0 ? events->GetKey(0) : 0;
}

TUTCTime TQZEventQuery::GetMaxRecentTime() {
    const TQZEventListPtr events = m_events;
    if (!events) return 0;
    TQZListLocker locker(*events);
    return events->GetCount() > 0 ? events->GetKey(events->GetCount() - 1) : 0;
}

IQZDataPtr TQZEventQuery::GetDebugInfo() {
    IQZDataPtr info = CreateQZData();
    info->SetUTCTime("StartTime", m_startTime);
    info->SetUTCTime("EndTime", m_endTime);
    info->SetInteger("CompleteCount", GetCompleteCount());
    info->SetInteger("SessionCount", m_sessionCount);
    IQZDataPtr active = info->SetNewQZData("ActiveSessions");
    {
        std::lock_guard lock(m_sessionsLock);
        for (const auto& session : m_sessions)
            active->AddQZData(session->GetDebugInfo());
    }
    IQZDataPtr list = info->SetNewQZData("EventList");
    if (const TQZEventListPtr events = m_events) {
        for (const auto& event : [&] {
                 TQZListLocker locker(*events);
                 return events->ValuesToArray();
             }()) {
            IQZDataPtr record;
            event->SaveToQZData(record);
            list->AddQZData(record);
        }
    }
    return info;
}

// ---------------------------------------------------------------------------------------------------------
// The manager

TQZClientEventQueryManager::TQZClientEventQueryManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(std::move(siteConnection)) {}

void TQZClientEventQueryManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    const IQZDataPtr answer = CallProc("GetRegisteredCommands", nullptr, kQZComponentCallTimeout);
    std::vector<std::string> commands;
    if (answer)
        if (const IQZDataPtr list = QZAlarmRead::Tree(*answer, "QueryCommands"))
            for (int32_t i = 0; i < list->GetCount(); ++i)
                if (list->GetDataTypeByIndex(i) == dtString) commands.push_back(list->GetStringByIndex(i));
    std::lock_guard lock(m_lock);
    m_commands = std::move(commands);
}

void TQZClientEventQueryManager::SiteDisconnecting() {
    StopCurrentQuery();
    TQZClientSiteComponent::SiteDisconnecting();
}

IQZDataPtr TQZClientEventQueryManager::GetDebugInfo() {
    IQZDataPtr info = TQZClientSiteComponent::GetDebugInfo();
    if (const IQZEventQueryPtr query = GetCurrentQuery())
        info->SetQZData("RecentQuery", query->GetDebugInfo());
    return info;
}

bool TQZClientEventQueryManager::IsCommandSupported(const std::string& name) {
    std::lock_guard lock(m_lock);
    return std::find(m_commands.begin(), m_commands.end(), name) != m_commands.end();
}

IQZEventQueryPtr TQZClientEventQueryManager::GetCurrentQuery() {
    std::lock_guard lock(m_lock);
    return m_currentQuery;
}

void TQZClientEventQueryManager::StopCurrentQuery() {
    if (const IQZEventQueryPtr query = GetCurrentQuery()) query->StopIfActive();
}

IQZDataPtr TQZClientEventQueryManager::QueryData(const TQZEventQueryParams& params,
                                                 const std::vector<TGUID>& detectors) {
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("StartTime", params.StartTime);
    data->SetUTCTime("EndTime", params.EndTime);
    IQZDataPtr list = data->SetNewQZData("Detectors");
    for (const auto& id : detectors)
        list->AddGUID(id);
    data->SetInteger("CacheEventCount", params.CacheEventCount);
    return data;
}

void TQZClientEventQueryManager::StartQuery(const std::string& command, const IQZDataPtr& queryData,
                                            const TQZEventQueryParams& params, IQZEventQueryPtr& query) {
    if (!IsCommandSupported(command))
        throw EQZClientEventQueryManager(
            Format(LoadCatalogueText("_rsUnsupportedCommand_S", "Command not supported on this server: %s."),
                   {command}));
    if (const IQZEventQueryPtr current = GetCurrentQuery(); current && !current->IsFinished())
        throw EQZClientEventQueryManager(
            LoadCatalogueText("_rsQueryInProgress", "Current query is in progress. Cannot start new query."));
    IQZDataPtr request = CreateQZData();
    request->SetString("QueryCommand", command);
    request->SetQZData("QueryData", queryData);
    query = std::make_shared<TQZEventQuery>(params.Handle, params.Tag, m_sleep, m_chunkPool);
    if (params.Compressed) ClientSetCompressionForRequest(request);
    query->Start(GetSiteConnection(), request);
    std::lock_guard lock(m_lock);
    m_currentQuery = query;
}

void TQZClientEventQueryManager::QueryAllEvents(const TQZEventQueryParams& params,
                                                const std::vector<TGUID>& detectors,
                                                IQZEventQueryPtr& query) {
    StartQuery("AllEvents", QueryData(params, detectors), params, query);
}

void TQZClientEventQueryManager::QueryFilteredEvents(const TQZEventQueryParams& params,
                                                     const std::vector<TGUID>& detectors,
                                                     const IQZDataPtr& filters, IQZEventQueryPtr& query) {
    StartQuery("AllEvents", WithFilters(QueryData(params, detectors), filters), params, query);
}

void TQZClientEventQueryManager::QueryTraffic(const TQZEventQueryParams& params,
                                              const std::vector<TGUID>& detectors, IQZEventQueryPtr& query) {
    StartQuery("Traffic", QueryData(params, detectors), params, query);
}

void TQZClientEventQueryManager::QueryLicensePlates(const TQZEventQueryParams& params,
                                                    const std::vector<TGUID>& detectors,
                                                    const IQZDataPtr& filters, IQZEventQueryPtr& query) {
    StartQuery("LicensePlate", WithFilters(QueryData(params, detectors), filters), params, query);
}

void TQZClientEventQueryManager::QueryPeopleCounter(const TQZEventQueryParams& params,
                                                    const std::vector<TGUID>& detectors,
                                                    IQZEventQueryPtr& query) {
    StartQuery("PeopleCounter", QueryData(params, detectors), params, query);
}

void TQZClientEventQueryManager::QueryObjectCounter(const TQZEventQueryParams& params,
                                                    const std::vector<TGUID>& detectors,
                                                    const std::vector<int32_t>& eventCodes,
                                                    IQZEventQueryPtr& query) {
    IQZDataPtr data = QueryData(params, detectors);
    data->SetNewQZData("EventCodes")->AddIntegers(eventCodes);
    StartQuery("ObjectCounter", data, params, query);
}

void TQZClientEventQueryManager::QueryFaceCounter(const TQZEventQueryParams& params,
                                                  const std::vector<TGUID>& detectors,
                                                  IQZEventQueryPtr& query) {
    StartQuery("FaceCounter", QueryData(params, detectors), params, query);
}

void TQZClientEventQueryManager::QueryFaceCounterFiltered(const TQZEventQueryParams& params,
                                                          const std::vector<TGUID>& detectors, bool male,
                                                          bool female, int32_t minAge, int32_t maxAge,
                                                          bool includeAgeLess, IQZEventQueryPtr& query) {
    IQZDataPtr data = QueryData(params, detectors);
    data->SetBoolean("Male", male);
    data->SetBoolean("Female", female);
    data->SetInteger("MinAge", minAge);
    data->SetInteger("MaxAge", maxAge);
    data->SetBoolean("IncludeAgeLess", includeAgeLess);
    StartQuery("FaceCounter", data, params, query);
}
