// The map item store's local index ("HashTable.qze", kept enciphered beside the cached items) as a store
// reads it at start: byte 0 even, the rest is the file as it lies on disk; odd, the rest is the index tree,
// enciphered here so the fuzzer reaches the reader behind the cipher. An index of the old layout removes the
// items it names, which stay inside the scratch folder.
#include <filesystem>

#include "foundation/QZKeys.h"
#include "maps/store/QZMapImageStore.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzMapStoreIndex(const uint8_t* data, size_t size) {
    if (size < 1) return;
    // One store for the process (its loader thread idles): never freed, so nothing runs after main.
    static TQZMapImageStore* const store = new TQZMapImageStore(nullptr, FuzzScratchFolder());
    const std::filesystem::path folder = std::filesystem::path(FuzzScratchFolder()) / "MapStore";
    std::filesystem::create_directories(folder);
    if (!WriteInputFile((folder / "HashTable.qze").string(), data, size, CrypKey1)) return;
    Survives([&] { store->LoadIndex(folder.string()); });
    store->TotalSize();
}
