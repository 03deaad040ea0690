/*
 * Connects the shell's windows to the client's engines: one class answers questions about sites
 * and logins, another runs the work around a session (component hooks, notifications, camera
 * lookup, alarm sounds). Both fetch the manager or engine they need at the time of the call and do
 * nothing, or give an empty answer, when it is absent. The session hooks sit in one process-wide
 * list behind a mutex, filled by modules and run at connect and disconnect. The install procedure
 * at the end puts factories for both classes in the main window's slots and returns the way back.
 */
#include "shell/program/QZShellServices.h"

#include "analytics/QZPrivacyMasksInfo.h"

#include <mutex>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "comm/QZServerConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZUIServices.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "shell/cameras/QZCameraTreePicker.h"
#include "shell/display/QZShellDisplayManager.h"
#include "shell/ptz/QZPTZControlFrame.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZClientConnectionManager.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZVideoCardValidation.h"

namespace {

// Copies a site's state into plain values, so the result does not follow later changes. The site
// must not be null; both callers check that first.
TQZShellSiteConnection ShellSiteOf(const IQZSiteConnectionPtr& site) {
    TQZShellSiteConnection shell;
    shell.SiteID = site->GetSiteID();
    shell.Name = site->GetDisplayName();
    const TQZNetworkAddress address = site->GetConnectedAddress();
    shell.ServerHost = address.IP;
    shell.ServerPort = address.TCPPort;
    for (const IQZServerConnectionPtr& server : site->GetServerConnections()) {
        if (!server) continue;
        TQZShellServerConnection entry;
        const TQZConnectionPtr connection = server->GetConnection();
        // A server that has no connection object still gets an entry, as disconnected with no
        // address text; only null servers are left out.
        entry.Status = connection ? connection->GetStatus() : csDisconnected;
        if (connection) entry.AddressText = NetworkAddressToString(connection->GetPeerHostInfo().Address);
        shell.Servers.push_back(entry);
    }
    return shell;
}

} // namespace

// The manager is held in a local for the length of the call and never cached, here and in the
// methods below, so a manager replaced between calls is picked up by the next one.
bool TQZShellClientConnection::IsConnected() {
    const auto manager = GetClientConnectionManager();
    return manager && manager->IsConnected();
}

// Follows primary site, server and connection down to the connection's own status; a null at any
// link means offline. IsConnected asks the manager instead, so the two answers may differ.
bool TQZShellClientConnection::IsPrimarySiteOnline() {
    const auto manager = GetClientConnectionManager();
    const IQZSiteConnectionPtr primary = manager ? manager->GetPrimarySiteConnection() : nullptr;
    const IQZServerConnectionPtr server = primary ? primary->GetServerConnection() : nullptr;
    const TQZConnectionPtr connection = server ? server->GetConnection() : nullptr;
    return connection && connection->GetStatus() == csConnected;
}

// On false, site keeps what the caller had in it.
bool TQZShellClientConnection::GetPrimarySite(TQZShellSiteConnection& site) {
    const auto manager = GetClientConnectionManager();
    const IQZSiteConnectionPtr primary = manager ? manager->GetPrimarySiteConnection() : nullptr;
    if (!primary) return false;
    site = ShellSiteOf(primary);
    return true;
}

std::string TQZShellClientConnection::GetLoginName() {
    const auto manager = GetClientConnectionManager();
    return manager ? manager->GetLoginName() : std::string();
}

std::vector<TQZShellSiteConnection> TQZShellClientConnection::GetConnectedSites() {
    std::vector<TQZShellSiteConnection> sites;
    if (const auto manager = GetClientConnectionManager())
        for (const IQZSiteConnectionPtr& site : manager->GetConnectedSiteConnections())
            if (site) sites.push_back(ShellSiteOf(site));
    return sites;
}

void TQZShellClientConnection::DisconnectAll() {
    if (const auto manager = GetClientConnectionManager()) manager->DisconnectAll();
}

bool TQZShellClientConnection::ConnectByName(const std::string& name) {
    const auto manager = GetClientConnectionManager();
    return manager && manager->ConnectByName(name);
}

bool TQZShellClientConnection::ConnectByID(const TGUID& descriptionID) {
    const auto manager = GetClientConnectionManager();
    return manager && manager->ConnectByID(descriptionID);
}

bool TQZShellClientConnection::ConnectDefault() {
    const auto manager = GetClientConnectionManager();
    return manager && manager->ConnectDefault();
}

bool TQZShellClientConnection::ConnectWithLastLogin(const TGUID& descriptionID) {
    const auto manager = GetClientConnectionManager();
    return manager && manager->ConnectWithLastLogin(descriptionID);
}

bool TQZShellClientConnection::ConnectWithLoginDialog() {
    const auto manager = GetClientConnectionManager();
    return manager && manager->ConnectWithLoginDialog();
}

TGUID TQZShellClientConnection::GetLastDescriptionID() {
    const auto manager = GetClientConnectionManager();
    return manager ? manager->GetConnectedSiteConnectionDescID() : TGUID{};
}

void TQZShellClientConnection::AcknowledgeAllEvents() {
    const auto manager = GetClientConnectionManager();
    const IQZSiteConnectionPtr primary = manager ? manager->GetPrimarySiteConnection() : nullptr;
    if (primary) GetSiteComponentAs<TQZClientAlarmManager>(primary, "AlarmManager")->AcknowledgeEvents();
}

double TQZShellClientConnection::GetReceivedSpeed() {
    const IQZVideoMonitoringPtr engine = GetVideoMonitoring();
    return engine ? engine->GetReceivedSpeed() : 0;
}

namespace {

// The lock and the list are function-local statics, built on first use, so hooks can be added
// whatever the order in which static objects are initialised.
std::mutex& SessionComponentHooksLock() {
    static std::mutex lock;
    return lock;
}

std::vector<TQZSessionComponentHooks>& SessionComponentHooks() {
    static std::vector<TQZSessionComponentHooks> hooks;
    return hooks;
}

// Hooks run from this copy, with the lock released: std::mutex is not recursive, so a hook that
// added or counted hooks while it was held would deadlock. A hook added during a run is first
// called in the next one.
std::vector<TQZSessionComponentHooks> SessionComponentHooksCopy() {
    std::lock_guard guard(SessionComponentHooksLock());
    return SessionComponentHooks();
}

} // namespace

void AddSessionComponentHooks(TQZSessionComponentHooks hooks) {
    std::lock_guard guard(SessionComponentHooksLock());
    SessionComponentHooks().push_back(std::move(hooks));
}

size_t SessionComponentHookCount() {
    std::lock_guard guard(SessionComponentHooksLock());
    return SessionComponentHooks().size();
}

// Takes back the hooks added since count was read from SessionComponentHookCount. With a count of
// 2 and 5 hooks in the list, the last 3 go and the first 2 stay. The test keeps resize from
// growing the list with empty hooks when count is larger than its size.
void DropSessionComponentHooksFrom(size_t count) {
    std::lock_guard guard(SessionComponentHooksLock());
    auto& hooks = SessionComponentHooks();
    if (count < hooks.size()) hooks.resize(count);
}

void TQZShellSessionServices::InitComponents() {
    const auto manager = GetConnectionManager();
    const IQZSiteConnectionPtr primary = manager ? manager->GetPrimarySiteConnection() : nullptr;
    if (!primary) return;
    for (const TQZSessionComponentHooks& hooks : SessionComponentHooksCopy()) {
        // The try stands inside the loop so that one hook's exception is logged and the hooks
        // after it still run.
        try {
            if (hooks.Connected) hooks.Connected(primary);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// Runs the hooks in the order they were added, the same as at connect, not in reverse. It needs no
// primary site, so it also works once the connection is gone.
void TQZShellSessionServices::DoneComponents() {
    for (const TQZSessionComponentHooks& hooks : SessionComponentHooksCopy()) {
        try {
            if (hooks.Disconnecting) hooks.Disconnecting();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZShellSessionServices::OpenNotifySession() {
    if (const TQZClientNotifyPtr notify = ClientNotify()) notify->OpenSession();
}

void TQZShellSessionServices::CloseNotifySession() {
    if (const TQZClientNotifyPtr notify = ClientNotify()) notify->CloseSession();
}

bool TQZShellSessionServices::FindCamera(const std::string& idOrName, TGUID& cameraID) {
    const TQZClientCameraMgrPtr registry = ClientCameraMgr();
    if (!registry) return false;
    TGUID id;
    TQZBaseClientCameraPtr camera;
    // An id is tried first; text that does not parse as one, or an id that no camera has, is then
    // looked up as a name. cameraID is written only when a camera is found.
    if (TryStrToGUID(idOrName, id)) camera = registry->GetCamera(id);
    if (!camera) camera = registry->GetCameraByName(idOrName);
    if (!camera) return false;
    cameraID = camera->GetCameraID();
    return true;
}

void TQZShellSessionServices::SetSoundFolder(const std::string& folder) {
    m_soundFolder = folder;
}

// A folder that was set wins; otherwise it is derived from the program's: "/opt/client/" loses its
// final slash and gives "/opt/client/Sound".
std::string TQZShellSessionServices::SoundFolder() const {
    if (!m_soundFolder.empty()) return m_soundFolder;
    std::string program = GetProgramDir();
    if (!program.empty() && program.back() == '/') program.pop_back();
    return program + "/Sound";
}

// The folder is read here once, so a later SetSoundFolder has no effect on the paths given to this
// thread; it counts from the next creation.
void TQZShellSessionServices::CreateSoundThread() {
    const std::string folder = SoundFolder();
    m_soundThread = CreateThread<TQZAlarmSoundNotifyThread>(folder + "/signal.wav", folder + "/alarm.wav", 2);
}

void TQZShellSessionServices::FreeSoundThread() {
    m_soundThread.reset();
}

bool TQZShellSessionServices::HasSoundThread() {
    return m_soundThread != nullptr;
}

// Without a sound thread, before CreateSoundThread or after FreeSoundThread, this and the two
// calls below do nothing.
void TQZShellSessionServices::SoundAlarm() {
    if (m_soundThread) m_soundThread->Alarm();
}

void TQZShellSessionServices::SoundSignal() {
    if (m_soundThread) m_soundThread->Signal();
}

void TQZShellSessionServices::SoundAcknowledge() {
    if (m_soundThread) m_soundThread->Acknowledge();
}

// Each replacement is recorded in the undo list, and the caller receives the whole list as one
// procedure. It has to be kept and run to bring the former services back.
TQZUndoProc InstallShellServices() {
    TQZUndoList undo;
    undo.Set(&SetUIServices, UIKitServices()); // the engines' message box and working window
    // Calls made on the UI thread wait with the window painting and a Cancel in the working window.
    undo.Add([before = InstallServerWaitLoop()]() mutable { SetServerWaiter(std::move(before)); });
    undo.Set(&SetClientCameraMgrHooks, ShellClientCameraMgrHooks());
    auto& factories = MainFormFactories();
    // Keep records the value a slot has at this moment, so both calls must come before the
    // assignments below; after them the new factories would be recorded as the old ones.
    undo.Keep(factories.ConnectionManager);
    undo.Keep(factories.SessionServices);
    factories.ConnectionManager = [] { return std::make_shared<TQZShellClientConnection>(); };
    // Each call of this factory makes a separate object with its own sound folder and sound
    // thread, so sounds have to go through the object that created the thread.
    factories.SessionServices = [] { return std::make_shared<TQZShellSessionServices>(); };
    undo.Add(RegisterPTZControl());
    undo.Add(InstallCameraTreePicker());
    return undo.Release();
}
