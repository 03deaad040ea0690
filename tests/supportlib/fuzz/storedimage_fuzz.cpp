// libFuzzer target: see tests/supportlib/SupportlibFuzzTargets.h (StoredImageFuzzOne).
#include "tests/supportlib/SupportlibFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kcr::fuzz::StoredImageFuzzOne(data, size);
    return 0;
}
