// The client program: unit start-up, the main window, ClientInit, the message loop, ClientDone.
#include <QApplication>
#include <QScreen>

#include <memory>
#include <string>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "foundation/qt/QZWindow.h"
#include "shell/MainFrm.h"
#include "shell/QZClientMain.h"
#include "shell/QZLayoutComponents.h"
#include "shell/QZShellServices.h"

int main(int argc, char** argv) {
    InstallFoundationQtHooks();
    QZFoundationInit();
    SetVersionInformation("Quorvane Video System Client", QZ_CLIENT_VERSION);
    DebugPrint("########## CLIENT STARTED ##########");

    QApplication application(argc, argv);
    QApplication::setApplicationName("Quorvane Client");
    QApplication::setApplicationDisplayName("Quorvane Client");
    SetSystemParametersBackend(std::make_shared<TQZDBusSystemParameters>("Quorvane Client"));
    TQZPowerEventSource powerEvents;
    InstallDragAndLayoutComponents();

    InstallShellServices();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto* form = new TMainForm(false, arguments);
    form->setAttribute(Qt::WA_DeleteOnClose, false);

    IQZClientServices services;
    if (!ClientInit(services, form)) {
        delete form;
        return 1;
    }
    form->MonitoringAllowed = MonitoringAllowed;
    // Maximised on the primary monitor (also where no window manager maximises it).
    if (QScreen* screen = QGuiApplication::primaryScreen()) form->setGeometry(screen->availableGeometry());
    form->showMaximized();
    int exitCode = 0;
    try {
        exitCode = application.exec();
    } catch (...) {
        SetApplicationTerminating();
        ClientDone(services, form);
        delete form;
        throw;
    }
    SetApplicationTerminating();
    ClientDone(services, form);
    delete form;
    QZFoundationDone();
    return exitCode;
}
