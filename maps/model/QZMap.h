#pragma once
// One site map as the client holds it: its configuration (ID and display name), its node tree, the
// listeners that views and editors register, and one "MapManager" session to each server of the primary
// site while a view shows the map. The server pushes live map events over those sessions ("DetectorData",
// "ImageChange", "UpdatePTZPosition") and nodes send their commands over the session to the logged-on
// server.
//
// The map is made by `CreateMapFromData` or `CreateNewMap` (the node tree needs the map's shared handle)
// and owned by the client map manager, which it reaches through `IQZMapClientManager`, the process-wide
// node manager of `SetMapNodeManager` seen with the calls a map makes. Sessions are made through the
// process's connection manager (`GetConnectionManager`).
//
// Threads: construction, editing, `OpenSessions`/`CloseSessions` and `SendSessionRequest` on the UI thread;
// the session thread opens the missing sessions (its waits measured by an injectable clock); session events
// and lost sessions arrive on the sessions' reader threads. The node tree belongs to the UI thread: the
// events that reach nodes ("DetectorData", "UpdatePTZPosition") are posted there and applied in the order
// they came, unless the map went first; "ImageChange" goes to the manager's locked item store from the reader
// thread, and lost sessions touch only the map's locked lists. OnSessionChange is called from the session
// thread and the reader threads: its handler brings its work to the UI thread itself, without waiting for it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZLogRepeatFilter.h"
#include "foundation/QZThreads.h"
#include "maps/model/QZMapDialogs.h"
#include "maps/model/QZMapNode.h"
#include "shell/display/QZPaneMaps.h"

// {540123B8-F0DE-4AC1-B0C6-9A83E99B15F8}
inline constexpr TGUID IID_IQZMap{
    0x540123B8, 0xF0DE, 0x4AC1, {0xB0, 0xC6, 0x9A, 0x83, 0xE9, 0x9B, 0x15, 0xF8}};

// The session key of the server component the map's sessions are bound to.
inline constexpr const char* kQZMapManagerComponent = "MapManager";
// How long the session thread waits between two passes, and after a lost session before reopening it.
inline constexpr int64_t kQZMapSessionRetryMs = 5000;

// What a map asks of the client map manager beside the nodes' calls: the server side of node changes and
// the local item store's news of changed items. The manager installs itself with `SetMapNodeManager`.
class IQZMapClientManager : public IQZMapNodeManager {
  public:
    // "AddNode" under the parent; the node reloads its record from the reply. False on failure (logged).
    virtual bool AddNode(const TGUID& mapID, const TGUID& parentID, const TQZMapNodePtr& node) = 0;
    // "RemoveNode" and the node's images; false on failure (logged).
    virtual bool RemoveNode(const TGUID& mapID, const TQZMapNodePtr& node) = 0;
    // The server changed a store item of the map (hash: hashLength bytes, 20 from a map session). Runs on
    // a session's reader thread.
    virtual void ItemChanged(const TGUID& mapID, const TGUID& itemID, const uint8_t* hash,
                             int32_t hashLength) = 0;
    // The dialogs the views of its maps open; nil: none.
    virtual TQZMapDialogsPtr GetMapDialogs() { return nullptr; }
};
using IQZMapClientManagerPtr = std::shared_ptr<IQZMapClientManager>;

class TQZMap;
using TQZMapPtr = std::shared_ptr<TQZMap>;

// (map, parent, kind, node): a node was added under parent (mncAdded) or removed from it (mncRemoved).
using TQZMapListener = std::function<void(TQZMap& map, const TQZMapNodePtr& parent, TQZMapNodeChange kind,
                                          const TQZMapNodePtr& node)>;
// Whether the session to the site's master server is open.
using TQZMapSessionChangeEvent = std::function<void(bool connected)>;

class TQZMap : public IQZMap, public IQZMapNodeHost, public std::enable_shared_from_this<TQZMap> {
  public:
    ~TQZMap() override;
    TQZMap(const TQZMap&) = delete;
    TQZMap& operator=(const TQZMap&) = delete;

    // ---- the map
    TGUID GetMapID() override { return MapID; }
    // The number of owners (diagnostics).
    long GetRefCount() const { return weak_from_this().use_count(); }
    TQZMapNodePtr GetRoot() const { return Root; }
    std::string GetDisplayName() const { return DisplayName; }
    // Clears the map reference of every node; the manager calls it before dropping the map.
    void Detach();
    // A node reports a child added or removed: the manager tells the server, then the listeners are called
    // (nothing at all while the map is being made).
    void NodeChanged(const TQZMapNodePtr& parent, const TQZMapNodePtr& node, TQZMapNodeChange kind) override;
    // A handle for RemoveListener. Listeners are called in the order added, on the thread of the change;
    // once RemoveListener has returned the listener is not called again.
    int64_t AddListener(TQZMapListener listener);
    void RemoveListener(int64_t handle);
    // The request over the session to the primary site's logged-on server and its reply (the session's
    // time-out; raises on failure); an empty tree when there is no such session.
    IQZDataPtr SendSessionRequest(std::string_view command, const IQZDataPtr& data) override;
    // The manager's UpdateNode of this map; false without a manager.
    bool UpdateNode(const TQZMapNodePtr& node);
    // The first call opens the sessions (on the session thread), the matching last CloseSessions releases
    // them.
    void OpenSessions();
    void CloseSessions();
    // Nil clears it.
    void SetOnSessionChange(TQZMapSessionChangeEvent handler);
    // {"Config": {"MapID", "DisplayName"}, "Nodes": the root's node record}.
    IQZDataPtr SaveToQZData() const;
    // The dialogs the node commands of this map's views open: those set here, else the client map
    // manager's; nil: none. A map with a record of its own keeps it whatever manager is in force.
    TQZMapDialogsPtr GetMapDialogs() override;
    void SetMapDialogs(TQZMapDialogsPtr dialogs);

    // ---- the pane's view of a map
    TGUID GetID() override { return MapID; }
    IQZMapNodePtr GetRootNode() override { return Root; }

    // ---- sessions (diagnostics and tests)
    // Measures the session thread's waits (nil: the system clock); takes effect for the next thread.
    void SetWaitClock(TQZWaitClockPtr clock);
    int32_t GetSessionCount();
    // The servers that have a session, in the order opened.
    std::vector<TGUID> GetSessionServerIDs();
    int32_t GetSessionUsers();
    // Session threads started so far, and whether the current one is still at work.
    int32_t GetSessionThreadCount();
    bool IsSessionThreadRunning();
    // Node events waiting for the UI thread, and those dropped because kMapNodeEventLimit were waiting.
    int32_t GetPendingNodeEventCount();
    uint64_t GetDroppedNodeEventCount();
    // At most this many node events wait for the UI thread; beyond it the oldest goes.
    static constexpr size_t kMapNodeEventLimit = 1024;

  private:
    class TCreateSessionThread;
    // Lets the sessions' handlers, and the node events they post to the UI thread, reach the map without
    // keeping it alive; the destructor closes it and waits for the handlers that are running.
    struct TGate {
        std::mutex Lock;
        std::condition_variable Idle;
        TQZMap* Map = nullptr;
        int32_t Running = 0;
        // The map, counted as running until Leave; null (and not counted) once it is going away.
        TQZMap* Enter();
        void Leave();
    };
    using TSessionEntry = std::pair<TGUID, IQZSessionPtr>;

    friend TQZMapPtr CreateMapFromData(const IQZDataPtr& record, bool upgrade);
    friend TQZMapPtr CreateNewMap(const IQZDataPtr& record);
    TQZMap();
    void LoadConfig(const IQZDataPtr& record);
    // One pass over the site's servers; true when every server has a session.
    bool TryCreateSessions(const TCreateSessionThread& thread);
    void OnSessionEvent(const IQZDatagramPtr& datagram);
    // A node event ("DetectorData", "UpdatePTZPosition") handed to the UI thread (run at once there, after
    // the ones still waiting, or without an application): queued in order, one call posted at most.
    void PostNodeEvent(std::string event, IQZDataPtr data);
    // UI thread: the events waiting when it starts, in order.
    void ApplyPendingNodeEvents();
    void ApplyNodeEvent(const std::string& event, const IQZDataPtr& data);
    void OnSessionDisconnected(const IQZSessionPtr& session);
    // Stops and frees the current session thread and starts a new one after initialWaitMs.
    void RestartSessionThread(int64_t initialWaitMs);
    void StopSessionThread();
    void CallSessionChange(bool connected);
    TQZSessionHandlers SessionHandlers();

    TGUID MapID{};
    bool Loading = true;
    TQZMapNodePtr Root;
    std::mutex SessionsLock;
    std::vector<TSessionEntry> Sessions;
    int32_t SessionUsers = 0; // guarded by SessionsLock
    std::string DisplayName;
    std::mutex SessionChangeLock;
    TQZMapSessionChangeEvent OnSessionChange;
    struct TListenerEntry {
        int64_t Handle;
        TQZMapListener Listener;
    };
    std::recursive_mutex ListenerLock;
    std::vector<TListenerEntry> Listeners;
    int64_t NextListenerHandle = 1;
    // One replacement of the session thread at a time (UI thread and reader threads; recursive for the
    // calls the UI thread serves while it waits for the old thread); ThreadLock guards the fields below.
    std::recursive_mutex RestartLock;
    std::mutex ThreadLock;
    TQZThreadPtr<TCreateSessionThread> SessionThread;
    int32_t SessionThreads = 0;
    // Session passes that fail again and again (a server that refuses every 5 s) go through one filter.
    TQZLogRepeatFilter SessionAttemptLog;
    TQZWaitClockPtr WaitClock;
    std::shared_ptr<TGate> Gate;
    // The node events the sessions' threads hand to the UI thread, oldest first, whether a call to apply
    // them is posted, and the events dropped by a full list (all under NodeEventsLock).
    std::mutex NodeEventsLock;
    std::mutex DialogsLock;
    TQZMapDialogsPtr Dialogs; // guarded by DialogsLock
    std::deque<std::pair<std::string, IQZDataPtr>> PendingNodeEvents;
    bool NodeEventsPosted = false;
    uint64_t DroppedNodeEvents = 0;
};

// A map from the server's record; with upgrade the nodes without a metre position are written back through
// the manager's UpdateNode. Raises when the root's record is missing or has no kind.
TQZMapPtr CreateMapFromData(const IQZDataPtr& record, bool upgrade);
// A new map from the server's reply to "CreateMap": the record's "Config" and a new root at (0, 0, 0) with
// the map's display name.
TQZMapPtr CreateNewMap(const IQZDataPtr& record);

// The dialogs of the map a view shows or a node belongs to (its node host's GetMapDialogs); nil for none.
TQZMapDialogsPtr MapDialogsOf(const IQZMapPtr& map);
TQZMapDialogsPtr MapDialogsOf(const IQZMapNodeHostPtr& map);
