#pragma once
// One input of the item-reader, .qzd-loader and .qze-loader fuzzer, shared by the libFuzzer target and the
// test that replays the seed corpus. Any violation aborts.
#include <cstdlib>

#include "foundation/QZData.h"
#include "foundation/QZKeys.h"
#include "foundation/QZStreams.h"

inline void QZDataFuzzOne(const uint8_t* data, size_t size) {
    auto tree = std::make_shared<TQZData>();
    try {
        tree->LoadFromBuffer(data, int32_t(size));
        // Whatever loaded must save, load back and save to the same bytes.
        TBytes first = tree->SaveToBytes();
        auto again = CreateQZDataFromBytes(first);
        if (again->SaveToBytes() != first) std::abort();
    } catch (const Exception&) {
        if (tree->GetCount() != 0) std::abort(); // a failed load leaves the tree empty
    }
    try {
        tree->LoadFromFileBytes(data, size);
    } catch (const Exception&) {
        if (tree->GetCount() != 0) std::abort();
    }
    // The same bytes as an encrypted (.qze) stream, read with either key.
    static const bool keysLoaded = (ConvertKeys(), true);
    (void)keysLoaded;
    for (const TQZCrypKey* key : {&CrypKey1, &CrypKey2}) {
        auto encrypted = std::make_shared<TQZData>();
        try {
            TReadOnlyBufferStream stream(data, size);
            encrypted->LoadFromEncryptedStream(stream, *key);
        } catch (const Exception&) {
            if (encrypted->GetCount() != 0) std::abort();
        }
    }
}
