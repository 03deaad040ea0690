#pragma once
// The walk's hold on the running client: the hook's commands and answers over the client's standard input
// and output (client/QZWalkHook.h), the events it announces, and the real pointer and keyboard of the X
// server through xdotool.
#include <QImage>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

#include "tests/walk/WalkProcesses.h"

namespace walk {

using namespace std::chrono_literals;

// A rectangle on the screen as the hook reports it.
struct TSpot {
    int X = 0, Y = 0, W = 0, H = 0;
    bool Enabled = false;
    bool Checked = false;
    int CX() const { return X + W / 2; }
    int CY() const { return Y + H / 2; }
};

class TWalkClient {
  public:
    TWalkClient() = default;
    TWalkClient(const TWalkClient&) = delete;
    ~TWalkClient() { Stop(); }

    // Starts the program; after Stop, a program started again is asked and heard afresh (the events
    // announced so far stay).
    void Start(const std::vector<std::string>& argv, const TEnv& env, const std::string& logPath) {
        m_log = logPath;
        {
            std::lock_guard guard(m_lock);
            m_status.reset();
            m_ended = false;
            m_asked = m_answerCount = 0;
        }
        // A command written to a client that died must fail that step, not kill the walk (and leave its test
        // server and X server running) with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        m_child = Spawn(argv, env, logPath, true, true);
        m_reader = std::thread([this] { ReadOutput(); });
    }
    void Stop() {
        if (Ended()) m_child.Pid = -1; // reaped: its number may be another process's by now
        walk::Stop(m_child);
        if (m_reader.joinable()) m_reader.join();
        if (m_child.StdoutFd >= 0) ::close(m_child.StdoutFd);
        m_child.StdoutFd = -1;
    }
    bool Alive() { return !Ended() && Running(m_child.Pid); }
    // The program's end as waitpid reports it, kept once it has ended; nothing while it runs.
    std::optional<int> Ended() {
        if (!m_status && m_child.Pid > 0) {
            int status = 0;
            if (::waitpid(m_child.Pid, &status, WNOHANG) == m_child.Pid) m_status = status;
        }
        return m_status;
    }
    // A signal to the program alone (not its group).
    void Signal(int signal) {
        if (m_child.Pid > 0 && !Ended()) ::kill(m_child.Pid, signal);
    }

    // One command, its answer ("ok ..." or "err ..."); nothing when the program ended before it answered or
    // did not answer within the hang guard's bound (a busy program answers late, never wrongly).
    std::optional<std::string>
    Ask(const std::string& command,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(qztest::kHangGuardMs)) {
        std::unique_lock lock(m_lock);
        const std::string line = command + "\n";
        if (m_child.StdinFd < 0 || ::write(m_child.StdinFd, line.data(), line.size()) != ssize_t(line.size()))
            return std::nullopt;
        const uint64_t mine = ++m_asked;
        if (!m_answered.wait_for(lock, timeout, [&] { return m_answerCount >= mine || m_ended; }))
            return std::nullopt;
        if (m_answerCount < mine) return std::nullopt; // the program ended: no answer, not the last one again
        return m_lastAnswer;
    }

    std::optional<TSpot> Find(const std::string& kind, const std::string& what, int n = 0) {
        const auto answer = Ask("find\t" + kind + "\t" + what + "\t" + std::to_string(n));
        if (!answer || answer->rfind("ok ", 0) != 0) return std::nullopt;
        TSpot spot;
        int enabled = 0, checked = 0;
        std::istringstream in(answer->substr(3));
        if (!(in >> spot.X >> spot.Y >> spot.W >> spot.H >> enabled >> checked)) return std::nullopt;
        spot.Enabled = enabled != 0;
        spot.Checked = checked != 0;
        return spot;
    }
    // The text after "ok " of a read, texts or modal command; nothing on an error.
    std::optional<std::string> Text(const std::string& command) {
        const auto answer = Ask(command);
        if (!answer || answer->rfind("ok", 0) != 0) return std::nullopt;
        return answer->size() > 3 ? answer->substr(3) : std::string();
    }

    // Message boxes and windows announced since the start, in order.
    std::vector<std::string> Events() {
        std::lock_guard guard(m_lock);
        return m_events;
    }

  private:
    void ReadOutput() {
        std::string pending;
        char buffer[4096];
        std::ofstream log(m_log + ".stdout", std::ios::app);
        for (;;) {
            const ssize_t n = ::read(m_child.StdoutFd, buffer, sizeof(buffer));
            if (n <= 0) break;
            pending.append(buffer, size_t(n));
            for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::lock_guard guard(m_lock);
                if (line.rfind("@walk ", 0) == 0) {
                    m_lastAnswer = line.substr(6);
                    ++m_answerCount;
                    m_answered.notify_all();
                } else if (line.rfind("@walk-event ", 0) == 0) {
                    m_events.push_back(line.substr(12));
                    log << line << '\n';
                } else {
                    log << line << '\n';
                }
            }
        }
        std::lock_guard guard(m_lock);
        m_ended = true; // nobody answers any more
        m_answered.notify_all();
    }

    TChild m_child;
    std::optional<int> m_status;
    std::string m_log;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_answered;
    uint64_t m_asked = 0;
    uint64_t m_answerCount = 0;
    bool m_ended = false;
    std::string m_lastAnswer;
    std::vector<std::string> m_events;
};

} // namespace walk
