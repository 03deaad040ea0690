#pragma once
// A stand-in site connection for component tests: calls go to a server connection's "SiteManager" session
// (the test server's), rights come from a set, and LoadSiteInfo is handed to the test.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZServerConnection.h"
#include "comm/QZSiteConnection.h"
#include "testserver/QZTestServer.h"

#include <gtest/gtest.h>

class TestSiteConnection : public IQZSiteConnection {
  public:
    explicit TestSiteConnection(TQZServerConnection* server) : m_server(server) {}
    TGUID GetSiteID() override { return SiteID; }
    void AddSiteComponent(const IQZClientSiteComponentPtr& component) override {
        Components.push_back(component);
    }
    IQZDataPtr CallComponentProc(const std::string& componentID, const std::string& procName,
                                 const IQZDataPtr& data, int32_t timeout) override {
        return SendComponentRequest("CallRegisteredProc", m_server->GetSession(), componentID, procName, data,
                                    timeout);
    }
    IQZDataPtr CallComponentProcCompressed(const std::string& componentID, const std::string& procName,
                                           const IQZDataPtr& data, int32_t timeout) override {
        ++Compressed;
        IQZDataPtr request = CreateQZData();
        if (data) request->Assign(data);
        ClientSetCompressionForRequest(request);
        IQZDataPtr result = CallComponentProc(componentID, procName, request, timeout);
        ClientDecompressResponse(result);
        return result;
    }
    IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                       const std::string& procName, const IQZDataPtr& data,
                                       int32_t timeout) override {
        LastServerID = serverID;
        TQZServerConnection* server = ServerRoute ? ServerRoute(serverID) : nullptr;
        return SendComponentRequest("CallRegisteredProcLocal", (server ? server : m_server)->GetSession(),
                                    componentID, procName, data, timeout);
    }
    void LoadSiteInfo(const IQZDataPtr& data) override {
        if (!data) return;
        ++SiteInfoLoads;
        if (OnLoadSiteInfo) OnLoadSiteInfo(data);
    }
    TGUID GetLoggedOnUserID() override {
        return IsNullGUID(LoggedOnUserID) ? m_server->GetLogin()->GetUserID() : LoggedOnUserID;
    }
    // The security manager when one is set, else the Granted set.
    bool HasRight(const std::string& rightPath) override {
        if (rightPath.empty()) return true;
        if (auto rights = RightsComponent.lock()) return rights->HasRight(rightPath);
        return Granted.count(rightPath) > 0;
    }
    bool HasAnyRight(std::span<const std::string> rightPaths) override {
        if (rightPaths.empty()) return true;
        for (const auto& path : rightPaths)
            if (HasRight(path)) return true;
        return false;
    }

    TGUID SiteID = CreateNewGUID();
    int SiteInfoLoads = 0;
    std::function<void(const IQZDataPtr&)> OnLoadSiteInfo;
    TGUID LastServerID;
    // Where a call to one named server goes (nil or unset: the logged-on server).
    std::function<TQZServerConnection*(const TGUID& serverID)> ServerRoute;
    std::string DisplayName;
    std::string GetDisplayName() override { return DisplayName; }
    // Server names by server ID (empty for the others).
    std::vector<std::pair<TGUID, std::string>> ServerNames;
    std::string GetServerName(const TGUID& serverID) override {
        for (const auto& [id, name] : ServerNames)
            if (id == serverID) return name;
        return std::string();
    }
    int Compressed = 0;
    std::set<std::string> Granted;
    std::weak_ptr<IQZClientSiteComponent> RightsComponent;
    TGUID LoggedOnUserID; // null: the login's
    IQZClientSiteComponentArray Components;

  private:
    TQZServerConnection* m_server;
};

// The test server on a free port, a client logged on to it and the stand-in site connection over it.
class SiteComponentFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        TQZTestServerOptions options;
        options.Port = 0;
        m_server = std::make_unique<TQZTestServer>(options);
        m_server->Start();
        m_client = std::make_unique<TQZCommunicationSystem>();
        m_connection = std::make_unique<TQZServerConnection>(NetworkAddress("127.0.0.1", m_server->Port()),
                                                             m_client.get());
        m_connection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
        m_site = std::make_shared<TestSiteConnection>(m_connection.get());
    }
    void TearDown() override {
        m_site->Components.clear(); // the components hold the site connection
        m_site.reset();
        m_connection.reset();
        m_client.reset();
        m_server.reset();
    }

    std::unique_ptr<TQZTestServer> m_server;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::unique_ptr<TQZServerConnection> m_connection;
    std::shared_ptr<TestSiteConnection> m_site;
};
