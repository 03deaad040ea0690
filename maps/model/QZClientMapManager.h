#pragma once
// The client side of the server component "MapManager", one per process, bound to the primary site
// connection: it loads the site's maps (with the right "AllAccess/Map/View") and keeps them as map objects,
// forwards every change of maps and nodes to the server, deletes a removed node's pictures from the server's
// store, and answers which alarm detectors can be placed on maps.
//
// Every request goes to "MapManager" with a 300 s time-out under the hourglass cursor, restored on every
// way out; on the UI thread the call runs on a worker while the UI thread serves queued invocations. A
// failure is logged and gives false or nil, never a dialog.
//
// It keeps the model thumbnails of each map, asked with "GetModelThumbnails" against what it holds and
// kept in "ThumbnailStore.qze" (encrypted) in the store folder, the per-user folder's "Map/Store/".
//
// From the first load that brought maps until the disconnect, the save thread
// "TQZClientMapManager.TSaveThread" calls SaveStore every 120000 ms (on an injectable clock) and once more
// when it ends.
//
// The local map item store is not part of this unit yet: ItemChanged and FindLocalItem answer as a manager
// without cached items does, and SaveStore has no store to write.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "maps/model/QZMap.h"
#include "maps/store/QZMapStoreItems.h"
#include "sitecomponents/QZClientSiteComponent.h"

// {399275B3-3CA0-4102-9B4C-844DBEA17125}
inline constexpr TGUID IID_IQZClientMapManager{
    0x399275B3, 0x3CA0, 0x4102, {0x9B, 0x4C, 0x84, 0x4D, 0xBE, 0xA1, 0x71, 0x25}};

inline constexpr const char* kQZMapViewRight = "AllAccess/Map/View";
// The time-out of every "MapManager" request, in seconds.
inline constexpr int32_t kQZMapManagerTimeout = 300;

// How often the save thread saves the store.
inline constexpr int64_t kQZMapStoreSaveIntervalMs = 120000;
// The name of the model thumbnail cache in the store folder.
inline constexpr const char* kQZThumbnailStoreFile = "ThumbnailStore.qze";

// The per-user folder's "Map/Store/" (with the trailing delimiter); empty while the per-user folder is not
// known.
std::string DefaultMapStoreFolder();

class TQZClientMapManager : public TQZClientSiteComponent, public IQZMapClientManager {
  public:
    // storeFolder: where the thumbnail cache lives (with a trailing delimiter; empty: none is kept). The
    // cached thumbnails are read from there. saveClock measures the save thread's waits (nil: the system
    // clock).
    explicit TQZClientMapManager(IQZSiteConnectionPtr siteConnection, std::string storeFolder = {},
                                 TQZWaitClockPtr saveClock = nullptr);
    ~TQZClientMapManager() override;

    std::string GetComponentID() const override { return kQZMapManagerComponent; }
    // The site disconnects: every map is detached and dropped, the thumbnails released, and the save thread
    // ends after its last save.
    void SiteDisconnecting() override;
    // Saves the local item store (the save thread's work); counted.
    void SaveStore();
    int32_t GetSaveStoreCount() const { return m_saves.load(); }
    bool HasSaveThread();

    // ---- maps
    // Nil for an index out of range.
    TQZMapPtr GetMap(int32_t index);
    // Nil when no map has that ID.
    TQZMapPtr FindMap(const TGUID& mapID);
    int32_t GetMapCount();
    // "CreateMap" {"MapData"}; the new map (a new root named after it) is added; nil on failure.
    TQZMapPtr CreateMap(const IQZDataPtr& mapData);
    // "UpdateMaps" {"Maps": {map ID: the map's record}}.
    bool UpdateMaps(const TQZMapPtr& map);
    // "DeleteMaps"; the map is detached and dropped whatever the server says.
    bool DeleteMaps(const TQZMapPtr& map);
    // "GetMaps": replaces every map; nodes stored without a metre position are written back once. False
    // when the call failed (the maps read before the failure stay).
    bool LoadMaps();

    // ---- nodes (each reloads the node from the server's reply)
    bool AddNode(const TGUID& mapID, const TGUID& parentID, const TQZMapNodePtr& node) override;
    // "RemoveNode", then one "DeleteItemFromStore" per picture of the node.
    bool RemoveNode(const TGUID& mapID, const TQZMapNodePtr& node) override;
    bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) override;

    // ---- detectors and store items
    // The site's alarm detectors of the classes maps show ("AlarmDetectorRadar"), in the alarm manager's
    // order; empty before the maps were loaded or without a site connection.
    std::vector<TGUID> GetMapDetectorIDs();
    // "DeleteItemFromStore"; true when the server lists the item as deleted. A null item ID is true at once.
    bool DeleteItemsFromStore(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType);
    void ItemChanged(const TGUID& mapID, const TGUID& itemID, const uint8_t* hash,
                     int32_t hashLength) override;
    IQZMapStoreItemPtr FindLocalItem(const TGUID& mapID, const TGUID& itemID) override;

    // ---- model thumbnails
    // "GetModelThumbnails" of a category, telling the server the map's cached thumbnails; "Update" replaces
    // or adds, "Deleted" removes. thumbnails := the map's whole list (every category), which is then saved.
    // False (thumbnails left empty) on failure.
    bool GetModelThumbnails(const TGUID& mapID, TQZMapMeshType category,
                            std::vector<IQZThumbnailDataPtr>& thumbnails);
    // The cached thumbnails of a map, in list order.
    std::vector<IQZThumbnailDataPtr> CachedThumbnails(const TGUID& mapID);
    const std::string& GetStoreFolder() const { return m_storeFolder; }

  private:
    class TSaveThread;
    void FreeSaveThread();
    // The request's reply; raises on failure (the callers log it).
    IQZDataPtr Request(const std::string& procName, const IQZDataPtr& data);
    void DetachAllMaps();
    void AddMap(const TQZMapPtr& map);
    void LoadThumbnails();
    void SaveThumbnails();
    using TThumbnailList = std::vector<std::pair<TGUID, IQZThumbnailDataPtr>>;

    std::mutex m_mapsLock;
    std::vector<std::pair<TGUID, TQZMapPtr>> m_maps;
    std::vector<std::string> m_mapDetectorClasses{"AlarmDetectorRadar"};
    std::vector<std::string> m_supportedDetectorClasses; // guarded by m_mapsLock
    std::string m_storeFolder;
    TQZWaitClockPtr m_saveClock;
    std::mutex m_saveThreadLock;
    TQZThreadPtr<TSaveThread> m_saveThread;
    std::atomic<int32_t> m_saves{0};
    std::mutex m_thumbnailsLock;
    std::vector<std::pair<TGUID, TThumbnailList>> m_thumbnails;
};
using TQZClientMapManagerPtr = std::shared_ptr<TQZClientMapManager>;

// Makes the process's manager on the site connection (nothing without one), installs it for the nodes and
// maps, and loads the maps when the user holds "AllAccess/Map/View". The main window calls it after every
// connect. storeFolder: empty for DefaultMapStoreFolder.
TQZClientMapManagerPtr InitClientMapManager(const IQZSiteConnectionPtr& siteConnection,
                                            const std::string& storeFolder = {});
// Releases the process's manager (on disconnect).
void DoneClientMapManager();
// The process's manager; nil when there is none.
TQZClientMapManagerPtr ClientMapManager();
// The program's start-up: the shell's session services make the manager after every connect and release it
// before every disconnect, and the panes find their maps through it (PaneMapServices' FindMap; the other
// entries are kept). Once per process.
void InstallClientMapManager();
