#pragma once
// Helpers of the fuzz target bodies (tests/fuzz/targets/).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"

struct TQZCrypKey;

namespace qzfuzz {

// The tree the bytes hold; nullptr when they hold none (the reader's error, as a caller catches it).
inline IQZDataPtr TreeOf(const uint8_t* data, size_t size) {
    try {
        return CreateQZDataFromBytes(std::span<const uint8_t>(data, size));
    } catch (const Exception&) {
        return nullptr;
    }
}

// Runs body; the project's errors are what a bad input may raise (true: none raised).
template <typename Body> bool Survives(Body body) {
    try {
        body();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// Writes the file a target's reader opens, from the input: byte 0 even, the rest is the file as it lies on
// disk; odd, the rest is a tree, enciphered with key as the client enciphers its files (so that the fuzzer
// reaches the reader behind the cipher). False when byte 0 is odd and the rest holds no tree. The file is
// written plainly: the client's own writer flushes every file to disk, milliseconds an input.
bool WriteInputFile(const std::string& file, const uint8_t* data, size_t size, const TQZCrypKey& key);

// The readers that make widgets, icons or pixmaps need Qt's widget application: made offscreen (and kept to
// the process's end) when the program has none; false when the program made another kind.
bool EnsureFuzzApplication();

// A finding the sanitizers cannot see (a round trip that does not come back the same).
[[noreturn]] inline void Finding() {
    std::abort();
}

} // namespace qzfuzz
