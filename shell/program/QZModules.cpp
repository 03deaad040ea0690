#include "shell/program/QZModules.h"

#include <algorithm>
#include <map>

namespace {

std::string QuotedModuleName(const std::string& name) {
    return "\"" + name + "\"";
}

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

void TQZModuleSlots::ThrowNothingToDecorate(const std::string& what) {
    throw EQZModuleException("Nothing to decorate: " + what +
                             " is not set; its module must be required first.");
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
    try {
        Stop();
    } catch (...) {
        // A module's shutdown that raises leaves the others' and the slots' undoing to go on; nothing to
        // report to at destruction.
    }
}

void TQZModuleRegistry::Add(IQZModulePtr module) {
    if (!module) return;
    m_modules.push_back(std::move(module));
}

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
    const std::vector<IQZModule*> order = Sorted();
    m_started = true;
    try {
        for (IQZModule* module : order) {
            module->Install(m_slots);
            m_installed.push_back(module);
        }
        for (IQZModule* module : order)
            module->Started();
    } catch (...) {
        Stop();
        throw;
    }
}

void TQZModuleRegistry::Stop() {
    if (!m_started) return;
    m_started = false;
    std::vector<IQZModule*> installed = std::move(m_installed);
    m_installed.clear();
    bool failed = false;
    for (auto module = installed.rbegin(); module != installed.rend(); ++module) {
        try {
            (*module)->Shutdown();
        } catch (...) {
            failed = true;
        }
    }
    m_slots.Restore();
    if (failed) throw EQZModuleException("A module's shutdown failed; every slot was put back.");
}
