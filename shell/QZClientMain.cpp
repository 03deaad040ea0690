/*
 * Brings the client program up and takes it down as two ordered lists of steps, run through a
 * services object so that each step is a call of its own. Most step bodies here forward to a
 * global function of the same name; a few add a null check, or store a result in the two globals
 * below. ClientInit runs its steps in a fixed order and gives up at the first standard exception.
 * ClientDone goes on past a failing step, logs it and continues with the next. ClientDone keeps no
 * record of how far the start came, so its steps also run after a partial start.
 */
#include "shell/QZClientMain.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>

#include <filesystem>
#include <functional>

#include "comm/QZCommunication.h"
#include "comm/QZConfigStorage.h"
#include "foundation/QZClientExceptionHandler.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "shell/MainFrm.h"
#include "shell/QZCommonMain.h"
#include "sitecomponents/QZClientMulticast.h"
#include "sitecomponents/QZStreamReader.h"
#include "uikit/QZDialogs.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZVideoCardValidation.h"

// Stays false until the InitDirectX step stores its result.
bool MonitoringAllowed = false;
int32_t HideCameraLost = 0;

// Swaps only the last extension and keeps the folder: "/opt/app/client.exe" gives
// "/opt/app/client.ini", and a name without an extension gets ".ini" appended.
std::string ProgramIniFileName(const std::string& programPath) {
    return std::filesystem::path(programPath).replace_extension(".ini").string();
}

// The value is reset first, so a missing file leaves 0 and not the value of an earlier load.
void LoadIniFile(const std::string& iniFileName) {
    HideCameraLost = 0;
    // With an error code, exists reports a failed lookup as false instead of throwing, so an
    // unreadable path counts as a missing file.
    std::error_code error;
    if (!std::filesystem::exists(iniFileName, error)) return;
    QSettings ini(QString::fromStdString(iniFileName), QSettings::IniFormat);
    bool ok = false;
    // The part before the slash is the ini section, [VideoMonitoring]. Text that is not a whole
    // number clears ok and gives 0; any other integer, negative ones included, is taken as it is.
    const int value = ini.value("VideoMonitoring/HideCameraLost", 0).toInt(&ok);
    HideCameraLost = ok ? value : 0;
}

// ---------------------------------------------------------------------------------------------------
// The steps that exist today.

void IQZClientServices::ClientExceptionHandlerInit() {
    ::ClientExceptionHandlerInit();
}

// Without a form only the application's display name is set. A missing icon becomes an empty
// QIcon, so the pointer is never dereferenced when null.
void IQZClientServices::ApplyBranding(TMainForm* form) {
    TQZClientOEMHandler* branding = QZClientOEMHandler();
    std::string caption;
    branding->GetText("ClientCaption", caption);
    if (form) {
        const QIcon* icon = branding->GetIcon("CompanyIcon");
        form->setWindowIcon(icon ? *icon : QIcon());
        form->setWindowTitle(QString::fromStdString(caption));
        QApplication::setWindowIcon(form->windowIcon());
    }
    QApplication::setApplicationDisplayName(QString::fromStdString(caption));
}

// The leading :: matters in these forwarders: without it the name would find this member again,
// and the call would recurse without end.
void IQZClientServices::InitMessages() {
    ::InitMessages();
}

void IQZClientServices::CommonInit() {
    ::CommonInit(akClient);
}

void IQZClientServices::InitLocalStorages() {
    ::InitLocalStorages(true, true);
}

void IQZClientServices::InitDirectX() {
    // A false result does not stop the start; ClientInit goes on and the result is only kept in
    // the global.
    MonitoringAllowed = ::InitDirectX();
}

// Qt knows the program's path only once the application object exists, so that must be created
// before ClientInit runs.
void IQZClientServices::LoadIniFile() {
    ::LoadIniFile(ProgramIniFileName(QCoreApplication::applicationFilePath().toStdString()));
}

void IQZClientServices::CreateCommunicationManager() {
    ::CreateCommunicationManager();
}

void IQZClientServices::InitClientMulticast() {
    ::InitClientMulticast();
}

void IQZClientServices::InitStreamReader() {
    ::InitStreamReader();
}

void IQZClientServices::StopStreamReader() {
    ::StopStreamReader();
}

void IQZClientServices::DoneStreamReader() {
    ::DoneStreamReader();
}

void IQZClientServices::StopCommunicationManager() {
    // The manager may be null here, for instance when ClientInit failed before the step that
    // creates it.
    if (CommunicationManager) CommunicationManager->Stop();
}

void IQZClientServices::DoneMainForm(TMainForm* form) {
    if (form) form->DoneMainForm();
}

void IQZClientServices::DoneClientMulticast() {
    ::DoneClientMulticast();
}

void IQZClientServices::FreeCommunicationManager() {
    DestroyCommunicationManager();
}

void IQZClientServices::DoneLocalStorages() {
    ::DoneLocalStorages();
}

void IQZClientServices::ClientExceptionHandlerDone() {
    ::ClientExceptionHandlerDone();
}

void IQZClientServices::CommonDone() {
    ::CommonDone();
}

void IQZClientServices::FinalizeDirectX() {
    ::FinalizeDirectX();
}

void IQZClientServices::DoneMessages() {
    ::DoneMessages();
}

// ---------------------------------------------------------------------------------------------------

bool ClientInit(IQZClientServices& services, TMainForm* form) {
    // A standard exception skips all later steps and returns false; the finished steps are not
    // undone here, that is left to ClientDone.
    try {
        services.ClientExceptionHandlerInit();
        services.ApplyBranding(form);
        services.InitMessages();
        services.CommonInit();
        services.InitLocalStorages();
        services.InitDirectX();
        // Runs before StartVideoMonitoring, so HideCameraLost already has its configured value
        // when monitoring starts.
        services.LoadIniFile();
        services.CreateCommunicationManager();
        DebugPrint("Creating ClientConnectionManager...");
        services.CreateClientConnectionManager();
        services.InitClientMulticast();
        services.InitClientNotify();
        services.InitClientMonitorModule();
        services.InitStreamReader();
        services.StartVideoMonitoring();
        services.StartEventMonitoring();
        services.InitClientCameraMgr();
        // Without a form the playback manager step gets two null pointers.
        services.InitClientPlaybackMgr(form ? form->GetTimeLine() : nullptr,
                                       form ? form->GetMonthCalendar() : nullptr);
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

void ClientDone(IQZClientServices& services, TMainForm* form) {
    using TStep = std::pair<const char*, std::function<void()>>;
    // The order is not a plain reversal of the start: communication is stopped first, but its
    // manager is freed only after the connection manager and multicast are gone. The stream reader
    // is likewise stopped early and ended later, after video and event monitoring have stopped.
    // The lambdas capture by reference, which holds because they run before this function returns.
    const TStep steps[] = {
        {"Cannot stop CommunicationManager: ", [&] { services.StopCommunicationManager(); }},
        {"Cannot terminate MainForm: ", [&] { services.DoneMainForm(form); }},
        {"Cannot stop StreamReader: ", [&] { services.StopStreamReader(); }},
        {"Cannot stop VideoMonitoring: ", [&] { services.StopVideoMonitoring(); }},
        {"Cannot stop EventMonitoring: ", [&] { services.StopEventMonitoring(); }},
        {"Cannot terminate StreamReader: ", [&] { services.DoneStreamReader(); }},
        {"Cannot terminate ClientPlaybackMgr: ", [&] { services.DoneClientPlaybackMgr(); }},
        {"Cannot terminate ClientCameraMgr: ", [&] { services.DoneClientCameraMgr(); }},
        {"Cannot terminate ClientMonitorModule: ", [&] { services.DoneClientMonitorModule(); }},
        {"Cannot terminate ClientNofify: ", [&] { services.DoneClientNotify(); }},
        {"Cannot terminate ClientMulticast: ", [&] { services.DoneClientMulticast(); }},
        {"Cannot terminate ClientConnectionManager: ", [&] { services.ReleaseClientConnectionManager(); }},
        {"Cannot terminate CommunicationManager: ", [&] { services.FreeCommunicationManager(); }},
        {"Cannot terminate LocalStorages: ", [&] { services.DoneLocalStorages(); }},
        {"Cannot terminate ExceptionHandler: ", [&] { services.ClientExceptionHandlerDone(); }},
        {"Cannot terminate Common: ", [&] { services.CommonDone(); }},
        {"Cannot finalize DirectX: ", [&] { services.FinalizeDirectX(); }},
    };
    // Each step has its own try block, so if, say, StopStreamReader throws, StopVideoMonitoring
    // and the rest still run.
    for (const auto& [prefix, step] : steps) {
        try {
            step();
        } catch (const std::exception& e) {
            DebugPrintException(prefix, e);
        } catch (...) {
            // Catches what does not derive from std::exception, which would otherwise end the loop
            // and skip the remaining steps.
            DebugPrint(std::string(prefix) + "unknown exception");
        }
    }
    // Kept out of the table so that it comes after the last step's failure has been logged; an
    // exception from it goes on to the caller.
    services.DoneMessages();
}
