// The map thumbnail cache ("ThumbnailStore.qze") as a map manager reads it when made: byte 0 even, the rest
// is the file as it lies on disk; odd, the rest is the cache's tree, enciphered here so the fuzzer reaches
// the reader behind the cipher. Every map's cached thumbnails are then asked for what the map pages show.
#include <filesystem>

#include "foundation/QZKeys.h"
#include "foundation/QZGuid.h"
#include "maps/model/QZClientMapManager.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {
constexpr int32_t kMaxThumbnailMaps = 8;
}

void FuzzThumbnailCache(const uint8_t* data, size_t size) {
    // A folder of its own: the store's index beside the cache is another target's.
    static const std::string folder = [] {
        const std::filesystem::path path = std::filesystem::path(FuzzScratchFolder()) / "thumbnails";
        std::filesystem::create_directories(path);
        return path.string() + "/";
    }();
    if (!WriteInputFile(folder + kQZThumbnailStoreFile, data, size, CrypKey1)) return;
    std::vector<TGUID> maps{TGUID{}};
    if (size > 1 && data[0] % 2 != 0)
        if (const IQZDataPtr tree = TreeOf(data + 1, size - 1))
            for (int32_t m = 0; m < tree->GetCount() && m < kMaxThumbnailMaps; ++m)
                Survives([&] { maps.push_back(NameToGUID(tree->GetName(m))); });
    std::shared_ptr<TQZClientMapManager> manager;
    if (!Survives([&] { manager = std::make_shared<TQZClientMapManager>(nullptr, folder); })) return;
    for (const TGUID& map : maps)
        for (const IQZThumbnailDataPtr& thumbnail : manager->CachedThumbnails(map)) {
            if (!thumbnail) Finding();
            Survives([&] {
                thumbnail->GetIsPTZ();
                thumbnail->GetHash();
                thumbnail->GetCategory();
                thumbnail->GetDisplayName();
                if (const TJPEGImagePtr picture = thumbnail->GetThumbnail()) picture->Width();
                thumbnail->GetData();
            });
        }
}
