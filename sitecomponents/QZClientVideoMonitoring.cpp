/*
 * Starts, adjusts and stops live camera streams through component calls to the camera's server,
 * and receives the video through a separate stream session. The engine creates a camera session
 * per stream variant; Open makes the stream session and StartVideo then asks the server to send.
 * When a server cannot serve a stream, the site is queued under a lock and a posted call on the UI
 * thread switches it to another server and reloads its cameras. Audit events travel through the
 * process-wide engine to the servers of the primary site. Locks cover shared state only and are
 * released before remote calls.
 */
#include "sitecomponents/QZClientVideoMonitoring.h"

#include <algorithm>
#include <cmath>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {

// With 0.80 stored, 0.803 counts as unchanged and 0.81 as a change.
constexpr double kCompressionTolerance = 0.005;

// Two compression values are the same when within the tolerance; two infinite ratios count as equal.
bool SameValue(double a, double b) {
    // Infinity minus infinity is NaN, and a comparison with NaN is false, so without this test two
    // infinite values would look different on each call.
    if (std::isinf(a) && std::isinf(b)) return true;
    return std::fabs(a - b) <= kCompressionTolerance;
}

// Order does not matter: {A, B} matches {B, A}. A different count settles the answer before any
// search.
bool SameDetectorSet(const std::vector<TGUID>& a, const std::vector<TGUID>& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(),
                       [&b](const TGUID& id) { return std::find(b.begin(), b.end(), id) != b.end(); });
}

IQZDataPtr GUIDList(const std::vector<TGUID>& ids) {
    IQZDataPtr list = CreateQZData();
    list->AddGUIDs(ids);
    return list;
}

IQZDataPtr TextList(const std::vector<std::string>& texts) {
    IQZDataPtr list = CreateQZData();
    list->AddStrings(texts);
    return list;
}

// Guards the pointer only. Users copy it under the lock and call the engine after releasing it.
std::mutex g_engineLock;
IQZVideoMonitoringPtr g_engine;

} // namespace

// ---- Camera server sessions ----

TCameraServerSession::TCameraServerSession(TQZClientVideoMonitoring& engine, const TCameraSubItemPtr& variant,
                                           const TGUID& serverID, const std::string& cameraName)
    : TCameraSession(engine, variant, cameraName), m_client(engine), m_serverID(serverID) {}

// Closes a stream that StopVideo has not already taken. The pointer is swapped out under the lock
// and closed after it, so Close does not run with m_streamLock held.
TCameraServerSession::~TCameraServerSession() {
    IQZStreamReaderTCPSessionPtr stream;
    {
        std::lock_guard guard(m_streamLock);
        stream.swap(m_streamSession);
    }
    if (stream) stream->Close();
}

IQZStreamReaderTCPSessionPtr TCameraServerSession::GetStreamSession() {
    std::lock_guard guard(m_streamLock);
    return m_streamSession;
}

double TCameraServerSession::GetCompression() {
    std::lock_guard guard(m_lock);
    return m_compression;
}

double TCameraServerSession::GetCompressionRatio() {
    std::lock_guard guard(m_lock);
    return m_compressionRatio;
}

// Blocks the calling thread until the server answers or the timeout passes, so callers release
// their locks first.
IQZDataPtr TCameraServerSession::Call(const std::string& procName, const IQZDataPtr& data) {
    return m_client.Sites()->CallServerComponentProc(GetStreamVariant()->GetSiteID(), m_serverID,
                                                     kQZVideoMonitoringComponentID, procName, data,
                                                     kQZVideoMonitoringCallTimeout);
}

// {SiteID, CameraID, StreamID} and, when asked, the client's HostID.
IQZDataPtr TCameraServerSession::StreamRecord(bool withHost) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SiteID", GetStreamVariant()->GetSiteID());
    data->SetGUID("CameraID", GetStreamVariant()->GetCameraID());
    data->SetGUID("StreamID", GetStreamID());
    if (withHost) data->SetGUID("HostID", m_client.Sites()->GetHostID());
    return data;
}

// Creates the stream session outside m_streamLock and stores the finished pointer under it. The
// callbacks capture the engine weakly and do not refer to this camera session, so they do not
// depend on its lifetime.
void TCameraServerSession::Open() {
    TCameraSession::Open();
    const TGUID streamID = GetStreamID();
    const TCameraSubItemPtr variant = GetStreamVariant();
    // The stream session may still be connecting when the engine goes: it reaches the engine only while
    // the engine lives.
    std::weak_ptr<TQZVideoMonitoring> weak = m_client.weak_from_this();
    // The static cast holds because the weak pointer comes from m_client itself. While a callback
    // runs, the locked pointer keeps the engine alive; once the engine is gone, the callback does
    // nothing.
    auto client = [weak] { return std::static_pointer_cast<TQZClientVideoMonitoring>(weak.lock()); };
    IQZStreamReaderTCPSessionPtr stream = CreateStreamReaderServerTCPSession(
        streamID, variant->GetSiteID(), m_serverID,
        [client](const TQZStreamData& data) {
            if (auto engine = client()) engine->OnStreamData(data);
        },
        [client](const TGUID& id) {
            if (auto engine = client()) engine->OnTCPConnect(id);
        },
        [client](const TGUID& id) {
            if (auto engine = client()) engine->OnTCPDisconnect(id);
        },
        [client](const TGUID& id, const TGUID& siteID, const TGUID& serverID) {
            if (auto engine = client()) engine->ServerFailed(id, siteID, serverID);
        },
        Format("TQZClientVideoMonitoring.TCameraServerSession Thread: CameraID=%s",
               {GUIDToName(variant->GetCameraID())}));
    std::lock_guard guard(m_streamLock);
    m_streamSession = std::move(stream);
}

// Sends the stored compression values with the start request. Values set before the stream session
// existed were only stored, so this is how they reach the server.
void TCameraServerSession::StartVideo() {
    IQZDataPtr data = StreamRecord(true);
    {
        std::lock_guard guard(m_lock);
        data->SetDouble("Compression", m_compression);
        data->SetDouble("CompressionRatio", m_compressionRatio);
    }
    try {
        Call("StartVideoMonitoringTCP", data);
    } catch (const EQZRemoteQZException& e) {
        // Only this remote error queues the site for a server switch. The caller gets the
        // exception in either case.
        if (e.RemoteClassName() == "EQZVideoMonitoringInvalidServerID")
            m_client.AddFailedSite(GetStreamVariant()->GetSiteID());
        throw;
    }
    {
        std::lock_guard guard(m_detectorLock);
        // Forgets what was sent for an earlier start, so that SetMotionInfo sends the wanted
        // detectors again even if they are the same. An empty wanted list matches the cleared one
        // and causes no call.
        m_lastDetectorIDs.clear();
    }
    SetMotionInfo(GetStreamVariant()->GetWantedDetectors());
}

// Skips the remote call when the set of detectors equals the last one recorded. Comparing and
// recording happen under one lock, so two threads passing the same new set do not both send it.
void TCameraServerSession::SetMotionInfo(const std::vector<TGUID>& detectorIDs) {
    {
        std::lock_guard guard(m_detectorLock);
        if (SameDetectorSet(detectorIDs, m_lastDetectorIDs)) return;
        m_lastDetectorIDs = detectorIDs;
    }
    IQZDataPtr data = StreamRecord(true);
    data->SetQZData("MotionInfosEnabled", GUIDList(detectorIDs));
    Call("SetMotionInfo", data);
}

void TCameraServerSession::SetCompression(double value) {
    ChangeCompression("Compression", value, m_compression);
}

void TCameraServerSession::SetCompressionRatio(double value) {
    ChangeCompression("CompressionRatio", value, m_compressionRatio);
}

// Stores a value that really changed; once the stream session exists the server is told.
void TCameraServerSession::ChangeCompression(const char* key, double value, double& stored) {
    {
        std::lock_guard guard(m_lock);
        if (SameValue(value, stored)) return;
        stored = value;
    }
    // Without a stream session there is nothing to adjust on the server; StartVideo will send the
    // stored value.
    if (!GetStreamSession()) return;
    IQZDataPtr data = StreamRecord(false);
    data->SetDouble(key, value);
    Call("SetVideoMonitoringCompression", data);
}

// Asks the server to stop, then closes the stream session. An error in the request is logged and
// not raised, so that the local stream is still closed when the server cannot be reached.
void TCameraServerSession::StopVideo() {
    if (IsNullGUID(GetStreamID())) return;
    const TGUID siteID = GetStreamVariant()->GetSiteID();
    try {
        // Without a connected logged-on server the request is left out, and only the local side is
        // closed.
        if (m_client.Sites()->IsLoggedOnServerConnected(siteID))
            Call("StopVideoMonitoringTCP", StreamRecord(false));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    IQZStreamReaderTCPSessionPtr stream;
    {
        std::lock_guard guard(m_streamLock);
        stream.swap(m_streamSession);
    }
    if (stream) stream->Close();
}

// ---- The engine ----

TQZClientVideoMonitoring::TQZClientVideoMonitoring(IQZVideoMonitoringSitesPtr sites,
                                                   TQZPostToUIThread postToUIThread,
                                                   TQZVideoMonitoringClock clock)
    : TQZVideoMonitoring(vflLossOfServer, std::move(clock)), m_sites(std::move(sites)),
      m_post(std::move(postToUIThread)) {
    // Within the constructor this runs this class's version, which also sets
    // ClientCompressionDisabled to false.
    SetBandwidthLimit(0);
}

TQZClientVideoMonitoring::~TQZClientVideoMonitoring() {
    // Has to happen here, while m_sites and m_post still exist; the base destructor runs after
    // they are destroyed.
    Stop();
}

void TQZClientVideoMonitoring::SetBandwidthLimit(int32_t limit) {
    TQZVideoMonitoring::SetBandwidthLimit(limit);
    // Assigned on each call, so changing the limit from -1 to 0 turns the flag off again.
    ClientCompressionDisabled = limit == -1;
}

// Resolves the camera to its streaming server before a session exists. An unknown site or camera
// raises, so a session is made only with a server ID that FindCamera supplied.
TCameraSessionPtr TQZClientVideoMonitoring::CreateCameraSession(const TCameraSubItemPtr& variant) {
    const TGUID siteID = variant->GetSiteID();
    if (!m_sites->HasSite(siteID))
        throw EQZVideoMonitoringException(Format("Invalid SiteID: %s", {GUIDToName(siteID)}));
    TGUID serverID;
    std::string name;
    if (!m_sites->FindCamera(siteID, variant->GetCameraID(), serverID, name))
        throw EQZVideoMonitoringException(
            Format("Invalid CameraID: %s", {GUIDToName(variant->GetCameraID())}));
    return std::make_shared<TCameraServerSession>(*this, variant, serverID, name);
}

// Recovery works per site, so the stream and server IDs are not used.
void TQZClientVideoMonitoring::ServerFailed(const TGUID&, const TGUID& siteID, const TGUID&) {
    AddFailedSite(siteID);
}

void TQZClientVideoMonitoring::AddFailedSite(const TGUID& siteID) {
    if (!m_post) return;
    {
        // A site waits once, however often its streams fail before the UI thread gets to it.
        std::lock_guard guard(m_failedLock);
        // The call posted when the site was first queued will handle it, so no second one is
        // needed.
        if (std::find(m_failedSites.begin(), m_failedSites.end(), siteID) != m_failedSites.end()) return;
        m_failedSites.push_back(siteID);
    }
    // The posted call holds the engine weakly: a message arriving after shut-down finds nothing to do.
    std::weak_ptr<TQZVideoMonitoring> weak = weak_from_this();
    // Posted after m_failedLock is released: HandleFailedSites takes the same non-recursive mutex,
    // so a poster that ran the call at once would otherwise deadlock.
    m_post([weak] {
        if (auto engine = weak.lock())
            static_cast<TQZClientVideoMonitoring*>(engine.get())->HandleFailedSites();
    });
}

// Empties the queue one site at a time, holding the lock only to take the front entry. Sites can
// therefore be added during a switch, and a later posted call may find the queue already empty.
void TQZClientVideoMonitoring::HandleFailedSites() {
    for (;;) {
        TGUID siteID;
        {
            std::lock_guard guard(m_failedLock);
            if (m_failedSites.empty()) return;
            siteID = m_failedSites.front();
            m_failedSites.erase(m_failedSites.begin());
        }
        try {
            // A disconnected site is dropped from the queue, not put back.
            if (!m_sites->IsSiteConnected(siteID)) continue;
            auto last = std::find_if(m_lastSwitch.begin(), m_lastSwitch.end(),
                                     [&siteID](const auto& entry) { return entry.first == siteID; });
            // With a switch recorded at 10000, a failure handled at 14999 is dropped (4999 < 5000)
            // and one at 15000 goes ahead. A dropped site needs a new failure to be queued again.
            if (last != m_lastSwitch.end() && TicksSince(Now(), last->second) < kQZServerSwitchIntervalMs)
                continue;
            if (last == m_lastSwitch.end()) last = m_lastSwitch.insert(m_lastSwitch.end(), {siteID, 0});
            // Stamped before the switch so that the interval also applies when SwitchServer
            // throws, and again afterwards so that a slow switch does not use up the interval.
            last->second = Now();
            m_sites->SwitchServer(siteID);
            last->second = Now();
            // Follows the switch so that later FindCamera lookups use the reloaded cameras.
            m_sites->LoadCameras(siteID);
        } catch (const std::exception& e) {
            // An error ends the work for this site only; the loop goes on with the next.
            DebugPrintProcException(e);
        }
    }
}

// Calls the servers one after another on the caller's thread, so each slow server adds to the
// wait. Without a primary site the event is dropped.
void TQZClientVideoMonitoring::LogEvent(const IQZDataPtr& record) {
    TGUID primary;
    std::vector<TGUID> servers;
    try {
        primary = m_sites->GetPrimarySiteID();
        if (IsNullGUID(primary)) return;
        servers = m_sites->GetServerIDs(primary);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    for (const TGUID& serverID : servers) {
        // Caught per server, so one failing server does not keep the event from the rest.
        try {
            m_sites->CallServerComponentProc(primary, serverID, kQZVideoMonitoringComponentID, "LogEvent",
                                             record, kQZVideoMonitoringCallTimeout);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// ---- Start-up, shut-down and the audit functions ----

IQZVideoMonitoringPtr GetVideoMonitoring() {
    // The returned shared pointer keeps the engine object alive for the caller, even after
    // StopClientVideoMonitoring has released the global one.
    std::lock_guard guard(g_engineLock);
    return g_engine;
}

void StartClientVideoMonitoring(IQZVideoMonitoringSitesPtr sites, TQZPostToUIThread postToUIThread,
                                TQZVideoMonitoringClock clock) {
    auto engine = std::make_shared<TQZClientVideoMonitoring>(std::move(sites), std::move(postToUIThread),
                                                             std::move(clock));
    // Started before it is published, so GetVideoMonitoring does not hand out an engine whose
    // Start has not returned. If Start throws, g_engine stays as it was.
    engine->Start();
    std::lock_guard guard(g_engineLock);
    g_engine = engine;
}

void StopClientVideoMonitoring() {
    IQZVideoMonitoringPtr engine;
    {
        std::lock_guard guard(g_engineLock);
        // Clears the global pointer first, so new callers get null while Stop is still running.
        // The destructor calls Stop again when the last owner lets go.
        engine.swap(g_engine);
    }
    if (!engine) return;
    try {
        engine->Stop();
    } catch (const std::exception& e) {
        DebugPrintException("Cannot stop VideoMonitoring: ", e);
    }
}

namespace {

// The local pointer holds the engine during the remote calls. With no engine, or one of another
// type, the record is dropped.
void SendAuditEvent(const IQZDataPtr& record) {
    IQZVideoMonitoringPtr engine = GetVideoMonitoring();
    if (auto* client = engine ? dynamic_cast<TQZClientVideoMonitoring*>(engine->GetObject()) : nullptr)
        client->LogEvent(record);
}

// Builds the items that the started, cancelled and completed export events share.
IQZDataPtr ExportRecord(const char* eventName, const std::vector<std::string>& cameraNames,
                        TUTCTime startTime) {
    IQZDataPtr record = CreateQZData();
    record->SetString("EventName", eventName);
    record->SetQZData("CameraNames", TextList(cameraNames));
    record->SetUTCTime("StartTime", startTime);
    return record;
}

} // namespace

void LogVideoMonitoringFrameExport(const std::string& cameraName, TUTCTime frameTime) {
    IQZDataPtr record = CreateQZData();
    record->SetString("EventName", "LiveFrameExported");
    record->SetString("CameraName", cameraName);
    record->SetUTCTime("FrameTime", frameTime);
    SendAuditEvent(record);
}

void LogVideoMonitoringVideoExportStart(const std::vector<std::string>& cameraNames, TUTCTime startTime) {
    SendAuditEvent(ExportRecord("LiveVideoExportStarted", cameraNames, startTime));
}

void LogVideoMonitoringVideoExportCancelled(const std::vector<std::string>& cameraNames, TUTCTime startTime) {
    SendAuditEvent(ExportRecord("LiveVideoExportCancelled", cameraNames, startTime));
}

void LogVideoMonitoringVideoExported(const std::vector<std::string>& cameraNames, TUTCTime startTime,
                                     TUTCTime endTime, const std::vector<TQZMissingVideo>& missing) {
    IQZDataPtr record = ExportRecord("LiveVideoExported", cameraNames, startTime);
    record->SetUTCTime("EndTime", endTime);
    AddMissingVideo(record, missing);
    SendAuditEvent(record);
}

// Returns before creating the list, so a complete export has no "MissingVideo" key at all. Two
// gaps of one camera give two children, in the order of the vector.
void AddMissingVideo(const IQZDataPtr& record, const std::vector<TQZMissingVideo>& missing) {
    if (missing.empty()) return;
    IQZDataPtr spans = record->SetNewQZData("MissingVideo");
    for (const TQZMissingVideo& span : missing) {
        IQZDataPtr item;
        spans->AddNewQZData(item);
        item->SetString("CameraName", span.CameraName);
        item->SetUTCTime("StartTime", span.Start);
        item->SetUTCTime("EndTime", span.End);
    }
}
