// One libFuzzer program per target: the target is named at build time (QZ_FUZZ_TARGET_NAME).
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/FuzzTargets.h"

namespace {
TQZFuzzBody g_body = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_body = FindFuzzTarget(QZ_FUZZ_TARGET_NAME);
    if (!g_body) {
        std::fprintf(stderr, "no fuzz target %s\n", QZ_FUZZ_TARGET_NAME);
        std::abort();
    }
    FuzzInitOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_body(data, size);
    return 0;
}
