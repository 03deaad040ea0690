// A received tree through the response inflate. Byte 0 even: the rest is the response as it came; odd: the
// rest is the tree a server compressed, wrapped here as a server wraps it (so that the fuzzer's changes
// reach the tree reader behind the inflate, not only the inflate).
#include <zlib.h>

#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

void FuzzCompressedResponse(const uint8_t* data, size_t size) {
    if (size < 1) return;
    IQZDataPtr response;
    if (data[0] % 2 == 0) {
        response = TreeOf(data + 1, size - 1);
        if (!response) return;
    } else {
        uLongf length = compressBound(uLong(size - 1));
        std::vector<uint8_t> packed(length);
        if (compress2(packed.data(), &length, data + 1, uLong(size - 1), (data[0] >> 1) % 10) != Z_OK) return;
        response = CreateQZData();
        response->SetString("__Compression", "ZLib");
        response->SetRawDataFromBuffer("Data", packed.data(), int32_t(length));
    }
    const IQZDataPtr received = response;
    if (!Survives([&] { ClientDecompressResponse(response); })) {
        // A failed inflate leaves the response as it came.
        if (response != received) Finding();
        return;
    }
    // What was read saves and reads back to the same bytes.
    const TBytes first = response->SaveToBytes();
    if (CreateQZDataFromBytes(first)->SaveToBytes() != first) Finding();
}
