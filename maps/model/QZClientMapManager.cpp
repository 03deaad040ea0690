#include "maps/model/QZClientMapManager.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "shell/QZClientSites.h"
#include "shell/QZPaneMaps.h"
#include "shell/QZShellServices.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZSiteComponents.h"

namespace {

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

IQZDataPtr SubTree(const IQZDataPtr& data, const char* name) {
    if (data && data->Exists(name) && data->GetDataTypeByName(name) == dtQZData)
        return data->GetAsQZData(name);
    return CreateQZData();
}

IQZDataPtr NodeDataOf(const TQZMapNodePtr& node) {
    IQZDataPtr nodeData;
    node->SaveNodeData(nodeData);
    return nodeData;
}

} // namespace

std::string DefaultMapStoreFolder() {
    std::string folder = GetUserAppDataDir();
    if (folder.empty()) return folder;
    if (folder.back() != '/') folder += '/';
    return folder + "Map/Store/";
}

// Saves the store every 120 s and once more when it ends.
class TQZClientMapManager::TSaveThread : public TQZThread {
  public:
    TSaveThread(TQZClientMapManager* manager, TQZWaitClockPtr clock)
        : m_manager(manager), m_event(TQZInterfacedEvent::Create(true, false, std::move(clock))) {}
    void Stop() {
        Terminate();
        m_event->SetEvent();
    }
    void BeforeDestruction() override {
        Stop();
        TQZThread::BeforeDestruction();
    }

  protected:
    void Execute() override {
        SetCurrentThreadName("TQZClientMapManager.TSaveThread");
        while (!Terminated()) {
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

    TQZClientMapManager* m_manager;
    IEventPtr m_event;
};

TQZClientMapManager::TQZClientMapManager(IQZSiteConnectionPtr siteConnection, std::string storeFolder,
                                         TQZWaitClockPtr saveClock)
    : TQZClientSiteComponent(std::move(siteConnection)), m_storeFolder(std::move(storeFolder)),
      m_saveClock(std::move(saveClock)) {
    if (!m_storeFolder.empty() && m_storeFolder.back() != '/') m_storeFolder += '/';
    LoadThumbnails();
}

TQZClientMapManager::~TQZClientMapManager() {
    FreeSaveThread();
    DetachAllMaps();
}

void TQZClientMapManager::SiteDisconnecting() {
    DetachAllMaps();
    {
        std::lock_guard guard(m_thumbnailsLock);
        m_thumbnails.clear();
    }
    FreeSaveThread();
    TQZClientSiteComponent::SiteDisconnecting();
}

void TQZClientMapManager::SaveStore() {
    ++m_saves;
}

bool TQZClientMapManager::HasSaveThread() {
    std::lock_guard guard(m_saveThreadLock);
    return m_saveThread != nullptr;
}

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
    if (!IsMainThread()) return CallProc(procName, data, kQZMapManagerTimeout);
    // The UI thread serves queued invocations while the call runs, so that no worker blocked on a sent
    // call to it can hold the reply up.
    std::future<IQZDataPtr> reply = std::async(std::launch::async, [this, procName, data] {
        return CallProc(procName, data, kQZMapManagerTimeout);
    });
    while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        ServeQueuedCalls();
    return reply.get();
}

// ---------------------------------------------------------------------------------------------------------
// Maps

void TQZClientMapManager::AddMap(const TQZMapPtr& map) {
    std::lock_guard guard(m_mapsLock);
    m_maps.emplace_back(map->GetMapID(), map);
}

void TQZClientMapManager::DetachAllMaps() {
    std::vector<std::pair<TGUID, TQZMapPtr>> maps;
    {
        std::lock_guard guard(m_mapsLock);
        maps.swap(m_maps);
    }
    for (auto& [id, map] : maps)
        map->Detach();
}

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
        TQZMapPtr map = CreateNewMap(Request("CreateMap", request));
        AddMap(map);
        return map;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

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
    std::erase_if(m_maps, [&](const auto& entry) { return entry.second == map; });
    return done;
}

bool TQZClientMapManager::LoadMaps() {
    DetachAllMaps();
    try {
        IQZDataPtr reply = Request("GetMaps", CreateQZData());
        IQZDataPtr maps = SubTree(reply, "Maps");
        for (int32_t i = 0; i < maps->GetCount(); ++i) {
            if (maps->GetDataTypeByIndex(i) != dtQZData) continue;
            // Nodes stored without a metre position are written back while the map loads.
            AddMap(CreateMapFromData(maps->GetQZDataByIndex(i), true));
        }
        if (GetMapCount() > 0) {
            std::lock_guard guard(m_saveThreadLock);
            if (!m_saveThread) m_saveThread = CreateThread<TSaveThread>(this, m_saveClock);
        }
        std::lock_guard guard(m_mapsLock);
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
        request->SetGUID("ID", CreateNewGUID());
        request->SetGUID("MapID", mapID);
        request->SetGUID("ParentID", parentID);
        request->SetNewQZData("CreateData")->SetQZData("NodeData", NodeDataOf(node));
        node->LoadNodeData(Request("AddNode", request));
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZClientMapManager::RemoveNode(const TGUID& mapID, const TQZMapNodePtr& node) {
    if (!node) return false;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetGUID("NodeID", node->GetID());
        Request("RemoveNode", request);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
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
            if (listed(m_mapDetectorClasses, className) && listed(supported, className))
                ids.push_back(detector->GetID());
        }
    } catch (const std::exception& e) {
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
        IQZDataPtr successes = SubTree(Request("DeleteItemFromStore", request), "Successes");
        for (int32_t i = 0; i < successes->GetCount(); ++i)
            if (successes->GetDataTypeByIndex(i) == dtGUID && successes->GetGUIDByIndex(i) == itemID)
                return true;
        return false;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

void TQZClientMapManager::ItemChanged(const TGUID&, const TGUID&, const uint8_t*, int32_t) {
    // No item is cached until the local item store exists: nothing to drop.
}

IQZMapStoreItemPtr TQZClientMapManager::FindLocalItem(const TGUID&, const TGUID&) {
    return nullptr;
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
            std::lock_guard guard(m_thumbnailsLock);
            for (const auto& [id, list] : m_thumbnails)
                if (id == mapID) {
                    IQZDataPtr cached = request->SetNewQZData("ItemsInCache");
                    for (const auto& [thumbnailID, thumbnail] : list) {
                        const TQZMapHash hash = thumbnail->GetHash();
                        cached->SetNewQZData(GUIDToName(thumbnailID))
                            ->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
                    }
                }
        }
        IQZDataPtr reply = Request("GetModelThumbnails", request);
        IQZDataPtr update = SubTree(reply, "Update");
        IQZDataPtr deleted = SubTree(reply, "Deleted");
        // Built before the list is touched: a malformed name fails the call and leaves the cache as it was.
        std::vector<std::pair<TGUID, IQZThumbnailDataPtr>> updates;
        for (int32_t i = 0; i < update->GetCount(); ++i) {
            if (update->GetDataTypeByIndex(i) != dtQZData) continue;
            const TGUID id = NameToGUID(update->GetName(i));
            updates.emplace_back(id, CreateThumbnailData(id, update->GetQZDataByIndex(i)));
        }
        {
            std::lock_guard guard(m_thumbnailsLock);
            auto entry = std::find_if(m_thumbnails.begin(), m_thumbnails.end(),
                                      [&](const auto& e) { return e.first == mapID; });
            if (entry == m_thumbnails.end()) {
                m_thumbnails.emplace_back(mapID, TThumbnailList{});
                entry = std::prev(m_thumbnails.end());
            }
            TThumbnailList& list = entry->second;
            for (auto& [id, thumbnail] : updates) {
                std::erase_if(list, [&](const auto& e) { return e.first == id; });
                list.emplace_back(id, std::move(thumbnail));
            }
            for (int32_t i = 0; i < deleted->GetCount(); ++i)
                if (deleted->GetDataTypeByIndex(i) == dtGUID) {
                    const TGUID id = deleted->GetGUIDByIndex(i);
                    std::erase_if(list, [&](const auto& e) { return e.first == id; });
                }
            for (const auto& [id, thumbnail] : list)
                thumbnails.push_back(thumbnail);
        }
        SaveThumbnails();
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        thumbnails.clear();
        return false;
    }
}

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
            std::lock_guard guard(m_thumbnailsLock);
            for (const auto& [mapID, list] : m_thumbnails) {
                IQZDataPtr map = tree->SetNewQZData(GUIDToName(mapID));
                for (const auto& [id, thumbnail] : list)
                    map->SetQZData(GUIDToName(id),
                                   thumbnail->GetData() ? thumbnail->GetData() : CreateQZData());
            }
        }
        std::filesystem::create_directories(m_storeFolder);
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

TQZClientMapManagerPtr InitClientMapManager(const IQZSiteConnectionPtr& siteConnection,
                                            const std::string& storeFolder) {
    if (!siteConnection) return nullptr;
    TQZClientMapManagerPtr manager = CreateSiteComponent<TQZClientMapManager>(
        siteConnection, storeFolder.empty() ? DefaultMapStoreFolder() : storeFolder);
    {
        std::lock_guard guard(g_managerLock);
        g_manager = manager;
    }
    SetMapNodeManager(manager);
    bool mayView = false;
    try {
        mayView = siteConnection->HasRight(kQZMapViewRight);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (mayView) manager->LoadMaps();
    return manager;
}

void DoneClientMapManager() {
    TQZClientMapManagerPtr manager;
    {
        std::lock_guard guard(g_managerLock);
        manager.swap(g_manager);
    }
    if (!manager) return;
    if (MapNodeManager() == manager) SetMapNodeManager(nullptr);
    manager->SiteDisconnecting();
}

TQZClientMapManagerPtr ClientMapManager() {
    std::lock_guard guard(g_managerLock);
    return g_manager;
}

void InstallClientMapManager() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        AddSessionComponentHooks({[](const IQZSiteConnectionPtr& primary) { InitClientMapManager(primary); },
                                  [] { DoneClientMapManager(); }});
        // The panes find their maps here; the view's entries are left as they are.
        TQZPaneMapServices services = PaneMapServices();
        services.FindMap = [](const TGUID& mapID) -> IQZMapPtr {
            TQZClientMapManagerPtr manager = ClientMapManager();
            return manager ? manager->FindMap(mapID) : nullptr;
        };
        SetPaneMapServices(std::move(services));
    });
}
