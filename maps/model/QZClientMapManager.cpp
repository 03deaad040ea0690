/*
 * Holds the site's maps, model thumbnails and stored items on the client and keeps them in step
 * with the server. An operation that needs the server builds a request tree, sends it through
 * Request and turns the reply into objects, list changes or store entries; it catches and logs a
 * failure itself. The item store also calls the other way: through TItemSource it asks the manager
 * for items it lacks. Maps, thumbnails, store, save thread and dialogs have separate locks, which
 * are released before a server call or a wait for a thread. Teardown has a fixed order: maps, save
 * thread, item store, because the thread's last save still needs the store.
 */
#include "maps/model/QZClientMapManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "maps/store/QZMapModel.h"
#include "shell/program/QZClientSites.h"
#include "shell/display/QZPaneMaps.h"
#include "shell/program/QZShellServices.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZServerWork.h"

namespace {

// Held just long enough to set, swap or copy g_manager. Work on the manager itself, such as
// loading maps or disconnecting, happens after it is released.
std::mutex g_managerLock;
TQZClientMapManagerPtr g_manager;

// The hourglass while a request runs, the default cursor on every way out.
class THourGlass {
  public:
    THourGlass() { SetCursorToHourGlass(); }
    ~THourGlass() { SetCursorToDefault(); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;
};

// An empty tree replaces a pointer that is nil after the item has written itself, so callers put
// the result into a request without a check.
IQZDataPtr ItemDataOf(const IQZMapStoreItemPtr& item) {
    IQZDataPtr data = CreateQZData();
    item->SaveToQZData(data);
    return data ? data : CreateQZData();
}

// The type is tested before the value is read, so entries of another type are passed over. An
// empty list gives false, which the callers take as "the server did not do it".
bool ListsGUID(const IQZDataPtr& list, const TGUID& id) {
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtGUID && list->GetGUIDByIndex(i) == id) return true;
    return false;
}

// The pointer goes in nil and comes back as the node set it; making the tree is the node's part.
IQZDataPtr NodeDataOf(const TQZMapNodePtr& node) {
    IQZDataPtr nodeData;
    node->SaveNodeData(nodeData);
    return nodeData;
}

} // namespace

// With "/data/app" or "/data/app/" as the per-user folder the result is "/data/app/Map/Store/". An
// empty folder stays empty instead of becoming a relative "Map/Store/", and the manager then keeps
// nothing on disk.
std::string DefaultMapStoreFolder() {
    std::string folder = GetUserAppDataDir();
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    return folder + "Map/Store/";
}

// Saves the store every 120 s and once more when it ends.
class TQZClientMapManager::TSaveThread : public TQZThread {
  public:
    // The event serves as a sleep that can be cut short: Execute waits on it for the interval,
    // measured by the given clock, and Stop sets it.
    TSaveThread(TQZClientMapManager* manager, TQZWaitClockPtr clock)
        : m_manager(manager), m_event(TQZInterfacedEvent::Create(true, false, std::move(clock))) {}
    // Both steps are needed. The event ends a wait in progress; the terminated flag ends the loop
    // when Stop arrives while a save is running. The flag is set first, so a thread woken by the
    // event already finds it.
    void Stop() {
        Terminate();
        m_event->SetEvent();
    }
    // Stops the thread ahead of the base class's own step, so that the end of the thread does not
    // have to wait for the rest of a 120 s interval.
    void BeforeDestruction() override {
        Stop();
        TQZThread::BeforeDestruction();
    }

  protected:
    // A wait that times out leads to a save and the next wait; anything else leads to the last
    // save. Stopped 30 s into an interval, the thread saves at once and ends; stopped before its
    // first interval is over, it has still saved once.
    void Execute() override {
        SetCurrentThreadName("TQZClientMapManager.TSaveThread");
        while (!Terminated()) {
            // Any result other than a time-out ends the loop, a failed wait included, so a broken
            // event cannot turn this into a loop without pauses.
            if (m_event->WaitFor(uint32_t(kQZMapStoreSaveIntervalMs)) != wrTimeout) break;
            Save();
        }
        Save();
    }

  private:
    void Save() {
        m_manager->SaveStore();
        OutputDebugPrint("Save Image Store");
    }

    // A plain pointer is enough: the manager's destructor and SiteDisconnecting both wait for this
    // thread in FreeSaveThread, so the manager outlives it.
    TQZClientMapManager* m_manager;
    IEventPtr m_event;
};

// The store's way to the server: the manager's "GetItemFromStore" while the store exists. The store is
// freed (its loader stopped) before the manager, so the pointer never dangles while the loader runs.
class TQZClientMapManager::TItemSource final : public IQZMapItemSource {
  public:
    explicit TItemSource(TQZClientMapManager* manager) : m_manager(manager) {}
    // True with a nil item means that the server answered but did not list the item; false means
    // that the request failed. A caller has to look at both.
    bool GetItemFromStore(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType,
                          IQZMapStoreItemPtr& item) override {
        item = nullptr;
        return m_manager->GetItemsFromStore(mapID, itemID, item, itemType);
    }

  private:
    TQZClientMapManager* m_manager;
};

TQZClientMapManager::TQZClientMapManager(IQZSiteConnectionPtr siteConnection, std::string storeFolder,
                                         TQZWaitClockPtr saveClock, const std::string& dataFolder)
    : TQZClientSiteComponent(std::move(siteConnection)), m_storeFolder(std::move(storeFolder)),
      m_saveClock(std::move(saveClock)), m_itemSource(std::make_shared<TItemSource>(this)) {
    // File names are made by plain concatenation. Without the delimiter "/data/Store" would give
    // "/data/StoreThumbnailStore.qze".
    if (!m_storeFolder.empty() && m_storeFolder.back() != '/') m_storeFolder += '/';
    // The store is made even without a folder: items then live in memory for the session, and just
    // the reading and writing of files is left out.
    m_itemStore = std::make_shared<TQZMapImageStore>(m_itemSource, dataFolder);
    if (!m_storeFolder.empty()) {
        // A failure to read the index is logged and does not stop the construction, so a damaged
        // file costs the cached items but not the connection's maps.
        try {
            m_itemStore->LoadIndex(m_storeFolder);
        } catch (const std::exception& e) {
            DumpException(&e);
            DebugPrintProcException(e);
        }
    }
    LoadThumbnails();
}

// Goes through the same steps as SiteDisconnecting, for a manager that ends without a disconnect.
// After a disconnect they find an empty list, no thread and no store, and do nothing.
TQZClientMapManager::~TQZClientMapManager() {
    FreeSaveThread();
    DetachAllMaps();
    FreeItemStore();
}

// Hands out a shared copy, so a store in use stays alive until the caller is done, even if
// FreeItemStore takes it out of the manager meanwhile. Callers take the copy once, test it for nil
// and work on that copy.
std::shared_ptr<TQZMapImageStore> TQZClientMapManager::ItemStore() {
    std::lock_guard guard(m_storeLock);
    return m_itemStore;
}

// The store is swapped out under the lock first, so from then on ItemStore gives nil and no new
// work reaches the store while its loader stops. A second call finds nil and returns.
void TQZClientMapManager::FreeItemStore() {
    std::shared_ptr<TQZMapImageStore> store;
    {
        std::lock_guard guard(m_storeLock);
        store.swap(m_itemStore);
    }
    // Stops the loader (a fetch in progress completes) before the manager goes. The fetch may be inside a
    // call to the server: on the UI thread the loader is stopped on a worker and waited for through the
    // server waiter (without Cancel: the loader works on the store and the manager).
    if (store)
        RunServerWork(
            "the map pictures to stop loading", [store] { store->StopLoading(); }, false);
    // Gives up this function's reference. Someone who took a copy from ItemStore earlier still
    // holds the object until their call ends.
    store.reset();
}

void TQZClientMapManager::SiteDisconnecting() {
    DetachAllMaps();
    {
        // Clears the memory, not the file: GetModelThumbnails has saved the cache after its last
        // successful call, and the next manager reads it back.
        std::lock_guard guard(m_thumbnailsLock);
        m_thumbnails.clear();
    }
    // Has to come before FreeItemStore. The thread's last save gets the store from ItemStore and
    // would write nothing if the store were already gone.
    FreeSaveThread();
    FreeItemStore();
    TQZClientSiteComponent::SiteDisconnecting();
}

void TQZClientMapManager::SaveStore() {
    // Counts calls, not successful saves: a call without a store or folder, or one that fails, is
    // counted too.
    ++m_saves;
    std::shared_ptr<TQZMapImageStore> store = ItemStore();
    if (!store || m_storeFolder.empty()) return;
    // The exception stops here, so a failed save does not end the save thread; it tries again
    // after the next interval.
    try {
        store->SaveStore(m_storeFolder);
    } catch (const std::exception& e) {
        DumpException(&e);
        DebugPrintProcException(e);
    }
}

bool TQZClientMapManager::HasSaveThread() {
    std::lock_guard guard(m_saveThreadLock);
    return m_saveThread != nullptr;
}

// The thread is moved out under the lock but waited for outside it. HasSaveThread and LoadMaps are
// therefore not held up for the length of the last save.
void TQZClientMapManager::FreeSaveThread() {
    TQZThreadPtr<TSaveThread> thread;
    {
        std::lock_guard guard(m_saveThreadLock);
        thread = std::move(m_saveThread);
    }
    // Waits for the last save.
    thread.reset();
}

IQZDataPtr TQZClientMapManager::Request(const std::string& procName, const IQZDataPtr& data) {
    THourGlass hourGlass;
    // The store's loader comes this way too, through TItemSource. No window depends on a worker
    // thread, so the call may simply block.
    if (!IsMainThread()) return CallProc(procName, data, kQZMapManagerTimeout);
    // On the UI thread the call leaves it and is waited for through the server waiter: the windows paint,
    // the working window offers Cancel (which raises EQZUserCancelled here, so the caller's operation ends
    // as failed), and a late answer is dropped. The worker holds the site connection, not the manager, so
    // a manager that goes meanwhile is never touched.
    const IQZSiteConnectionPtr site = GetSiteConnection();
    const std::string componentID = GetComponentID();
    // The captures are copies, procName included. After a Cancel this function returns while the
    // worker may still be inside the call, so the lambda must not refer to this stack frame or to
    // the manager.
    return RunServerWork<IQZDataPtr>(procName, [site, componentID, procName, data] {
        return site->CallComponentProc(componentID, procName, data, kQZMapManagerTimeout);
    });
}

// ---------------------------------------------------------------------------------------------------------
// Maps

void TQZClientMapManager::AddMap(const TQZMapPtr& map) {
    // An equal ID is not looked for. If two maps share one, FindMap gives the map added first.
    std::lock_guard guard(m_mapsLock);
    m_maps.emplace_back(map->GetMapID(), map);
}

// The list is emptied under the lock and the maps are detached after it. The mutex is not
// recursive, so a Detach that led back to FindMap or GetMapCount would otherwise block; as it is,
// it finds an empty list.
void TQZClientMapManager::DetachAllMaps() {
    std::vector<std::pair<TGUID, TQZMapPtr>> maps;
    {
        std::lock_guard guard(m_mapsLock);
        maps.swap(m_maps);
    }
    for (auto& [id, map] : maps)
        map->Detach();
}

// An index holds just until the list changes, for example through DeleteMaps or LoadMaps. The
// returned pointer keeps the map object alive beyond that, though it may be detached by then.
TQZMapPtr TQZClientMapManager::GetMap(int32_t index) {
    std::lock_guard guard(m_mapsLock);
    if (index < 0 || size_t(index) >= m_maps.size()) return nullptr;
    return m_maps[size_t(index)].second;
}

TQZMapPtr TQZClientMapManager::FindMap(const TGUID& mapID) {
    std::lock_guard guard(m_mapsLock);
    for (const auto& [id, map] : m_maps)
        if (id == mapID) return map;
    return nullptr;
}

int32_t TQZClientMapManager::GetMapCount() {
    std::lock_guard guard(m_mapsLock);
    return int32_t(m_maps.size());
}

TQZMapPtr TQZClientMapManager::CreateMap(const IQZDataPtr& mapData) {
    try {
        IQZDataPtr request = CreateQZData();
        request->SetQZData("MapData", mapData ? mapData : CreateQZData());
        // The map is built from the server's reply, not from mapData, so the client holds what the
        // server made of the request. If either step raises, the list is unchanged.
        TQZMapPtr map = CreateNewMap(Request("CreateMap", request));
        AddMap(map);
        return map;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

// Success means that the request did not raise: the reply is not looked at, and unlike UpdateNode
// this does not reload the object from it.
bool TQZClientMapManager::UpdateMaps(const TQZMapPtr& map) {
    try {
        IQZDataPtr request = CreateQZData();
        request->SetNewQZData("Maps")->SetQZData(GUIDToName(map->GetMapID()), map->SaveToQZData());
        Request("UpdateMaps", request);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientMapManager::DeleteMaps(const TQZMapPtr& map) {
    if (!map) return false;
    bool done = false;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetNewQZData("Maps")->AddGUID(map->GetMapID());
        Request("DeleteMaps", request);
        done = true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    map->Detach();
    std::lock_guard guard(m_mapsLock);
    // Compares the objects and not their IDs, so a different map object with the same ID, loaded
    // in the meantime, stays in the list.
    std::erase_if(m_maps, [&](const auto& entry) { return entry.second == map; });
    return done;
}

bool TQZClientMapManager::LoadMaps() {
    // The old maps go before the request is sent, so a failed "GetMaps" leaves the client without
    // maps rather than with outdated ones.
    DetachAllMaps();
    try {
        IQZDataPtr reply = Request("GetMaps", CreateQZData());
        // A reply without "Maps" counts as a site without maps: the loop makes no rounds, no save
        // thread starts and the result is true.
        IQZDataPtr maps = FindQZDataOrEmpty(reply, "Maps");
        for (int32_t i = 0; i < maps->GetCount(); ++i) {
            if (maps->GetDataTypeByIndex(i) != dtQZData) continue;
            // Nodes stored without a metre position are written back while the map loads.
            IQZDataPtr record = maps->GetQZDataByIndex(i);
            TQZMapPtr map = CreateMapFromData(record, true);
            AddMap(map);
            // The server's hashes tell the store which of its items are outdated.
            if (std::shared_ptr<TQZMapImageStore> store = ItemStore()) {
                // The two tables come from different levels: the model hashes stand once in the
                // reply and are applied under the ID of each map read, while the image hashes
                // belong to the map's own record.
                store->UpdateHashes(map->GetMapID(), FindQZDataOrEmpty(reply, "ModelHashTable"));
                store->UpdateHashes(map->GetMapID(), FindQZDataOrEmpty(record, "ImageHashTable"));
            }
        }
        if (GetMapCount() > 0) {
            std::lock_guard guard(m_saveThreadLock);
            // A second load keeps the running thread; replacing it here would mean waiting for its
            // last save with the lock held.
            if (!m_saveThread) m_saveThread = CreateThread<TSaveThread>(this, m_saveClock);
        }
        // Must come after GetMapCount above, which takes the same non-recursive lock itself.
        std::lock_guard guard(m_mapsLock);
        // Reached when every map has been read. Until then GetMapDetectorIDs finds no supported
        // class and gives an empty list; a later load that fails leaves the list from the earlier
        // one.
        m_supportedDetectorClasses = {"AlarmDetectorRadar"};
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Nodes

bool TQZClientMapManager::AddNode(const TGUID& mapID, const TGUID& parentID, const TQZMapNodePtr& node) {
    if (!node) return false;
    try {
        IQZDataPtr request = CreateQZData();
        // The request carries a fresh random ID, not the node's own.
        request->SetGUID("ID", CreateNewGUID());
        request->SetGUID("MapID", mapID);
        request->SetGUID("ParentID", parentID);
        request->SetNewQZData("CreateData")->SetQZData("NodeData", NodeDataOf(node));
        // The node takes over the state the server answers with, so the caller's object matches
        // what was stored. A request that raises skips the reload and leaves the node as it was.
        node->LoadNodeData(Request("AddNode", request));
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientMapManager::RemoveNode(const TGUID& mapID, const TQZMapNodePtr& node) {
    if (!node) return false;
    // The node goes first and its pictures after. If the server refuses, the early return leaves
    // the pictures alone, and the node that still exists keeps them.
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetGUID("NodeID", node->GetID());
        Request("RemoveNode", request);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
    // The results are ignored because the node is already gone: a picture that could not be
    // deleted does not turn the removal into a failure.
    for (const TGUID& imageID : node->GetImageIDs())
        DeleteItemsFromStore(mapID, imageID, stImage);
    return true;
}

bool TQZClientMapManager::UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) {
    if (!node) return false;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetGUID("NodeID", node->GetID());
        // The key is spelled "UpDateData", with a capital D, and goes to the server that way; it
        // does not follow the pattern of "CreateData" in AddNode.
        request->SetNewQZData("UpDateData")->SetQZData("NodeData", NodeDataOf(node));
        node->LoadNodeData(Request("UpdateNode", request));
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Detectors and store items

std::vector<TGUID> TQZClientMapManager::GetMapDetectorIDs() {
    std::vector<TGUID> ids;
    std::vector<std::string> supported;
    {
        // Copied so that the alarm manager is asked without m_mapsLock being held.
        std::lock_guard guard(m_mapsLock);
        supported = m_supportedDetectorClasses;
    }
    try {
        IQZSiteConnectionPtr site = GetSiteConnection();
        auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
        auto listed = [](const std::vector<std::string>& classes, const std::string& name) {
            return std::find(classes.begin(), classes.end(), name) != classes.end();
        };
        for (const IQZAlarmDetectorPtr& detector : alarms->GetDetectors()) {
            const std::string className = detector->GetDetectorClass();
            // A class must be in both lists: the fixed one of classes that maps can show and the
            // one LoadMaps fills. An "AlarmDetectorRadar" detector is thus listed after a
            // successful load but not before.
            if (listed(m_mapDetectorClasses, className) && listed(supported, className))
                ids.push_back(detector->GetID());
        }
    } catch (const std::exception& e) {
        // Detectors collected before the failure are still returned, so the list may be partial.
        DebugPrintProcException(e);
    }
    return ids;
}

bool TQZClientMapManager::DeleteItemsFromStore(const TGUID& mapID, const TGUID& itemID,
                                               TQZMapStoreType itemType) {
    if (IsNullGUID(itemID)) return true;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetEnum("ItemType", TypeInfo_TQZMapStoreType, itemType);
        request->SetNewQZData("ItemIDs")->AddGUID(itemID);
        IQZDataPtr successes = FindQZDataOrEmpty(Request("DeleteItemFromStore", request), "Successes");
        // A reply that does not name the item counts as a failure even though the request went
        // through, and the local copy is then kept.
        if (!ListsGUID(successes, itemID)) return false;
        // The local store gives up pictures here; items of other types are left in it.
        if (itemType == stImage)
            if (std::shared_ptr<TQZMapImageStore> store = ItemStore()) store->RemoveItem(mapID, itemID);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientMapManager::GetItemsFromStore(const TGUID& mapID, const TGUID& itemID, IQZMapStoreItemPtr& item,
                                            TQZMapStoreType itemType) {
    item = nullptr;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetEnum("ItemType", TypeInfo_TQZMapStoreType, itemType);
        request->SetNewQZData("ItemIDs")->AddGUID(itemID);
        IQZDataPtr datas = FindQZDataOrEmpty(Request("GetItemFromStore", request), "ItemDatas");
        for (int32_t i = 0; i < datas->GetCount(); ++i) {
            TGUID id;
            // Uses the conversion that reports a bad name instead of raising, so one malformed
            // entry is passed over and the search goes on.
            if (!TryStrToGUID(datas->GetName(i), id) || id != itemID) continue;
            if (datas->GetDataTypeByIndex(i) != dtQZData) continue;
            item = CreateMapStoreItem(datas->GetQZDataByIndex(i));
            break;
        }
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        item = nullptr;
        return false;
    }
}

bool TQZClientMapManager::StoreItem(const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer,
                                    TGUID& itemID, TQZMapStoreType itemType) {
    // Cleared before anything else, so no way out leaves the caller's old ID standing next to a
    // failed or skipped store.
    itemID = TGUID{};
    IQZMapStoreItemPtr item = renderer ? renderer->GetItem() : nullptr;
    if (!item) return true;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        // Only a proposal: the ID that counts is the first GUID in the reply's "ItemIDs", and the
        // renderer is registered under that one.
        request->SetGUID("ItemID", CreateNewGUID());
        request->SetEnum("ItemType", TypeInfo_TQZMapStoreType, itemType);
        request->SetNewQZData("ItemDatas")->AddQZData(ItemDataOf(item));
        IQZDataPtr ids = FindQZDataOrEmpty(Request("SetItemToStore", request), "ItemIDs");
        for (int32_t i = 0; i < ids->GetCount(); ++i)
            if (ids->GetDataTypeByIndex(i) == dtGUID) {
                itemID = ids->GetGUIDByIndex(i);
                break;
            }
        // An item the server gave no ID is not kept: nothing could ever ask for it.
        if (!IsNullGUID(itemID))
            if (std::shared_ptr<TQZMapImageStore> store = ItemStore())
                store->RegisterRenderer(mapID, itemID, renderer);
        // Also reached when the server gave no ID, so a caller must test itemID as well as the
        // result.
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        itemID = TGUID{};
        return false;
    }
}

bool TQZClientMapManager::UpdateItemsInStore(const TGUID& mapID, const TGUID& itemID,
                                             TQZMapStoreType itemType,
                                             const IQZMapStoreItemRendererPtr& renderer) {
    IQZMapStoreItemPtr item = renderer ? renderer->GetItem() : nullptr;
    if (!item) return true;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetEnum("ItemType", TypeInfo_TQZMapStoreType, itemType);
        // The record is stored under the item's ID as its name, whereas StoreItem adds it unnamed,
        // since a new item gets its final ID from the reply.
        request->SetNewQZData("ItemDatas")->SetQZData(GUIDToName(itemID), ItemDataOf(item));
        IQZDataPtr successes = FindQZDataOrEmpty(Request("UpdateItemFromStore", request), "Successes");
        if (!ListsGUID(successes, itemID)) return false;
        // Marked after the server has accepted the item, so a refused update leaves the item
        // unmarked and the local registration unchanged. The mark makes a later SaveStore write
        // the item to disk.
        item->SetNeedsWrite();
        if (std::shared_ptr<TQZMapImageStore> store = ItemStore())
            store->RegisterRenderer(mapID, itemID, renderer);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientMapManager::GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool background,
                                          IQZMapStoreItemRendererPtr& renderer, TQZMapStoreType itemType,
                                          TQZDirectX* directX) {
    // The result is true even when the store is gone and the renderer comes back nil, so the
    // renderer is what a caller has to test.
    renderer = GetItemRenderer(mapID, itemID, background, itemType, directX);
    return true;
}

IQZMapStoreItemRendererPtr TQZClientMapManager::GetItemRenderer(const TGUID& mapID, const TGUID& itemID,
                                                                bool background, TQZMapStoreType type,
                                                                TQZDirectX* directX) {
    std::shared_ptr<TQZMapImageStore> store = ItemStore();
    return store ? store->GetRenderer(directX, mapID, itemID, type, background) : nullptr;
}

bool TQZClientMapManager::IsItemLoaded(const IQZMapStoreItemRendererPtr& renderer) {
    std::shared_ptr<TQZMapImageStore> store = ItemStore();
    return store && renderer && store->IsRealItem(renderer);
}

// The map ID plays no part: uses are counted by device and item ID, so two maps showing the same
// item on one device share a count.
int32_t TQZClientMapManager::AcquireItem(const TGUID&, const TGUID& itemID, TQZDirectX* directX) {
    std::shared_ptr<TQZMapImageStore> store = ItemStore();
    return store ? store->AddUse(directX, itemID) : 0;
}

// After the disconnect this gives 0 without touching anything, so a view that lets go of its items
// late does no harm.
int32_t TQZClientMapManager::ReleaseItem(const TGUID&, const TGUID& itemID, TQZDirectX* directX) {
    std::shared_ptr<TQZMapImageStore> store = ItemStore();
    return store ? store->RemoveUse(directX, itemID) : 0;
}

void TQZClientMapManager::UnloadItem(const TGUID& mapID, const TGUID& itemID) {
    if (std::shared_ptr<TQZMapImageStore> store = ItemStore()) store->ReleaseRenderers(mapID, itemID);
}

bool TQZClientMapManager::AddLocalItem(const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer,
                                       TGUID& itemID) {
    // The caller gets an ID and true even without a store; nothing is registered in that case, and
    // a later lookup gives nil.
    itemID = CreateNewGUID();
    if (std::shared_ptr<TQZMapImageStore> store = ItemStore())
        store->RegisterRenderer(mapID, itemID, renderer);
    return true;
}

// Takes the item out of the local store without telling the server, in contrast to
// DeleteItemsFromStore.
bool TQZClientMapManager::RemoveLocalItem(const TGUID& mapID, const TGUID& itemID) {
    if (std::shared_ptr<TQZMapImageStore> store = ItemStore()) store->RemoveItem(mapID, itemID);
    return true;
}

void TQZClientMapManager::ItemChanged(const TGUID& mapID, const TGUID& itemID, const uint8_t* hash,
                                      int32_t hashLength) {
    // The hash comes from a session event: anything but 20 bytes is refused.
    TQZMapHash itemHash{};
    // The length is checked before the copy because the copy reads as many bytes as the array
    // holds, whatever the sender gave. A hash of 16 or 32 bytes leaves the store untouched.
    if (!hash || hashLength != int32_t(itemHash.size())) return;
    std::copy(hash, hash + itemHash.size(), itemHash.begin());
    if (std::shared_ptr<TQZMapImageStore> store = ItemStore()) store->UpdateItemHash(mapID, itemID, itemHash);
}

IQZMapStoreItemPtr TQZClientMapManager::FindLocalItem(const TGUID& mapID, const TGUID& itemID) {
    std::shared_ptr<TQZMapImageStore> store = ItemStore();
    return store ? store->GetItem(mapID, itemID) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Model thumbnails

bool TQZClientMapManager::GetModelThumbnails(const TGUID& mapID, TQZMapMeshType category,
                                             std::vector<IQZThumbnailDataPtr>& thumbnails) {
    thumbnails.clear();
    try {
        IQZDataPtr request = CreateQZData();
        request->SetEnum("Category", TypeInfo_TQZMapMeshType, category);
        {
            // The lock covers just the reading of the cache and is released before the request.
            // The list may change while the server answers; the reply is therefore applied by
            // thumbnail ID, not by position.
            std::lock_guard guard(m_thumbnailsLock);
            for (const auto& [id, list] : m_thumbnails)
                if (id == mapID) {
                    // Lists the map's cached thumbnails of every category, although the request
                    // asks for one. A map without a cache entry sends no "ItemsInCache" at all.
                    IQZDataPtr cached = request->SetNewQZData("ItemsInCache");
                    for (const auto& [thumbnailID, thumbnail] : list) {
                        const TQZMapHash hash = thumbnail->GetHash();
                        cached->SetNewQZData(GUIDToName(thumbnailID))
                            ->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
                    }
                }
        }
        IQZDataPtr reply = Request("GetModelThumbnails", request);
        IQZDataPtr update = FindQZDataOrEmpty(reply, "Update");
        IQZDataPtr deleted = FindQZDataOrEmpty(reply, "Deleted");
        // Built before the list is touched: a malformed name fails the call and leaves the cache as it was.
        std::vector<std::pair<TGUID, IQZThumbnailDataPtr>> updates;
        for (int32_t i = 0; i < update->GetCount(); ++i) {
            if (update->GetDataTypeByIndex(i) != dtQZData) continue;
            const TGUID id = NameToGUID(update->GetName(i));
            updates.emplace_back(id, CreateThumbnailData(id, update->GetQZDataByIndex(i)));
        }
        {
            std::lock_guard guard(m_thumbnailsLock);
            // Looked up afresh, since the lock was released during the request and anything found
            // before may have moved or gone.
            auto entry = std::find_if(m_thumbnails.begin(), m_thumbnails.end(),
                                      [&](const auto& e) { return e.first == mapID; });
            if (entry == m_thumbnails.end()) {
                m_thumbnails.emplace_back(mapID, TThumbnailList{});
                // Adding can move the vector's contents and make the old iterator invalid, so it
                // is taken again from the end.
                entry = std::prev(m_thumbnails.end());
            }
            TThumbnailList& list = entry->second;
            for (auto& update : updates) {
                const TGUID& id = update.first; // not a structured binding: clang 14 cannot capture one
                // Removing and appending keeps one entry per ID and puts a changed thumbnail last:
                // A, B, C with an update of B becomes A, C, B. If the reply brings an ID twice,
                // the later record stays.
                std::erase_if(list, [&](const auto& e) { return e.first == id; });
                list.emplace_back(id, std::move(update.second));
            }
            // Deletions follow the updates, so an ID named in both ends up removed.
            for (int32_t i = 0; i < deleted->GetCount(); ++i)
                if (deleted->GetDataTypeByIndex(i) == dtGUID) {
                    const TGUID id = deleted->GetGUIDByIndex(i);
                    std::erase_if(list, [&](const auto& e) { return e.first == id; });
                }
            for (const auto& [id, thumbnail] : list)
                thumbnails.push_back(thumbnail);
        }
        // Called after the lock is released because SaveThumbnails takes it itself. A failed save
        // is logged there and does not change this result.
        SaveThumbnails();
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        thumbnails.clear();
        return false;
    }
}

// Answers from memory without a request. The list is a copy, but the thumbnail objects in it are
// shared with the cache.
std::vector<IQZThumbnailDataPtr> TQZClientMapManager::CachedThumbnails(const TGUID& mapID) {
    std::vector<IQZThumbnailDataPtr> thumbnails;
    std::lock_guard guard(m_thumbnailsLock);
    for (const auto& [id, list] : m_thumbnails)
        if (id == mapID)
            for (const auto& entry : list)
                thumbnails.push_back(entry.second);
    return thumbnails;
}

void TQZClientMapManager::SaveThumbnails() {
    if (m_storeFolder.empty()) return;
    try {
        IQZDataPtr tree = CreateQZData();
        {
            // The tree is built under the lock and written after it, so slow disk work does not
            // block readers of the cache. The shape is map ID, then thumbnail ID, then the
            // thumbnail's data, as LoadThumbnails expects it.
            std::lock_guard guard(m_thumbnailsLock);
            for (const auto& [mapID, list] : m_thumbnails) {
                IQZDataPtr map = tree->SetNewQZData(GUIDToName(mapID));
                for (const auto& [id, thumbnail] : list)
                    map->SetQZData(GUIDToName(id),
                                   thumbnail->GetData() ? thumbnail->GetData() : CreateQZData());
            }
        }
        // On a first run the folder does not exist yet; an existing one is no error.
        std::filesystem::create_directories(m_storeFolder);
        // LoadThumbnails reads with the same file name and key. Changing either on one side makes
        // existing caches count as empty.
        tree->SaveToEncryptedFile(m_storeFolder + kQZThumbnailStoreFile, CrypKey1);
    } catch (const std::exception& e) {
        DumpException(&e);
        DebugPrintProcException(e);
    }
}

void TQZClientMapManager::LoadThumbnails() {
    if (m_storeFolder.empty()) return;
    const std::string fileName = m_storeFolder + kQZThumbnailStoreFile;
    std::error_code error;
    // The form with an error code does not raise: a path that cannot be examined is treated like a
    // missing file, and a first run logs nothing.
    if (!std::filesystem::exists(fileName, error)) return;
    IQZDataPtr tree;
    try {
        tree = CreateQZDataFromEncryptedFile(fileName, CrypKey1);
    } catch (const std::exception& e) {
        // An unreadable cache counts as an empty one.
        DumpException(&e);
        DebugPrintProcException(e);
        return;
    }
    // Filled apart from the member and moved in at the end. One malformed ID drops the whole file,
    // so a half-read cache is not taken for a complete one.
    std::vector<std::pair<TGUID, TThumbnailList>> thumbnails;
    try {
        for (int32_t m = 0; m < tree->GetCount(); ++m) {
            if (tree->GetDataTypeByIndex(m) != dtQZData) continue;
            IQZDataPtr map = tree->GetQZDataByIndex(m);
            TThumbnailList list;
            for (int32_t i = 0; i < map->GetCount(); ++i) {
                if (map->GetDataTypeByIndex(i) != dtQZData) continue;
                const TGUID id = NameToGUID(map->GetName(i));
                list.emplace_back(id, CreateThumbnailData(id, map->GetQZDataByIndex(i)));
            }
            thumbnails.emplace_back(NameToGUID(tree->GetName(m)), std::move(list));
        }
    } catch (const std::exception& e) {
        DumpException(&e);
        DebugPrintProcException(e);
        return;
    }
    std::lock_guard guard(m_thumbnailsLock);
    m_thumbnails = std::move(thumbnails);
}

// ---------------------------------------------------------------------------------------------------------
// The process's manager

TQZMapDialogsPtr TQZClientMapManager::GetMapDialogs() {
    std::lock_guard guard(m_dialogsLock);
    return m_dialogs;
}

void TQZClientMapManager::SetMapDialogs(TQZMapDialogsPtr dialogs) {
    std::lock_guard guard(m_dialogsLock);
    m_dialogs = std::move(dialogs);
}

TQZClientMapManagerPtr InitClientMapManager(const IQZSiteConnectionPtr& siteConnection,
                                            const std::string& storeFolder, TQZMapDialogsPtr dialogs) {
    if (!siteConnection) return nullptr;
    TQZClientMapManagerPtr manager = CreateSiteComponent<TQZClientMapManager>(
        siteConnection, storeFolder.empty() ? DefaultMapStoreFolder() : storeFolder);
    // Done before the manager is published and the maps are loaded, so that a map asking for its
    // dialogs already finds them.
    manager->SetMapDialogs(std::move(dialogs));
    {
        std::lock_guard guard(g_managerLock);
        g_manager = manager;
    }
    // Both lookups are set before LoadMaps, because loading can write nodes back and needs a
    // manager in place by then.
    SetMapNodeManager(manager);
    SetMapItemRendererManager(manager);
    // A rights check that raises counts as no right: the manager is still made and returned, just
    // without maps.
    bool mayView = false;
    try {
        mayView = siteConnection->HasRight(kQZMapViewRight);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // The result is not used: after a failed load the manager stays in place and LoadMaps can be
    // called again.
    if (mayView) manager->LoadMaps();
    return manager;
}

void DoneClientMapManager() {
    TQZClientMapManagerPtr manager;
    {
        // Taking the pointer out first makes ClientMapManager give nil while the teardown runs,
        // and makes a second call return at once.
        std::lock_guard guard(g_managerLock);
        manager.swap(g_manager);
    }
    if (!manager) return;
    // Each lookup is cleared just when it still points to this manager, so one that was installed
    // by someone else in the meantime is left alone.
    if (MapNodeManager() == manager) SetMapNodeManager(nullptr);
    if (MapItemRendererManager() == manager) SetMapItemRendererManager(nullptr);
    // Called outright instead of leaving the work to the destructor: another holder of the pointer
    // could keep the object alive past the disconnect.
    manager->SiteDisconnecting();
}

TQZClientMapManagerPtr ClientMapManager() {
    std::lock_guard guard(g_managerLock);
    return g_manager;
}

TQZUndoProc InstallClientMapManager(TQZMapDialogsPtr dialogs) {
    // A second set of hooks would make a second manager on every connect: while one install is in force,
    // another does nothing.
    static std::atomic<bool> installed{false};
    // Testing and setting happen in one atomic step, so of two threads installing at the same
    // moment one goes on and the other gets the empty procedure.
    if (installed.exchange(true)) return {};
    TQZUndoList undo;
    undo.Add([] { installed = false; });
    // Read before the hooks are added, since it marks where this install's entry begins. With two
    // hooks present the undo step drops from position 2 and leaves the first two.
    const size_t hooksBefore = SessionComponentHookCount();
    AddSessionComponentHooks(
        {[dialogs](const IQZSiteConnectionPtr& primary) { InitClientMapManager(primary, {}, dialogs); },
         [] { DoneClientMapManager(); }});
    undo.Add([hooksBefore] { DropSessionComponentHooksFrom(hooksBefore); });
    // The panes find their maps here; the view's entries are left as they are, now and when the lookup goes
    // back.
    TQZPaneMapServices services = PaneMapServices();
    const auto findMapBefore = services.FindMap;
    // Asks for the manager at each lookup instead of capturing one. The entry thus stays valid
    // across reconnects and gives nil between a disconnect and the next connect.
    services.FindMap = [](const TGUID& mapID) -> IQZMapPtr {
        TQZClientMapManagerPtr manager = ClientMapManager();
        return manager ? manager->FindMap(mapID) : nullptr;
    };
    SetPaneMapServices(std::move(services));
    // Reads the record as it is at that time and puts back the one entry, so changes others made
    // to the remaining entries since the install survive.
    undo.Add([findMapBefore] {
        TQZPaneMapServices services = PaneMapServices();
        services.FindMap = findMapBefore;
        SetPaneMapServices(std::move(services));
    });
    return undo.Release();
}
