// The client program: the foundation's start, then its modules started, the message loop, the modules
// stopped.
#include <QApplication>

#include <string>
#include <vector>

#include "client/QZClientModules.h"
#include "client/QZWalkHook.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZApplicationCursor.h"
#include "foundation/qt/QZDesktopSession.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"

int main(int argc, char** argv) {
    ClientProgramInit(QZ_CLIENT_VERSION);
    QApplication application(argc, argv);
    InstallWalkHookIfAsked(); // the program-level test's hook (tests/walk/); nothing without QZ_WALK_HOOK
    TQZPowerEventSource powerEvents;
    TQZApplicationCursor cursor; // the hour glass of long calls and loads
    IQZClientServices services;  // the shell's start steps as they are; the modules add their own
    // The modules the program is made of (client/QZClientModules.cpp); the registry starts them in the order
    // their requirements give (docs/ARCHITECTURE.md, "Modules") and stops them in reverse.
    TQZModuleRegistry modules;
    TQZShellModule& shell =
        AddClientModules(modules, services, std::vector<std::string>(argv + 1, argv + argc));
    const int exitCode = RunClientProgram(modules, [&] {
        ClientProgramShow(shell.Form());
        return application.exec();
    });
    QZFoundationDone(); // also after a failed start
    return exitCode;
}
