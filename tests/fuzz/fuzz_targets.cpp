#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/commands.h"
#include "driver/driver.h"
#include "platform/memory_platform.h"
#include "stream/error.h"
#include "support/container_promise.h"
#include "support/reader_wav.h"
#include "support/test_support.h"
#include "zolu/zolu.h"

namespace zolu::fuzz {
namespace {

// Room on the disk for what one expansion writes. The output goes out in pieces of tens
// of kilobytes, so any room below that ends a container promising megabytes at its first
// piece: what one input may cost is bounded by the decoding of one piece. The seeds
// expand to a few kilobytes.
constexpr std::uint64_t kExpansionRoom = 16u << 10;

// The check of a compression as zolu runs it on a machine with three threads: one worker
// expands the sound in pieces beside the in-order reader. Pieces of this many samples
// give an input of a few kilobytes (the fuzzers' -max_len) several checkpoints, where the
// default spacing would give it none. The compression plans on the coding thread: the
// planners' threads change no container and would cost more than the rest of a run.
constexpr std::int32_t kCheckWorkers = 1;
constexpr std::int32_t kCheckSpacing = 512;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

bool onlyFiles(const MemoryPlatform& mem, std::initializer_list<const char*> names) {
    if (mem.files.size() != names.size()) return false;
    for (const char* n : names) {
        if (mem.files.count(n) == 0) return false;
    }
    return true;
}

// `zolu c in.wav x.zol` with the check above; the exit status, as runZolu returns it.
int compressInput() {
    // No planners: every block is planned on the coding thread, which makes the same
    // container and starts no threads for it.
    CompressOptions options;
    options.check.workers = kCheckWorkers;
    options.check.spacing = kCheckSpacing;
    const std::string destination = "x.zol";
    clearErrorSlots();
    try {
        compressCommand("in.wav", &destination, options);
    } catch (const ProcessExit& e) {
        return e.status;
    }
    return 0;
}

}  // namespace

void expandBytes(const std::uint8_t* data, std::size_t size) {
    testing::ScopedMemoryPlatform p;
    p.mem.diskRoom = kExpansionRoom;
    p.mem.put("in.zol", MemoryPlatform::Bytes(data, data + size));
    int status = runZolu({"zolu", "e", "in.zol", "out.wav"});
    if (status == 0) {
        if (!onlyFiles(p.mem, {"in.zol", "out.wav"})) broken("expansion left other files");
        if (!testing::keepsItsPromise(p.mem.get("in.zol"), p.mem.get("out.wav"))) {
            broken("expansion is not as long as the container's header promises");
        }
    } else if (!onlyFiles(p.mem, {"in.zol"})) {
        broken("failed expansion left files behind");
    }
}

void compressBytes(const std::uint8_t* data, std::size_t size) {
    testing::ScopedMemoryPlatform p;
    // A container is never much longer than its WAV file: twice its size and the
    // expansion's room leave it all it needs, and a full disk is still a failure the
    // command must clean up after.
    p.mem.diskRoom = kExpansionRoom + 2 * size;
    MemoryPlatform::Bytes wav(data, data + size);
    p.mem.put("in.wav", wav);
    int status = compressInput();
    if (status != 0) {
        if (!onlyFiles(p.mem, {"in.wav"})) broken("failed compression left files behind");
        return;
    }
    if (!onlyFiles(p.mem, {"in.wav", "x.zol"})) broken("compression left other files");
    p.mem.remove("in.wav");
    p.mem.diskRoom = kExpansionRoom + size;
    if (runZolu({"zolu", "e", "x.zol", "back.wav"}) != 0) broken("container does not expand");
    if (p.mem.get("back.wav") != wav) broken("container expands to other bytes");
}

namespace {

// Samples and tail bytes a reader is asked for at most: enough for every seed, few enough
// that an input promising gigabytes costs little.
constexpr std::size_t kMostValues = std::size_t{1} << 20;

// The reader's view of the WAV as bytes; ZOLU_OK only when it read to the end of the tail.
zolu_status readerWav(const std::uint8_t* data, std::size_t size, std::string* wav) {
    zolu_reader* reader = nullptr;
    zolu_status s = zolu_reader_open_memory(&reader, data, size);
    if (s != ZOLU_OK) return s;
    s = testing::readerWav(reader, wav, kMostValues);
    zolu_reader_close(reader);
    return s;
}

}  // namespace

void readBytes(const std::uint8_t* data, std::size_t size) {
    std::string wav;
    if (readerWav(data, size, &wav) != ZOLU_OK) return;
    std::string whole(wav.size(), '\0');
    std::size_t written = 0;
    const zolu_status s = zolu_expand_memory(data, size, whole.data(), whole.size(), &written);
    if (s != ZOLU_OK || written != wav.size() || whole != wav) {
        broken("the reader found a container whole that the whole-stream call expands otherwise");
    }
}

}  // namespace zolu::fuzz
