/*
 * Offers the control centre as a module whose installation sets CreateControlCenter as the maker
 * in the module slots.
 */
#include "sysconfig/QZSysConfigModule.h"

#include "sysconfig/QZControlCenter.h"

IQZModulePtr CreateSysConfigModule() {
    return MakeModule(
        {.Name = "sysconfig", .Requires = {"shell"}, .Install = [](TQZModuleSlots& moduleSlots) {
             moduleSlots.SetControlCenterMaker(CreateControlCenter);
         }});
}
