// libFuzzer entry: arbitrary bytes as a container, read through the library's reader.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zolu::fuzz::readBytes(data, size);
    return 0;
}
