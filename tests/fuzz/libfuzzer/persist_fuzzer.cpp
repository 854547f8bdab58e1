// libFuzzer's entry point for the stored-data target (LMR_BUILD_FUZZERS).
#include "fuzz/persist_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return LmrPersistFuzzOneInput(data, size);
}
