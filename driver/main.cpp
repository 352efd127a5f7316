// The program entry: the POSIX platform under one command line.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The check's threads allocate and free a piece's bytes and tables every few
// milliseconds. Left to itself, the allocator hands such memory back to the system and
// takes it again each time: about a thousand changes to the process's mappings a file,
// each of which holds up the other threads' page faults and interrupts the processors
// they run on, the coding thread's among them. Keeping freed memory (it is used again
// at once) and growing the heaps in larger steps leaves the mappings alone after the
// first pieces.
//
// What is kept is kept per arena, and glibc gives each thread that allocates an arena of
// its own: fifteen threads' arenas, each keeping the most it ever held, and more as its
// blocks scatter, made a compression's memory grow with the file (7.7 MiB at 20 MB, 12.8
// MiB at 1 GB, on 15 threads). Two arenas shared by all the threads hold it to 6.6 and
// 7.6 MiB, and took no longer on the real-audio set.
void keepFreedMemory() {
#if defined(__GLIBC__)
    constexpr int kTopPad = 4 << 20;
    constexpr int kTrimThreshold = 64 << 20;
    constexpr int kMmapThreshold = 32 << 20;
    constexpr int kArenas = 2;
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    keepFreedMemory();
    // The character set of the user's locale decides how the progress bar is drawn;
    // only LC_CTYPE is taken, so numbers print as they always do.
    std::setlocale(LC_CTYPE, "");
    auto posix = zolu::makePosixPlatform();
    zolu::setPlatform(posix.get());
    // Before the first thread and the first temporary file (platform/posix.cpp says why).
    zolu::catchEndingSignals();
    std::vector<std::string> args(argv, argv + argc);
    int status = zolu::runZolu(args);
    std::fflush(stdout);
    zolu::setPlatform(nullptr);
    return status;
}
