/*
 * Serves a test site's camera list with its group tree, still images and the camera page's edits,
 * with the cameras taken from the camera manager it is built on. The group tree has two sources:
 * paths per camera, from which a new tree is built for each answer, and a kept tree, which takes
 * over once a group call makes one or a test sets one. Group calls share one handler that records,
 * counts down a planned failure and then edits. One non-recursive mutex guards the trees and the
 * recorded requests, so a method holding it must not call another that locks it.
 */
#include "testserver/QZTestCameraRegistry.h"
#include "testserver/QZTestServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"

namespace {

// The group names of a path "North\Gate\".
std::vector<std::string> SplitPath(const std::string& path) {
    // An empty name is dropped, so a doubled backslash makes no group. For "North\Gate\" the
    // separators at 5 and 10 give "North" and "Gate", then start becomes 11, the length, and the
    // loop ends. An empty path gives no names and means the root.
    std::vector<std::string> names;
    size_t start = 0;
    while (start < path.size()) {
        const size_t end = path.find('\\', start);
        const std::string name =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty()) names.push_back(name);
        // The last name may lack its closing backslash; without this break, end + 1 would wrap to
        // 0 and the loop would start over.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// A flat picture of the size (luma 180, neutral colour), encoded as one key frame of format 3.
IQZMemPtr TestStillFrame(int32_t width, int32_t height) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, width, height); // YUYV
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = image->GetPtrOfPixelRow(row);
        for (int32_t x = 0; x < width; ++x) {
            line[2 * x] = 180;
            line[2 * x + 1] = 128;
        }
    }
    return QuorvaneEncodeImage(image, 80);
}

IQZDataPtr NewGroupNode() {
    IQZDataPtr node = CreateQZData();
    node->SetNewQZData("CameraIDs");
    node->SetNewQZData("Groups");
    return node;
}

// Saving to bytes and reading them back gives a tree that shares no node with the first, so later
// edits of one don't show in the other.
IQZDataPtr CopyRegistryTree(const IQZDataPtr& tree) {
    const TBytes bytes = tree->SaveToBytes();
    return CreateQZDataFromBytes(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

// The index of the group child of that exact name (case-sensitive); -1 when none.
int32_t ChildIndex(IQZData& node, const std::string& name) {
    const IQZDataPtr groups = FindQZData(node, "Groups");
    if (!groups) return -1;
    for (int32_t i = 0; i < groups->GetCount(); ++i)
        if (groups->GetName(i) == name && groups->GetDataTypeByIndex(i) == dtQZData) return i;
    return -1;
}

IQZDataPtr ChildGroup(IQZData& node, const std::string& name) {
    const int32_t index = ChildIndex(node, name);
    return index < 0 ? nullptr : node.GetQZData("Groups")->GetQZDataByIndex(index);
}

// Gives null at the first name that is missing. An empty path returns the root itself, which is
// how a top-level group finds its parent.
IQZDataPtr FindGroup(const IQZDataPtr& root, const std::vector<std::string>& path) {
    IQZDataPtr node = root;
    for (const std::string& name : path) {
        node = ChildGroup(*node, name);
        if (!node) return nullptr;
    }
    return node;
}

// A group path: unnamed string items from the top level down.
std::vector<std::string> ReadPath(const IQZDataPtr& path) {
    // Items that are not strings are left out, and a null path gives no names. Empty names are
    // kept, unlike in SplitPath, because a group may have an empty name.
    std::vector<std::string> names;
    for (int32_t i = 0; path && i < path->GetCount(); ++i)
        if (path->GetDataTypeByIndex(i) == dtString) names.push_back(path->GetStringByIndex(i));
    return names;
}

void RemoveCameraIDs(const IQZDataPtr& node, const std::vector<TGUID>& ids) {
    const IQZDataPtr list = node->GetQZData("CameraIDs");
    // Runs from the end so that a deletion doesn't shift the entries still to be checked.
    for (int32_t i = list->GetCount() - 1; i >= 0; --i)
        if (list->GetDataTypeByIndex(i) == dtGUID &&
            std::find(ids.begin(), ids.end(), list->GetGUIDByIndex(i)) != ids.end())
            list->Delete(i);
    const IQZDataPtr groups = node->GetQZData("Groups");
    for (int32_t i = 0; i < groups->GetCount(); ++i)
        if (groups->GetDataTypeByIndex(i) == dtQZData) RemoveCameraIDs(groups->GetQZDataByIndex(i), ids);
}

} // namespace

TQZTestCameraRegistry::TQZTestCameraRegistry(TQZTestCameraManager& cameras) : m_cameras(cameras) {}

void TQZTestCameraRegistry::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetCameraList",
                             [this](const IQZDataPtr& data) { return GetCameraList(data); });
    server.RegisterProcedure("CameraManager", "GetImage",
                             [this](const IQZDataPtr& data) { return GetImage(data); });
    for (const char* proc : {"SetCamera", "AddGroup", "DeleteGroup", "MoveGroup", "SetCameraGroup"})
        server.RegisterProcedure(
            "CameraManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return HandleGroupCall(name, data); });
}

std::vector<std::pair<TGUID, std::string>> TQZTestCameraRegistry::DefaultGroups() {
    return {{TestCameraID(1), "North\\"}, {TestCameraID(2), "North\\Gate\\"}, {TestCameraID(4), "South\\"}};
}

void TQZTestCameraRegistry::SetGroups(std::vector<std::pair<TGUID, std::string>> paths) {
    std::lock_guard guard(m_lock);
    m_groups = std::move(paths);
}

void TQZTestCameraRegistry::SetUnknownGroupIDs(std::vector<std::pair<TGUID, std::string>> paths) {
    std::lock_guard guard(m_lock);
    m_unknownGroupIDs = std::move(paths);
}

void TQZTestCameraRegistry::SetShortPositions(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    m_shortPositions = cameraID;
}

void TQZTestCameraRegistry::SetExtraRecords(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_extraRecords = std::move(records);
}

std::vector<IQZDataPtr> TQZTestCameraRegistry::ImageRequests() {
    std::lock_guard guard(m_lock);
    return m_imageRequests;
}

// Must run under the lock, since it reads both path lists. Cameras() takes the manager's own lock
// as well, so the order is registry first, manager second, and code holding the manager's lock
// must not call in here.
IQZDataPtr TQZTestCameraRegistry::TreeFromPaths() {
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    IQZDataPtr root = NewGroupNode();
    auto place = [&](const TGUID& id, const std::string& path) {
        IQZDataPtr node = root;
        // Makes only the groups that are still missing, so paths with a common start share its
        // nodes. With the default paths camera 1 makes "North", and camera 2 finds it and adds
        // just "Gate" below it.
        for (const std::string& name : SplitPath(path)) {
            IQZDataPtr groups = node->GetQZData("Groups");
            IQZDataPtr child = ChildGroup(*node, name);
            if (!child) {
                child = NewGroupNode();
                groups->AddQZData(child);
                groups->Rename(groups->GetCount() - 1, name);
            }
            node = child;
        }
        node->GetQZData("CameraIDs")->AddGUID(id);
    };
    for (const TQZTestCamera& camera : cameras) {
        // A camera without an entry keeps the empty path and lands at the root; with several
        // entries the last one wins.
        std::string path;
        for (const auto& [cameraID, groupPath] : m_groups)
            if (cameraID == camera.CameraID) path = groupPath;
        place(camera.CameraID, path);
    }
    for (const auto& [id, path] : m_unknownGroupIDs)
        place(id, path);
    return root;
}

// Once made, the tree no longer follows the paths or the camera list until SetGroupTree replaces
// or drops it. Callers get the kept tree itself, not a copy, so they must hold the lock while they
// change it.
IQZDataPtr TQZTestCameraRegistry::KeptTree() {
    if (!m_tree) m_tree = TreeFromPaths();
    return m_tree;
}

// The kept tree is copied so that a caller can't change it or see it change later. A tree from the
// paths isn't stored, so reading alone doesn't stop later SetGroups calls from showing.
IQZDataPtr TQZTestCameraRegistry::GroupTree() {
    std::lock_guard guard(m_lock);
    return m_tree ? CopyRegistryTree(m_tree) : TreeFromPaths();
}

void TQZTestCameraRegistry::SetGroupTree(const IQZDataPtr& tree) {
    std::lock_guard guard(m_lock);
    m_tree = tree ? CopyRegistryTree(tree) : nullptr;
}

// Built by hand because paths cannot describe it: SplitPath drops empty names, and a path makes a
// group only on the way to an ID, so an empty group would not arise. A test puts the tree to use
// with SetGroupTree.
IQZDataPtr TQZTestCameraRegistry::CameraPageGroupTree() {
    IQZDataPtr root = NewGroupNode();
    root->GetQZData("CameraIDs")->AddGUID(TestCameraID(3));
    auto add = [](const IQZDataPtr& parent, const std::string& name) {
        IQZDataPtr child = NewGroupNode();
        const IQZDataPtr groups = parent->GetQZData("Groups");
        groups->AddQZData(child);
        groups->Rename(groups->GetCount() - 1, name);
        return child;
    };
    const IQZDataPtr site1 = add(root, "Site1");
    site1->GetQZData("CameraIDs")->AddGUID(TestCameraID(1));
    add(site1, "Gate")->GetQZData("CameraIDs")->AddGUID(TestCameraID(2));
    add(site1, "Lobby");
    add(root, "Lobby");
    const IQZDataPtr unnamed = add(root, "");
    unnamed->GetQZData("CameraIDs")->AddGUID(TestCameraID(4));
    add(unnamed, "Annex");
    return root;
}

void TQZTestCameraRegistry::SetFailCall(const std::string& procName, int32_t n) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_failCalls, [&](const auto& entry) { return entry.first == procName; });
    if (n > 0) m_failCalls.emplace_back(procName, n);
}

std::vector<IQZDataPtr> TQZTestCameraRegistry::Requests(const std::string& procName) {
    std::lock_guard guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, request] : m_requests)
        if (name == procName) requests.push_back(request);
    return requests;
}

void TQZTestCameraRegistry::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}

// Group edits happen under the lock on the kept tree, while "SetCamera" only gathers its changes
// there and applies them after the lock is released. In each branch the checks come before the
// first edit, so a refused call leaves the groups as they were.
IQZDataPtr TQZTestCameraRegistry::HandleGroupCall(const std::string& procName, const IQZDataPtr& data) {
    if (!data) throw Exception("Invalid request.");
    std::vector<std::pair<TGUID, std::pair<std::string, std::string>>> renames;
    {
        std::lock_guard guard(m_lock);
        // Recorded before the failure count and the checks, so refused calls show up in Requests
        // too.
        m_requests.emplace_back(procName, CopyRegistryTree(data));
        for (auto& [name, n] : m_failCalls) {
            if (name != procName || n <= 0) continue;
            // With a count of 2 the first call lowers it to 1 and goes on, and the second reaches
            // 0 and fails. The entry stays at 0, which the line above skips, so later calls go
            // through.
            if (--n == 0) throw Exception(procName + " failed.");
        }
        const IQZDataPtr tree = KeptTree();
        if (procName == "AddGroup") {
            const std::vector<std::string> path = ReadPath(data->GetQZData("Group"));
            if (path.empty() || path.back().empty()) throw Exception("Invalid group name.");
            const IQZDataPtr parent = FindGroup(tree, {path.begin(), path.end() - 1});
            if (!parent) throw Exception("Group not found.");
            if (ChildGroup(*parent, path.back())) throw Exception("Group name already exists.");
            const IQZDataPtr groups = parent->GetQZData("Groups");
            groups->AddQZData(NewGroupNode());
            groups->Rename(groups->GetCount() - 1, path.back());
        } else if (procName == "DeleteGroup") {
            const std::vector<std::string> path = ReadPath(data->GetQZData("Group"));
            // The empty path is ruled out because FindGroup would return the root, which has no
            // parent to be deleted from.
            const IQZDataPtr group = path.empty() ? nullptr : FindGroup(tree, path);
            if (!group) throw Exception("Group not found.");
            if (group->GetQZData("CameraIDs")->GetCount() > 0 || group->GetQZData("Groups")->GetCount() > 0)
                throw Exception("Group is not empty.");
            const IQZDataPtr parent = FindGroup(tree, {path.begin(), path.end() - 1});
            const IQZDataPtr groups = parent->GetQZData("Groups");
            groups->Delete(ChildIndex(*parent, path.back()));
        } else if (procName == "MoveGroup") {
            const IQZDataPtr move = data->GetQZData("Group");
            const std::vector<std::string> from = ReadPath(move->GetQZData("From"));
            const std::vector<std::string> to = ReadPath(move->GetQZData("To"));
            if (from.empty() || to.empty() || to.back().empty()) throw Exception("Invalid group name.");
            const IQZDataPtr group = FindGroup(tree, from);
            const IQZDataPtr oldParent = FindGroup(tree, {from.begin(), from.end() - 1});
            const IQZDataPtr newParent = FindGroup(tree, {to.begin(), to.end() - 1});
            if (!group || !oldParent || !newParent) throw Exception("Group not found.");
            // Refuses a target that begins with the whole source path: {"Site1"} to {"Site1",
            // "Gate", "X"} would hang the group below itself and cut it off from the root. Equal
            // paths match too, so a move onto its own place is refused.
            if (to.size() >= from.size() && std::equal(from.begin(), from.end(), to.begin()))
                throw Exception("A group cannot move into itself.");
            if (ChildGroup(*newParent, to.back())) throw Exception("Group name already exists.");
            // Nothing below can be refused, so the group is taken out only now. The variable group
            // still holds the node with its cameras and subgroups, which is then added at the end
            // of the new parent's list.
            oldParent->GetQZData("Groups")->Delete(ChildIndex(*oldParent, from.back()));
            const IQZDataPtr groups = newParent->GetQZData("Groups");
            groups->AddQZData(group);
            groups->Rename(groups->GetCount() - 1, to.back());
        } else if (procName == "SetCameraGroup") {
            const IQZDataPtr target = FindGroup(tree, ReadPath(data->GetQZData("Group")));
            if (!target) throw Exception("Group not found.");
            const std::vector<TGUID> ids = data->GetQZData("CameraIDs")->GetGUIDs();
            // Removes the IDs from the whole tree first, so none ends up in two groups. Clearing
            // the target then also drops cameras that were listed there but aren't in the request.
            RemoveCameraIDs(tree, ids);
            const IQZDataPtr list = target->GetQZData("CameraIDs");
            list->Clear();
            for (const TGUID& id : ids)
                list->AddGUID(id);
        } else if (procName == "SetCamera") {
            const IQZDataPtr changes = data->GetQZData("Changes");
            const std::string name = changes->GetString("Name", "");
            const std::string description = changes->GetString("Description", "");
            for (const TGUID& id : data->GetQZData("Cameras")->GetGUIDs())
                renames.push_back({id, {name, description}});
        } else {
            throw Exception(QZTestUnknownRequest("Unknown procedure CameraManager." + procName + "."));
        }
    }
    IQZDataPtr answer = CreateQZData();
    if (procName != "SetCamera") return answer;
    // The new texts go into a local copy, which SetCameras stores only after each ID was found, so
    // one unknown ID leaves all the cameras unchanged.
    std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    const IQZDataPtr changed = answer->SetNewQZData("Changes");
    for (const auto& [id, texts] : renames) {
        const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                         [&](const TQZTestCamera& c) { return c.CameraID == id; });
        if (camera == cameras.end()) throw Exception("Invalid CameraID.");
        camera->Name = texts.first;
        camera->Description = texts.second;
    }
    m_cameras.SetCameras(cameras);
    for (const auto& [id, texts] : renames)
        for (const TQZTestCamera& camera : cameras)
            if (camera.CameraID == id) changed->SetQZData(GUIDToName(id), TestCameraRecord(camera));
    return answer;
}

IQZDataPtr TQZTestCameraRegistry::GetCameraList(const IQZDataPtr& data) {
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    TGUID shortPositions;
    std::vector<IQZDataPtr> extra;
    {
        // The knobs are copied in a block of their own because GroupTree below locks the same
        // mutex, which a thread must not lock twice.
        std::lock_guard guard(m_lock);
        shortPositions = m_shortPositions;
        extra = m_extraRecords;
    }
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr list = answer->SetNewQZData("Cameras");
    for (const TQZTestCamera& camera : cameras) {
        IQZDataPtr record = TestCameraRecord(camera);
        if (camera.CameraID == shortPositions) {
            // "PTZSettings" is in each record, but "Positions" only when the camera has presets.
            // For "Dome" the positions 1 and 2 shrink to 1 alone, while both preset names stay.
            const IQZDataPtr ptz = record->GetQZData("Config")->GetQZData("PTZSettings");
            const IQZDataPtr positions = FindQZData(*ptz, "Positions");
            if (positions && positions->GetCount() > 0) positions->Delete(positions->GetCount() - 1);
        }
        list->SetQZData(GUIDToName(camera.CameraID), record);
    }
    for (const IQZDataPtr& record : extra)
        list->AddQZData(record);
    answer->SetQZData("Groups", GroupTree());
    return CompressTestAnswer(data, answer);
}

IQZDataPtr TQZTestCameraRegistry::GetImage(const IQZDataPtr& data) {
    {
        std::lock_guard guard(m_lock);
        m_imageRequests.push_back(data);
    }
    // Sleeps without the lock, so other calls go on meanwhile; the request is already recorded, so
    // a test can see it during the delay.
    if (const int32_t delay = m_delayMs.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (m_failImage.load()) throw Exception("Cannot get image.");
    const TGUID cameraID = data->GetGUIDOrNull("CameraID");
    const std::vector<TQZTestCamera> cameras = m_cameras.Cameras();
    const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                     [&](const TQZTestCamera& c) { return c.CameraID == cameraID; });
    if (camera == cameras.end()) throw Exception("Invalid CameraID.");
    // The asked size within 16 .. 1920 x 16 .. 1080 on even columns; 0 takes the camera's own.
    auto clamp = [](int32_t wanted, int32_t own, int32_t most) {
        return std::clamp(wanted > 0 ? wanted : own, 16, most) & ~1;
    };
    // For a camera 640 wide, 0 gives 640, 641 gives 640, 5 gives 16 and 5000 gives 1920. The
    // limits are even, so clearing the lowest bit can't push a size below 16.
    const int32_t width = clamp(data->GetInteger("Width", 0), camera->Width, 1920);
    const int32_t height = clamp(data->GetInteger("Height", 0), camera->Height, 1080);
    IQZDataPtr answer = CreateQZData();
    answer->SetRawData("Image", TestStillFrame(width, height));
    return answer;
}
