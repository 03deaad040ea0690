// The client program: unit start-up, the main window, ClientInit, the message loop, ClientDone.
#include <QApplication>

#include <string>
#include <vector>

#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZApplicationCursor.h"
#include "foundation/qt/QZDesktopSession.h"
#include "playback/QZClientPlaybackLinks.h"
#include "shell/main/QZClientModules.h"
#include "shell/main/QZWalkHook.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"

namespace {

// The program's steps with the playback manager, which the shell's own services leave out.
class TQZClientProgramServices : public IQZClientServices {
  public:
    void InitClientPlaybackMgr(QWidget* timeLine, QWidget* monthCalendar) override {
        ClientPlaybackMgrStartStep(timeLine, monthCalendar);
    }
    void DoneClientPlaybackMgr() override { ClientPlaybackMgrDoneStep(); }
};

} // namespace

int main(int argc, char** argv) {
    ClientProgramInit(QZ_CLIENT_VERSION);
    QApplication application(argc, argv);
    InstallWalkHookIfAsked(); // the program-level test's hook (tests/walk/); nothing without QZ_WALK_HOOK
    TQZPowerEventSource powerEvents;
    TQZApplicationCursor cursor; // the hour glass of long calls and loads
    TQZClientProgramServices services;
    // The modules the program is made of; the registry starts them in the order their requirements give
    // (docs/ARCHITECTURE.md, "Modules") and stops them in reverse when main returns.
    TQZModuleRegistry modules;
    AddClientModules(modules); // shell/main/QZClientModules.cpp
    modules.Start();
    TMainForm* form = ClientProgramStart(services, std::vector<std::string>(argv + 1, argv + argc));
    if (!form) return 1;
    ClientProgramShow(form);
    int exitCode = 0;
    try {
        exitCode = application.exec();
    } catch (...) {
        ClientProgramEnd(services, form);
        throw;
    }
    ClientProgramEnd(services, form);
    modules.Stop(); // the modules' shutdowns while the foundation still runs
    QZFoundationDone();
    return exitCode;
}
