/*
 * Delivers the events of sites to subscribers and keeps the connections behind them alive.
 * Subscribe finds or makes the item of a site, which opens a session under a fresh stream ID. Once
 * the stream is connected, the session asks the server to start sending. Arriving data is posted
 * to the reader thread, which finds the item by stream ID, reads the event and dispatches it. A
 * failed or lost connection is queued on the reconnect thread, which counts down in one-second
 * passes. The client version at the end supplies sessions over a site connection and shields the
 * monitoring from late reader callbacks by a gate.
 */
#include "sitecomponents/QZEventMonitoring.h"

#include <condition_variable>
#include <future>
#include <limits>
#include <variant>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZStreamReader.h"

namespace {

// Guards the pointer below, which callers get as a copy, so a monitoring in use survives being
// replaced.
std::mutex g_monitoringLock;
IQZEventMonitoringPtr g_monitoring;

// One subscription: it remembers the event it delivered last by holding it, so a new event allocated
// where a freed one lay is never taken for it.
class TQZEventStream : public TQZInterfacedObject,
                       public virtual IQZEventStream,
                       public std::enable_shared_from_this<TQZEventStream> {
  public:
    TQZEventStream(const TGUID& siteID, const TQZEventStreamHandler& handler)
        : m_siteID(siteID), m_handler(handler) {}
    TGUID GetSiteID() override { return m_siteID; }
    // Skips an event this stream has had already. That is needed because a new subscriber makes
    // the item dispatch its last event to all its subscribers again.
    void Deliver(const IQZEventPtr& event) override {
        if (!m_handler || !event) return;
        {
            // Check and mark are one step under the lock, and the handler runs outside it. As the
            // mark comes first, an event whose handler throws is not delivered to this stream a
            // second time.
            std::lock_guard guard(m_lock);
            if (event == m_lastDelivered) return;
            m_lastDelivered = event;
        }
        // Needs the stream to be owned by a shared_ptr, as Subscribe makes it.
        m_handler(shared_from_this(), event);
    }

  private:
    const TGUID m_siteID;
    const TQZEventStreamHandler m_handler;
    std::mutex m_lock;
    IQZEventPtr m_lastDelivered;
};

// Reconnect passes, a second apart, to wait before an attempt: 5 for attempts 1 to 5, 60 for 6 to
// 10, then 600.
int32_t CountdownOf(int32_t attempt) {
    return attempt <= 5 ? 5 : attempt <= 10 ? 60 : 600;
}

} // namespace

IQZEventMonitoringPtr ClientEventMonitoring() {
    std::lock_guard guard(g_monitoringLock);
    return g_monitoring;
}

void SetClientEventMonitoring(IQZEventMonitoringPtr monitoring) {
    std::lock_guard guard(g_monitoringLock);
    g_monitoring = std::move(monitoring);
}

// ---------------------------------------------------------------------------------------------------------
// Threads

// Reader-thread records: data of a stream, a new subscriber, or a flush marker (tests).
struct TReadItem {
    TGUID StreamID;
    std::string Name;
    IQZDataPtr Data;
};
struct TStreamAddedItem {
    IQZEventStreamPtr Stream;
};
struct TFlushItem {
    std::shared_ptr<std::promise<void>> Done;
};
using TReaderRecord = std::variant<TReadItem, TStreamAddedItem, TFlushItem>;

class TQZEventMonitoring::TReaderThread : public TQZEventThread {
  public:
    explicit TReaderThread(TQZEventMonitoring* monitoring)
        : TQZEventThread("TQZEventMonitoring.TReaderThread", INFINITE), m_monitoring(monitoring) {}
    // The record goes to the heap because the thread takes a bare pointer; FreeEvent deletes it.
    void Post(TReaderRecord record) { PostEvent(new TReaderRecord(std::move(record))); }

  protected:
    void ProcessEvent(void* event) override {
        auto& record = *static_cast<TReaderRecord*>(event);
        if (auto* read = std::get_if<TReadItem>(&record)) {
            // Data of a StreamID that was replaced or closed finds no item and is dropped.
            if (const TItemPtr item = m_monitoring->FindStreamItem(read->StreamID))
                item->OnData(read->Name, read->Data);
        } else if (auto* added = std::get_if<TStreamAddedItem>(&record)) {
            // Gives a new subscriber the event the item already holds, without waiting for the
            // next one. Streams that have had it skip it in Deliver.
            if (const TItemPtr item = m_monitoring->FindSiteItem(added->Stream->GetSiteID()))
                item->Dispatch();
        } else if (auto* flush = std::get_if<TFlushItem>(&record)) {
            flush->Done->set_value();
        }
    }
    void FreeEvent(void* event) override {
        auto* record = static_cast<TReaderRecord*>(event);
        // A marker that was processed has its promise fulfilled already; the second set_value then
        // throws future_error, which is expected and ignored.
        if (auto* flush = std::get_if<TFlushItem>(record)) {
            try {
                flush->Done->set_value(); // released unprocessed: nobody waits for ever
            } catch (const std::future_error&) {
            }
        }
        delete record;
    }

  private:
    TQZEventMonitoring* m_monitoring;
};

// The passes keep a fixed one-second grid on the clock: the first pass is due a second after a site is
// queued while none was pending, each later one a second after the one before. A pass's due time is a
// time of the clock, not a wait that starts whenever the thread gets round to it, so time that passes
// before the thread waits (an injected clock moved by a test, a thread that was held up) is never lost.
class TQZEventMonitoring::TReconnectThread : public TQZThread {
  public:
    TReconnectThread(TQZEventMonitoring* monitoring, TQZWaitClockPtr clock)
        : m_monitoring(monitoring), m_clock(std::move(clock)),
          m_wake(TQZInterfacedEvent::Create(false, false, m_clock)),
          m_stop(TQZInterfacedEvent::Create(true, false, m_clock)) {}

    void Queue(const TGUID& siteID) {
        {
            std::lock_guard guard(m_lock);
            m_pending.push_back(siteID);
            // A pass that is already due stays where it is, so a site queued meanwhile joins it
            // and its first second may be shorter.
            if (m_due == kNoPass) m_due = m_clock->NowMs() + kPassMs;
        }
        // Gets the thread out of its endless wait so that it reads the new due time.
        m_wake->SetEvent();
    }
    void BeforeDestruction() override {
        // Signalled before the base class takes its turn, so a thread waiting in Execute is
        // already on its way out.
        m_stop->SetEvent();
        TQZThread::BeforeDestruction();
    }

    // Counts each pending site down by one and connects those that reach 0. It runs on the
    // reconnect thread, or on the caller's when forced through ReconnectPass.
    void Pass() {
        std::vector<TGUID> pending;
        int64_t passDue;
        {
            std::lock_guard guard(m_lock);
            // Takes the whole list and releases m_lock before any item is locked. Connect can come
            // back to Queue with the item's lock held, so holding m_lock here could block both
            // sides.
            pending.swap(m_pending);
            passDue = m_due == kNoPass ? m_clock->NowMs() : m_due;
            m_due = kNoPass;
        }
        std::vector<TGUID> again;
        // Goes through the list from its end. With A, B, C pending, the sites still waiting are
        // collected as C, B, A and turned round again when they are put back.
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            const TItemPtr item = m_monitoring->FindSiteItem(*it);
            if (!item) continue;
            std::lock_guard itemLock(item->Lock);
            if (item->m_session || item->m_subscribers.empty()) continue; // dropped
            // A countdown of 5 connects in the fifth pass. A failed Connect queues the site itself
            // with a new countdown, so it is not put back here.
            if (--item->m_countdown <= 0)
                item->Connect();
            else
                again.push_back(*it);
        }
        if (again.empty()) return;
        {
            std::lock_guard guard(m_lock);
            // Put in front of the sites queued while this pass ran.
            m_pending.insert(m_pending.begin(), again.rbegin(), again.rend());
            // Counted from the time the pass was due, not from now: a pass due at 5000 that runs
            // at 5030 is followed by one at 6000. If Queue has set 6030 meanwhile, the earlier
            // time wins.
            const int64_t next = passDue + kPassMs;
            if (m_due == kNoPass || next < m_due) m_due = next;
        }
        m_wake->SetEvent();
    }

  protected:
    void Execute() override {
        SetCurrentThreadName("TQZEventMonitoring.TReconnectThread");
        for (;;) {
            int64_t due;
            {
                std::lock_guard guard(m_lock);
                due = m_due;
            }
            IEventPtr signalled;
            // Nothing pending: sleeps until Queue or Pass wakes it. Any other outcome of the wait
            // ends the thread.
            if (due == kNoPass) {
                WaitForMultipleEvents({m_wake, m_stop}, INFINITE, false, signalled, m_clock);
                if (signalled != m_wake) return;
                continue;
            }
            // Until the pass is due; the stop ends the thread at once.
            if (WaitForEventsUntil({m_stop}, due, signalled, m_clock) != wrTimeout) return;
            {
                std::lock_guard guard(m_lock);
                // Checked again because a forced pass may have run during the wait. If it left
                // nothing pending, m_due is kNoPass, and the Pass below finds an empty list and
                // returns.
                if (m_due != kNoPass && m_due - m_clock->NowMs() > 0) continue; // a forced pass moved it
            }
            try {
                Pass();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }

  private:
    // The lowest 64-bit value stands for no pass, so that 0 and other clock times stay usable as
    // due times.
    static constexpr int64_t kNoPass = std::numeric_limits<int64_t>::min();
    static constexpr int64_t kPassMs = 1000;

    TQZEventMonitoring* m_monitoring;
    // Declared ahead of the two events because their initialisers use it.
    TQZWaitClockPtr m_clock;
    IEventPtr m_wake;
    IEventPtr m_stop;
    std::mutex m_lock;
    std::vector<TGUID> m_pending;
    int64_t m_due = kNoPass; // the clock time of the next pass; kNoPass while nothing is pending
};

// ---------------------------------------------------------------------------------------------------------
// Site items

TQZEventMonitoring::TEventMonitoringItem::TEventMonitoringItem(TQZEventMonitoring* monitoring,
                                                               const TGUID& siteID)
    : m_monitoring(monitoring), m_siteID(siteID) {}

bool TQZEventMonitoring::TEventMonitoringItem::HasSubscribers() {
    std::lock_guard guard(Lock);
    return !m_subscribers.empty();
}

void TQZEventMonitoring::TEventMonitoringItem::AddSubscriber(const IQZEventStreamPtr& stream) {
    {
        std::lock_guard guard(Lock);
        m_subscribers.push_back(stream);
        // Opens a session for the first subscriber and does nothing when there is one. Connect
        // takes Lock again, so Lock has to be re-entrant.
        Connect();
    }
    // Delivery of the last event is left to the reader thread, so the subscriber's handler is not
    // called from within Subscribe.
    m_monitoring->QueueStreamAdded(stream);
}

// Returns true when nobody is left, which tells Unsubscribe to drop the item and close its
// session.
bool TQZEventMonitoring::TEventMonitoringItem::RemoveSubscriber(const IQZEventStreamPtr& stream) {
    std::lock_guard guard(Lock);
    std::erase(m_subscribers, stream);
    if (!m_subscribers.empty()) return false;
    m_lastEvent.reset();
    return true;
}

void TQZEventMonitoring::TEventMonitoringItem::Connect() {
    std::lock_guard guard(Lock);
    if (m_session || m_subscribers.empty()) return;
    try {
        // m_session is set before Open, because the connection callbacks compare their stream ID
        // with the item's current session.
        m_session = m_monitoring->CreateSession(shared_from_this());
        m_session->Open();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // Also discards the failed session; while m_session is set, Connect would return at once
        // and the reconnect pass would drop the site.
        ScheduleReconnect(false);
    }
}

// Takes the session out of the item first and closes it afterwards, so a callback caused by the
// closing no longer finds it as the current session. The last event goes too, so a later
// subscriber is not given one from the old connection. A repeated call finds no session and does
// nothing more.
void TQZEventMonitoring::TEventMonitoringItem::Disconnect() {
    TSessionPtr session;
    {
        std::lock_guard guard(Lock);
        session = std::move(m_session);
        m_session.reset();
        m_lastEvent.reset();
    }
    if (session) session->Disconnect();
}

// With reset the count starts at 1, so a lost connection is retried after 5 passes. Without it the
// count climbs, and the sixth attempt in a row waits 60 passes.
void TQZEventMonitoring::TEventMonitoringItem::ScheduleReconnect(bool reset) {
    // Comes first because the reconnect pass drops a site whose item still has a session.
    Disconnect();
    if (m_monitoring->AppTerminating()) return;
    {
        std::lock_guard guard(Lock);
        if (reset)
            m_attemptCount = 1;
        else if (m_attemptCount < std::numeric_limits<int32_t>::max())
            ++m_attemptCount;
        m_countdown = CountdownOf(m_attemptCount);
    }
    m_monitoring->QueueReconnect(m_siteID);
}

void TQZEventMonitoring::TEventMonitoringItem::OnData(const std::string& name, const IQZDataPtr& data) {
    // Without subscribers the data is not even read.
    if (name != "Event" || !data || !HasSubscribers()) return;
    IQZEventPtr event;
    ReadEventFromStream(*data, event);
    SetLastEvent(event);
}

void TQZEventMonitoring::TEventMonitoringItem::SetLastEvent(const IQZEventPtr& event) {
    {
        std::lock_guard guard(Lock);
        m_lastEvent = event;
    }
    Dispatch();
}

// Lock stays held while the handlers run, so other threads that need this item wait for them.
// Subscribers are called from the newest to the oldest.
void TQZEventMonitoring::TEventMonitoringItem::Dispatch() {
    std::lock_guard guard(Lock);
    const IQZEventPtr event = m_lastEvent;
    if (!event) return;
    // A copy: a subscriber may unsubscribe itself (or another) while it is called.
    const std::vector<IQZEventStreamPtr> subscribers = m_subscribers;
    for (auto it = subscribers.rbegin(); it != subscribers.rend(); ++it) {
        // Caught for each subscriber, so one that throws does not keep the event from the rest.
        try {
            (*it)->Deliver(event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

TQZEventMonitoring::TSessionPtr TQZEventMonitoring::TEventMonitoringItem::GetSession() {
    std::lock_guard guard(Lock);
    return m_session;
}

IQZEventPtr TQZEventMonitoring::TEventMonitoringItem::GetLastEvent() {
    std::lock_guard guard(Lock);
    return m_lastEvent;
}

int32_t TQZEventMonitoring::TEventMonitoringItem::GetAttemptCount() {
    std::lock_guard guard(Lock);
    return m_attemptCount;
}

int32_t TQZEventMonitoring::TEventMonitoringItem::GetCountdown() {
    std::lock_guard guard(Lock);
    return m_countdown;
}

// ---------------------------------------------------------------------------------------------------------
// Sessions

TQZEventMonitoring::TEventMonitoringSession::TEventMonitoringSession(TQZEventMonitoring* monitoring,
                                                                     const TItemPtr& item)
    : m_monitoring(monitoring), m_item(item) {}

TGUID TQZEventMonitoring::TEventMonitoringSession::GetStreamID() {
    std::lock_guard guard(m_lock);
    return m_streamID;
}

// Keeps the stream list in step with the session: the old ID leaves the list and the new one
// enters while the list is locked, so a lookup sees no state in between. A null ID just removes
// the old entry.
void TQZEventMonitoring::TEventMonitoringSession::SetStreamID(const TGUID& streamID) {
    auto& streams = *m_monitoring->m_streams;
    TQZListLocker locker(streams);
    std::lock_guard guard(m_lock);
    if (!IsNullGUID(m_streamID)) {
        const int32_t index = streams.IndexOfKey(m_streamID);
        if (index >= 0) streams.Delete(index);
    }
    m_streamID = streamID;
    if (!IsNullGUID(streamID))
        if (const TItemPtr item = m_item.lock()) streams.Add(streamID, item);
}

void TQZEventMonitoring::TEventMonitoringSession::Open() {
    // A new ID for each opening means that late data of an earlier stream finds no item.
    SetStreamID(CreateNewGUID());
}

void TQZEventMonitoring::TEventMonitoringSession::Disconnect() {
    try {
        // Closing comes before the ID is cleared because the stop request to the server needs it.
        // An error is caught here so that the ID is still taken off the list.
        Close();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    SetStreamID(TGUID{});
}

// ---------------------------------------------------------------------------------------------------------
// The monitoring

TQZEventMonitoring::TQZEventMonitoring(TQZWaitClockPtr clock)
    : m_clock(clock ? std::move(clock) : SystemWaitClock()),
      m_sites(std::make_shared<TQZSortedGUIDInterfaceList<TEventMonitoringItem>>()),
      m_streams(std::make_shared<TQZSortedGUIDInterfaceList<TEventMonitoringItem>>()) {
    // The threads start last because they work on the lists and the clock through this object.
    m_reconnectThread = CreateThread<TReconnectThread>(this, m_clock);
    m_readerThread = CreateThread<TReaderThread>(this);
}

TQZEventMonitoring::~TQZEventMonitoring() {
    try {
        // A derived class that has stopped already leaves an empty list, so this second call finds
        // nothing to close.
        Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Both threads end at once: the reconnect thread's one-second wait is on its stop event.
    m_readerThread.reset();
    m_reconnectThread.reset();
}

TQZEventMonitoring::TItemPtr TQZEventMonitoring::CreateItem(const TGUID& siteID) {
    return std::make_shared<TEventMonitoringItem>(this, siteID);
}

void TQZEventMonitoring::Subscribe(const TGUID& siteID, IQZEventStreamPtr& stream,
                                   const TQZEventStreamHandler& handler) {
    stream = std::make_shared<TQZEventStream>(siteID, handler);
    // The caller gets a stream object in this case too, but it belongs to no item.
    if (!m_active) return; // a stream made before Start never receives anything
    // Held until the subscriber is in, so that Unsubscribe cannot remove the item between lookup
    // and use.
    TQZListLocker locker(*m_sites);
    TItemPtr item;
    const int32_t index = m_sites->IndexOfKey(siteID);
    if (index >= 0) {
        item = m_sites->GetValue(index);
    } else {
        item = CreateItem(siteID);
        m_sites->Add(siteID, item);
    }
    DebugPrint("Subscribe " + GUIDToName(siteID));
    item->AddSubscriber(stream);
}

void TQZEventMonitoring::Unsubscribe(const IQZEventStreamPtr& stream) {
    if (!stream) return;
    TItemPtr last;
    {
        TQZListLocker locker(*m_sites);
        const TGUID siteID = stream->GetSiteID();
        const int32_t index = m_sites->IndexOfKey(siteID);
        if (index < 0) return;
        const TItemPtr item = m_sites->GetValue(index);
        // Other subscribers remain, so the item and its session stay.
        if (!item->RemoveSubscriber(stream)) return;
        DebugPrint("Unsubscribe " + GUIDToName(siteID));
        m_sites->Delete(index);
        last = item;
    }
    last->Disconnect(); // after the monitoring lock: closing may ask the server
}

// Opens nothing by itself; connections are made as subscriptions come in.
void TQZEventMonitoring::Start() {
    m_active = true;
}

void TQZEventMonitoring::Stop() {
    TQZListLocker locker(*m_sites);
    m_active = false;
    // From the end, so that deleting an entry does not shift those still to be visited. A site
    // still queued for reconnecting finds no item afterwards and is dropped.
    for (int32_t i = m_sites->GetCount() - 1; i >= 0; --i) {
        const TItemPtr item = m_sites->GetValue(i);
        item->Disconnect();
        m_sites->Delete(i);
    }
}

TQZEventMonitoring::TItemPtr TQZEventMonitoring::FindSiteItem(const TGUID& siteID) {
    TQZListLocker locker(*m_sites);
    const int32_t index = m_sites->IndexOfKey(siteID);
    return index >= 0 ? m_sites->GetValue(index) : nullptr;
}

TQZEventMonitoring::TItemPtr TQZEventMonitoring::FindStreamItem(const TGUID& streamID) {
    // The null ID means a closed session and is not entered in the list.
    if (IsNullGUID(streamID)) return nullptr;
    TQZListLocker locker(*m_streams);
    const int32_t index = m_streams->IndexOfKey(streamID);
    return index >= 0 ? m_streams->GetValue(index) : nullptr;
}

void TQZEventMonitoring::OnTCPConnect(const TGUID& streamID) {
    if (!m_active) return;
    const TItemPtr item = FindStreamItem(streamID);
    if (!item) return;
    DebugPrint("TQZEventMonitoring.OnTCPConnect " + GUIDToName(streamID));
    const TSessionPtr session = item->GetSession();
    // The session may have been replaced since the callback was raised; a connection under an old
    // ID is ignored.
    if (!session || session->GetStreamID() != streamID) return;
    try {
        // Called without the item's lock, since the call to the server can take long.
        session->StartMonitoring();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        std::lock_guard guard(item->Lock);
        // The session is compared again because it can have been replaced or closed while the call
        // ran; a newer one must not be torn down for this failure.
        if (item->m_session == session) item->ScheduleReconnect(false);
    }
}

void TQZEventMonitoring::OnTCPDisconnect(const TGUID& streamID) {
    if (m_terminating) return;
    const TItemPtr item = FindStreamItem(streamID);
    if (!item) return;
    std::lock_guard guard(item->Lock);
    // A session closed on purpose has already left m_session, so its own closing does not trigger
    // a reconnect.
    if (item->m_session && item->m_session->GetStreamID() == streamID) item->ScheduleReconnect(true);
}

void TQZEventMonitoring::OnStreamData(const TQZStreamData& data) {
    if (!m_active || data.StreamClass != "Event") return;
    if (QZDebugOptions.CommunicationLog.Enabled && QZDebugOptions.CommunicationLog.LogEventReads)
        LogCommunicationData(ckEventRead, GUIDToName(data.StreamID), data.StreamClass, data.Data);
    // Reading and delivery are left to the reader thread, so the thread that received the data is
    // not held up by handlers.
    m_readerThread->Post(TReadItem{data.StreamID, data.StreamClass, data.Data});
}

void TQZEventMonitoring::QueueReconnect(const TGUID& siteID) {
    m_reconnectThread->Queue(siteID);
}

void TQZEventMonitoring::QueueStreamAdded(const IQZEventStreamPtr& stream) {
    m_readerThread->Post(TStreamAddedItem{stream});
}

void TQZEventMonitoring::ReconnectPass() {
    m_reconnectThread->Pass();
}

// Blocks until the marker is processed or freed. Calling it from an event handler on the reader
// thread would wait for that thread itself.
void TQZEventMonitoring::FlushReader() {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    m_readerThread->Post(TFlushItem{done});
    future.wait();
}

// ---------------------------------------------------------------------------------------------------------
// The client's monitoring

namespace {
constexpr const char* kEventMonitoringComponent = "EventMonitoringManager";
} // namespace

namespace {
class TStreamReaderAdapter : public IQZEventStreamReader {
  public:
    explicit TStreamReaderAdapter(IQZStreamReaderTCPSessionPtr session) : m_session(std::move(session)) {}
    void Close() override { m_session->Close(); }

  private:
    IQZStreamReaderTCPSessionPtr m_session;
};

TQZClientEventMonitoringLinks WithDefaults(TQZClientEventMonitoringLinks links) {
    // Only this link has a default; the sessions call the others without a check, so the caller
    // has to set them.
    if (!links.CreateStreamReader) links.CreateStreamReader = CreateEventStreamReader;
    return links;
}
} // namespace

IQZEventStreamReaderPtr CreateEventStreamReader(const TGUID& streamID, const TGUID& siteID,
                                                const TGUID& serverID, const std::string& name,
                                                TQZEventStreamDataHandler onData,
                                                TQZEventStreamIDHandler onConnected,
                                                TQZEventStreamIDHandler onClosed) {
    return std::make_shared<TStreamReaderAdapter>(
        CreateStreamReaderServerTCPSession(streamID, siteID, serverID, std::move(onData),
                                           std::move(onConnected), std::move(onClosed), nullptr, name));
}

// Stands between the reader's callbacks and the monitoring. The callbacks hold the gate by
// shared_ptr instead of the monitoring, so one that arrives after the monitoring's end finds the
// gate closed and does nothing.
struct TQZClientEventMonitoring::THandlerGate {
    std::mutex Lock;
    std::condition_variable Idle;
    TQZClientEventMonitoring* Monitoring;
    int32_t Running = 0;

    explicit THandlerGate(TQZClientEventMonitoring* monitoring) : Monitoring(monitoring) {}

    // Runs call(monitoring) unless the gate is closed; a handler may run inside another (a closed reader's
    // handler from a failed start), so the count nests.
    template <typename TCall> void Run(TCall&& call) {
        TQZClientEventMonitoring* monitoring;
        {
            std::lock_guard guard(Lock);
            monitoring = Monitoring;
            if (!monitoring) return;
            // Counted under the same lock as the check, so Close cannot slip in between and miss
            // this call.
            ++Running;
        }
        // Counts down in a destructor so that a call that throws does not leave Close waiting for
        // ever.
        struct TLeave {
            THandlerGate& Gate;
            ~TLeave() {
                std::lock_guard guard(Gate.Lock);
                if (--Gate.Running == 0) Gate.Idle.notify_all();
            }
        } leave{*this};
        call(*monitoring);
    }

    // Turns new calls away, then waits for the running ones. Called from inside a handler it would
    // wait for its own caller, so a handler must not destroy the monitoring.
    void Close() {
        std::unique_lock guard(Lock);
        Monitoring = nullptr;
        Idle.wait(guard, [this] { return Running == 0; });
    }
};

TQZClientEventMonitoring::TQZClientEventMonitoring(TQZClientEventMonitoringLinks links, TQZWaitClockPtr clock)
    : TQZEventMonitoring(std::move(clock)), m_links(WithDefaults(std::move(links))),
      m_gate(std::make_shared<THandlerGate>(this)) {}

TQZClientEventMonitoring::~TQZClientEventMonitoring() {
    try {
        // Stopped here because m_links is gone by the time the base class's destructor calls Stop.
        Stop(); // the sessions use the links
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // After this no callback is running or can start, so the members can be destroyed.
    m_gate->Close();
}

TQZEventMonitoring::TSessionPtr TQZClientEventMonitoring::CreateSession(const TItemPtr& item) {
    return std::make_shared<TEventMonitoringServerSession>(this, item);
}

TQZClientEventMonitoring::TEventMonitoringServerSession::TEventMonitoringServerSession(
    TQZClientEventMonitoring* monitoring, const TItemPtr& item)
    : TEventMonitoringSession(monitoring, item), m_client(monitoring) {}

void TQZClientEventMonitoring::TEventMonitoringServerSession::Open() {
    // Assigns and lists the stream ID before the reader exists, because the reader is created with
    // that ID and its callbacks look the item up by it.
    TEventMonitoringSession::Open();
    const TItemPtr item = GetItem();
    if (!item) return;
    const auto& links = m_client->m_links;
    IQZSiteConnectionPtr site = links.AcquireSiteConnection(item->GetSiteID());
    // Caught in Connect, which schedules the next attempt.
    if (!site) throw EQZSiteConnection("Cannot connect to site " + GUIDToName(item->GetSiteID()) + ".");
    const std::shared_ptr<THandlerGate> gate = m_client->m_gate;
    IQZEventStreamReaderPtr reader = links.CreateStreamReader(
        GetStreamID(), site->GetSiteID(), links.GetServerID(site),
        "ClientEventMonitoring StreamReaderSession",
        [gate](const TQZStreamData& data) {
            gate->Run([&](auto& monitoring) { monitoring.OnStreamData(data); });
        },
        [gate](const TGUID& streamID) {
            gate->Run([&](auto& monitoring) { monitoring.OnTCPConnect(streamID); });
        },
        [gate](const TGUID& streamID) {
            gate->Run([&](auto& monitoring) { monitoring.OnTCPDisconnect(streamID); });
        });
    // Connect holds the item's lock throughout Open, so an OnTCPConnect on another thread waits in
    // GetSession until m_site is set.
    std::lock_guard guard(m_lock);
    m_site = std::move(site);
    m_reader = std::move(reader);
}

void TQZClientEventMonitoring::TEventMonitoringServerSession::StartMonitoring() {
    IQZSiteConnectionPtr site;
    {
        std::lock_guard guard(m_lock);
        site = m_site;
    }
    // The session may have been closed since the callback began; the exception goes to
    // OnTCPConnect.
    if (!site) throw EQZSiteConnection("Site connection not available.");
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SiteID", site->GetSiteID());
    data->SetGUID("StreamID", GetStreamID());
    data->SetGUID("HostID", m_client->m_links.GetHostID());
    site->CallServerComponentProc(m_client->m_links.GetServerID(site), kEventMonitoringComponent,
                                  "StartEventMonitoringTCP", data, kQZComponentCallTimeout);
}

void TQZClientEventMonitoring::TEventMonitoringServerSession::Close() {
    const TGUID streamID = GetStreamID();
    // Not opened yet or already disconnected, so there is nothing to stop.
    if (IsNullGUID(streamID)) return;
    IQZSiteConnectionPtr site;
    IQZEventStreamReaderPtr reader;
    {
        std::lock_guard guard(m_lock);
        // Taken out under the lock and used outside it, so a second Close finds neither and the
        // server call does not block the session.
        site = std::move(m_site);
        reader = std::move(m_reader);
        m_site.reset();
        m_reader.reset();
    }
    const auto& links = m_client->m_links;
    // While the application terminates the server is not asked; the reader is closed all the same.
    if (site && !m_client->AppTerminating() && links.CanSendStop(site)) {
        try {
            IQZDataPtr data = CreateQZData();
            data->SetGUID("SiteID", site->GetSiteID());
            data->SetGUID("StreamID", streamID);
            site->CallServerComponentProc(links.GetServerID(site), kEventMonitoringComponent,
                                          "StopEventMonitoringTCP", data, kQZComponentCallTimeout);
        } catch (const std::exception& e) {
            // A failed stop request is just logged, so that the reader below is still closed.
            DebugPrintProcException(e);
        }
    }
    if (reader) reader->Close();
}
