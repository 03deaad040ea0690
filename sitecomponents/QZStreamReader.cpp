#include "sitecomponents/QZStreamReader.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <semaphore>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"
#include "foundation/QZTickCount.h"

namespace {

// A send without a server session: ends the connect quietly (the session is closed, nothing to log).
QZ_EXCEPTION_CLASS(EQZStreamReaderAbort, Exception)

constexpr int32_t kMaxConnecting = 32;
constexpr auto kDoneSlotWait = std::chrono::milliseconds(30000);
// How often a wait for a free slot looks whether the queue is being stopped.
constexpr auto kSlotPoll = std::chrono::milliseconds(100);

using TSlots = std::counting_semaphore<kMaxConnecting>;

std::mutex g_procLock;
TQZCreateServerSessionProc g_createServerSession;

struct TConnectItem {
    IQZStreamReaderSessionPtr Session;
    // Shared with the queue, so a connect that outlives DoneStreamReader's wait still frees a live slot.
    std::shared_ptr<TSlots> Slots;
    // The queue's flag that the program is ending: a connect not begun by then is left out.
    std::shared_ptr<const std::atomic<bool>> AppTerminating;
};

void ConnectWorkItem(void* context) {
    std::unique_ptr<TConnectItem> item(static_cast<TConnectItem*>(context));
    const std::string previousName = GetCurrentThreadName();
    char name[96];
    std::snprintf(name, sizeof name, "TStreamReaderConnectThread Session=%p",
                  static_cast<void*>(item->Session->GetObject()));
    SetCurrentThreadName(name, kThreadNameNoLog);
    try {
        if (!item->AppTerminating->load()) item->Session->GetObject()->Connect();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    item->Slots->release();
    item->Session.reset();
    SetCurrentThreadName(previousName, kThreadNameNoLog);
}

class TStreamReaderConnectThread : public TQZThread {
  public:
    TStreamReaderConnectThread()
        : NewEvent(TQZInterfacedEvent::Create(false, false)),
          StopEvent(TQZInterfacedEvent::Create(true, false)), Slots(std::make_shared<TSlots>(kMaxConnecting)),
          AppTerminating(std::make_shared<std::atomic<bool>>(false)) {}

    // From now on the queue connects nothing more (the program is ending), or again.
    void SetAppTerminating(bool terminating) { *AppTerminating = terminating; }

    void Add(IQZStreamReaderSessionPtr session) {
        {
            std::lock_guard guard(QueueLock);
            Queue.push_back(std::move(session));
        }
        NewEvent->SetEvent();
    }

    void Stop() {
        Terminate();
        StopEvent->SetEvent();
        WaitFor();
    }
    // Freed without a Stop (the process's exit handlers free the queue when nothing stopped it): the thread
    // waits on its events, so it is woken before the wait for its end.
    void BeforeDestruction() override {
        Terminate();
        StopEvent->SetEvent();
        TQZThread::BeforeDestruction();
    }

    // Waits for the connects still running (each slot at most 30 s), then clears the queue.
    void Done() {
        for (int32_t i = 0; i < kMaxConnecting; ++i)
            if (!Slots->try_acquire_for(kDoneSlotWait)) {
                DebugPrint("TStreamReaderConnectThread: connects still running at shut-down");
                break;
            }
        std::lock_guard guard(QueueLock);
        Queue.clear();
    }

    int32_t QueueCount() {
        std::lock_guard guard(QueueLock);
        return static_cast<int32_t>(Queue.size());
    }

  protected:
    void Execute() override {
        SetCurrentThreadName("TStreamReaderConnectThread");
        while (!Terminated()) {
            IEventPtr signalled;
            const TQZWaitResult result =
                WaitForMultipleEvents({NewEvent, StopEvent}, INFINITE, false, signalled);
            if (Terminated() || result != wrSignaled || signalled == StopEvent) break;
            try {
                if (!Drain()) break;
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }

  private:
    // False when the thread is to end.
    bool Drain() {
        for (;;) {
            IQZStreamReaderSessionPtr session;
            {
                std::lock_guard guard(QueueLock);
                if (Queue.empty()) return true;
                session = std::move(Queue.front());
                Queue.pop_front();
            }
            // Released by its owner before its turn: nobody wants the stream any more.
            if (session.use_count() == 1) continue;
            if (AppTerminating->load()) return false;
            // A free slot; the wait gives way to a stop.
            while (!Slots->try_acquire_for(kSlotPoll))
                if (Terminated()) return false;
            try {
                auto* item = new TConnectItem{std::move(session), Slots, AppTerminating};
                EnsureQueueUserWorkItem(&ConnectWorkItem, item, WT_EXECUTELONGFUNCTION);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }

    std::mutex QueueLock;
    std::deque<IQZStreamReaderSessionPtr> Queue;
    IEventPtr NewEvent;
    IEventPtr StopEvent;
    std::shared_ptr<TSlots> Slots;
    const std::shared_ptr<std::atomic<bool>> AppTerminating;
};

std::mutex g_threadLock;
TQZThreadPtr<TStreamReaderConnectThread> g_thread;

} // namespace

// ---- Sessions ----

TQZStreamReaderSession::TQZStreamReaderSession(const TGUID& streamID, TQZStreamDataEvent onData,
                                               TQZStreamIDEvent onClosed, TQZStreamIDEvent onConnected)
    : StreamID(streamID), OnData(std::move(onData)), OnClosed(std::move(onClosed)),
      OnConnected(std::move(onConnected)) {}

void TQZStreamReaderSession::Enqueue() {
    std::lock_guard guard(g_threadLock);
    if (g_thread) {
        g_thread->Add(std::static_pointer_cast<IQZStreamReaderSession>(shared_from_this()));
        return;
    }
    DebugPrint(Format("Stream reader not running: stream %s not connected", {GUIDToName(StreamID)}));
}

void TQZStreamReaderTCPSession::Connect() {
    auto self = shared_from_this();
    try {
        OpenSession();
        CreateStream();
        if (OnConnected) OnConnected(StreamID);
    } catch (const EQZStreamReaderAbort&) {
        NotifyClosed();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        NotifyClosed();
    }
}

void TQZStreamReaderTCPSession::CreateStream() {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("StreamID", StreamID);
    SendRequest("CreateTCPStream", data);
}

void TQZStreamReaderTCPSession::NotifyClosed() {
    if (m_closed.exchange(1) != 0) return;
    if (OnClosed) OnClosed(StreamID);
}

void TQZStreamReaderTCPSession::HandleDatagram(const std::string& name, const IQZDataPtr& data,
                                               int32_t size) {
    if (name != "Stream" || !OnData || !data) return;
    TQZStreamData record;
    record.StreamID = StreamID;
    record.StreamClass = data->GetString("StreamClass", "");
    record.Data = data->Exists("Data") ? data->GetQZData("Data") : nullptr;
    record.Size = size;
    record.Tick = GetTickCount();
    OnData(record);
}

// ---- The server stream session ----

TQZCreateServerSessionProc SetStreamReaderServerSessionProc(TQZCreateServerSessionProc proc) {
    std::lock_guard guard(g_procLock);
    return std::exchange(g_createServerSession, std::move(proc));
}

TQZStreamReaderServerTCPSession::TQZStreamReaderServerTCPSession(
    const TGUID& streamID, const TGUID& siteID, const TGUID& serverID, TQZStreamDataEvent onData,
    TQZStreamIDEvent onConnected, TQZStreamIDEvent onClosed, TQZStreamOpenFailedEvent onOpenFailed,
    std::string name)
    : TQZStreamReaderTCPSession(streamID, std::move(onData), std::move(onClosed), std::move(onConnected)),
      SiteID(siteID), ServerID(serverID), OnOpenFailed(std::move(onOpenFailed)), Name(std::move(name)) {}

TQZStreamReaderServerTCPSession::~TQZStreamReaderServerTCPSession() {
    try {
        CloseSession();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IQZSessionPtr TQZStreamReaderServerTCPSession::GetSession() {
    std::lock_guard guard(m_lock);
    return m_session;
}

void TQZStreamReaderServerTCPSession::OpenSession() {
    // The handlers hold the stream session weakly: the server session must not keep its owner alive.
    std::weak_ptr<TQZStreamReaderServerTCPSession> weak =
        std::static_pointer_cast<TQZStreamReaderServerTCPSession>(shared_from_this());
    TQZSessionHandlers handlers;
    handlers.OnDatagram = [weak](const IQZDatagramPtr& datagram) {
        if (auto self = weak.lock())
            self->HandleDatagram(datagram->GetCommand(), datagram->GetData(), datagram->GetMessageSize());
    };
    handlers.OnDisconnect = [weak](const IQZSessionPtr&) {
        if (auto self = weak.lock()) self->NotifyClosed();
    };
    TQZCreateServerSessionProc create;
    {
        std::lock_guard guard(g_procLock);
        create = g_createServerSession;
    }
    IQZSessionPtr session;
    if (create) session = create(SiteID, ServerID, kQZStreamSessionKey, Name, handlers);
    {
        std::lock_guard guard(m_lock);
        // Closed by its owner while the session was being opened: the stream is not wanted any more.
        if (m_closing) throw EQZStreamReaderAbort("Operation aborted");
        m_session = session;
    }
    if (!session && OnOpenFailed) {
        try {
            OnOpenFailed(StreamID, SiteID, ServerID);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

IQZDataPtr TQZStreamReaderServerTCPSession::SendRequest(const std::string& command, const IQZDataPtr& data) {
    IQZSessionPtr session = GetSession();
    if (!session) throw EQZStreamReaderAbort("Operation aborted");
    return session->SendRequest(command, data, 0);
}

void TQZStreamReaderServerTCPSession::CloseSession() {
    IQZSessionPtr session;
    {
        std::lock_guard guard(m_lock);
        m_closing = true;
        session.swap(m_session);
    }
    // The last handle ends the server session outside the lock (its closed handler may run here).
    session.reset();
}

IQZStreamReaderTCPSessionPtr
CreateStreamReaderServerTCPSession(const TGUID& streamID, const TGUID& siteID, const TGUID& serverID,
                                   TQZStreamDataEvent onData, TQZStreamIDEvent onConnected,
                                   TQZStreamIDEvent onClosed, TQZStreamOpenFailedEvent onOpenFailed,
                                   const std::string& name) {
    return MakeStreamReaderSession<TQZStreamReaderServerTCPSession>(
        streamID, siteID, serverID, std::move(onData), std::move(onConnected), std::move(onClosed),
        std::move(onOpenFailed), name);
}

// ---- The connect queue ----

void InitStreamReader() {
    std::lock_guard guard(g_threadLock);
    if (g_thread) return;
    g_thread = CreateThread<TStreamReaderConnectThread>();
}

void StopStreamReader() {
    TStreamReaderConnectThread* thread = nullptr;
    {
        std::lock_guard guard(g_threadLock);
        thread = g_thread.get();
    }
    if (thread) thread->Stop();
}

void DoneStreamReader() {
    TQZThreadPtr<TStreamReaderConnectThread> thread;
    {
        std::lock_guard guard(g_threadLock);
        thread = std::move(g_thread);
    }
    if (!thread) return;
    thread->Stop();
    thread->Done();
}

void SetStreamReaderAppTerminating(bool terminating) {
    std::lock_guard guard(g_threadLock);
    if (g_thread) g_thread->SetAppTerminating(terminating);
}

int32_t GetStreamReaderQueueCount() {
    std::lock_guard guard(g_threadLock);
    return g_thread ? g_thread->QueueCount() : 0;
}
