// The client program: unit start-up, the main window, ClientInit, the message loop, ClientDone.
#include <QApplication>

#include <string>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "playback/timeline/QZTimeLine.h"
#include "playback/export/QZExportVideoFrm.h"
#include "search/QZEventSearchPages.h"
#include "shell/QZClientMain.h"
#include "shell/QZClientProgram.h"
#include "sysconfig/QZControlCenterPages.h"

int main(int argc, char** argv) {
    ClientProgramInit(QZ_CLIENT_VERSION);
    QApplication application(argc, argv);
    TQZPowerEventSource powerEvents;
    IQZClientServices services;
    // The playback page's own time line in place of the shell's stand-in.
    InstallTimeLine();
    InstallVideoExport(); // the export dialogs of the displays
    // The alarm configuration's settings pages, by wire class name.
    RegisterAlarmFrames();
    // The System Configuration mode's control centre with its pages.
    InstallControlCenter();
    // The event search's pages in place of the Alarm Events stand-ins.
    InstallEventSearchPages();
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
    QZFoundationDone();
    return exitCode;
}
