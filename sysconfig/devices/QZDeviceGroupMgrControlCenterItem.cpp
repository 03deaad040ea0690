/*
 * Loads storage groups from the site, holds them as editable objects and writes changes back
 * through calls to one server component. The page item owns the groups; each group keeps a pointer
 * back to the item, through which it fetches its record and resolves device ids to cameras.
 * Activation clears and refills the group list, then a hook lets the page redraw its tree. Edits
 * stay in the group object until its save method builds a request, and the item sends that
 * separately. Server errors are shown to the user inside the item's methods, so callers see a
 * null, a false or nothing at all.
 */
#include "sysconfig/devices/QZDeviceGroupMgrControlCenterItem.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "comm/QZSiteConnection.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sysconfig/QZControlCenterPages.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"

// Maps a list index to a mode, with anything outside 0 to 2 falling back to motion recording. An
// empty selection of -1 therefore gives smIfMotionOccurs.
TQZStorageMode StorageModeOfIndex(int32_t index) {
    return index >= 0 && index <= 2 ? TQZStorageMode(index) : smIfMotionOccurs;
}

// Takes a raw number because stored values may lie outside the known modes: 2 stays 2, while 7 or
// -1 becomes index 1.
int32_t IndexOfStorageMode(int32_t mode) {
    return mode >= 0 && mode <= 2 ? mode : 1;
}

// Finds the exact match in kStorageFrameRates. An interval that is not in the table yields index
// 0, so the result can always be used as a table index.
int32_t GetIndexByStorageFrameRate(int32_t seconds) {
    for (int32_t i = 0; i < int32_t(std::size(kStorageFrameRates)); ++i)
        if (kStorageFrameRates[i] == seconds) return i;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Exceptions and items

TQZStorageInterval::TQZStorageInterval(TQZStorageMode mode, TDateTime start, TDateTime end)
    : Start(start), End(end), Middle(start + (end - start) / 2), StorageMode(mode) {}

// The zero interval is only a shell: loading overwrites both ends, the mode and the middle.
// Exceptions from the data reader pass through to the caller, which decides whether to skip the
// entry.
std::unique_ptr<TQZStorageInterval> TQZStorageInterval::CreateFromQZData(const IQZDataPtr& data) {
    auto interval = std::make_unique<TQZStorageInterval>(smIfMotionOccurs, 0, 0);
    interval->LoadFromQZData(data);
    return interval;
}

// Middle is not written, since it follows from Start and End and is worked out again on loading.
IQZDataPtr TQZStorageInterval::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetDateTime("Start", Start);
    data->SetDateTime("End", End);
    data->SetEnum("StorageMode", TypeInfo_TQZStorageMode, StorageMode);
    return data;
}

void TQZStorageInterval::LoadFromQZData(const IQZDataPtr& data) {
    Start = data->GetDateTime("Start", 0);
    End = data->GetDateTime("End", 0);
    StorageMode = data->GetEnumSafeVar("StorageMode", TypeInfo_TQZStorageMode, smIfMotionOccurs);
    // Has to come after both ends are read. With Start 10 and End 20 it gives 15, the point by
    // which InsertInterval places the exception.
    Middle = Start + (End - Start) / 2;
}

TQZClientGroupItem::TQZClientGroupItem(TQZBaseClientCameraPtr camera, std::string category, std::string path,
                                       bool enabled, const TGUID& cameraID)
    : Category(std::move(category)), Camera(std::move(camera)), Path(std::move(path)), Enabled(enabled),
      CameraID(cameraID) {}

// ---------------------------------------------------------------------------------------------------------
// Groups

TQZClientDeviceGroup::TQZClientDeviceGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item,
                                           TNoFetch)
    : GroupID(groupID), PageItem(item) {
    InitWeekScheduler();
    for (auto& day : WeekSchedule)
        day.clear();
}

// Fetches the record during construction, so creating a group this way makes a blocking server
// call. If the fetch fails, Record is null and the group comes out empty with zeroed settings.
TQZClientDeviceGroup::TQZClientDeviceGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item)
    : TQZClientDeviceGroup(groupID, item, TNoFetch{}) {
    Record = item ? item->GetGroup(groupID) : nullptr;
    IsSpecial = GroupID == kDefaultDeviceGroupID;
    ExceptionsModified = false;
    ScheduleModified = false;
    TQZClientDeviceGroup::LoadFromQZData();
}

TQZClientDeviceGroup::~TQZClientDeviceGroup() = default;

// Builds a group from a record that is already at hand, as in AddGroup, and so avoids the extra
// GetGroup call of the fetching constructor.
std::unique_ptr<TQZClientDeviceGroup>
TQZClientDeviceGroup::CreateFromQZData(const IQZDataPtr& record, TQZDeviceGrouptMgrControlCenterItem* item,
                                       const TGUID& groupID) {
    std::unique_ptr<TQZClientDeviceGroup> group(new TQZClientDeviceGroup(groupID, item, TNoFetch{}));
    group->Record = record;
    group->IsSpecial = groupID == kDefaultDeviceGroupID;
    group->LoadFromQZData();
    return group;
}

// The pointer leads into Categories, so it must not be kept across a load, which clears that
// container.
TQZClientDeviceGroup::TCategoryItems* TQZClientDeviceGroup::FindCategory(const std::string& category) {
    for (auto& [name, items] : Categories)
        if (name == category) return &items;
    return nullptr;
}

// Returns null both for an unknown category and for an id that is not in it.
TQZClientGroupItemPtr TQZClientDeviceGroup::FindItem(const std::string& category, const TGUID& id) {
    if (TCategoryItems* items = FindCategory(category))
        for (const auto& [key, item] : *items)
            if (key == id) return item;
    return nullptr;
}

// Gives every day one motion-recording interval from 0 to kMSecsPerDay, replacing whatever the
// days held before.
void TQZClientDeviceGroup::InitWeekScheduler() {
    for (auto& day : WeekSchedule)
        day = {TQZWeekSchedulerInterval{0, int32_t(kMSecsPerDay), smIfMotionOccurs}};
}

// Rebuilds all settings from Record and discards unsaved edits. The order matters: devices come
// first, because the exclusion list only switches off items that already exist. It may run
// repeatedly on the same object, so containers are cleared before they are filled.
void TQZClientDeviceGroup::LoadFromQZData() {
    Categories.clear();
    DeviceCount = 0;
    if (!Record) {
        // Nothing to read: an empty group with zeroed settings and no week schedule at all.
        Name.clear();
        Exceptions.clear();
        StorageMode = smNoStorage;
        StoreMotionInfo = false;
        MinimumDaysToStore = MaximumDaysToStore = 0;
        SpeedLimitFPS = 0;
        WeekScheduleEnabled = false;
        FrameRateIndex = 0;
        FrameControlEnabled = false;
        for (auto& day : WeekSchedule)
            day.clear();
        return;
    }

    if (const IQZDataPtr devices = FindQZData(Record, "Devices")) {
        for (int32_t c = 0; c < devices->GetCount(); ++c) {
            const std::string category = devices->GetName(c);
            // The category is added before its list is read, so a category with an unreadable list
            // stays present but empty.
            Categories.emplace_back(category, TCategoryItems{});
            TCategoryItems& items = Categories.back().second;
            IQZDataPtr list;
            try {
                list = devices->GetQZDataByIndex(c);
            } catch (const std::exception& e) {
                DebugPrintFmt("Error in %s: %s", {"TQZClientDeviceGroup.LoadFromQZData", ExceptionMsg(e)});
                continue;
            }
            for (int32_t i = 0; i < list->GetCount(); ++i) {
                TGUID id;
                // The guard is per id: one unreadable id is logged and skipped while the rest of
                // the category still loads.
                try {
                    id = list->GetGUIDByIndex(i);
                } catch (const std::exception& e) {
                    DebugPrintFmt("Error in %s: %s",
                                  {"TQZClientDeviceGroup.LoadFromQZData", ExceptionMsg(e)});
                    continue;
                }
                const TQZBaseClientCameraPtr camera =
                    PageItem ? PageItem->FindSubDevice(id, category) : nullptr;
                // A device that resolves to no camera object gets no item and is not counted in
                // DeviceCount.
                if (!camera) continue;
                std::string path;
                TGUID cameraID;
                PageItem->GetSubDeviceDataByCategory(category, camera, path, cameraID);
                items.emplace_back(
                    id, std::make_shared<TQZClientGroupItem>(camera, category, path, true, cameraID));
                ++DeviceCount;
            }
        }
    }

    // A record may have no "Recording" part. The lookups below then start from a null parent and
    // are expected to give null, which leads to the defaults.
    const IQZDataPtr recording = FindQZData(Record, "Recording");
    // Items are created enabled, and only ids listed here are switched off. A device absent from
    // the list therefore records, and listed ids without an item are ignored.
    if (const IQZDataPtr excluded = FindQZData(recording, "DevicesExcludedFromStorage")) {
        for (auto& [category, items] : Categories) {
            const IQZDataPtr list = FindQZData(excluded, category);
            if (!list) continue;
            for (const TGUID& id : list->GetGUIDs())
                if (const TQZClientGroupItemPtr item = FindItem(category, id)) item->Enabled = false;
        }
    }

    MinimumDaysToStore = recording ? recording->GetInteger("MinimumDaysToStore", 0) : 0;
    MaximumDaysToStore = recording ? recording->GetInteger("MaximumDaysToStore", 0) : 0;
    // Zero stands for "no limit", so it is set first and replaced only when an enabled limit is
    // found. The stored value is rounded to whole frames: 12.5 becomes 13, and 0.4 becomes 0,
    // which again reads as no limit.
    SpeedLimitFPS = 0;
    if (const IQZDataPtr limit = FindQZData(recording, "RecordingSpeedLimit"))
        if (limit->GetBoolean("Enabled", false))
            SpeedLimitFPS = int32_t(std::lround(limit->GetDouble("LimitInFPS", 0)));
    // A record without a "Recording" part defaults to motion recording, unlike a group with no
    // record at all, which gets smNoStorage above.
    StorageMode = recording
                      ? recording->GetEnumSafeVar("StorageMode", TypeInfo_TQZStorageMode, smIfMotionOccurs)
                      : smIfMotionOccurs;
    const IQZDataPtr frameControl = FindQZData(recording, "StorageFrameControl");
    FrameControlEnabled = frameControl && frameControl->GetBoolean("Enabled", false);
    // The rate is read only while frame control is on; otherwise FrameRateIndex keeps the value it
    // had before the load. A missing interval counts as 60 seconds.
    if (FrameControlEnabled)
        FrameRateIndex = GetIndexByStorageFrameRate(frameControl->GetInteger("SecsBetweenFrames", 60));
    StoreMotionInfo = recording && recording->GetBoolean("StoreMotionInfo", false);

    Exceptions.clear();
    if (const IQZDataPtr exceptions = FindQZData(recording, "StorageExceptions"))
        for (int32_t i = 0; i < exceptions->GetCount(); ++i) {
            try {
                Exceptions.push_back(TQZStorageInterval::CreateFromQZData(exceptions->GetQZDataByIndex(i)));
            } catch (const std::exception& e) {
                // An unreadable exception is left out; the others load.
                DebugPrintFmt("Error in %s: %s", {"TQZClientDeviceGroup.LoadFromQZData", ExceptionMsg(e)});
            }
        }

    const IQZDataPtr scheduler = FindQZData(recording, "WeekScheduler");
    WeekScheduleEnabled = scheduler && scheduler->GetBoolean("Enabled", false);
    // Days are looked up only when scheduling is enabled. A disabled schedule, or an enabled one
    // without days, gets the full-day motion default in the else branch.
    const IQZDataPtr days = WeekScheduleEnabled ? FindQZData(scheduler, "Days") : nullptr;
    if (days && days->GetCount() > 0) {
        for (size_t d = 0; d < WeekSchedule.size(); ++d) {
            // Once any day is stored, the stored days are taken as the whole schedule: a day
            // missing from the data ends up empty rather than getting the default interval.
            WeekSchedule[d].clear();
            const IQZDataPtr day = FindQZData(days, kWeekSchedulingDayNames[d]);
            if (!day) continue;
            for (int32_t i = 0; i < day->GetCount(); ++i) {
                try {
                    const IQZDataPtr element = day->GetQZDataByIndex(i);
                    WeekSchedule[d].push_back(TQZWeekSchedulerInterval{
                        element->GetInteger("StartTimeInMS", 0), element->GetInteger("EndTimeInMS", 0),
                        element->GetEnumSafe("Mode", TypeInfo_TQZStorageMode, smIfMotionOccurs)});
                } catch (const std::exception& e) {
                    // An unreadable element is left out of its day.
                    DebugPrintFmt("Error in %s: %s",
                                  {"TQZClientDeviceGroup.LoadFromQZData", ExceptionMsg(e)});
                }
            }
        }
    } else {
        InitWeekScheduler();
    }

    // The default group has a fixed caption here, whatever name its record carries.
    Name = GroupID == kDefaultDeviceGroupID ? "Default Group" : Record->GetString("GroupName", "");
}

// Builds the "SetGroup" request from the current fields without sending it. The device list itself
// is not included, only the exclusions; membership changes go through MoveDevices.
IQZDataPtr TQZClientDeviceGroup::SaveToQZData() {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("GroupID", GroupID);
    request->SetString("GroupName", Name);
    const IQZDataPtr group = request->SetNewQZData("Group");
    const IQZDataPtr recording = group->SetNewQZData("Recording");
    recording->SetInteger("MinimumDaysToStore", MinimumDaysToStore);
    recording->SetInteger("MaximumDaysToStore", MaximumDaysToStore);
    recording->SetBoolean("StoreMotionInfo", StoreMotionInfo);
    const IQZDataPtr limit = recording->SetNewQZData("RecordingSpeedLimit");
    // Mirrors the loading rule that 0 means no limit: a value of 0 is sent as disabled without a
    // number, while 25 is sent as enabled with 25.0.
    limit->SetBoolean("Enabled", SpeedLimitFPS != 0);
    if (SpeedLimitFPS != 0) limit->SetDouble("LimitInFPS", double(SpeedLimitFPS));
    recording->SetEnum("StorageMode", TypeInfo_TQZStorageMode, StorageMode);
    // Frame control is sent only for motion recording. In the other modes the key is left out
    // entirely.
    if (StorageMode == smIfMotionOccurs) {
        const IQZDataPtr frameControl = recording->SetNewQZData("StorageFrameControl");
        frameControl->SetBoolean("Enabled", FrameControlEnabled);
        // The index is clamped before the table lookup, so -1 sends the first rate and an index
        // past the end sends the last one.
        if (FrameControlEnabled)
            frameControl->SetInteger("SecsBetweenFrames",
                                     kStorageFrameRates[std::clamp(
                                         FrameRateIndex, 0, int32_t(std::size(kStorageFrameRates)) - 1)]);
    }
    const IQZDataPtr excluded = recording->SetNewQZData("DevicesExcludedFromStorage");
    for (const auto& [category, items] : Categories) {
        // A list is written for each category even if nothing in it is excluded, so an empty list
        // states that all its devices record.
        const IQZDataPtr list = excluded->SetNewQZData(category);
        for (const auto& [id, item] : items)
            if (!item->Enabled) list->AddGUID(item->CameraID);
    }
    const IQZDataPtr exceptions = recording->SetNewQZData("StorageExceptions");
    for (const auto& interval : Exceptions)
        exceptions->AddQZData(interval->SaveToQZData());
    const IQZDataPtr scheduler = recording->SetNewQZData("WeekScheduler");
    scheduler->SetBoolean("Enabled", WeekScheduleEnabled);
    // Interval data goes out only with an enabled schedule. Intervals edited while it is off are
    // not part of the request.
    if (WeekScheduleEnabled) {
        const IQZDataPtr days = scheduler->SetNewQZData("Days");
        for (size_t d = 0; d < WeekSchedule.size(); ++d) {
            const IQZDataPtr day = days->SetNewQZData(kWeekSchedulingDayNames[d]);
            for (const TQZWeekSchedulerInterval& element : WeekSchedule[d]) {
                IQZDataPtr item;
                day->AddNewQZData(item);
                item->SetInteger("StartTimeInMS", element.Start);
                item->SetInteger("EndTimeInMS", element.End);
                // Values outside 0 to 2 are sent as motion recording, so a stray number in the
                // schedule never reaches the request.
                item->SetEnum("Mode", TypeInfo_TQZStorageMode,
                              element.Value >= 0 && element.Value <= 2 ? element.Value : smIfMotionOccurs);
            }
        }
    }
    return request;
}

// Reads the day counts from the top of the record, not from a "Recording" part as ordinary groups
// do. Groups loaded this way hold no devices.
void TQZClientDeviceGroup::LoadDayCounts() {
    Categories.clear();
    DeviceCount = 0;
    MinimumDaysToStore = Record ? Record->GetInteger("MinimumDaysToStore", 0) : 0;
    MaximumDaysToStore = Record ? Record->GetInteger("MaximumDaysToStore", 0) : 0;
}

// Uses the same flat layout as LoadDayCounts, with both counts directly under "Group". The two
// must change together.
IQZDataPtr TQZClientDeviceGroup::SaveDayCounts() {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("GroupID", GroupID);
    const IQZDataPtr group = request->SetNewQZData("Group");
    group->SetInteger("MinimumDaysToStore", MinimumDaysToStore);
    group->SetInteger("MaximumDaysToStore", MaximumDaysToStore);
    return request;
}

// Gives the position for a new exception by its middle, and relies on the list being in ascending
// order without overlaps. With 10–20 and 30–40 present, 2–6 has middle 4 and gives 0, and 22–28
// has middle 25 and gives 1. For 50–60 no gap fits and the result is -1, which the caller treats
// as "append".
int32_t TQZClientDeviceGroup::InsertInterval(const TQZStorageInterval& interval) const {
    if (Exceptions.empty() || interval.Middle < Exceptions.front()->Start) return 0;
    if (Exceptions.size() == 1) return 1;
    for (size_t i = 0; i + 1 < Exceptions.size(); ++i)
        if (Exceptions[i]->End < interval.Middle && interval.Middle < Exceptions[i + 1]->Start)
            return int32_t(i + 1);
    return -1;
}

// Takes ownership of the interval, and on rejection it is destroyed. A null, empty or reversed
// interval is refused, as is one that overlaps an existing exception.
bool TQZClientDeviceGroup::AddStorageInterval(std::unique_ptr<TQZStorageInterval> interval, int32_t& index) {
    index = -1;
    if (!interval || interval->Start >= interval->End) return false;
    // Intervals that merely touch are allowed. Against an existing 10–20, a new 20–30 passes
    // because its start equals the old end, while 15–25 meets neither condition and is refused.
    for (const auto& old : Exceptions)
        if (!(interval->Start >= old->End || interval->End <= old->Start)) return false;
    index = InsertInterval(*interval);
    // An index of -1 or one equal to the size means the end of the list. The output is not
    // adjusted after appending, so -1 can accompany a true result; callers should judge success by
    // the return value.
    if (index < 0 || index >= int32_t(Exceptions.size()))
        Exceptions.push_back(std::move(interval));
    else
        Exceptions.insert(Exceptions.begin() + index, std::move(interval));
    ExceptionsModified = true;
    return true;
}

// Replaces local state with the server's, so pending edits are lost. A failed fetch leaves the
// group emptied, because loading then runs with a null Record. Categories and items are rebuilt,
// so tree nodes holding old items need the rebuild hook.
void TQZClientDeviceGroup::Reload(bool rebuildTree) {
    Record = PageItem ? PageItem->GetGroup(GroupID) : nullptr;
    LoadFromQZData();
    if (rebuildTree && PageItem && PageItem->OnRebuildGroup) PageItem->OnRebuildGroup(*this);
}

TQZClientMovementPathGroup::TQZClientMovementPathGroup(const TGUID& groupID,
                                                       TQZDeviceGrouptMgrControlCenterItem* item)
    : TQZClientDeviceGroup(groupID, item, TNoFetch{}) {
    Record = item ? item->GetGroup(groupID) : nullptr;
    IsSpecial = GroupID == kMovementPathGroupID;
    TQZClientMovementPathGroup::LoadFromQZData();
}

IQZDataPtr TQZClientMovementPathGroup::SaveToQZData() {
    return SaveDayCounts();
}

// The caption is set after the counts and does not depend on Record, so the group is named even
// when its fetch failed.
void TQZClientMovementPathGroup::LoadFromQZData() {
    LoadDayCounts();
    Name = "Density Flows Group";
}

TQZEventsGroup::TQZEventsGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item)
    : TQZClientDeviceGroup(groupID, item, TNoFetch{}) {
    Record = item ? item->GetGroup(groupID) : nullptr;
    IsSpecial = GroupID == kEventsGroupID;
    TQZEventsGroup::LoadFromQZData();
}

IQZDataPtr TQZEventsGroup::SaveToQZData() {
    return SaveDayCounts();
}

void TQZEventsGroup::LoadFromQZData() {
    LoadDayCounts();
    Name = "Event Group";
}

// ---------------------------------------------------------------------------------------------------------
// The page item

namespace {
QWidget* MakePlaceholderPage(QWidget* page) {
    if (page) return page;
    return CreateControlFrame<TQZPendingPageFrame>(nullptr, "Storage Groups");
}

// Group ids are the names of the entries, not their values. Names that do not parse as a GUID are
// skipped.
bool ListsGroup(const IQZDataPtr& answer, const TGUID& groupID) {
    const IQZDataPtr groups = FindQZData(answer, "Groups");
    if (!groups) return false;
    for (int32_t i = 0; i < groups->GetCount(); ++i) {
        TGUID id;
        if (TryStrToGUID(groups->GetName(i), id) && id == groupID) return true;
    }
    return false;
}
} // namespace

TQZDeviceGrouptMgrControlCenterItem::TQZDeviceGrouptMgrControlCenterItem(QWidget* page)
    : TQZControlCenterItem(MakePlaceholderPage(page)) {
    // The lookup is a replaceable member, not a fixed call. This default gives null while no
    // camera registry exists, and devices are then left out of their groups.
    CameraLookup = [](const TGUID& siteID, const TGUID& cameraID) -> TQZBaseClientCameraPtr {
        const TQZClientCameraMgrPtr registry = ClientCameraMgr();
        return registry ? registry->GetSiteCamera(siteID, cameraID) : nullptr;
    };
}

// The hook runs in the destructor body, when Groups and the other members still exist, so the page
// can let go of its pointers in time.
TQZDeviceGrouptMgrControlCenterItem::~TQZDeviceGrouptMgrControlCenterItem() {
    if (OnDestroy) OnDestroy();
}

// The group stays owned by Groups. The pointer is valid only until the list is reloaded or that
// group is deleted.
TQZClientDeviceGroup* TQZDeviceGrouptMgrControlCenterItem::FindGroup(const TGUID& groupID) {
    for (const auto& group : Groups)
        if (group->GroupID == groupID) return group.get();
    return nullptr;
}

// Throws when there is no connection, so each caller needs its own handler. An empty status makes
// the call without a working window.
IQZDataPtr TQZDeviceGrouptMgrControlCenterItem::Call(const std::string& procName, const IQZDataPtr& data,
                                                     const std::string& status) {
    const IQZSiteConnectionPtr site = GetSiteConnection();
    if (!site) throw EQZSiteConnection("Client disconnected.");
    // The working window, when the call has a status to show.
    std::optional<TQZUIWorking> working;
    if (!status.empty()) working.emplace(UIKitServices(), "Working...", status);
    return site->CallComponentProc(kDeviceGroupComponent, procName, data, kDeviceGroupTimeout);
}

void TQZDeviceGrouptMgrControlCenterItem::BeforeActivate() {
    TQZControlCenterItem::BeforeActivate();
    if (OnBeforeActivate) OnBeforeActivate();
}

void TQZDeviceGrouptMgrControlCenterItem::AfterActivate() {
    TQZControlCenterItem::AfterActivate();
    // Groups are loaded before the hook runs, so the page's handler finds the list filled and the
    // tree already rebuilt.
    LoadGroupList();
    if (OnAfterActivate) OnAfterActivate();
}

void TQZDeviceGrouptMgrControlCenterItem::BeforeDeactivate() {
    // The page goes first, while the base class has not yet begun its own deactivation; activation
    // runs in the opposite order.
    if (OnBeforeDeactivate) OnBeforeDeactivate();
    TQZControlCenterItem::BeforeDeactivate();
}

void TQZDeviceGrouptMgrControlCenterItem::RebuildTree() {
    if (OnRebuildTree) OnRebuildTree();
}

void TQZDeviceGrouptMgrControlCenterItem::LoadGroupList() {
    // Destroys all group objects, so every raw group pointer obtained earlier is invalid from here
    // on.
    Groups.clear();
    m_siteID = GUID_NULL;
    try {
        // The site id has to be known before any group is built, because each group resolves its
        // cameras by site id while it is being constructed.
        if (const IQZSiteConnectionPtr site = GetSiteConnection()) m_siteID = site->GetSiteID();
        const IQZDataPtr answer = Call("GetGroupList", nullptr, "");
        // The order of these blocks is the order of Groups: system group, movement path group,
        // event group, then the listed ones. Only the first entry of "SystemGroup" is used.
        if (const IQZDataPtr system = FindQZData(answer, "SystemGroup"); system && system->GetCount() > 0) {
            TGUID id;
            if (TryStrToGUID(system->GetName(0), id))
                Groups.push_back(std::make_unique<TQZClientDeviceGroup>(id, this));
        }
        const TGUID pathGroup = answer->GetGUIDOrNull("MovementPathSummaryGroupID");
        if (!IsNullGUID(pathGroup))
            Groups.push_back(std::make_unique<TQZClientMovementPathGroup>(pathGroup, this));
        const TGUID eventGroup = answer->GetGUIDOrNull("DetectorGroupID");
        if (!IsNullGUID(eventGroup)) Groups.push_back(std::make_unique<TQZEventsGroup>(eventGroup, this));
        if (const IQZDataPtr groups = FindQZData(answer, "Groups"))
            for (int32_t i = 0; i < groups->GetCount(); ++i) {
                TGUID id;
                if (TryStrToGUID(groups->GetName(i), id))
                    Groups.push_back(std::make_unique<TQZClientDeviceGroup>(id, this));
            }
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Runs after a failure too, so the tree matches whatever was loaded up to that point instead
    // of showing destroyed groups.
    RebuildTree();
}

IQZDataPtr TQZDeviceGrouptMgrControlCenterItem::GetGroup(const TGUID& groupID) {
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("GroupID", groupID);
        return FindQZData(Call("GetGroup", request, "Getting group..."), "Group");
    } catch (const std::exception& e) {
        ShowException(e);
        return nullptr;
    }
}

// The id is generated on the client and sent with the request. The group joins the list only if
// the server answers with a record; otherwise the result is null and the tree is left alone.
TQZClientDeviceGroup* TQZDeviceGrouptMgrControlCenterItem::AddGroup(const std::string& name) {
    try {
        const TGUID groupID = CreateNewGUID();
        IQZDataPtr request = CreateQZData();
        request->SetGUID("GroupID", groupID);
        request->SetString("GroupName", name);
        const IQZDataPtr record = FindQZData(Call("AddGroup", request, "Add group..."), "Group");
        if (!record) return nullptr;
        Groups.push_back(TQZClientDeviceGroup::CreateFromQZData(record, this, groupID));
        TQZClientDeviceGroup* group = Groups.back().get();
        RebuildTree();
        return group;
    } catch (const std::exception& e) {
        ShowException(e);
        return nullptr;
    }
}

// A failure is shown but not reported to the caller, who cannot tell from this call whether the
// change was accepted.
void TQZDeviceGrouptMgrControlCenterItem::SetGroup(const IQZDataPtr& request) {
    try {
        Call("SetGroup", request, "Changing group...");
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Sends just the name, leaving other pending settings out of the request. The local group's Name
// is not changed here.
void TQZDeviceGrouptMgrControlCenterItem::RenameGroup(const TGUID& groupID, const std::string& name) {
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("GroupID", groupID);
        request->SetNewQZData("Group")->SetString("GroupName", name);
        Call("SetGroup", request, "Renaming group...");
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// False means that an error was shown; declining the question returns true as well. Neither group
// object is changed, so both keep their old contents until they are reloaded.
bool TQZDeviceGrouptMgrControlCenterItem::MoveDevices(
    TQZClientDeviceGroup& from, TQZClientDeviceGroup& to,
    const std::vector<std::pair<std::string, std::vector<TGUID>>>& devices) {
    try {
        int64_t count = 0;
        for (const auto& [category, ids] : devices)
            count += int64_t(ids.size());
        // The limit is checked before the question, so the user is not asked to confirm a move
        // that cannot be made. The exception is caught below and shown like a server error.
        if (to.DeviceCount + count > kMaxDevicesInGroup)
            throw QZException("Too many subdevices in target group.");
        if (!ConfirmFmt("Are you sure to move devices from group %s to %s?", {from.Name, to.Name}, mbYes,
                        mbYesNo, mrYes))
            return true;
        IQZDataPtr request = CreateQZData();
        request->SetGUID("ToGroupID", to.GroupID);
        request->SetGUID("FromGroupID", from.GroupID);
        const IQZDataPtr list = request->SetNewQZData("Devices");
        for (const auto& [category, ids] : devices)
            list->SetNewQZData(category)->AddGUIDs(ids);
        Call("MoveDevices", request, "Moving group...");
        return true;
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
}

// Success is judged by a fresh group list, not by the delete call. Even after an error there, a
// group that is no longer listed is removed locally.
void TQZDeviceGrouptMgrControlCenterItem::DeleteGroup(const TGUID& groupID) {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("GroupID", groupID);
    try {
        Call("DeleteGroup", request, "Removing group...");
    } catch (const std::exception& e) {
        ShowException(e);
    }
    IQZDataPtr answer;
    try {
        answer = Call("GetGroupList", nullptr, "Removing group...");
    } catch (const std::exception& e) {
        // Without the list nothing is known about the group: it stays.
        ShowException(e);
        return;
    }
    if (ListsGroup(answer, groupID)) {
        ShowError("Cannot remove group.");
        return;
    }
    // This destroys the group object, so the tree has to be rebuilt right afterwards to drop the
    // nodes made for it.
    std::erase_if(Groups, [&](const TQZClientDeviceGroupPtr& group) { return group->GroupID == groupID; });
    RebuildTree();
}

TQZBaseClientCameraPtr TQZDeviceGrouptMgrControlCenterItem::FindSubDevice(const TGUID& id,
                                                                          const std::string& category) {
    // Only cameras can be resolved; any other category gives null, and its devices are skipped on
    // loading.
    if (category != kCamerasCategory || !CameraLookup) return nullptr;
    // Covers the case where the site id could not be read when the list was loaded. Once found it
    // is kept, so later lookups skip this step.
    if (IsNullGUID(m_siteID))
        if (const IQZSiteConnectionPtr site = GetSiteConnection()) {
            try {
                m_siteID = site->GetSiteID();
            } catch (const std::exception& e) {
                // Looked up again at the next call.
                DebugPrintFmt("Error in %s: %s",
                              {"TQZDeviceGrouptMgrControlCenterItem.FindSubDevice", ExceptionMsg(e)});
            }
        }
    return CameraLookup(m_siteID, id);
}

// Both outputs are always assigned: without a camera the path is emptied and the id nulled, so
// callers never see leftover values.
void TQZDeviceGrouptMgrControlCenterItem::GetSubDeviceDataByCategory(const std::string& category,
                                                                     const TQZBaseClientCameraPtr& camera,
                                                                     std::string& path, TGUID& cameraID) {
    if (category == kCamerasCategory && camera) {
        path = camera->GetGroupPath();
        cameraID = camera->GetCameraID();
    } else {
        path.clear();
        cameraID = GUID_NULL;
    }
}
