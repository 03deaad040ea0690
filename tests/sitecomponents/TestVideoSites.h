#pragma once
// A stand-in for the connected sites the client video monitoring sees: one site whose servers are test
// servers (each with its stream sessions and "VideoMonitoringManager"), reached through server connections
// logged on as admin. Stream sessions open on the chosen server's login; component calls go to that server's
// "SiteManager" session. Server switches and camera reloads are counted with the thread they ran on. Calls
// posted to the UI thread wait in a queue the test drains on its own thread.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/QZClientComponent.h"
#include "comm/QZServerConnection.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "testserver/QZTestServer.h"
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestVideoMonitoring.h"

// One test server with its stream side and its "VideoMonitoringManager".
struct TestVideoServer {
    TestVideoServer() {
        TQZTestServerOptions options;
        options.Port = 0;
        options.AdminPassword = "secret";
        Server = std::make_unique<TQZTestServer>(options);
        Streams = std::make_unique<TQZTestStreams>(*Server);
        VideoMonitoring = std::make_unique<TQZTestVideoMonitoring>(*Server, *Streams);
        Server->Start();
    }
    ~TestVideoServer() {
        // The server goes first: its procedures and session handlers point at the other two.
        Server->Stop();
        Streams.reset();
        VideoMonitoring.reset();
        Server.reset();
    }
    TGUID ServerID = CreateNewGUID();
    std::unique_ptr<TQZTestServer> Server;
    std::unique_ptr<TQZTestStreams> Streams;
    std::unique_ptr<TQZTestVideoMonitoring> VideoMonitoring;
};

class TestVideoSites : public IQZVideoMonitoringSites {
  public:
    TestVideoSites(TQZCommunication& client, const std::vector<TestVideoServer*>& servers)
        : m_client(client) {
        for (TestVideoServer* server : servers) {
            auto connection = std::make_shared<TQZServerConnection>(
                NetworkAddress("127.0.0.1", server->Server->Port()), &client);
            connection->Login("admin", QZPasswordDigest("secret"));
            m_servers.push_back({server->ServerID, connection});
        }
    }
    ~TestVideoSites() override { SetStreamReaderServerSessionProc(nullptr); }

    // Stream sessions open on the logins of these servers.
    void InstallStreamSessions() {
        SetStreamReaderServerSessionProc([this](const TGUID& siteID, const TGUID& serverID,
                                                const std::string& key, const std::string& name,
                                                const TQZSessionHandlers& handlers) -> IQZSessionPtr {
            ++StreamSessionsAsked;
            if (RefuseStreamSessions || siteID != SiteID) return nullptr;
            auto connection = ConnectionOf(serverID);
            return connection ? connection->GetLogin()->CreateSession(key, name, nullptr, handlers) : nullptr;
        });
    }

    void AddCamera(TestVideoServer& server, const TQZTestStreamCamera& camera, const std::string& name) {
        server.VideoMonitoring->AddCamera(camera);
        std::lock_guard guard(m_lock);
        m_cameras[camera.CameraID] = {server.ServerID, name};
    }

    // Runs the calls posted to the UI thread so far, on this thread.
    int DrainPosted() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard guard(m_lock);
            calls.swap(m_posted);
        }
        for (auto& call : calls)
            call();
        return static_cast<int>(calls.size());
    }
    int PostedCount() {
        std::lock_guard guard(m_lock);
        return static_cast<int>(m_posted.size());
    }
    TQZPostToUIThread Poster() {
        return [this](std::function<void()> call) {
            std::lock_guard guard(m_lock);
            m_posted.push_back(std::move(call));
        };
    }

    TGUID GetHostID() override { return m_client.GetHostID(); }
    bool HasSite(const TGUID& siteID) override { return siteID == SiteID; }
    bool IsSiteConnected(const TGUID& siteID) override { return siteID == SiteID && Connected; }
    bool IsLoggedOnServerConnected(const TGUID& siteID) override {
        return IsSiteConnected(siteID) && !m_servers.empty() && m_servers.front().Connection->IsConnected();
    }
    bool FindCamera(const TGUID& siteID, const TGUID& cameraID, TGUID& serverID, std::string& name) override {
        std::lock_guard guard(m_lock);
        auto it = m_cameras.find(cameraID);
        if (siteID != SiteID || it == m_cameras.end()) return false;
        serverID = it->second.first;
        name = it->second.second;
        return true;
    }
    void SwitchServer(const TGUID& siteID) override {
        std::lock_guard guard(m_lock);
        SwitchThreads.push_back(std::this_thread::get_id());
    }
    void LoadCameras(const TGUID& siteID) override { ++CameraLoads; }
    TGUID GetPrimarySiteID() override { return SiteID; }
    std::vector<TGUID> GetServerIDs(const TGUID& siteID) override {
        std::vector<TGUID> ids;
        if (siteID == SiteID)
            for (const auto& server : m_servers)
                ids.push_back(server.ServerID);
        return ids;
    }
    IQZDataPtr CallServerComponentProc(const TGUID& siteID, const TGUID& serverID,
                                       const std::string& componentID, const std::string& procName,
                                       const IQZDataPtr& data, int32_t timeout) override {
        auto connection = ConnectionOf(serverID);
        if (!connection) throw EQZServerConnection("Invalid ServerID");
        return SendComponentRequest("CallRegisteredProcLocal", connection->GetSession(), componentID,
                                    procName, data, timeout);
    }

    // The logged-on server's connection (the first server's).
    TQZServerConnection* FirstConnection() { return m_servers.front().Connection.get(); }

    size_t SwitchCount() {
        std::lock_guard guard(m_lock);
        return SwitchThreads.size();
    }

    const TGUID SiteID = CreateNewGUID();
    std::atomic<bool> Connected{true};
    std::atomic<bool> RefuseStreamSessions{false};
    std::atomic<int> StreamSessionsAsked{0};
    std::atomic<int> CameraLoads{0};
    std::vector<std::thread::id> SwitchThreads;

  private:
    struct TServer {
        TGUID ServerID;
        std::shared_ptr<TQZServerConnection> Connection;
    };
    std::shared_ptr<TQZServerConnection> ConnectionOf(const TGUID& serverID) {
        for (const auto& server : m_servers)
            if (server.ServerID == serverID) return server.Connection;
        return nullptr;
    }

    TQZCommunication& m_client;
    std::vector<TServer> m_servers;
    std::mutex m_lock;
    struct TGUIDLess {
        bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
    };
    std::map<TGUID, std::pair<TGUID, std::string>, TGUIDLess> m_cameras; // CameraID -> (ServerID, name)
    std::deque<std::function<void()>> m_posted;
};
