// The settings store and the connection descriptions it holds. The input is the store's plain (.qzd) form:
// loaded as an old installation's store is (converted to the encrypted file), saved, loaded again and saved
// again: the two encrypted files hold the same tree. Every tree inside a section is read as a site
// connection description and saved; read back, it saves the same.
#include <filesystem>
#include <fstream>

#include "comm/QZConfigStorage.h"
#include "comm/QZSiteConnectionDesc.h"
#include "foundation/QZKeys.h"
#include "foundation/UTCTime.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;
namespace fs = std::filesystem;

namespace {

// A store without stamps takes "now": one fixed now keeps the two saves comparable.
TUTCTime FixedNow() {
    return 13350000000000LL;
}

// Restores the clock and removes the files whatever happens.
struct TScratch {
    explicit TScratch(const std::string& base) : Base(base) { GetUTCNow = FixedNow; }
    ~TScratch() {
        GetUTCNow = GetSystemTimeAsUTCTime;
        std::error_code ec;
        for (const char* ext : {".qzd", ".qze", ".bak", "-2.qze", "-2.bak", "-2.qzd"})
            fs::remove(Base + ext, ec);
    }
    std::string Base;
};

TBytes PlainTree(const std::string& encryptedFile) {
    return CreateQZDataFromEncryptedFile(encryptedFile, CrypKey2)->SaveToBytes();
}

void ReadDescriptions(const IQZDataPtr& section) {
    for (int32_t i = 0; i < section->GetCount(); ++i) {
        if (section->GetDataTypeByIndex(i) != dtQZData) continue;
        const IQZDataPtr stored = section->GetQZDataByIndex(i);
        Survives([&] {
            IQZDataPtr first, second;
            CreateSiteConnectionDesc(*stored)->SaveToQZData(first);
            CreateSiteConnectionDesc(*CreateQZDataFromBytes(first->SaveToBytes()))->SaveToQZData(second);
            if (first->SaveToBytes() != second->SaveToBytes()) Finding();
        });
    }
}

} // namespace

void FuzzSettingsStore(const uint8_t* data, size_t size) {
    static int serial = 0;
    TScratch scratch(FuzzScratchFolder() + "/LocalConfig" + std::to_string(++serial));
    std::ofstream(scratch.Base + ".qzd", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));

    std::unique_ptr<TQZConfig> store;
    if (!Survives([&] { store = TQZConfig::CreateFromFile(scratch.Base + ".qze"); })) return;
    const IQZDataPtr plain = TreeOf(data, size);
    if (plain && plain->Exists("Storages") && plain->GetDataTypeByName("Storages") == dtQZData) {
        const IQZDataPtr storages = plain->GetQZData("Storages");
        for (int32_t i = 0; i < storages->GetCount(); ++i) {
            if (storages->GetDataTypeByIndex(i) != dtQZData) continue;
            IQZDataPtr section;
            store->BeginReadStorage(storages->GetName(i), section);
            ReadDescriptions(section);
            store->EndReadStorage(storages->GetName(i));
        }
    }
    store->Save();
    fs::copy_file(scratch.Base + ".qze", scratch.Base + "-2.qze");
    std::unique_ptr<TQZConfig> again = TQZConfig::CreateFromFile(scratch.Base + "-2.qze");
    again->Save();
    if (PlainTree(scratch.Base + ".qze") != PlainTree(scratch.Base + "-2.qze")) Finding();
}
