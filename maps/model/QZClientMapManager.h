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
// It owns the local map item store (pictures and models of the maps, kept encrypted in the store folder),
// fetches its missing items with "GetItemFromStore", writes new and changed items with "SetItemToStore" and
// "UpdateItemFromStore", gives it the server's item hashes after "GetMaps", and serves the node renderers'
// requests for item renderers (`IQZMapItemRendererManager`, installed process-wide with the manager).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "foundation/QZUndo.h"
#include "maps/model/QZMap.h"
#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImageStore.h"
#include "maps/store/QZMapStoreItems.h"
#include "sitecomponents/QZClientSiteComponent.h"

// {399275B3-3CA0-4102-9B4C-844DBEA17125}
inline constexpr TGUID IID_IQZClientMapManager{
    0x399275B3, 0x3CA0, 0x4102, {0x9B, 0x4C, 0x84, 0x4D, 0xBE, 0xA1, 0x71, 0x25}};

inline constexpr const char* kQZMapViewRight = "AllAccess/Map/View";
// The time-out of every "MapManager" request, in seconds.
inline constexpr int32_t kQZMapManagerTimeout = kQZComponentCallTimeout;

// How often the save thread saves the store.
inline constexpr int64_t kQZMapStoreSaveIntervalMs = 120000;
// The name of the model thumbnail cache in the store folder.
inline constexpr const char* kQZThumbnailStoreFile = "ThumbnailStore.qze";

// The per-user folder's "Map/Store/" (with the trailing delimiter); empty while the per-user folder is not
// known.
std::string DefaultMapStoreFolder();

class TQZClientMapManager : public TQZClientSiteComponent,
                            public IQZMapClientManager,
                            public IQZMapItemRendererManager {
  public:
    // storeFolder: where the item store and the thumbnail cache live (with a trailing delimiter; empty:
    // nothing is kept on disk). The store's index and the cached thumbnails are read from there. saveClock
    // measures the save thread's waits (nil: the system clock). dataFolder: the program's "Data" folder with
    // the store's placeholders (empty: beside the program).
    explicit TQZClientMapManager(IQZSiteConnectionPtr siteConnection, std::string storeFolder = {},
                                 TQZWaitClockPtr saveClock = nullptr, const std::string& dataFolder = {});
    ~TQZClientMapManager() override;

    std::string GetComponentID() const override { return kQZMapManagerComponent; }
    // The site disconnects: every map is detached and dropped, the thumbnails released, the save thread
    // ends after its last save, and the item store is freed.
    void SiteDisconnecting() override;
    // Trims the local item store and writes its pending items and its index (the save thread's work);
    // counted.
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
    // The dialogs its maps' views open (the "maps" module's record); nil: none.
    TQZMapDialogsPtr GetMapDialogs() override;
    void SetMapDialogs(TQZMapDialogsPtr dialogs);
    // The local store's item; nil when absent.
    IQZMapStoreItemPtr FindLocalItem(const TGUID& mapID, const TGUID& itemID) override;
    // "GetItemFromStore": item := the server's item of that ID (nil when it lists none); false on failure.
    bool GetItemsFromStore(const TGUID& mapID, const TGUID& itemID, IQZMapStoreItemPtr& item,
                           TQZMapStoreType itemType);
    // "SetItemToStore" of the renderer's item under a new random ID; itemID := the ID the server gave (null
    // when it gave none). On success the renderer is kept in the local store under that ID. A renderer
    // without an item gives the null ID and true without a request.
    bool StoreItem(const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer, TGUID& itemID,
                   TQZMapStoreType itemType);
    // "UpdateItemFromStore"; when the server lists the item, it is marked for writing and the renderer is
    // kept in the local store. A nil renderer (or one without an item) gives true without a request.
    bool UpdateItemsInStore(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType,
                            const IQZMapStoreItemRendererPtr& renderer);
    // The item's renderer on the device, or a placeholder while it is fetched (on the store's loader when
    // background, else at once behind the working window); always true while the store exists.
    bool GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool background,
                         IQZMapStoreItemRendererPtr& renderer, TQZMapStoreType itemType, TQZDirectX* directX);
    // True when the renderer holds real content, not one of the store's placeholders.
    bool IsItemLoaded(const IQZMapStoreItemRendererPtr& renderer);
    // A local item under a new random ID, no server call; true.
    bool AddLocalItem(const TGUID& mapID, const IQZMapStoreItemRendererPtr& renderer, TGUID& itemID);
    bool RemoveLocalItem(const TGUID& mapID, const TGUID& itemID);
    // The local item store (nil after the disconnect).
    std::shared_ptr<TQZMapImageStore> ItemStore();

    // ---- IQZMapItemRendererManager (the node renderers)
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool background,
                                               TQZMapStoreType type, TQZDirectX* directX) override;
    // One more user of the item on the device; the new count.
    int32_t AcquireItem(const TGUID& mapID, const TGUID& itemID, TQZDirectX* directX) override;
    // One user less; the users left (0 when none are left or the item is unknown).
    int32_t ReleaseItem(const TGUID& mapID, const TGUID& itemID, TQZDirectX* directX) override;
    // Drops the item's renderers on every device and forgets when it was last asked for.
    void UnloadItem(const TGUID& mapID, const TGUID& itemID) override;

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
    std::mutex m_dialogsLock;
    TQZMapDialogsPtr m_dialogs; // guarded by m_dialogsLock
    class TSaveThread;
    class TItemSource;
    void FreeSaveThread();
    void FreeItemStore();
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
    std::shared_ptr<TItemSource> m_itemSource;
    std::mutex m_storeLock;
    std::shared_ptr<TQZMapImageStore> m_itemStore;
};
using TQZClientMapManagerPtr = std::shared_ptr<TQZClientMapManager>;

// Makes the process's manager on the site connection (nothing without one), installs it for the nodes,
// the maps and the node renderers, and loads the maps when the user holds "AllAccess/Map/View". The main
// window calls it after every connect. storeFolder: empty for DefaultMapStoreFolder.
// dialogs: what its maps' views open (nil: nothing).
TQZClientMapManagerPtr InitClientMapManager(const IQZSiteConnectionPtr& siteConnection,
                                            const std::string& storeFolder = {},
                                            TQZMapDialogsPtr dialogs = nullptr);
// Releases the process's manager (on disconnect).
void DoneClientMapManager();
// The process's manager; nil when there is none.
TQZClientMapManagerPtr ClientMapManager();
// The program's start-up (the maps module): the shell's session services make the manager after every
// connect and release it before every disconnect, and the panes find their maps through it (PaneMapServices'
// FindMap; the other entries are kept). While one install is in force another does nothing and returns an
// empty procedure; the first one's returned procedure takes the hooks and the lookup back, and a later
// install puts them in again. Each manager made gets dialogs, the record of the module that installs.
TQZUndoProc InstallClientMapManager(TQZMapDialogsPtr dialogs = nullptr);
