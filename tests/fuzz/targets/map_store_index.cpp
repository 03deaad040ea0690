// The map item store's local index ("HashTable.qze", kept enciphered beside the cached items) as a store
// reads it at start: byte 0 even, the rest is the file as it lies on disk; odd, the rest is the index tree,
// enciphered here so the fuzzer reaches the reader behind the cipher. An index of the old layout removes the
// items it names, which stay inside the scratch folder.
//
// The store reads its index with the map caches' key pair (CrypKey1); for the length of each input that pair
// is a 1024-bit one made once per process, so the private-key step the store takes on every read (the
// unwrapping of the file key, which the store still does and checks as always) costs a fraction of what the
// shipped key's does. The shipped pair is back in place between inputs.
#include <filesystem>
#include <utility>
#include <vector>

#include "foundation/QZCipher.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZKeys.h"
#include "maps/store/QZMapImageStore.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

TQZCrypKey MakeSmallKeyPair() {
    Init_Cipherbox();
    auto made = NewRsaKey_();
    if (RsaMakeKey_(nullptr, SprngIndex(), 1024 / 8, 65537, made.get()) != 0) Finding();
    auto exported = [&](bool privateKey) {
        std::vector<uint8_t> blob(4096);
        unsigned long length = blob.size();
        if (RsaExport_(blob.data(), &length, privateKey, made.get()) != 0) Finding();
        blob.resize(length);
        return blob;
    };
    TQZCrypKey key{exported(false), exported(true)};
    RsaFree_(made.get());
    return key;
}

// CrypKey1 is the small pair while one lives.
class TScopedSmallKey {
  public:
    TScopedSmallKey() {
        static const TQZCrypKey small = MakeSmallKeyPair();
        m_shipped = std::exchange(CrypKey1, small);
    }
    ~TScopedSmallKey() { CrypKey1 = std::move(m_shipped); }
    TScopedSmallKey(const TScopedSmallKey&) = delete;
    TScopedSmallKey& operator=(const TScopedSmallKey&) = delete;

  private:
    TQZCrypKey m_shipped;
};

} // namespace

void FuzzMapStoreIndex(const uint8_t* data, size_t size) {
    if (size < 1) return;
    // One store for the process (its loader thread idles): never freed, so nothing runs after main.
    static TQZMapImageStore* const store = new TQZMapImageStore(nullptr, FuzzScratchFolder());
    const std::filesystem::path folder = std::filesystem::path(FuzzScratchFolder()) / "MapStore";
    std::filesystem::create_directories(folder);
    const TScopedSmallKey key;
    if (!WriteInputFile((folder / "HashTable.qze").string(), data, size, CrypKey1)) return;
    Survives([&] { store->LoadIndex(folder.string()); });
    store->TotalSize();
}
