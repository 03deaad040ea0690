#pragma once
// The definition records of the three kinds of alarm object and the "AlarmManager" procedures that the alarm
// pages and dialogs call on them (through the site's alarm manager, 300 s each).
//
// A definition record is what the kind's Get procedure returns. The client changes only the keys it knows and
// sends the whole record back with Modify, so keys it does not know survive. Requests are built by the
// ...Request functions (the pages' tests read them) and sent by the calls beside them; a failing call raises
// the remote error and changes nothing here.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZAlarmEvent.h"

class TQZClientAlarmManager;

enum TQZAlarmObjectKind { aokDetector, aokPartition, aokAction };

// The procedures of one kind; LinkedIDsKey is empty for actions.
struct TQZAlarmObjectProcs {
    const char* IDKey;
    const char* Get;
    const char* Modify;
    const char* List;
    const char* LinkedIDsKey;
    const char* Enable;
    const char* Duplicate;
    const char* Delete;
    const char* Create;
};
// Indexed by TQZAlarmObjectKind.
extern const TQZAlarmObjectProcs kAlarmObjectProcs[3];

inline constexpr int32_t kAlarmManagerTimeout = kQZComponentCallTimeout;

// ---------------------------------------------------------------------------------------------------------
// Record keys

// "Enabled"; absent reads as false.
bool DefinitionEnabled(IQZData& record);
// "LocationType"; absent or no identifier of the type reads as ltSystem.
TQZAlarmDetectorLocationType DefinitionLocationType(IQZData& record);
// "ClassType"; nothing when absent or no identifier of the type.
std::optional<TQZAlarmDetectorClassType> DefinitionClassType(IQZData& record);
// The kind's linked IDs ("Partitions" of a detector, "Actions" of a partition; none for an action).
std::vector<TGUID> DefinitionLinkedIDs(IQZData& record, TQZAlarmObjectKind kind);
void SetDefinitionLinkedIDs(IQZData& record, TQZAlarmObjectKind kind, const std::vector<TGUID>& ids);

// A partition's week schedule as checked hours: [day by TQZWeekSchedulingDay][hour 0..23].
using TQZAlarmWeekHours = std::array<std::array<bool, 24>, 7>;
// Replaces "TimeSchedule": every day gets its tree; each run of checked hours is one interval
// {"StartTimeInMS", "EndTimeInMS"}; no interval crosses midnight.
void WritePartitionSchedule(IQZData& record, const TQZAlarmWeekHours& hours);
// Hour h of day d is checked when an interval of the day has Start <= h x 3600000 < End (missing values 0).
TQZAlarmWeekHours ReadPartitionSchedule(IQZData& record);

// An action's event filter as its page edits it: at most one detector class with at most one event code.
struct TQZAlarmEventFilterChoice {
    bool DetectorClassesEnabled = false;
    std::string DetectorClass; // empty: none chosen
    std::optional<int32_t> EventCode;
};
// Replaces "EventFilter": "DetectorClassesEnabled", "DetectorClasses" (empty without a chosen class),
// "CategoriesEnabled" false, "Categories" empty.
void WriteActionEventFilter(IQZData& record, const TQZAlarmEventFilterChoice& choice);
// The first class of "DetectorClasses" when it is one of ServerClassNames, and the first integer of its list.
TQZAlarmEventFilterChoice ReadActionEventFilter(IQZData& record,
                                                const std::vector<std::string>& serverClassNames);

// One row of the detector editor's event messages.
struct TQZAlarmEventMessageRow {
    int32_t EventCode = 0;
    int32_t MessageCode = 0;
    std::string MessageText; // empty: the registered text of MessageCode
    bool Alarm = false;      // the row's check box: "etAlarm", else "etSignal"
    bool FilterOut = false;
};
// Clears "EventMessages" and writes each row under its event code in decimal text.
void WriteDetectorEventMessages(IQZData& record, const std::vector<TQZAlarmEventMessageRow>& rows);

// ---------------------------------------------------------------------------------------------------------
// Requests

IQZDataPtr AlarmGetRequest(TQZAlarmObjectKind kind, const TGUID& id);
// "DeviceID" only for on-board detectors, "CameraID" only for the class type ctSystemCamera.
IQZDataPtr CreateDetectorRequest(const TGUID& detectorID, const std::string& detectorClass,
                                 const std::string& displayName, const std::string& description,
                                 TQZAlarmDetectorLocationType locationType,
                                 TQZAlarmDetectorClassType classType, const TGUID& deviceID,
                                 const TGUID& cameraID);
// The partition kind's display name and description from the catalogue.
IQZDataPtr CreatePartitionRequest(const TGUID& partitionID);
IQZDataPtr CreateActionRequest(const TGUID& actionID, const std::string& actionClass,
                               const std::string& displayName, const std::string& description);
// {"Enable": IDs} or {"Disable": IDs}.
IQZDataPtr AlarmEnableRequest(const std::vector<TGUID>& ids, bool enable);
// One unnamed {"OriginalID", "DuplicatedID"} per ID; DuplicatedIDs receives the new IDs in order.
IQZDataPtr AlarmDuplicateRequest(const std::vector<TGUID>& ids, std::vector<TGUID>& duplicatedIDs);
IQZDataPtr AlarmDeleteRequest(const std::vector<TGUID>& ids);
// {"Detector": {"DetectorID"}, "Event": {"EventInfo": {}}}; "Plate" in "EventInfo" only for the licence-plate
// classes and a plate entered.
IQZDataPtr TestDetectorConfigRequest(const TGUID& detectorID, const std::string& detectorClass,
                                     const std::string& plate);
// The action as edited (enabled) and a made-up signal event of a system test detector.
IQZDataPtr TestActionConfigRequest(const TGUID& actionID, const std::string& displayName,
                                   const std::string& description, const IQZDataPtr& config);
// {"ServerDetectorClasses": {class name: descriptor record}}; records without "DetectorClass" are left out.
IQZDataPtr ServerDetectorClassesRequest(const std::vector<IQZDataPtr>& descriptorRecords);

// ---------------------------------------------------------------------------------------------------------
// Calls

IQZDataPtr GetAlarmObjectDefinition(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind, const TGUID& id);
void ModifyAlarmObject(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind, const IQZDataPtr& record);
// Request: one of the Create...Request records of the kind.
void CreateAlarmObject(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind, const IQZDataPtr& request);
void EnableAlarmObjects(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                        const std::vector<TGUID>& ids, bool enable);
// The new objects' IDs, in the order of IDs.
std::vector<TGUID> DuplicateAlarmObjects(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                                         const std::vector<TGUID>& ids);
void DeleteAlarmObjects(TQZClientAlarmManager& manager, TQZAlarmObjectKind kind,
                        const std::vector<TGUID>& ids);
void TestDetectorConfig(TQZClientAlarmManager& manager, const IQZDataPtr& request);
void TestActionConfig(TQZClientAlarmManager& manager, const IQZDataPtr& request);

struct TQZAlarmObjectName {
    TGUID ID;
    std::string DisplayName;
    std::string Description;
};
// Items whose name is no GUID text, or that are no tree, are skipped.
std::vector<TQZAlarmObjectName> GetPartitionNames(TQZClientAlarmManager& manager);
std::vector<TQZAlarmObjectName> GetActionNames(TQZClientAlarmManager& manager);

struct TQZAlarmSubDevice {
    TGUID DeviceID;
    std::string Name;
};
// The devices that carry on-board detectors; items that are no tree are skipped.
std::vector<TQZAlarmSubDevice> GetAlarmSubDeviceList(TQZClientAlarmManager& manager);
void SetServerDetectorClasses(TQZClientAlarmManager& manager,
                              const std::vector<IQZDataPtr>& descriptorRecords);
