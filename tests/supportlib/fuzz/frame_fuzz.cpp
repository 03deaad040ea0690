// libFuzzer target: see tests/supportlib/SupportlibFuzzTargets.h (FrameFuzzOne).
#include "tests/supportlib/SupportlibFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kcr::fuzz::FrameFuzzOne(data, size);
    return 0;
}
