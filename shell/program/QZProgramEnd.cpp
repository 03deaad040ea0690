#include "shell/program/QZProgramEnd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"

namespace {

constexpr int kProgramEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Armed from the modules' start to their stop.
std::atomic<bool> g_programEndArmed{false};
// The write end of the request pipe, for the signal handler.
std::atomic<int> g_programEndPipe{-1};

void EndProgramAtOnceIfArmed() {
    if (!g_programEndArmed.exchange(false)) return;
    DebugPrint("exit() was called while the program ran: the process ends at once");
    ::_exit(kQZEndedByExitCode);
}

// exit() destroys the calling thread's objects before any static one (C++ guarantees the order), so a guard
// of the UI thread's own ends the process while every table the other threads use still stands.
struct TQZUIThreadExitGuard {
    ~TQZUIThreadExitGuard() { EndProgramAtOnceIfArmed(); }
};
thread_local TQZUIThreadExitGuard t_uiThreadExitGuard;

extern "C" void ProgramEndSignalHandler(int signal) {
    const int saved = errno;
    const int fd = g_programEndPipe.load();
    const unsigned char number = static_cast<unsigned char>(signal);
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

} // namespace

struct TQZProgramEnd::TState {
    int Pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> Requests;
    struct sigaction Previous[std::size(kProgramEndSignals)] = {};
    bool Installed[std::size(kProgramEndSignals)] = {};
};

TQZProgramEnd::TQZProgramEnd() : m_state(std::make_unique<TState>()) {
    // Made on this thread now, so that its end runs first when exit() is called here.
    [[maybe_unused]] TQZUIThreadExitGuard& guard = t_uiThreadExitGuard;
    // For an exit() on another thread; registered once, it does nothing while disarmed.
    static const bool exitHandlerSet = std::atexit(EndProgramAtOnceIfArmed) == 0;
    if (!exitHandlerSet) DebugPrint("Cannot register the program's exit handler");
    g_programEndArmed = true;

    if (::pipe2(m_state->Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        DebugPrint(Format("Cannot make the program's end request pipe (%d)", {int32_t(errno)}));
        return;
    }
    const int readEnd = m_state->Pipe[0];
    m_state->Requests = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(m_state->Requests.get(), &QSocketNotifier::activated, [readEnd] {
        unsigned char number = 0;
        while (::read(readEnd, &number, 1) == 1) {
        }
        DebugPrint(Format("Signal %d: the program ends", {int32_t(number)}));
        // Every event loop ends (a modal window's too), and the modules stop after the message loop.
        QCoreApplication::exit(0);
    });
    g_programEndPipe = m_state->Pipe[1];
    struct sigaction action = {};
    action.sa_handler = ProgramEndSignalHandler;
    sigemptyset(&action.sa_mask);
    // A second request finds the signal's own action: the end that hangs can still be forced.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (size_t i = 0; i < std::size(kProgramEndSignals); ++i) {
        struct sigaction& previous = m_state->Previous[i];
        if (::sigaction(kProgramEndSignals[i], nullptr, &previous) != 0) continue;
        // A signal the program was started to ignore (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        m_state->Installed[i] = ::sigaction(kProgramEndSignals[i], &action, nullptr) == 0;
    }
}

TQZProgramEnd::~TQZProgramEnd() {
    for (size_t i = 0; i < std::size(kProgramEndSignals); ++i)
        if (m_state->Installed[i]) ::sigaction(kProgramEndSignals[i], &m_state->Previous[i], nullptr);
    g_programEndPipe = -1;
    m_state->Requests.reset();
    for (int fd : m_state->Pipe)
        if (fd >= 0) ::close(fd);
    g_programEndArmed = false;
}
