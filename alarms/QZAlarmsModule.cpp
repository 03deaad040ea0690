#include "alarms/QZAlarmsModule.h"

#include "alarms/QZAlarmBaseFrames.h"
#include "alarms/QZAlarmControlCenterItem.h"

IQZModulePtr CreateAlarmsModule() {
    return MakeModule({.Name = "alarms", .Install = [](TQZModuleSlots& moduleSlots) {
                           // The control centre's slot first, so that its value before the alarms is what
                           // comes back; the kind pages register once per process.
                           moduleSlots.SetControlCenterPage(crsAlarm, [](IQZControlCenter& centre) {
                               RegisterAlarmControlCenterItem(centre);
                           });
                           RegisterAlarmFrames();
                       }});
}
