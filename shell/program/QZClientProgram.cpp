#include "shell/program/QZClientProgram.h"

#include <QApplication>
#include <QScreen>

#include <memory>

#include "analytics/QZMotionInfos.h"
#include "analytics/QZVideoMonitor.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "foundation/qt/QZWindow.h"
#include "shell/window/MainFrm.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/window/QZShellPages.h"
#include "shell/program/QZClientMain.h"
#include "shell/layouts/QZLayoutComponents.h"
#include "shell/window/QZMainFrm.h"
#include "shell/monitor/QZMonitorModuleFrame.h"
#include "shell/display/QZShellDisplayManager.h"
#include "shell/program/QZShellServices.h"
#include "sitecomponents/QZClientCameraMgr.h"

void ClientProgramInit(const std::string& version) {
    InstallFoundationQtHooks();
    QZFoundationInit();
    SetVersionInformation("Quorvane Video System Client", version);
    DebugPrint("########## CLIENT STARTED ##########");
}

TMainForm* ClientProgramStart(IQZClientServices& services, const std::vector<std::string>& arguments) {
    // A start after an earlier program's end in this process (a test's) begins unmarked.
    SetApplicationTerminating(false);
    QApplication::setApplicationName("Quorvane Client");
    QApplication::setApplicationDisplayName("Quorvane Client");
    SetSystemParametersBackend(std::make_shared<TQZDBusSystemParameters>("Quorvane Client"));
    // The dialogs' video controls follow the program's option on lost-camera texts.
    TQZVideoMonitorHooks videoHooks = GetVideoMonitorHooks();
    videoHooks.HideCameraLost = [] { return HideCameraLost != 0; };
    SetVideoMonitorHooks(std::move(videoHooks));
    InstallDragAndLayoutComponents();
    InstallCameraTreeComponent();
    InstallDisplayManagerComponent();
    InstallMainFrameComponent();
    InstallMonitorModuleComponent();
    InstallAlarmEventsAndSystemPages();
    InstallShellServices();
    auto* form = new TMainForm(false, arguments);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!ClientInit(services, form)) {
        delete form;
        services.FinalizeMessages();
        return nullptr;
    }
    form->MonitoringAllowed = MonitoringAllowed;
    return form;
}

void ClientProgramShow(TMainForm* form) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) form->setGeometry(screen->availableGeometry());
    form->showMaximized();
}

void ClientProgramEnd(IQZClientServices& services, TMainForm* form) {
    SetApplicationTerminating();
    ClientDone(services, form);
    delete form;
    SetClientCameraMgrHooks({});
    // The kinds' tables go with the program; the "analytics" module puts the record factory back when the
    // modules stop.
    DoneMotionInfoClassLists();
    services.FinalizeMessages();
}
