/*
 * Holds one server connection with the login and session built on it. The constructor opens the
 * connection, and Login then adds or renews whatever is missing, so it can be called again after a
 * drop. The three pointers are read and replaced under m_lock, while the slow network calls in
 * Login work on local copies outside it, so the getters are not held up by the server.
 */
#include "comm/QZServerConnection.h"

#include <chrono>
#include <thread>

#include "foundation/QZDebugLog.h"

TQZServerConnection::TQZServerConnection(const TQZNetworkAddress& address, TQZCommunication* communication)
    : m_communication(communication ? communication : CommunicationManager) {
    if (!m_communication) throw EQZServerConnection("Cannot login: connection not available.");
    DebugPrint("TQZServerConnection.Create: " + NetworkAddressToString(address));
    m_connection = m_communication->CreateConnection(TQZHostInfo{GUID_NULL, address});
    // A throwing constructor never gets its destructor run, so the connection just created has to
    // be taken off the communication object's list here.
    try {
        m_connection->Connect();
    } catch (...) {
        m_communication->RemoveConnection(m_connection);
        throw;
    }
}

TQZServerConnection::~TQZServerConnection() {
    try {
        if (m_connection) {
            DebugPrint("TQZServerConnection.Destroy: " +
                       NetworkAddressToString(m_connection->GetPeerHostInfo().Address));
            m_connection->Disconnect();
        }
        // The session was created from the login, so it is let go first.
        m_session.reset();
        m_login.reset();
        // The connection leaves the communication system's list too, so closed servers do not pile up there.
        if (m_connection) m_communication->RemoveConnection(m_connection);
        m_connection.reset();
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the process, so it is logged instead.
        DebugPrintProcException(e);
    }
}

TQZConnectionPtr TQZServerConnection::GetConnection() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connection;
}

IQZSessionPtr TQZServerConnection::GetSession() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_session;
}

IQZLoginPtr TQZServerConnection::GetLogin() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_login;
}

bool TQZServerConnection::IsConnected() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Reads the members directly: the getters take the same non-recursive mutex and would deadlock
    // here.
    return m_connection && m_connection->IsConnected() && m_login && m_login->IsLoggedOn() && m_session &&
           m_session->IsConnected();
}

void TQZServerConnection::Login(const std::string& loginName, const std::string& password) {
    TQZConnectionPtr connection = GetConnection();
    if (!connection) throw EQZServerConnection("Cannot login: connection not available.");
    if (!connection->IsConnected()) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_session.reset();
            m_login.reset();
        }
        // Waits at most 200 times 10 ms, about two seconds, and then goes on to Connect whatever
        // the status is.
        if (connection->GetStatus() == csDisconnecting)
            // The old socket is still being closed: its end is awaited before the new handshake.
            for (int i = 0; i < 200 && connection->GetStatus() != csDisconnected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        connection->Connect();
    }
    {
        // A session whose socket ended, or a login no longer logged on, is made again: reusing them would
        // fail every later call with "Not connected.".
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_session && !m_session->IsConnected()) m_session.reset();
        if (m_login && !m_login->IsLoggedOn()) {
            // A session belongs to the login that made it, so it cannot outlive a lost one.
            m_session.reset();
            m_login.reset();
        }
    }
    if (!GetLogin()) {
        IQZLoginPtr login;
        try {
            login = connection->Login(loginName, password);
        } catch (const EQZCommConnectFailed&) {
            // The server answered the login with "Result" false: a wrong name or password, not a broken
            // connection, which stays up.
            if (!connection->IsConnected()) throw;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // Stays null after a refusal on a live connection, which the check below turns into
        // EQZLoginRefused. A dropped connection has already rethrown its own exception.
        m_login = login;
    }
    IQZLoginPtr login = GetLogin();
    if (!login) throw EQZLoginRefused(Format("Cannot login with username: %s.", {loginName}));
    if (!GetSession()) {
        const TQZNetworkAddress peer = connection->GetPeerHostInfo().Address;
        IQZSessionPtr session = login->CreateSimpleSession(
            "SiteManager", Format("ServerConnection to %s:%d", {peer.IP, peer.TCPPort}));
        std::lock_guard<std::mutex> guard(m_lock);
        m_session = session;
    }
    if (!GetSession()) throw EQZServerConnection("Cannot create session.");
}

TQZServerAddress::TQZServerAddress(const IQZDataPtr& data) {
    Address.TCPPort = data->GetInteger("TCPPort", 0);
    Address.IP = data->GetString("IP", "");
    ExternalAddress.TCPPort = data->GetInteger("ExternalTCPPort", 0);
    ExternalAddress.IP = data->GetString("ExternalIP", "");
}

TQZNetworkAddress TQZServerAddress::GetAddress(bool external) const {
    // An empty IP marks an address as not given, whatever its port. The external flag decides only
    // when both are present; with neither, the empty Address is returned.
    if (ExternalAddress.IP.empty()) return Address;
    if (Address.IP.empty()) return ExternalAddress;
    return external ? ExternalAddress : Address;
}
