// The local map item store: the file layout (read back with the foundation's encrypted-file loader) and a
// restart that finds the items again; the wait placeholder for GUID_NULL; the 10-second request throttle
// by an injected tick and the pending check; the loader thread's name; the item states (reload, local file,
// an undecryptable file fetched again and written at the next save); eviction at exactly 100 MiB and one byte
// more, also with times in the future; removal of images and models; an index of the earlier layout clearing
// the store without leaving it through a linked folder; index entries of negative or impossible size refused.
#include "maps/store/QZMapImageStore.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/QZDebugLog.h"
#include "foundation/QZKeys.h"
#include "maps/store/QZMapImage.h"
#include "tests/foundation/UIServicesDouble.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestWait.h"

namespace QZMapImageStore_test {
namespace fs = std::filesystem;
using namespace qzgl;

namespace {

std::atomic<uint32_t> g_tick{1000};
uint32_t TestTick() {
    return g_tick.load();
}

const TGUID kMapA{0xAAAAAAAA, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const TGUID kMapB{0xBBBBBBBB, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
TGUID ItemGUID(uint32_t n) {
    return TGUID{n, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
}

const char* kTriangle = "xof 0303txt 0032 Mesh { 3; 0;0;0;, 0;10;0;, 10;0;0;; 1; 3;0,1,2;; }";

IQZDataPtr ModelTree(int64_t size, TUTCTime lastReference, uint8_t hashByte) {
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    tree->SetInt64("Size", size);
    const TQZMapHash hash = [&] {
        TQZMapHash h{};
        h.fill(hashByte);
        return h;
    }();
    tree->SetRawDataFromBuffer("Hash", hash.data(), int32_t(hash.size()));
    tree->SetBoolean("HashOnly", false);
    tree->SetUTCTime("LastReference", lastReference);
    tree->SetString("DisplayName", "Tower");
    tree->SetNewQZData("ModelData")
        ->SetNewQZData("Model")
        ->SetRawDataFromBuffer("Data", kTriangle, int32_t(std::strlen(kTriangle)));
    return tree;
}

// The client map manager's "GetItemFromStore" as a test double: serves the items it holds, counts the
// calls, notes the calling thread's name and can hold a call until it is opened.
class TFakeManager final : public IQZMapItemSource {
  public:
    bool GetItemFromStore(const TGUID&, const TGUID& itemID, TQZMapStoreType,
                          IQZMapStoreItemPtr& item) override {
        std::unique_lock lock(Mutex);
        ++Calls;
        ThreadName = GetCurrentThreadName();
        if (OnCall) OnCall();
        Changed.wait_for(lock, std::chrono::milliseconds(qztest::kHangGuardMs), [&] { return Open; });
        const auto found = Trees.find(itemID.D1);
        if (found == Trees.end()) return false;
        item = CreateMapStoreItem(found->second);
        return true;
    }
    void SetOpen(bool open) {
        std::lock_guard lock(Mutex);
        Open = open;
        Changed.notify_all();
    }
    int CallCount() {
        std::lock_guard lock(Mutex);
        return Calls;
    }
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = true;
    int Calls = 0;
    std::string ThreadName;
    std::map<uint32_t, IQZDataPtr> Trees;
    std::function<void()> OnCall; // called under the lock, on the calling thread
};

class MapImageStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Under an X server the application is the GL tests' one, else an offscreen one.
        const char* display = std::getenv("DISPLAY");
        if (!QCoreApplication::instance() && !(display && *display && EnsureGLTestApp())) {
            if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "storetest";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ConvertKeys();
        ASSERT_TRUE(Temp.isValid());
        Folder = Temp.path().toStdString() + "/Map/Store";
        g_tick = 1000;
        Manager = std::make_shared<TFakeManager>();
        Store = std::make_unique<TQZMapImageStore>(Manager, Temp.path().toStdString() + "/Data", &TestTick);
    }
    void TearDown() override { Store.reset(); }

    bool WaitIdle() {
        return qztest::WaitServing([&] { return Store->LoaderIdle(); });
    }
    // Puts an item into the store as the manager does after storing it (a renderer without a device).
    void Register(const TGUID& mapID, const TGUID& itemID, const IQZMapStoreItemPtr& item) {
        Store->RegisterRenderer(mapID, itemID, std::make_shared<TQZMapStoreItemRenderer>(item, nullptr));
    }
    std::string FileOf(const TGUID& mapID, const TGUID& itemID) {
        return TQZMapImageStore::ItemFileName(Folder, mapID, itemID);
    }

    QTemporaryDir Temp;
    std::string Folder;
    std::shared_ptr<TFakeManager> Manager;
    std::unique_ptr<TQZMapImageStore> Store;
};

TEST_F(MapImageStoreTest, FilesAreLaidOutEncryptedAndFoundAgainAfterARestart) {
    Manager->Trees[1] = ModelTree(500, 0, 0x11);
    const IQZMapStoreItemRendererPtr renderer =
        Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, false);
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(Store->IsRealItem(renderer));
    EXPECT_TRUE(std::dynamic_pointer_cast<IQZMapModelRenderer>(renderer)->GetMesh().HasLevels());
    // A wait placeholder registered for map B as well: placeholders go into neither the index nor files.
    EXPECT_FALSE(Store->IsRealItem(Store->GetRenderer(nullptr, kMapB, GUID_NULL, stModel, true)));
    Store->SaveStore(Folder);

    const IQZDataPtr index = CreateQZDataFromEncryptedFile(Folder + "/HashTable.qze", CrypKey1);
    EXPECT_EQ(index->GetQZData("MapVersionInfo")->GetInteger("Major", 0), 1);
    EXPECT_EQ(index->GetQZData("MapVersionInfo")->GetInteger("Minor", -1), 0);
    const IQZDataPtr hashes = index->GetQZData("Hashes");
    ASSERT_EQ(hashes->GetNames(), std::vector<std::string>{GUIDToName(kMapA)});
    const IQZDataPtr entry = hashes->GetQZData(GUIDToName(kMapA))->GetQZData(GUIDToName(ItemGUID(1)));
    EXPECT_TRUE(entry->GetBoolean("HashOnly", false));
    EXPECT_EQ(entry->GetString("Type", ""), "stModel");
    EXPECT_FALSE(entry->Exists("ModelData"));
    const std::string file = Folder + "/" + GUIDToName(kMapA) + "/" + GUIDToName(ItemGUID(1)) + ".qze";
    EXPECT_EQ(FileOf(kMapA, ItemGUID(1)), file);
    const IQZDataPtr full = CreateQZDataFromEncryptedFile(file, CrypKey1);
    EXPECT_TRUE(full->GetQZData("ModelData")->GetQZData("Model")->Exists("Data"));
    EXPECT_EQ(full->GetInt64("Size", 0), 500);
    // Not readable with the other key.
    EXPECT_ANY_THROW(CreateQZDataFromEncryptedFile(file, CrypKey2));
    EXPECT_EQ(fs::directory_iterator(Folder + "/" + GUIDToName(kMapA)) == fs::directory_iterator(), false);

    // Restart: the index gives the item (hash only), the server confirms the hash, the file supplies it.
    Store = std::make_unique<TQZMapImageStore>(Manager, Temp.path().toStdString() + "/Data", &TestTick);
    Store->LoadIndex(Folder);
    const IQZMapStoreItemPtr indexed = Store->GetItem(kMapA, ItemGUID(1));
    ASSERT_TRUE(indexed);
    EXPECT_EQ(indexed->GetState(), sisHashOnly);
    EXPECT_TRUE(indexed->GetHashOnly());
    IQZDataPtr serverHashes = CreateQZData();
    TQZMapHash same{};
    same.fill(0x11);
    serverHashes->SetNewQZData(GUIDToName(ItemGUID(1)))->SetRawDataFromBuffer("Hash", same.data(), 20);
    Store->UpdateHashes(kMapA, serverHashes);
    EXPECT_EQ(indexed->GetState(), sisConfirmed);
    const int calls = Manager->CallCount();
    const IQZMapStoreItemRendererPtr again = Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, false);
    EXPECT_EQ(Manager->CallCount(), calls); // from the local file
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->GetItem()->GetNeedsWrite());
    EXPECT_TRUE(std::dynamic_pointer_cast<IQZMapModelRenderer>(again)->GetMesh().HasLevels());
}

TEST_F(MapImageStoreTest, RequestsAreThrottledAndQueuedOnTheLoader) {
    // GUID_NULL: the wait placeholder, nothing queued.
    const IQZMapStoreItemRendererPtr wait = Store->GetRenderer(nullptr, kMapA, GUID_NULL, stImage, true);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->GetItem(), Store->GetWaitImage());
    EXPECT_EQ(Store->GetRenderer(nullptr, kMapA, GUID_NULL, stModel, true)->GetItem(), Store->GetWaitModel());
    EXPECT_EQ(Store->QueuedRequests(), 0);

    Manager->Trees[1] = ModelTree(10, 0, 1);
    EXPECT_EQ(Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, true)->GetItem(),
              Store->GetWaitModel());
    EXPECT_EQ(Store->QueuedRequests(), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Manager->ThreadName, "QZMapRenderer.TQZGetImageStoreThread");
    const IQZMapStoreItemRendererPtr loaded = Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, true);
    EXPECT_TRUE(Store->IsRealItem(loaded));

    // A changed hash drops the renderer; the item is asked for again only when more than 10 s have passed.
    TQZMapHash other{};
    Store->UpdateItemHash(kMapA, ItemGUID(1), other);
    const struct {
        uint32_t Tick;
        int Queued;
    } steps[] = {{5000, 1}, {11000, 1}, {11001, 2}, {11002, 2}};
    for (const auto& step : steps) {
        g_tick = step.Tick;
        Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, true);
        EXPECT_EQ(Store->QueuedRequests(), step.Queued) << step.Tick;
        ASSERT_TRUE(WaitIdle());
        Store->UpdateItemHash(kMapA, ItemGUID(1), other);
    }

    // While a request is pending it is not queued again, whatever the time.
    Manager->SetOpen(false);
    Manager->Trees[2] = ModelTree(10, 0, 2);
    g_tick = 50000;
    Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, true);
    g_tick = 90000;
    Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, true);
    EXPECT_TRUE(Store->IsPending(kMapA, ItemGUID(2)));
    EXPECT_EQ(Store->QueuedRequests(), 3);
    Manager->SetOpen(true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Store->IsPending(kMapA, ItemGUID(2)));

    // The wrapping tick: a request just after the counter wrapped counts the time across the wrap.
    Store->ReleaseRenderers(kMapA, ItemGUID(2));
    g_tick = 0xFFFFF000u;
    Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, true);
    ASSERT_TRUE(WaitIdle());
    Store->UpdateItemHash(kMapA, ItemGUID(2), other);
    g_tick = 0x00000100u; // 4,352 ms later
    Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, true);
    EXPECT_EQ(Store->QueuedRequests(), 4);
}

TEST_F(MapImageStoreTest, OnlyALoadOnTheCallingThreadShowsTheWorkingWindowWhileItFetches) {
    TScopedUIServices ui;
    std::vector<std::string> shownDuringFetch;
    Manager->OnCall = [&] { shownDuringFetch = ui.Services->Working(); };
    Manager->Trees[1] = ModelTree(10, 0, 1);
    Manager->Trees[2] = ModelTree(10, 0, 2);

    EXPECT_TRUE(Store->IsRealItem(Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, false)));
    EXPECT_EQ(shownDuringFetch, std::vector<std::string>{"start |Loading..."});
    EXPECT_EQ(ui.Services->Working(), (std::vector<std::string>{"start |Loading...", "end"}));

    Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Manager->CallCount(), 2);
    EXPECT_EQ(ui.Services->Working().size(), 2u) << "a queued load runs without the window";
}

TEST_F(MapImageStoreTest, DestroyingTheStoreDropsQueuedRequests) {
    Manager->SetOpen(false);
    for (uint32_t i = 1; i <= 3; ++i) {
        Manager->Trees[i] = ModelTree(10, 0, uint8_t(i));
        Store->GetRenderer(nullptr, kMapA, ItemGUID(i), stModel, true);
    }
    qztest::WaitUntil([&] { return Manager->CallCount() != 0; });
    ASSERT_EQ(Manager->CallCount(), 1);
    // The load in progress is let go from the UI thread's events, which only the store's end serves (while
    // it waits for that load): so the end has begun before the load ends, however busy the machine is.
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { Manager->SetOpen(true); });
    Store.reset(); // waits for the load in progress, drops the other two
    EXPECT_EQ(Manager->CallCount(), 1);
}

TEST_F(MapImageStoreTest, StatesDecideWhereAnItemComesFrom) {
    Manager->Trees[1] = ModelTree(10, 0, 1);
    Manager->Trees[2] = ModelTree(10, 0, 2);
    Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, false);
    Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, false);
    Store->SaveStore(Folder);
    Store = std::make_unique<TQZMapImageStore>(Manager, Temp.path().toStdString() + "/Data", &TestTick);
    Store->LoadIndex(Folder);

    // Item 1's file cannot be decrypted; item 2's hash is outdated on the server.
    { std::ofstream(FileOf(kMapA, ItemGUID(1)), std::ios::binary | std::ios::trunc) << "EQZD broken"; }
    IQZDataPtr hashes = CreateQZData();
    TQZMapHash h1{}, h2{};
    h1.fill(1);
    h2.fill(9);
    hashes->SetNewQZData(GUIDToName(ItemGUID(1)))->SetRawDataFromBuffer("Hash", h1.data(), 20);
    hashes->SetNewQZData(GUIDToName(ItemGUID(2)))->SetRawDataFromBuffer("Hash", h2.data(), 20);
    Store->UpdateHashes(kMapA, hashes);
    EXPECT_EQ(Store->GetItem(kMapA, ItemGUID(1))->GetState(), sisConfirmed);
    EXPECT_EQ(Store->GetItem(kMapA, ItemGUID(2))->GetState(), sisOutdated);

    int calls = Manager->CallCount();
    const IQZMapStoreItemRendererPtr first = Store->GetRenderer(nullptr, kMapA, ItemGUID(1), stModel, false);
    EXPECT_EQ(Manager->CallCount(), calls + 1); // the local file failed: from the server
    EXPECT_TRUE(first->GetItem()->GetNeedsWrite());
    const IQZMapStoreItemRendererPtr second = Store->GetRenderer(nullptr, kMapA, ItemGUID(2), stModel, false);
    EXPECT_EQ(Manager->CallCount(), calls + 2);
    EXPECT_TRUE(second->GetItem()->GetNeedsWrite());
    Store->SaveStore(Folder);
    EXPECT_FALSE(first->GetItem()->GetNeedsWrite());
    EXPECT_NO_THROW(CreateQZDataFromEncryptedFile(FileOf(kMapA, ItemGUID(1)), CrypKey1));

    // State 3 (hash only, not listed by the server) is used as it is: no server call.
    Manager->Trees[3] = ModelTree(10, 0, 3);
    Register(kMapB, ItemGUID(3), CreateMapStoreItem(ModelTree(10, 0, 3)));
    Store->ReleaseRenderers(kMapB, ItemGUID(3));
    calls = Manager->CallCount();
    Store->GetRenderer(nullptr, kMapB, ItemGUID(3), stModel, false);
    EXPECT_EQ(Manager->CallCount(), calls);

    // An item neither side has: the not-found placeholder, registered so it is not asked for again.
    const IQZMapStoreItemRendererPtr missing =
        Store->GetRenderer(nullptr, kMapA, ItemGUID(77), stModel, false);
    EXPECT_EQ(missing->GetItem(), Store->GetNotFoundModel());
    EXPECT_FALSE(Store->IsRealItem(missing));
    calls = Manager->CallCount();
    g_tick = g_tick + 60000;
    EXPECT_EQ(Store->GetRenderer(nullptr, kMapA, ItemGUID(77), stModel, true), missing);
    EXPECT_EQ(Manager->CallCount(), calls);
}

TEST_F(MapImageStoreTest, EvictionKeepsExactly100MiBAndTakesTheOldestFirst) {
    const TUTCTime now = GetUTCNow();
    // Two halves of the limit; the older one (in the future, as after the clock was set back) goes first.
    Register(kMapA, ItemGUID(1), CreateMapStoreItem(ModelTree(52428800, now + 1000000, 1)));
    Register(kMapA, ItemGUID(2), CreateMapStoreItem(ModelTree(52428800, now + 2000000, 2)));
    for (int i : {1, 2})
        Store->GetItem(kMapA, ItemGUID(uint32_t(i)))->SetNeedsWrite();
    Store->GetRenderer(nullptr, kMapA, GUID_NULL, stModel, true); // a placeholder counts for nothing
    Store->SaveStore(Folder);
    EXPECT_EQ(Store->TotalSize(), kMapStoreMaxSize);
    EXPECT_TRUE(Store->GetItem(kMapA, ItemGUID(1)));
    EXPECT_TRUE(fs::exists(FileOf(kMapA, ItemGUID(1))));

    Register(kMapB, ItemGUID(3), CreateMapStoreItem(ModelTree(1, now + 3000000, 3)));
    Store->SaveStore(Folder);
    EXPECT_FALSE(Store->GetItem(kMapA, ItemGUID(1)));
    EXPECT_FALSE(fs::exists(FileOf(kMapA, ItemGUID(1))));
    EXPECT_TRUE(Store->GetItem(kMapA, ItemGUID(2)));
    EXPECT_TRUE(Store->GetItem(kMapB, ItemGUID(3)));
    EXPECT_EQ(Store->TotalSize(), 52428801);

    // A limit nothing can reach: everything real goes, and the trimming ends.
    Store->SetStoreSize(-1);
    EXPECT_EQ(Store->TotalSize(), 0);
}

TEST_F(MapImageStoreTest, RemovingAnImageDeletesItsFileAModelKeepsIt) {
    IQZDataPtr imageTree = CreateQZData();
    imageTree->SetString("Type", "stImage");
    Register(kMapA, ItemGUID(1), CreateMapStoreItem(imageTree));
    Register(kMapA, ItemGUID(2), CreateMapStoreItem(ModelTree(10, 0, 2)));
    Store->LoadIndex(Folder); // sets the folder (no index yet)
    for (int i : {1, 2}) {
        fs::create_directories(fs::path(FileOf(kMapA, ItemGUID(uint32_t(i)))).parent_path());
        std::ofstream(FileOf(kMapA, ItemGUID(uint32_t(i)))) << "x";
    }
    Store->RemoveItem(kMapA, ItemGUID(1));
    Store->RemoveItem(kMapA, ItemGUID(2));
    EXPECT_FALSE(fs::exists(FileOf(kMapA, ItemGUID(1))));
    EXPECT_TRUE(fs::exists(FileOf(kMapA, ItemGUID(2))));
    EXPECT_FALSE(Store->GetItem(kMapA, ItemGUID(1)));
    EXPECT_FALSE(Store->GetItem(kMapA, ItemGUID(2)));

    EXPECT_EQ(Store->AddUse(nullptr, ItemGUID(5)), 1);
    EXPECT_EQ(Store->AddUse(nullptr, ItemGUID(5)), 2);
    EXPECT_EQ(Store->RemoveUse(nullptr, ItemGUID(5)), 1);
    EXPECT_EQ(Store->RemoveUse(nullptr, ItemGUID(5)), 0);
    EXPECT_EQ(Store->RemoveUse(nullptr, ItemGUID(5)), 0);
}

TEST_F(MapImageStoreTest, AnIndexOfTheEarlierLayoutClearsTheStoreInsideItsFolder) {
    fs::create_directories(Folder);
    const std::string outside = Temp.path().toStdString() + "/outside";
    fs::create_directories(outside);
    const std::string victim = outside + "/" + GUIDToName(ItemGUID(2)) + ".qze";
    std::ofstream(victim) << "keep me";
    // Map B's folder is a link leading out of the store.
    fs::create_directory_symlink(outside, Folder + "/" + GUIDToName(kMapB));
    fs::create_directories(Folder + "/" + GUIDToName(kMapA));
    std::ofstream(FileOf(kMapA, ItemGUID(1))) << "old";
    std::ofstream(Folder + "/ThumbnailStore.qze") << "thumbs";

    IQZDataPtr index = CreateQZData();
    IQZDataPtr hashes = index->SetNewQZData("Hashes");
    hashes->SetNewQZData(GUIDToName(kMapA))
        ->SetNewQZData(GUIDToName(ItemGUID(1)))
        ->SetString("Type", "stModel");
    hashes->SetNewQZData(GUIDToName(kMapB))
        ->SetNewQZData(GUIDToName(ItemGUID(2)))
        ->SetString("Type", "stModel");
    hashes->SetNewQZData("../..")->SetNewQZData("../../outside")->SetString("Type", "stModel");
    index->SaveToEncryptedFile(Folder + "/HashTable.qze", CrypKey1);

    Store->LoadIndex(Folder);
    EXPECT_FALSE(fs::exists(Folder + "/" + GUIDToName(kMapA)));
    EXPECT_FALSE(fs::exists(Folder + "/HashTable.qze"));
    EXPECT_FALSE(fs::exists(Folder + "/ThumbnailStore.qze"));
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(Store->GetItem(kMapA, ItemGUID(1)));
}

TEST_F(MapImageStoreTest, NamesThatAreNoGUIDsAreSkippedWhenTheIndexIsRead) {
    fs::create_directories(Folder);
    IQZDataPtr index = CreateQZData();
    index->SetNewQZData("MapVersionInfo")->SetInteger("Major", 1);
    IQZDataPtr hashes = index->SetNewQZData("Hashes");
    IQZDataPtr header;
    CreateMapStoreItem(ModelTree(10, 0, 1))->SaveHeader(true, header);
    hashes->SetNewQZData(GUIDToName(kMapA))->SetQZData(GUIDToName(ItemGUID(1)), header);
    hashes->GetQZData(GUIDToName(kMapA))->SetQZData("../evil", header);
    hashes->SetQZData("not-a-guid", CreateQZData());
    index->SaveToEncryptedFile(Folder + "/HashTable.qze", CrypKey1);
    Store->LoadIndex(Folder);
    EXPECT_TRUE(Store->GetItem(kMapA, ItemGUID(1)));
    EXPECT_EQ(Store->TotalSize(), 10);
}

// An index is outside input: its "Size" must neither overflow the total nor stop the eviction.
TEST_F(MapImageStoreTest, AnIndexEntryOfImpossibleSizeIsRefusedAndEvictionStillReachesTheLimit) {
    const struct {
        const char* name;
        std::vector<int64_t> sizes;
    } rows[] = {
        {"three of 2^62 (the sum overflows)", {int64_t(1) << 62, int64_t(1) << 62, int64_t(1) << 62}},
        {"one of -1 (the eviction stops at it)", {-1}},
        {"one past the largest item", {kMapStoreItemMaxSize + 1}},
    };
    const int64_t kSixty = 60 * 1024 * 1024;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Store = std::make_unique<TQZMapImageStore>(Manager, Temp.path().toStdString() + "/Data", &TestTick);
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        const auto header = [](int64_t size, TUTCTime lastReference) {
            IQZDataPtr tree = CreateQZData();
            tree->SetString("Type", "stModel");
            tree->SetInt64("Size", size);
            tree->SetBoolean("HashOnly", true);
            tree->SetUTCTime("LastReference", lastReference);
            return tree;
        };
        IQZDataPtr index = CreateQZData();
        index->SetNewQZData("MapVersionInfo")->SetInteger("Major", 1);
        IQZDataPtr items = index->SetNewQZData("Hashes")->SetNewQZData(GUIDToName(kMapA));
        // The hostile entries are the oldest, so they would be the first to be evicted.
        uint32_t n = 1;
        for (int64_t size : row.sizes)
            items->SetQZData(GUIDToName(ItemGUID(n++)), header(size, 10));
        items->SetQZData(GUIDToName(ItemGUID(100)), header(kSixty, 20));
        items->SetQZData(GUIDToName(ItemGUID(101)), header(kSixty, 30));
        index->SaveToEncryptedFile(Folder + "/HashTable.qze", CrypKey1);

        Store->LoadIndex(Folder);
        for (uint32_t i = 1; i < n; ++i)
            EXPECT_FALSE(Store->GetItem(kMapA, ItemGUID(i))) << "entry " << i;
        EXPECT_EQ(Store->TotalSize(), 2 * kSixty);
        Store->SaveStore(Folder);
        EXPECT_EQ(Store->TotalSize(), kSixty);
        EXPECT_FALSE(Store->GetItem(kMapA, ItemGUID(100)));
        EXPECT_TRUE(Store->GetItem(kMapA, ItemGUID(101)));
    }
}

TEST_F(MapImageStoreTest, PlaceholdersComeFromTheProgramsDataFolder) {
    // The build writes them beside the programs; a missing folder gives empty items (the fixture's store).
    EXPECT_EQ(std::dynamic_pointer_cast<IQZMapImage>(Store->GetWaitImage())->GetCutCount(), QSize(0, 0));
    EXPECT_FALSE(
        CreateMapModelRenderer(std::dynamic_pointer_cast<IQZMapModel>(Store->GetWaitModel()), nullptr)
            ->GetMesh()
            .HasLevels());
    TQZMapImageStore shipped(Manager, std::string(QZ_BINARY_DIR) + "/Data", &TestTick);
    for (const IQZMapStoreItemPtr& item : {shipped.GetWaitImage(), shipped.GetNotFoundImage()}) {
        const auto image = std::dynamic_pointer_cast<IQZMapImage>(item);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetCutCount(), QSize(1, 1));
    }
    for (const IQZMapStoreItemPtr& item : {shipped.GetWaitModel(), shipped.GetNotFoundModel()}) {
        const auto renderer = CreateMapModelRenderer(std::dynamic_pointer_cast<IQZMapModel>(item), nullptr);
        EXPECT_TRUE(renderer->GetMesh().HasLevels());
        EXPECT_EQ(renderer->GetMesh().BoxMax.y, 2);
    }
    EXPECT_NE(shipped.GetWaitImage()->GetHash(), shipped.GetNotFoundImage()->GetHash());
}

// The full form of a plain green 64 x 64 picture (one tile).
IQZDataPtr GreenImageTree() {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const auto tiles = CutImage(picture);
    IQZDataPtr data = CreateQZData();
    data->SetString("Type", "stImage");
    data->SetBoolean("HashOnly", false);
    const uint8_t hash[20] = {0x42, 0x42};
    data->SetRawDataFromBuffer("Hash", hash, 20);
    data->SetInteger("Width", 64);
    data->SetInteger("Height", 64);
    IQZDataPtr pieces = data->SetNewQZData("ImagePieces");
    pieces->SetInteger("CutCountX", 1);
    pieces->SetInteger("CutCountY", 1);
    IQZDataPtr column;
    pieces->SetNewQZData("Pieces")->AddNewQZData(column);
    column->AddRawDataFromBuffer(tiles[0][0]->GetMemory(), tiles[0][0]->GetSize());
    return data;
}

TEST_F(MapImageStoreTest, APictureLoadedOnTheLoaderIsUploadedAtItsFirstDrawOnTheUIThread) {
    REQUIRE_GL_APP();
    TQZTestDevice dx;
    {
        if (const ::testing::AssertionResult opened = dx.Open("mapstore", 128, 128); !opened)
            GTEST_SKIP() << opened.message();
        TQZGLDevice* gl = dx->GetDevice();
        Manager->Trees[1] = GreenImageTree();
        const size_t texturesBefore =
            QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size();
        Store->GetRenderer(dx.get(), kMapA, ItemGUID(1), stImage, true);
        // The loader finishes without the UI thread serving it: it made no GL call and waited for none.
        ASSERT_TRUE(qztest::WaitUntil([&] { return Store->LoaderIdle(); }));
        EXPECT_EQ(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size(),
                  texturesBefore);
        const auto renderer = std::dynamic_pointer_cast<IQZMapImageRenderer>(
            Store->GetRenderer(dx.get(), kMapA, ItemGUID(1), stImage, true));
        ASSERT_TRUE(renderer);
        EXPECT_TRUE(Store->IsRealItem(renderer));

        D3DXMATRIX view, proj;
        D3DXMatrixLookAtLH(&view, {0, 100, 0}, {0, 0, 0}, {0, 0, 1});
        D3DXMatrixOrthoLH(&proj, 128, 128, 1, 1000);
        gl->SetTransform(D3DTS_VIEW, view);
        gl->SetTransform(D3DTS_PROJECTION, proj);
        gl->SetRenderState(D3DRS_LIGHTING, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
        ASSERT_EQ(renderer->Render({0, 0, 0}, 1.0, false, 100, nullptr, "", nullptr, 0xFFFFFFFF), D3D_OK);
        EXPECT_GT(QZDirectXResources->TextureCount() - QZDirectXResources->FreeTextures().size(),
                  texturesBefore);
        const QImage picture = gl->ReadSurface(dx->BackBuffer);
        EXPECT_TRUE(PixelIs(picture, 64, 64, 0x00FF00, 24));
        EXPECT_TRUE(PixelIs(picture, 10, 10, 0x000000, 0));
        // The store's renderers go before the device does.
        Store.reset();
    }
}

} // namespace

} // namespace QZMapImageStore_test
