#pragma once
// The client program: the foundation's start before the application object, then the modules, the shell
// among them, started, the message loop, and the modules stopped. A test starts the client in its own
// process from the same modules.
//
//   ClientProgramInit(version);                 // before the application object
//   QApplication application(argc, argv);
//   TQZModuleRegistry modules;                  // the program's list, the "shell" module among them
//   const int exitCode = RunClientProgram(modules, [&] { ClientProgramShow(shell.Form()); return
//   application.exec(); }); QZFoundationDone();
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/program/QZModules.h"

class IQZClientServices;
class TMainForm;

// A ClientInit step failed; ClientInit showed why.
QZ_EXCEPTION_CLASS(EQZClientInitFailed, Exception)

// The foundation's Qt hooks and start, the version information and the first log line.
void ClientProgramInit(const std::string& version);

// The "shell" module (requires "analytics" and "devices": the shell's start needs the detector and device
// kinds). Its Install sets the application's names, the desktop's screen-saver switch, the dialogs' lost
// camera rule and the main window's components and services, each with its way back, and adds ClientInit's
// steps (ClientStartSteps) to the registry's start list; Started makes the main window (nothing of its start
// runs yet) and runs the start list, the steps the modules above added after its own, and raises
// EQZClientInitFailed when a step failed (every step begun was undone and the window is freed then);
// Shutdown marks the application terminating, runs ClientDone over the list, frees the window and releases
// what the start registered (motion-info classes, messages), so that a later start in the process begins
// afresh. The page modules require it.
class TQZShellModule : public IQZModule {
  public:
    TQZShellModule(IQZClientServices& services, std::vector<std::string> arguments);
    std::string Name() const override { return "shell"; }
    std::vector<std::string> Requires() const override { return {"analytics", "devices"}; }
    void Install(TQZModuleSlots& moduleSlots) override;
    void Started() override;
    void Shutdown() override;
    // The main window from Started until Shutdown; null before and after.
    TMainForm* Form() const { return m_form; }

  private:
    IQZClientServices& m_services;
    std::vector<std::string> m_arguments;
    std::shared_ptr<TQZStartSteps> m_steps; // the registry's start list, from Install to Shutdown
    TMainForm* m_form = nullptr;
};

// Maximised on the primary monitor (also where no window manager maximises it); the first show starts it.
void ClientProgramShow(TMainForm* form);

// Start, run, stop: starts the modules; when that fails, logs it with a dump (and shows it, unless ClientInit
// already did) and gives 1 with every module stopped. Else runs run (the message loop) and stops the modules,
// a failing shutdown logged with its module's name; gives run's exit code. An exception out of run stops the
// modules and goes on. From the start to the stop a TQZProgramEnd holds (shell/program/QZProgramEnd.h):
// SIGTERM, SIGINT or SIGHUP ends the message loop (the modules stop as after a close), and an exit() called
// meanwhile ends the process at once with kQZEndedByExitCode.
int RunClientProgram(TQZModuleRegistry& modules, const std::function<int()>& run);
