// libFuzzer's entry for one target, chosen with -DFUZZ_TARGET=fuzz::name.
#include "../targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FUZZ_TARGET(data, size);
}
