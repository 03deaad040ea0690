#include "maps/model/QZClientMapManager.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "shell/QZClientSites.h"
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
    if (data && data->Exists(name) && data->GetDataTypeByName(name) == dtQZData) return data->GetAsQZData(name);
    return CreateQZData();
}

IQZDataPtr NodeDataOf(const TQZMapNodePtr& node) {
    IQZDataPtr nodeData;
    node->SaveNodeData(nodeData);
    return nodeData;
}

} // namespace

TQZClientMapManager::TQZClientMapManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(std::move(siteConnection)) {}

TQZClientMapManager::~TQZClientMapManager() {
    DetachAllMaps();
}

void TQZClientMapManager::SiteDisconnecting() {
    DetachAllMaps();
    TQZClientSiteComponent::SiteDisconnecting();
}

IQZDataPtr TQZClientMapManager::Request(const std::string& procName, const IQZDataPtr& data) {
    THourGlass hourGlass;
    if (!IsMainThread()) return CallProc(procName, data, kQZMapManagerTimeout);
    // The UI thread serves queued invocations while the call runs, so that no worker blocked on a sent
    // call to it can hold the reply up.
    std::future<IQZDataPtr> reply =
        std::async(std::launch::async, [this, procName, data] { return CallProc(procName, data, kQZMapManagerTimeout); });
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

bool TQZClientMapManager::DeleteItemsFromStore(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType) {
    if (IsNullGUID(itemID)) return true;
    try {
        IQZDataPtr request = CreateQZData();
        request->SetGUID("MapID", mapID);
        request->SetEnum("ItemType", TypeInfo_TQZMapStoreType, itemType);
        request->SetNewQZData("ItemIDs")->AddGUID(itemID);
        IQZDataPtr successes = SubTree(Request("DeleteItemFromStore", request), "Successes");
        for (int32_t i = 0; i < successes->GetCount(); ++i)
            if (successes->GetDataTypeByIndex(i) == dtGUID && successes->GetGUIDByIndex(i) == itemID) return true;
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
// The process's manager

TQZClientMapManagerPtr InitClientMapManager(const IQZSiteConnectionPtr& siteConnection) {
    if (!siteConnection) return nullptr;
    TQZClientMapManagerPtr manager = CreateSiteComponent<TQZClientMapManager>(siteConnection);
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
