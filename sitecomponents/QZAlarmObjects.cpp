/*
 * Builds the members of the client's alarm objects (detectors, partitions, actions) and of the
 * class descriptors that detectors and actions carry, and keeps the registry of frame classes by
 * action class name. Each CreateMembers runs its base's first, then creates its value holders with
 * their record keys and hands the stored ones to AddMembers. Data enters through
 * LoadFromQZDataOrDefault, which loads the base first and then reads what the member list does not
 * cover. A change of a descriptor's class name triggers ClassNameChanged, which derives display
 * texts and, for actions, the supported flag from the registry.
 */
#include "sitecomponents/QZAlarmObjects.h"

#include <map>

#include "sitecomponents/QZAlarmClasses.h"

namespace {

constexpr uint8_t kHolderLock = 1;

// The supported-action registry: created on first use, lives for the run.
struct TActionFrameRegistry {
    std::mutex Lock;
    std::map<std::string, TQZAlarmActionFrameClass> Classes; // case-sensitive keys
};

TActionFrameRegistry& ActionFrameRegistry() {
    // A function-local static is initialised once, on first call and thread-safely, so
    // registration also works from static initialisers of other source files.
    static TActionFrameRegistry registry;
    return registry;
}

template <class T, class... Args> std::shared_ptr<T> Holder(Args&&... args) {
    return std::make_shared<T>(kHolderLock, std::forward<Args>(args)...);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Supported-action registry

int32_t RegisterAlarmActionFrameClass(const std::string& actionClassName,
                                      TQZAlarmActionFrameClass frameClass) {
    // Rejecting a frame class without a value lets the empty result of FindAlarmActionFrameClass
    // mean one thing only: the name is not registered.
    if (actionClassName.empty() || !frameClass.has_value())
        throw EQZAlarmActionFrameRegistry("Cannot register frame class.");
    auto& registry = ActionFrameRegistry();
    std::lock_guard guard(registry.Lock);
    // emplace never overwrites, so on a duplicate name the first registration stays in force and
    // the caller gets the exception.
    const auto [it, added] = registry.Classes.emplace(actionClassName, std::move(frameClass));
    if (!added) throw EQZAlarmActionFrameRegistry("Frame already registered (%s).", {actionClassName});
    // The index is the position in key order at this moment, not a lasting handle: registering "B"
    // returns 0, then registering "A" also returns 0 and moves "B" to 1.
    return int32_t(std::distance(registry.Classes.begin(), it));
}

TQZAlarmActionFrameClass FindAlarmActionFrameClass(const std::string& actionClassName) {
    auto& registry = ActionFrameRegistry();
    std::lock_guard guard(registry.Lock);
    auto it = registry.Classes.find(actionClassName);
    // Returned by value, so the result stays usable after the lock is released and after the name
    // is unregistered.
    return it == registry.Classes.end() ? TQZAlarmActionFrameClass{} : it->second;
}

void UnregisterAlarmActionFrameClass(const std::string& actionClassName) {
    auto& registry = ActionFrameRegistry();
    std::lock_guard guard(registry.Lock);
    // An unknown name is simply ignored. Action descriptors keep the supported flag they have,
    // since they ask the registry only when their class name changes.
    registry.Classes.erase(actionClassName);
}

bool SupportedActionClass(const std::string& actionClassName) {
    auto& registry = ActionFrameRegistry();
    std::lock_guard guard(registry.Lock);
    return registry.Classes.count(actionClassName) > 0;
}

// ---------------------------------------------------------------------------------------------------------
// Class descriptors

void TQZAlarmObjectClassDescriptor::CreateMembers() {
    // Neither text goes to AddMembers: both follow from the class name, and
    // LoadFromQZDataOrDefault reads them separately as a fallback.
    m_classDisplayName = Holder<TQZTSString>("ClassDisplayName");
    m_classDescription = Holder<TQZTSString>("ClassDescription");
}

std::shared_ptr<TQZTSString> TQZAlarmObjectClassDescriptor::CreateClassNameMember(const std::string& key) {
    auto member = Holder<TQZTSString>(key);
    // The member outlives nothing but its group, which owns it.
    member->SetOnChange([this](IQZSynchronizedObject&) {
        // The handler reads m_className, which the caller assigns only after CreateClassNameMember
        // returns, so the member must not change before that. The derived values are set before
        // MemberChanged runs.
        ClassNameChanged(m_className->GetValue());
        MemberChanged();
    });
    return member;
}

void TQZAlarmObjectClassDescriptor::LoadFromQZDataOrDefault(IQZData& data) {
    WriteLock lock(*this);
    // This has to precede the emptiness checks: loading a new class name refills both texts
    // through ClassNameChanged, and checking earlier would judge the texts of the previous class.
    // The base takes locks of its own while this one is held.
    TQZPackedCustomQZDataObject::LoadFromQZDataOrDefault(data);
    // The client's own texts win; the record's serve for classes the client's tables do not know.
    if (m_classDisplayName->IsEmpty()) m_classDisplayName->LoadFromQZData(data);
    if (m_classDescription->IsEmpty()) m_classDescription->LoadFromQZData(data);
}

void TQZAlarmDetectorClassDescriptor::CreateMembers() {
    TQZAlarmObjectClassDescriptor::CreateMembers();
    m_supported = Holder<TQZTSBoolean>("Supported");
    m_className = CreateClassNameMember("DetectorClass");
    m_version = Holder<TQZTSVersion>("DetectorVersion");
    // TQZTSEnum expects its type info ahead of the lock constant, so Holder, which always passes
    // the constant first, cannot create it.
    m_category = std::make_shared<TQZTSEnum>(TypeInfo_TQZAlarmDetectorCategory, kHolderLock, "Category");
    m_detectorClassType =
        std::make_shared<TQZTSEnum>(TypeInfo_TQZAlarmDetectorClassType, kHolderLock, "DetectorClassType");
    m_locationType =
        std::make_shared<TQZTSEnum>(TypeInfo_TQZAlarmDetectorLocationType, kHolderLock, "LocationType");
    AddMembers(m_supported, m_className);
    AddMembers(m_version, m_category);
    AddMembers(m_detectorClassType, m_locationType);
}

void TQZAlarmDetectorClassDescriptor::ClassNameChanged(const std::string& className) {
    m_classification = GetDetectorClassification(className);
    // Both start empty, so a lookup that writes nothing clears the texts of the former class and
    // leaves room for the record's.
    std::string displayName, description;
    GetDetectorClassName(className, displayName, description);
    m_classDisplayName->SetValue(displayName);
    m_classDescription->SetValue(description);
}

uint8_t TQZAlarmDetectorClassDescriptor::GetClassification() {
    return m_classification;
}

TQZAlarmDetectorCategory TQZAlarmDetectorClassDescriptor::GetCategory() {
    const int value = m_category->GetValue();
    // A negative ordinal stands for no valid category and must not be cast, because this
    // enumeration has no fixed underlying type: -1 gives dcMiscellaneous, 1 gives dcVehicle.
    return value < 0 ? dcMiscellaneous : TQZAlarmDetectorCategory(value);
}

TQZAlarmDetectorClassType TQZAlarmDetectorClassDescriptor::GetDetectorClassType() {
    // No fallback here: the enumeration is fixed to 32 bits, so an ordinal outside the names
    // passes through and callers must be ready for it.
    return TQZAlarmDetectorClassType(m_detectorClassType->GetValue());
}

TQZAlarmDetectorLocationType TQZAlarmDetectorClassDescriptor::GetLocationType() {
    return TQZAlarmDetectorLocationType(m_locationType->GetValue());
}

void TQZAlarmDetectorClassDescriptor::LoadFromQZDataOrDefault(IQZData& data) {
    WriteLock lock(*this);
    TQZAlarmObjectClassDescriptor::LoadFromQZDataOrDefault(data);
    const IQZDataPtr messages = QZAlarmRead::Tree(data, "EventMessages");
    // Without a message tree an empty one is loaded, which empties the table, so messages from an
    // earlier record do not linger. The temporary tree lives until the call has finished.
    m_eventMessages->LoadFromQZData(messages ? *messages : *CreateQZData());
}

void TQZAlarmDetectorClassDescriptor::WriteToQZData(IQZData& data) {
    ReadLock lock(*this);
    TQZPackedCustomQZDataObject::WriteToQZData(data);
    IQZDataPtr messages;
    // The message table takes its own lock inside the descriptor's, the same order as when
    // loading; keep that order in new code.
    m_eventMessages->SaveToQZData(messages);
    data.SetQZData("EventMessages", messages);
}

void TQZAlarmActionClassDescriptor::CreateMembers() {
    TQZAlarmObjectClassDescriptor::CreateMembers();
    // Left out of AddMembers, unlike the detector's flag, because it is computed from this
    // client's registry and not taken from the record.
    m_supported = Holder<TQZTSBoolean>("");
    m_className = CreateClassNameMember("ActionClass");
    m_version = Holder<TQZTSVersion>("ActionVersion");
    m_category = std::make_shared<TQZTSEnum>(TypeInfo_TQZAlarmActionCategory, kHolderLock, "Category");
    AddMembers(m_className, m_version);
    AddMembers(m_category);
}

void TQZAlarmActionClassDescriptor::ClassNameChanged(const std::string& className) {
    // The answer is fixed at this moment: a frame class registered later shows up only after the
    // class name changes again.
    m_supported->SetValue(SupportedActionClass(className));
    std::string displayName, description;
    GetActionClassName(className, displayName, description);
    m_classDisplayName->SetValue(displayName);
    m_classDescription->SetValue(description);
}

TQZAlarmActionCategory TQZAlarmActionClassDescriptor::GetCategory() {
    const int value = m_category->GetValue();
    // As for detectors, a negative ordinal is mapped before the cast: -1 gives acMiscellaneous.
    return value < 0 ? acMiscellaneous : TQZAlarmActionCategory(value);
}

// ---------------------------------------------------------------------------------------------------------
// Objects

void TQZAlarmObject::CreateMembers() {
    // The ID's key comes from GetIDName, while the other three keys are the same for all alarm
    // objects.
    m_id = Holder<TQZTSGUID>(GetIDName());
    m_displayName = Holder<TQZTSString>("DisplayName");
    m_description = Holder<TQZTSString>("Description");
    m_enabled = Holder<TQZTSBoolean>("Enabled");
    AddMembers(m_id, m_displayName);
    AddMembers(m_description, m_enabled);
}

void TQZAlarmDetector::CreateMembers() {
    TQZAlarmObject::CreateMembers();
    // The descriptor is a group with members of its own, nested in the detector as a single
    // member.
    m_class = CreateSynchronizedObject<TQZAlarmDetectorClassDescriptor>();
    m_state = std::make_shared<TQZTSEnum>(TypeInfo_TQZAlarmDetectorState, kHolderLock, "State");
    m_partitions = Holder<TQZTSGUIDArray>("Partitions");
    m_deviceID = Holder<TQZTSGUID>("DeviceID");
    m_cameraID = Holder<TQZTSGUID>("CameraID");
    AddMembers(m_class, m_state);
    AddMembers(m_partitions, m_deviceID);
    AddMembers(m_cameraID);
}

void TQZAlarmPartition::CreateMembers() {
    TQZAlarmObject::CreateMembers();
    m_armed = Holder<TQZTSBoolean>("Armed");
    // Actions, users and roles are referred to by ID alone, so a partition keeps none of those
    // objects alive.
    m_actions = Holder<TQZTSGUIDArray>("Actions");
    m_notifyUserIDs = Holder<TQZTSGUIDArray>("NotifyUserIDs");
    m_notifyRoleIDs = Holder<TQZTSGUIDArray>("NotifyRoleIDs");
    AddMembers(m_armed, m_actions);
    AddMembers(m_notifyUserIDs, m_notifyRoleIDs);
}

void TQZAlarmAction::CreateMembers() {
    TQZAlarmObject::CreateMembers();
    m_class = CreateSynchronizedObject<TQZAlarmActionClassDescriptor>();
    m_valid = Holder<TQZTSBoolean>("Valid");
    m_liveReferences = Holder<TQZTSInteger>("LiveReferences");
    m_allReferences = Holder<TQZTSInteger>("AllReferences");
    AddMembers(m_class, m_valid);
    AddMembers(m_liveReferences, m_allReferences);
}

void TQZAlarmAction::LoadFromQZDataOrDefault(IQZData& data) {
    WriteLock lock(*this);
    TQZAlarmObject::LoadFromQZDataOrDefault(data);
    // Starts from the defaults, so a "Servers" item that is not a tree ends as smAllServers with
    // no IDs rather than keeping the previous load's values.
    TQZActionExecuteServers servers;
    // Exists, not GetQZData: reading must not add an empty "Servers" item to the record.
    if (!data.Exists("Mode") && !data.Exists("ServerIDs") && data.Exists("Servers")) {
        if (const IQZDataPtr nested = QZAlarmRead::Tree(data, "Servers"))
            LoadActionExecuteServersFromQZData(servers, *nested);
    } else {
        // Keys directly in the record win: with both "Mode" and "Servers" present, "Servers" is
        // ignored. A record with none of the three keys also comes here.
        LoadActionExecuteServersFromQZData(servers, data);
    }
    // The settings are parsed before this lock is taken, so readers wait only for the move and
    // never see a new mode beside an old server list within the structure.
    std::lock_guard guard(m_executeServersLock);
    m_executeServers = std::move(servers);
}

TQZActionExecuteServersMode TQZAlarmAction::GetExecuteServersMode() {
    std::lock_guard guard(m_executeServersLock);
    return m_executeServers.Mode;
}

std::vector<TGUID> TQZAlarmAction::GetExecuteServerIDs() {
    std::lock_guard guard(m_executeServersLock);
    // The list is copied while the guard is still held, so a later load cannot alter what the
    // caller received.
    return m_executeServers.ServerIDs;
}
