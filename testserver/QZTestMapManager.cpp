/*
 * Plays the map manager of a test site: it keeps maps, picture and model items, thumbnails and
 * camera positions in memory and answers for them on the site's servers. Procedure calls go
 * through Procedure to ProcedureAnswer; session requests go from OnSession's handler through
 * OnRequest to Answer, and the Raise methods push events to the open sessions. One store, guarded
 * by m_lock, serves the whole site, and datagrams are sent after that lock is left. The free
 * functions build the records and JPEG pictures of a sample map, which AddTestSiteMap puts
 * together and loads.
 */
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdio>
#include <functional>
#include <string_view>
#include <jpeglib.h>

#include "foundation/QZCrypto.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"

namespace {

constexpr const char* kMapManagerKey = "MapManager";

// The constructor registers these names and the destructor clears the same list, so a new entry in
// ProcedureAnswer's table is reached by clients once its name is added here too.
const char* const kProcedures[] = {
    "GetMaps",        "CreateMap",           "UpdateMaps",          "DeleteMaps",
    "AddNode",        "RemoveNode",          "UpdateNode",          "GetItemFromStore",
    "SetItemToStore", "DeleteItemFromStore", "UpdateItemFromStore", "GetModelThumbnails"};
// Length of a SHA-1 digest in bytes. HashOf returns exactly this many, which the code writing
// stored hashes into answers counts on.
constexpr size_t kHashSize = 20;

// A null tree gives an empty one, so stored records can be read without a null check. Copies go in
// and out of the store to keep a caller's later changes away from it.
IQZDataPtr CopyMapTree(const IQZDataPtr& tree) {
    IQZDataPtr copy = CreateQZData();
    if (tree) copy->Assign(tree);
    return copy;
}

// Entries of another type are skipped without an error.
std::vector<TGUID> MapGUIDItems(const IQZDataPtr& list) {
    std::vector<TGUID> ids;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID) ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// A missing hash, or one of another type or length, comes back as 20 zero bytes. The result can
// thus be read at full length without a check, but two records without a usable hash compare as
// equal.
std::string HashOf(const IQZDataPtr& data) {
    std::string hash(kHashSize, '\0');
    if (data && data->Exists("Hash") && data->GetDataTypeByName("Hash") == dtRawData &&
        data->GetRawDataSize("Hash") == int32_t(kHashSize))
        data->ReadRawData("Hash", hash.data(), int32_t(kHashSize));
    return hash;
}

// A record without "NodeData" gives the null ID instead of failing.
TGUID NodeID(const IQZDataPtr& record) {
    return FindQZDataOrEmpty(record, "NodeData")->GetGUIDOrNull("ID");
}

// The node record of that ID in the subtree of record, with the "Nodes" list holding it (nil for the top)
// and its index there.
IQZDataPtr FindNodeRecord(const IQZDataPtr& record, const TGUID& id, IQZDataPtr& holder, int32_t& index) {
    if (!record) return nullptr;
    // A match at the top leaves holder and index as the caller set them; "RemoveNode" tells the
    // root from a nested node by that.
    if (record->Exists("NodeData") && NodeID(record) == id) return record;
    const IQZDataPtr nodes = FindQZData(record, "Nodes");
    if (!nodes) return nullptr;
    for (int32_t i = 0; i < nodes->GetCount(); ++i) {
        if (nodes->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr child = nodes->GetQZDataByIndex(i);
        if (child->Exists("NodeData") && NodeID(child) == id) {
            holder = nodes;
            index = i;
            return child;
        }
        // Searches depth first: a child's whole subtree comes before its next sibling, and the
        // first match wins if an ID occurs twice.
        if (IQZDataPtr hit = FindNodeRecord(child, id, holder, index)) return hit;
    }
    return nullptr;
}

IQZDataPtr Vector(double x, double y, double z) {
    IQZDataPtr data = CreateQZData();
    data->SetDouble("X", x);
    data->SetDouble("Y", y);
    data->SetDouble("Z", z);
    return data;
}

} // namespace

// Session handlers get the index of their server, as sessions are counted and addressed per
// server. Procedure handlers get just the name, so a map created through one server is seen
// through the others. The captured names point at string literals, which outlive the handlers.
// Both kinds hold a bare this, which is why the destructor has to take them back.
TQZTestMapManager::TQZTestMapManager(TQZTestSite& site)
    : m_site(site), m_servers(size_t(site.ServerCount())) {
    for (int32_t i = 0; i < site.ServerCount(); ++i) {
        site.Server(i).Comm().RegisterSessionEvents(
            kMapManagerKey,
            [this, i](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&,
                      TQZSessionHandlers& handlers) { return OnSession(i, session, handlers); },
            nullptr);
        for (const char* procName : kProcedures)
            site.Server(i).RegisterProcedure(
                kMapManagerKey, procName,
                [this, procName](const IQZDataPtr& data) { return Procedure(procName, data); });
    }
}

// The order matters: first the sources of new calls are taken away, then the open sessions are
// cut, and last the gate is closed and the running request handlers are waited for. The camera
// manager given to FollowPTZCommands is still called here, so it must outlive this object.
TQZTestMapManager::~TQZTestMapManager() {
    if (m_followedCameras) m_followedCameras->SetOnPTZCommand(nullptr);
    for (int32_t i = 0; i < m_site.ServerCount(); ++i) {
        m_site.Server(i).Comm().UnregisterSessionEvents(kMapManagerKey);
        // Calls that still come are answered as for an unknown procedure.
        for (const char* procName : kProcedures)
            m_site.Server(i).RegisterProcedure(kMapManagerKey, procName, nullptr);
    }
    // Sessions still open end with the component: their handlers point at it, and a request read before the
    // cut may still be answered; no handler reaches the component once this returns.
    for (int32_t i = 0; i < m_site.ServerCount(); ++i)
        CutSessions(i);
    std::unique_lock lock(m_gate->Lock);
    m_gate->Open = false;
    // The wait releases the gate's lock, so a handler that is still running can get into Leave and
    // bring the count to zero.
    m_gate->Idle.wait(lock, [this] { return m_gate->Running == 0; });
}

// Counts the caller in only while the gate is open, under the same lock that closes it, so no
// handler slips in after the destructor has seen zero. Call Leave once after a true result and not
// after a false one.
bool TQZTestMapManager::THandlerGate::Enter() {
    std::lock_guard guard(Lock);
    if (Open) ++Running;
    return Open;
}

void TQZTestMapManager::THandlerGate::Leave() {
    std::lock_guard guard(Lock);
    if (--Running == 0) Idle.notify_all();
}

std::vector<TQZTestMapManager::TRequest> TQZTestMapManager::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

// Works on the copy returned by the other overload, so it takes no lock itself and may move the
// matches out.
std::vector<TQZTestMapManager::TRequest> TQZTestMapManager::Requests(const std::string& command) {
    std::vector<TRequest> found;
    for (TRequest& request : Requests())
        if (request.Command == command) found.push_back(std::move(request));
    return found;
}

void TQZTestMapManager::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}

// Sessions that have not yet asked for "MapCreateSession" are not counted. The null map ID counts
// the sessions of every map on that server.
int32_t TQZTestMapManager::SessionCount(int32_t serverIndex, const TGUID& mapID) {
    int32_t count = 0;
    for (const auto& session : MapSessions(serverIndex, mapID))
        if (session->IsConnected()) ++count;
    return count;
}

int32_t TQZTestMapManager::SessionAttempts(int32_t serverIndex) {
    std::lock_guard guard(m_lock);
    return m_servers.at(size_t(serverIndex)).Attempts;
}

// Affects new sessions alone; open ones go on until CutSessions. An index outside the site's
// servers makes at() throw std::out_of_range.
void TQZTestMapManager::SetRefuseSessions(int32_t serverIndex, bool refuse) {
    std::lock_guard guard(m_lock);
    m_servers.at(size_t(serverIndex)).Refuse = refuse;
}

void TQZTestMapManager::SetRefuseMasterSessions(bool refuse) {
    std::lock_guard guard(m_lock);
    m_refuseMaster = refuse;
}

// Strong references are collected under the lock and the sockets closed after it, so m_lock is not
// held while connections go down. The session records stay in m_sessions until OnSession drops the
// expired ones.
void TQZTestMapManager::CutSessions(int32_t serverIndex) {
    std::vector<std::shared_ptr<TQZSession>> sessions;
    {
        std::lock_guard guard(m_lock);
        for (const TSessionPtr& state : m_sessions)
            if (state->Server == serverIndex)
                if (auto session = state->Session.lock()) sessions.push_back(session);
    }
    for (const auto& session : sessions)
        if (IQZTCPPtr bundle = session->CurrentBundle())
            if (IQZTCPConnectionPtr tcp = bundle->GetConnection()) tcp->Socket()->Disconnect();
}

// One set of names serves both ways in: Answer checks it for session commands and Procedure for
// procedures.
void TQZTestMapManager::SetFailCommand(const std::string& command, bool fail) {
    std::lock_guard guard(m_lock);
    if (fail)
        m_failing.insert(command);
    else
        m_failing.erase(command);
}

std::vector<std::shared_ptr<TQZSession>> TQZTestMapManager::MapSessions(int32_t serverIndex,
                                                                        const TGUID& mapID) {
    std::vector<std::shared_ptr<TQZSession>> sessions;
    std::lock_guard guard(m_lock);
    // A session counts for a map once "MapCreateSession" has set its MapID; before that RaiseEvent
    // passes it over. The null ID matches any map.
    for (const TSessionPtr& state : m_sessions)
        if (state->Server == serverIndex && state->Created && (IsNullGUID(mapID) || state->MapID == mapID))
            if (auto session = state->Session.lock()) sessions.push_back(session);
    return sessions;
}

// A session that fails to send is logged and passed over, so one broken connection does not keep
// the event from the rest. The result counts the sends that did not throw, not what clients
// received.
int32_t TQZTestMapManager::RaiseEvent(int32_t serverIndex, const std::string& event, const IQZDataPtr& data,
                                      const TGUID& mapID) {
    int32_t sent = 0;
    for (const auto& session : MapSessions(serverIndex, mapID)) {
        if (!session->IsConnected()) continue;
        try {
            session->SendDatagramAsUser(session->UserID(), event, data);
            ++sent;
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    return sent;
}

// Null data goes out as an empty tree, so the event has its "Data" entry either way.
int32_t TQZTestMapManager::RaiseDetectorData(int32_t serverIndex, const TGUID& detectorID,
                                             const IQZDataPtr& data) {
    IQZDataPtr event = CreateQZData();
    event->SetGUID("DetectorID", detectorID);
    event->SetQZData("Data", data ? data : CreateQZData());
    return RaiseEvent(serverIndex, "DetectorData", event);
}

// Has the same form as the event ProcedureAnswer sends after "UpdateItemFromStore": one entry per
// item, named by its ID and holding the new hash. The stored items are not touched.
int32_t TQZTestMapManager::RaiseImageChange(int32_t serverIndex,
                                            const std::vector<std::pair<TGUID, std::string>>& hashes) {
    IQZDataPtr event = CreateQZData();
    for (const auto& [itemID, hash] : hashes)
        event->SetNewQZData(GUIDToName(itemID))
            ->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
    return RaiseEvent(serverIndex, "ImageChange", event);
}

int32_t TQZTestMapManager::RaisePTZPosition(int32_t serverIndex, const TGUID& cameraID, bool online,
                                            double pan, double tilt, double zoom) {
    IQZDataPtr event = CreateQZData();
    event->SetGUID("CameraID", cameraID);
    IQZDataPtr position = event->SetNewQZData("Data");
    position->SetBoolean("Online", online);
    position->SetDouble("Pan", pan);
    position->SetDouble("Tilt", tilt);
    position->SetDouble("Zoom", zoom);
    // An online position is stored for sessions that open later. An offline one is sent but not
    // stored, so a new session still hears the last online position.
    if (online) SetPTZPosition(cameraID, pan, tilt, zoom);
    return RaiseEvent(serverIndex, "UpdatePTZPosition", event);
}

void TQZTestMapManager::SetPTZPosition(const TGUID& cameraID, double pan, double tilt, double zoom) {
    std::lock_guard guard(m_lock);
    m_ptzPositions[cameraID] = TPTZPosition{pan, tilt, zoom};
}

// Sends a newly created session the stored position of each camera, so it need not wait for the
// next movement. The events are built under the lock and sent after it.
void TQZTestMapManager::ReportPositions(const TSessionPtr& state) {
    std::vector<IQZDataPtr> events;
    {
        std::lock_guard guard(m_lock);
        for (const auto& [cameraID, position] : m_ptzPositions) {
            IQZDataPtr event = CreateQZData();
            event->SetGUID("CameraID", cameraID);
            IQZDataPtr data = event->SetNewQZData("Data");
            data->SetBoolean("Online", true);
            data->SetDouble("Pan", position.Pan);
            data->SetDouble("Tilt", position.Tilt);
            data->SetDouble("Zoom", position.Zoom);
            events.push_back(event);
        }
    }
    std::shared_ptr<TQZSession> session = state->Session.lock();
    if (!session) return;
    for (const IQZDataPtr& event : events) {
        try {
            session->SendDatagramAsUser(session->UserID(), "UpdatePTZPosition", event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZTestMapManager::FollowPTZCommands(TQZTestCameraManager& cameras) {
    {
        std::lock_guard guard(m_lock);
        m_followedCameras = &cameras;
    }
    cameras.SetOnPTZCommand(
        [this](const TQZTestCamera& camera, const std::string& commandType, const IQZDataPtr& data) {
            // Acts as a camera that reaches its target at once: the commanded position comes
            // straight back as an event on each server. Other command types are ignored.
            if (commandType != "ptzSetPosition" || !data) return;
            double zoom = data->GetDouble("Zoom", 0);
            // A camera without a positive MaxFov takes the zoom as it is; otherwise the zoom is
            // held to the camera's range. With MinFov 2 and MaxFov 58, a zoom of 70 is reported as
            // 58. std::clamp needs MinFov to be no greater than MaxFov.
            if (camera.MaxFov > 0) zoom = std::clamp(zoom, camera.MinFov, camera.MaxFov);
            const double pan = data->GetDouble("Pan", 0), tilt = data->GetDouble("Tilt", 0);
            for (int32_t i = 0; i < m_site.ServerCount(); ++i)
                RaisePTZPosition(i, camera.CameraID, true, pan, tilt, zoom);
        });
}

IQZDataPtr TQZTestMapManager::OnSession(int32_t server, const std::shared_ptr<TQZSession>& session,
                                        TQZSessionHandlers& handlers) {
    auto state = std::make_shared<TSessionState>();
    {
        std::lock_guard guard(m_lock);
        TServerState& serverState = m_servers.at(size_t(server));
        // Counted before the refusal check, so SessionAttempts includes refused sessions.
        ++serverState.Attempts;
        if (serverState.Refuse || (m_refuseMaster && m_site.ServerID(server) == m_site.MasterID()))
            throw EQZCommunication("Map sessions refused.");
        state->Server = server;
        // Held weakly: the request handler below owns state, so a strong reference here would let
        // the session and its state keep each other alive.
        state->Session = session;
        // Dead sessions are swept out when a new one arrives, not when they end, so code that
        // walks m_sessions has to lock the pointer and check it.
        std::erase_if(m_sessions, [](const TSessionPtr& s) { return s->Session.expired(); });
        m_sessions.push_back(state);
    }
    // Unanswered once the component is going: the client hears that the request was not answered.
    handlers.OnRequest = [this, state, gate = m_gate](const IQZRequestPtr& request) {
        if (!gate->Enter()) return;
        // Leaves the gate on every way out, exceptions included; a missed Leave would make the
        // destructor wait for ever.
        struct TLeave {
            THandlerGate& Gate;
            ~TLeave() { Gate.Leave(); }
        } leave{*gate};
        OnRequest(state, request);
    };
    return nullptr;
}

void TQZTestMapManager::OnRequest(const TSessionPtr& state, const IQZRequestPtr& request) {
    const std::string command = request->GetCommand();
    {
        std::lock_guard guard(m_lock);
        // The log is capped at 100000 entries; later requests are answered but not recorded.
        if (m_requests.size() < 100000) m_requests.push_back({state->Server, command, request->GetData()});
    }
    try {
        request->SendResponse(Answer(state, command, request->GetData()));
        // Comes after the response, so the client's request is answered before the first position
        // events are sent.
        if (command == "MapCreateSession") ReportPositions(state);
    } catch (const std::exception& e) {
        // Sending the error can itself throw. That is logged and goes no further, as there is no
        // other way left to answer this request.
        try {
            request->SendError(e);
        } catch (const std::exception& sendError) {
            DebugPrintProcException(sendError);
        }
    }
}

IQZDataPtr TQZTestMapManager::Answer(const TSessionPtr& state, const std::string& command,
                                     const IQZDataPtr& data) {
    {
        // The failure check has a lock scope of its own because the branches below take the lock
        // again, and NodeRecord locks m_lock itself.
        std::lock_guard guard(m_lock);
        if (m_failing.count(command)) throw EQZCommunication(Format("Test failure of %s", {command}));
    }
    if (command == "MapCreateSession") {
        std::lock_guard guard(m_lock);
        // Without data the map ID is null, and the session is then found only by calls that
        // address every map.
        state->MapID = data ? data->GetGUIDOrNull("MapID") : TGUID{};
        state->Created = true;
        return CreateQZData();
    }
    if (command == "NodeCommand") {
        IQZDataPtr inner = data && data->Exists("Data") ? data->GetAsQZData("Data") : CreateQZData();
        // Other node commands are accepted and answered with an empty tree.
        if (inner->GetString("Command", "") != "CalibratePTZ") return CreateQZData();
        IQZDataPtr calibration = inner->Exists("Data") ? inner->GetAsQZData("Data") : CreateQZData();
        // A valid calibration of a camera node takes the camera's current position.
        IQZDataPtr node = calibration->GetBoolean("Valid", false)
                              ? NodeRecord(data->GetGUIDOrNull("MapID"), data->GetGUIDOrNull("NodeID"))
                              : nullptr;
        // Stays null for an invalid calibration, an unknown node or a node that has no camera. The
        // calibration then goes back without a new "PTZCamera", as it does for a camera with no
        // stored position.
        const TGUID cameraID = node ? FindQZDataOrEmpty(FindQZDataOrEmpty(node, "NodeData"), "CameraData")
                                          ->GetGUIDOrNull("CameraID")
                                    : TGUID{};
        std::lock_guard guard(m_lock);
        const auto position = m_ptzPositions.find(cameraID);
        if (IsNullGUID(cameraID) || position == m_ptzPositions.end()) return calibration;
        IQZDataPtr ptz = calibration->SetNewQZData("PTZCamera");
        ptz->SetDouble("Pan", position->second.Pan);
        ptz->SetDouble("Tilt", position->second.Tilt);
        ptz->SetDouble("Zoom", position->second.Zoom);
        return calibration;
    }
    throw EQZCommunication(QZTestUnknownRequest(Format("Unknown command (%s)", {command})));
}

void TQZTestMapManager::SetProcedureDelay(const std::string& procName, int32_t ms) {
    std::lock_guard guard(m_lock);
    m_delays[procName] = ms;
}

// While a fixed reply is set, the procedure's normal work is skipped and the store stays as it is.
// Null brings the computed answer back.
void TQZTestMapManager::SetProcedureReply(const std::string& procName, const IQZDataPtr& reply) {
    std::lock_guard guard(m_lock);
    if (reply)
        m_replies[procName] = CopyMapTree(reply);
    else
        m_replies.erase(procName);
}

// ---------------------------------------------------------------------------------------------------------
// Maps, nodes and items

IQZDataPtr& TQZTestMapManager::StoredMap(const TGUID& mapID) {
    for (auto& [id, record] : m_maps)
        if (id == mapID) return record;
    throw EQZCommunication(Format("Unknown map %s", {GUIDToName(mapID)}));
}

// Images are listed for the given map alone, models whatever mapID is, because maps share them.
// Takes no lock; the caller holds m_lock.
IQZDataPtr TQZTestMapManager::HashTable(const TGUID& mapID, const std::string& itemType) {
    IQZDataPtr table = CreateQZData();
    for (const auto& [id, item] : m_items)
        if (item.Type == itemType && (itemType != "stImage" || item.MapID == mapID))
            table->SetNewQZData(GUIDToName(id))
                ->SetRawDataFromBuffer("Hash", item.Hash.data(), int32_t(kHashSize));
    return table;
}

void TQZTestMapManager::AddMap(const IQZDataPtr& record) {
    const TGUID mapID = FindQZDataOrEmpty(record, "Config")->GetGUIDOrNull("MapID");
    IQZDataPtr stored = CreateQZData();
    stored->SetQZData("Config", CopyMapTree(FindQZDataOrEmpty(record, "Config")));
    if (record->Exists("Nodes")) stored->SetQZData("Nodes", CopyMapTree(FindQZDataOrEmpty(record, "Nodes")));
    std::lock_guard guard(m_lock);
    // A known map is replaced in place, so it keeps its position in MapIDs and "GetMaps". Entries
    // of the record besides "Config" and "Nodes" are not stored.
    for (auto& [id, existing] : m_maps)
        if (id == mapID) {
            existing = stored;
            return;
        }
    m_maps.emplace_back(mapID, stored);
}

IQZDataPtr TQZTestMapManager::MapRecord(const TGUID& mapID) {
    std::lock_guard guard(m_lock);
    for (const auto& [id, record] : m_maps)
        if (id == mapID) return CopyMapTree(record);
    return nullptr;
}

std::vector<TGUID> TQZTestMapManager::MapIDs() {
    std::lock_guard guard(m_lock);
    std::vector<TGUID> ids;
    for (const auto& entry : m_maps)
        ids.push_back(entry.first);
    return ids;
}

IQZDataPtr TQZTestMapManager::NodeRecord(const TGUID& mapID, const TGUID& nodeID) {
    std::lock_guard guard(m_lock);
    for (const auto& [id, record] : m_maps)
        if (id == mapID) {
            IQZDataPtr holder;
            int32_t index = -1;
            // In a map record "Nodes" is the root node itself, while in a node record it is the
            // list of children, so the search starts with the root as its top record.
            IQZDataPtr node = record->Exists("Nodes")
                                  ? FindNodeRecord(record->GetAsQZData("Nodes"), nodeID, holder, index)
                                  : nullptr;
            return node ? CopyMapTree(node) : nullptr;
        }
    return nullptr;
}

void TQZTestMapManager::AddItem(const TGUID& mapID, const TGUID& itemID, const std::string& itemType,
                                const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    // A model is stored with the null map ID because maps share it; deleting a map by its own ID
    // thus leaves it in place. An item already stored under this ID is overwritten.
    m_items[itemID] =
        TItem{itemType == "stModel" ? TGUID{} : mapID, itemType, CopyMapTree(data), HashOf(data)};
}

// The map ID is ignored, since items are keyed by their own ID across maps.
IQZDataPtr TQZTestMapManager::ItemData(const TGUID&, const TGUID& itemID) {
    std::lock_guard guard(m_lock);
    auto it = m_items.find(itemID);
    return it == m_items.end() ? nullptr : CopyMapTree(it->second.Data);
}

int32_t TQZTestMapManager::ItemCount() {
    std::lock_guard guard(m_lock);
    return int32_t(m_items.size());
}

void TQZTestMapManager::AddThumbnail(const TGUID& thumbnailID, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    // A known thumbnail is replaced in place, which keeps the order in which "GetModelThumbnails"
    // goes through the list.
    for (auto& [id, existing] : m_thumbnails)
        if (id == thumbnailID) {
            existing = CopyMapTree(data);
            return;
        }
    m_thumbnails.emplace_back(thumbnailID, CopyMapTree(data));
}

void TQZTestMapManager::RemoveThumbnail(const TGUID& thumbnailID) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_thumbnails, [&](const auto& entry) { return entry.first == thumbnailID; });
}

// A call is recorded first and may then fail, so a forced failure comes without the delay. The
// delay applies to fixed replies as well as computed answers. The settings are read together, so
// changing them while a call sleeps has no effect on that call, and the sleep is outside the lock
// so that other calls go on.
IQZDataPtr TQZTestMapManager::Procedure(const std::string& procName, const IQZDataPtr& data) {
    int32_t delay = 0;
    IQZDataPtr reply;
    {
        std::lock_guard guard(m_lock);
        // The index -1 marks a procedure call; session requests carry the index of their server.
        if (m_requests.size() < 100000) m_requests.push_back({-1, procName, CopyMapTree(data)});
        if (m_failing.count(procName)) throw EQZCommunication(Format("Test failure of %s", {procName}));
        if (auto it = m_delays.find(procName); it != m_delays.end()) delay = it->second;
        if (auto it = m_replies.find(procName); it != m_replies.end()) reply = CopyMapTree(it->second);
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (reply) return reply;
    return ProcedureAnswer(procName, data ? data : CreateQZData());
}

IQZDataPtr TQZTestMapManager::ProcedureAnswer(const std::string& procName, const IQZDataPtr& data) {
    IQZDataPtr answer = CreateQZData();
    // Items changed by "UpdateItemFromStore", told to the map's sessions once the lock is left.
    TGUID changedMap{};
    IQZDataPtr changed;
    {
        // Held until the answer is complete, so each call reads and changes the store as one step.
        // StoredMap and HashTable, which the table below uses, take no lock for this reason.
        std::lock_guard guard(m_lock);
        const TGUID mapID = data->GetGUIDOrNull("MapID");
        const std::string itemType = data->GetString("ItemType", "stImage");
        // The procedures the map manager answers, each with its answer; any other gets an empty tree.
        const auto nodeCall = [&] {
            IQZDataPtr& stored = StoredMap(mapID);
            IQZDataPtr holder;
            int32_t index = -1;
            // The three node procedures share this lookup: "AddNode" names the parent, the other
            // two the node itself. An unknown map or node throws before anything is changed.
            const TGUID targetID = data->GetGUIDOrNull(procName == "AddNode" ? "ParentID" : "NodeID");
            IQZDataPtr target = stored->Exists("Nodes")
                                    ? FindNodeRecord(stored->GetAsQZData("Nodes"), targetID, holder, index)
                                    : nullptr;
            if (!target) throw EQZCommunication(Format("Unknown node %s", {GUIDToName(targetID)}));
            if (procName == "AddNode") {
                IQZDataPtr nodeData =
                    CopyMapTree(FindQZDataOrEmpty(FindQZDataOrEmpty(data, "CreateData"), "NodeData"));
                // The caller may choose the ID, and without one a new ID is made. Either overrides
                // an ID inside the sent node data.
                TGUID id = data->GetGUIDOrNull("ID");
                if (IsNullGUID(id)) id = CreateNewGUID();
                nodeData->SetGUID("ID", id);
                // The new node starts with an empty child list; children sent along in
                // "CreateData" are not taken over.
                IQZDataPtr child = CreateQZData();
                child->SetQZData("NodeData", nodeData);
                child->SetNewQZData("Nodes");
                IQZDataPtr nodes =
                    target->Exists("Nodes") ? target->GetAsQZData("Nodes") : target->SetNewQZData("Nodes");
                nodes->AddQZData(child);
                answer = CopyMapTree(nodeData);
            } else if (procName == "UpdateNode") {
                IQZDataPtr nodeData =
                    CopyMapTree(FindQZDataOrEmpty(FindQZDataOrEmpty(data, "UpDateData"), "NodeData"));
                // Puts back the ID from the request, so an update cannot give the node another
                // one. Just "NodeData" is replaced, and the node's children stay.
                nodeData->SetGUID("ID", targetID);
                target->SetQZData("NodeData", nodeData);
                answer = CopyMapTree(nodeData);
            } else if (holder) {
                // holder was set by the search, so the node sits in a parent's list; deleting its
                // entry takes the whole subtree with it.
                holder->Delete(index);
            } else {
                stored->SetQZData("Nodes", nullptr); // the root itself
            }
        };
        // Built anew on each call because the lambdas work on this call's locals by reference.
        const std::pair<std::string_view, std::function<void()>> procedures[] = {
            {"GetMaps",
             [&] {
                 answer->SetQZData("ModelHashTable", HashTable(TGUID{}, "stModel"));
                 IQZDataPtr maps = answer->SetNewQZData("Maps");
                 for (const auto& [id, record] : m_maps) {
                     // The hash table is added to a copy, so it does not become part of the stored
                     // map.
                     IQZDataPtr copy = CopyMapTree(record);
                     copy->SetQZData("ImageHashTable", HashTable(id, "stImage"));
                     maps->AddQZData(copy);
                 }
                 answer->SetNewQZData("SupportedDetectors")->AddString("AlarmDetectorRadar");
             }},
            {"CreateMap",
             [&] {
                 IQZDataPtr mapData = FindQZDataOrEmpty(data, "MapData");
                 // Accepts the configuration either under "Config" or directly as "MapData". Just
                 // the display name is taken from it; the ID is new and the map starts without
                 // nodes.
                 IQZDataPtr config =
                     mapData->Exists("Config") ? FindQZDataOrEmpty(mapData, "Config") : mapData;
                 const TGUID newID = CreateNewGUID();
                 IQZDataPtr record = CreateQZData();
                 IQZDataPtr newConfig = record->SetNewQZData("Config");
                 newConfig->SetGUID("MapID", newID);
                 newConfig->SetString("DisplayName", config->GetString("DisplayName", ""));
                 m_maps.emplace_back(newID, record);
                 answer = CopyMapTree(record);
             }},
            {"UpdateMaps",
             [&] {
                 IQZDataPtr maps = FindQZDataOrEmpty(data, "Maps");
                 for (int32_t i = 0; i < maps->GetCount(); ++i) {
                     // The entry's name is the map ID. An unknown one throws and ends the call,
                     // with the maps before it already updated.
                     const TGUID id = NameToGUID(maps->GetName(i));
                     IQZDataPtr& stored = StoredMap(id);
                     IQZDataPtr record = maps->GetQZDataByIndex(i);
                     // The record is rebuilt, not merged: a map sent without "Nodes" loses its
                     // nodes. The ID is set again after the copy so that the configuration cannot
                     // disagree with the key.
                     stored = CreateQZData();
                     stored->SetQZData("Config", CopyMapTree(FindQZDataOrEmpty(record, "Config")));
                     stored->GetAsQZData("Config")->SetGUID("MapID", id);
                     if (record->Exists("Nodes"))
                         stored->SetQZData("Nodes", CopyMapTree(FindQZDataOrEmpty(record, "Nodes")));
                 }
             }},
            {"DeleteMaps",
             [&] {
                 for (const TGUID& id : MapGUIDItems(FindQZDataOrEmpty(data, "Maps"))) {
                     std::erase_if(m_maps, [&](const auto& entry) { return entry.first == id; });
                     // Pictures go with their map; models, stored under the null ID, do not match
                     // it and stay.
                     std::erase_if(m_items, [&](const auto& entry) { return entry.second.MapID == id; });
                 }
             }},
            {"AddNode", nodeCall},
            {"UpdateNode", nodeCall},
            {"RemoveNode", nodeCall},
            {"GetItemFromStore",
             [&] {
                 // IDs that are unknown or belong to another item type are left out of the answer
                 // without an error.
                 IQZDataPtr datas = answer->SetNewQZData("ItemDatas");
                 for (const TGUID& id : MapGUIDItems(FindQZDataOrEmpty(data, "ItemIDs")))
                     if (auto it = m_items.find(id); it != m_items.end() && it->second.Type == itemType)
                         datas->SetQZData(GUIDToName(id), CopyMapTree(it->second.Data));
             }},
            {"SetItemToStore",
             [&] {
                 IQZDataPtr datas = FindQZDataOrEmpty(data, "ItemDatas");
                 // One item is stored per call: the first entry is taken and further ones are
                 // ignored.
                 if (datas->GetCount() == 0 || datas->GetDataTypeByIndex(0) != dtQZData)
                     throw EQZCommunication("No item data.");
                 TGUID id = data->GetGUIDOrNull("ItemID");
                 if (IsNullGUID(id)) id = CreateNewGUID();
                 IQZDataPtr item = datas->GetQZDataByIndex(0);
                 m_items[id] = TItem{itemType == "stModel" ? TGUID{} : mapID, itemType, CopyMapTree(item),
                                     HashOf(item)};
                 answer->SetNewQZData("ItemIDs")->AddGUID(id);
             }},
            {"DeleteItemFromStore",
             [&] {
                 // Lists the IDs really deleted, so a client can tell them from those that were
                 // unknown or of another type.
                 IQZDataPtr successes = answer->SetNewQZData("Successes");
                 for (const TGUID& id : MapGUIDItems(FindQZDataOrEmpty(data, "ItemIDs")))
                     if (auto it = m_items.find(id); it != m_items.end() && it->second.Type == itemType) {
                         m_items.erase(it);
                         successes->AddGUID(id);
                     }
             }},
            {"UpdateItemFromStore",
             [&] {
                 IQZDataPtr successes = answer->SetNewQZData("Successes");
                 IQZDataPtr datas = FindQZDataOrEmpty(data, "ItemDatas");
                 for (int32_t i = 0; i < datas->GetCount(); ++i) {
                     const TGUID id = NameToGUID(datas->GetName(i));
                     auto it = m_items.find(id);
                     if (it == m_items.end() || it->second.Type != itemType ||
                         datas->GetDataTypeByIndex(i) != dtQZData)
                         continue;
                     it->second.Data = CopyMapTree(datas->GetQZDataByIndex(i));
                     // The hash is read from the sent data, not computed, so a record sent without
                     // a usable one is listed with zero bytes.
                     it->second.Hash = HashOf(it->second.Data);
                     successes->AddGUID(id);
                     // Created at the first real change, so a call that updates nothing raises no
                     // event.
                     if (!changed) changed = CreateQZData();
                     changed->SetNewQZData(GUIDToName(id))
                         ->SetRawDataFromBuffer("Hash", it->second.Hash.data(), int32_t(kHashSize));
                     changedMap = it->second.MapID;
                 }
             }},
            {"GetModelThumbnails",
             [&] {
                 const std::string category = data->GetString("Category", "");
                 IQZDataPtr cached = FindQZDataOrEmpty(data, "ItemsInCache");
                 IQZDataPtr update = answer->SetNewQZData("Update");
                 IQZDataPtr deleted = answer->SetNewQZData("Deleted");
                 // The client's cache holds every category of the map: only thumbnails the server no longer
                 // has at all are deleted.
                 std::vector<TGUID> served;
                 for (const auto& [id, thumbnail] : m_thumbnails) {
                     served.push_back(id);
                     if (thumbnail->GetString("Category", "") != category) continue;
                     const std::string name = GUIDToName(id);
                     // The client's copy is current when it is cached under the thumbnail's ID
                     // with the same hash. A missing or differing one gets the full thumbnail sent
                     // again.
                     const bool current =
                         cached->Exists(name) &&
                         HashOf(FindQZDataOrEmpty(cached, name.c_str())) == HashOf(thumbnail);
                     if (!current) update->SetQZData(name, CopyMapTree(thumbnail));
                 }
                 // If thumbnails 1 and 2 are stored and the cache holds 1 and 3, then 3 is listed
                 // as deleted, whichever category was asked for.
                 for (int32_t i = 0; i < cached->GetCount(); ++i) {
                     const TGUID id = NameToGUID(cached->GetName(i));
                     if (std::find(served.begin(), served.end(), id) == served.end()) deleted->AddGUID(id);
                 }
             }},
        };
        // At most one entry runs, the first whose name matches.
        for (const auto& [name, answerCall] : procedures)
            if (procName == name) {
                answerCall();
                break;
            }
    }
    // MapSessions takes m_lock, so the event waits until the block above is left. It goes to the
    // map's sessions on each server; a model's null map ID addresses the sessions of all maps.
    if (changed)
        for (int32_t i = 0; i < m_site.ServerCount(); ++i)
            RaiseEvent(i, "ImageChange", changed, changedMap);
    return answer;
}

// ---------------------------------------------------------------------------------------------------------
// Synthetic records

IQZDataPtr TestMapNodeRecord(const std::string& type, const TGUID& id, const std::string& displayName,
                             double x, double z) {
    // The order of the entries matters: WithMetrePosition cuts the tree after "Scaling" and puts
    // back what followed, carrying over GUIDs, integers and subtrees. A new entry of another type
    // has to go before "Scaling" or be handled there.
    IQZDataPtr record = CreateQZData();
    IQZDataPtr nodeData = record->SetNewQZData("NodeData");
    nodeData->SetString("Type", type);
    nodeData->SetString("DisplayName", displayName);
    nodeData->SetQZData("Position", Vector(x, 0, z));
    nodeData->SetQZData("Rotation", Vector(0, 0, 0));
    nodeData->SetQZData("Scaling", Vector(1, 1, 1));
    nodeData->SetGUID("ID", id);
    nodeData->SetNewQZData("ImageIDs");
    nodeData->SetGUID("MeshID", TGUID{});
    // Floors start with number 0; AddTestSiteMap raises it for the upper level.
    if (type == "mntFloor") nodeData->SetInteger("FloorNum", 0);
    record->SetNewQZData("Nodes");
    return record;
}

IQZDataPtr TestMapImageCalibration(double unitsPerMetre) {
    // Zero or a negative scale stands for a picture that is not calibrated: the lengths are then 0
    // and the division below is not done.
    const bool valid = unitsPerMetre > 0;
    IQZDataPtr info = CreateQZData();
    info->SetBoolean("Valid", valid);
    info->SetDouble("PixelAspect", valid ? unitsPerMetre : 0);
    // Measured along a 100-unit line.
    info->SetQZData("P1", Vector(0, 0, 0));
    info->SetQZData("P2", Vector(valid ? 100 : 0, 0, 0));
    // The length of that line in metres: at 2 units a metre, 100 units are 50 m.
    info->SetDouble("Distance", valid ? 100 / unitsPerMetre : 0);
    info->SetQZData("FixPoint", Vector(0, 0, 0));
    info->SetQZData("Scale", Vector(1, 1, 1));
    info->SetQZData("Translation", Vector(0, 0, 0));
    info->SetBoolean("CalibPointsValid", false);
    IQZDataPtr points = info->SetNewQZData("CalibPoints");
    points->AddQZData(Vector(0, 0, 0));
    points->AddQZData(Vector(0, 0, 0));
    return info;
}

// The arguments decide the picture projection and the frustum's limit; the tracking entries are
// fixed, with automatic tracking off.
IQZDataPtr TestMapCameraProjection(bool projectImage, int32_t opacity, double limitDistance) {
    IQZDataPtr projection = CreateQZData();
    IQZDataPtr image = projection->SetNewQZData("Image");
    image->SetBoolean("Enabled", projectImage);
    image->SetInteger("Opacity", opacity);
    projection->SetNewQZData("MotionInfos")->SetBoolean("Tracker", false);
    IQZDataPtr frustum = projection->SetNewQZData("Frustum");
    frustum->SetBoolean("Visible", true);
    frustum->SetInteger("Color", 0x8000);
    frustum->SetBoolean("PTZVisible", true);
    frustum->SetInteger("PTZColor", 0x8000);
    frustum->SetDouble("LimitDistance", limitDistance);
    IQZDataPtr track = projection->SetNewQZData("AutoTrack");
    track->SetBoolean("Enabled", false);
    track->SetDouble("FigureSizeMultipler", 1.0);
    track->SetBoolean("DisplayAsNonPTZ", false);
    track->SetBoolean("InstantlyRotatePTZ", false);
    track->SetInteger("RotationSensitivity", 6);
    track->SetInteger("PredictSensitivity", 1);
    track->SetBoolean("ProjectFigureBottom", true);
    return projection;
}

IQZDataPtr TestMapCameraRecord(const TGUID& id, const std::string& displayName, const TGUID& siteID,
                               const TGUID& cameraID, double x, double z) {
    IQZDataPtr record = TestMapNodeRecord("mntCamera", id, displayName, x, z);
    IQZDataPtr camera = record->GetAsQZData("NodeData")->SetNewQZData("CameraData");
    // 45 degrees in radians, about 0.785.
    constexpr double kDefaultFov = 3.14159265358979323846 / 4;
    camera->SetGUID("SiteID", siteID);
    camera->SetGUID("CameraID", cameraID);
    camera->SetDouble("RealFov", kDefaultFov);
    camera->SetDouble("RenderFov", kDefaultFov);
    camera->SetQZData("Projection", TestMapCameraProjection(false, 0, 0));
    return record;
}

IQZDataPtr TestMapDetectorRecord(const TGUID& id, const std::string& displayName, const TGUID& detectorID,
                                 const std::string& detectorClass, double x, double z) {
    IQZDataPtr record = TestMapNodeRecord("mntDetector", id, displayName, x, z);
    IQZDataPtr detector = record->GetAsQZData("NodeData")->SetNewQZData("DetectorData");
    detector->SetGUID("ID", detectorID);
    detector->SetString("Class", detectorClass);
    IQZDataPtr config = detector->SetNewQZData("Config");
    // The offset is written for radars alone; detectors of other classes get an empty "Config".
    if (detectorClass == "AlarmDetectorRadar") config->SetDouble("AzimuthOffset", 0);
    return record;
}

// Returns the child, not the parent, so that a caller can build the next level on it.
// AddTestSiteMap goes on filling children after adding them and so relies on the list holding the
// same tree.
IQZDataPtr AddTestMapChild(const IQZDataPtr& parent, const IQZDataPtr& child) {
    IQZDataPtr nodes = parent->Exists("Nodes") ? parent->GetAsQZData("Nodes") : parent->SetNewQZData("Nodes");
    nodes->AddQZData(child);
    return child;
}

IQZDataPtr TestMapRecord(const TGUID& mapID, const std::string& displayName, const IQZDataPtr& root) {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr config = record->SetNewQZData("Config");
    config->SetGUID("MapID", mapID);
    if (!displayName.empty()) config->SetString("DisplayName", displayName);
    // Takes the single root node, not a list, which is the form NodeRecord and the node procedures
    // search. Without a root the entry is left out and the map has no nodes.
    if (root) record->SetQZData("Nodes", root);
    return record;
}

// ---------------------------------------------------------------------------------------------------------
// The test site's map

namespace {

// Largest width and height of one piece of a plan picture, in pixels.
constexpr int32_t kTileSize = 1024;

// The plan's colour at a picture point: ground, grid lines every 100 pixels, room walls.
void PlanPixel(int32_t x, int32_t y, uint8_t rgb[3]) {
    struct TRoom {
        int32_t Left, Top, Right, Bottom;
    };
    static const TRoom kRooms[] = {{200, 200, 1400, 900}, {1500, 200, 2900, 900}, {200, 1000, 2900, 1500}};
    uint8_t grey = 236;
    if (x % 100 == 0 || y % 100 == 0) grey = 210;
    // Room edges are inclusive and the walls lie inside them, 8 pixels thick: the first room's
    // left wall covers x 200 to 207 and its right wall 1393 to 1400. Walls are set after the grid
    // and so cover its lines.
    for (const TRoom& room : kRooms) {
        const bool inside = x >= room.Left && x <= room.Right && y >= room.Top && y <= room.Bottom;
        const bool wall =
            inside && (x - room.Left < 8 || room.Right - x < 8 || y - room.Top < 8 || room.Bottom - y < 8);
        if (wall) grey = 60;
    }
    rgb[0] = grey;
    rgb[1] = grey;
    // Light greys get a blue tint: 236 gives 246 and 210 gives 220, while the walls' 60 stays
    // grey. The cap at 255 keeps a lighter grey from wrapping round in eight bits.
    rgb[2] = uint8_t(grey > 200 ? grey + 10 > 255 ? 255 : grey + 10 : grey);
}

// A JPEG file (quality 90) of a picture whose pixels pixel gives.
std::string EncodeJPEG(int32_t width, int32_t height,
                       const std::function<void(int32_t x, int32_t y, uint8_t rgb[3])>& pixel) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The standard handler ends the process on a fatal JPEG error, so there is no error result to
    // check below.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output memory itself and sets buffer and size when compression
    // finishes, so both are read after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs the input colour space to be set already, and itself resets the quality, so the calls
    // around it have to keep this order.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    // jpeg_write_scanlines moves next_scanline on, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        const int32_t y = int32_t(info.next_scanline);
        for (int32_t x = 0; x < width; ++x)
            pixel(x, y, &row[size_t(x) * 3]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string tile(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    // Destroying the compressor does not release the output memory. It is freed here, after tile
    // has taken its own copy of the bytes.
    std::free(buffer);
    return tile;
}

// Pixels are asked for in whole-plan coordinates, so grid lines and walls run on across the
// borders of the pieces.
std::string EncodeTile(int32_t left, int32_t top, int32_t width, int32_t height) {
    return EncodeJPEG(width, height,
                      [&](int32_t x, int32_t y, uint8_t rgb[3]) { PlanPixel(left + x, top + y, rgb); });
}

// A DirectX text mesh of a box from (0, 0, 0) to size, centred on X and Z, standing on Y = 0, with one
// material of the colour.
std::string BoxMesh(double sx, double sy, double sz, double r, double g, double b) {
    const double x0 = -sx / 2, x1 = sx / 2, z0 = -sz / 2, z1 = sz / 2;
    // Vertices 0 to 3 are the corners at z0 and 4 to 7 those at z1, in the same order. The face
    // table counts on this: it gives two triangles for each of the six sides.
    const double vertices[8][3] = {{x0, 0, z0}, {x1, 0, z0}, {x1, sy, z0}, {x0, sy, z0},
                                   {x0, 0, z1}, {x1, 0, z1}, {x1, sy, z1}, {x0, sy, z1}};
    static const int kFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                      {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    std::string text = "xof 0303txt 0032\nMesh Box {\n 8;\n";
    char line[160];
    for (int i = 0; i < 8; ++i) {
        // The text format separates array elements with "," and closes the last one with ";", so
        // the last line differs. The counts 8 and 12 written into the text must match the two
        // tables.
        std::snprintf(line, sizeof line, " %.4f;%.4f;%.4f;%s\n", vertices[i][0], vertices[i][1],
                      vertices[i][2], i == 7 ? ";" : ",");
        text += line;
    }
    text += " 12;\n";
    for (int i = 0; i < 12; ++i) {
        std::snprintf(line, sizeof line, " 3;%d,%d,%d;%s\n", kFaces[i][0], kFaces[i][1], kFaces[i][2],
                      i == 11 ? ";" : ",");
        text += line;
    }
    text += " MeshMaterialList {\n  1;\n  12;\n";
    // One entry per face, each pointing at material 0, the single one defined below.
    for (int i = 0; i < 12; ++i)
        text += i == 11 ? "  0;\n" : "  0,\n";
    std::snprintf(line, sizeof line, "  Material {\n   %.3f;%.3f;%.3f;1.000;;\n   10.000;\n", r, g, b);
    text += line;
    text += "   0.200;0.200;0.200;;\n   0.000;0.000;0.000;;\n  }\n }\n}\n";
    return text;
}

} // namespace

IQZDataPtr TestMapPlanImage(int32_t width, int32_t height, const std::string& fileName,
                            const IQZDataPtr& calibration) {
    // Rounds up so that a partial piece at the edge counts: a width of 3100 gives 4 columns, the
    // last 28 pixels wide, and a height of 1700 gives 2 rows, the last 676 high.
    const int32_t columns = (width + kTileSize - 1) / kTileSize;
    const int32_t rows = (height + kTileSize - 1) / kTileSize;
    std::string all;
    IQZDataPtr pieces = CreateQZData();
    pieces->SetInteger("CutCountX", columns);
    pieces->SetInteger("CutCountY", rows);
    IQZDataPtr list = pieces->SetNewQZData("Pieces");
    // Goes column by column, from top to bottom in each. The hash covers the encoded pieces joined
    // in this order, so another order would give the same picture another hash.
    for (int32_t c = 0; c < columns; ++c) {
        IQZDataPtr column;
        list->AddNewQZData(column);
        for (int32_t r = 0; r < rows; ++r) {
            const std::string tile =
                EncodeTile(c * kTileSize, r * kTileSize, std::min(kTileSize, width - c * kTileSize),
                           std::min(kTileSize, height - r * kTileSize));
            column->AddRawDataFromBuffer(tile.data(), int32_t(tile.size()));
            all += tile;
        }
    }
    uint8_t hash[kHashSize];
    TQZSHA1::Hash(all.data(), all.size(), hash);
    IQZDataPtr image = CreateQZData();
    image->SetString("Type", "stImage");
    image->SetInt64("Size", int64_t(all.size()));
    image->SetRawDataFromBuffer("Hash", hash, int32_t(kHashSize));
    image->SetBoolean("HashOnly", false);
    image->SetUTCTime("LastReference", 0);
    image->SetInteger("Width", width);
    image->SetInteger("Height", height);
    image->SetQZData("ImagePieces", pieces);
    image->SetString("FileName", fileName);
    if (calibration) image->SetQZData("ImageData", calibration);
    return image;
}

// Fixed IDs let a node name its model by number. Models, map nodes and level plans count from
// different bases, so their IDs stay apart as long as the numbers are small.
TGUID TestModelID(int32_t n) {
    return TGUID{uint32_t(0x5A5A2000 + n), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
}

void AddTestModels(TQZTestMapManager& maps) {
    struct TModel {
        const char* Category;
        const char* Name;
        double Size[3];
        double Colour[3];
        bool PTZ;
    };
    // The position in this table is the model number passed to WithModel, 2 being the box camera
    // and 4 the radar head. Add new models at the end so that the map's nodes keep theirs.
    static const TModel kModels[] = {
        {"mstSite", "Paved yard", {40, 0.2, 30}, {0.55, 0.55, 0.5}, false},
        {"mstBuilding", "Office block", {12, 9, 8}, {0.7, 0.6, 0.45}, false},
        {"mstCamera", "Box camera", {0.3, 0.25, 0.6}, {0.9, 0.9, 0.9}, false},
        {"mstCamera", "Dome camera", {0.4, 0.3, 0.4}, {0.2, 0.2, 0.25}, true},
        {"mstDetector", "Radar head", {0.5, 0.4, 0.2}, {0.85, 0.3, 0.2}, false},
    };
    int32_t n = 0;
    for (const TModel& model : kModels) {
        const TGUID id = TestModelID(n++);
        // The cast truncates: 0.9 of 255 is 229.5 and becomes 229.
        const uint8_t red = uint8_t(model.Colour[0] * 255), green = uint8_t(model.Colour[1] * 255),
                      blue = uint8_t(model.Colour[2] * 255);
        // The thumbnail: the model's colour as a square on white.
        const std::string thumbnail = EncodeJPEG(64, 64, [&](int32_t x, int32_t y, uint8_t rgb[3]) {
            // A square of 40 by 40 pixels with a margin of 12 on each side.
            const bool inside = x >= 12 && x < 52 && y >= 12 && y < 52;
            rgb[0] = inside ? red : 255;
            rgb[1] = inside ? green : 255;
            rgb[2] = inside ? blue : 255;
        });
        const std::string mesh = BoxMesh(model.Size[0], model.Size[1], model.Size[2], model.Colour[0],
                                         model.Colour[1], model.Colour[2]);
        uint8_t hash[kHashSize];
        // Covers mesh and thumbnail together, so a change in either gives a new hash. The item and
        // the thumbnail entry carry the same one, which lets "GetMaps" and "GetModelThumbnails"
        // both show the change.
        TQZSHA1::Hash(mesh + thumbnail, hash);
        IQZDataPtr item = CreateQZData();
        item->SetString("Type", "stModel");
        item->SetInt64("Size", int64_t(mesh.size() + thumbnail.size()));
        item->SetRawDataFromBuffer("Hash", hash, int32_t(kHashSize));
        item->SetBoolean("HashOnly", false);
        item->SetUTCTime("LastReference", 0);
        item->SetGUID("ID", id);
        item->SetString("Category", model.Category);
        item->SetString("DisplayName", model.Name);
        IQZDataPtr modelData = item->SetNewQZData("ModelData");
        modelData->SetNewQZData("Model")->SetRawDataFromBuffer("Data", mesh.data(), int32_t(mesh.size()));
        modelData->SetNewQZData("Thumbnail")
            ->SetRawDataFromBuffer("Image", thumbnail.data(), int32_t(thumbnail.size()));
        modelData->SetNewQZData("Materials");
        // AddItem copies the record and reads its "Hash" entry, so the record must be complete by
        // now.
        maps.AddItem(TGUID{}, id, "stModel", item);

        IQZDataPtr entry = CreateQZData();
        entry->SetString("Category", model.Category);
        entry->SetString("DisplayName", model.Name);
        entry->SetRawDataFromBuffer("Hash", hash, int32_t(kHashSize));
        // The flag is written for cameras alone, and for them when it is false as well.
        if (std::string(model.Category) == "mstCamera")
            entry->SetNewQZData("Additional")->SetBoolean("IsPTZ", model.PTZ);
        entry->SetNewQZData("Thumbnail")
            ->SetRawDataFromBuffer("Image", thumbnail.data(), int32_t(thumbnail.size()));
        maps.AddThumbnail(id, entry);
    }
}

TGUID TestSiteMapNodeID(int32_t n) {
    return TGUID{uint32_t(0x5A5A1000 + n), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
}

// AddTestSiteMap uses this ID twice, for the picture named in the floor's node and for the stored
// item; the two have to match for the plan to be found.
TGUID TestSiteLevelPlanID(int32_t level) {
    return TGUID{uint32_t(0x5A5A0010 + level), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
}

namespace {

// The node's model (a model of AddTestModels) at a uniform scale, as the editor's add dialogs and the scale
// action leave it.
IQZDataPtr WithModel(const IQZDataPtr& record, int32_t model, double scale) {
    // Changes the record in place and returns it, so that calls can be nested.
    const IQZDataPtr node = record->GetAsQZData("NodeData");
    node->SetGUID("MeshID", TestModelID(model));
    node->SetQZData("Scaling", Vector(scale, scale, scale));
    return record;
}

// The node's position in metres, as a client writes it for a node on a calibrated picture: "PositionMeter"
// right after "Scaling" (the plans' unit is a metre and their fix point the origin, so it is the position).
IQZDataPtr WithMetrePosition(const IQZDataPtr& record) {
    const IQZDataPtr node = record->GetAsQZData("NodeData");
    // Copied first, because the loop below deletes the entries that are then put back.
    const IQZDataPtr copy = CopyMapTree(node);
    const int32_t scaling = node->IndexOfName("Scaling");
    while (node->GetCount() > scaling + 1)
        node->Delete(node->GetCount() - 1);
    node->SetQZData("PositionMeter", CopyMapTree(copy->GetAsQZData("Position")));
    // What came after "Scaling" returns in its old order, for a camera "ID", "ImageIDs", "MeshID"
    // and "CameraData". Entries that are not a GUID, an integer or a subtree are dropped. Subtrees
    // come back as copies, so a pointer taken to one before this call no longer leads into the
    // node.
    for (int32_t i = scaling + 1; i < copy->GetCount(); ++i) {
        const std::string name = copy->GetName(i);
        switch (copy->GetDataTypeByIndex(i)) {
        case dtGUID:
            node->SetGUID(name, copy->GetGUIDByIndex(i));
            break;
        case dtInteger:
            node->SetInteger(name, copy->GetIntegerByIndex(i));
            break;
        case dtQZData:
            node->SetQZData(name, CopyMapTree(copy->GetQZDataByIndex(i)));
            break;
        default:
            break;
        }
    }
    return record;
}

// The node shows the picture, calibrated at that many map units a metre.
void WithPicture(const IQZDataPtr& record, const TGUID& imageID, double unitsPerMetre) {
    // The node holds just the picture's ID and its calibration; the picture itself is stored
    // through AddItem under the same ID.
    record->GetAsQZData("NodeData")
        ->GetAsQZData("ImageIDs")
        ->SetQZData(GUIDToName(imageID), TestMapImageCalibration(unitsPerMetre));
}

} // namespace

void AddTestSiteMap(TQZTestMapManager& maps, const TGUID& siteID) {
    // The plans are calibrated as a site's are after the calibration wizard: one map unit (ten plan pixels) a
    // metre, so the cameras' 60 m limit is 60 map units.
    constexpr double kUnitsPerMetre = 1.0;
    IQZDataPtr root = TestMapNodeRecord("mntRoot", TestSiteMapNodeID(0), "Test site map");
    IQZDataPtr location = AddTestMapChild(
        root, WithModel(TestMapNodeRecord("mntSite", TestSiteMapNodeID(1), "Headquarters"), 0, 1));
    WithPicture(location, kQZTestSiteMapPlanID, kUnitsPerMetre);
    IQZDataPtr building = AddTestMapChild(
        location,
        WithMetrePosition(WithModel(
            TestMapNodeRecord("mntBuilding", TestSiteMapNodeID(2), "Main building", -60, 40), 1, 2)));
    IQZDataPtr level1 =
        AddTestMapChild(building, TestMapNodeRecord("mntFloor", TestSiteMapNodeID(3), "Level 1"));
    WithPicture(level1, TestSiteLevelPlanID(1), kUnitsPerMetre);
    IQZDataPtr level2 =
        AddTestMapChild(building, TestMapNodeRecord("mntFloor", TestSiteMapNodeID(4), "Level 2"));
    WithPicture(level2, TestSiteLevelPlanID(2), kUnitsPerMetre);
    // Level 1 keeps the 0 given by TestMapNodeRecord, so floor numbers run one behind the names.
    level2->GetAsQZData("NodeData")->SetInteger("FloorNum", 1);
    // The cameras hang on the walls looking down (angles in degrees: yaw about the vertical, then pitch) and
    // project their picture half opaque, the frustum drawn up to the limit distance.
    const auto place = [](const IQZDataPtr& record, double height, double yaw, double pitch) {
        constexpr double kRadians = 3.14159265358979323846 / 180;
        const IQZDataPtr node = record->GetAsQZData("NodeData");
        const IQZDataPtr position = node->GetAsQZData("Position");
        // Must be set before WithMetrePosition copies the position, which is why place is the
        // inner call. The entrance camera thus has (20, 3, -10) both in map units and in metres.
        position->SetDouble("Y", height);
        // A client holds a rotation in single precision and writes it widened back. A camera looks along its
        // local -Z axis: a negative pitch turns it down to the ground.
        node->SetQZData("Rotation", Vector(float(-pitch * kRadians), float(yaw * kRadians), 0));
        // Replaces the projection set by TestMapCameraRecord, which has the picture switched off.
        node->GetAsQZData("CameraData")->SetQZData("Projection", TestMapCameraProjection(true, 50, 60));
        return record;
    };
    // The cameras' models are scaled up as an operator does to find them on the plan; the nodes on a
    // calibrated plan carry their position in metres.
    AddTestMapChild(level1,
                    WithMetrePosition(WithModel(place(TestMapCameraRecord(TestSiteMapNodeID(5), "Entrance",
                                                                          siteID, TestCameraID(1), 20, -10),
                                                      3, 45, 30),
                                                2, 8)));
    // The dome stands for camera 3, the same one that is given a starting position below.
    AddTestMapChild(
        level2, WithMetrePosition(WithModel(
                    place(TestMapCameraRecord(TestSiteMapNodeID(6), "Dome", siteID, TestCameraID(3), -15, 25),
                          4, 0, 20),
                    3, 8)));
    AddTestMapChild(location,
                    WithMetrePosition(WithModel(place(TestMapCameraRecord(TestSiteMapNodeID(7), "Parking",
                                                                          siteID, TestCameraID(2), 110, -60),
                                                      6, -120, 35),
                                                2, 8)));
    AddTestMapChild(location,
                    WithMetrePosition(WithModel(TestMapDetectorRecord(TestSiteMapNodeID(8), "Perimeter radar",
                                                                      kQZTestRadarDetectorID,
                                                                      "AlarmDetectorRadar", 140, 70),
                                                4, 8)));
    // AddMap stores copies, so the tree has to be finished by now; later changes to root would not
    // reach the map.
    maps.AddMap(TestMapRecord(kQZTestSiteMapID, "Test site map", root));
    // The dome reports its position from the start: looking ahead, fully zoomed out.
    maps.SetPTZPosition(TestCameraID(3), 0, 20, 58);
    // The item ID is the one given to WithPicture above. This plan is cut into 4 by 2 pieces, the
    // level plans into 2 by 1.
    maps.AddItem(kQZTestSiteMapID, kQZTestSiteMapPlanID, "stImage",
                 TestMapPlanImage(3100, 1700, "Headquarters.jpg", TestMapImageCalibration(kUnitsPerMetre)));
    // Both level plans have the same pixels and so the same hash; their IDs and file names tell
    // them apart. They end at x 1499 and y 999, so of the rooms in PlanPixel just the first one
    // shows.
    maps.AddItem(kQZTestSiteMapID, TestSiteLevelPlanID(1), "stImage",
                 TestMapPlanImage(1500, 1000, "Level 1.jpg", TestMapImageCalibration(kUnitsPerMetre)));
    maps.AddItem(kQZTestSiteMapID, TestSiteLevelPlanID(2), "stImage",
                 TestMapPlanImage(1500, 1000, "Level 2.jpg", TestMapImageCalibration(kUnitsPerMetre)));
    // The nodes' models.
    AddTestModels(maps);
}

// Uses the detector ID that the map's radar node refers to, so the two describe one device. The
// location and class types are set before Build is called to make the record.
IQZDataPtr TestSiteRadarDetectorRecord() {
    TQZTestDetector radar{kQZTestRadarDetectorID, "Perimeter radar", "AlarmDetectorRadar", "dcObject",
                          "adsOnline"};
    radar.LocationType = "ltSystem";
    radar.ClassType = "ctSystem";
    return radar.Build();
}
