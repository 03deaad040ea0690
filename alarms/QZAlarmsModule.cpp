#include "alarms/QZAlarmsModule.h"

#include "alarms/QZAlarmBaseFrames.h"
#include "alarms/QZAlarmControlCenterItem.h"

IQZModulePtr CreateAlarmsModule() {
    return MakeModule({.Name = "alarms",
                       .Requires = {"shell", "analytics", "devices"},
                       .Install = [](TQZModuleSlots& moduleSlots) {
                           // The control centre's alarm pages (slot 16): set here alone, and put back
                           // when the modules stop.
                           moduleSlots.SetControlCenterPage(crsAlarm, [](IQZControlCenter& centre) {
                               RegisterAlarmControlCenterItem(centre);
                           });
                           // The kind pages by wire class name and the camera dialogs' block motion page.
                           moduleSlots.UndoOnStop(RegisterAlarmFrames());
                       }});
}
