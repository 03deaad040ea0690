// The client program: unit start-up, the main window, ClientInit, the message loop, ClientDone.
#include <QApplication>

#include <string>
#include <vector>

#include "alarms/QZAlarmsModule.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZApplicationCursor.h"
#include "foundation/qt/QZDesktopSession.h"
#include "maps/QZMapsModule.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZPlaybackModule.h"
#include "search/QZSearchModule.h"
#include "shell/main/QZSearchMapsModule.h"
#include "shell/main/QZWalkHook.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"
#include "sysconfig/QZSysConfigModule.h"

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
    modules.Add(CreateTimeLineModule());   // the playback page's time line
    modules.Add(CreatePlaybackModule());   // recorded video: links, export, bandwidth, slide show
    modules.Add(CreateAlarmsModule());     // the alarm configuration's pages
    modules.Add(CreateSysConfigModule());  // the System Configuration mode's control centre
    modules.Add(CreateSearchModule());     // the event search's pages
    modules.Add(CreateMapsModule());       // the site maps
    modules.Add(CreateSearchMapsModule()); // the event search's maps, menu and playback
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
