/*
 * Brings the program's modules up in the order of their requirements and takes them down in
 * reverse. Start sorts the list, runs every Install and only then every Started; a failure in
 * either pass goes through Stop before it is raised again. What a module changes in process-wide
 * hooks goes through its own TQZModuleSlots, which records the way back beside the change, and
 * Stop puts these back module by module. The slots of one start share a single list of start
 * steps, which modules extend or decorate during Install.
 */
#include "shell/program/QZModules.h"

#include <algorithm>
#include <map>

#include "foundation/QZDebugLog.h"

namespace {

std::string QuotedModuleName(const std::string& name) {
    return "\"" + name + "\"";
}

// Logs the exception being handled (called from a handler).
void LogCurrentException(const std::string& prefix) {
    // The bare throw raises the current exception again so that its type can be told apart below.
    // With no exception being handled it would end the process through std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        DebugPrintException(prefix, e);
    } catch (...) {
        DebugPrint(prefix + "unknown exception");
    }
}

// Turns a record of procedures into a module. A step whose procedure is unset does nothing, so a
// module that only installs hooks can leave out Started and Shutdown.
class TQZProcModule : public IQZModule {
  public:
    explicit TQZProcModule(TQZModuleProcs procs) : m_procs(std::move(procs)) {}
    std::string Name() const override { return m_procs.Name; }
    std::vector<std::string> Requires() const override { return m_procs.Requires; }
    void Install(TQZModuleSlots& moduleSlots) override {
        if (m_procs.Install) m_procs.Install(moduleSlots);
    }
    void Started() override {
        if (m_procs.Started) m_procs.Started();
    }
    void Shutdown() override {
        if (m_procs.Shutdown) m_procs.Shutdown();
    }

  private:
    TQZModuleProcs m_procs;
};

} // namespace

// TQZModuleSlots

TQZModuleSlots::~TQZModuleSlots() {
    Restore();
}

// Runs from the destructor as well as from Stop, so a std::exception out of one undo is logged
// under the owner's name instead of being passed on.
void TQZModuleSlots::Restore() {
    m_undo.UndoEach([this](const std::exception& e) {
        DebugPrintException("Cannot put back a slot of module " + QuotedModuleName(m_owner) + ": ", e);
    });
}

void TQZModuleSlots::ThrowNothingToDecorate(const std::string& what) {
    throw EQZModuleException("Nothing to decorate: " + what +
                             " is not set; its module must be required first.");
}

void TQZModuleSlots::DecorateStartStep(const std::string& name,
                                       const std::function<TQZStartStep(TQZStartStep)>& wrap) {
    // Finds only the steps added so far, which is why the module that adds the step must be
    // required and so installed earlier. The wrapped step takes the old one's place in the list,
    // so the order of the start is unchanged.
    const auto step = std::find_if(m_startSteps->begin(), m_startSteps->end(),
                                   [&name](const TQZStartStep& each) { return each.Name == name; });
    if (step == m_startSteps->end())
        throw EQZModuleException("No start step is named " + QuotedModuleName(name) +
                                 "; its module must be required first.");
    *step = wrap(std::move(*step));
}

void TQZModuleSlots::KeepPaneMapServices() {
    Keep<TQZPaneMapServices>([] { return PaneMapServices(); },
                             [](TQZPaneMapServices services) { SetPaneMapServices(std::move(services)); });
}

void TQZModuleSlots::SetControlCenterPage(TQZControlCenterRegistrationSlot id,
                                          TQZControlCenterRegistrationProc proc) {
    Keep<TQZControlCenterRegistrationProc>([id] { return GetControlCenterRegistrationProc(id); },
                                           [id](TQZControlCenterRegistrationProc before) {
                                               SetControlCenterRegistrationProc(id, std::move(before));
                                           });
    // Set after Keep, so that what comes back at the stop is the earlier procedure and not this
    // one.
    SetControlCenterRegistrationProc(id, std::move(proc));
}

void TQZModuleSlots::SetControlCenterMaker(TQZCreateControlCenterProc maker) {
    Keep<TQZCreateControlCenterProc>(
        [] { return GetCreateControlCenterProc(); },
        [](TQZCreateControlCenterProc before) { SetCreateControlCenterProc(std::move(before)); });
    SetCreateControlCenterProc(std::move(maker));
}

void TQZModuleSlots::SetQueryPage(TQZEventQueryPageID id, TQZControlFrameClass frameClass) {
    std::vector<TQZEventQueryPageClass> classes = EventQueryPageClasses();
    const auto page = std::find_if(classes.begin(), classes.end(),
                                   [id](const TQZEventQueryPageClass& each) { return each.ID == id; });
    // Checked before Keep and before anything is set, so an unknown id raises with the page
    // classes untouched.
    if (page == classes.end())
        throw EQZModuleException("No Alarm Events page has the id " + std::to_string(int32_t(id)) + ".");
    // The installed classes as they stand (none: the stand-ins) come back.
    Keep<std::vector<TQZEventQueryPageClass>>(
        [] { return InstalledEventQueryPageClasses(); },
        [](std::vector<TQZEventQueryPageClass> before) { SetEventQueryPageClasses(std::move(before)); });
    page->FrameClass = std::move(frameClass);
    SetEventQueryPageClasses(std::move(classes));
}

void TQZModuleSlots::AddSessionHooks(TQZSessionComponentHooks hooks) {
    // The hooks have no handle of their own, so the undo goes by position: with 3 registered
    // before, it drops from index 3 on. That takes later additions along as well, which fits
    // modules that stop newest first.
    const size_t before = SessionComponentHookCount();
    m_undo.Add([before] { DropSessionComponentHooksFrom(before); });
    AddSessionComponentHooks(std::move(hooks));
}

// MakeModule

IQZModulePtr MakeModule(TQZModuleProcs procs) {
    return std::make_unique<TQZProcModule>(std::move(procs));
}

// TQZModuleRegistry

TQZModuleRegistry::~TQZModuleRegistry() {
    // Stop raises when a shutdown failed, and an exception leaving a destructor would end the
    // process. After an earlier Stop, or without a Start, this does nothing.
    try {
        Stop();
    } catch (...) {
        // Each failing shutdown is in the log with its module's name already.
        LogCurrentException("");
    }
}

void TQZModuleRegistry::Add(IQZModulePtr module) {
    if (!module) return;
    m_modules.push_back(std::move(module));
}

// Gives the modules so that each comes after all it requires, and otherwise as near to listing
// order as that allows. Raises on a duplicate name, an unlisted requirement, a module requiring
// itself, or a circle. Nothing in the registry changes.
std::vector<IQZModule*> TQZModuleRegistry::Sorted() const {
    std::map<std::string, size_t> indexOf;
    for (size_t i = 0; i < m_modules.size(); ++i) {
        const std::string name = m_modules[i]->Name();
        if (!indexOf.emplace(name, i).second)
            throw EQZModuleException("Module " + QuotedModuleName(name) + " is listed twice.");
    }
    std::vector<std::vector<size_t>> needs(m_modules.size());
    for (size_t i = 0; i < m_modules.size(); ++i) {
        for (const std::string& required : m_modules[i]->Requires()) {
            const auto found = indexOf.find(required);
            if (found == indexOf.end())
                throw EQZModuleException("Module " + QuotedModuleName(m_modules[i]->Name()) + " requires " +
                                         QuotedModuleName(required) + ", which is not listed.");
            if (found->second == i)
                throw EQZModuleException("Module " + QuotedModuleName(required) + " requires itself.");
            needs[i].push_back(found->second);
        }
    }
    // The first module in listing order whose required modules are all placed goes next.
    std::vector<bool> placed(m_modules.size(), false);
    std::vector<IQZModule*> order;
    // Each round places one module and scans again from the front. Listed as shell, devices,
    // analytics, with shell requiring both others and devices requiring analytics, the rounds
    // place analytics, then devices, then shell.
    while (order.size() < m_modules.size()) {
        size_t next = m_modules.size();
        for (size_t i = 0; i < m_modules.size() && next == m_modules.size(); ++i) {
            if (placed[i]) continue;
            if (std::all_of(needs[i].begin(), needs[i].end(), [&placed](size_t r) { return placed[r]; }))
                next = i;
        }
        if (next == m_modules.size()) {
            // Every module left waits on another left: follow the requires from the first until a module
            // comes round again, and name the two that close the circle.
            size_t at = 0;
            while (placed[at])
                ++at;
            std::vector<size_t> path;
            std::vector<bool> onPath(m_modules.size(), false);
            // The walk always finds a next module: one with all its requirements placed would have
            // been chosen above, so each one left has an unplaced requirement. As the modules are
            // finite, one must come round again.
            while (!onPath[at]) {
                onPath[at] = true;
                path.push_back(at);
                for (size_t r : needs[at]) {
                    if (!placed[r]) {
                        at = r;
                        break;
                    }
                }
            }
            // Cuts off the modules that only lead into the circle. If A requires B, B requires C,
            // C requires D and D requires B, the path is A, B, C, D and the circle B, C, D,
            // reported as "B" and "C" through "D". It holds at least two, since a module requiring
            // itself was refused earlier.
            const auto start = std::find(path.begin(), path.end(), at);
            std::vector<size_t> circle(start, path.end());
            std::string message = "Modules " + QuotedModuleName(m_modules[circle[0]]->Name()) + " and " +
                                  QuotedModuleName(m_modules[circle[1]]->Name()) + " require each other";
            if (circle.size() > 2) {
                message += " (through";
                for (size_t i = 2; i < circle.size(); ++i)
                    message += (i == 2 ? " " : ", ") + QuotedModuleName(m_modules[circle[i]]->Name());
                message += ")";
            }
            throw EQZModuleException(message + ".");
        }
        placed[next] = true;
        order.push_back(m_modules[next].get());
    }
    return order;
}

std::vector<std::string> TQZModuleRegistry::StartOrder() const {
    std::vector<std::string> names;
    for (IQZModule* module : Sorted())
        names.push_back(module->Name());
    return names;
}

void TQZModuleRegistry::Start() {
    if (m_started) return;
    // Sorted before m_started is set, so a faulty list raises with nothing installed and the
    // registry still counts as stopped.
    const std::vector<IQZModule*> order = Sorted();
    m_started = true;
    // Shared, because a module may keep the list beyond its Install, as the shell does to run it
    // in Started. It is made anew for each start, so no step of an earlier one remains.
    m_startSteps = std::make_shared<TQZStartSteps>();
    IQZModule* current = nullptr;
    const char* step = "install";
    try {
        for (IQZModule* module : order) {
            current = module;
            // The module's slots join the list before its Install, so that what a failing Install set goes
            // back too.
            m_installed.push_back({module, std::make_unique<TQZModuleSlots>()});
            m_installed.back().Slots->SetOwner(module->Name());
            m_installed.back().Slots->SetStartSteps(m_startSteps);
            module->Install(*m_installed.back().Slots);
            // Set only once Install has returned: for a module whose Install raised, Stop leaves
            // out Shutdown but still restores its slots.
            m_installed.back().Installed = true;
        }
        step = "start";
        // A second pass, so that the start list is complete before the first Started. The shell
        // runs the list in its own Started, and the modules requiring it add their steps in
        // Installs that come after the shell's.
        for (IQZModule* module : order) {
            current = module;
            module->Started();
        }
    } catch (...) {
        LogCurrentException("Cannot " + std::string(step) + " module " + QuotedModuleName(current->Name()) +
                            ": ");
        try {
            Stop();
        } catch (...) {
            // Each failing shutdown is logged with its module's name; the start's own error is the one that
            // goes on.
            LogCurrentException("");
        }
        // Raises the start's own exception again; one raised by Stop was already handled in the
        // inner block.
        throw;
    }
}

void TQZModuleRegistry::Stop() {
    if (!m_started) return;
    // Cleared first, and the installed modules moved into a local list, so that a further Stop
    // returns at once and no module is shut down twice.
    m_started = false;
    std::vector<TInstalled> installed = std::move(m_installed);
    m_installed.clear();
    std::string failed;
    // Each module's slots go back right after its own shutdown, while the modules it requires still stand:
    // what a module below frees (the codecs' compressors) is no longer reachable through a module above.
    for (auto each = installed.rbegin(); each != installed.rend(); ++each) {
        const std::string name = QuotedModuleName(each->Module->Name());
        try {
            // Shutdown also reaches modules whose Started failed or was never called, when an
            // earlier one raised, so it must cope with having nothing to take down.
            if (each->Installed) each->Module->Shutdown();
        } catch (...) {
            LogCurrentException("Cannot shut down module " + name + ": ");
            // Only collected here, so that one failure does not keep the remaining modules from
            // stopping. If the shell and then devices fail, the text becomes "shell", "devices".
            failed += (failed.empty() ? "" : ", ") + name;
        }
        each->Slots->Restore();
    }
    // The start list's steps hold the modules' services: they go with the start.
    m_startSteps.reset();
    if (!failed.empty())
        throw EQZModuleException("The shutdown of module " + failed + " failed; every slot was put back.");
}
