#pragma once
// The program's ends other than its main window closing, held by RunClientProgram from the modules' start to
// their stop:
// - A request to end (SIGTERM, SIGINT, SIGHUP) ends the message loop as closing the main window does, so the
//   modules stop in their order (the client's configuration saved, the connections to the servers closed). A
//   second request while that runs ends the process at once (the signal's own action).
// - exit() called while the modules run (Qt's display connection calls it on the UI thread when the X server
//   goes away; any library may) ends the process at once: the decoders, readers and connect threads still
//   running would otherwise meet destroyed tables or be joined by a destructor that waits for them forever.
//   Called on the UI thread, the end comes before a single static object is destroyed (the thread's own
//   objects go first); called on another thread, as soon as the exit handlers reach the program's. Nothing of
//   the window can be saved without a display; the process's end closes the connections to the servers. The
//   exit code is then kQZEndedByExitCode.
#include <memory>

// The exit code of a process ended by an exit() called while the modules ran.
constexpr int kQZEndedByExitCode = 1;

class TQZProgramEnd {
  public:
    TQZProgramEnd();
    ~TQZProgramEnd();
    TQZProgramEnd(const TQZProgramEnd&) = delete;
    TQZProgramEnd& operator=(const TQZProgramEnd&) = delete;

  private:
    struct TState;
    std::unique_ptr<TState> m_state;
};
