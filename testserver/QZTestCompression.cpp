#include "testserver/QZTestCompression.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

bool TestCompressionRequested(const IQZDataPtr& request) {
    if (!request || !request->Exists("__Compressions") ||
        request->GetDataTypeByName("__Compressions") != dtQZData)
        return false;
    const IQZDataPtr methods = request->GetQZData("__Compressions");
    for (int32_t i = 0; i < methods->GetCount(); ++i)
        if (methods->GetDataTypeByIndex(i) == dtString && methods->GetStringByIndex(i) == "ZLib") return true;
    return false;
}

IQZDataPtr TestCompressTree(const IQZDataPtr& tree) {
    const TBytes plain = (tree ? tree : CreateQZData())->SaveToBytes();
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
