#include "maps/model/QZMap.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "comm/QZConnectionManager.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZLogRepeatFilter.h"
#include "foundation/qt/QZQueuedCall.h"
#include "maps/model/QZMapNodeRoot.h"
#include "shell/program/QZClientSites.h"

namespace {

constexpr const char* kUnknownMapName = "Unknow Map Name";
constexpr int32_t kItemHashSize = 20;

IQZMapClientManagerPtr ClientManager() {
    return std::dynamic_pointer_cast<IQZMapClientManager>(MapNodeManager());
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The session thread

// Opens the map's missing sessions, pass after pass, until every server has one. It names itself nothing
// and reports only to the debugger output.
class TQZMap::TCreateSessionThread : public TQZThread {
  public:
    TCreateSessionThread(TQZMap* map, int64_t initialWaitMs, TQZWaitClockPtr clock)
        : m_map(map), m_initialWaitMs(initialWaitMs),
          m_event(TQZInterfacedEvent::Create(true, false, clock)) {}
    ~TCreateSessionThread() override { OutputDebugPrint("SessionCreateThread destroyed"); }

    void Stop() {
        Terminate();
        m_event->SetEvent();
    }
    void BeforeDestruction() override {
        Stop();
        TQZThread::BeforeDestruction();
    }
    bool Done() const { return m_done.load(); }

  protected:
    void Execute() override {
        if (m_initialWaitMs != 0) m_event->WaitFor(uint32_t(m_initialWaitMs));
        while (!Terminated()) {
            if (m_map->TryCreateSessions(*this)) break;
            if (Terminated()) break;
            m_event->WaitFor(uint32_t(kQZMapSessionRetryMs));
        }
    }
    void DoTerminate() override { m_done.store(true); }

  private:
    TQZMap* m_map;
    int64_t m_initialWaitMs;
    IEventPtr m_event;
    std::atomic<bool> m_done{false};
};

namespace {

// Stops a session thread and frees it. On the UI thread the queued invocations are served meanwhile, so a
// session-change handler blocked on a sent call to the UI thread can finish.
template <class T> void FreeSessionThread(TQZThreadPtr<T>& thread) {
    if (!thread) return;
    thread->Stop();
    while (!thread->Done() && thread->Started()) {
        ServeQueuedCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread.reset();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction

TQZMap::TQZMap() : Gate(std::make_shared<TGate>()) {
    Gate->Map = this;
}

TQZMap::~TQZMap() {
    {
        std::lock_guard guard(SessionChangeLock);
        OnSessionChange = nullptr;
    }
    // No session handler reaches the map from here on.
    {
        std::unique_lock lock(Gate->Lock);
        Gate->Map = nullptr;
        while (Gate->Running != 0) {
            Gate->Idle.wait_for(lock, std::chrono::milliseconds(2));
            lock.unlock();
            ServeQueuedCalls();
            lock.lock();
        }
    }
    {
        std::lock_guard restart(RestartLock);
        StopSessionThread();
    }
    if (Root) {
        Root->SetParent(nullptr);
        Root->SetMap(nullptr);
        Root = nullptr;
    }
    std::vector<TSessionEntry> sessions;
    {
        std::lock_guard guard(SessionsLock);
        sessions.swap(Sessions);
    }
    try {
        sessions.clear();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    std::lock_guard guard(ListenerLock);
    Listeners.clear();
}

void TQZMap::LoadConfig(const IQZDataPtr& record) {
    IQZDataPtr config = FindQZDataOrEmpty(record, "Config");
    MapID = config->GetGUIDOrNull("MapID");
    DisplayName = config->GetString("DisplayName", kUnknownMapName);
}

TQZMapPtr CreateMapFromData(const IQZDataPtr& record, bool upgrade) {
    TQZMapPtr map(new TQZMap());
    map->Loading = true;
    try {
        map->LoadConfig(record);
        // Without "Nodes" the root's reader fails for the missing kind.
        map->Root =
            CreateMapNode(map, record && record->Exists("Nodes") ? record->GetQZData("Nodes") : nullptr);
        map->Root->SetDisplayName(map->DisplayName);
        if (upgrade) map->Root->UpgradeMeterPositions(map->MapID);
    } catch (...) {
        map->Loading = false;
        throw;
    }
    map->Loading = false;
    return map;
}

TQZMapPtr CreateNewMap(const IQZDataPtr& record) {
    TQZMapPtr map(new TQZMap());
    map->Loading = true;
    try {
        map->LoadConfig(record);
        map->Root = CreateMapNodeRoot(map, D3DXVECTOR3{0, 0, 0}, map->DisplayName);
    } catch (...) {
        map->Loading = false;
        throw;
    }
    map->Loading = false;
    return map;
}

// ---------------------------------------------------------------------------------------------------------
// The map

void TQZMap::Detach() {
    if (Root) Root->SetMap(nullptr);
}

void TQZMap::NodeChanged(const TQZMapNodePtr& parent, const TQZMapNodePtr& node, TQZMapNodeChange kind) {
    if (Loading) return;
    // The manager logs a failed call; the local tree keeps the change and the listeners are told anyway.
    if (IQZMapClientManagerPtr manager = ClientManager()) {
        try {
            if (kind == mncRemoved && node)
                manager->RemoveNode(MapID, node);
            else if (kind == mncAdded && parent)
                manager->AddNode(MapID, parent->GetID(), node);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    // Listeners run under the lock, so one removed on another thread is not called after its removal
    // returned; the walk goes over a copy, and skips entries removed during the walk.
    std::lock_guard guard(ListenerLock);
    const std::vector<TListenerEntry> listeners = Listeners;
    for (const TListenerEntry& entry : listeners) {
        if (!entry.Listener) continue;
        const bool present = std::any_of(Listeners.begin(), Listeners.end(),
                                         [&](const TListenerEntry& e) { return e.Handle == entry.Handle; });
        if (present) entry.Listener(*this, parent, kind, node);
    }
}

int64_t TQZMap::AddListener(TQZMapListener listener) {
    std::lock_guard guard(ListenerLock);
    const int64_t handle = NextListenerHandle++;
    Listeners.push_back({handle, std::move(listener)});
    return handle;
}

void TQZMap::RemoveListener(int64_t handle) {
    std::lock_guard guard(ListenerLock);
    std::erase_if(Listeners, [handle](const TListenerEntry& entry) { return entry.Handle == handle; });
}

IQZDataPtr TQZMap::SendSessionRequest(std::string_view command, const IQZDataPtr& data) {
    std::shared_ptr<TQZConnectionManager> connections = GetConnectionManager();
    IQZSiteConnectionPtr primary = connections ? connections->GetPrimarySiteConnection() : nullptr;
    IQZSessionPtr session;
    if (primary) {
        const TGUID serverID = primary->GetServerID();
        std::lock_guard guard(SessionsLock);
        for (const TSessionEntry& entry : Sessions)
            if (entry.first == serverID) session = entry.second;
    }
    if (!session) return CreateQZData();
    return session->SendRequest(std::string(command), data, 0);
}

bool TQZMap::UpdateNode(const TQZMapNodePtr& node) {
    IQZMapNodeManagerPtr manager = MapNodeManager();
    return manager && manager->UpdateNode(MapID, node);
}

void TQZMap::OpenSessions() {
    {
        std::lock_guard guard(SessionsLock);
        if (++SessionUsers != 1) return;
    }
    RestartSessionThread(0);
}

void TQZMap::CloseSessions() {
    std::vector<TSessionEntry> sessions;
    {
        std::lock_guard guard(SessionsLock);
        if (SessionUsers <= 0) return;
        if (--SessionUsers != 0) return;
        sessions.swap(Sessions);
    }
    // Released outside the lock: a session's disconnect handler runs on the releasing thread and looks
    // into the list.
    try {
        sessions.clear();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZMap::SetOnSessionChange(TQZMapSessionChangeEvent handler) {
    std::lock_guard guard(SessionChangeLock);
    OnSessionChange = std::move(handler);
}

IQZDataPtr TQZMap::SaveToQZData() const {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr config = record->SetNewQZData("Config");
    config->SetGUID("MapID", MapID);
    config->SetString("DisplayName", DisplayName);
    IQZDataPtr nodes;
    if (Root) Root->SaveToQZData(nodes);
    record->SetQZData("Nodes", nodes ? nodes : CreateQZData());
    return record;
}

void TQZMap::SetWaitClock(TQZWaitClockPtr clock) {
    std::lock_guard guard(ThreadLock);
    WaitClock = std::move(clock);
}

int32_t TQZMap::GetSessionCount() {
    std::lock_guard guard(SessionsLock);
    return int32_t(Sessions.size());
}

std::vector<TGUID> TQZMap::GetSessionServerIDs() {
    std::lock_guard guard(SessionsLock);
    std::vector<TGUID> ids;
    for (const TSessionEntry& entry : Sessions)
        ids.push_back(entry.first);
    return ids;
}

int32_t TQZMap::GetSessionUsers() {
    std::lock_guard guard(SessionsLock);
    return SessionUsers;
}

int32_t TQZMap::GetSessionThreadCount() {
    std::lock_guard guard(ThreadLock);
    return SessionThreads;
}

bool TQZMap::IsSessionThreadRunning() {
    std::lock_guard guard(ThreadLock);
    return SessionThread && !SessionThread->Done();
}

// ---------------------------------------------------------------------------------------------------------
// Sessions

void TQZMap::StopSessionThread() {
    // The thread is taken out before it is waited for: on the UI thread the wait serves queued calls, which
    // may come back here.
    TQZThreadPtr<TCreateSessionThread> thread;
    {
        std::lock_guard guard(ThreadLock);
        thread = std::move(SessionThread);
    }
    FreeSessionThread(thread);
}

void TQZMap::RestartSessionThread(int64_t initialWaitMs) {
    std::lock_guard restart(RestartLock);
    StopSessionThread();
    TQZThreadPtr<TCreateSessionThread> replaced;
    {
        std::lock_guard guard(ThreadLock);
        // A nested restart (served while this one waited) made a thread meanwhile: it gives way.
        replaced = std::move(SessionThread);
    }
    FreeSessionThread(replaced);
    std::lock_guard guard(ThreadLock);
    SessionThread = CreateThread<TCreateSessionThread>(this, initialWaitMs, WaitClock);
    ++SessionThreads;
}

void TQZMap::CallSessionChange(bool connected) {
    TQZMapSessionChangeEvent handler;
    {
        std::lock_guard guard(SessionChangeLock);
        handler = OnSessionChange;
    }
    if (handler) handler(connected);
}

TQZMap* TQZMap::TGate::Enter() {
    std::lock_guard guard(Lock);
    if (Map) ++Running;
    return Map;
}

void TQZMap::TGate::Leave() {
    std::lock_guard guard(Lock);
    if (--Running == 0) Idle.notify_all();
}

TQZSessionHandlers TQZMap::SessionHandlers() {
    // Each handler enters the gate; a map that is going away is not reached.
    std::shared_ptr<TGate> gate = Gate;
    TQZSessionHandlers handlers;
    handlers.OnDatagram = [gate](const IQZDatagramPtr& datagram) {
        TQZMap* map = gate->Enter();
        if (!map) return;
        try {
            map->OnSessionEvent(datagram);
        } catch (...) {
            gate->Leave();
            throw;
        }
        gate->Leave();
    };
    handlers.OnDisconnect = [gate](const IQZSessionPtr& session) {
        TQZMap* map = gate->Enter();
        if (!map) return;
        try {
            map->OnSessionDisconnected(session);
        } catch (...) {
            gate->Leave();
            throw;
        }
        gate->Leave();
    };
    return handlers;
}

bool TQZMap::TryCreateSessions(const TCreateSessionThread& thread) {
    {
        // Closed meanwhile: nothing is wanted any more.
        std::lock_guard guard(SessionsLock);
        if (SessionUsers <= 0) return true;
    }
    std::shared_ptr<TQZConnectionManager> connections;
    IQZSiteConnectionPtr primary;
    std::vector<TGUID> existing;
    TQZGUIDArray servers;
    TGUID siteID{};
    TGUID masterID{};
    try {
        existing = GetSessionServerIDs();
        connections = GetConnectionManager();
        primary = connections ? connections->GetPrimarySiteConnection() : nullptr;
        if (primary) {
            siteID = primary->GetSiteID();
            servers = primary->GetServerIDs();
            masterID = primary->GetMasterID();
        }
    } catch (const std::exception& e) {
        SessionAttemptLog.PrintProcException(e);
    }
    for (const TGUID& serverID : servers) {
        if (thread.Terminated()) return false;
        if (std::find(existing.begin(), existing.end(), serverID) != existing.end()) continue;
        IQZSessionPtr session;
        // A server that refuses is tried again with the next pass; the others are still opened.
        try {
            session = connections->CreateServerSession(siteID, serverID, kQZMapManagerComponent,
                                                       kQZMapManagerComponent, SessionHandlers());
            if (session) {
                IQZDataPtr request = CreateQZData();
                request->SetGUID("MapID", MapID);
                session->SendRequest("MapCreateSession", request, 0);
            }
        } catch (const std::exception& e) {
            SessionAttemptLog.PrintProcException(e);
            session = nullptr;
        }
        if (session && session->IsConnected()) {
            bool kept = false;
            {
                std::lock_guard guard(SessionsLock);
                const bool present =
                    std::any_of(Sessions.begin(), Sessions.end(),
                                [&](const TSessionEntry& entry) { return entry.first == serverID; });
                if (SessionUsers > 0 && !present) {
                    Sessions.emplace_back(serverID, session);
                    kept = true;
                }
                if (SessionUsers <= 0)
                    return true; // closed meanwhile: the session is released on the way out
            }
            if (!kept) continue; // a thread that gave way opened it first
            if (serverID == masterID) CallSessionChange(true);
            OutputDebugPrint("Map session created to " + GUIDToName(serverID));
        } else if (serverID == masterID) {
            CallSessionChange(false);
        }
    }
    return GetSessionCount() == int32_t(servers.size());
}

void TQZMap::OnSessionEvent(const IQZDatagramPtr& datagram) {
    const std::string event = datagram->GetCommand();
    const IQZDataPtr data = datagram->GetData();
    if (!data) return;
    if (event == "DetectorData" || event == "UpdatePTZPosition") {
        PostNodeEvent(event, data);
    } else if (event == "ImageChange") {
        // The manager's item store keeps its own lock: the hashes are handed over on this thread.
        IQZMapClientManagerPtr manager = ClientManager();
        for (int32_t i = 0; i < data->GetCount(); ++i) {
            const std::string name = data->GetName(i);
            try {
                const TGUID itemID = NameToGUID(name);
                IQZDataPtr item =
                    data->GetDataTypeByIndex(i) == dtQZData ? data->GetQZDataByIndex(i) : nullptr;
                const bool hashed = item && item->Exists("Hash") &&
                                    item->GetDataTypeByName("Hash") == dtRawData &&
                                    item->GetRawDataSize("Hash") == kItemHashSize;
                if (!hashed) {
                    DebugPrintProcMsg("ImageChange: item " + name + " without a 20-byte hash skipped");
                    continue;
                }
                uint8_t hash[kItemHashSize] = {};
                item->ReadRawData("Hash", hash, kItemHashSize);
                if (manager) manager->ItemChanged(MapID, itemID, hash, kItemHashSize);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }
}

void TQZMap::PostNodeEvent(std::string event, IQZDataPtr data) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        ApplyPendingNodeEvents();
        ApplyNodeEvent(event, data);
        return;
    }
    // The event's record is the reader's no more: only the UI thread reads it. A UI thread that falls behind
    // the server costs the oldest events (a radar's older plots, a PTZ camera's older positions), never a
    // list that grows with the server's rate; one posted call applies everything waiting.
    bool post = false;
    {
        std::lock_guard guard(NodeEventsLock);
        if (PendingNodeEvents.size() >= kMapNodeEventLimit) {
            PendingNodeEvents.pop_front();
            if (++DroppedNodeEvents % kMapNodeEventLimit == 1)
                DebugPrintFmt("Map node events dropped: %u so far", {DroppedNodeEvents});
        }
        PendingNodeEvents.emplace_back(std::move(event), std::move(data));
        post = !NodeEventsPosted;
        NodeEventsPosted = true;
    }
    if (!post) return;
    // The gate, not the map, is held: a map released before the call is served drops it, and one being
    // released on another thread waits for it.
    std::shared_ptr<TGate> gate = Gate;
    // Qt's event list is under Qt's lock; the queued call's own lock orders the hand-over.
    const QZQueuedCall::TUncheckedQtPosting posting;
    QZQueuedCall::Post(app, [gate] {
        TQZMap* map = gate->Enter();
        if (!map) return;
        struct TLeave {
            TGate& Gate;
            ~TLeave() { Gate.Leave(); }
        } leave{*gate};
        map->ApplyPendingNodeEvents();
    });
}

void TQZMap::ApplyPendingNodeEvents() {
    std::deque<std::pair<std::string, IQZDataPtr>> events;
    {
        std::lock_guard guard(NodeEventsLock);
        events.swap(PendingNodeEvents);
        NodeEventsPosted = false;
    }
    for (const auto& [event, data] : events)
        ApplyNodeEvent(event, data);
}

int32_t TQZMap::GetPendingNodeEventCount() {
    std::lock_guard guard(NodeEventsLock);
    return int32_t(PendingNodeEvents.size());
}

uint64_t TQZMap::GetDroppedNodeEventCount() {
    std::lock_guard guard(NodeEventsLock);
    return DroppedNodeEvents;
}

void TQZMap::ApplyNodeEvent(const std::string& event, const IQZDataPtr& data) {
    // Runs from the event loop: nothing may escape. The views draw what it changed.
    NoteMapContentChanged();
    try {
        if (!Root) return;
        if (event == "DetectorData") {
            Root->DeliverDetectorData(data->GetGUIDOrNull("DetectorID"), FindQZDataOrEmpty(data, "Data"));
            return;
        }
        TQZMapNodePtr node = Root->FindCameraNode(data->GetGUIDOrNull("CameraID"));
        if (!node) return;
        if (!node->IsPTZCamera()) {
            DebugPrintProcMsg("UpdatePTZPosition for a camera node that is not a PTZ node ignored");
            return;
        }
        IQZDataPtr position = FindQZDataOrEmpty(data, "Data");
        const bool online = position->GetBoolean("Online", false);
        const double pan = online ? position->GetDouble("Pan", 0) : 0;
        const double tilt = online ? position->GetDouble("Tilt", 0) : 0;
        const double zoom = online ? position->GetDouble("Zoom", 0) : 0;
        node->UpdatePTZPosition(online, pan, tilt, zoom);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZMap::OnSessionDisconnected(const IQZSessionPtr& session) {
    TGUID serverID{};
    bool found = false;
    bool restart = false;
    IQZSessionPtr dropped;
    {
        std::lock_guard guard(SessionsLock);
        for (auto it = Sessions.begin(); it != Sessions.end(); ++it)
            if (session && it->second && it->second->GetObject() == session->GetObject()) {
                serverID = it->first;
                dropped = std::move(it->second);
                Sessions.erase(it);
                found = true;
                OutputDebugPrint("Map session disconnected from " + GUIDToName(serverID));
                break;
            }
        restart = found && SessionUsers > 0;
    }
    // Sessions the map released itself (closing, a failed opening) are not found and not reopened.
    if (!found) return;
    try {
        std::shared_ptr<TQZConnectionManager> connections = GetConnectionManager();
        IQZSiteConnectionPtr primary = connections ? connections->GetPrimarySiteConnection() : nullptr;
        if (primary && primary->GetMasterID() == serverID) CallSessionChange(false);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (restart) RestartSessionThread(kQZMapSessionRetryMs);
    dropped = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// The dialogs

TQZMapDialogsPtr TQZMap::GetMapDialogs() {
    {
        std::lock_guard guard(DialogsLock);
        if (Dialogs) return Dialogs;
    }
    IQZMapClientManagerPtr manager = ClientManager();
    return manager ? manager->GetMapDialogs() : nullptr;
}

void TQZMap::SetMapDialogs(TQZMapDialogsPtr dialogs) {
    std::lock_guard guard(DialogsLock);
    Dialogs = std::move(dialogs);
}

TQZMapDialogsPtr MapDialogsOf(const IQZMapPtr& map) {
    return MapDialogsOf(std::dynamic_pointer_cast<IQZMapNodeHost>(map));
}

TQZMapDialogsPtr MapDialogsOf(const IQZMapNodeHostPtr& map) {
    return map ? map->GetMapDialogs() : nullptr;
}
