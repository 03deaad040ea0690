// The walk's programs end with the walk, however it ends: a walk stopped by a time-out's SIGKILL runs no
// destructor, and its X server, window manager, test server and client must not stay behind.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/walk/WalkProcesses.h"

namespace {

bool Gone(pid_t pid) {
    // A grandchild that ended is reaped by whoever adopted it; until then it is a zombie.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A stand-in for the walk, in a process of its own: it starts a long program, tells its pid and waits to be
// killed. The caller kills it with SIGKILL and watches the program.
TEST(WalkProcessesTest, AProgramTheWalkStartedEndsWhenTheWalkIsKilled) {
    const auto scratch =
        std::filesystem::temp_directory_path() / ("walk-processes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t walk = ::fork();
    ASSERT_GE(walk, 0);
    if (walk == 0) {
        ::close(fds[0]);
        walk::TChild child = walk::Spawn({"sleep", "300"}, {}, (scratch / "sleep.log").string());
        const pid_t pid = child.Pid;
        (void)!::write(fds[1], &pid, sizeof(pid));
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    pid_t program = -1;
    ASSERT_EQ(::read(fds[0], &program, sizeof(program)), ssize_t(sizeof(program)));
    ::close(fds[0]);
    ASSERT_GT(program, 0);
    EXPECT_FALSE(Gone(program)) << "the program runs while the walk does";
    EXPECT_EQ(::getpgid(program), program) << "in a process group of its own";

    ::kill(walk, SIGKILL);
    ::waitpid(walk, nullptr, 0);
    EXPECT_TRUE(qztest::WaitUntil([&] { return Gone(program); })) << "the program outlived the walk";
    if (!Gone(program)) ::kill(program, SIGKILL);
    std::filesystem::remove_all(scratch);
}

// A Stop ends the whole group the program started, and a program that cannot be found ends at once.
TEST(WalkProcessesTest, StopEndsTheProgramAndWhatItStartedAndAMissingProgramFailsItsRun) {
    const auto scratch = std::filesystem::temp_directory_path() / ("walk-stop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    const std::string log = (scratch / "sh.log").string();
    walk::TChild shell = walk::Spawn({"sh", "-c", "sleep 300 & echo $! >&2; wait"}, {}, log);
    ASSERT_GT(shell.Pid, 0);
    pid_t sleeper = -1;
    ASSERT_TRUE(qztest::WaitUntil([&] {
        sleeper = std::atoi(walk::ReadFile(log).c_str());
        return sleeper > 0;
    }));
    walk::Stop(shell);
    EXPECT_TRUE(qztest::WaitUntil([&] { return Gone(sleeper); })) << "the shell's sleep outlived Stop";
    if (!Gone(sleeper)) ::kill(sleeper, SIGKILL);

    const walk::TRun run = walk::Run({"no-such-program-of-the-walk"}, {}, scratch);
    EXPECT_EQ(run.Code, 127);
    std::filesystem::remove_all(scratch);
}

} // namespace
