#pragma once
// The composition root of the client program: what ClientInit creates before the message loop runs and
// what ClientDone takes down after the main window has closed, in that order, with the log texts of each
// step.
//
// Each start step is a unit with its way back (TQZStartStep): ClientInit runs the steps in order and, when
// one raises, undoes every step begun, newest first; ClientDone runs the steps' ways back in its own fixed
// order. The shell's steps go through IQZClientServices, whose methods do the real work where the service
// exists and nothing where it is still to come. The playback manager's step is the "playback" module's, which
// adds it to the start list through its slots. Tests override single steps to record the order or to raise.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMainForm;
class TQZClientContext;
class TQZConnectionManager;
class TQZConnectionManagerOwner;

// The program's ini file: the program file's path with its extension replaced by ".ini".
std::string ProgramIniFileName(const std::string& programPath);
// Reads HideCameraLost from the ini file into the program context (0 when the file or the key is missing).
void LoadIniFile(const std::string& iniFileName, TQZClientContext& context);

class IQZClientServices {
  public:
    IQZClientServices();
    virtual ~IQZClientServices();
    IQZClientServices(const IQZClientServices&) = delete;
    IQZClientServices& operator=(const IQZClientServices&) = delete;
    // The program context the steps fill (MonitoringAllowed, HideCameraLost, the camera registry) and the
    // shell module hands on.
    const std::shared_ptr<TQZClientContext>& Context() const { return m_context; }

    // ClientInit, in this order.
    virtual void ClientExceptionHandlerInit();
    virtual void ApplyBranding(TMainForm* form);
    virtual void InitMessages();
    virtual void CommonInit();
    virtual void InitLocalStorages();
    // Sets the program context's MonitoringAllowed.
    virtual void InitDirectX();
    // Sets the program context's HideCameraLost.
    virtual void LoadIniFile();
    virtual void CreateCommunicationManager();
    // Registers the site components, makes the client connection manager (the process's connection manager;
    // its pump serves queued UI calls) and installs it as the PTZ commands' route and the frames' primary
    // site connection.
    virtual void CreateClientConnectionManager();
    virtual void InitClientMulticast();
    virtual void InitClientNotify();
    // The program context's monitor module ("/monitor" from the command line), subscribed to site changes.
    virtual void InitClientMonitorModule();
    // Stream sessions open through the connection manager; then the connect thread starts.
    virtual void InitStreamReader();
    // The live video engine over the connection manager's sites, posting to the UI thread.
    virtual void StartVideoMonitoring();
    // The event monitoring over the connection manager, started and made the process's one.
    virtual void StartEventMonitoring();
    // Makes the camera registry in the program context.
    virtual void InitClientCameraMgr();
    // ClientDone, in this order.
    virtual void StopCommunicationManager();
    virtual void DoneMainForm(TMainForm* form);
    virtual void StopStreamReader();
    virtual void StopVideoMonitoring();
    // Marks the monitoring as ending (no stop requests go out), stops and releases it.
    virtual void StopEventMonitoring();
    virtual void DoneStreamReader();
    // Drops the program context's camera registry.
    virtual void DoneClientCameraMgr();
    virtual void DoneClientMonitorModule();
    virtual void DoneClientNotify();
    virtual void DoneClientMulticast();
    // Takes the manager's routes out again and destroys it (disconnecting every site).
    virtual void ReleaseClientConnectionManager();
    virtual void FreeCommunicationManager();
    virtual void DoneLocalStorages();
    virtual void ClientExceptionHandlerDone();
    virtual void CommonDone();
    virtual void FinalizeDirectX();
    virtual void DoneMessages();
    // The program's end (the "shell" module's shutdown, after ClientDone): releases the registered messages,
    // so that the process is as before InitMessages and a later start registers them again.
    virtual void FinalizeMessages();

    // The connection manager the start owns (from CreateClientConnectionManager to
    // ReleaseClientConnectionManager) and passes to the services it starts; without one (a test's step in its
    // place), the process's.
    std::shared_ptr<TQZConnectionManager> ConnectionManager() const;

  protected:
    // The program's own objects, held for its run.
    std::shared_ptr<TQZConnectionManagerOwner> m_connectionManagerOwner;

  private:
    std::shared_ptr<TQZClientContext> m_context;
};

// The message loop has ended: from here on no site change is announced and no stream session connects.
void SetApplicationTerminating(bool terminating = true);

// The places of ClientDone's steps, in its order: a start step's way back names the places it fills.
enum TQZClientDonePlace : int32_t {
    cdStopCommunicationManager = 1,
    cdDoneMainForm, // the window's own end (its deferred start), which no start step begins
    cdStopStreamReader,
    cdStopVideoMonitoring,
    cdStopEventMonitoring,
    cdDoneStreamReader,
    cdDoneClientPlaybackMgr,
    cdDoneClientCameraMgr,
    cdDoneClientMonitorModule,
    cdDoneClientNotify,
    cdDoneClientMulticast,
    cdReleaseClientConnectionManager,
    cdFreeCommunicationManager,
    cdDoneLocalStorages,
    cdClientExceptionHandlerDone,
    cdCommonDone,
    cdFinalizeDirectX,
    cdDoneMessages
};

// One shut-down step of a start step: its place in ClientDone's order, the log prefix of its failure (empty:
// it runs unguarded, as DoneMessages does) and what it does.
struct TQZStopStep {
    TQZClientDonePlace Place;
    std::string Prefix;
    std::function<void()> Run;
};

// One step of the client's start as a unit: Start brings something up (form: the main window; nil where a
// test runs the steps without one), Undo takes it down again, its own shut-down steps in their order (none
// where the step leaves nothing to take down). A step counts as begun from the moment it begins: one that
// fails half-way is undone too, each shut-down step freeing what exists and passing over what does not.
struct TQZStartStep {
    std::string Name;
    std::function<void(TMainForm* form)> Start;
    std::vector<TQZStopStep> Undo = {};
};
using TQZStartSteps = std::vector<TQZStartStep>;

// The shell's start steps over services, in ClientInit's order, each named after its services method; the
// playback manager's (InitClientPlaybackMgr) comes last, from the "playback" module.
TQZStartSteps ClientStartSteps(IQZClientServices& services);

// Runs steps in order. False when one raised: the exception was shown, then every step begun (the failing one
// too) was undone, newest first, each shut-down step guarded and logged as ClientDone does and the
// application marked terminating meanwhile, so that nothing the start made (no thread above all) outlives it;
// the program ends with exit code 1.
bool RunStartSteps(const TQZStartSteps& steps, TMainForm* form);
// ClientDone over steps: every shut-down step of steps and the main window's end (services.DoneMainForm), in
// ClientDone's order; never raises, a failing step is logged with its prefix and the others still run.
void StopStartSteps(const TQZStartSteps& steps, IQZClientServices& services, TMainForm* form);

// RunStartSteps over ClientStartSteps(services): the shell's steps without the playback manager's.
bool ClientInit(IQZClientServices& services, TMainForm* form);
// StopStartSteps over ClientStartSteps(services).
void ClientDone(IQZClientServices& services, TMainForm* form);
