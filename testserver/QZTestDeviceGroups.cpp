/*
 * Answers device group calls from an in-memory list, so a change made by one call shows in the
 * next. The constructor fills the list, Register routes the procedure names to Handle, and Handle
 * logs the request, applies the failure knob and runs the branch for that name. Groups, log and
 * knobs share one mutex: Handle and the public readers and setters lock it themselves, while Find
 * and Devices expect it to be held. The mutex is not recursive, so code inside Handle must use
 * Find and not Group or GroupIDs.
 */
#include "testserver/QZTestDeviceGroups.h"
#include "testserver/QZTestServer.h"

#include <algorithm>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuid.h"
#include "foundation/QZScheduler.h"

namespace {
constexpr TGUID kDefaultGroup{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr TGUID kPathGroup{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr TGUID kEventGroup{0x743E849D, 0x25C2, 0x4262, {0xA4, 0x6A, 0x4B, 0x2A, 0x57, 0x66, 0xC8, 0x6D}};

// Copies by saving to bytes and loading them again, so the result shares no nodes with the source.
// Nil stays nil, which lets a request without data be logged as such.
IQZDataPtr CopyGroupData(const IQZDataPtr& data) {
    return data ? CreateQZDataFromBytes(data->SaveToBytes()) : nullptr;
}

// The record shape of a named group: a camera list plus recording settings that start at 1 to 30
// days, on motion. AddGroup uses it too, with no cameras.
IQZDataPtr OrdinaryRecord(const std::string& name, const std::vector<TGUID>& cameras) {
    IQZDataPtr record = CreateQZData();
    record->SetString("GroupName", name);
    record->SetNewQZData("Devices")->SetNewQZData("Cameras")->AddGUIDs(cameras);
    const IQZDataPtr recording = record->SetNewQZData("Recording");
    recording->SetInteger("MinimumDaysToStore", 1);
    recording->SetInteger("MaximumDaysToStore", 30);
    recording->SetString("StorageMode", "smIfMotionOccurs");
    return record;
}

// The whole record of the movement-path and event groups. It has no "GroupName" and no "Devices",
// so code that touches those must first rule these groups out.
IQZDataPtr DayCounts(int32_t minimum, int32_t maximum) {
    IQZDataPtr record = CreateQZData();
    record->SetInteger("MinimumDaysToStore", minimum);
    record->SetInteger("MaximumDaysToStore", maximum);
    return record;
}

// Times are milliseconds from midnight, and the next element of a day starts at the value where
// the last one ended.
void AddElement(const IQZDataPtr& day, int32_t start, int32_t end, const char* mode) {
    IQZDataPtr element;
    day->AddNewQZData(element);
    element->SetInteger("StartTimeInMS", start);
    element->SetInteger("EndTimeInMS", end);
    element->SetString("Mode", mode);
}
} // namespace

std::vector<TGUID> TQZTestDeviceGroups::LargeGroupCameraIDs() {
    std::vector<TGUID> ids;
    // The index goes into the first GUID field, so the IDs run from 0x1A46E000 to 0x1A46E0F6 (246
    // is 0xF6). They are the same on every call, so a test can ask for them without an instance.
    for (int32_t i = 0; i < kTestLargeGroupSize; ++i)
        ids.push_back(TGUID{0x1A46E000u + uint32_t(i), 0, 0, {0, 0, 0, 0, 0, 0, 0, 7}});
    return ids;
}

TQZTestDeviceGroups::TQZTestDeviceGroups(std::vector<TGUID> cameraIDs) {
    // With cameras A, B and C, B goes to the night group and the default group gets A and C. With
    // fewer than two cameras there is no second one, and the night group starts with the unknown
    // camera alone.
    const TGUID second = cameraIDs.size() > 1 ? cameraIDs[1] : GUID_NULL;
    std::vector<TGUID> rest;
    for (const TGUID& id : cameraIDs)
        if (id != second) rest.push_back(id);
    m_groups.push_back({kDefaultGroup, OrdinaryRecord("", rest)});
    m_groups.push_back({kPathGroup, DayCounts(2, 14)});
    m_groups.push_back({kEventGroup, DayCounts(3, 60)});

    // Continuous recording with exceptions and a week schedule; one camera excluded from storage, one
    // unknown camera and a device of another category.
    std::vector<TGUID> night;
    if (!IsNullGUID(second)) night.push_back(second);
    night.push_back(kTestUnknownCameraID);
    IQZDataPtr record = OrdinaryRecord("Night recording", night);
    record->GetAsQZData("Devices")->SetNewQZData("Microphones")->AddGUID(kTestMicrophoneID);
    const IQZDataPtr recording = record->GetAsQZData("Recording");
    recording->SetString("StorageMode", "smStoringContinuously");
    recording->SetBoolean("StoreMotionInfo", true);
    const IQZDataPtr limit = recording->SetNewQZData("RecordingSpeedLimit");
    limit->SetBoolean("Enabled", true);
    limit->SetDouble("LimitInFPS", 4.6);
    const IQZDataPtr excluded = recording->SetNewQZData("DevicesExcludedFromStorage");
    excluded->SetNewQZData("Cameras")->AddGUID(second);
    const IQZDataPtr exceptions = recording->SetNewQZData("StorageExceptions");
    // Both tuples must deduce to the same type for the braced list to compile, so whole values
    // need their decimal point: 46010 would make an int.
    for (const auto& [start, end, mode] :
         {std::tuple{46000.25, 46000.5, "smNoStorage"}, std::tuple{46010.0, 46011.0, "smIfMotionOccurs"}}) {
        IQZDataPtr interval;
        exceptions->AddNewQZData(interval);
        interval->SetDateTime("Start", start);
        interval->SetDateTime("End", end);
        interval->SetString("StorageMode", mode);
    }
    const IQZDataPtr scheduler = recording->SetNewQZData("WeekScheduler");
    scheduler->SetBoolean("Enabled", true);
    const IQZDataPtr days = scheduler->SetNewQZData("Days");
    for (size_t d = 0; d < 7; ++d) {
        const IQZDataPtr day = days->SetNewQZData(kWeekSchedulingDayNames[d]);
        // Sunday is one element over all 24 hours (86400000 ms) without storage. The other days
        // split at 28800000 ms, which is 8 hours: no storage before 08:00, continuous after it.
        if (d == wsdSunday) {
            AddElement(day, 0, 86400000, "smNoStorage");
        } else {
            AddElement(day, 0, 28800000, "smNoStorage");
            AddElement(day, 28800000, 86400000, "smStoringContinuously");
        }
    }
    m_groups.push_back({kTestNightGroupID, record});
    m_groups.push_back({kTestLargeGroupID, OrdinaryRecord("Large group", LargeGroupCameraIDs())});
}

void TQZTestDeviceGroups::Register(TQZTestServer& server) {
    // The handlers capture this object by pointer, so it must outlive their use by the server. The
    // procedure name is captured as a string of its own.
    for (const char* proc :
         {"GetGroupList", "GetGroup", "AddGroup", "SetGroup", "MoveDevices", "DeleteGroup"})
        server.RegisterProcedure(
            "DeviceGroupManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

// The pointer leads into the vector, so adding or erasing a group makes it invalid. Call it with
// the lock held.
TQZTestDeviceGroups::TGroup* TQZTestDeviceGroups::Find(const TGUID& groupID) {
    for (auto& group : m_groups)
        if (group.ID == groupID) return &group;
    return nullptr;
}

// Returns a part of the group's own record and not a copy, because the callers add and delete
// device IDs through it.
IQZDataPtr TQZTestDeviceGroups::Devices(TGroup& group, const std::string& category) {
    return group.Record->GetQZData("Devices")->GetQZData(category);
}

IQZDataPtr TQZTestDeviceGroups::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Logged before the failure check, so a call that is made to fail still appears in Requests.
    // The copy keeps later edits by the caller out of the log.
    m_requests.emplace_back(procName, CopyGroupData(data));
    // Raises before any branch runs, so a failing procedure leaves the groups as they were.
    if (m_failing.count(procName)) throw QZException(Format("DeviceGroupManager.%s failed.", {procName}));
    IQZDataPtr answer = CreateQZData();
    // Stands ahead of the nil check because listing needs no request data.
    if (procName == "GetGroupList") {
        answer->SetNewQZData("SystemGroup")->SetBoolean(GUIDToName(kDefaultGroup), true);
        answer->SetGUID("MovementPathSummaryGroupID", kPathGroup);
        answer->SetGUID("DetectorGroupID", kEventGroup);
        const IQZDataPtr groups = answer->SetNewQZData("Groups");
        // The three special groups are reported under their own keys above and left out here.
        // Right after construction this lists two groups, the night one and the large one.
        for (const auto& group : m_groups)
            if (group.ID != kDefaultGroup && group.ID != kPathGroup && group.ID != kEventGroup)
                groups->SetString(GUIDToName(group.ID), group.Record->GetString("GroupName", ""));
        return answer;
    }
    if (!data) throw QZException("Invalid data.");
    const TGUID groupID = data->GetGUIDOrNull("GroupID");
    if (procName == "GetGroup") {
        TGroup* group = Find(groupID);
        if (!group) throw QZException("Group not found.");
        answer->SetQZData("Group", CopyGroupData(group->Record));
        return answer;
    }
    if (procName == "AddGroup") {
        // The caller chooses the ID. Refusing a null or existing one keeps IDs unique, which Find
        // relies on when it returns the first match.
        if (IsNullGUID(groupID) || Find(groupID)) throw QZException("Invalid GroupID.");
        m_groups.push_back({groupID, OrdinaryRecord(data->GetString("GroupName", ""), {})});
        answer->SetQZData("Group", CopyGroupData(m_groups.back().Record));
        return answer;
    }
    if (procName == "SetGroup") {
        TGroup* group = Find(groupID);
        if (!group) throw QZException("Group not found.");
        const IQZDataPtr body = data->GetAsQZData("Group");
        // These two groups take only day counts, and the record is replaced as a whole: a count
        // missing from the body becomes 0 and does not keep its old value.
        if (group->ID == kPathGroup || group->ID == kEventGroup) {
            group->Record = DayCounts(body->GetInteger("MinimumDaysToStore", 0),
                                      body->GetInteger("MaximumDaysToStore", 0));
        } else if (data->Exists("GroupName")) {
            // The full body: the name at the top, the recording settings under "Group".
            group->Record->SetString("GroupName", data->GetString("GroupName", ""));
            // The recording settings are swapped as one block, not merged. Without "Recording" in
            // the body the old settings stay, and the device lists are not touched in either case.
            if (body->Exists("Recording"))
                group->Record->SetQZData("Recording", CopyGroupData(body->GetAsQZData("Recording")));
        } else {
            // No name at the top means a plain rename: the new name is read from inside "Group"
            // and the recording settings are left alone.
            group->Record->SetString("GroupName", body->GetString("GroupName", ""));
        }
        return answer;
    }
    if (procName == "MoveDevices") {
        TGroup* from = Find(data->GetGUIDOrNull("FromGroupID"));
        TGroup* to = Find(data->GetGUIDOrNull("ToGroupID"));
        // Both groups are checked before the first device moves, so an unknown ID on either side
        // changes nothing.
        if (!from || !to) throw QZException("Group not found.");
        const IQZDataPtr devices = data->GetAsQZData("Devices");
        for (int32_t c = 0; c < devices->GetCount(); ++c) {
            const std::string category = devices->GetName(c);
            const IQZDataPtr source = Devices(*from, category);
            const IQZDataPtr target = Devices(*to, category);
            for (const TGUID& id : devices->GetQZDataByIndex(c)->GetGUIDs()) {
                const int32_t index = source->IndexOfGUID(id);
                // A device that is not in the source group is skipped and not added to the target.
                // An ID sent twice is therefore moved once, as the second pass no longer finds it.
                if (index < 0) continue;
                source->Delete(index);
                target->AddGUID(id);
            }
        }
        return answer;
    }
    if (procName == "DeleteGroup") {
        TGroup* group = Find(groupID);
        // The special groups cannot be deleted, which also guarantees that the default group is
        // there to take the devices below.
        if (!group || group->ID == kDefaultGroup || group->ID == kPathGroup || group->ID == kEventGroup)
            throw QZException("Cannot delete group.");
        // Reports success with the group and its devices unchanged. The checks above still apply,
        // so an unknown group raises even with this knob on.
        if (m_keepDeleted) return answer;
        TGroup* fallback = Find(kDefaultGroup);
        if (group->Record->Exists("Devices")) {
            const IQZDataPtr devices = group->Record->GetAsQZData("Devices");
            // Hands over the devices category by category, and has to come before the erase, which
            // destroys the record being read.
            for (int32_t c = 0; c < devices->GetCount(); ++c)
                Devices(*fallback, devices->GetName(c))->AddGUIDs(devices->GetQZDataByIndex(c)->GetGUIDs());
        }
        // Compares with the local groupID and not with group->ID, because the erase shifts
        // elements and the pointer may then refer to another group.
        std::erase_if(m_groups, [&](const TGroup& g) { return g.ID == groupID; });
        return answer;
    }
    // Each registered name has a branch above, so this is reached only when Handle is called
    // directly with another name and with data.
    throw QZException(QZTestUnknownRequest("Unknown procedure DeviceGroupManager." + procName + "."));
}

IQZDataPtr TQZTestDeviceGroups::Group(const TGUID& groupID) {
    std::lock_guard<std::mutex> guard(m_lock);
    TGroup* group = Find(groupID);
    return group ? CopyGroupData(group->Record) : nullptr;
}

// Includes the three special groups, which "GetGroupList" keeps apart, in the order they were
// added: five IDs after construction.
std::vector<TGUID> TQZTestDeviceGroups::GroupIDs() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TGUID> ids;
    for (const auto& group : m_groups)
        ids.push_back(group.ID);
    return ids;
}

void TQZTestDeviceGroups::SetFailing(const std::string& procName, bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (on)
        m_failing.insert(procName);
    else
        m_failing.erase(procName);
}

void TQZTestDeviceGroups::SetKeepDeletedGroups(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_keepDeleted = on;
}

std::vector<IQZDataPtr> TQZTestDeviceGroups::Requests(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, data] : m_requests)
        if (name == procName) requests.push_back(data);
    return requests;
}

// Empties the log only. Groups and knobs keep their state, so a test can do its setup first and
// then watch just the calls that follow.
void TQZTestDeviceGroups::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}
