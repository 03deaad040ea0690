#pragma once
// Helpers of the fuzz target bodies (tests/fuzz/targets/).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"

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

// A finding the sanitizers cannot see (a round trip that does not come back the same).
[[noreturn]] inline void Finding() {
    std::abort();
}

} // namespace qzfuzz
