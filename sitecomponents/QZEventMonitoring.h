#pragma once
// Event monitoring: the live alarm events of every subscribed site. One process-wide object keeps one item
// per site; the first subscriber of a site opens a stream session to the site's server and asks the server
// component "EventMonitoringManager" to send that site's events on it. "Event" records arriving there are
// read on one reader thread and handed to every subscriber of the site; a lost stream is reopened by a
// reconnect thread after a growing pause.
//
// Locks, outermost first: the monitoring lock (the site map's), an item's lock, the stream map's lock.
// Subscriber handlers run on the one reader thread while their item's lock is held: they stay short and
// post any user-interface work.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/QZClasses.h"
#include "foundation/QZGuid.h"
#include "foundation/QZSortedList.h"
#include "foundation/QZThreads.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "video/core/QZStreamData.h"

class IQZEventStream;
using IQZEventStreamPtr = std::shared_ptr<IQZEventStream>;

// A method taking (stream, event): code and the object it is bound to. Two are equal when both halves are;
// EventStreamHandler builds one for a member function.
using TQZEventStreamCode = void (*)(void* object, const IQZEventStreamPtr& stream, const IQZEventPtr& event);
struct TQZEventStreamHandler {
    TQZEventStreamCode Code = nullptr;
    void* Data = nullptr;
    friend bool operator==(const TQZEventStreamHandler&, const TQZEventStreamHandler&) = default;
    explicit operator bool() const { return Code != nullptr; }
    void operator()(const IQZEventStreamPtr& stream, const IQZEventPtr& event) const {
        Code(Data, stream, event);
    }
};

namespace qz_detail {
template <auto M, class T>
void EventStreamThunk(void* object, const IQZEventStreamPtr& stream, const IQZEventPtr& event) {
    (static_cast<T*>(object)->*M)(stream, event);
}
} // namespace qz_detail

// EventStreamHandler<&TPage::OnAlarmEvent>(page).
template <auto M, class T> TQZEventStreamHandler EventStreamHandler(T* object) {
    return TQZEventStreamHandler{&qz_detail::EventStreamThunk<M, T>, object};
}

// {6B01C30B-D061-4E78-B78B-EF279447D560}
inline constexpr TGUID IID_IQZEventStream{
    0x6B01C30B, 0xD061, 0x4E78, {0xB7, 0x8B, 0xEF, 0x27, 0x94, 0x47, 0xD5, 0x60}};

// One subscription.
class IQZEventStream : public virtual IQZInterface {
  public:
    virtual TGUID GetSiteID() = 0;
    // Calls the handler with (stream, event) unless this stream delivered that same event last.
    virtual void Deliver(const IQZEventPtr& event) = 0;
};

// {CEB66A1E-4928-4307-AC00-605FF9ED85BF}
inline constexpr TGUID IID_IQZEventMonitoring{
    0xCEB66A1E, 0x4928, 0x4307, {0xAC, 0x00, 0x60, 0x5F, 0xF9, 0xED, 0x85, 0xBF}};

class IQZEventMonitoring : public virtual IQZInterface {
  public:
    // Always a new stream for the site and handler; it receives events only when the monitoring is active.
    virtual void Subscribe(const TGUID& siteID, IQZEventStreamPtr& stream,
                           const TQZEventStreamHandler& handler) = 0;
    // The site's stream leaves; the last one closes the site's session.
    virtual void Unsubscribe(const IQZEventStreamPtr& stream) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
using IQZEventMonitoringPtr = std::shared_ptr<IQZEventMonitoring>;

// The process-wide event monitoring (made and started at start-up); nothing before that and after shut-down.
IQZEventMonitoringPtr ClientEventMonitoring();
void SetClientEventMonitoring(IQZEventMonitoringPtr monitoring);

// ---------------------------------------------------------------------------------------------------------
// The monitoring

class TQZEventMonitoring : public TQZInterfacedObject,
                           public virtual IQZEventMonitoring,
                           public std::enable_shared_from_this<TQZEventMonitoring> {
  public:
    class TEventMonitoringItem;
    class TEventMonitoringSession;
    using TItemPtr = std::shared_ptr<TEventMonitoringItem>;
    using TSessionPtr = std::shared_ptr<TEventMonitoringSession>;

    // One subscribed site: its subscribers, the last event, the session and the reconnect state.
    class TEventMonitoringItem : public std::enable_shared_from_this<TEventMonitoringItem> {
      public:
        TEventMonitoringItem(TQZEventMonitoring* monitoring, const TGUID& siteID);
        virtual ~TEventMonitoringItem() = default;

        const TGUID& GetSiteID() const { return m_siteID; }
        virtual bool HasSubscribers();
        // "Event" data while there are subscribers: the event becomes the last event and is dispatched.
        virtual void OnData(const std::string& name, const IQZDataPtr& data);
        // Delivers the last event to every subscriber, the last added first.
        virtual void Dispatch();
        // A session when there is none and there are subscribers; a failure is logged and reconnects.
        virtual void Connect();

        // Adds the stream, connects, and has the reader thread give the stream the site's last event.
        void AddSubscriber(const IQZEventStreamPtr& stream);
        // True when none is left (the last event is then dropped).
        bool RemoveSubscriber(const IQZEventStreamPtr& stream);
        // Takes the session and the last event out; the session is closed outside the item's hold.
        void Disconnect();
        void SetLastEvent(const IQZEventPtr& event);
        // Disconnects, counts the attempt (reset: back to 1) and queues the site with the reconnect thread
        // after 5, 60 or 600 one-second passes.
        void ScheduleReconnect(bool reset);

        TSessionPtr GetSession();
        IQZEventPtr GetLastEvent();
        int32_t GetAttemptCount();
        int32_t GetCountdown();

        // Re-entrant for its holder: a subscriber may unsubscribe while it is called, and a reconnection
        // scheduled under this hold closes the session while it is still held.
        std::recursive_mutex Lock;

      private:
        friend class TQZEventMonitoring;
        TQZEventMonitoring* m_monitoring;
        std::vector<IQZEventStreamPtr> m_subscribers;
        const TGUID m_siteID;
        IQZEventPtr m_lastEvent;
        TSessionPtr m_session;
        int32_t m_attemptCount = 0;
        int32_t m_countdown = 0;
    };

    // One stream session of a site item. Never reused: each connection gets a new one with a new StreamID.
    class TEventMonitoringSession {
      public:
        TEventMonitoringSession(TQZEventMonitoring* monitoring, const TItemPtr& item);
        virtual ~TEventMonitoringSession() = default;

        TGUID GetStreamID();
        // Files the item under a new StreamID.
        virtual void Open();
        virtual void Close() = 0;
        // Asks the server to send the site's events on the stream.
        virtual void StartMonitoring() {}
        // Close (a failure is logged), then the StreamID becomes null.
        void Disconnect();

      protected:
        // The stream map: the old StreamID's entry leaves, the item is filed under a new one that is not
        // null.
        void SetStreamID(const TGUID& streamID);
        TItemPtr GetItem() { return m_item.lock(); }
        TQZEventMonitoring* const m_monitoring;

      private:
        std::mutex m_lock;
        TGUID m_streamID;
        std::weak_ptr<TEventMonitoringItem> m_item;
    };

    // clock measures the reconnect thread's one-second passes (tests: a manual clock).
    explicit TQZEventMonitoring(TQZWaitClockPtr clock = nullptr);
    // Stop, then both threads end (without waiting out a countdown). A descendant whose sessions use its own
    // members calls Stop in its own destructor.
    ~TQZEventMonitoring() override;

    void Subscribe(const TGUID& siteID, IQZEventStreamPtr& stream,
                   const TQZEventStreamHandler& handler) override;
    void Unsubscribe(const IQZEventStreamPtr& stream) override;
    void Start() override;
    // Disconnects and drops every site item (holding the monitoring lock: shut-down only).
    void Stop() override;
    bool Active() const { return m_active.load(); }

    // The stream session's handlers.
    void OnTCPConnect(const TGUID& streamID);
    void OnTCPDisconnect(const TGUID& streamID);
    void OnStreamData(const TQZStreamData& data);

    // While the application ends nothing is sent and nothing is rescheduled.
    void SetAppTerminating(bool terminating) { m_terminating = terminating; }
    bool AppTerminating() const { return m_terminating.load(); }

    TItemPtr FindSiteItem(const TGUID& siteID);
    TItemPtr FindStreamItem(const TGUID& streamID);
    // Test hooks: one reconnect pass now; wait until the reader thread has handled what was queued before.
    void ReconnectPass();
    void FlushReader();

  protected:
    virtual TSessionPtr CreateSession(const TItemPtr& item) = 0;
    // The item class.
    virtual TItemPtr CreateItem(const TGUID& siteID);

  private:
    class TReaderThread;
    class TReconnectThread;
    friend class TReaderThread;
    friend class TReconnectThread;

    void QueueReconnect(const TGUID& siteID);
    void QueueStreamAdded(const IQZEventStreamPtr& stream);

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_terminating{false};
    TQZWaitClockPtr m_clock;
    TQZThreadPtr<TReconnectThread> m_reconnectThread;
    TQZThreadPtr<TReaderThread> m_readerThread;
    // The site map; its lock is the monitoring lock.
    std::shared_ptr<TQZSortedGUIDInterfaceList<TEventMonitoringItem>> m_sites;
    // Current StreamID -> item.
    std::shared_ptr<TQZSortedGUIDInterfaceList<TEventMonitoringItem>> m_streams;
};

// ---------------------------------------------------------------------------------------------------------
// The client's monitoring: sessions over a stream reader session to the site's current server

// The stream reader session as the monitoring sees it.
class IQZEventStreamReader {
  public:
    virtual ~IQZEventStreamReader() = default;
    // Ends the stream; its closed handler follows once.
    virtual void Close() = 0;
};
using IQZEventStreamReaderPtr = std::shared_ptr<IQZEventStreamReader>;

using TQZEventStreamDataHandler = std::function<void(const TQZStreamData& data)>;
using TQZEventStreamIDHandler = std::function<void(const TGUID& streamID)>;

// What the client's sessions use of other units, installed at start-up (and by tests).
struct TQZClientEventMonitoringLinks {
    // The site's connection: the connection manager's connection of the site, else a new connection to it.
    // Raises when the site cannot be had.
    std::function<IQZSiteConnectionPtr(const TGUID& siteID)> AcquireSiteConnection;
    // The server the site connection is logged on to.
    std::function<TGUID(const IQZSiteConnectionPtr& site)> GetServerID;
    // True while the site connection is connected and its current server's connection and session are open.
    std::function<bool(const IQZSiteConnectionPtr& site)> CanSendStop;
    // A stream reader session to one server: data, connected (after "CreateTCPStream"), closed (once).
    // Unset: CreateEventStreamReader.
    std::function<IQZEventStreamReaderPtr(const TGUID& streamID, const TGUID& siteID, const TGUID& serverID,
                                          const std::string& name, TQZEventStreamDataHandler onData,
                                          TQZEventStreamIDHandler onConnected,
                                          TQZEventStreamIDHandler onClosed)>
        CreateStreamReader;
    // This client process's HostID.
    std::function<TGUID()> GetHostID;
};

// A stream reader server session (QZStreamReader.h) with the three handlers, no open-failed handler.
IQZEventStreamReaderPtr CreateEventStreamReader(const TGUID& streamID, const TGUID& siteID,
                                                const TGUID& serverID, const std::string& name,
                                                TQZEventStreamDataHandler onData,
                                                TQZEventStreamIDHandler onConnected,
                                                TQZEventStreamIDHandler onClosed);

class TQZClientEventMonitoring : public TQZEventMonitoring {
  public:
    TQZClientEventMonitoring(TQZClientEventMonitoringLinks links, TQZWaitClockPtr clock = nullptr);
    ~TQZClientEventMonitoring() override;

    class TEventMonitoringServerSession : public TEventMonitoringSession {
      public:
        TEventMonitoringServerSession(TQZClientEventMonitoring* monitoring, const TItemPtr& item);
        // A new StreamID, the site's connection and a stream reader session to its current server.
        void Open() override;
        // "StartEventMonitoringTCP" {SiteID, StreamID, HostID} to the site connection's current server.
        void StartMonitoring() override;
        // "StopEventMonitoringTCP" {SiteID, StreamID} unless the application ends or the server cannot be
        // reached (a failure is logged); then the stream reader session is closed and released.
        void Close() override;

      private:
        TQZClientEventMonitoring* const m_client;
        std::mutex m_lock;
        IQZSiteConnectionPtr m_site;
        IQZEventStreamReaderPtr m_reader;
    };

  protected:
    TSessionPtr CreateSession(const TItemPtr& item) override;

  private:
    // What the stream readers' handlers reach the monitoring through: a reader's connect can end on a pool
    // thread after its session was closed, so the destructor closes the gate and waits for the handlers
    // still running.
    struct THandlerGate;
    const TQZClientEventMonitoringLinks m_links;
    const std::shared_ptr<THandlerGate> m_gate;
};
