#include "codec/QZFrameCipher.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "foundation/QZFormat.h"

namespace {

namespace fs = std::filesystem;

std::mutex g_keyLock;
std::shared_ptr<const std::vector<uint8_t>> g_key;

std::shared_ptr<const std::vector<uint8_t>> CurrentKey() {
    std::lock_guard guard(g_keyLock);
    return g_key;
}

void SetKey(std::shared_ptr<const std::vector<uint8_t>> key) {
    std::lock_guard guard(g_keyLock);
    g_key = std::move(key);
}

// The folder of the file this code was loaded from: the driver library, or the program linking it.
fs::path LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    return ec ? fs::path() : file.parent_path();
}

} // namespace

std::string GetFrameKeyFolder() {
    if (const char* env = std::getenv("QZ_KEY_DIR"); env && *env) return env;
    return GetDefaultFrameKeyFolder();
}

std::string GetDefaultFrameKeyFolder() {
    std::vector<fs::path> candidates;
    if (const fs::path folder = LibraryFolder(); !folder.empty()) {
        candidates.push_back(folder / "data" / "keys");               // an installed library
        candidates.push_back(folder / ".." / ".." / "data" / "keys"); // the build tree's bin/
    }
#ifdef QZ_SOURCE_KEY_DIR
    candidates.push_back(QZ_SOURCE_KEY_DIR);
#endif
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate / kFrameKeyFileName, ec))
            return fs::weakly_canonical(candidate, ec);
    }
    // Nothing found: name the first place looked, so the missing file is reported there.
    return candidates.empty() ? std::string("data/keys") : candidates.front().string();
}

void LoadFrameKey() {
    LoadFrameKey(GetFrameKeyFolder());
}

void LoadFrameKey(const std::string& folder) {
    const fs::path path = fs::path(folder) / kFrameKeyFileName;
    ReleaseFrameKey();
    std::ifstream file(path, std::ios::binary);
    if (!file) throw EFrameKeyException(Format("Cannot read frame key file (%s).", {path.string()}));
    // One byte more than a key: a longer file is refused, not cut.
    std::vector<uint8_t> bytes(kFrameKeySize + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file.bad()) throw EFrameKeyException(Format("Cannot read frame key file (%s).", {path.string()}));
    if (size_t(file.gcount()) != kFrameKeySize)
        throw EFrameKeyException(
            Format("Frame key file is not %d bytes long (%s).", {int(kFrameKeySize), path.string()}));
    bytes.resize(kFrameKeySize);
    SetKey(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

void ReleaseFrameKey() {
    SetKey(nullptr);
}

bool HasFrameKey() {
    return CurrentKey() != nullptr;
}

void ApplyFrameCipher(uint8_t* data, size_t count) {
    const auto key = CurrentKey();
    if (!key) throw EFrameKeyException("No frame key.");
    // A new generator per frame: every stored frame starts at the beginning of the key stream.
    TQZSober128 cipher(key->data(), key->size());
    if (count > 0) cipher.Read(data, count);
}

void SetFrameKeyForTest(const std::vector<uint8_t>& key) {
    SetKey(std::make_shared<const std::vector<uint8_t>>(key));
}
