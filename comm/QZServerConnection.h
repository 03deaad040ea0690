#pragma once
// One server of a site: the connection to it, the login on it and the "SiteManager" session that carries
// component calls. And TQZServerAddress, a server's internal and external address.
#include <memory>
#include <mutex>
#include <string>

#include "comm/QZCommunication.h"
#include "comm/QZSession.h"

QZ_EXCEPTION_CLASS(EQZServerConnection, QZException)
// The server answered the login and refused the name or password: trying again cannot help.
QZ_EXCEPTION_CLASS(EQZLoginRefused, EQZServerConnection)

class IQZServerConnection {
  public:
    virtual ~IQZServerConnection() = default;
    virtual TQZConnectionPtr GetConnection() = 0;
    virtual IQZSessionPtr GetSession() = 0;
    virtual IQZLoginPtr GetLogin() = 0;
    // The connection connected, the login logged on and the session connected.
    virtual bool IsConnected() = 0;
    // Password: the RIPEMD-160 digest of the user's password (QZPasswordDigest).
    virtual void Login(const std::string& loginName, const std::string& password) = 0;
};
using IQZServerConnectionPtr = std::shared_ptr<IQZServerConnection>;

class TQZServerConnection : public IQZServerConnection {
  public:
    // Creates the connection through the communication system (nullptr: the client's) and connects it; a
    // failing connect raises out of the constructor.
    explicit TQZServerConnection(const TQZNetworkAddress& address, TQZCommunication* communication = nullptr);
    ~TQZServerConnection() override;

    TQZConnectionPtr GetConnection() override;
    IQZSessionPtr GetSession() override;
    IQZLoginPtr GetLogin() override;
    bool IsConnected() override;
    void Login(const std::string& loginName, const std::string& password) override;

  private:
    TQZCommunication* m_communication;
    std::mutex m_lock;
    TQZConnectionPtr m_connection;
    IQZLoginPtr m_login;
    IQZSessionPtr m_session;
};

class TQZServerAddress {
  public:
    TQZServerAddress() = default;
    // {"IP", "TCPPort", "ExternalIP", "ExternalTCPPort"}.
    explicit TQZServerAddress(const IQZDataPtr& data);
    // Internal when there is no external IP; external when there is no internal IP; else as asked.
    TQZNetworkAddress GetAddress(bool external) const;

    TQZNetworkAddress Address;
    TQZNetworkAddress ExternalAddress;
};
