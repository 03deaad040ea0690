#pragma once
// The program's modules: each page folder joins the client as one module that names the modules it requires
// and installs what it provides into typed slots (the main window's factories, the control centre's and the
// Alarm Events page's pages by id, the panes' map services, the session hooks). The registry sorts the
// modules by what they require, installs them in that order, and when it stops shuts them down in reverse,
// each module's slots put back to the values they had before right after its own shutdown, so that a test
// builds exactly the modules it needs and throws them away.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZUndo.h"
#include "shell/display/QZPaneMaps.h"
#include "shell/events/QZEventQueryFrames.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZShellServices.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/window/QZSystemSettingsFrame.h"

// A refused start: a required module missing, a name listed twice, modules requiring each other, nothing to
// decorate.
QZ_EXCEPTION_CLASS(EQZModuleException, Exception)

// What a module's Install is given (one for each module): every setter records the slot's value before the
// module's change, and the registry puts the recorded values back, newest first, right after the module's
// shutdown.
class TQZModuleSlots {
  public:
    TQZModuleSlots() = default;
    TQZModuleSlots(const TQZModuleSlots&) = delete;
    TQZModuleSlots& operator=(const TQZModuleSlots&) = delete;
    ~TQZModuleSlots();

    // A factory of the main window (MainFormFactories()).
    template <class TField>
    void SetFactory(TField TQZMainFormFactories::*field, std::type_identity_t<TField> value) {
        Keep(MainFormFactories().*field);
        MainFormFactories().*field = std::move(value);
    }
    // Wraps the factory another module set: wrap gets the factory as it stands and returns the one to use.
    // Raises when the factory is empty, which means the module that sets it was not required.
    template <class TField>
    void DecorateFactory(TField TQZMainFormFactories::*field,
                         const std::type_identity_t<std::function<TField(TField)>>& wrap,
                         const std::string& what) {
        TField& slot = MainFormFactories().*field;
        if (!slot) ThrowNothingToDecorate(what);
        Keep(slot);
        slot = wrap(slot);
    }
    // A factory the module's own install procedure writes: its value now comes back when the registry stops.
    template <class TField> void KeepFactory(TField TQZMainFormFactories::*field) {
        Keep(MainFormFactories().*field);
    }

    // One entry of the panes' map services (PaneMapServices()); the others stay.
    template <class TField>
    void SetPaneMapService(TField TQZPaneMapServices::*field, std::type_identity_t<TField> value) {
        KeepPaneMapServices();
        TQZPaneMapServices services = PaneMapServices();
        services.*field = std::move(value);
        SetPaneMapServices(std::move(services));
    }
    // The panes' map services as they stand come back when the registry stops.
    void KeepPaneMapServices();

    // The control centre's page procedure of a slot beside the system configuration's own (alarms, map
    // editor).
    void SetControlCenterPage(TQZControlCenterRegistrationSlot id, TQZControlCenterRegistrationProc proc);
    // The system configuration's control centre maker.
    void SetControlCenterMaker(TQZCreateControlCenterProc maker);
    // An Alarm Events page's frame class by the page's id; the other pages stay. Raises for an unknown id.
    void SetQueryPage(TQZEventQueryPageID id, TQZControlFrameClass frameClass);
    // Hooks of every connect and disconnect, after those added before.
    void AddSessionHooks(TQZSessionComponentHooks hooks);

    // A step of the client's start with its way back (shell/program/QZClientMain.h), after the steps added
    // before. The list is the registry's, one for all its modules: the "shell" module adds ClientInit's steps
    // and runs the list when it starts, a module above it adds its own (the "playback" module the playback
    // manager's), and the shell's ClientDone takes them all down; the registry empties it once stopped.
    void AddStartStep(TQZStartStep step) { m_startSteps->push_back(std::move(step)); }
    // Wraps the start step named name that a module added before: wrap gets it and returns the step to run
    // in its place. Raises when no step has that name.
    void DecorateStartStep(const std::string& name, const std::function<TQZStartStep(TQZStartStep)>& wrap);
    // The start list these slots add to.
    std::shared_ptr<TQZStartSteps> StartSteps() const { return m_startSteps; }
    // Shares the registry's start list (the registry, before the module's Install).
    void SetStartSteps(std::shared_ptr<TQZStartSteps> steps) { m_startSteps = std::move(steps); }

    // What an install procedure replaced (its return value, foundation/QZUndo.h) goes back when the registry
    // stops, in its place among the other recorded values.
    void UndoOnStop(TQZUndoProc undo) { m_undo.Add(std::move(undo)); }
    // Any other process-wide value: its value now comes back when the registry stops.
    template <class T> void Keep(T& slot) { m_undo.Keep(slot); }
    // A value behind a getter and a setter: the getter's value now goes back through the setter.
    template <class T> void Keep(const std::function<T()>& get, std::function<void(T)> set) {
        m_undo.Keep(get, std::move(set));
    }

    // Puts every recorded value back, newest first (the registry's Stop; also the destructor). A way back
    // that raises is logged with the module's name; the others still run.
    void Restore();
    // How many values are recorded (tests).
    size_t RecordedCount() const { return m_undo.Count(); }

    // The module whose slots these are (named in the log).
    void SetOwner(std::string owner) { m_owner = std::move(owner); }

  private:
    [[noreturn]] static void ThrowNothingToDecorate(const std::string& what);
    TQZUndoList m_undo;
    std::string m_owner;
    std::shared_ptr<TQZStartSteps> m_startSteps = std::make_shared<TQZStartSteps>();
};

// One module of the program. Install runs after every module it requires installed; Started after every
// module installed; Shutdown in reverse order when the registry stops.
class IQZModule {
  public:
    virtual ~IQZModule() = default;
    virtual std::string Name() const = 0;
    virtual std::vector<std::string> Requires() const { return {}; }
    virtual void Install(TQZModuleSlots& moduleSlots) = 0;
    virtual void Started() {}
    virtual void Shutdown() {}
};
using IQZModulePtr = std::unique_ptr<IQZModule>;

// A module made of procedures (small modules, tests).
struct TQZModuleProcs {
    std::string Name;
    std::vector<std::string> Requires = {};
    std::function<void(TQZModuleSlots& moduleSlots)> Install = {};
    std::function<void()> Started = {};
    std::function<void()> Shutdown = {};
};
IQZModulePtr MakeModule(TQZModuleProcs procs);

// The modules of one program (or one test). Start sorts them so that each comes after the modules it
// requires, keeping the listing order where nothing requires otherwise, and raises EQZModuleException when a
// required module is not listed, a name is listed twice, or modules require each other (naming both
// modules); nothing is installed then.
class TQZModuleRegistry {
  public:
    TQZModuleRegistry() = default;
    TQZModuleRegistry(const TQZModuleRegistry&) = delete;
    TQZModuleRegistry& operator=(const TQZModuleRegistry&) = delete;
    ~TQZModuleRegistry();

    void Add(IQZModulePtr module);
    // Sorts, installs each module, then calls Started on each. A module whose Install or Started raises stops
    // the start (logged with the module's name): the modules installed are shut down and their slots put
    // back, and the module's own exception goes on (a shutdown that raises meanwhile is logged, never raised
    // in its place).
    void Start();
    // In reverse order, each installed module's Shutdown and then its slots back. A shutdown that raises is
    // logged with the module's name and the others still run; then Stop raises EQZModuleException naming the
    // failed modules. Nothing when not started.
    void Stop();

    bool IsStarted() const { return m_started; }
    // The names in the order Start installs them (sorts without installing; raises as Start does).
    std::vector<std::string> StartOrder() const;

  private:
    struct TInstalled {
        IQZModule* Module;
        std::unique_ptr<TQZModuleSlots> Slots;
        bool Installed = false; // its Install returned: it gets its Shutdown
    };
    std::vector<IQZModule*> Sorted() const;
    std::vector<IQZModulePtr> m_modules;
    std::vector<TInstalled> m_installed;
    std::shared_ptr<TQZStartSteps> m_startSteps; // the start list of the modules' current start
    bool m_started = false;
};
