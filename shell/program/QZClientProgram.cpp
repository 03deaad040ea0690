#include "shell/program/QZClientProgram.h"

#include <QApplication>
#include <QScreen>

#include <memory>

#include "analytics/QZMotionInfos.h"
#include "analytics/QZVideoMonitor.h"
#include "foundation/QZClientExceptionHandler.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "foundation/qt/QZWindow.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/display/QZShellDisplayManager.h"
#include "shell/layouts/QZLayoutComponents.h"
#include "shell/monitor/QZMonitorModuleFrame.h"
#include "shell/program/QZClientContext.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZProgramEnd.h"
#include "shell/program/QZShellServices.h"
#include "shell/window/MainFrm.h"
#include "shell/window/QZMainFrm.h"
#include "shell/window/QZShellPages.h"
#include "uikit/QZDialogs.h"

void ClientProgramInit(const std::string& version) {
    InstallFoundationQtHooks();
    QZFoundationInit();
    SetVersionInformation("Quorvane Video System Client", version);
    DebugPrint("########## CLIENT STARTED ##########");
}

// TQZShellModule

TQZShellModule::TQZShellModule(IQZClientServices& services, std::vector<std::string> arguments)
    : m_services(services), m_arguments(std::move(arguments)) {}

void TQZShellModule::Install(TQZModuleSlots& moduleSlots) {
    // A start after an earlier program's end in this process (a test's) begins unmarked.
    SetApplicationTerminating(false);
    QApplication::setApplicationName("Quorvane Client");
    QApplication::setApplicationDisplayName("Quorvane Client");
    SetSystemParametersBackend(std::make_shared<TQZDBusSystemParameters>("Quorvane Client"));
    // The dialogs' video controls follow the program's option on lost-camera texts.
    moduleSlots.Keep<TQZVideoMonitorHooks>(
        [] { return GetVideoMonitorHooks(); },
        [](TQZVideoMonitorHooks hooks) { SetVideoMonitorHooks(std::move(hooks)); });
    TQZVideoMonitorHooks videoHooks = GetVideoMonitorHooks();
    videoHooks.HideCameraLost = [context = std::weak_ptr(m_services.Context())] {
        const std::shared_ptr<TQZClientContext> program = context.lock();
        return program && program->HideCameraLost();
    };
    SetVideoMonitorHooks(std::move(videoHooks));
    // The main window's components and services.
    moduleSlots.UndoOnStop(InstallDragAndLayoutComponents());
    moduleSlots.UndoOnStop(InstallCameraTreeComponent());
    moduleSlots.UndoOnStop(InstallDisplayManagerComponent(m_services.Context()));
    moduleSlots.UndoOnStop(InstallMainFrameComponent());
    moduleSlots.UndoOnStop(
        InstallMonitorModuleComponent([context = std::weak_ptr(m_services.Context())]() -> TQZMonitorModule* {
            const std::shared_ptr<TQZClientContext> program = context.lock();
            return program ? program->MonitorModule() : nullptr;
        }));
    moduleSlots.UndoOnStop(InstallAlarmEventsAndSystemPages());
    moduleSlots.UndoOnStop(InstallShellServices());
    // ClientInit's steps open the start list; the modules above add theirs after them.
    m_steps = moduleSlots.StartSteps();
    for (TQZStartStep& step : ClientStartSteps(m_services))
        moduleSlots.AddStartStep(std::move(step));
}

void TQZShellModule::Started() {
    auto* form = new TMainForm(false, m_arguments);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!RunStartSteps(*m_steps, form)) {
        delete form;
        m_services.FinalizeMessages();
        throw EQZClientInitFailed("The client's start-up failed.");
    }
    form->MonitoringAllowed = m_services.Context()->MonitoringAllowed();
    m_form = form;
}

void TQZShellModule::Shutdown() {
    TMainForm* form = std::exchange(m_form, nullptr);
    if (!form) { // ClientInit failed: its steps were undone, nothing of it runs
        m_steps.reset();
        return;
    }
    SetApplicationTerminating();
    StopStartSteps(*m_steps, m_services, form); // ClientDone over the start list
    m_steps.reset();
    delete form;
    // The kinds' tables go with the program; the "analytics" module puts the record factory back when it
    // stops.
    DoneMotionInfoClassLists();
    m_services.FinalizeMessages();
}

void ClientProgramShow(TMainForm* form) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) form->setGeometry(screen->availableGeometry());
    form->showMaximized();
}

namespace {

void StopModulesLogged(TQZModuleRegistry& modules) {
    try {
        modules.Stop();
    } catch (const std::exception& e) {
        // Each failing shutdown was logged with its module's name; every slot went back.
        DebugPrintException("Cannot stop the modules: ", e);
    }
}

} // namespace

int RunClientProgram(TQZModuleRegistry& modules, const std::function<int()>& run) {
    try {
        modules.Start();
    } catch (const EQZClientInitFailed&) {
        return 1; // ClientInit showed the failing step
    } catch (const std::exception& e) {
        ClientLogExceptionES(e, "the modules' start");
        ShowException(e);
        return 1;
    }
    // Until the modules have stopped, a request to end ends the message loop, and an exit() from a library
    // (the display gone) ends the process before anything static is destroyed under the modules' threads.
    const TQZProgramEnd end;
    int exitCode = 0;
    try {
        exitCode = run();
    } catch (...) {
        StopModulesLogged(modules);
        throw;
    }
    StopModulesLogged(modules);
    return exitCode;
}
