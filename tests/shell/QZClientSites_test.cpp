// The program's start-up and shut-down steps with the real services against the test site: the client
// connection manager, the notifier, the stream reader, the live video engine, the event monitoring and the
// camera registry come up as ClientInit makes them, a connect through a stored description brings live
// video of cameras on both servers, live alarm events through the site's alarm manager, the registry's
// cameras and PTZ commands, and ClientDone takes everything down again. A site whose servers die while its
// cameras stream is tried again at a spaced pace and streams again once its servers are back.
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "platform/net/QZTCPServer.h"
#include "tests/support/QZTestPorts.h"
#include "foundation/QZLib.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientSites.h"
#include "shell/program/QZShellServices.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "sitecomponents/QZClientPTZController.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZClientConnectionManager.h"
#include "uikit/QZFrameServices.h"

namespace QZClientSites_test {
namespace {

constexpr TUTCTime kEventTime = 13400000000000;

// The frames a stream delivered. The handler holds what it fills: a reader thread may still be inside a
// delivery when the stream is unsubscribed and the test's locals go, until the engine stops in TearDown.
struct ReceivedFrames {
    struct TState {
        std::mutex Lock;
        std::vector<IQZVideoFramePtr> Frames;
    };
    std::shared_ptr<TState> State = std::make_shared<TState>();
    TQZVideoFrameHandler Handler() {
        return [state = State](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool) {
            std::lock_guard guard(state->Lock);
            state->Frames.push_back(frame);
        };
    }
    size_t Count() {
        std::lock_guard guard(State->Lock);
        return State->Frames.size();
    }
    IQZVideoFramePtr Last() {
        std::lock_guard guard(State->Lock);
        return State->Frames.back();
    }
};

// The image frames (not the loss-of-signal frames) among them, and the last one.
size_t ImageCount(ReceivedFrames& received) {
    std::lock_guard guard(received.State->Lock);
    return size_t(std::count_if(received.State->Frames.begin(), received.State->Frames.end(),
                                [](const IQZVideoFramePtr& f) { return f->GetFrameType() == vftImage; }));
}
IQZVideoFramePtr LastImage(ReceivedFrames& received) {
    std::lock_guard guard(received.State->Lock);
    for (auto it = received.State->Frames.rbegin(); it != received.State->Frames.rend(); ++it)
        if ((*it)->GetFrameType() == vftImage) return *it;
    return nullptr;
}

struct ReceivedEvents {
    std::mutex Lock;
    std::vector<IQZEventPtr> Events;
    void OnEvent(const IQZEventStreamPtr&, const IQZEventPtr& event) {
        std::lock_guard guard(Lock);
        Events.push_back(event);
    }
    size_t Count() {
        std::lock_guard guard(Lock);
        return Events.size();
    }
};

class ClientServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        m_testSite.Start();
        ASSERT_TRUE(ClientInit(m_services, nullptr));
    }
    void TearDown() override { EndProgram(m_services); }
    IQZSiteConnectionPtr ConnectPrimary() { return ConnectTestClientSite(m_testSite.Site()); }

    TQZTestClientSite m_testSite;
    ProgramServices m_services;
};

} // namespace

TEST_F(ClientServicesTest, AConnectedSiteStreamsCamerasOfBothServersAndDeliversAlarmEvents) {
    ASSERT_TRUE(GetClientConnectionManager());
    EXPECT_EQ(GetClientConnectionManager(), GetConnectionManager());
    ASSERT_TRUE(GetVideoMonitoring());
    ASSERT_TRUE(ClientEventMonitoring());
    ASSERT_TRUE(ClientNotify());
    ASSERT_TRUE(ClientCameraMgr());
    EXPECT_EQ(nullptr, GetPrimarySiteConnection()) << "no primary site before the connect";

    const IQZSiteConnectionPtr site = ConnectPrimary();
    ASSERT_TRUE(site);
    const auto cameras = GetCameraManager(site);
    ASSERT_TRUE(qztest::WaitServing([&] { return cameras->FindCamera(TestCameraID(3)) != nullptr; }));
    ASSERT_TRUE(
        qztest::WaitServing([&] { return ClientCameraMgr()->GetCameraByName("entrance") != nullptr; }));
    ASSERT_TRUE(GetPrimarySiteConnection());
    EXPECT_TRUE(GetPrimarySiteConnection()->HasRight(""));

    // "Entrance" (MJPEG) streams from the logged-on server, "Parking" (H.264) from the other one.
    const IQZVideoMonitoringPtr engine = GetVideoMonitoring();
    for (const int32_t n : {1, 2}) {
        const TQZTestCamera camera = m_testSite.Cameras().Cameras().at(size_t(n - 1));
        ReceivedFrames received;
        IQZVideoStreamPtr stream = engine->SubscribeStream(site->GetSiteID(), camera.CameraID, 0.5, 0, 0,
                                                           received.Handler(), false, false);
        ASSERT_TRUE(qztest::WaitServing([&] { return received.Count() >= 3; })) << camera.Name;
        IQZImagePtr image = received.Last()->GetImage(1, 2, true);
        ASSERT_TRUE(image) << camera.Name;
        EXPECT_EQ(camera.Width, image->GetDxInPixels()) << camera.Name;
        engine->UnsubscribeStream(stream);
        const int32_t server = m_testSite.Site().IndexOf(camera.ServerID);
        ASSERT_GE(server, 0);
        const auto starts = m_testSite.VideoMonitoring(server).Calls("StartVideoMonitoringTCP");
        ASSERT_FALSE(starts.empty()) << camera.Name;
    }

    // The site's alarm manager subscribed through the process's event monitoring when the site connected.
    ReceivedEvents events;
    const auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
    const TQZEventStreamHandler handler = EventStreamHandler<&ReceivedEvents::OnEvent>(&events);
    alarms->AddEventHandler(handler);
    auto startCall = [&]() -> IQZDataPtr {
        for (const auto& [name, data] : m_testSite.EventMonitoring().Calls())
            if (name == "StartEventMonitoringTCP") return data;
        return nullptr;
    };
    ASSERT_TRUE(qztest::WaitServing([&] { return startCall() != nullptr; }));
    const IQZDataPtr start = startCall();
    EXPECT_EQ(CommunicationManager->GetHostID(), start->GetGUIDOrNull("HostID"));
    const TGUID streamID = start->GetGUIDOrNull("StreamID");
    const int32_t server = m_testSite.Site().IndexOf(site->GetServerID());
    ASSERT_GE(server, 0);
    ASSERT_TRUE(qztest::WaitServing([&] { return m_testSite.Streams(server).HasStream(streamID); }));
    TQZTestEventRecord record;
    record.SiteID = site->GetSiteID();
    record.EventTime = kEventTime;
    ASSERT_TRUE(m_testSite.Streams(server).SendStreamRecord(streamID, "Event", record.Build()));
    ASSERT_TRUE(qztest::WaitServing([&] { return events.Count() == 1; }));
    alarms->RemoveEventHandler(handler);

    // PTZ commands go through the connection manager to the camera's server.
    const IQZCameraPtr dome = cameras->FindCamera(TestCameraID(3));
    ASSERT_TRUE(dome->GetPTZController());
    dome->GetPTZController()->LoadPreset("Door", false);
    ASSERT_TRUE(m_testSite.Cameras().WaitForPTZRequests(1, 20000));
    EXPECT_EQ(CommunicationManager->GetHostID(),
              m_testSite.Cameras().PTZRequests().back()->GetGUIDOrNull("ClientID"));
}

TEST_F(ClientServicesTest, ShutDownTakesEveryServiceDownInOrderWithoutAFailure) {
    ASSERT_TRUE(ConnectPrimary());
    DebugLogCapture log;
    EndProgram(m_services);
    for (const char* prefix : {"Cannot stop ", "Cannot terminate ", "Cannot finalize "})
        EXPECT_FALSE(log.Contains(prefix)) << log.Text();
    EXPECT_EQ(nullptr, GetConnectionManager());
    EXPECT_EQ(nullptr, GetClientConnectionManager());
    EXPECT_EQ(nullptr, ClientNotify());
    EXPECT_EQ(nullptr, ClientCameraMgr());
    EXPECT_EQ(nullptr, GetVideoMonitoring());
    EXPECT_EQ(nullptr, ClientEventMonitoring());
    EXPECT_EQ(nullptr, GetPrimarySiteConnection());
    EXPECT_EQ(nullptr, CommunicationManager);
    // No stop request goes out while the program ends.
    for (const auto& [name, data] : m_testSite.EventMonitoring().Calls())
        EXPECT_NE("StopEventMonitoringTCP", name);
    // The fixture's ClientDone runs again: every step copes with a service that is already gone.
}

TEST_F(ClientServicesTest, TheWindowSeesTheConnectionAndTheRegistryThroughTheShellServices) {
    TQZShellClientConnection connection;
    TQZShellSessionServices session;
    TQZShellSiteConnection primary;
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.GetPrimarySite(primary));
    ASSERT_TRUE(ConnectPrimary());
    EXPECT_TRUE(connection.IsConnected());
    ASSERT_TRUE(connection.GetPrimarySite(primary));
    EXPECT_EQ("Test site", primary.Name);
    EXPECT_EQ(m_testSite.Site().SiteID(), primary.SiteID);
    EXPECT_EQ(kQZTestServerAdminLogin, connection.GetLoginName());
    EXPECT_FALSE(IsNullGUID(connection.GetLastDescriptionID()));
    TGUID camera;
    ASSERT_TRUE(qztest::WaitServing([&] { return session.FindCamera("ENTRANCE", camera); }));
    EXPECT_EQ(TestCameraID(1), camera);
    EXPECT_TRUE(session.FindCamera(GUIDToName(TestCameraID(2)), camera));
    EXPECT_EQ(TestCameraID(2), camera);
    EXPECT_FALSE(session.FindCamera("no such camera", camera));
    connection.DisconnectAll();
    EXPECT_FALSE(connection.IsConnected());
}

// The session's alarm sound thread reads its sounds from the folder beside the program; without the files it
// still runs (the alarm logic goes on silently) and says which player it could not make.
TEST(ShellSessionSound, TheSoundThreadLivesFromCreateToFreeAndReadsTheSoundFolder) {
    DebugLogCapture log;
    const std::string folder =
        (std::filesystem::path(::testing::TempDir()) / ("no-sounds-" + std::to_string(::getpid()))).string();
    TQZShellSessionServices session;
    session.SetSoundFolder(folder);
    EXPECT_FALSE(session.HasSoundThread());
    session.SoundAlarm(); // nothing to sound yet
    session.CreateSoundThread();
    EXPECT_TRUE(session.HasSoundThread());
    session.SoundSignal();
    session.SoundAlarm();
    session.SoundAcknowledge();
    session.FreeSoundThread();
    EXPECT_FALSE(session.HasSoundThread());
    EXPECT_TRUE(log.Contains("Cannot create sound player (" + folder + "/signal.wav)"));
    EXPECT_TRUE(log.Contains("Cannot create sound player (" + folder + "/alarm.wav)"));
}

TEST(UIThreadPoster, RunsACallFromAnyThreadOnTheUIThread) {
    std::atomic<QThread*> ranOn{nullptr};
    const TQZPostToUIThread post = UIThreadPoster();
    std::thread worker([&] { post([&] { ranOn = QThread::currentThread(); }); });
    worker.join();
    EXPECT_EQ(nullptr, ranOn.load()) << "runs only when the UI thread serves its calls";
    // The connection manager's pump serves them while the UI thread waits for a connect.
    std::thread([] { ServeQueuedCalls(); }).join();
    EXPECT_EQ(nullptr, ranOn.load()) << "the pump does nothing on other threads";
    ServeQueuedCalls();
    EXPECT_EQ(QCoreApplication::instance()->thread(), ranOn.load());
}

namespace {

// The test site with fixed HostIDs, which a test can kill and start again on the same ports.
class ClientReconnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        m_options.HostID = NameToGUID("{0517E000-0000-4000-8000-00000000AB04}");
        m_testSite = std::make_unique<TQZTestClientSite>(m_options);
        m_testSite->Start();
        ASSERT_TRUE(ClientInit(m_services, nullptr));
    }
    void TearDown() override {
        EndProgram(m_services);
        m_testSite.reset();
    }
    TQZTestSiteOptions m_options;
    std::unique_ptr<TQZTestClientSite> m_testSite;
    ProgramServices m_services;
};

} // namespace

TEST_F(ClientReconnectTest, AfterEveryServerDiedAndCameBackTheCamerasStreamAgain) {
    const IQZSiteConnectionPtr site = ConnectTestClientSite(m_testSite->Site());
    ASSERT_TRUE(site);
    const IQZVideoMonitoringPtr engine = GetVideoMonitoring();
    ASSERT_TRUE(engine);
    // "Entrance" (MJPEG) streams from one server, "Parking" (H.264) from the other.
    std::vector<std::unique_ptr<ReceivedFrames>> received;
    std::vector<IQZVideoStreamPtr> streams;
    for (const int32_t n : {1, 2}) {
        const TQZTestCamera camera = m_testSite->Cameras().Cameras().at(size_t(n - 1));
        received.push_back(std::make_unique<ReceivedFrames>());
        streams.push_back(engine->SubscribeStream(site->GetSiteID(), camera.CameraID, 0.5, 0, 0,
                                                  received.back()->Handler(), false, false));
    }
    for (auto& frames : received)
        ASSERT_TRUE(qztest::WaitServing([&] { return ImageCount(*frames) >= 3; }));

    // Every connect the client makes from now on.
    std::atomic<int> attempts{0};
    const int64_t subscription = CommunicationManager->SubscribeConnectionEvent(
        [&](const TQZConnectionPtr&, int event, uint8_t status) {
            if (event == ceStatusChanged && status == csConnecting) ++attempts;
        });
    const int32_t poolBefore = SystemThreadPool().ThreadCount();
    // What the status bar shows follows the connection to the site's server.
    TQZShellClientConnection shell;
    EXPECT_TRUE(shell.IsPrimarySiteOnline());
    m_options.Ports = m_testSite->Site().Ports();
    m_testSite.reset(); // every server of the site gone at once
    EXPECT_TRUE(qztest::WaitServing([&] { return !shell.IsPrimarySiteOnline(); }))
        << "the site is shown connected after its servers died";
    EXPECT_TRUE(shell.IsConnected()) << "the site stays in the list while it is tried again";

    // Three seconds without servers: the streams, the components and the server switches ask all the time,
    // but each server is tried at 0, about 1 and about 3 s.
    int32_t poolMax = poolBefore;
    qztest::WaitServing(
        [&] {
            poolMax = std::max(poolMax, SystemThreadPool().ThreadCount());
            return false;
        },
        3000);
    EXPECT_LE(attempts.load(), 2 * 3 + 2) << "a handful, not thousands";
    EXPECT_LE(poolMax, poolBefore + 16) << "pool threads do not pile up";

    // The site comes back on its ports with its HostIDs: the video comes back on both streams.
    m_testSite = std::make_unique<TQZTestClientSite>(m_options);
    m_testSite->Start();
    std::vector<size_t> before;
    for (auto& frames : received)
        before.push_back(ImageCount(*frames));
    for (size_t i = 0; i < received.size(); ++i) {
        ASSERT_TRUE(qztest::WaitServing([&] { return ImageCount(*received[i]) >= before[i] + 3; }))
            << "stream " << i;
        IQZImagePtr image = LastImage(*received[i])->GetImage(1, 2, true);
        ASSERT_TRUE(image) << "stream " << i;
        EXPECT_GT(image->GetDxInPixels(), 0) << "stream " << i;
    }
    EXPECT_TRUE(site->IsConnected());
    EXPECT_TRUE(qztest::WaitServing([&] { return shell.IsPrimarySiteOnline(); }));
    CommunicationManager->UnsubscribeConnectionEvent(subscription);
    for (const auto& stream : streams)
        engine->UnsubscribeStream(stream);
}

namespace {

// qz-testserver as a child process with the arguments; Port is the first server's port it printed (0 when it
// did not start). Killed with SIGKILL, as a crashed server: nothing is closed in order.
class ServerProgram {
  public:
    explicit ServerProgram(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>("qz-testserver")};
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(QZ_BINARY_DIR "/qz-testserver", argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
        char line[128] = {0};
        if (m_pid > 0 && m_out && fgets(line, sizeof line, m_out))
            std::sscanf(line, "Listening on 127.0.0.1:%d", &Port);
    }
    ~ServerProgram() { Kill(); }
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_out) fclose(m_out);
        m_out = nullptr;
    }
    int Port = 0;

  private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

using qztest::FreePortRun;

class ClientServerProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        ASSERT_TRUE(ClientInit(m_services, nullptr));
    }
    void TearDown() override { EndProgram(m_services); }
    ProgramServices m_services;
};

} // namespace

TEST_F(ClientServerProgramTest, TheProgramKilledWhileItsAlarmsAndCamerasStreamAndStartedAgainStreamsAgain) {
    const int port = FreePortRun(4);
    ASSERT_GT(port, 0);
    const std::vector<std::string> args = {"--port",         std::to_string(port),
                                           "--host-id",      "{0517E000-0000-4000-8000-00000000AB05}",
                                           "--alarm-events", "200"};
    auto program = std::make_unique<ServerProgram>(args);
    ASSERT_EQ(port, program->Port);
    const auto manager = GetClientConnectionManager();
    ASSERT_TRUE(manager);
    const auto desc = AddTestDesc(*manager, "Test site",
                                  {NetworkAddress("127.0.0.1", port), NetworkAddress("127.0.0.1", port + 1)});
    ASSERT_TRUE(manager->ConnectWithLogin(IDOf(desc), kQZTestServerAdminLogin,
                                          QZPasswordDigest(kQZTestServerDefaultPassword)));
    const IQZSiteConnectionPtr site = manager->GetPrimarySiteConnection();
    ASSERT_TRUE(site);
    const IQZVideoMonitoringPtr engine = GetVideoMonitoring();
    std::vector<std::unique_ptr<ReceivedFrames>> received;
    std::vector<IQZVideoStreamPtr> streams;
    for (const int32_t n : {1, 2}) {
        received.push_back(std::make_unique<ReceivedFrames>());
        streams.push_back(engine->SubscribeStream(site->GetSiteID(), TestCameraID(n), 0.5, 0, 0,
                                                  received.back()->Handler(), false, false));
    }
    for (auto& frames : received)
        ASSERT_TRUE(qztest::WaitServing([&] { return ImageCount(*frames) >= 3; }));

    std::atomic<int> attempts{0};
    const int64_t subscription = CommunicationManager->SubscribeConnectionEvent(
        [&](const TQZConnectionPtr&, int event, uint8_t status) {
            if (event == ceStatusChanged && status == csConnecting) ++attempts;
        });
    const int32_t poolBefore = SystemThreadPool().ThreadCount();
    program->Kill();
    int32_t poolMax = poolBefore;
    qztest::WaitServing(
        [&] {
            poolMax = std::max(poolMax, SystemThreadPool().ThreadCount());
            return false;
        },
        3000);
    // Up to four servers (the second site's too, where the client reached it) at 0, about 1 and about 3 s.
    EXPECT_LE(attempts.load(), 4 * 3 + 2) << "a handful, not thousands";
    EXPECT_LE(poolMax, poolBefore + 16) << "pool threads do not pile up";

    // While the server was down another program's outgoing connection may have taken one of its ports for a
    // moment: the restart is tried again until the ports are free, as an operator would.
    qztest::WaitRunning(
        [&] {
            program = std::make_unique<ServerProgram>(args);
            if (program->Port == port) return true;
            program.reset();
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, qztest::kHangGuardMs);
    ASSERT_TRUE(program);
    ASSERT_EQ(port, program->Port);
    std::vector<size_t> before;
    for (auto& frames : received)
        before.push_back(ImageCount(*frames));
    for (size_t i = 0; i < received.size(); ++i)
        ASSERT_TRUE(qztest::WaitServing([&] { return ImageCount(*received[i]) >= before[i] + 3; }))
            << "stream " << i;
    EXPECT_TRUE(site->IsConnected());
    CommunicationManager->UnsubscribeConnectionEvent(subscription);
    for (const auto& stream : streams)
        engine->UnsubscribeStream(stream);
}

} // namespace QZClientSites_test
