#include "maps/store/QZMapImageStore.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>
#include <filesystem>
#include <system_error>

#include "comm/QZClientComponent.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZGuidArray.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZUIServices.h"
#include "maps/store/QZMapImage.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndexFileName = "HashTable.qze";
constexpr const char* kThumbnailFileName = "ThumbnailStore.qze";

// Item sizes are never negative (the items refuse it); the sum stops at the largest int64.
int64_t SaturatingAdd(int64_t total, int64_t size) {
    // The builtin answers true when the sum does not fit. Wrapping to a negative total would make
    // SetStoreSize believe that the store is below its limit.
    int64_t sum = 0;
    return __builtin_add_overflow(total, size, &sum) ? INT64_MAX : sum;
}

void Dump(const std::exception& e, const char* place) {
    DumpExceptionLimited(e, place);
}

// The tree of an encrypted file; an empty tree (and a dump) when it cannot be read.
IQZDataPtr ReadEncrypted(const std::string& fileName, const TQZCrypKey& key, const char* place) {
    try {
        return CreateQZDataFromEncryptedFile(fileName, key);
    } catch (const std::exception& e) {
        Dump(e, place);
        return CreateQZData();
    }
}

// A braced GUID text as the store writes it; false (with a log line) for anything else.
bool StoreNameToGUID(const std::string& text, TGUID& guid) {
    // Parsing alone is not enough, since a GUID without braces is not a name the store writes.
    // front() must stay behind the parse: on an empty text it would be undefined.
    if (TryStrToGUID(text, guid) && text.front() == '{') return true;
    DebugPrintFmt("Map store: \"%s\" is not a GUID name, skipped", {text});
    return false;
}

// Compares resolved paths part by part, so /data/Maps2 does not count as inside /data/Maps, as a
// plain prefix test would have it. weakly_canonical follows links and accepts a tail that does not
// exist yet. The folder itself is not inside itself, and an error answers false.
bool IsInside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto b = base.begin(), r = resolved.begin();
    for (; b != base.end(); ++b, ++r)
        if (r == resolved.end() || *b != *r) return false;
    return r != resolved.end();
}

// The map's folder inside folder; empty when it is a link or would leave folder.
std::string MapFolderName(const std::string& folder, const TGUID& mapID) {
    const fs::path path = fs::path(folder) / GUIDToName(mapID);
    std::error_code ec;
    // symlink_status looks at the link, where status would look at its target. A folder that does
    // not exist yet passes, because SaveStore asks for the name before it makes the folder.
    if (fs::is_symlink(fs::symlink_status(path, ec)) || !IsInside(folder, path)) {
        DebugPrintFmt("Map store: the folder %s is refused", {path.string()});
        return {};
    }
    return path.string();
}

} // namespace

bool TQZMapGUIDLess::operator()(const TGUID& a, const TGUID& b) const {
    return CompareGUID(a, b) < 0;
}

// ---------------------------------------------------------------------------------------------------------
// Loader thread

struct TGetImageItem {
    TQZMapStoreType ItemType = stImage;
    TGUID MapID{}, ItemID{};
    TQZDirectX* DirectX = nullptr;
};

// Runs LoadRenderer away from the drawing thread, one request at a time. Pending mirrors the event
// queue so that it can be searched, while Current and Busy stand for the request in work. Its Lock
// is not the store's and is not held during a load.
class TQZMapImageStore::TQZGetItemThread final : public TQZEventThread {
  public:
    explicit TQZGetItemThread(TQZMapImageStore* store)
        : TQZEventThread("QZMapRenderer.TQZGetImageStoreThread", INFINITE), Store(store) {
        SetMaxQueueLength(kMapStoreMaxQueued);
    }

    void Queue(TQZDirectX* directX, const TGUID& mapID, TQZMapStoreType itemType, const TGUID& itemID) {
        {
            // Noted before the event is posted: the other way round, the thread could finish the
            // request first and its entry would stay in Pending for good.
            std::lock_guard guard(Lock);
            Pending.push_back({itemType, mapID, itemID, directX});
        }
        PostEvent(new TGetImageItem{itemType, mapID, itemID, directX});
    }

    bool IsPending(const TGUID& mapID, const TGUID& itemID) {
        std::lock_guard guard(Lock);
        // The request in work is matched by item alone, without its map. The null test keeps an
        // idle Current from matching a null ID.
        if (Current == itemID && !IsNullGUID(itemID)) return true;
        for (const TGetImageItem& item : Pending)
            if (item.MapID == mapID && item.ItemID == itemID) return true;
        return false;
    }

    bool Idle() {
        std::lock_guard guard(Lock);
        return !Busy && Pending.empty();
    }

    // Covers the request in work alone, while Idle also wants an empty queue. Shutting down waits
    // for this one, as queued requests are passed over then.
    bool Loading() {
        std::lock_guard guard(Lock);
        return Busy;
    }

  protected:
    void ProcessEvent(void* event) override {
        const TGetImageItem item = *static_cast<TGetImageItem*>(event);
        {
            // Leaving Pending and becoming Current happen in one locked step, so IsPending and
            // Idle never see the request in neither place.
            std::lock_guard guard(Lock);
            Current = item.ItemID;
            Busy = true;
            ForgetPending(item);
        }
        // Clears the state on each way out, including the early return and an exception. The views
        // are told after the lock is released and Busy is false.
        struct TDone {
            TQZGetItemThread* Thread;
            ~TDone() {
                RemoveThread();
                {
                    std::lock_guard guard(Thread->Lock);
                    Thread->Current = GUID_NULL;
                    Thread->Busy = false;
                }
                // The views draw the item (or its not-found stand-in) in place of the waiting one.
                NoteMapContentChanged();
            }
        };
        AddThread();
        TDone done{this};
        if (Terminated()) return;
        try {
            Store->LoadRenderer(item.DirectX, item.MapID, item.ItemType, item.ItemID);
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"TQZGetItemThread.Execute", ExceptionMsg(e)});
        }
    }

    // The event is the object that Queue allocated; it has to be deleted under its real type,
    // since deleting a void pointer is undefined.
    void FreeEvent(void* event) override {
        auto* item = static_cast<TGetImageItem*>(event);
        {
            std::lock_guard guard(Lock);
            ForgetPending(*item); // a request dropped by the queue bound, or never processed
        }
        delete item;
    }

  private:
    // Needs Lock held. Takes out one match at most, so a second request for the same item stays
    // noted. The device is part of the match, the item type is not.
    void ForgetPending(const TGetImageItem& item) {
        for (auto it = Pending.begin(); it != Pending.end(); ++it)
            if (it->MapID == item.MapID && it->ItemID == item.ItemID && it->DirectX == item.DirectX) {
                Pending.erase(it);
                return;
            }
    }

    // Not owned; the store's destructor ends this thread before it empties the tables.
    TQZMapImageStore* Store;
    std::mutex Lock;
    std::vector<TGetImageItem> Pending;
    TGUID Current{};
    bool Busy = false;
};

// ---------------------------------------------------------------------------------------------------------
// Store

TQZMapImageStore::TQZMapImageStore(IQZMapItemSourcePtr manager, const std::string& dataFolder,
                                   TTickCountSource tickCount)
    : Manager(std::move(manager)), DataFolder(dataFolder.empty() ? GetProgramDir() + "Data" : dataFolder),
      TickCount(tickCount ? tickCount : &GetTickCount) {
    CreateWaitingItems();
    Loader = CreateThread<TQZGetItemThread>(this);
}

TQZMapImageStore::~TQZMapImageStore() {
    try {
        if (Loader) {
            Loader->Shutdown();
            // A load in progress may wait for the UI thread (texture uploads): keep serving it until the load
            // is over. Requests still queued are dropped (a terminated loader passes them over).
            QCoreApplication* app = QCoreApplication::instance();
            if (app && QThread::currentThread() == app->thread())
                while (Loader->Loading())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Done before the lock is taken, because a load that is just ending needs the same
            // lock.
            Loader.reset();
        }
        std::lock_guard guard(Lock);
        Renderers.clear();
        Items.clear();
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"TQZMapImageStore.Destroy", ExceptionMsg(e)});
    }
}

// Waits by sleeping and, unlike the destructor, serves no UI events meanwhile. It is therefore for
// callers off the UI thread whenever a load may need that thread.
void TQZMapImageStore::StopLoading() {
    if (!Loader) return;
    Loader->Shutdown();
    while (Loader->Loading())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string TQZMapImageStore::GetFolder() const {
    // A copy made under the lock, because LoadIndex and SaveStore replace the folder while the
    // loader may be reading it.
    std::lock_guard guard(Lock);
    return Folder;
}

// Gives folder/map/item.qze, or an empty name when the map's folder is refused or the path would
// resolve outside it; callers take an empty name as having no file. It uses no member, so
// SaveStore can call it with the lock held.
std::string TQZMapImageStore::ItemFileName(const std::string& folder, const TGUID& mapID,
                                           const TGUID& itemID) {
    const std::string mapFolder = MapFolderName(folder, mapID);
    if (mapFolder.empty()) return {};
    const fs::path path = fs::path(mapFolder) / (GUIDToName(itemID) + ".qze");
    if (!IsInside(folder, path)) return {};
    return path.string();
}

void TQZMapImageStore::CreateWaitingItems() {
    auto image = [&](const char* name) -> IQZMapStoreItemPtr {
        const std::string fileName = DataFolder + "/Map/Textures/" + name;
        if (fs::exists(fileName)) {
            try {
                return CreateMapImage(fileName, CreateEmptyMapImageInfo());
            } catch (const std::exception& e) {
                Dump(e, "TQZMapImageStore.CreateWaitingItems");
            }
        }
        return CreateMapImage(CreateQZData());
    };
    auto model = [&](const char* name) -> IQZMapStoreItemPtr {
        const std::string fileName = DataFolder + "/Map/" + name;
        IQZDataPtr data = fs::exists(fileName)
                              ? ReadEncrypted(fileName, CrypKey2, "TQZMapImageStore.CreateWaitingItems")
                              : CreateQZData();
        return CreateMapModel(data);
    };
    WaitImage = image("WaitImage.bmp");
    WaitImageID = CreateNewGUID();
    NotFoundImage = image("NotFoundImage.bmp");
    NotFoundImageID = CreateNewGUID();
    WaitModel = model("WaitModel.qze");
    WaitModelID = CreateNewGUID();
    NotFoundModel = model("NotFoundModel.qze");
    NotFoundModelID = CreateNewGUID();
}

bool TQZMapImageStore::IsPlaceholder(const TGUID& itemID, const IQZMapStoreItemPtr& item) const {
    return itemID == WaitImageID || itemID == NotFoundImageID || itemID == WaitModelID ||
           itemID == NotFoundModelID || item == WaitImage || item == NotFoundImage || item == WaitModel ||
           item == NotFoundModel;
}

// Uses find so that asking does not create a list for an unknown device. The result holds its own
// reference, so it stays usable after the lock is gone even if the entry is removed.
IQZMapStoreItemRendererPtr TQZMapImageStore::FindRenderer(TQZDirectX* directX, const TGUID& key) {
    std::lock_guard guard(Lock);
    const auto device = Renderers.find(directX);
    if (device == Renderers.end()) return nullptr;
    const auto found = device->second.find(key);
    return found == device->second.end() ? nullptr : found->second;
}

IQZMapStoreItemRendererPtr TQZMapImageStore::PlaceholderRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                                 const IQZMapStoreItemPtr& item,
                                                                 const TGUID& id) {
    if (IQZMapStoreItemRendererPtr renderer = FindRenderer(directX, id)) return renderer;
    IQZMapStoreItemRendererPtr renderer;
    if (auto image = std::dynamic_pointer_cast<IQZMapImage>(item))
        renderer = CreateMapImageRenderer(image, directX);
    else if (auto model = std::dynamic_pointer_cast<IQZMapModel>(item))
        renderer = CreateMapModelRenderer(model, directX);
    if (renderer) RegisterRenderer(mapID, id, renderer);
    return renderer;
}

IQZMapStoreItemRendererPtr TQZMapImageStore::GetWaitRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                             TQZMapStoreType itemType) {
    // A type other than stImage gets the model, here and in GetNotFoundRenderer.
    return itemType == stImage ? PlaceholderRenderer(directX, mapID, WaitImage, WaitImageID)
                               : PlaceholderRenderer(directX, mapID, WaitModel, WaitModelID);
}

IQZMapStoreItemRendererPtr TQZMapImageStore::GetNotFoundRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                                 TQZMapStoreType itemType) {
    return itemType == stImage ? PlaceholderRenderer(directX, mapID, NotFoundImage, NotFoundImageID)
                               : PlaceholderRenderer(directX, mapID, NotFoundModel, NotFoundModelID);
}

bool TQZMapImageStore::IsPending(const TGUID& mapID, const TGUID& itemID) {
    return Loader && Loader->IsPending(mapID, itemID);
}

bool TQZMapImageStore::LoaderIdle() {
    return !Loader || Loader->Idle();
}

IQZMapStoreItemRendererPtr TQZMapImageStore::GetRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                         const TGUID& itemID, TQZMapStoreType itemType,
                                                         bool async) {
    // The tests run from cheap to costly: no item, a renderer at hand, a request under way, a
    // recent request. Only past all of them is something loaded, so a view may call this for each
    // frame.
    if (IsNullGUID(itemID)) return GetWaitRenderer(directX, mapID, itemType);
    if (IQZMapStoreItemRendererPtr renderer = FindRenderer(directX, itemID)) return renderer;
    IQZMapStoreItemRendererPtr renderer = GetWaitRenderer(directX, mapID, itemType);
    if (IsPending(mapID, itemID)) return renderer;
    // Unsigned subtraction keeps the age right across the wrap: a request at 0xFFFFFFF0 looked at
    // when the count is 0x10 is 0x20 = 32 ms old.
    const uint32_t now = TickCount();
    bool due;
    {
        std::lock_guard guard(Lock);
        const auto found = RequestTicks.find(itemID);
        // Never asked for, or more than 10 s ago (by the wrapping 32-bit tick count).
        due = found == RequestTicks.end() || now - found->second > kMapStoreRequestInterval;
    }
    if (!due) return renderer;
    {
        // The tick is noted before the load starts, so calls made while it runs are held back by
        // the interval as well.
        std::lock_guard guard(Lock);
        RequestTicks.erase(itemID);
        RequestTicks[itemID] = now;
    }
    if (async) {
        ++Queued;
        Loader->Queue(directX, mapID, itemType, itemID);
    } else {
        // Without async the load runs on the caller's thread, and working lives until it has
        // ended. The result replaces the waiting renderer and is null when none could be made for
        // the item.
        TQZUIWorking working("", "Loading...");
        renderer = LoadRenderer(directX, mapID, itemType, itemID);
    }
    return renderer;
}

IQZMapStoreItemRendererPtr TQZMapImageStore::LoadRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                          TQZMapStoreType itemType, const TGUID& itemID) {
    // Looked up again, because another request may have made the renderer since this one was
    // queued.
    IQZMapStoreItemRendererPtr renderer = FindRenderer(directX, itemID);
    if (renderer) {
        if (IQZMapStoreItemPtr item = renderer->GetItem()) {
            // Touched under the lock, as SaveStore and DeleteOldImage read the items under it.
            std::lock_guard guard(Lock);
            item->Touch();
        }
        return renderer;
    }
    return CreateAndAddRenderer(directX, mapID, itemType, itemID);
}

IQZMapStoreItemRendererPtr TQZMapImageStore::CreateAndAddRenderer(TQZDirectX* directX, const TGUID& mapID,
                                                                  TQZMapStoreType itemType,
                                                                  const TGUID& itemID) {
    IQZMapStoreItemRendererPtr renderer;
    // Fetching and decoding happen without the lock, so draws can go on using the tables. The
    // item's own type picks the renderer, not the type asked for; when the two forms disagree
    // nothing is made and nothing is filed.
    if (IQZMapStoreItemPtr item = GetItemFromStore(mapID, itemID, itemType)) {
        if (item->GetItemType() == stImage) {
            if (auto image = std::dynamic_pointer_cast<IQZMapImage>(item))
                renderer = CreateMapImageRenderer(image, directX);
        } else if (item->GetItemType() == stModel) {
            if (auto model = std::dynamic_pointer_cast<IQZMapModel>(item))
                renderer = CreateMapModelRenderer(model, directX);
        }
        std::lock_guard guard(Lock);
        item->Touch();
    } else
        renderer = GetNotFoundRenderer(directX, mapID, itemType);
    if (renderer) {
        // A not-found renderer is filed under the real item's ID too. Later requests then find it
        // and do not ask the manager again until ReleaseRenderers or UpdateItemHash takes it out.
        std::lock_guard guard(Lock);
        Renderers[directX][itemID] = renderer;
    }
    return renderer;
}

void TQZMapImageStore::AddItem(const TGUID& mapID, const TGUID& itemID, const IQZMapStoreItemPtr& item) {
    std::lock_guard guard(Lock);
    Items[mapID][itemID] = item;
}

IQZMapStoreItemPtr TQZMapImageStore::GetItemFromStore(const TGUID& mapID, const TGUID& itemID,
                                                      TQZMapStoreType itemType) {
    IQZMapStoreItemPtr entry;
    {
        std::lock_guard guard(Lock);
        TItemList& list = Items[mapID];
        const auto found = list.find(itemID);
        if (found != list.end()) entry = found->second;
        // An entry about to be reloaded leaves the table in the same locked step that read it. If
        // the load then fails, the item is no longer in memory. The test relies on the order of
        // the state values, with the outdated state not above sisConfirmed.
        if (entry && entry->GetState() <= sisConfirmed) list.erase(found);
    }
    if (!entry) return GetItemAndAdd(mapID, itemID, itemType);
    // An outdated item skips its local file and goes to the manager. A confirmed one tries the
    // file first and the manager second. In any other state the entry is served as it is.
    switch (entry->GetState()) {
    case sisOutdated: {
        IQZMapStoreItemPtr item = GetItemAndAdd(mapID, itemID, itemType); // marked to be written there
        if (item) {
            OutputDebugPrint("Load From Server");
        } else
            OutputDebugPrint("Error Load From Server");
        return item;
    }
    case sisConfirmed:
        OutputDebugPrint("Try to Load From Local...");
        return GetItemFromLocalAndAdd(mapID, itemID, itemType);
    default:
        return entry;
    }
}

IQZMapStoreItemPtr TQZMapImageStore::GetItemAndAdd(const TGUID& mapID, const TGUID& itemID,
                                                   TQZMapStoreType itemType) {
    IQZMapStoreItemPtr item;
    // Having no manager, a refusal, an exception and an empty answer all give null and leave the
    // table alone, which leads CreateAndAddRenderer to the not-found renderer.
    if (!Manager) return nullptr;
    try {
        if (!Manager->GetItemFromStore(mapID, itemID, itemType, item)) return nullptr;
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"TQZMapImageStore.GetItemAndAdd", ExceptionMsg(e)});
        return nullptr;
    }
    if (!item) return nullptr;
    // Marked before it is added: once in the table, SaveStore could otherwise list it in the index
    // without writing its file.
    item->SetNeedsWrite();
    AddItem(mapID, itemID, item);
    OutputDebugPrint("Load From Server");
    return item;
}

IQZMapStoreItemPtr TQZMapImageStore::GetItemFromLocalAndAdd(const TGUID& mapID, const TGUID& itemID,
                                                            TQZMapStoreType itemType) {
    IQZMapStoreItemPtr item;
    const std::string fileName = ItemFileName(GetFolder(), mapID, itemID);
    std::error_code ec;
    if (!fileName.empty() && fs::exists(fileName, ec)) {
        try {
            item = CreateMapStoreItem(
                ReadEncrypted(fileName, CrypKey1, "TQZMapImageStore.GetItemFromLocalAndAdd"));
        } catch (const std::exception& e) {
            Dump(e, "TQZMapImageStore.GetItemFromLocalAndAdd");
        }
        // Not marked for writing here, since the file it came from already holds it. The manager's
        // copy below is marked, so the next SaveStore replaces a file that could not be used.
        if (item) AddItem(mapID, itemID, item);
    }
    if (!item) {
        OutputDebugPrint("     Local Error! Load from Server");
        item = GetItemAndAdd(mapID, itemID, itemType); // marked to be written there
    }
    return item;
}

void TQZMapImageStore::RegisterRenderer(const TGUID& mapID, const TGUID& itemID,
                                        const IQZMapStoreItemRendererPtr& renderer) {
    if (!renderer) return;
    // Item and renderer are entered in one locked step, replacing an earlier pair under the same
    // ID, so both tables name the same object.
    std::lock_guard guard(Lock);
    Items[mapID][itemID] = renderer->GetItem();
    Renderers[renderer->GetDirectX()][itemID] = renderer;
    NoteMapContentChanged();
}

// The map plays no part, because renderers are kept by device and item alone; the item's renderers
// go on all devices.
void TQZMapImageStore::ReleaseRenderers(const TGUID&, const TGUID& itemID) {
    // Must stay declared before the guard. Locals are destroyed in reverse order, so the lock is
    // released first; a renderer's destructor may wait for the UI thread, which may itself be
    // waiting for this lock.
    std::vector<IQZMapStoreItemRendererPtr> released; // freed outside the lock
    std::lock_guard guard(Lock);
    for (auto& [device, list] : Renderers) {
        const auto found = list.find(itemID);
        if (found == list.end()) continue;
        released.push_back(std::move(found->second));
        list.erase(found);
    }
    // Without its tick the item can be loaded at the next request instead of waiting out the
    // interval.
    RequestTicks.erase(itemID);
}

// Takes the item out of memory first and deletes its file and renderers afterwards, outside this
// lock. For an item that is not in memory no file is deleted, but its renderers are still
// released.
void TQZMapImageStore::RemoveItem(const TGUID& mapID, const TGUID& itemID) {
    IQZMapStoreItemPtr item;
    {
        std::lock_guard guard(Lock);
        const auto map = Items.find(mapID);
        if (map != Items.end()) {
            const auto found = map->second.find(itemID);
            if (found != map->second.end()) {
                item = found->second;
                map->second.erase(found);
            }
        }
    }
    // A model's file stays: another map may still show it.
    if (item && item->GetItemType() == stImage) DeleteItemFile(mapID, itemID);
    ReleaseRenderers(mapID, itemID);
}

void TQZMapImageStore::DeleteItemFile(const TGUID& mapID, const TGUID& itemID) {
    const std::string folder = GetFolder();
    // Empty until LoadIndex or SaveStore has named a folder; there is nothing on disk to delete
    // then.
    if (folder.empty()) return;
    const std::string fileName = ItemFileName(folder, mapID, itemID);
    if (fileName.empty()) return;
    std::error_code ec;
    // Asks about the entry itself, so a link whose target is gone still counts as present;
    // fs::remove deletes the link and not the target.
    if (!fs::exists(fs::symlink_status(fileName, ec))) return;
    OutputDebugPrint("Remove From Strore");
    // remove answers false without an error when the file has gone in the meantime, so only false
    // together with ec is a failure. Throwing and catching at once gives Dump the exception object
    // it takes.
    if (!fs::remove(fileName, ec) && ec) {
        try {
            throw std::system_error(ec, "Cannot delete " + fileName);
        } catch (const std::exception& e) {
            Dump(e, "TQZMapImageStore.DeleteItemFile");
        }
    }
}

IQZMapStoreItemPtr TQZMapImageStore::GetItem(const TGUID& mapID, const TGUID& itemID) {
    // Looks in memory alone and starts no load; null when the item is not held.
    std::lock_guard guard(Lock);
    const auto map = Items.find(mapID);
    if (map == Items.end()) return nullptr;
    const auto found = map->second.find(itemID);
    return found == map->second.end() ? nullptr : found->second;
}

void TQZMapImageStore::UpdateHashes(const TGUID& mapID, const IQZDataPtr& hashes) {
    if (!hashes) return;
    std::lock_guard guard(Lock);
    const auto map = Items.find(mapID);
    if (map == Items.end()) return;
    for (int32_t i = 0; i < hashes->GetCount(); ++i) {
        TGUID itemID;
        // Names that are not GUIDs are passed over without a log line, and braces are not demanded
        // as they are for the store's own index. Held items that the list does not name keep their
        // state.
        if (!TryStrToGUID(hashes->GetName(i), itemID)) continue;
        const auto found = map->second.find(itemID);
        if (found == map->second.end() || hashes->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr entry = hashes->GetQZDataByIndex(i);
        TQZMapHash hash{};
        // The size must match exactly, as the bytes go into a fixed array. When the field is
        // absent or does not fit, the comparison still runs, with the zeroed hash.
        const int32_t index = entry->IndexOfName("Hash");
        if (index >= 0 && entry->GetDataTypeByIndex(index) == dtRawData &&
            entry->GetRawDataSizeByIndex(index) == int32_t(hash.size()))
            entry->ReadRawDataByIndex(index, hash.data(), int32_t(hash.size()));
        found->second->CompareHash(hash);
    }
}

void TQZMapImageStore::UpdateItemHash(const TGUID& mapID, const TGUID& itemID, const TQZMapHash& hash) {
    // Declared before the guard for the same reason as in ReleaseRenderers: the renderers are
    // destroyed after the lock is released.
    std::vector<IQZMapStoreItemRendererPtr> released;
    std::lock_guard guard(Lock);
    const auto map = Items.find(mapID);
    if (map == Items.end()) return;
    const auto found = map->second.find(itemID);
    if (found == map->second.end()) return;
    found->second->CompareHash(hash);
    NoteMapContentChanged();
    // The renderers go whatever the comparison gave, so the next load passes through
    // GetItemFromStore, which acts on the item's new state.
    for (auto& [device, list] : Renderers) {
        const auto renderer = list.find(itemID);
        if (renderer == list.end()) continue;
        released.push_back(std::move(renderer->second));
        list.erase(renderer);
    }
}

bool TQZMapImageStore::IsRealItem(const IQZMapStoreItemRendererPtr& renderer) {
    const IQZMapStoreItemPtr item = renderer ? renderer->GetItem() : nullptr;
    if (!item) return false;
    // Compares content and not IDs, because a not-found renderer is filed under the real item's ID
    // and could not be told apart by it.
    const TQZMapHash hash = item->GetHash();
    return hash != WaitImage->GetHash() && hash != NotFoundImage->GetHash() && hash != WaitModel->GetHash() &&
           hash != NotFoundModel->GetHash();
}

int32_t TQZMapImageStore::AddUse(TQZDirectX* directX, const TGUID& itemID) {
    std::lock_guard guard(Lock);
    // The first use creates the entry at 0 and answers 1.
    return ++UseCounts[directX][itemID];
}

int32_t TQZMapImageStore::RemoveUse(TQZDirectX* directX, const TGUID& itemID) {
    std::lock_guard guard(Lock);
    const auto device = UseCounts.find(directX);
    if (device == UseCounts.end()) return 0;
    const auto found = device->second.find(itemID);
    if (found == device->second.end()) return 0;
    // An unknown device or item has answered 0 above, so the count does not go below zero. Entries
    // that reach zero are erased, and a device without entries as well, so its pointer does not
    // linger as a key.
    const int32_t count = --found->second;
    if (count <= 0) {
        device->second.erase(found);
        if (device->second.empty()) UseCounts.erase(device);
    }
    return std::max(count, 0);
}

int64_t TQZMapImageStore::TotalSize() {
    std::lock_guard guard(Lock);
    int64_t total = 0;
    // An item held under two maps counts twice, and DeleteOldImage frees the two entries one by
    // one.
    for (const auto& [mapID, list] : Items)
        for (const auto& [itemID, item] : list)
            if (!IsPlaceholder(itemID, item)) total = SaturatingAdd(total, item->GetSize());
    return total;
}

int64_t TQZMapImageStore::DeleteOldImage() {
    TGUID mapID{}, itemID{};
    IQZMapStoreItemPtr candidate;
    {
        std::lock_guard guard(Lock);
        // The oldest LastReference whatever the clock says now, so a clock set back still finds one.
        for (const auto& [map, list] : Items)
            for (const auto& [id, item] : list) {
                if (IsPlaceholder(id, item)) continue;
                // The strict comparison keeps the first of several items with equal times. The
                // candidate holds its own reference, so its size can still be read after the entry
                // is erased.
                if (!candidate || item->GetLastReference() < candidate->GetLastReference())
                    mapID = map, itemID = id, candidate = item;
            }
        // -1 and not 0, because an item may have size 0 and SetStoreSize must be able to tell that
        // from having nothing left.
        if (!candidate) return -1;
        Items[mapID].erase(itemID);
    }
    // Called after the block has released the lock, because DeleteItemFile takes it again through
    // GetFolder. The renderers are not touched, so an evicted item that is on display goes on
    // being drawn.
    DeleteItemFile(mapID, itemID);
    return candidate->GetSize();
}

void TQZMapImageStore::SetStoreSize(int64_t limit) {
    // Counted once and then reduced. With 900 held, a limit of 500 and oldest items of 300 and
    // 200, the total goes 900, 600, 400 and the loop ends. Each round removes an entry, so items
    // of size 0 cannot keep it running.
    int64_t total = TotalSize();
    while (total > limit) {
        const int64_t freed = DeleteOldImage();
        if (freed < 0) break; // nothing left to evict
        total -= freed;
    }
}

void TQZMapImageStore::LoadIndex(const std::string& folder) {
    {
        // Set even when no index exists, so that local loads and deletions know the folder from
        // now on.
        std::lock_guard guard(Lock);
        Folder = folder;
    }
    const std::string fileName = (fs::path(folder) / kIndexFileName).string();
    std::error_code ec;
    if (!fs::exists(fileName, ec)) return;
    const IQZDataPtr index = ReadEncrypted(fileName, CrypKey1, "TQZMapImageStore.LoadIndex");
    const IQZDataPtr version = FindQZData(index, "MapVersionInfo");
    int32_t major = 0;
    // A version that is absent or whose reading raises counts as 0, the same as an index from
    // before versions.
    try {
        major = version ? version->GetInteger("Major", 0) : 0;
    } catch (const std::exception&) {
        major = 0;
    }
    // An index that could not be read ends here too, as ReadEncrypted gives an empty tree. That
    // tree has no Hashes, so just the index and the thumbnail file are deleted and the map folders
    // stay.
    if (major <= 0) {
        ClearOldLayout(folder, index);
        return;
    }
    const IQZDataPtr hashes = FindQZData(index, "Hashes");
    if (!hashes) return;
    for (int32_t m = 0; m < hashes->GetCount(); ++m) {
        TGUID mapID;
        if (!StoreNameToGUID(hashes->GetName(m), mapID) || hashes->GetDataTypeByIndex(m) != dtQZData)
            continue;
        const IQZDataPtr items = hashes->GetQZDataByIndex(m);
        // Taken anew for each map, so other threads get their turn between two maps.
        std::lock_guard guard(Lock);
        TItemList& list = Items[mapID];
        for (int32_t i = 0; i < items->GetCount(); ++i) {
            TGUID itemID;
            if (!StoreNameToGUID(items->GetName(i), itemID) || items->GetDataTypeByIndex(i) != dtQZData)
                continue;
            // The try stands inside the loop so that one bad entry costs that item alone and the
            // rest still load.
            try {
                if (IQZMapStoreItemPtr item = CreateMapStoreItem(items->GetQZDataByIndex(i)))
                    list[itemID] = item;
            } catch (const std::exception& e) {
                Dump(e, "TQZMapImageStore.LoadIndex");
            }
        }
    }
}

// Deletes the item files the old index names, then each map folder with whatever is left in it.
// Errors land in ec and are not looked at, so one stuck file does not stop the rest.
void TQZMapImageStore::ClearOldLayout(const std::string& folder, const IQZDataPtr& index) {
    std::error_code ec;
    if (const IQZDataPtr hashes = FindQZData(index, "Hashes")) {
        for (int32_t m = 0; m < hashes->GetCount(); ++m) {
            TGUID mapID;
            if (!StoreNameToGUID(hashes->GetName(m), mapID)) continue;
            if (hashes->GetDataTypeByIndex(m) == dtQZData) {
                const IQZDataPtr items = hashes->GetQZDataByIndex(m);
                for (int32_t i = 0; i < items->GetCount(); ++i) {
                    TGUID itemID;
                    if (!StoreNameToGUID(items->GetName(i), itemID)) continue;
                    const std::string fileName = ItemFileName(folder, mapID, itemID);
                    if (!fileName.empty()) fs::remove(fileName, ec);
                }
            }
            // remove_all deletes everything below its path, so it gets a name that MapFolderName
            // has accepted and that is a real directory, not a link to one.
            const std::string mapFolder = MapFolderName(folder, mapID);
            if (!mapFolder.empty() && fs::is_directory(fs::symlink_status(mapFolder, ec)))
                fs::remove_all(mapFolder, ec);
        }
    }
    // The index goes after the items: if the work is cut short before this, the next LoadIndex
    // still finds it and clears again.
    fs::remove(fs::path(folder) / kIndexFileName, ec);
    fs::remove(fs::path(folder) / kThumbnailFileName, ec);
}

void TQZMapImageStore::SaveStore(const std::string& folder) {
    {
        std::lock_guard guard(Lock);
        Folder = folder;
    }
    // Evicting comes before writing, so evicted items are neither written nor listed. It must also
    // come before the lock below, which TotalSize and DeleteOldImage take themselves.
    SetStoreSize();
    std::error_code ec;
    fs::create_directories(folder, ec);
    IQZDataPtr index = CreateQZData();
    IQZDataPtr version = index->SetNewQZData("MapVersionInfo");
    // LoadIndex needs a Major above 0; without it the next start would treat this store as an old
    // layout and delete it.
    version->SetInteger("Major", 1);
    version->SetInteger("Minor", 0);
    IQZDataPtr hashes = index->SetNewQZData("Hashes");

    // Under the lock: the loader thread marks and touches items while it loads.
    std::lock_guard guard(Lock);
    for (const auto& [mapID, list] : Items) {
        IQZDataPtr mapHashes;
        std::string mapFolder;
        // Separates a folder not tried yet from one that was refused and left an empty name, so a
        // refusal is met once for a map. Maps with nothing to write get no folder.
        bool mapFolderMade = false;
        for (const auto& [itemID, item] : list) {
            if (IsPlaceholder(itemID, item)) continue;
            // A short form has no content to write; it still gets its line in the index below.
            if (!item->GetHashOnly() && item->GetNeedsWrite()) {
                if (!mapFolderMade) {
                    mapFolderMade = true;
                    mapFolder = MapFolderName(folder, mapID);
                    if (!mapFolder.empty()) fs::create_directories(mapFolder, ec);
                }
                const std::string fileName = mapFolder.empty() ? "" : ItemFileName(folder, mapID, itemID);
                if (!fileName.empty()) {
                    try {
                        IQZDataPtr data;
                        item->SaveToQZData(data);
                        data->SaveToEncryptedFile(fileName, CrypKey1);
                        // The mark is cleared only after the file is saved, so an item whose
                        // writing raised keeps it and is tried again at the next SaveStore.
                        item->ClearNeedsWrite();
                        OutputDebugPrint("Need to write");
                    } catch (const std::exception& e) {
                        Dump(e, "TQZMapImageStore.SaveStore");
                    }
                }
            }
            if (!mapHashes) mapHashes = hashes->SetNewQZData(GUIDToName(mapID));
            IQZDataPtr header;
            item->SaveHeader(true, header);
            mapHashes->SetQZData(GUIDToName(itemID), header);
        }
    }
    // Written last, once the item files it refers to have been dealt with. A failure is dumped and
    // not passed on to the caller.
    try {
        index->SaveToEncryptedFile((fs::path(folder) / kIndexFileName).string(), CrypKey1);
    } catch (const std::exception& e) {
        Dump(e, "TQZMapImageStore.SaveStore");
    }
}
