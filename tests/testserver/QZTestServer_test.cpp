// qz-testserver as a program: "--port 0" prints the port it listens on (loopback only), a client logs in
// as "admin" with the password given on the command line, and with "--host-id" a program killed and started
// again is the same host to a client that met it. The server's HostID knob in-process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "foundation/QZMessagesHandler.h"
#include "platform/net/QZTCPServer.h"
#include "tests/support/QZTestPorts.h"
#include "comm/QZClientComponent.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestServer.h"
#include "testserver/QZTestSite.h"
#include "tests/comm/CommTestUtils.h"

namespace QZTestServer_test {
namespace {

// qz-testserver started as a child with the arguments; Port is what it printed (0 when it did not start).
struct ServerProgram {
    explicit ServerProgram(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        Pid = fork();
        if (Pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("qz-testserver"));
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(QZ_BINARY_DIR "/qz-testserver", argv.data());
            _exit(127);
        }
        close(out[1]);
        In = fdopen(out[0], "r");
        char line[128] = {0};
        if (Pid > 0 && In && fgets(line, sizeof line, In)) sscanf(line, "Listening on 127.0.0.1:%d", &Port);
    }
    // Killed without a chance to close anything, as a crashed server.
    ~ServerProgram() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            int status = 0;
            waitpid(Pid, &status, 0);
        }
        if (In) fclose(In);
    }
    pid_t Pid = -1;
    FILE* In = nullptr;
    int Port = 0;
};

using qztest::FreePortRun;

} // namespace

TEST(QZTestServerProgram, PrintsItsPortAndServesAdmin) {
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(QZ_BINARY_DIR "/qz-testserver", "qz-testserver", "--port", "0", "--password", "pw",
              (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[128] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, in));
    int port = 0;
    ASSERT_EQ(1, sscanf(line, "Listening on 127.0.0.1:%d", &port)) << line;
    EXPECT_GT(port, 0);

    {
        TQZCommunicationSystem client;
        TQZConnectionPtr connection =
            client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", port)});
        connection->Connect();
        IQZLoginPtr login = connection->Login("admin", QZPasswordDigest("pw"));
        EXPECT_TRUE(login->IsLoggedOn());
        EXPECT_EQ(kQZTestServerAdminUserID, login->GetUserID());
        login->Logout();
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    fclose(in);
}

TEST(QZTestServer, DefaultsAndLoopbackBinding) {
    TQZTestServerOptions options;
    EXPECT_EQ("127.0.0.1", options.BindIP);
    EXPECT_EQ(53540, options.Port);
    EXPECT_STREQ("admin", options.AdminPassword.c_str());
    options.Port = 0;
    TQZTestServer server(options);
    server.Start();
    EXPECT_GT(server.Port(), 0);
    server.Stop();
    EXPECT_EQ(0, server.Port());
}

TEST(QZTestServerProgram, WithAHostIDAProgramStartedAgainIsTheSameHost) {
    const std::string hostID = "{0517E000-0000-4000-8000-00000000AB02}";
    const int port = FreePortRun(4);
    ASSERT_GT(port, 0);
    TQZCommunicationSystem client;
    TQZConnectionPtr connection =
        client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", port)});
    {
        ServerProgram program({"--port", std::to_string(port), "--password", "pw", "--host-id", hostID});
        ASSERT_EQ(port, program.Port);
        connection->Connect();
        EXPECT_EQ(NameToGUID(hostID), connection->GetPeerHostInfo().HostID);
    }
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csDisconnected; }));
    {
        // Killed and started again with the same options: the connection that adopted its HostID goes on.
        ServerProgram program({"--port", std::to_string(port), "--password", "pw", "--host-id", hostID});
        ASSERT_EQ(port, program.Port);
        connection->Connect();
        IQZLoginPtr login = connection->Login("admin", QZPasswordDigest("pw"));
        EXPECT_TRUE(login->IsLoggedOn());
        // The site's second server took the next port, with the next HostID.
        TQZConnectionPtr second =
            client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", port + 1)});
        second->Connect();
        EXPECT_EQ(TestServerHostID(NameToGUID(hostID), 1), second->GetPeerHostInfo().HostID);
    }
    ASSERT_TRUE(qztest::WaitUntil([&] { return connection->GetStatus() == csDisconnected; }));
    {
        // Without the HostID it is another host.
        ServerProgram program({"--port", std::to_string(port), "--password", "pw"});
        ASSERT_EQ(port, program.Port);
        EXPECT_THROW(connection->Connect(), EQZCommInvalidRemoteHost);
    }
}

TEST(QZTestServer, AFixedHostIDIsPresentedAndASiteDerivesItsServers) {
    const TGUID hostID = NameToGUID("{0517E000-0000-4000-8000-00000000AB03}");
    TQZTestServerOptions options;
    options.Port = 0;
    options.HostID = hostID;
    TQZTestServer server(options);
    EXPECT_EQ(hostID, server.HostID());
    options.HostID = GUID_NULL;
    EXPECT_FALSE(TQZTestServer(options).HostID() == TQZTestServer(options).HostID()) << "new ones otherwise";

    TQZTestSiteOptions siteOptions;
    siteOptions.HostID = hostID;
    TQZTestSite site(siteOptions);
    for (int32_t i = 0; i < site.ServerCount(); ++i) {
        TGUID expected = hostID;
        expected.D1 += uint32_t(i);
        EXPECT_EQ(expected, site.Server(i).HostID()) << i;
    }
}

TEST(QZTestServer, EveryRequestItLacksIsReportedByName) {
    // The walk of the client through its pages fails on any such report (the program writes it to stderr).
    TQZTestServerOptions options;
    options.Port = 0;
    TQZTestServer server(options);
    server.Start();
    const size_t before = QZTestUnknownRequests().size();
    {
        TQZCommunicationSystem client;
        TQZConnectionPtr connection =
            client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", server.Port())});
        connection->Connect();
        IQZLoginPtr login = connection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
        IQZSessionPtr session = login->CreateSimpleSession("SiteManager", "Test session");
        auto call = [&](const std::string& component, const std::string& proc) {
            return session->SendRequest(
                "CallRegisteredProc", CreateCallRegProcRequestData(component, proc, CreateQZData(), 10), 10);
        };
        EXPECT_NO_THROW(call("SiteManager", "Echo"));
        EXPECT_THROW(call("CameraManager", "GetNothing"), std::exception);
        EXPECT_THROW(session->SendRequest("Wave", CreateQZData(), 10), std::exception);
        EXPECT_THROW(connection->SendRequest("Fly", CreateQZData(), 10), std::exception);
        login->Logout();
    }
    server.Stop();
    const std::vector<std::string> all = QZTestUnknownRequests();
    const std::vector<std::string> reported(all.begin() + std::ptrdiff_t(before), all.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"Unknown procedure CameraManager.GetNothing",
                                                  "Unknown command (Wave)", "Unknown command (Fly)"}));
}

TEST(QZTestServerProgram, ServesWhatTheRunCommandLetsAUserOpen) {
    ServerProgram program({"--port", "0", "--password", "pw"});
    ASSERT_GT(program.Port, 0);
    TQZCommunicationSystem client;
    TQZConnectionPtr connection =
        client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", program.Port)});
    connection->Connect();
    IQZLoginPtr login = connection->Login("admin", QZPasswordDigest("pw"));
    ASSERT_TRUE(login->IsLoggedOn());
    IQZSessionPtr session = login->CreateSimpleSession("SiteManager", "Test session");
    auto call = [&](const std::string& component, const std::string& proc, const IQZDataPtr& data) {
        return SendComponentRequest("CallRegisteredProc", session, component, proc, data, 10);
    };
    // A camera's "Video Adjustment" dialog: read, full video mode on and off, stored, read back.
    IQZDataPtr camera = CreateQZData();
    camera->SetGUID("CameraID", TestCameraID(1));
    EXPECT_NO_THROW(call("CameraManager", "GetVideoAdjustment", camera));
    for (const bool on : {true, false}) {
        IQZDataPtr mode = CreateQZData();
        mode->SetGUID("CameraID", TestCameraID(1));
        mode->SetBoolean("Enabled", on);
        EXPECT_NO_THROW(call("CameraManager", "SetFullVideoMode", mode));
    }
    IQZDataPtr set = CreateQZData();
    set->SetGUID("CameraID", TestCameraID(1));
    set->SetNewQZData("VideoAdjustment")->SetInteger("Brightness", 7);
    EXPECT_NO_THROW(call("CameraManager", "SetVideoAdjustment", set));
    const IQZDataPtr answer = call("CameraManager", "GetVideoAdjustment", camera);
    EXPECT_EQ(answer->GetInteger("Brightness", 0), 7);
    // Both servers of the site run, and the Servers page says so.
    const IQZDataPtr servers = call("SiteManager", "GetServers", CreateQZData());
    ASSERT_EQ(servers->GetCount(), 2);
    for (int32_t i = 0; i < servers->GetCount(); ++i)
        EXPECT_EQ(servers->GetQZDataByIndex(i)->GetString("State", ""), "ssConnected") << i;
    login->Logout();
}

TEST(QZTestServer, TheSiteServesEachCamerasCalibration) {
    TQZTestClientSite site;
    const TQZTestProcedure get =
        site.Site().Server(0).RegisteredProcedure("CameraManager", "GetCalibration3D");
    ASSERT_TRUE(get);
    auto request = [](const TGUID& cameraID) {
        IQZDataPtr data = CreateQZData();
        data->SetGUID("CameraID", cameraID);
        return data;
    };
    // The first camera has a stored calibration (its input, with the result's "Info"); the second none yet.
    const IQZDataPtr stored = get(request(TestCameraID(1)));
    EXPECT_TRUE(stored->GetQZData("Info")->GetBoolean("Success", false));
    EXPECT_DOUBLE_EQ(2.5, stored->GetDouble("Distance01", 0));
    EXPECT_EQ(0, get(request(TestCameraID(2)))->GetCount());
    EXPECT_THROW(get(request(TestCameraID(99))), std::exception) << "a camera the site does not have";
    // What a camera is given it returns.
    IQZDataPtr set = request(TestCameraID(2));
    IQZDataPtr input = set->SetNewQZData("Calibration");
    input->SetDouble("HighInMeter", 1.7);
    site.Site().Server(1).RegisteredProcedure("CameraManager", "SetCalibration3D")(set);
    const IQZDataPtr second = get(request(TestCameraID(2)));
    EXPECT_DOUBLE_EQ(1.7, second->GetDouble("HighInMeter", 0));
    EXPECT_TRUE(second->Exists("Info"));
}

// A program that ends through exit() while the in-process server still serves a call: the list of unknown
// requests the server keeps is still there for the session thread that records one.
TEST(TestServer, AnExitWhileASessionRecordsAnUnknownRequestEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> recording{false};
            std::thread([&recording] {
                for (int i = 0; i < 1'000'000; ++i) {
                    QZTestUnknownRequest("Unknown procedure Probe.Exit");
                    recording = true;
                }
            }).detach();
            while (!recording)
                std::this_thread::yield();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace QZTestServer_test
