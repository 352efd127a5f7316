// libFuzzer entry: arbitrary bytes as a WAV file, compressed and expanded back.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zolu::fuzz::compressBytes(data, size);
    return 0;
}
