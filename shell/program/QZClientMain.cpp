/*
 * Brings the client up and takes it down from one table of steps. ClientStartSteps pairs each
 * start call with the calls that undo it; RunStartSteps runs the table in order and, on a failure,
 * undoes what was begun, newest first, while StopStartSteps sorts the same undo calls by their
 * Place for a normal end. The calls are methods of IQZClientServices, which mostly forward to free
 * functions and share the program context and the connection manager's owner. Monitoring and the
 * stream reader take the connection manager, so its step has to precede theirs.
 */
#include "shell/program/QZClientMain.h"

#include <QApplication>
#include <QIcon>
#include <QSettings>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "comm/QZCommunication.h"
#include "comm/QZConfigStorage.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZClientExceptionHandler.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientContext.h"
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
#include "uikit/QZServerWork.h"
#include "video/QZClientOEMHandler.h"
#include "video/QZDirectX.h"
#include "video/QZVideoCardValidation.h"

std::string ProgramIniFileName(const std::string& programPath) {
    return std::filesystem::path(programPath).replace_extension(".ini").string();
}

void LoadIniFile(const std::string& iniFileName, TQZClientContext& context) {
    // Set first, so that a missing file leaves zero and not the value of an earlier call.
    context.SetHideCameraLost(0);
    std::error_code error;
    // The overload with an error code does not throw for a path that cannot be examined; such a
    // path counts as missing.
    if (!std::filesystem::exists(iniFileName, error)) return;
    QSettings ini(QString::fromStdString(iniFileName), QSettings::IniFormat);
    bool ok = false;
    const int value = ini.value("VideoMonitoring/HideCameraLost", 0).toInt(&ok);
    // The number itself is kept: 2 stays 2. Text that is no number, such as yes, clears ok and
    // gives 0, as does a missing key through the default.
    context.SetHideCameraLost(ok ? value : 0);
}

// ---------------------------------------------------------------------------------------------------
// The steps that exist today.

IQZClientServices::IQZClientServices() : m_context(std::make_shared<TQZClientContext>()) {}

IQZClientServices::~IQZClientServices() = default;

// The leading :: picks the free function of the same name. Without it the method would call
// itself; the other forwarding methods below depend on it too.
void IQZClientServices::ClientExceptionHandlerInit() {
    ::ClientExceptionHandlerInit();
}

void IQZClientServices::ApplyBranding(TMainForm* form) {
    TQZClientOEMHandler* branding = QZClientOEMHandler();
    std::string caption;
    branding->GetText("ClientCaption", caption);
    // Without a form only the application's display name is set.
    if (form) {
        const QIcon* icon = branding->GetIcon("CompanyIcon");
        form->setWindowIcon(icon ? *icon : QIcon());
        form->setWindowTitle(QString::fromStdString(caption));
        // Also makes the icon the default for the application's other windows.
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
    // A false result does not fail the step: the start goes on, and the context merely tells the
    // display manager that live monitoring is not allowed.
    m_context->SetMonitoringAllowed(::InitDirectX());
}

void IQZClientServices::LoadIniFile() {
    ::LoadIniFile(ProgramIniFileName(QCoreApplication::applicationFilePath().toStdString()), *m_context);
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
    // The two callbacks below outlive this method. Holding a shared pointer in them would keep the
    // manager alive after ReleaseClientConnectionManager has dropped its owner.
    const std::weak_ptr<TQZConnectionManager> weak = manager;
    SetPTZServerComponentProc([weak](const TGUID& siteID, const TGUID& serverID,
                                     const std::string& componentID, const std::string& procName,
                                     const IQZDataPtr& data, int32_t timeout) {
        // The lock keeps the manager alive for the length of the call. Once it is gone this
        // callback throws, while the primary-site source below answers with null.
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
    // Before CreateClientConnectionManager has run, and again after the release, this falls back
    // to the manager that GetConnectionManager() knows.
    return m_connectionManagerOwner ? m_connectionManagerOwner->Manager() : GetConnectionManager();
}

void IQZClientServices::InitClientMulticast() {
    ::InitClientMulticast();
}

void IQZClientServices::InitClientNotify() {
    ::InitClientNotify();
}

void IQZClientServices::InitClientMonitorModule() {
    ::InitClientMonitorModule(m_context->MonitorModuleOwner);
}

void IQZClientServices::DoneClientMonitorModule() {
    ::DoneClientMonitorModule(m_context->MonitorModuleOwner);
}

void IQZClientServices::InitStreamReader() {
    // Set before the reader is initialised, so that the reader finds its way to a server session
    // from the start. DoneStreamReader clears it in the opposite order.
    SetStreamReaderServerSessionProc(ClientServerSessionProc(ConnectionManager()));
    ::InitStreamReader();
}

void IQZClientServices::StartVideoMonitoring() {
    // The sites object receives the connection manager of this moment, so
    // CreateClientConnectionManager must have run before.
    StartClientVideoMonitoring(std::make_shared<TQZClientVideoMonitoringSites>(ConnectionManager()),
                               UIThreadPoster());
}

void IQZClientServices::StartEventMonitoring() {
    auto monitoring =
        std::make_shared<TQZClientEventMonitoring>(ClientEventMonitoringLinks(ConnectionManager()));
    // Started before it is published: if Start throws, ClientEventMonitoring() never hands out an
    // object that did not start, and the local reference frees it.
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
    // Null when monitoring was never started, which happens when a failed start is undone.
    if (!monitoring) return;
    // The flag belongs to TQZEventMonitoring and not to the interface, hence the cast. It is set
    // before Stop so that it already holds while the monitoring winds down.
    if (const auto events = std::dynamic_pointer_cast<TQZEventMonitoring>(monitoring))
        events->SetAppTerminating(true);
    monitoring->Stop();
}

void IQZClientServices::DoneStreamReader() {
    ::DoneStreamReader();
    // Cleared only after the reader is done, so the reader does not lose the procedure while it
    // still exists.
    SetStreamReaderServerSessionProc(nullptr);
}

void IQZClientServices::InitClientCameraMgr() {
    m_context->CameraMgrOwner.Init();
}

void IQZClientServices::DoneClientCameraMgr() {
    m_context->CameraMgrOwner.Done();
}

void IQZClientServices::DoneClientNotify() {
    ::DoneClientNotify();
}

void IQZClientServices::StopCommunicationManager() {
    // Null if creating it was the step that failed; the undo of that step still comes through
    // here.
    if (CommunicationManager) CommunicationManager->Stop();
    // Work the operator left by a Cancel (a map request) ends with the connections: it is waited for (a
    // little, plainly: no window is left to paint), so that none outlives what it uses.
    if (!WaitForServerWorkers(5000))
        DebugPrintFmt("Work left by a Cancel still runs at the end: %d", {ServerWorkersRunning()});
}

void IQZClientServices::DoneMainForm(TMainForm* form) {
    if (form) form->DoneMainForm();
}

void IQZClientServices::DoneClientMulticast() {
    ::DoneClientMulticast();
}

void IQZClientServices::ReleaseClientConnectionManager() {
    // Both callbacks are taken out first, so no new call reaches the manager through them while
    // its owner is shutting it down.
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
    // The stream reader is told separately, so the two settings must change together; set the
    // state through this function and not through the global alone.
    QZApplicationTerminating = terminating;
    SetStreamReaderAppTerminating(terminating);
}

TQZStartSteps ClientStartSteps(IQZClientServices& services) {
    // The steps capture this pointer, not a copy, so the services object must outlive every table
    // made from it.
    IQZClientServices* const at = &services;
    // The order is the start order, and later steps use what earlier ones made. Steps without an
    // undo list, such as ApplyBranding and LoadIniFile, leave nothing to take back. Where a step
    // lists two undo calls, stopping stands before freeing, and RunStartSteps relies on that.
    return {
        {"ClientExceptionHandlerInit",
         [at](TMainForm*) { at->ClientExceptionHandlerInit(); },
         {{cdClientExceptionHandlerDone,
           "Cannot terminate ExceptionHandler: ", [at] { at->ClientExceptionHandlerDone(); }}}},
        {"ApplyBranding", [at](TMainForm* form) { at->ApplyBranding(form); }},
        // DoneMessages does nothing and runs unguarded.
        {"InitMessages",
         [at](TMainForm*) { at->InitMessages(); },
         {{cdDoneMessages, "", [at] { at->DoneMessages(); }}}},
        {"CommonInit",
         [at](TMainForm*) { at->CommonInit(); },
         {{cdCommonDone, "Cannot terminate Common: ", [at] { at->CommonDone(); }}}},
        {"InitLocalStorages",
         [at](TMainForm*) { at->InitLocalStorages(); },
         {{cdDoneLocalStorages, "Cannot terminate LocalStorages: ", [at] { at->DoneLocalStorages(); }}}},
        {"InitDirectX",
         [at](TMainForm*) { at->InitDirectX(); },
         {{cdFinalizeDirectX, "Cannot finalize DirectX: ", [at] { at->FinalizeDirectX(); }}}},
        {"LoadIniFile", [at](TMainForm*) { at->LoadIniFile(); }},
        // Stopped first of all at the end, so that no server traffic arrives while the window's contents go,
        // and freed after the connection manager that subscribed to it.
        {"CreateCommunicationManager",
         [at](TMainForm*) { at->CreateCommunicationManager(); },
         {{cdStopCommunicationManager,
           "Cannot stop CommunicationManager: ", [at] { at->StopCommunicationManager(); }},
          {cdFreeCommunicationManager,
           "Cannot terminate CommunicationManager: ", [at] { at->FreeCommunicationManager(); }}}},
        {"CreateClientConnectionManager",
         [at](TMainForm*) {
             DebugPrint("Creating ClientConnectionManager...");
             at->CreateClientConnectionManager();
         },
         {{cdReleaseClientConnectionManager,
           "Cannot terminate ClientConnectionManager: ", [at] { at->ReleaseClientConnectionManager(); }}}},
        {"InitClientMulticast",
         [at](TMainForm*) { at->InitClientMulticast(); },
         {{cdDoneClientMulticast,
           "Cannot terminate ClientMulticast: ", [at] { at->DoneClientMulticast(); }}}},
        {"InitClientNotify",
         [at](TMainForm*) { at->InitClientNotify(); },
         {{cdDoneClientNotify, "Cannot terminate ClientNofify: ", [at] { at->DoneClientNotify(); }}}},
        {"InitClientMonitorModule",
         [at](TMainForm*) { at->InitClientMonitorModule(); },
         {{cdDoneClientMonitorModule,
           "Cannot terminate ClientMonitorModule: ", [at] { at->DoneClientMonitorModule(); }}}},
        // The connect thread is stopped and waited for before the engines that use it stop, and freed after.
        {"InitStreamReader",
         [at](TMainForm*) { at->InitStreamReader(); },
         {{cdStopStreamReader, "Cannot stop StreamReader: ", [at] { at->StopStreamReader(); }},
          {cdDoneStreamReader, "Cannot terminate StreamReader: ", [at] { at->DoneStreamReader(); }}}},
        {"StartVideoMonitoring",
         [at](TMainForm*) { at->StartVideoMonitoring(); },
         {{cdStopVideoMonitoring, "Cannot stop VideoMonitoring: ", [at] { at->StopVideoMonitoring(); }}}},
        {"StartEventMonitoring",
         [at](TMainForm*) { at->StartEventMonitoring(); },
         {{cdStopEventMonitoring, "Cannot stop EventMonitoring: ", [at] { at->StopEventMonitoring(); }}}},
        {"InitClientCameraMgr",
         [at](TMainForm*) { at->InitClientCameraMgr(); },
         {{cdDoneClientCameraMgr,
           "Cannot terminate ClientCameraMgr: ", [at] { at->DoneClientCameraMgr(); }}}},
    };
}

namespace {

void RunStopStep(const TQZStopStep& step) {
    // An empty prefix means unguarded: an exception would reach the caller and skip the remaining
    // steps. With a prefix it is logged behind that text and the next step still runs.
    if (step.Prefix.empty()) {
        step.Run();
        return;
    }
    try {
        step.Run();
    } catch (const std::exception& e) {
        DebugPrintException(step.Prefix, e);
    } catch (...) {
        DebugPrint(step.Prefix + "unknown exception");
    }
}

} // namespace

bool RunStartSteps(const TQZStartSteps& steps, TMainForm* form) {
    size_t begun = 0;
    try {
        for (const TQZStartStep& step : steps) {
            // Counted before the call, so a step that throws halfway is undone as well. Its undo
            // calls must therefore cope with a start that was not completed.
            ++begun;
            step.Start(form);
        }
        return true;
    } catch (const std::exception& e) {
        // Shown while what the start brought up still stands (the messages, the exception handler); then
        // each step begun is undone, newest first, so that no thread of the start outlives it. The window's
        // own end is left out: its deferred start never ran.
        ShowException(e);
        // The old value is put back at the end, so a failed start does not leave the program
        // marked as terminating.
        const bool terminating = QZApplicationTerminating;
        SetApplicationTerminating();
        // The test comes before the decrement, which keeps the unsigned index from wrapping below
        // zero. If InitMessages, the third step, throws, begun is 3 and the indexes run 2, 1, 0:
        // DoneMessages, nothing for ApplyBranding, then ClientExceptionHandlerDone.
        for (size_t i = begun; i-- > 0;) {
            // One step's undo calls run in the order listed; their Place plays no part here.
            for (const TQZStopStep& stop : steps[i].Undo)
                RunStopStep(stop);
        }
        SetApplicationTerminating(terminating);
        return false;
    }
}

void StopStartSteps(const TQZStartSteps& steps, IQZClientServices& services, TMainForm* form) {
    // Holds pointers into steps and to the local mainForm, so neither may change or go before the
    // last loop is through.
    std::vector<const TQZStopStep*> order;
    // The window's end belongs to no start step, so it is added here and finds its position
    // through its Place like the others.
    const TQZStopStep mainForm{
        cdDoneMainForm, "Cannot terminate MainForm: ", [&services, form] { services.DoneMainForm(form); }};
    // Entered first, so after the stable sort it would precede any other step of the same Place.
    order.push_back(&mainForm);
    for (const TQZStartStep& step : steps) {
        for (const TQZStopStep& stop : step.Undo)
            order.push_back(&stop);
    }
    // Stable: shut-down steps of one place keep the start's order.
    std::stable_sort(order.begin(), order.end(),
                     [](const TQZStopStep* a, const TQZStopStep* b) { return a->Place < b->Place; });
    // Every step of the table runs, whether or not its start ever did its work, so the undo calls
    // must accept finding nothing to do.
    for (const TQZStopStep* stop : order)
        RunStopStep(*stop);
}

// On false there is nothing left to take down for the caller: RunStartSteps has already shown the
// error and undone the steps begun.
bool ClientInit(IQZClientServices& services, TMainForm* form) {
    return RunStartSteps(ClientStartSteps(services), form);
}

// The table is built afresh, which works because the steps keep no state of their own; it lives in
// the services. Pass the same object that ClientInit was given.
void ClientDone(IQZClientServices& services, TMainForm* form) {
    StopStartSteps(ClientStartSteps(services), services, form);
}
