/*
 * Translates between the plain C++ values of the alarm pages and the keyed records that the alarm
 * manager's procedures exchange. A typical edit fetches a record with GetAlarmObjectDefinition,
 * reads and rewrites some of its keys through the record functions, and hands the same record to
 * ModifyAlarmObject. Creating, enabling, duplicating and deleting build a small request first and
 * send it with the matching call. The object kind selects procedure and key names from
 * kAlarmObjectProcs, so one function serves detectors, partitions and actions. No state is kept
 * between calls.
 */
#include "alarms/QZAlarmDefinitions.h"

#include "foundation/QZDataRead.h"
#include "foundation/QZScheduler.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZClientAlarmManager.h"

// Filled by position: the rows must follow TQZAlarmObjectKind and the columns the fields of
// TQZAlarmObjectProcs. All columns are const char*, so two swapped names would still compile and
// the wrong procedure would be called. The linked-ID functions take the empty string in the action
// row as "no links".
const TQZAlarmObjectProcs kAlarmObjectProcs[3] = {
    {"DetectorID", "GetDetector", "ModifyDetector", "GetDetectors", "Partitions", "EnableDetectors",
     "DuplicateDetectors", "DeleteDetectors", "CreateDetector"},
    {"PartitionID", "GetPartition", "ModifyPartition", "GetPartitions", "Actions", "EnablePartitions",
     "DuplicatePartitions", "DeletePartitions", "CreatePartition"},
    {"ActionID", "GetAction", "ModifyAction", "GetActions", "", "EnableActions", "DuplicateActions",
     "DeleteActions", "CreateAction"},
};

namespace {

constexpr int32_t kMSecsPerHour = 3600000;

// Checks the kind before the table is indexed: 0 to 2 pass, while a 3 cast to the enum throws. The
// functions here that take a kind get their names through this one, so a bad kind fails before
// anything is sent.
const TQZAlarmObjectProcs& Procs(TQZAlarmObjectKind kind) {
    if (kind < aokDetector || kind > aokAction)
        throw QZException("Invalid alarm object kind (%d).", {int32_t(kind)});
    return kAlarmObjectProcs[kind];
}

// Items are added without names, in the order of ids and with repeats kept. An empty vector gives
// an empty list, not a null pointer.
IQZDataPtr GUIDList(const std::vector<TGUID>& ids) {
    IQZDataPtr list = CreateQZData();
    for (const TGUID& id : ids)
        list->AddGUID(id);
    return list;
}

// A missing item and one of another type both give 0. ReadPartitionSchedule builds on this: an
// interval without a start begins at midnight, and one without an end covers no hour.
int32_t IntegerOrZero(IQZData& record, std::string_view name) {
    const int32_t index = record.IndexOfName(name);
    return index >= 0 && record.GetDataTypeByIndex(index) == dtInteger ? record.GetIntegerByIndex(index) : 0;
}

// To the callers an absent item, an item of another type and a stored empty string look the same.
std::string StringOrEmpty(IQZData& record, std::string_view name) {
    const int32_t index = record.IndexOfName(name);
    return index >= 0 && record.GetDataTypeByIndex(index) == dtString ? record.GetStringByIndex(index)
                                                                      : std::string();
}

// In the answer the object's ID is the name of the item, not a value inside it. A null answer
// gives an empty result; a missing "DisplayName" or "Description" leaves that text empty but keeps
// the object.
std::vector<TQZAlarmObjectName> ObjectNames(TQZClientAlarmManager& manager, const char* procName) {
    IQZDataPtr answer = manager.CallProc(procName, CreateQZData(), kAlarmManagerTimeout);
    std::vector<TQZAlarmObjectName> names;
    if (!answer) return names;
    for (int32_t i = 0; i < answer->GetCount(); ++i) {
        TQZAlarmObjectName name;
        // TryStrToGUID fills name.ID while it tests the text, so an item that gets past this line
        // already has its ID.
        if (answer->GetDataTypeByIndex(i) != dtQZData || !TryStrToGUID(answer->GetName(i), name.ID)) continue;
        IQZDataPtr item = answer->GetQZDataByIndex(i);
        if (!item) continue;
        name.DisplayName = StringOrEmpty(*item, "DisplayName");
        name.Description = StringOrEmpty(*item, "Description");
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Record keys

bool DefinitionEnabled(IQZData& record) {
    // One lookup serves presence, type and value; the order of the && terms keeps a negative index
    // from reaching the two later calls.
    const int32_t index = record.IndexOfName("Enabled");
    return index >= 0 && record.GetDataTypeByIndex(index) == dtBoolean && record.GetBooleanByIndex(index);
}

TQZAlarmDetectorLocationType DefinitionLocationType(IQZData& record) {
    if (StringOrEmpty(record, "LocationType") == "ltOnBoard") return ltOnBoard;
    return ltSystem;
}

std::optional<TQZAlarmDetectorClassType> DefinitionClassType(IQZData& record) {
    const std::string text = StringOrEmpty(record, "ClassType");
    // The position in the name array is cast to the enum, so kAlarmDetectorClassTypeNames has to
    // list the names in the order of the enumerators' values. The comparison is exact, including
    // upper and lower case.
    for (size_t i = 0; i < std::size(kAlarmDetectorClassTypeNames); ++i)
        if (text == kAlarmDetectorClassTypeNames[i]) return TQZAlarmDetectorClassType(i);
    return std::nullopt;
}

// List items that are not GUIDs are skipped; order and repeats stay as stored. An action gives an
// empty vector here, whereas SetDefinitionLinkedIDs throws for it.
std::vector<TGUID> DefinitionLinkedIDs(IQZData& record, TQZAlarmObjectKind kind) {
    std::vector<TGUID> ids;
    const char* key = Procs(kind).LinkedIDsKey;
    if (!*key) return ids;
    if (IQZDataPtr list = FindQZData(record, key))
        for (int32_t i = 0; i < list->GetCount(); ++i)
            if (list->GetDataTypeByIndex(i) == dtGUID) ids.push_back(list->GetGUIDByIndex(i));
    return ids;
}

// Writes the complete list, so ids must also hold the existing links that are to stay. An empty
// vector stores an empty list, and an action throws before the record is touched.
void SetDefinitionLinkedIDs(IQZData& record, TQZAlarmObjectKind kind, const std::vector<TGUID>& ids) {
    const char* key = Procs(kind).LinkedIDsKey;
    if (!*key) throw QZException("Alarm actions have no linked objects.");
    record.SetQZData(key, GUIDList(ids));
}

// Scans each day once and opens an interval where an unchecked hour is followed by a checked one.
// With hours 8, 9 and 10 checked the day gets one interval from 28800000 to 39600000; with 8 and
// 10 checked it gets two. A day without checked hours keeps an empty tree.
void WritePartitionSchedule(IQZData& record, const TQZAlarmWeekHours& hours) {
    IQZDataPtr schedule = record.SetNewQZData("TimeSchedule");
    for (size_t day = 0; day < hours.size(); ++day) {
        IQZDataPtr dayTree = schedule->SetNewQZData(kWeekSchedulingDayNames[day]);
        IQZDataPtr interval;
        // Starts anew for each day, so a run from 23:00 into the next day becomes two intervals:
        // one ending at 86400000, the other starting at 0.
        bool previousChecked = false;
        for (int32_t hour = 0; hour < 24; ++hour) {
            const bool checked = hours[day][size_t(hour)];
            if (checked && !previousChecked) {
                // Points interval at a new unnamed record; the following hours of the run go on
                // writing to it until the next run replaces it.
                dayTree->AddNewQZData(interval);
                interval->SetInteger("StartTimeInMS", hour * kMSecsPerHour);
            }
            // Rewritten for each hour of the run, so the last checked hour leaves the final end.
            // An interval exists here because the first checked hour of a run has just opened one.
            if (checked) interval->SetInteger("EndTimeInMS", (hour + 1) * kMSecsPerHour);
            previousChecked = checked;
        }
    }
}

// An hour counts by its starting moment alone. An interval from 27000000 (07:30) to 34200000
// (09:30) checks hours 8 and 9 but not 7, and writing that result back gives 08:00 to 10:00.
// Without a schedule all hours stay unchecked.
TQZAlarmWeekHours ReadPartitionSchedule(IQZData& record) {
    TQZAlarmWeekHours hours{};
    IQZDataPtr schedule = FindQZData(record, "TimeSchedule");
    if (!schedule) return hours;
    for (size_t day = 0; day < hours.size(); ++day) {
        IQZDataPtr dayTree = FindQZData(*schedule, kWeekSchedulingDayNames[day]);
        if (!dayTree) continue;
        for (int32_t i = 0; i < dayTree->GetCount(); ++i) {
            if (dayTree->GetDataTypeByIndex(i) != dtQZData) continue;
            IQZDataPtr interval = dayTree->GetQZDataByIndex(i);
            if (!interval) continue;
            const int64_t start = IntegerOrZero(*interval, "StartTimeInMS");
            const int64_t end = IntegerOrZero(*interval, "EndTimeInMS");
            for (int32_t hour = 0; hour < 24; ++hour) {
                const int64_t at = int64_t(hour) * kMSecsPerHour;
                // Hours are only ever set, never cleared, so overlapping intervals of a day add up
                // and their order does not matter.
                if (start <= at && at < end) hours[day][size_t(hour)] = true;
            }
        }
    }
    return hours;
}

void WriteActionEventFilter(IQZData& record, const TQZAlarmEventFilterChoice& choice) {
    IQZDataPtr filter = record.SetNewQZData("EventFilter");
    filter->SetBoolean("DetectorClassesEnabled", choice.DetectorClassesEnabled);
    IQZDataPtr classes = filter->SetNewQZData("DetectorClasses");
    // An event code is stored only inside its class, so a choice with a code but no class loses
    // the code. A class without a code gets an empty list.
    if (!choice.DetectorClass.empty()) {
        IQZDataPtr codes = classes->SetNewQZData(choice.DetectorClass);
        if (choice.EventCode) codes->AddInteger(*choice.EventCode);
    }
    filter->SetBoolean("CategoriesEnabled", false);
    filter->SetNewQZData("Categories");
}

// Each early return hands back what has been read so far: a filter whose class is unknown still
// reports DetectorClassesEnabled, with no class and no code.
TQZAlarmEventFilterChoice ReadActionEventFilter(IQZData& record,
                                                const std::vector<std::string>& serverClassNames) {
    TQZAlarmEventFilterChoice choice;
    IQZDataPtr filter = FindQZData(record, "EventFilter");
    if (!filter) return choice;
    const int32_t enabled = filter->IndexOfName("DetectorClassesEnabled");
    choice.DetectorClassesEnabled = enabled >= 0 && filter->GetDataTypeByIndex(enabled) == dtBoolean &&
                                    filter->GetBooleanByIndex(enabled);
    IQZDataPtr classes = FindQZData(*filter, "DetectorClasses");
    if (!classes || classes->GetCount() == 0) return choice;
    // The class is the name of the item and its codes are the content. Only the first item is
    // looked at; if the server does not know it, later ones are not tried.
    const std::string className = classes->GetName(0);
    bool known = false;
    for (const auto& name : serverClassNames)
        known = known || name == className;
    if (!known) return choice;
    choice.DetectorClass = className;
    if (classes->GetDataTypeByIndex(0) != dtQZData) return choice;
    if (IQZDataPtr codes = classes->GetQZDataByIndex(0))
        for (int32_t i = 0; i < codes->GetCount(); ++i)
            if (codes->GetDataTypeByIndex(i) == dtInteger) {
                // Further codes are ignored, so a filter that is read and then written back
                // through WriteActionEventFilter keeps just this one.
                choice.EventCode = codes->GetIntegerByIndex(i);
                break;
            }
    return choice;
}

void WriteDetectorEventMessages(IQZData& record, const std::vector<TQZAlarmEventMessageRow>& rows) {
    IQZDataPtr messages = record.SetNewQZData("EventMessages");
    for (const auto& row : rows) {
        // The event code doubles as the item's name, so rows with equal codes address the same
        // name. Code 12 gives an item "12" that also holds the integer 12.
        IQZDataPtr message = messages->SetNewQZData(std::to_string(row.EventCode));
        message->SetInteger("EventCode", row.EventCode);
        message->SetInteger("MessageCode", row.MessageCode);
        message->SetString("MessageText", row.MessageText);
        message->SetString("EventType", row.Alarm ? "etAlarm" : "etSignal");
        message->SetBoolean("FilterOut", row.FilterOut);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Requests

IQZDataPtr AlarmGetRequest(TQZAlarmObjectKind kind, const TGUID& id) {
    IQZDataPtr request = CreateQZData();
    // The key follows the kind: for aokPartition the request is {"PartitionID": id}.
    request->SetGUID(Procs(kind).IDKey, id);
    return request;
}

// The location and class types are not sent themselves; they only decide which of the two optional
// IDs goes along. An ID argument that does not apply is ignored.
IQZDataPtr CreateDetectorRequest(const TGUID& detectorID, const std::string& detectorClass,
                                 const std::string& displayName, const std::string& description,
                                 TQZAlarmDetectorLocationType locationType,
                                 TQZAlarmDetectorClassType classType, const TGUID& deviceID,
                                 const TGUID& cameraID) {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("DetectorID", detectorID);
    request->SetString("DetectorClass", detectorClass);
    request->SetString("DisplayName", displayName);
    request->SetString("Description", description);
    if (locationType == ltOnBoard) request->SetGUID("DeviceID", deviceID);
    if (classType == ctSystemCamera) request->SetGUID("CameraID", cameraID);
    return request;
}

IQZDataPtr CreatePartitionRequest(const TGUID& partitionID) {
    std::string displayName, description;
    // Partitions have no class, hence the empty class name; the two strings are filled in by the
    // call.
    GetAlarmObjectClassName(aokPartition, "", displayName, description);
    IQZDataPtr request = CreateQZData();
    request->SetGUID("PartitionID", partitionID);
    request->SetString("DisplayName", displayName);
    request->SetString("Description", description);
    return request;
}

IQZDataPtr CreateActionRequest(const TGUID& actionID, const std::string& actionClass,
                               const std::string& displayName, const std::string& description) {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("ActionID", actionID);
    request->SetString("ActionClass", actionClass);
    request->SetString("DisplayName", displayName);
    request->SetString("Description", description);
    return request;
}

IQZDataPtr AlarmEnableRequest(const std::vector<TGUID>& ids, bool enable) {
    IQZDataPtr request = CreateQZData();
    request->SetQZData(enable ? "Enable" : "Disable", GUIDList(ids));
    return request;
}

// The new IDs are made here, which lets DuplicateAlarmObjects return them without reading the
// answer. duplicatedIDs is emptied before ids is read, so the two must not be the same vector.
IQZDataPtr AlarmDuplicateRequest(const std::vector<TGUID>& ids, std::vector<TGUID>& duplicatedIDs) {
    IQZDataPtr request = CreateQZData();
    duplicatedIDs.clear();
    for (const TGUID& id : ids) {
        IQZDataPtr item;
        request->AddNewQZData(item);
        item->SetGUID("OriginalID", id);
        duplicatedIDs.push_back(CreateNewGUID());
        item->SetGUID("DuplicatedID", duplicatedIDs.back());
    }
    return request;
}

IQZDataPtr AlarmDeleteRequest(const std::vector<TGUID>& ids) {
    IQZDataPtr request = CreateQZData();
    request->SetQZData("DeleteItems", GUIDList(ids));
    return request;
}

// Names the detector by its ID alone and sends no configuration, unlike TestActionConfigRequest,
// which carries the edited one.
IQZDataPtr TestDetectorConfigRequest(const TGUID& detectorID, const std::string& detectorClass,
                                     const std::string& plate) {
    IQZDataPtr request = CreateQZData();
    request->SetNewQZData("Detector")->SetGUID("DetectorID", detectorID);
    IQZDataPtr eventInfo = request->SetNewQZData("Event")->SetNewQZData("EventInfo");
    if (IsLPRClass(detectorClass) && !plate.empty()) eventInfo->SetString("Plate", plate);
    return request;
}

IQZDataPtr TestActionConfigRequest(const TGUID& actionID, const std::string& displayName,
                                   const std::string& description, const IQZDataPtr& config) {
    IQZDataPtr request = CreateQZData();
    IQZDataPtr action = request->SetNewQZData("Action");
    action->SetGUID("ActionID", actionID);
    action->SetString("DisplayName", displayName);
    action->SetString("Description", description);
    action->SetBoolean("Enabled", true);
    // The request gets its own copy of the configuration; a null config is sent as an empty
    // record, so "Config" is present either way.
    IQZDataPtr configCopy = CreateQZData();
    if (config) configCopy->Assign(config);
    action->SetQZData("Config", configCopy);
    IQZDataPtr event = request->SetNewQZData("Event");
    event->SetInteger("EventCode", 0);
    event->SetInteger("MessageCode", 0x100032); // "Action test"
    event->SetString("EventType", "etAlarm");
    event->SetString("DetectorName", "Test detector");
    event->SetString("DetectorClassType", "ctSystem");
    event->SetString("State", "desSignal");
    event->SetString("LocationType", "ltSystem");
    event->SetString("SourceName", "Test source");
    return request;
}

IQZDataPtr ServerDetectorClassesRequest(const std::vector<IQZDataPtr>& descriptorRecords) {
    IQZDataPtr request = CreateQZData();
    IQZDataPtr classes = request->SetNewQZData("ServerDetectorClasses");
    for (const auto& record : descriptorRecords) {
        if (!record) continue;
        const std::string className = StringOrEmpty(*record, "DetectorClass");
        if (className.empty()) continue;
        // A copy goes into the request, keyed by its class name, so the caller's descriptor is not
        // tied to the request.
        IQZDataPtr copy = CreateQZData();
        copy->Assign(record);
        classes->SetQZData(className, copy);
    }
    return request;
}

// ---------------------------------------------------------------------------------------------------------
// Calls

IQZDataPtr GetAlarmObjectDefinition(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                                    const TGUID& id) {
    IQZDataPtr record = manager.CallProc(Procs(kind).Get, AlarmGetRequest(kind, id), kAlarmManagerTimeout);
    // A null answer becomes an empty record, so callers can use the result without a null test and
    // read defaults from it.
    return record ? record : CreateQZData();
}

void ModifyAlarmObject(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind, const IQZDataPtr& record) {
    manager.CallProc(Procs(kind).Modify, record, kAlarmManagerTimeout);
}

void CreateAlarmObject(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind, const IQZDataPtr& request) {
    manager.CallProc(Procs(kind).Create, request, kAlarmManagerTimeout);
}

void EnableAlarmObjects(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                        const std::vector<TGUID>& ids, bool enable) {
    manager.CallProc(Procs(kind).Enable, AlarmEnableRequest(ids, enable), kAlarmManagerTimeout);
}

// The IDs are returned only when the call comes back without an exception.
std::vector<TGUID> DuplicateAlarmObjects(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                                         const std::vector<TGUID>& ids) {
    std::vector<TGUID> duplicated;
    IQZDataPtr request = AlarmDuplicateRequest(ids, duplicated);
    manager.CallProc(Procs(kind).Duplicate, request, kAlarmManagerTimeout);
    return duplicated;
}

void DeleteAlarmObjects(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                        const std::vector<TGUID>& ids) {
    manager.CallProc(Procs(kind).Delete, AlarmDeleteRequest(ids), kAlarmManagerTimeout);
}

void TestDetectorConfig(TQZClientAlarmManager& manager, const IQZDataPtr& request) {
    manager.CallProc("TestDetectorConfig", request, kAlarmManagerTimeout);
}

void TestActionConfig(TQZClientAlarmManager& manager, const IQZDataPtr& request) {
    manager.CallProc("TestActionConfig", request, kAlarmManagerTimeout);
}

std::vector<TQZAlarmObjectName> GetPartitionNames(TQZClientAlarmManager& manager) {
    return ObjectNames(manager, "GetPartitionNames");
}

std::vector<TQZAlarmObjectName> GetActionNames(TQZClientAlarmManager& manager) {
    return ObjectNames(manager, "GetActionNames");
}

std::vector<TQZAlarmSubDevice> GetAlarmSubDeviceList(TQZClientAlarmManager& manager) {
    IQZDataPtr answer = manager.CallProc("GetAlarmSubDeviceList", CreateQZData(), kAlarmManagerTimeout);
    std::vector<TQZAlarmSubDevice> devices;
    if (!answer) return devices;
    for (int32_t i = 0; i < answer->GetCount(); ++i) {
        if (answer->GetDataTypeByIndex(i) != dtQZData) continue;
        IQZDataPtr item = answer->GetQZDataByIndex(i);
        if (!item) continue;
        const int32_t id = item->IndexOfName("DeviceID");
        TQZAlarmSubDevice device;
        // An item without a GUID under "DeviceID" stays in the list with its name, whereas
        // ObjectNames drops items that have no ID.
        if (id >= 0 && item->GetDataTypeByIndex(id) == dtGUID) device.DeviceID = item->GetGUIDByIndex(id);
        device.Name = StringOrEmpty(*item, "Name");
        devices.push_back(std::move(device));
    }
    return devices;
}

void SetServerDetectorClasses(TQZClientAlarmManager& manager,
                              const std::vector<IQZDataPtr>& descriptorRecords) {
    manager.CallProc("SetServerDetectorClasses", ServerDetectorClassesRequest(descriptorRecords),
                     kAlarmManagerTimeout);
}
