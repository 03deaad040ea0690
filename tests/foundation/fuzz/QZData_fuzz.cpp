// libFuzzer target: the data tree's item reader and the .qzd loader.
#include "tests/foundation/QZDataFuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QZDataFuzzOne(data, size);
    return 0;
}
