#include "shell/program/QZClientMain.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>

#include <bitset>
#include <filesystem>
#include <functional>

#include "comm/QZCommunication.h"
#include "comm/QZConfigStorage.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZClientExceptionHandler.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientSites.h"
#include "shell/program/QZCommonMain.h"
#include "shell/monitor/QZMonitorModule.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientMulticast.h"
#include "sitecomponents/QZClientNotify.h"
#include "sitecomponents/QZClientPTZController.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZEventMonitoring.h"
#include "sitecomponents/QZSiteComponents.h"
#include "sitecomponents/QZStreamReader.h"
#include "uikit/QZClientConnectionManager.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZVideoCardValidation.h"

bool MonitoringAllowed = false;
int32_t HideCameraLost = 0;

std::string ProgramIniFileName(const std::string& programPath) {
    return std::filesystem::path(programPath).replace_extension(".ini").string();
}

void LoadIniFile(const std::string& iniFileName) {
    HideCameraLost = 0;
    std::error_code error;
    if (!std::filesystem::exists(iniFileName, error)) return;
    QSettings ini(QString::fromStdString(iniFileName), QSettings::IniFormat);
    bool ok = false;
    const int value = ini.value("VideoMonitoring/HideCameraLost", 0).toInt(&ok);
    HideCameraLost = ok ? value : 0;
}

// ---------------------------------------------------------------------------------------------------
// The steps that exist today.

void IQZClientServices::ClientExceptionHandlerInit() {
    ::ClientExceptionHandlerInit();
}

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
    MonitoringAllowed = ::InitDirectX();
}

void IQZClientServices::LoadIniFile() {
    ::LoadIniFile(ProgramIniFileName(QCoreApplication::applicationFilePath().toStdString()));
}

void IQZClientServices::CreateCommunicationManager() {
    // The system holds the program's timer queue for its keep-alives as long as one of its readers runs.
    ::CreateCommunicationManager(GlobalDelayedProcessThread());
}

void IQZClientServices::CreateClientConnectionManager() {
    RegisterSiteComponents();
    m_connectionManagerOwner = ::CreateClientConnectionManager();
    const std::shared_ptr<TQZConnectionManager> manager = m_connectionManagerOwner->Manager();
    manager->SetPumpHook(ServeQueuedCalls);
    const std::weak_ptr<TQZConnectionManager> weak = manager;
    SetPTZServerComponentProc([weak](const TGUID& siteID, const TGUID& serverID,
                                     const std::string& componentID, const std::string& procName,
                                     const IQZDataPtr& data, int32_t timeout) {
        const std::shared_ptr<TQZConnectionManager> current = weak.lock();
        if (!current) throw EQZConnectionManager("No connection manager.");
        return current->CallServerComponentProc(siteID, serverID, componentID, procName, data, timeout);
    });
    SetPrimarySiteConnectionSource(FrameSiteConnectionProvider([weak]() -> IQZSiteConnectionPtr {
        const std::shared_ptr<TQZConnectionManager> current = weak.lock();
        return current ? current->GetPrimarySiteConnection() : nullptr;
    }));
}

std::shared_ptr<TQZConnectionManager> IQZClientServices::ConnectionManager() const {
    return m_connectionManagerOwner ? m_connectionManagerOwner->Manager() : GetConnectionManager();
}

void IQZClientServices::InitClientMulticast() {
    ::InitClientMulticast();
}

void IQZClientServices::InitClientNotify() {
    ::InitClientNotify();
}

void IQZClientServices::InitClientMonitorModule() {
    ::InitClientMonitorModule();
}

void IQZClientServices::DoneClientMonitorModule() {
    ::DoneClientMonitorModule();
}

void IQZClientServices::InitStreamReader() {
    SetStreamReaderServerSessionProc(ClientServerSessionProc(ConnectionManager()));
    ::InitStreamReader();
}

void IQZClientServices::StartVideoMonitoring() {
    StartClientVideoMonitoring(std::make_shared<TQZClientVideoMonitoringSites>(ConnectionManager()),
                               UIThreadPoster());
}

void IQZClientServices::StartEventMonitoring() {
    auto monitoring =
        std::make_shared<TQZClientEventMonitoring>(ClientEventMonitoringLinks(ConnectionManager()));
    monitoring->Start();
    SetClientEventMonitoring(monitoring);
}

void IQZClientServices::StopStreamReader() {
    ::StopStreamReader();
}

void IQZClientServices::StopVideoMonitoring() {
    StopClientVideoMonitoring();
}

void IQZClientServices::StopEventMonitoring() {
    // Released whatever Stop does; the last reference ends both of its threads.
    const IQZEventMonitoringPtr monitoring = ClientEventMonitoring();
    SetClientEventMonitoring(nullptr);
    if (!monitoring) return;
    if (const auto events = std::dynamic_pointer_cast<TQZEventMonitoring>(monitoring))
        events->SetAppTerminating(true);
    monitoring->Stop();
}

void IQZClientServices::DoneStreamReader() {
    ::DoneStreamReader();
    SetStreamReaderServerSessionProc(nullptr);
}

void IQZClientServices::InitClientCameraMgr() {
    ::InitClientCameraMgr();
}

void IQZClientServices::DoneClientCameraMgr() {
    ::DoneClientCameraMgr();
}

void IQZClientServices::DoneClientNotify() {
    ::DoneClientNotify();
}

void IQZClientServices::StopCommunicationManager() {
    if (CommunicationManager) CommunicationManager->Stop();
}

void IQZClientServices::DoneMainForm(TMainForm* form) {
    if (form) form->DoneMainForm();
}

void IQZClientServices::DoneClientMulticast() {
    ::DoneClientMulticast();
}

void IQZClientServices::ReleaseClientConnectionManager() {
    SetPrimarySiteConnectionSource(nullptr);
    SetPTZServerComponentProc(nullptr);
    // The owner's end waits for the manager's work, disconnects every site and takes it out.
    m_connectionManagerOwner.reset();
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

void IQZClientServices::FinalizeMessages() {
    ::FinalizeMessages();
}

// ---------------------------------------------------------------------------------------------------

void SetApplicationTerminating(bool terminating) {
    QZApplicationTerminating = terminating;
    SetStreamReaderAppTerminating(terminating);
}

namespace {

// What a start-up step brings up, named by the shut-down steps that take it down again.
enum TQZClientPart : size_t {
    cpExceptionHandler,
    cpMessages,
    cpCommon,
    cpLocalStorages,
    cpDirectX,
    cpCommunicationManager,
    cpMainForm, // the window's own start (its deferred start), which ClientInit never runs
    cpClientConnectionManager,
    cpClientMulticast,
    cpClientNotify,
    cpClientMonitorModule,
    cpStreamReader,
    cpVideoMonitoring,
    cpEventMonitoring,
    cpClientCameraMgr,
    cpClientPlaybackMgr,
    cpPartCount
};
using TQZClientParts = std::bitset<cpPartCount>;

// ClientDone's steps in their order, each guarded; only those whose part is up run.
void RunClientDoneSteps(IQZClientServices& services, TMainForm* form, const TQZClientParts& up) {
    struct TStep {
        TQZClientPart Part;
        const char* Prefix;
        std::function<void()> Run;
    };
    const TStep steps[] = {
        {cpCommunicationManager,
         "Cannot stop CommunicationManager: ", [&] { services.StopCommunicationManager(); }},
        {cpMainForm, "Cannot terminate MainForm: ", [&] { services.DoneMainForm(form); }},
        {cpStreamReader, "Cannot stop StreamReader: ", [&] { services.StopStreamReader(); }},
        {cpVideoMonitoring, "Cannot stop VideoMonitoring: ", [&] { services.StopVideoMonitoring(); }},
        {cpEventMonitoring, "Cannot stop EventMonitoring: ", [&] { services.StopEventMonitoring(); }},
        {cpStreamReader, "Cannot terminate StreamReader: ", [&] { services.DoneStreamReader(); }},
        {cpClientPlaybackMgr,
         "Cannot terminate ClientPlaybackMgr: ", [&] { services.DoneClientPlaybackMgr(); }},
        {cpClientCameraMgr, "Cannot terminate ClientCameraMgr: ", [&] { services.DoneClientCameraMgr(); }},
        {cpClientMonitorModule,
         "Cannot terminate ClientMonitorModule: ", [&] { services.DoneClientMonitorModule(); }},
        {cpClientNotify, "Cannot terminate ClientNofify: ", [&] { services.DoneClientNotify(); }},
        {cpClientMulticast, "Cannot terminate ClientMulticast: ", [&] { services.DoneClientMulticast(); }},
        {cpClientConnectionManager,
         "Cannot terminate ClientConnectionManager: ", [&] { services.ReleaseClientConnectionManager(); }},
        {cpCommunicationManager,
         "Cannot terminate CommunicationManager: ", [&] { services.FreeCommunicationManager(); }},
        {cpLocalStorages, "Cannot terminate LocalStorages: ", [&] { services.DoneLocalStorages(); }},
        {cpExceptionHandler,
         "Cannot terminate ExceptionHandler: ", [&] { services.ClientExceptionHandlerDone(); }},
        {cpCommon, "Cannot terminate Common: ", [&] { services.CommonDone(); }},
        {cpDirectX, "Cannot finalize DirectX: ", [&] { services.FinalizeDirectX(); }},
    };
    for (const TStep& step : steps) {
        if (!up[step.Part]) continue;
        try {
            step.Run();
        } catch (const std::exception& e) {
            DebugPrintException(step.Prefix, e);
        } catch (...) {
            DebugPrint(std::string(step.Prefix) + "unknown exception");
        }
    }
    if (up[cpMessages]) services.DoneMessages();
}

} // namespace

bool ClientInit(IQZClientServices& services, TMainForm* form) {
    // A step counts as up from the moment it begins: a step that fails half-way is taken down with the
    // steps before it (each shut-down step frees what exists and passes over what does not).
    TQZClientParts up;
    const auto begin = [&up](TQZClientPart part) { up.set(part); };
    try {
        begin(cpExceptionHandler);
        services.ClientExceptionHandlerInit();
        services.ApplyBranding(form);
        begin(cpMessages);
        services.InitMessages();
        begin(cpCommon);
        services.CommonInit();
        begin(cpLocalStorages);
        services.InitLocalStorages();
        begin(cpDirectX);
        services.InitDirectX();
        services.LoadIniFile();
        begin(cpCommunicationManager);
        services.CreateCommunicationManager();
        DebugPrint("Creating ClientConnectionManager...");
        begin(cpClientConnectionManager);
        services.CreateClientConnectionManager();
        begin(cpClientMulticast);
        services.InitClientMulticast();
        begin(cpClientNotify);
        services.InitClientNotify();
        begin(cpClientMonitorModule);
        services.InitClientMonitorModule();
        begin(cpStreamReader);
        services.InitStreamReader();
        begin(cpVideoMonitoring);
        services.StartVideoMonitoring();
        begin(cpEventMonitoring);
        services.StartEventMonitoring();
        begin(cpClientCameraMgr);
        services.InitClientCameraMgr();
        begin(cpClientPlaybackMgr);
        services.InitClientPlaybackMgr(form ? form->GetTimeLine() : nullptr,
                                       form ? form->GetMonthCalendar() : nullptr);
        return true;
    } catch (const std::exception& e) {
        // Shown while what the start brought up still stands (the messages, the exception handler); then
        // taken down in ClientDone's order as the program's end does, so that no thread of the start
        // outlives it.
        ShowException(e);
        const bool terminating = QZApplicationTerminating;
        SetApplicationTerminating();
        RunClientDoneSteps(services, nullptr, up);
        SetApplicationTerminating(terminating);
        return false;
    }
}

void ClientDone(IQZClientServices& services, TMainForm* form) {
    RunClientDoneSteps(services, form, TQZClientParts().set());
}
