#pragma once
// The client's local cache of map store items (pictures and 3D models) and of the renderers made from them,
// one per device. A request for an item's renderer is answered at once: with the renderer when it is ready,
// else with a "waiting" placeholder while the item is loaded (from memory, from the encrypted file of the
// local store, or from the server through the client map manager) on the loader thread
// "QZMapRenderer.TQZGetImageStoreThread" or, for a synchronous request, behind the working window. An item is
// asked for at most once per 10 seconds while it is not queued or loading.
//
// Files, in the store folder ("Map/Store/" under the per-user folder, set by the client map manager), all
// encrypted with CrypKey1: "HashTable.qze" {"MapVersionInfo" {"Major" 1, "Minor" 0}, "Hashes" {<map GUID>
// {<item GUID>: the item's short form}}} and "<map GUID>/<item GUID>.qze" (the item's full form). GUID
// texts are braced; names read from the index that are not GUID texts are skipped, and every path is rebuilt
// from GUIDs and checked to lie inside the store folder (a linked map folder is refused) before a write or
// delete. SaveStore keeps the items' total size at 100 MiB or less by evicting the least recently used ones.
//
// Placeholders come from the program's "Data" folder: "Map/Textures/WaitImage.bmp", "NotFoundImage.bmp" and
// "Map/WaitModel.qze", "NotFoundModel.qze" (CrypKey2); a missing or unreadable file gives an empty item.
//
// Renderers of images and models are made on the loader thread or the UI thread; GL work (texture uploads)
// happens on the UI thread only. The store is used from the UI thread and its loader thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "foundation/QZTickCount.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapModel.h"
#include "maps/store/QZMapStoreItems.h"

class TQZDirectX;

// The most the items kept in the store may add up to (bytes).
constexpr int64_t kMapStoreMaxSize = 104857600;
// The least time between two requests of one item (ms).
constexpr uint32_t kMapStoreRequestInterval = 10000;
// The loader thread's queue bound: a request beyond it is dropped (and asked for again 10 s later).
constexpr int32_t kMapStoreMaxQueued = 4096;

// Where the store fetches items from the server: the client map manager's "GetItemFromStore".
class IQZMapItemSource {
  public:
    virtual ~IQZMapItemSource() = default;
    // False, or true with no item, when the server cannot supply it.
    virtual bool GetItemFromStore(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType,
                                  IQZMapStoreItemPtr& item) = 0;
};
using IQZMapItemSourcePtr = std::shared_ptr<IQZMapItemSource>;

struct TQZMapGUIDLess {
    bool operator()(const TGUID& a, const TGUID& b) const;
};

class TQZMapImageStore {
  public:
    // dataFolder: the program's "Data" folder (empty: beside the program); tickCount: the 32-bit millisecond
    // clock of the request throttle (nullptr: GetTickCount).
    explicit TQZMapImageStore(IQZMapItemSourcePtr manager, const std::string& dataFolder = "",
                              TTickCountSource tickCount = nullptr);
    // Stops the loader first (pending requests are dropped), then frees the lists and placeholders.
    ~TQZMapImageStore();
    // Stops the loader: a load in progress completes (it may be inside a call to the server), queued requests
    // are dropped. Waits plainly: the UI thread calls it from a worker while it waits through the server
    // waiter (the map manager), which also serves what the load hands to the UI thread.
    void StopLoading();
    TQZMapImageStore(const TQZMapImageStore&) = delete;
    TQZMapImageStore& operator=(const TQZMapImageStore&) = delete;

    void LoadIndex(const std::string& folder);
    void SaveStore(const std::string& folder);
    IQZMapStoreItemRendererPtr GetRenderer(TQZDirectX* directX, const TGUID& mapID, const TGUID& itemID,
                                           TQZMapStoreType itemType, bool async);
    IQZMapStoreItemRendererPtr LoadRenderer(TQZDirectX* directX, const TGUID& mapID, TQZMapStoreType itemType,
                                            const TGUID& itemID);
    void RegisterRenderer(const TGUID& mapID, const TGUID& itemID,
                          const IQZMapStoreItemRendererPtr& renderer);
    void ReleaseRenderers(const TGUID& mapID, const TGUID& itemID);
    void RemoveItem(const TGUID& mapID, const TGUID& itemID);
    IQZMapStoreItemPtr GetItem(const TGUID& mapID, const TGUID& itemID);
    void UpdateHashes(const TGUID& mapID, const IQZDataPtr& hashes);
    void UpdateItemHash(const TGUID& mapID, const TGUID& itemID, const TQZMapHash& hash);
    bool IsRealItem(const IQZMapStoreItemRendererPtr& renderer);
    int32_t AddUse(TQZDirectX* directX, const TGUID& itemID);
    int32_t RemoveUse(TQZDirectX* directX, const TGUID& itemID);

    // The sum of the items' sizes, placeholders not counted.
    int64_t TotalSize();
    // Evicts least recently used items until the total is at most the limit or nothing is left to evict.
    void SetStoreSize(int64_t limit = kMapStoreMaxSize);
    bool IsPending(const TGUID& mapID, const TGUID& itemID);
    // Requests queued on the loader so far (tests).
    int32_t QueuedRequests() const { return Queued.load(); }
    // True when the loader is idle with an empty queue (tests wait for it).
    bool LoaderIdle();
    std::string GetFolder() const;
    const IQZMapStoreItemPtr& GetWaitImage() const { return WaitImage; }
    const IQZMapStoreItemPtr& GetNotFoundImage() const { return NotFoundImage; }
    const IQZMapStoreItemPtr& GetWaitModel() const { return WaitModel; }
    const IQZMapStoreItemPtr& GetNotFoundModel() const { return NotFoundModel; }
    const TGUID& GetWaitImageID() const { return WaitImageID; }
    const TGUID& GetWaitModelID() const { return WaitModelID; }

    // The item file's path inside folder; empty when the map folder is a link or the path would leave folder.
    static std::string ItemFileName(const std::string& folder, const TGUID& mapID, const TGUID& itemID);

  private:
    class TQZGetItemThread;
    using TItemList = std::map<TGUID, IQZMapStoreItemPtr, TQZMapGUIDLess>;
    using TRendererList = std::map<TGUID, IQZMapStoreItemRendererPtr, TQZMapGUIDLess>;

    void CreateWaitingItems();
    IQZMapStoreItemRendererPtr GetWaitRenderer(TQZDirectX* directX, const TGUID& mapID,
                                               TQZMapStoreType itemType);
    IQZMapStoreItemRendererPtr GetNotFoundRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                   TQZMapStoreType itemType);
    IQZMapStoreItemRendererPtr PlaceholderRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                   const IQZMapStoreItemPtr& item, const TGUID& id);
    IQZMapStoreItemRendererPtr FindRenderer(TQZDirectX* directX, const TGUID& key);
    IQZMapStoreItemRendererPtr CreateAndAddRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                    TQZMapStoreType itemType, const TGUID& itemID);
    IQZMapStoreItemPtr GetItemFromStore(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType);
    IQZMapStoreItemPtr GetItemAndAdd(const TGUID& mapID, const TGUID& itemID, TQZMapStoreType itemType);
    IQZMapStoreItemPtr GetItemFromLocalAndAdd(const TGUID& mapID, const TGUID& itemID,
                                              TQZMapStoreType itemType);
    void AddItem(const TGUID& mapID, const TGUID& itemID, const IQZMapStoreItemPtr& item);
    bool IsPlaceholder(const TGUID& itemID, const IQZMapStoreItemPtr& item) const;
    int64_t DeleteOldImage();
    void DeleteItemFile(const TGUID& mapID, const TGUID& itemID);
    void ClearOldLayout(const std::string& folder, const IQZDataPtr& index);

    mutable std::recursive_mutex Lock;
    IQZMapItemSourcePtr Manager;
    std::string DataFolder;
    std::string Folder;
    TTickCountSource TickCount;
    std::map<TGUID, TItemList, TQZMapGUIDLess> Items;
    std::map<TQZDirectX*, TRendererList> Renderers;
    std::map<TGUID, uint32_t, TQZMapGUIDLess> RequestTicks;
    std::map<TQZDirectX*, std::map<TGUID, int32_t, TQZMapGUIDLess>> UseCounts;
    IQZMapStoreItemPtr WaitImage, NotFoundImage, WaitModel, NotFoundModel;
    TGUID WaitImageID{}, NotFoundImageID{}, WaitModelID{}, NotFoundModelID{};
    std::atomic<int32_t> Queued{0};
    TQZThreadPtr<TQZGetItemThread> Loader;
};
