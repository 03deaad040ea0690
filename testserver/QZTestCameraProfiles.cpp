/*
 * Simulates the server's store of camera profiles. Five procedures lead to one handler, which logs
 * the request, applies the refusals and failures a test asked for, and only then checks the
 * request and works on the profile list. Trees are copied on their way into the list and out of
 * it, so neither tests nor clients can change a stored profile through a tree they hold. The list,
 * the log and the failure settings are guarded by one mutex.
 */
#include "testserver/QZTestCameraProfiles.h"
#include "testserver/QZTestServer.h"

#include <algorithm>

#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZExceptions.h"

namespace {

constexpr int32_t kProfileNoRightCode = 0x6000D;
constexpr const char* kBlockMotionClass = "AlarmDetectorMotion";

// Copies by writing the tree to bytes and reading it back, so the result shares nothing with the
// source. The tree must not be null.
IQZDataPtr CopyProfileTree(const IQZDataPtr& tree) {
    const TBytes bytes = tree->SaveToBytes();
    return CreateQZDataFromBytes(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

IQZDataPtr MotionRecord(int32_t sensitivity) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kBlockMotionClass);
    record->SetNewQZData("Data")->SetNewQZData("Config")->SetInteger("Sensitivity", sensitivity);
    return record;
}

// Only the brightness varies between profiles: 10 for "Day", -20 for "Night" and 0 for created
// ones. The two motion detectors differ in sensitivity, 30 and 60, which tells them apart.
IQZDataPtr SubProfiles(int32_t brightness) {
    IQZDataPtr parts = CreateQZData();
    IQZDataPtr video = parts->SetNewQZData("VideoAdjustment");
    video->SetInteger("Brightness", brightness);
    video->SetInteger("Contrast", 50);
    const IQZDataPtr motion = parts->SetNewQZData("MotionDetectorSettings");
    motion->SetQZData("MonitoringMotionDetector", MotionRecord(30));
    motion->SetQZData("RecordingMotionDetector", MotionRecord(60));
    IQZDataPtr tracker = motion->SetNewQZData("Tracker");
    tracker->SetString("Class", "Tracker");
    tracker->SetNewQZData("Data")->SetInteger("MinObjectSize", 12);
    parts->SetNewQZData("LPR")->SetString("Country", "HU");
    parts->SetNewQZData("ReducedMonitoring")->SetInteger("FrameRate", 2);
    return parts;
}

// The names shown for a profile made from a camera.
IQZDataPtr AllSubProfileNames() {
    // These names are for display and differ from the keys under "SubProfiles": "Monitoring motion
    // detector" here stands beside "MonitoringMotionDetector" there, which is also nested one
    // level deeper.
    IQZDataPtr show = CreateQZData();
    for (const char* name : {"VideoAdjustment", "Monitoring motion detector", "Recording motion detector",
                             "Tracker", "LPR", "Reduced monitoring settings"})
        show->SetBoolean(name, true);
    return show;
}

IQZDataPtr Profile(const TGUID& id, const std::string& name, const std::string& description, IQZDataPtr show,
                   IQZDataPtr parts) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ProfileID", id);
    record->SetString("ProfileName", name);
    record->SetString("ProfileDescription", description);
    record->SetQZData("SubProfilesToShow", std::move(show));
    record->SetQZData("SubProfiles", std::move(parts));
    return record;
}

} // namespace

TGUID TestProfileID(int32_t n) {
    TGUID id{0x7E57BF00, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    // Only the low byte of the number is kept, so IDs are distinct for 0 to 255 only; 257 gives
    // the same ID as 1.
    id.D4[7] = uint8_t(n);
    return id;
}

TQZTestCameraProfiles::TQZTestCameraProfiles(TQZTestCameraManager& cameras)
    : m_cameras(cameras), m_profiles(DefaultProfiles()) {}

// Builds new trees on each call, so changing the result does not affect a store made earlier.
std::vector<IQZDataPtr> TQZTestCameraProfiles::DefaultProfiles() {
    IQZDataPtr dayParts = SubProfiles(10);
    // "Extra", like "Vendor" below, is read by no procedure here. A client that loads the profile,
    // edits it and sends it back must return both, or they are gone from the store.
    dayParts->SetNewQZData("Extra")->SetString("Keep", "unchanged");
    IQZDataPtr day = Profile(TestProfileID(1), "Day", "Daylight settings", AllSubProfileNames(), dayParts);
    day->SetString("Vendor", "kept as it is");

    // The motion names sit in a group of their own here, while the first profile lists them flat,
    // so the defaults cover both shapes.
    IQZDataPtr nightShow = CreateQZData();
    const IQZDataPtr motion = nightShow->SetNewQZData("Motion");
    for (const char* name : {"Monitoring motion detector", "Recording motion detector", "Tracker"})
        motion->SetBoolean(name, true);
    nightShow->SetBoolean("VideoAdjustment", true);
    IQZDataPtr night = Profile(TestProfileID(2), "Night", "Low light", nightShow, SubProfiles(-20));
    return {day, night};
}

// The handler receives the procedure's name and picks the action by it, so a name added to this
// list needs a branch there too; without one the call ends in the unknown procedure error.
void TQZTestCameraProfiles::Register(TQZTestServer& server) {
    for (const char* proc : {"GetProfiles", "CreateProfile", "LoadProfile", "SetProfile", "RemoveProfile"})
        server.RegisterProcedure(
            "CameraManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

// Replaces the whole list, defaults included. The numbering of created profiles goes on from where
// it was.
void TQZTestCameraProfiles::SetProfiles(const std::vector<IQZDataPtr>& profiles) {
    std::lock_guard guard(m_lock);
    m_profiles.clear();
    for (const IQZDataPtr& profile : profiles)
        m_profiles.push_back(CopyProfileTree(profile));
}

std::vector<IQZDataPtr> TQZTestCameraProfiles::Profiles() {
    std::lock_guard guard(m_lock);
    std::vector<IQZDataPtr> profiles;
    for (const IQZDataPtr& profile : m_profiles)
        profiles.push_back(CopyProfileTree(profile));
    return profiles;
}

// Makes the n-th call from now fail, once. The old entry goes first, so a procedure has at most
// one counter; zero or less just removes it.
void TQZTestCameraProfiles::SetFailCall(const std::string& procName, int32_t n) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_failCalls, [&](const auto& entry) { return entry.first == procName; });
    if (n > 0) m_failCalls.emplace_back(procName, n);
}

void TQZTestCameraProfiles::SetRefusedProcedures(std::set<std::string> procNames) {
    std::lock_guard guard(m_lock);
    m_refused = std::move(procNames);
}

// Includes requests that were then refused or failed, since logging comes before those checks.
std::vector<IQZDataPtr> TQZTestCameraProfiles::Requests(const std::string& procName) {
    std::lock_guard guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, request] : m_requests)
        if (name == procName) requests.push_back(request);
    return requests;
}

void TQZTestCameraProfiles::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}

// Gives -1 when no profile has the ID. The caller must hold the mutex and use the index before the
// list changes.
int32_t TQZTestCameraProfiles::IndexOf(const TGUID& profileID) const {
    for (size_t i = 0; i < m_profiles.size(); ++i)
        if (m_profiles[i]->GetGUIDOrNull("ProfileID") == profileID) return int32_t(i);
    return -1;
}

IQZDataPtr TQZTestCameraProfiles::Handle(const std::string& procName, const IQZDataPtr& data) {
    // A call without data is treated as an empty request, so the copy and the field reads below
    // have a tree to work on.
    const IQZDataPtr request = data ? data : CreateQZData();
    // The camera list is fetched before the mutex is taken, so this lock is not held during the
    // call into the camera manager.
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    // A camera offers profiles when it is of the maker's own kind.
    auto offersProfiles = [&](const TGUID& id) {
        return std::any_of(cameras.begin(), cameras.end(), [&](const TQZTestCamera& c) {
            return c.CameraID == id && (c.DeviceClass.empty() || c.DeviceClass == "Quorvane");
        });
    };
    std::lock_guard guard(m_lock);
    // Logged first, so a test can see what was sent even when the call is turned away below.
    m_requests.emplace_back(procName, CopyProfileTree(request));
    // A refused call leaves the failure counters alone; they count only calls that get past this
    // check.
    if (m_refused.count(procName))
        throw QZException(kProfileNoRightCode, {TVarRecArg("\r\nCameraManager." + procName)});
    for (auto& [name, n] : m_failCalls) {
        if (name != procName || n <= 0) continue;
        // With n = 2 the first call lowers it to 1 and goes on, the second reaches 0 and fails.
        // The entry then stays at 0 and is skipped by the check above, so later calls work again.
        if (--n == 0) throw Exception(procName + " failed.");
    }
    IQZDataPtr answer = CreateQZData();
    if (procName == "GetProfiles") {
        const IQZDataPtr list = answer->SetNewQZData("Profiles");
        for (const IQZDataPtr& profile : m_profiles)
            list->AddQZData(CopyProfileTree(profile));
    } else if (procName == "CreateProfile") {
        const TGUID cameraID = request->GetGUIDOrNull("CameraID");
        if (!offersProfiles(cameraID)) throw Exception("The camera does not support profiles.");
        const std::string name = request->GetString("ProfileName", "");
        if (name.empty()) throw Exception("Invalid profile name.");
        // The number is raised only after the camera and the name were accepted, so rejected calls
        // use up no ID. IDs start above 100, away from the defaults 1 and 2.
        m_profiles.push_back(Profile(TestProfileID(100 + ++m_created), name,
                                     request->GetString("ProfileDescription", ""), AllSubProfileNames(),
                                     SubProfiles(0)));
    } else if (procName == "LoadProfile") {
        // Loading only checks the request: the profile, the parts to load and the cameras must be
        // given. Nothing is applied to a camera, and success answers an empty tree.
        if (IndexOf(request->GetGUIDOrNull("ProfileID")) < 0) throw Exception("Profile not found.");
        if (!FindQZData(request, "SubProfilesToLoad")) throw Exception("Nothing to load.");
        const IQZDataPtr ids = FindQZData(request, "CameraIDs");
        if (!ids) throw Exception("No cameras.");
        // One camera without profiles fails the whole call; an empty list passes.
        for (const TGUID& id : ids->GetGUIDs())
            if (!offersProfiles(id)) throw Exception("The camera does not support profiles.");
    } else if (procName == "SetProfile") {
        const int32_t index = IndexOf(request->GetGUIDOrNull("ProfileID"));
        if (index < 0) throw Exception("Profile not found.");
        // The request replaces the whole record and is not merged into it, so a field the client
        // leaves out is lost. The answer is a second copy, separate from the stored one.
        m_profiles[size_t(index)] = CopyProfileTree(request);
        answer = CopyProfileTree(request);
    } else if (procName == "RemoveProfile") {
        const TGUID id = request->GetGUIDOrNull("ProfileID");
        const int32_t index = IndexOf(id);
        if (index < 0) throw Exception("Profile not found.");
        m_profiles.erase(m_profiles.begin() + index);
        // Answers with the ID taken from the request, since the record itself is already erased.
        answer->SetGUID("RemovedProfileID", id);
    } else {
        throw Exception(QZTestUnknownRequest("Unknown procedure CameraManager." + procName + "."));
    }
    return answer;
}
