#pragma once
// The program's page modules started for a test that runs without the program's main window: the "shell"
// they require stands in (nothing of the window starts), the pages are the program's own modules, and freeing
// the registry puts back every slot they set.
#include <memory>
#include <utility>
#include <vector>

#include "shell/program/QZKindModules.h"
#include "shell/program/QZModules.h"

// kinds: also the "analytics" and "devices" modules (the alarms and maps modules require them).
inline std::unique_ptr<TQZModuleRegistry> StartPageModules(std::vector<IQZModulePtr> pages,
                                                           bool kinds = false) {
    auto modules = std::make_unique<TQZModuleRegistry>();
    if (kinds) {
        modules->Add(CreateAnalyticsModule());
        modules->Add(CreateDevicesModule());
    }
    modules->Add(MakeModule({.Name = "shell"}));
    for (IQZModulePtr& page : pages)
        modules->Add(std::move(page));
    modules->Start();
    return modules;
}

// One page module.
inline std::unique_ptr<TQZModuleRegistry> StartPageModule(IQZModulePtr page, bool kinds = false) {
    std::vector<IQZModulePtr> pages;
    pages.push_back(std::move(page));
    return StartPageModules(std::move(pages), kinds);
}

// One page module started now and stopped when undo runs (a test's list of what it installed).
inline void StartPageModuleUntil(TQZUndoList& undo, IQZModulePtr page, bool kinds = false) {
    std::shared_ptr<TQZModuleRegistry> modules = StartPageModule(std::move(page), kinds);
    undo.Add([modules] { modules->Stop(); });
}
