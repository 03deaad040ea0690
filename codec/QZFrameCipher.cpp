#include "codec/QZFrameCipher.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/QZFormat.h"

namespace {

namespace fs = std::filesystem;

std::mutex g_keyLock;
std::shared_ptr<const std::vector<uint8_t>> g_key;

// Every frame starts the key stream afresh, so its first bytes are the same for every frame: they are made
// once per key and XOR-ed from here (the generator costs several times the XOR). Grown to the largest frame
// seen, up to kMaxCachedStream bytes; a longer frame is deciphered by a generator of its own.
constexpr size_t kMaxCachedStream = size_t(4) << 20;
constexpr size_t kStreamGrain = size_t(64) << 10;
struct TKeyStream {
    std::shared_ptr<const std::vector<uint8_t>> Key;
    std::vector<uint8_t> Bytes;
};
std::shared_ptr<const TKeyStream> g_stream;

std::shared_ptr<const std::vector<uint8_t>> CurrentKey() {
    std::lock_guard guard(g_keyLock);
    return g_key;
}

// Puts a key in (the kept key stream goes with the old one) and gives back the one it replaces.
std::shared_ptr<const std::vector<uint8_t>> SetKey(std::shared_ptr<const std::vector<uint8_t>> key) {
    std::lock_guard guard(g_keyLock);
    g_stream.reset();
    return std::exchange(g_key, std::move(key));
}

// At least count bytes of the key's stream (count <= kMaxCachedStream). Raises as the generator does.
std::shared_ptr<const TKeyStream> KeyStream(const std::shared_ptr<const std::vector<uint8_t>>& key,
                                            size_t count) {
    {
        std::lock_guard guard(g_keyLock);
        if (g_stream && g_stream->Key == key && g_stream->Bytes.size() >= count) return g_stream;
    }
    auto stream = std::make_shared<TKeyStream>();
    stream->Key = key;
    stream->Bytes.assign(std::min(kMaxCachedStream, (count + kStreamGrain - 1) / kStreamGrain * kStreamGrain),
                         0);
    TQZSober128(key->data(), key->size()).Read(stream->Bytes.data(), stream->Bytes.size());
    std::lock_guard guard(g_keyLock);
    // Kept only while its key is still the current one and nothing longer came in between.
    if (g_key == key && (!g_stream || g_stream->Key != key || g_stream->Bytes.size() < stream->Bytes.size()))
        g_stream = stream;
    return stream;
}

// The folder of the file this code was loaded from: the driver library, or the program linking it.
fs::path LibraryFolderFrameCipher() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&LibraryFolderFrameCipher), &info) == 0 || !info.dli_fname)
        return {};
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
    if (const fs::path folder = LibraryFolderFrameCipher(); !folder.empty()) {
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
    // Every stored frame starts at the beginning of the key stream.
    if (count == 0 || count > kMaxCachedStream) {
        TQZSober128 cipher(key->data(), key->size());
        if (count > 0) cipher.Read(data, count);
        return;
    }
    const std::shared_ptr<const TKeyStream> stream = KeyStream(key, count);
    const uint8_t* bytes = stream->Bytes.data();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word, mask;
        std::memcpy(&word, data + i, 8);
        std::memcpy(&mask, bytes + i, 8);
        word ^= mask;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < count; ++i)
        data[i] ^= bytes[i];
}

TQZScopedFrameKey::TQZScopedFrameKey(const std::vector<uint8_t>& key) {
    m_previous = SetKey(std::make_shared<const std::vector<uint8_t>>(key));
}

TQZScopedFrameKey::~TQZScopedFrameKey() {
    SetKey(std::move(m_previous));
}
