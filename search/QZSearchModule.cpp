/*
 * Builds the "search" module, whose install step puts each event search page into its query page
 * slot and leaves the undoing of the search services to the module's stop.
 */
#include "search/QZSearchModule.h"

#include "search/QZEventSearchPages.h"

IQZModulePtr CreateSearchModule() {
    return MakeModule({.Name = "search", .Requires = {"shell"}, .Install = [](TQZModuleSlots& moduleSlots) {
                           for (const auto& [id, frameClass] : EventSearchPages())
                               moduleSlots.SetQueryPage(id, frameClass);
                           // The image cache rule and the licence-plate dialogs.
                           moduleSlots.UndoOnStop(InstallEventSearchServices());
                       }});
}
