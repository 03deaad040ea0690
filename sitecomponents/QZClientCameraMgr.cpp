/*
 * Keeps a registry of the cameras, groups and detectors of connected sites, and opens live streams
 * and fetches still images through it. A connect notice builds a TQZSiteData, which loads itself
 * from the server before it is filed; a disconnect notice first stores the local camera settings,
 * then drops it. Still images are fetched on detached threads that hold the registry weakly and
 * hand bitmap work and results to the thread of a hidden window. The registry has to come from
 * Create, because its handlers need a weak reference to it. ClientCameraMgr answers from the
 * latest living owner.
 */
#include "sitecomponents/QZClientCameraMgr.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "comm/QZConfigStorage.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZQueuedCall.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "video/core/QZVideoDecoder.h"

namespace {

constexpr const char* kSection = "ClientCameraMgr";
// LoadDevices asks for the device list only when the site grants this right; without it the
// cameras are listed with no device data assigned.
constexpr const char* kDevicesViewRight = "AllAccess/DeviceMgr/Devices/View";
// How long OpenVideoStreamEx waits between opening a stream and asking for its debug frame
// information.
constexpr uint32_t kFrameInfoDelayMs = 60;
// Group trees deeper than this are not followed (they come from the server).
constexpr int32_t kMaxGroupDepth = 64;

std::mutex g_cameraMgrHooksLock;
TQZClientCameraMgrHooks g_hooks;

// Counts image threads across registries, since a detached thread can outlive the one that started
// it. It goes up before the thread starts and down once its fetch is over, before the result is
// delivered.
std::atomic<int32_t> g_unfinishedImageThreads{0};
// The owners, the latest first (each links to the one before it).
std::mutex g_ownersLock;
// Guarded by g_ownersLock; null while no owner exists.
TQZClientCameraMgrOwner* g_latestOwner = nullptr;

// Hands out a copy, so hooks run with this lock free and may themselves call
// SetClientCameraMgrHooks.
TQZClientCameraMgrHooks Hooks() {
    std::lock_guard guard(g_cameraMgrHooksLock);
    return g_hooks;
}

// The items of a tree that are trees themselves, in order.
std::vector<IQZDataPtr> SubTrees(const IQZDataPtr& list) {
    std::vector<IQZDataPtr> trees;
    // The null check sits in the loop condition, so a missing list gives an empty result and
    // callers can pass what FindQZData returned unchecked.
    for (int32_t i = 0; list && i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtQZData) trees.push_back(list->GetQZDataByIndex(i));
    return trees;
}

// Runs call on the window's thread and waits for it; directly when already there or when no application
// runs an event loop.
void SendToWindow(const std::shared_ptr<QObject>& window, const std::function<void()>& call) {
    if (!window) {
        call();
        return;
    }
    QZQueuedCall::Send(window.get(), call);
}

// Unlike SendToWindow it does not wait, and it drops the call when there is no window. The call
// runs after the poster has moved on, so it must own what it uses and capture nothing by
// reference.
void PostToWindow(const std::shared_ptr<QObject>& window, std::function<void()> call) {
    if (!window) return;
    QZQueuedCall::Post(window.get(), std::move(call));
}

// The 32-bit bitmap of an image (converted to RGB32 first when it is in another format).
QImage BitmapOf(const IQZImagePtr& image) {
    // The conversion is done on the image object passed in, so the caller's image has the new
    // format afterwards.
    if (image->GetPixelFormat() != 2) image->SetPixelFormat(2);
    const int32_t width = image->GetDxInPixels();
    const int32_t height = image->GetDyInPixels();
    QImage bitmap(width, height, QImage::Format_RGB32);
    // QImage is null for an empty size or when its memory cannot be had; there are no rows to
    // write then, and the caller sees the failure through isNull.
    if (bitmap.isNull()) return bitmap;
    // Copied row by row, because the two sides may pad their rows differently. A row takes four
    // bytes per pixel, so a width of 640 copies 2560 bytes.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* source = image->GetPtrOfPixelRow(y);
        uint8_t* target = bitmap.scanLine(y);
        std::memcpy(target, source, size_t(width) * 4);
        // The library leaves the fourth byte as it finds it; the bitmap wants it opaque.
        for (int32_t x = 0; x < width; ++x)
            target[4 * x + 3] = 0xFF;
    }
    return bitmap;
}

} // namespace

TQZClientCameraMgrHooks SetClientCameraMgrHooks(TQZClientCameraMgrHooks hooks) {
    std::lock_guard guard(g_cameraMgrHooksLock);
    // The earlier hooks are returned, so a caller can put them back later.
    return std::exchange(g_hooks, std::move(hooks));
}

// ---------------------------------------------------------------------------------------------------------
// Site data

TQZSiteData::TQZSiteData(IQZSiteConnectionPtr siteConnection, TCameraRemoved cameraRemoved,
                         std::shared_ptr<IQZConnectionManager> connectionManager)
    : m_siteConnection(std::move(siteConnection)),
      m_siteID(m_siteConnection ? m_siteConnection->GetSiteID() : TGUID{}),
      m_cameraRemoved(std::move(cameraRemoved)), m_connectionManager(std::move(connectionManager)),
      m_groups(CreateQZData()) {
    // Cameras come first: LoadDetectors attaches camera detectors to the cameras found in
    // m_cameras and drops those whose camera is not listed. Both methods log their exceptions, so
    // a failed server call leaves an object with empty lists rather than a failed construction.
    LoadCameras();
    LoadDetectors();
}

std::string TQZSiteData::GetSiteName() {
    return m_siteConnection ? m_siteConnection->GetDisplayName() : std::string();
}

IQZDataPtr TQZSiteData::GetGroups() {
    std::lock_guard guard(m_lock);
    // This is the shared tree, not a copy. LoadCameras puts a new tree in its place instead of
    // changing it, so a caller may go on reading the one it holds, but must not write to it.
    return m_groups;
}

// Returns the group tree with the ungrouped cameras added to its root, so that a view built from
// it can show every listed camera. With cameras A, B and C and groups that hold A and C, the
// root's "CameraIDs" gains B.
IQZDataPtr TQZSiteData::GetListedGroups() {
    std::lock_guard guard(m_lock);
    IQZDataPtr listed = CreateQZData();
    // The additions below go into a tree of this call's own; m_groups keeps the server's grouping,
    // which UpdateGroupPaths reads.
    if (m_groups) listed->Assign(m_groups);
    IQZDataPtr root = FindQZData(*listed, "Groups");
    if (!root) {
        // Whatever else stands under this name without being a tree is taken out before the new
        // tree takes the name.
        listed->Remove("Groups");
        root = listed->SetNewQZData("Groups");
    }
    // What the group paths reach: the nodes down to the same depth.
    std::vector<TGUID> held;
    // An explicit stack replaces recursion. The root has depth 0, so with a limit of 64 the
    // cameras of a node at depth 64 still count, but its child groups are not visited; cameras
    // found only below that are treated as ungrouped.
    std::vector<std::pair<IQZDataPtr, int32_t>> pending{{root, 0}};
    while (!pending.empty()) {
        // Taken by value, because pop_back destroys the element on the next line.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (const IQZDataPtr ids = FindQZData(*node, "CameraIDs"))
            for (int32_t i = 0; i < ids->GetCount(); ++i)
                if (ids->GetDataTypeByIndex(i) == dtGUID) held.push_back(ids->GetGUIDByIndex(i));
        const IQZDataPtr children = FindQZData(*node, "Groups");
        if (!children || depth >= kMaxGroupDepth) continue;
        for (int32_t i = 0; i < children->GetCount(); ++i)
            if (children->GetDataTypeByIndex(i) == dtQZData)
                pending.push_back({children->GetQZDataByIndex(i), depth + 1});
    }
    IQZDataPtr rootIDs = FindQZData(*root, "CameraIDs");
    for (const auto& camera : m_cameras) {
        const TGUID cameraID = camera->GetCameraID();
        if (std::find(held.begin(), held.end(), cameraID) != held.end()) continue;
        // The list is made only when the first ungrouped camera turns up, so a root that needs no
        // addition gets no empty "CameraIDs".
        if (!rootIDs) {
            root->Remove("CameraIDs");
            rootIDs = root->SetNewQZData("CameraIDs");
        }
        rootIDs->AddGUID(cameraID);
    }
    return listed;
}

// The vector is a copy but the camera objects are shared. Callers can walk it without the lock
// while a merge replaces m_cameras.
std::vector<TQZBaseClientCameraPtr> TQZSiteData::GetCameras() {
    std::lock_guard guard(m_lock);
    return m_cameras;
}

int32_t TQZSiteData::GetCameraCount() {
    std::lock_guard guard(m_lock);
    return int32_t(m_cameras.size());
}

TQZBaseClientCameraPtr TQZSiteData::GetCameraByIndex(int32_t index) {
    std::lock_guard guard(m_lock);
    // The list may shrink between GetCameraCount and this call, so an index out of range, negative
    // ones included, gives null instead of an error.
    return index >= 0 && size_t(index) < m_cameras.size() ? m_cameras[size_t(index)] : nullptr;
}

TQZBaseClientCameraPtr TQZSiteData::GetCamera(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    for (const auto& camera : m_cameras)
        if (camera->GetCameraID() == cameraID) return camera;
    return nullptr;
}

int32_t TQZSiteData::GetDetectorCount() {
    std::lock_guard guard(m_lock);
    return int32_t(m_detectors.size());
}

TQZCameraDetectorPtr TQZSiteData::GetDetectorByIndex(int32_t index) {
    std::lock_guard guard(m_lock);
    return index >= 0 && size_t(index) < m_detectors.size() ? m_detectors[size_t(index)] : nullptr;
}

// Looks only at the site's own detectors, the system and on-board kinds. Those tied to a camera
// are kept by the camera and reached through its FindDetector.
TQZCameraDetectorPtr TQZSiteData::GetDetector(const TGUID& detectorID) {
    std::lock_guard guard(m_lock);
    for (const auto& detector : m_detectors)
        if (detector->DetectorID == detectorID) return detector;
    return nullptr;
}

bool TQZSiteData::HasRight(const std::string& rightPath) {
    // The manager passed at construction wins over the global one. The site is looked up by its ID
    // on each call, and a missing manager or site means the right is refused.
    std::shared_ptr<IQZConnectionManager> manager = m_connectionManager;
    if (!manager) manager = GetConnectionManager();
    const IQZSiteConnectionPtr site = manager ? manager->GetSiteConnection(m_siteID) : nullptr;
    return site && site->HasRight(rightPath);
}

// Runs in two separately caught stages: a failure in the camera stage ends the load, while a
// failure in the device stage leaves the merged cameras in place without fresh device data.
void TQZSiteData::LoadCameras() {
    try {
        // Without a connection the cameras loaded earlier stay listed.
        if (!m_siteConnection || !m_siteConnection->IsConnected()) return;
        // This object's lock is not held during the server call, so its look-ups go on answering
        // from the previous list.
        const IQZDataPtr answer = m_siteConnection->CallComponentProcCompressed(
            "CameraManager", "GetCameraList", CreateQZData(), kQZClientCameraMgrCallTimeout);
        if (!answer) throw Exception("No camera list.");
        // An answer without "Groups" still replaces the old tree, with an empty one, so the
        // cameras then lose their group paths.
        IQZDataPtr groups = CreateQZData();
        if (const IQZDataPtr tree = FindQZData(*answer, "Groups")) groups->SetQZData("Groups", tree);
        {
            std::lock_guard guard(m_lock);
            m_groups = groups;
        }
        // The groups have to be in place by now, because the merge ends with UpdateGroupPaths,
        // which reads m_groups.
        MergeCameras(FindQZData(*answer, "Cameras"));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    try {
        LoadDevices();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Reconciles m_cameras with the server's list: known cameras are reloaded in their existing
// objects, new ones are added, and those no longer listed are dropped with a notice. A null list
// counts as empty and so drops them all.
void TQZSiteData::MergeCameras(const IQZDataPtr& list) {
    // Declared outside the lock's block, so that if these are the last references, the dropped
    // cameras are destroyed after the lock is released.
    std::vector<TQZBaseClientCameraPtr> removed;
    {
        std::lock_guard guard(m_lock);
        std::vector<TQZBaseClientCameraPtr> merged;
        try {
            for (const IQZDataPtr& entry : SubTrees(list)) {
                // The entry is turned into a camera first because its ID is read from that object;
                // it becomes the listed camera only when no existing one has the same ID.
                TQZBaseClientCameraPtr camera = CreateClientCamera(entry, m_siteID);
                if (!camera) continue;
                const TGUID cameraID = camera->GetCameraID();
                TQZBaseClientCameraPtr kept;
                for (const auto& old : m_cameras)
                    if (old->GetCameraID() == cameraID) kept = old;
                if (kept) {
                    // The existing object stays (pages and open streams hold it); the new one is dropped.
                    kept->LoadFromQZData(*entry);
                    kept->SetSiteID(m_siteID);
                    camera = kept;
                }
                // Two entries for an already known camera lead to the same object; it is reloaded
                // with the later entry but listed once.
                bool listed = false;
                for (const auto& other : merged)
                    listed = listed || other == camera;
                if (!listed) merged.push_back(camera);
            }
            // Done while m_cameras is still untouched, so an exception here leaves the old list in
            // force as well.
            for (const auto& camera : merged)
                camera->UpdateDetectors();
        } catch (const std::exception& e) {
            // The previous list stays in force; the objects made for this merge go with `merged`.
            DebugPrintProcException(e);
            return;
        }
        for (const auto& old : m_cameras) {
            bool kept = false;
            for (const auto& camera : merged)
                kept = kept || camera == old;
            if (!kept) removed.push_back(old);
        }
        // Displays hear of each dropped camera before it leaves the list; the notice is posted, so nobody
        // waits for the UI thread under a lock.
        for (const auto& camera : removed)
            if (m_cameraRemoved) m_cameraRemoved(camera);
        // The new list must be in place before the paths are worked out from it. UpdateGroupPaths
        // takes m_lock again on this thread, so the lock has to be a recursive one.
        m_cameras = std::move(merged);
        UpdateGroupPaths();
    }
}

// Relies on LoadCameras having checked m_siteConnection for null. Devices are not kept here: each
// serves only to fill the cameras whose device ID matches, and is then released unless a camera
// holds on to it.
void TQZSiteData::LoadDevices() {
    if (!HasRight(kDevicesViewRight)) return;
    const IQZDataPtr answer = m_siteConnection->CallComponentProcCompressed(
        "DeviceManager", "GetDeviceList", CreateQZData(), kQZClientCameraMgrCallTimeout);
    if (!answer) return;
    std::vector<TQZBaseClientDevicePtr> devices;
    for (const IQZDataPtr& entry : SubTrees(FindQZData(*answer, "Devices")))
        if (TQZBaseClientDevicePtr device = CreateClientDevice(m_siteID, entry)) devices.push_back(device);
    // Works on a copy of the list, so AssignFromDevice runs without this object's lock.
    for (const auto& camera : GetCameras()) {
        const TGUID deviceID = camera->GetDeviceID();
        for (const auto& device : devices)
            if (device->DeviceID == deviceID) camera->AssignFromDevice(device);
    }
}

// Gives each camera the names of the groups above it, each followed by a backslash. A camera in
// "Floor 1" inside "Building" gets "Building\Floor 1\", and one directly in the root gets an empty
// path.
void TQZSiteData::UpdateGroupPaths() {
    std::lock_guard guard(m_lock);
    // Cleared first, so a camera that has left its groups does not keep the old path.
    for (const auto& camera : m_cameras)
        camera->SetGroupPath(std::string());
    const IQZDataPtr root = m_groups ? FindQZData(*m_groups, "Groups") : nullptr;
    if (!root) return;
    struct TNode {
        IQZDataPtr Tree;
        std::string Path;
        int32_t Depth;
    };
    std::vector<TNode> pending{{root, std::string(), 0}};
    while (!pending.empty()) {
        // Moved out before pop_back, which destroys the element; the vector may also reallocate
        // when children are pushed below.
        TNode node = std::move(pending.back());
        pending.pop_back();
        if (const IQZDataPtr ids = FindQZData(*node.Tree, "CameraIDs")) {
            for (int32_t i = 0; i < ids->GetCount(); ++i) {
                if (ids->GetDataTypeByIndex(i) != dtGUID) continue;
                const TGUID cameraID = ids->GetGUIDByIndex(i);
                for (const auto& camera : m_cameras)
                    if (camera->GetCameraID() == cameraID) camera->SetGroupPath(node.Path);
            }
        }
        const IQZDataPtr children = FindQZData(*node.Tree, "Groups");
        if (!children || node.Depth >= kMaxGroupDepth) continue;
        // Pushed in reverse so that the stack yields the children in their list order. A camera
        // held by several groups ends with the path of the last one visited: with sibling groups A
        // and B in that order, it gets "B\".
        for (int32_t i = children->GetCount() - 1; i >= 0; --i)
            if (children->GetDataTypeByIndex(i) == dtQZData)
                pending.push_back(
                    {children->GetQZDataByIndex(i), node.Path + children->GetName(i) + "\\", node.Depth + 1});
    }
}

void TQZSiteData::ClearDetectors() {
    std::vector<TQZBaseClientCameraPtr> cameras;
    {
        std::lock_guard guard(m_lock);
        m_detectors.clear();
        // The cameras are copied under the lock and reinitialised after it is released, so no
        // camera method runs while it is held.
        cameras = m_cameras;
    }
    for (const auto& camera : cameras)
        camera->ReinitDetectors();
}

// Rebuilds the detectors from the site's alarm manager and distributes them by class type: system
// and on-board ones go into m_detectors, the two camera kinds go to their camera, and other types
// are left out.
void TQZSiteData::LoadDetectors() {
    try {
        auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(m_siteConnection, "AlarmManager");
        alarms->LoadDetectors(false);
        const TQZAlarmDetectorArray detectors = alarms->GetDetectors();
        // Cleared only after the alarm manager has delivered its detectors, which keeps the time
        // without detectors short; the refill then starts from empty lists.
        ClearDetectors();
        for (const IQZAlarmDetectorPtr& detector : detectors) {
            IQZDataPtr record = CreateQZData();
            detector->SaveToQZData(record);
            auto entry = std::make_shared<TQZCameraDetector>(
                m_siteID, detector->GetCameraID(), detector->GetID(), detector->GetEnabled(),
                detector->GetDetectorClass(), detector->GetDisplayName(), detector->GetDescription(),
                detector->GetLocationType(), detector->GetDetectorClassType(), record);
            switch (entry->ClassType) {
            case ctSystem:
            case ctOnBoard: {
                std::lock_guard guard(m_lock);
                // A detector ID appears once in the list; a later record replaces an earlier one.
                std::erase_if(m_detectors, [&](const auto& d) { return d->DetectorID == entry->DetectorID; });
                m_detectors.push_back(entry);
                break;
            }
            case ctOnBoardCamera:
            case ctSystemCamera:
                // GetCamera releases the lock before AddDetector runs. A detector whose camera is
                // not listed is dropped until the next reload.
                if (const TQZBaseClientCameraPtr camera = GetCamera(entry->CameraID))
                    camera->AddDetector(entry);
                break;
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // A load that broke off halfway leaves no detectors at all rather than part of them.
        ClearDetectors();
    }
}

// Updates known cameras in place from a change notice. Entries for cameras not listed are ignored,
// since only a full LoadCameras adds or removes cameras.
void TQZSiteData::ApplyCameraChanges(const IQZDataPtr& data, const TGUID& siteID) {
    const IQZDataPtr changes = data ? FindQZData(*data, "Changes") : nullptr;
    for (const IQZDataPtr& entry : SubTrees(changes)) {
        // Made only to read the entry's camera ID; the listed object is then loaded from the same
        // entry and this one is released.
        const TQZBaseClientCameraPtr fresh = CreateClientCamera(entry, siteID);
        if (!fresh) continue;
        if (const TQZBaseClientCameraPtr camera = GetCamera(fresh->GetCameraID())) {
            camera->LoadFromQZData(*entry);
            camera->SetSiteID(siteID);
        }
    }
    // Uses the group tree of the last LoadCameras; the change notice itself brings no new groups
    // into it.
    UpdateGroupPaths();
}

// ---------------------------------------------------------------------------------------------------------
// Registry

TQZClientCameraMgr::TQZClientCameraMgr(TQZClientCameraMgrLinks links) : m_links(std::move(links)) {
    // Links the caller left empty fall back to the global objects. They may still be null
    // afterwards, which is why later uses test them.
    if (!m_links.ConnectionManager) m_links.ConnectionManager = GetConnectionManager();
    if (!m_links.Notify) m_links.Notify = ClientNotify();
    if (!m_links.Config) m_links.Config = LocalConfig;
    // The hidden window: it lives on this thread and is deleted there, also when the last reference goes
    // elsewhere (an image thread may hold it longer than the registry lives).
    m_window = std::shared_ptr<QObject>(new QObject(), [](QObject* window) {
        if (QThread::currentThread() == window->thread())
            delete window;
        else
            window->deleteLater();
    });
    m_sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

std::shared_ptr<TQZClientCameraMgr> TQZClientCameraMgr::Create(TQZClientCameraMgrLinks links) {
    // The shared pointer has to own the object before Attach runs: inside the constructor
    // weak_from_this gives an empty reference, and the handlers would never find the registry.
    std::shared_ptr<TQZClientCameraMgr> registry(new TQZClientCameraMgr(std::move(links)));
    registry->Attach();
    return registry;
}

void TQZClientCameraMgr::Attach() {
    // Every attachment holds the registry weakly: a call that comes in while it is being freed finds nothing.
    std::weak_ptr<TQZClientCameraMgr> weak = weak_from_this();
    if (IQZConnectionManager* manager = ConnectionManager()) {
        // Kept in a field because the destructor hands the same handler back to unsubscribe it.
        m_siteChangeHandler.Object = this;
        m_siteChangeHandler.Procedure = "TQZClientCameraMgr.SiteChanged";
        m_siteChangeHandler.Call = [weak](const TGUID& siteID, uint8_t kind) {
            if (auto self = weak.lock()) self->SiteChanged(siteID, kind);
        };
        manager->SubscribeSiteChangeEvent(m_siteChangeHandler);
        // Lets the destructor unsubscribe only what was subscribed here; without a connection
        // manager it stays false.
        m_subscribed = true;
    }
    if (m_links.Notify) {
        TQZClientNotifyHandler cameras{this, "TQZClientCameraMgr.RefreshCameras", [weak] {
                                           if (auto self = weak.lock()) self->RefreshCameras();
                                       }};
        TQZClientNotifyHandler detectors{this, "TQZClientCameraMgr.RefreshDetectors", [weak] {
                                             if (auto self = weak.lock()) self->RefreshDetectors();
                                         }};
        m_links.Notify->AddHandler("CameraManager", cameras);
        m_links.Notify->AddHandler("AlarmManager", detectors);
    }
    if (const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring()) {
        engine->SetOnFrameReceived(
            [weak](const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame, bool) {
                // Tested before the weak reference is locked, so frames that arrive while the
                // application ends do not touch the registry.
                if (QZApplicationTerminating.load() || !stream || !frame) return;
                if (auto self = weak.lock()) self->AddMotionInfos(stream->GetCameraID(), frame);
            });
    }
}

TQZClientCameraMgr::~TQZClientCameraMgr() {
    if (m_links.Notify) {
        m_links.Notify->RemoveHandler("CameraManager");
        m_links.Notify->RemoveHandler("AlarmManager");
    }
    if (m_subscribed) {
        // An exception that left a destructor would end the program, so a failure to unsubscribe
        // is only logged.
        try {
            ConnectionManager()->UnsubscribeSiteChangeEvent(m_siteChangeHandler);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    std::lock_guard guard(m_lock);
    // Running image threads are detached: they finish their call and find the registry gone.
    for (const auto& thread : m_imageThreads) {
        // A thread that has not yet sent its request sees m_terminated and skips the server call;
        // one already waiting for the answer runs on and finds its weak reference empty.
        thread->m_onTerminate = false;
        thread->m_callbacks.clear();
        thread->m_terminated = true;
    }
    m_imageThreads.clear();
    m_siteData.clear();
}

bool TQZClientCameraMgr::IsUIThread() const {
    // The UI thread is the one the registry was created on, since the hidden window lives there.
    // Without an application object every thread counts as the UI thread.
    return !QCoreApplication::instance() || QThread::currentThread() == m_window->thread();
}

// ---- sites and look-ups ----

int32_t TQZClientCameraMgr::GetSiteDataCount() {
    std::lock_guard guard(m_lock);
    return int32_t(m_siteData.size());
}

TQZSiteDataPtr TQZClientCameraMgr::GetSiteDataByIndex(int32_t index) {
    std::lock_guard guard(m_lock);
    return index >= 0 && size_t(index) < m_siteData.size() ? m_siteData[size_t(index)] : nullptr;
}

TQZSiteDataPtr TQZClientCameraMgr::GetSiteData(const TGUID& siteID) {
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        if (data->GetSiteID() == siteID) return data;
    return nullptr;
}

// Sites are searched in the order they were filed, and the first match wins. The returned
// reference keeps the camera valid even if its site is dropped right after.
TQZBaseClientCameraPtr TQZClientCameraMgr::GetCamera(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        if (TQZBaseClientCameraPtr camera = data->GetCamera(cameraID)) return camera;
    return nullptr;
}

TQZBaseClientCameraPtr TQZClientCameraMgr::GetSiteCamera(const TGUID& siteID, const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    // GetSiteData takes m_lock again on the same thread, so the registry's lock has to be
    // recursive too.
    const TQZSiteDataPtr data = GetSiteData(siteID);
    return data ? data->GetCamera(cameraID) : nullptr;
}

TQZBaseClientCameraPtr TQZClientCameraMgr::GetCameraByName(const std::string& name) {
    // Both sides are lower-cased, so "GATE" finds "Gate". Where names repeat, the first camera in
    // site order is returned.
    const std::string wanted = LowerCaseUTF8(name);
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        for (const auto& camera : data->GetCameras())
            if (LowerCaseUTF8(camera->GetName()) == wanted) return camera;
    return nullptr;
}

TQZBaseClientCameraPtr TQZClientCameraMgr::GetCameraByDeviceID(const TGUID& deviceID) {
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        for (const auto& camera : data->GetCameras())
            if (camera->GetDeviceID() == deviceID) return camera;
    return nullptr;
}

// Raises where GetCamera returns null, with separate errors for an unknown camera and for a camera
// of another class; the result is therefore not null.
std::shared_ptr<TQZQuorvaneClientCamera> TQZClientCameraMgr::GetQuorvaneCamera(const TGUID& cameraID) {
    const TQZBaseClientCameraPtr camera = GetCamera(cameraID);
    if (!camera) throw Exception("Camera unavailable.");
    auto own = std::dynamic_pointer_cast<TQZQuorvaneClientCamera>(camera);
    if (!own)
        throw Exception(
            Format("Quorvane camera required. (Source: %s)", {"TQZClientCameraMgr.GetQuorvaneCamera()"}));
    return own;
}

// Within each site its own detectors are tried before those kept by its cameras.
TQZCameraDetectorPtr TQZClientCameraMgr::GetDetector(const TGUID& detectorID) {
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData) {
        if (TQZCameraDetectorPtr detector = data->GetDetector(detectorID)) return detector;
        for (const auto& camera : data->GetCameras())
            if (TQZCameraDetectorPtr detector = camera->FindDetector(detectorID)) return detector;
    }
    return nullptr;
}

void TQZClientCameraMgr::AddMotionInfos(const TGUID& cameraID, const IQZVideoFramePtr& frame) {
    // The registry lock is free again once GetCamera returns, so the frame's motion data is
    // processed without blocking other look-ups.
    if (const TQZBaseClientCameraPtr camera = GetCamera(cameraID)) camera->AddClientMotionInfos(frame);
}

// ---- reloads ----

void TQZClientCameraMgr::RefreshCameras() {
    // Held across the reloads, so no site is added or removed while the loop walks m_siteData.
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        data->LoadCameras();
}

void TQZClientCameraMgr::RefreshDetectors() {
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        data->LoadDetectors();
}

// ---- site changes ----

void TQZClientCameraMgr::SiteChanged(const TGUID& siteID, uint8_t kind) {
    // Errors are logged and do not reach the connection manager that raised the event. Kinds other
    // than connected and disconnected are ignored.
    try {
        if (kind == sckConnected)
            SiteConnected(siteID);
        else if (kind == sckDisconnected)
            SiteDisconnected(siteID);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZClientCameraMgr::PostCameraRemoved(const TQZBaseClientCameraPtr& camera) {
    // The camera rides along: a pane that still shows it holds a valid object when the notice arrives.
    PostToWindow(m_window, [camera] {
        // The hooks are read when the notice runs, not when it is posted, so one replaced in
        // between is no longer called.
        const TQZClientCameraMgrHooks hooks = Hooks();
        if (!hooks.CameraNotify) return;
        try {
            hooks.CameraNotify(camera->GetSiteID(), camera->GetCameraID(), nullptr, kQZCameraNotifyRemoved,
                               0);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    });
}

void TQZClientCameraMgr::SiteConnected(const TGUID& siteID) {
    IQZConnectionManager* manager = ConnectionManager();
    const IQZSiteConnectionPtr site = manager ? manager->GetSiteConnection(siteID) : nullptr;
    // The site may already be gone from the connection manager when its notice is handled; nothing
    // is filed then.
    if (!site) return;
    // The registry owns the site data, which keeps this callback. A strong reference in it would
    // close a circle and neither object would be freed.
    std::weak_ptr<TQZClientCameraMgr> weak = weak_from_this();
    // Loaded without the registry lock; only filing it takes the lock.
    auto data = std::make_shared<TQZSiteData>(
        site,
        [weak](const TQZBaseClientCameraPtr& camera) {
            if (auto self = weak.lock()) self->PostCameraRemoved(camera);
        },
        m_links.ConnectionManager);
    {
        std::lock_guard guard(m_lock);
        // On a reconnect the new data takes the place of the old, which keeps one entry per site
        // ID.
        std::erase_if(m_siteData, [&](const auto& other) { return other->GetSiteID() == siteID; });
        m_siteData.push_back(data);
    }
    try {
        // Has to follow the filing, because the settings are assigned to cameras found through the
        // registry. A failure is only logged, and the site stays filed.
        LoadLocalCameraSettings();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZClientCameraMgr::SiteDisconnected(const TGUID& siteID) {
    try {
        // Stored before the site is removed, because SaveCameraSettings collects from the cameras
        // still in m_siteData. A failure here does not stop the removal.
        StoreLocalCameraSettings(siteID);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Holds the removed data beyond the locked block, so if this is the last reference, the site
    // and its cameras are freed after the lock is released.
    TQZSiteDataPtr data;
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_siteData.begin(); it != m_siteData.end(); ++it)
            if ((*it)->GetSiteID() == siteID) {
                data = *it;
                m_siteData.erase(it);
                break;
            }
    }
}

// ---- local camera settings ----

IQZDataPtr TQZClientCameraMgr::SaveCameraSettings() {
    // Collects the containers of the cameras of all filed sites into one tree, keyed by camera ID;
    // LoadCameraSettings reads the same form back.
    std::lock_guard guard(m_lock);
    IQZDataPtr tree = CreateQZData();
    for (const auto& data : m_siteData)
        for (const auto& camera : data->GetCameras())
            tree->SetQZData(GUIDToName(camera->GetCameraID()), camera->GetContainers());
    return tree;
}

void TQZClientCameraMgr::LoadCameraSettings(const IQZDataPtr& data) {
    // Null means nothing was stored, which is how LoadLocalCameraSettings passes on an absent
    // entry.
    if (!data) return;
    std::lock_guard guard(m_lock);
    for (int32_t i = 0; i < data->GetCount(); ++i) {
        const TGUID cameraID = NameToGUID(data->GetName(i));
        if (data->GetDataTypeByIndex(i) != dtQZData) continue;
        // Stored entries for cameras that no filed site lists are passed over.
        if (const TQZBaseClientCameraPtr camera = GetCamera(cameraID))
            camera->LoadContainersFromQZData(data->GetQZDataByIndex(i));
    }
}

void TQZClientCameraMgr::StoreLocalCameraSettings(const TGUID& siteID) {
    TQZConfig* config = m_links.Config;
    if (!config) return;
    // Collected before the storage is opened, so this method does not hold the registry lock and
    // the storage access together.
    const IQZDataPtr tree = SaveCameraSettings();
    {
        TQZStorageAccess section(*config, kSection, TQZStorageAccess::Write);
        // A failure here ends the write (the guard) and saves nothing.
        section->GetQZData("Cameras")->SetQZData(GUIDToName(siteID), tree);
    }
    // Comes after the block, whose end has closed the write access.
    config->Save();
}

void TQZClientCameraMgr::LoadLocalCameraSettings() {
    TQZConfig* config = m_links.Config;
    IQZConnectionManager* manager = ConnectionManager();
    if (!config || !manager) return;
    // The settings are kept under the primary site; without one there is nothing to load.
    const IQZSiteConnectionPtr primary = manager->GetPrimarySiteConnection();
    if (!primary) return;
    IQZDataPtr settings;
    {
        TQZStorageAccess section(*config, kSection, TQZStorageAccess::Read);
        const IQZDataPtr cameras = FindQZData(*section.Data(), "Cameras");
        const IQZDataPtr site = cameras ? FindQZData(*cameras, GUIDToName(primary->GetSiteID())) : nullptr;
        if (site) {
            // The section's data may be used only while the read access is open, so the entry is
            // taken over into a tree that outlives the block.
            settings = CreateQZData();
            settings->Assign(site);
        }
    }
    LoadCameraSettings(settings);
}

// ---- live streams ----

void TQZClientCameraMgr::SetMainStreamsCompressionRatio(double ratio) {
    // Affects only streams already open under the name "main"; a stream opened later does not get
    // this ratio from here.
    const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring();
    if (!engine) return;
    std::lock_guard guard(m_lock);
    for (const auto& data : m_siteData)
        for (const auto& camera : data->GetCameras())
            if (const IQZVideoStreamPtr stream = camera->FindVideoStream("main"))
                engine->SetCompressionRatio(stream, ratio);
}

void TQZClientCameraMgr::OpenVideoStream(const TGUID& siteID, const TGUID& cameraID, const std::string& name,
                                         int32_t option1, int32_t option2, const TQZOnImageReceive& onFrame) {
    std::lock_guard guard(m_lock);
    // The two options the short form does not offer are passed as zero.
    OpenVideoStreamEx(siteID, cameraID, name, TQZVideoStreamOptions{option1, option2, 0, 0}, onFrame);
}

void TQZClientCameraMgr::OpenVideoStreamEx(const TGUID& siteID, const TGUID& cameraID,
                                           const std::string& name, const TQZVideoStreamOptions& options,
                                           const TQZOnImageReceive& onFrame) {
    TQZBaseClientCameraPtr camera;
    // Holds an exception from CreateVideoStream until the steps after the lock are done, then it
    // is rethrown unchanged. An unknown camera is no error: nothing is opened and the call
    // returns.
    std::exception_ptr error;
    {
        // This block covers only the look-up and the subscription; the wait and the detector
        // request come after it.
        std::lock_guard guard(m_lock);
        camera = GetSiteCamera(siteID, cameraID);
        if (camera) {
            try {
                camera->CreateVideoStream(name, options, onFrame);
            } catch (...) {
                error = std::current_exception();
            }
        }
    }
    // The frame information is asked for also when the subscription raised; the error then goes on.
    if (camera && QZDebugOptions.Client.ShowDebugFrameInfo) {
        m_sleep(kFrameInfoDelayMs);
        camera->UseDetector(name, kQZFrameInfoDetectorID, true);
    }
    if (error) std::rethrow_exception(error);
}

void TQZClientCameraMgr::CloseVideoStream(const TGUID& siteID, const TGUID& cameraID,
                                          const std::string& name) {
    // The stream is taken from the camera under the lock but unsubscribed after it, so a frame
    // callback that needs this lock in AddMotionInfos can finish meanwhile.
    IQZVideoStreamPtr stream;
    {
        std::lock_guard guard(m_lock);
        const TQZBaseClientCameraPtr camera = GetSiteCamera(siteID, cameraID);
        if (!camera) return;
        // Switched off before the stream is extracted, because UseDetector addresses the stream by
        // its name on the camera.
        if (QZDebugOptions.Client.ShowDebugFrameInfo)
            camera->UseDetector(name, kQZFrameInfoDetectorID, false);
        stream = camera->ExtractVideoStream(name);
    }
    if (!stream) return;
    if (const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring()) engine->UnsubscribeStream(stream);
}

// ---- still images ----

bool TQZClientCameraMgr::PrepareImageRequest(const TGUID& siteID, const TGUID& cameraID, int32_t width,
                                             int32_t height, IQZSiteConnectionPtr& site,
                                             IQZDataPtr& request) {
    // Collects what the server call needs while the lock is held, so that the call itself can run
    // without it. False means the site, the camera or the connection is missing, and the caller
    // then sends nothing.
    std::lock_guard guard(m_lock);
    const TQZSiteDataPtr data = GetSiteData(siteID);
    if (!data || !data->GetCamera(cameraID)) return false;
    site = data->GetSiteConnection();
    if (!site) return false;
    request = CreateQZData();
    request->SetGUID("CameraID", cameraID);
    request->SetString("PixelFormat", "YUYV");
    request->SetInteger("Width", width);
    request->SetInteger("Height", height);
    return true;
}

// Uses no registry object of its own, only a weak reference, so an image thread can wait here for
// the server while the registry is destroyed.
QImage TQZClientCameraMgr::FetchImage(const std::weak_ptr<TQZClientCameraMgr>& registry,
                                      const std::shared_ptr<QObject>& window,
                                      const IQZSiteConnectionPtr& site, const IQZDataPtr& request,
                                      const TGUID& cameraID, int32_t width, int32_t height) {
    const IQZDataPtr answer =
        site->CallComponentProc("CameraManager", "GetImage", request, kQZClientCameraMgrCallTimeout);
    // No answer at all gives a null image, whereas an answer that lacks the picture is an error.
    if (!answer) return QImage();
    if (!answer->Exists("Image")) throw Exception("No image in the answer.");
    const TQZClientCameraMgrHooks hooks = Hooks();
    // Without a hook the picture is asked for in format 2, the one BitmapOf needs, so it has no
    // second conversion to make.
    const int32_t pixelFormat = hooks.VideoPixelFormat ? hooks.VideoPixelFormat() : 2;
    const IQZImagePtr image = DecodeImage(answer->GetRawData("Image"), pixelFormat, 1);
    // The bitmap is made on the UI thread. The result travels back in this call's own variables, never
    // through a field of the registry that another image thread could overwrite meanwhile.
    QImage bitmap;
    std::exception_ptr error;
    // Capturing by reference is allowed because SendToWindow returns only after the call has run.
    // An exception is caught inside, so that it does not pass through the window's event loop, and
    // is raised again on the calling thread.
    SendToWindow(window, [&] {
        try {
            if (auto self = registry.lock())
                bitmap = self->CreateCameraBitmap(image, cameraID, width, height);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return bitmap;
}

QImage TQZClientCameraMgr::GetImage(const TGUID& siteID, const TGUID& cameraID, int32_t, int32_t width,
                                    int32_t height) {
    // Works synchronously on the caller's thread. Failures are logged and come back as a null
    // image, the same result as for an unknown camera.
    try {
        IQZSiteConnectionPtr site;
        IQZDataPtr request;
        if (!PrepareImageRequest(siteID, cameraID, width, height, site, request)) return QImage();
        return FetchImage(weak_from_this(), m_window, site, request, cameraID, width, height);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return QImage();
    }
}

QImage TQZClientCameraMgr::CreateCameraBitmap(const IQZImagePtr& image, const TGUID& cameraID, int32_t width,
                                              int32_t height) {
    const TQZBaseClientCameraPtr camera = GetCamera(cameraID);
    if (!camera || !image) return QImage();
    const TQZClientCameraMgrHooks hooks = Hooks();
    // With a renderer, overlays are drawn at the requested width and height. Otherwise the bitmap
    // keeps the picture's own size, and of the motion data only the privacy masks are drawn.
    if (hooks.RendererAvailable && hooks.RendererAvailable() && hooks.RenderOverlayBitmap)
        return RenderOverlayBitmap(image, cameraID, width, height);
    QImage bitmap = BitmapOf(image);
    TQZClientMotionInfos infos;
    if (hooks.DrawOverlayOnBitmap && camera->GetClientMotionInfos(infos))
        for (const TQZClientMotionInfo& info : infos)
            if (info.DetectorID == PrivacyMasksDetectorID) hooks.DrawOverlayOnBitmap(bitmap, info);
    return bitmap;
}

QImage TQZClientCameraMgr::RenderOverlayBitmap(const IQZImagePtr& image, const TGUID& cameraID, int32_t width,
                                               int32_t height) {
    const TQZBaseClientCameraPtr camera = GetCamera(cameraID);
    const TQZClientCameraMgrHooks hooks = Hooks();
    if (!camera || !hooks.RenderOverlayBitmap) return QImage();
    TQZClientMotionInfos infos;
    // The result is not tested: a camera without motion data is rendered with an empty list.
    camera->GetClientMotionInfos(infos);
    QImage bitmap = hooks.RenderOverlayBitmap(image, infos, width, height);
    if (bitmap.isNull()) {
        // The hook gets the chance to raise a more exact error first; if it is absent or returns,
        // the general one follows.
        if (hooks.RaiseErrorProcessImage) hooks.RaiseErrorProcessImage();
        throw Exception("Cannot process image.");
    }
    return bitmap;
}

// Keeps one listed thread per camera. A request for a camera already being fetched joins that
// thread and gets its picture, so after a 640 x 480 request, one for 320 x 240 receives the
// picture fetched for 640 x 480.
void TQZClientCameraMgr::RequestImage(const TGUID& siteID, const TGUID& cameraID, int32_t width,
                                      int32_t height, const TQZImageReceiveEvent& callback) {
    std::lock_guard guard(m_lock);
    for (const auto& thread : m_imageThreads) {
        if (thread->CameraID != cameraID) continue;
        // Only the procedure is compared, not the object it belongs to.
        for (const auto& other : thread->m_callbacks)
            if (other.Procedure == callback.Procedure) return;
        // Cannot be missed: ImageThreadTerminated takes the callbacks and removes the thread from
        // the list in one step under this same lock.
        thread->m_callbacks.push_back(callback);
        return;
    }
    auto thread = std::make_shared<TQZGetImageThread>(siteID, cameraID, width, height);
    thread->m_callbacks.push_back(callback);
    m_imageThreads.push_back(thread);
    // Raised before the start, so the thread's own decrement cannot come first.
    ++g_unfinishedImageThreads;
    try {
        std::thread(RunImageThread, weak_from_this(), m_window, thread).detach();
    } catch (...) {
        // When no thread could be started, the count and the list entry are undone; otherwise
        // later requests for this camera would join a thread that never delivers.
        --g_unfinishedImageThreads;
        std::erase(m_imageThreads, thread);
        throw;
    }
}

void TQZClientCameraMgr::RunImageThread(std::weak_ptr<TQZClientCameraMgr> registry,
                                        std::shared_ptr<QObject> window, TQZGetImageThreadPtr thread) {
    SetCurrentThreadName("TQZGetImageThread");
    try {
        IQZSiteConnectionPtr site;
        IQZDataPtr request;
        bool send = false;
        if (auto self = registry.lock())
            send = self->PrepareImageRequest(thread->SiteID, thread->CameraID, thread->Width, thread->Height,
                                             site, request);
        // The registry is held only for the look-up above: the server call may outlive it.
        if (send && !thread->Terminated())
            thread->Bitmap =
                FetchImage(registry, window, site, request, thread->CameraID, thread->Width, thread->Height);
    } catch (const std::exception& e) {
        // The bitmap stays null after an error, and the callbacks are still called with it, so a
        // requester learns that no picture came.
        DebugPrintProcException(e);
    }
    --g_unfinishedImageThreads;
    // Delivery goes through the window's thread. The posted call holds the thread object, which
    // carries the bitmap, but the registry only weakly, so the result is dropped if the registry
    // is gone.
    PostToWindow(window, [registry, thread] {
        if (auto self = registry.lock()) self->ImageThreadTerminated(thread);
    });
}

void TQZClientCameraMgr::ImageThreadTerminated(const TQZGetImageThreadPtr& thread) {
    std::vector<TQZImageReceiveEvent> callbacks;
    {
        std::lock_guard guard(m_lock);
        // A cancelled request ends here: CancelImageRequest has already taken it off the list and
        // cleared its callbacks.
        if (!thread->m_onTerminate) return;
        std::erase(m_imageThreads, thread);
        // Taken out under the lock and called after it, so a slow callback does not hold up other
        // threads. The thread has left the list by then, so a callback may request the same camera
        // again and gets a new fetch.
        callbacks = std::move(thread->m_callbacks);
        thread->m_callbacks.clear();
    }
    for (const auto& callback : callbacks) {
        // Caught one by one, so a callback that raises does not keep the others from getting the
        // picture.
        try {
            callback.Call(thread.get(), thread->CameraID, thread->Bitmap);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZClientCameraMgr::CancelImageRequest(const TGUID& cameraID) {
    // Drops the whole request of the camera, with the callbacks of all who joined it. A server
    // call under way is not interrupted; its result is discarded on arrival, and a new request can
    // start its own thread at once.
    std::lock_guard guard(m_lock);
    for (auto it = m_imageThreads.begin(); it != m_imageThreads.end(); ++it)
        if ((*it)->CameraID == cameraID) {
            (*it)->m_onTerminate = false;
            (*it)->m_callbacks.clear();
            (*it)->m_terminated = true;
            m_imageThreads.erase(it);
            // Has to leave the loop, because erase invalidates the iterator.
            return;
        }
}

int32_t TQZClientCameraMgr::GetUnfinishedImageThreadCount() {
    // Includes cancelled threads still waiting for the server, which GetImageThreadCount no longer
    // lists.
    return g_unfinishedImageThreads.load();
}

int32_t TQZClientCameraMgr::GetImageThreadCount() {
    std::lock_guard guard(m_lock);
    // Includes threads that have finished their fetch but whose result has not yet been delivered
    // on the window's thread.
    return int32_t(m_imageThreads.size());
}

// ---------------------------------------------------------------------------------------------------------

TQZClientCameraMgrOwner::TQZClientCameraMgrOwner() {
    std::lock_guard guard(g_ownersLock);
    // The new owner hides the earlier ones, which become reachable through ClientCameraMgr again
    // when it ends.
    m_previous = std::exchange(g_latestOwner, this);
}

TQZClientCameraMgrOwner::~TQZClientCameraMgrOwner() {
    {
        std::lock_guard guard(g_ownersLock);
        // Owners usually end in reverse order; one that ends earlier is taken out of the chain where it is.
        for (TQZClientCameraMgrOwner** link = &g_latestOwner; *link; link = &(*link)->m_previous)
            if (*link == this) {
                *link = m_previous;
                break;
            }
    }
    // Released after the owner has left the chain, so ClientCameraMgr can no longer hand out this
    // registry through it.
    Done();
}

void TQZClientCameraMgrOwner::Init(TQZClientCameraMgrLinks links) {
    Hold(TQZClientCameraMgr::Create(std::move(links)));
}

void TQZClientCameraMgrOwner::Hold(TQZClientCameraMgrPtr registry) {
    TQZClientCameraMgrPtr previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_registry, std::move(registry));
    }
    // The registry before goes outside the lock: its destructor waits for its image threads.
}

void TQZClientCameraMgrOwner::Done() {
    Hold(nullptr);
}

TQZClientCameraMgrPtr TQZClientCameraMgrOwner::Get() const {
    std::lock_guard guard(m_lock);
    // The caller gets its own reference, so the registry stays alive for it even if Done runs
    // meanwhile.
    return m_registry;
}

TQZClientCameraMgrPtr ClientCameraMgr() {
    // Held while Get runs: an owner has to take this lock to leave the chain, so it cannot be
    // destroyed in between. The result is null when there is no owner or the latest one holds no
    // registry; earlier owners are not asked.
    std::lock_guard guard(g_ownersLock);
    return g_latestOwner ? g_latestOwner->Get() : nullptr;
}
