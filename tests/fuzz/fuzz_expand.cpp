// libFuzzer entry: arbitrary bytes as a container.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zolu::fuzz::expandBytes(data, size);
    return 0;
}
