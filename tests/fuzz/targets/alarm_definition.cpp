// An alarm object's definition record as the alarm manager returns it: every key the alarm pages read
// (enabled, location and class types, linked objects of each kind, a partition's week schedule, an action's
// event filter); the schedule written back and read again gives the same hours.
#include "alarms/QZAlarmDefinitions.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzAlarmDefinition(const uint8_t* data, size_t size) {
    const IQZDataPtr record = TreeOf(data, size);
    if (!record) return;
    try {
        DefinitionEnabled(*record);
        DefinitionLocationType(*record);
        DefinitionClassType(*record);
        for (TQZAlarmObjectKind kind : {aokDetector, aokPartition, aokAction})
            DefinitionLinkedIDs(*record, kind);
        ReadActionEventFilter(*record, {"Motion", "Input", "Tripwire"});
        const TQZAlarmWeekHours hours = ReadPartitionSchedule(*record);
        IQZDataPtr written = CreateQZData();
        WritePartitionSchedule(*written, hours);
        if (ReadPartitionSchedule(*written) != hours) Finding();
    } catch (const std::exception&) {
        // The alarm pages catch what a record's reader raises.
    }
}
