/*
 * Decides from the request whether an answer goes out plain or packed, and packs it with zlib.
 */
#include "testserver/QZTestCompression.h"

#include "foundation/QZDataRead.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

bool TestCompressionRequested(const IQZDataPtr& request) {
    const IQZDataPtr methods = FindQZData(request, "__Compressions");
    if (!methods) return false;
    // Items that are not strings are skipped before their text is read, and the match is exact:
    // "zlib" does not count.
    for (int32_t i = 0; i < methods->GetCount(); ++i)
        if (methods->GetDataTypeByIndex(i) == dtString && methods->GetStringByIndex(i) == "ZLib") return true;
    return false;
}

IQZDataPtr TestCompressTree(const IQZDataPtr& tree) {
    // A null tree is packed as an empty one.
    const TBytes plain = (tree ? tree : CreateQZData())->SaveToBytes();
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
    // overwrites packedSize with the real length, which is why that, not packed.size(), is stored
    // below.
    uLongf packedSize = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, plain.data(), uLong(plain.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    IQZDataPtr answer = CreateQZData();
    answer->SetString("__Compression", "ZLib");
    answer->SetRawDataFromBuffer("Data", packed.data(), int32_t(packedSize));
    return answer;
}

IQZDataPtr TestAnswerCompressedWhenAsked(const IQZDataPtr& request, const IQZDataPtr& answer) {
    return TestCompressionRequested(request) ? TestCompressTree(answer) : answer;
}
