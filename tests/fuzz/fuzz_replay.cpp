// Replays every seed and every input that once broke a target, for compilers without
// libFuzzer: fuzz_replay DIR... where each DIR holds expand/ and compress/ inputs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_targets.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int inputs = 0;
    for (int a = 1; a < argc; ++a) {
        for (const char* kind : {"expand", "compress"}) {
            fs::path dir = fs::path(argv[a]) / kind;
            if (!fs::is_directory(dir)) continue;
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                std::istreambuf_iterator<char>());
                if (kind[0] == 'e') {
                    zolu::fuzz::expandBytes(bytes.data(), bytes.size());
                    // Containers are the reader's inputs too.
                    zolu::fuzz::readBytes(bytes.data(), bytes.size());
                } else {
                    zolu::fuzz::compressBytes(bytes.data(), bytes.size());
                }
                ++inputs;
            }
        }
    }
    std::printf("%d passed, 0 failed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
