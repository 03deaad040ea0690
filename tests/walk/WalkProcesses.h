#pragma once
// The processes of the walk: the X server, the window manager, the test server and the client, started with
// fork and exec (an argument vector, never a shell), and the small X tools the walk drives the screen with.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/QZTestWait.h"

extern char** environ;

namespace walk {

using TEnv = std::map<std::string, std::string>;

// The environment of this process with some variables replaced (an empty value removes one).
inline std::vector<std::string> Environment(const TEnv& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) env.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A started program. stdinFd/stdoutFd: the parent's ends of pipes when asked for, else -1.
struct TChild {
    pid_t Pid = -1;
    int StdinFd = -1;
    int StdoutFd = -1;
};

// Starts argv[0] found on PATH (or by path). Output goes to logPath (appended), or to a pipe with
// pipeStdout; with pipeStdin the child reads a pipe. extraFd is kept open in the child under its number.
// The child has its own process group, so that stopping it stops what it started, and it gets SIGTERM when
// the walk ends in any way (a time-out's SIGKILL included) before it stopped the child itself. Call it from
// the thread that lives as long as the walk: the child's end is tied to the thread that started it.
inline TChild Spawn(std::vector<std::string> argv, const TEnv& env, const std::string& logPath,
                    bool pipeStdin = false, bool pipeStdout = false, int extraFd = -1) {
    TChild child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return child;
    if (pipeStdout && ::pipe2(out, O_CLOEXEC) != 0) return child;
    // Everything the child needs is made before the fork: between fork and exec it calls only
    // async-signal-safe functions.
    std::vector<std::string> envTexts = Environment(env);
    std::vector<char*> envp = Pointers(envTexts);
    std::vector<char*> args = Pointers(argv);
    const char* log = logPath.c_str();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The walk may have died between the fork and the line above.
        if (::getppid() != parent) ::_exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(pipeStdin ? in[0] : null, STDIN_FILENO);
        const int err = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        ::dup2(pipeStdout ? out[1] : STDERR_FILENO, STDOUT_FILENO);
        for (int fd : {null, err})
            if (fd > STDERR_FILENO && fd != extraFd) ::close(fd);
        // Kept open across the exec (pipes made with O_CLOEXEC close by themselves).
        if (extraFd >= 0) ::fcntl(extraFd, F_SETFD, 0);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
        return child;
    }
    {
        // Also here, so that a Stop right after the start finds the group.
        ::setpgid(pid, pid);
        child.Pid = pid;
    }
    if (pipeStdin) {
        ::close(in[0]);
        child.StdinFd = in[1];
    }
    if (pipeStdout) {
        ::close(out[1]);
        child.StdoutFd = out[0];
    }
    return child;
}

inline bool Running(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Asks the program (and its group) to end, then forces it after a while. The while is a grace period, not a
// wait for a result: the program ends either way, and nothing the walk checks depends on its ending by
// itself.
inline void Stop(TChild& child) {
    if (child.StdinFd >= 0) ::close(child.StdinFd);
    child.StdinFd = -1;
    if (child.Pid > 0) {
        ::kill(-child.Pid, SIGTERM);
        qztest::WaitUntil([&] { return !Running(child.Pid); }, 5000);
        if (Running(child.Pid)) {
            ::kill(-child.Pid, SIGKILL);
            ::waitpid(child.Pid, nullptr, 0);
        }
    }
    child.Pid = -1;
}

// Runs a program to its end: its exit code (-1 when it could not run) and its output.
struct TRun {
    int Code = -1;
    std::string Output;
};

inline TRun Run(const std::vector<std::string>& argv, const TEnv& env, const std::filesystem::path& scratch) {
    const std::string log = (scratch / "run-output.txt").string();
    std::filesystem::remove(log);
    TChild child = Spawn(argv, env, log);
    TRun run;
    if (child.Pid <= 0) return run;
    int status = 0;
    ::waitpid(child.Pid, &status, 0);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.Output = text.str();
    return run;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace walk
