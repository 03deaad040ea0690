/*
 * Receives "Notify" datagrams over a session to the primary site and calls the handler registered
 * for each event name in them. Handlers and session have separate locks, and neither is held while
 * a handler runs. One shared instance is kept for the process; making it does not open the
 * session, which takes a separate OpenSession call.
 */
#include "sitecomponents/QZClientNotify.h"

#include "comm/QZConnectionManager.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"

namespace {

std::mutex g_instanceLockClientNotify;
TQZClientNotifyPtr g_instanceClientNotify;

// "Class: message" of a raised error.
std::string ErrorText(const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    return Format("%s: %s", {own ? own->ClassName() : "Exception", e.what()});
}

} // namespace

TQZClientNotify::TQZClientNotify(std::shared_ptr<IQZConnectionManager> connectionManager)
    : m_connectionManager(std::move(connectionManager)) {}

TQZClientNotify::~TQZClientNotify() {
    CloseSession();
}

void TQZClientNotify::AddHandler(const std::string& eventName, const TQZClientNotifyHandler& handler) {
    std::lock_guard guard(m_handlersLock);
    // Names may repeat. With A and then B added under one name, A is the one called; RemoveHandler
    // takes out A, and B answers from then on.
    m_handlers.emplace_back(eventName, handler);
}

void TQZClientNotify::RemoveHandler(const std::string& eventName) {
    std::lock_guard guard(m_handlersLock);
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it)
        if (it->first == eventName) {
            m_handlers.erase(it);
            return;
        }
}

// Returns a copy, so the handler runs after the lock is released and may itself add or remove
// handlers.
TQZClientNotifyHandler TQZClientNotify::FindHandler(const std::string& eventName) {
    std::lock_guard guard(m_handlersLock);
    for (const auto& [name, handler] : m_handlers)
        if (name == eventName) return handler;
    return {};
}

// Returns quietly, keeping the present session, when there is no connected primary site. The
// notifier must be owned by a shared_ptr, or the weak pointer below stays empty and datagrams are
// dropped.
void TQZClientNotify::OpenSession() {
    std::shared_ptr<IQZConnectionManager> manager = m_connectionManager;
    if (!manager) manager = GetConnectionManager();
    if (!manager) return;
    const IQZSiteConnectionPtr site = manager->GetPrimarySiteConnection();
    if (!site || !site->IsConnected()) return;
    // The session holds the notifier weakly: a datagram that arrives while the notifier is being freed
    // reaches nothing.
    std::weak_ptr<TQZClientNotify> weak = weak_from_this();
    TQZSessionHandlers handlers;
    handlers.OnDatagram = [weak](const IQZDatagramPtr& datagram) {
        if (auto self = weak.lock()) self->DatagramReceived(datagram);
    };
    // Created before the old session is replaced, so an exception here leaves the old one in
    // place.
    IQZSessionPtr session = site->CreateSession(site->GetServerID(), kQZClientNotifySessionKey,
                                                kQZClientNotifySessionName, handlers);
    IQZSessionPtr previous;
    {
        std::lock_guard guard(m_sessionLock);
        previous = std::exchange(m_session, std::move(session));
    }
    // Released outside the lock: dropping a session disconnects it.
}

void TQZClientNotify::CloseSession() {
    IQZSessionPtr session;
    {
        std::lock_guard guard(m_sessionLock);
        // Moved to the local, which outlives the guard's block, so the session is released after
        // unlocking.
        session = std::move(m_session);
        m_session.reset();
    }
}

IQZSessionPtr TQZClientNotify::GetSession() {
    std::lock_guard guard(m_sessionLock);
    return m_session;
}

void TQZClientNotify::DatagramReceived(const IQZDatagramPtr& datagram) {
    HandleDatagram(datagram->GetCommand(), datagram->GetData());
}

void TQZClientNotify::HandleDatagram(const std::string& command, const IQZDataPtr& data) {
    DebugPrint("On Client Notify. Command = " + command);
    if (command != "Notify" || !data) return;
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        std::string name;
        // Each item has its own try block: with names A, B and C, an exception from B's handler is
        // logged and C is still processed.
        try {
            if (data->GetDataTypeByIndex(i) != dtString) continue;
            name = data->GetStringByIndex(i);
            const TQZClientNotifyHandler handler = FindHandler(name);
            if (!handler) continue;
            handler.Call();
        } catch (const std::exception& e) {
            DebugPrintFmt("ClientNotify.OnDatagram: Error occured during %s event processing: %s",
                          {name, ErrorText(e)});
        }
    }
}

TQZClientNotifyPtr ClientNotify() {
    std::lock_guard guard(g_instanceLockClientNotify);
    return g_instanceClientNotify;
}

void SetClientNotify(TQZClientNotifyPtr notify) {
    // Declared outside the locked block, so the old notifier's destructor, which closes its
    // session, runs without the lock.
    TQZClientNotifyPtr previous;
    {
        std::lock_guard guard(g_instanceLockClientNotify);
        previous = std::exchange(g_instanceClientNotify, std::move(notify));
    }
}

void InitClientNotify() {
    SetClientNotify(std::make_shared<TQZClientNotify>());
}

void DoneClientNotify() {
    TQZClientNotifyPtr notify;
    {
        std::lock_guard guard(g_instanceLockClientNotify);
        notify = std::move(g_instanceClientNotify);
        g_instanceClientNotify.reset();
    }
    // Closed explicitly because others may still hold the notifier, and its session would then
    // stay open.
    if (notify) notify->CloseSession();
}
