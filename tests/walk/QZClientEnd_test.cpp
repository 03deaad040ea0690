// The client's end when its X display goes away or it is asked to end. The test server and the client run
// under an X server of their own; the client logs in through its login dialog (the real pointer and keyboard,
// xdotool) and shows live pictures, or the export dialog over the recorded video. Then the X server is killed
// (a remote or X session that drops) or the client gets SIGTERM, and the client must end by itself through
// exit, never by a signal (no crash, no core) and never hanging; the wait for its end is bounded only by the
// hang guard.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>

#include "tests/walk/WalkClient.h"

namespace {

using namespace walk;
namespace fs = std::filesystem;

const std::string kBin = QZ_BINARY_DIR;

class ClientEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (walk::Run({"sh", "-c", std::string("command -v ") + tool}, {}, fs::temp_directory_path())
                    .Code != 0)
                GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_scratch = fs::path(QZ_CLIENT_END_OUTPUT_DIR) / test->name();
        fs::remove_all(m_scratch);
        fs::create_directories(m_scratch / "home");
        StartXServer();
        const std::string serverLog = (m_scratch / "testserver.log").string();
        m_server =
            Spawn({kBin + "/qz-testserver", "--port", "0", "--client-config", (m_scratch / "home").string()},
                  {}, serverLog);
        ASSERT_TRUE(Wait([&] {
            return ReadFile(serverLog).find("Client configuration:") != std::string::npos;
        })) << ReadFile(serverLog);
        TEnv env = m_x;
        env["QT_QPA_PLATFORM"] = "xcb";
        env["QZ_WALK_HOOK"] = "1";
        env["XDG_DATA_HOME"] = (m_scratch / "home").string();
        env["XDG_STATE_HOME"] = (m_scratch / "state").string();
        m_client.Start({kBin + "/QZClient"}, env, (m_scratch / "client.log").string());
    }
    void TearDown() override {
        m_client.Stop();
        Stop(m_server);
        Stop(m_xvfb);
    }

    void StartXServer() {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        m_xvfb = Spawn({"Xvfb", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset", "-displayfd",
                        std::to_string(fds[1])},
                       {}, (m_scratch / "xvfb.log").string(), false, false, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display: " << ReadFile(m_scratch / "xvfb.log");
        m_x = {{"DISPLAY", ":" + number}, {"XAUTHORITY", ""}};
        ASSERT_TRUE(Wait([&] { return Xdo({"getdisplaygeometry"}); })) << "the X server did not start";
    }
    // The X server gone at once, as when a remote session drops.
    void KillXServer() {
        ::kill(-m_xvfb.Pid, SIGKILL);
        ::waitpid(m_xvfb.Pid, nullptr, 0);
        m_xvfb.Pid = -1;
    }

    // A look every 100 ms until the state holds; the bound only guards against a hang.
    static bool Wait(const std::function<bool()>& done) {
        return qztest::WaitRunning(
            done, [] { std::this_thread::sleep_for(100ms); }, qztest::kHangGuardMs);
    }
    bool Xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return walk::Run(args, m_x, m_scratch).Code == 0;
    }
    std::optional<TSpot> WaitFind(const std::string& kind, const std::string& what, int n = 0) {
        std::optional<TSpot> spot;
        Wait([&] { return bool(spot = m_client.Find(kind, what, n)) || !m_client.Alive(); });
        return spot;
    }
    bool Click(int x, int y) {
        return Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    }
    bool Click(const std::optional<TSpot>& spot) { return spot && Click(spot->CX(), spot->CY()); }

    // The operator's login in the dialog the client opens at its start (the test server's description logs
    // in with its stored login: nothing to type unless the password field is open); true once the main
    // window shows the user.
    bool LogIn() {
        const std::optional<TSpot> password = WaitFind("name", "PasswordEdit");
        if (!password) return false;
        if (password->Enabled) {
            Click(password);
            Xdo({"type", "--delay", "20", "admin"});
        }
        Xdo({"key", "Return"});
        return WaitFind("name", "MainForm") && WaitFind("text", "admin");
    }
    // The Live page's panes show the site's cameras: the screen panel names a pane with a picture once one
    // has been decoded and drawn.
    bool LivePictures() {
        Wait([&] {
            return m_client.Text("status\tname\tScreenPanel").value_or("").find("pane ") !=
                       std::string::npos ||
                   !m_client.Alive();
        });
        return m_client.Alive();
    }
    // Playback, a range of the time line's channel (the recorded camera of the single pane), Export: the
    // export dialog opens over it.
    bool ExportDialog() {
        if (!Click(WaitFind("text", "Playback Mode"))) return false;
        // In the mode, with no wait for a server running (which drops the pointer's clicks).
        Wait([&] {
            const auto button = m_client.Find("text", "Playback Mode");
            return (button && button->Checked &&
                    m_client.Text("waiting") == std::optional<std::string>("0")) ||
                   !m_client.Alive();
        });
        const auto channel = WaitFind("name", "ChannelCheckBox");
        if (!channel) return false;
        const int x = channel->CX(), y = channel->Y + channel->H + 120;
        Click(x, y);
        Click(WaitFind("name", "ExportButton"));
        Click(x, y);
        Click(x, y + 20);
        return WaitFind("name", "ExportVideoForm").has_value();
    }

    // How the client ended (waitpid's status); nothing when it still ran at the hang guard's bound.
    std::optional<int> WaitClientEnd() {
        Wait([&] { return m_client.Ended().has_value(); });
        return m_client.Ended();
    }
    static std::string Describe(int status) {
        if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return std::string("signal ") + strsignal(WTERMSIG(status)) +
                   (WCOREDUMP(status) ? " (core)" : "");
        return "status " + std::to_string(status);
    }

    fs::path m_scratch;
    TEnv m_x;
    TChild m_xvfb, m_server;
    TWalkClient m_client;
};

TEST_F(ClientEnd, WithLivePicturesItEndsByItselfWhenItsXServerIsKilled) {
    ASSERT_TRUE(LogIn()) << ReadFile(m_scratch / "client.log");
    ASSERT_TRUE(LivePictures()) << "no live picture drawn";
    KillXServer();
    const std::optional<int> status = WaitClientEnd();
    ASSERT_TRUE(status) << "the client still runs without its display";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << Describe(*status) << "\n"
                                                                 << ReadFile(m_scratch / "client.log");
}

TEST_F(ClientEnd, WithTheExportDialogOpenItEndsByItselfWhenItsXServerIsKilled) {
    ASSERT_TRUE(LogIn()) << ReadFile(m_scratch / "client.log");
    ASSERT_TRUE(LivePictures()) << "no live picture drawn";
    ASSERT_TRUE(ExportDialog()) << "no export dialog";
    KillXServer();
    const std::optional<int> status = WaitClientEnd();
    ASSERT_TRUE(status) << "the client still runs without its display";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << Describe(*status) << "\n"
                                                                 << ReadFile(m_scratch / "client.log");
}

// Asked to end (as a session's end asks), the client ends as after closing its window: the modules stop in
// order and the message loop's code is the program's.
TEST_F(ClientEnd, WithLivePicturesSigtermEndsItAsClosingItsWindowDoes) {
    ASSERT_TRUE(LogIn()) << ReadFile(m_scratch / "client.log");
    ASSERT_TRUE(LivePictures()) << "no live picture drawn";
    m_client.Signal(SIGTERM);
    const std::optional<int> status = WaitClientEnd();
    ASSERT_TRUE(status) << "the client still runs after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Describe(*status) << "\n"
                                                                 << ReadFile(m_scratch / "client.log");
}

} // namespace
