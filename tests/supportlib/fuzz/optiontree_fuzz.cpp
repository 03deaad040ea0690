// libFuzzer target: see tests/supportlib/SupportlibFuzzTargets.h (OptionTreeFuzzOne).
#include "tests/supportlib/SupportlibFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kcr::fuzz::OptionTreeFuzzOne(data, size);
    return 0;
}
