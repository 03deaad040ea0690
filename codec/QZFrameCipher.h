#pragma once
// The frame cipher of the stored frames and its key.
//
// The frame key is a setting, not code: a 20-byte key file "CodecFrameKey.key" in the key folder (the
// environment variable QZ_KEY_DIR, else data/keys/ beside the driver library; the repository ships a default,
// made by tools/make-keys.sh). DRV_LOAD reads it; compressor and decompressor use the same value.
//
// Enciphering and deciphering are one operation: a Sober-128 generator keyed with the frame key alone, its
// key stream XOR-ed into the data from its first byte. Every frame starts the key stream afresh and nothing
// checks integrity, so the cipher hides a record from a casual look only; it is no protection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZCrypto.h"
#include "foundation/QZScopedOverride.h"

inline constexpr size_t kFrameKeySize = 20;
inline constexpr const char* kFrameKeyFileName = "CodecFrameKey.key";

// No usable frame key: the file is missing, unreadable or not 20 bytes long, or none was loaded.
QZ_EXCEPTION_CLASS(EFrameKeyException, ECryptException)

// QZ_KEY_DIR, else the shipped defaults.
std::string GetFrameKeyFolder();
// data/keys beside the driver library (or the source tree's, for a library in a build tree).
std::string GetDefaultFrameKeyFolder();

// Reads the frame key from the folder (GetFrameKeyFolder() without one). Raises EFrameKeyException naming
// the file; the key is then cleared, so no frame is stored under a key nobody can read back.
void LoadFrameKey();
void LoadFrameKey(const std::string& folder);
void ReleaseFrameKey();
bool HasFrameKey();

// XOR-s the key stream of a freshly keyed generator into Count bytes of Data (its first megabytes are made
// once per key and kept). Raises EFrameKeyException
// without a key and ESoberException ("Error with Sober") when the generator fails.
void ApplyFrameCipher(uint8_t* data, size_t count);

// Replaces the key by any bytes (an empty key makes the generator fail) for the life of the object; the key
// held before (none, when none was) comes back when it goes.
using TQZFrameKeyPtr = std::shared_ptr<const std::vector<uint8_t>>;
class TQZScopedFrameKey : TQZScopedOverride<TQZFrameKeyPtr> {
  public:
    explicit TQZScopedFrameKey(const std::vector<uint8_t>& key);
    ~TQZScopedFrameKey();
};
