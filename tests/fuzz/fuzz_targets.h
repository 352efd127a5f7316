// The fuzzed paths, shared by the libFuzzer targets and the replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolu::fuzz {

// Expands arbitrary bytes as a container, in memory. Aborts (so the fuzzer reports it)
// only on a broken promise: an output of another length than its header promises, a partial
// output left behind by a failed expansion, or a crash, hang or sanitizer report.
void expandBytes(const std::uint8_t* data, std::size_t size);

// Compresses arbitrary bytes as a WAV file, in memory, its container checked in pieces
// as it is written; when that succeeds, the container must expand back to exactly the
// input. Aborts otherwise. Sets ZOLU_THREADS for the process (the compression plans on
// its own thread).
void compressBytes(const std::uint8_t* data, std::size_t size);

// Reads arbitrary bytes as a container with the library's reader (zolu_reader_open_memory,
// its format, samples and tail), at most a few megabytes of samples. Aborts on a crash or
// a sanitizer report, and when the reader finds the container whole but
// zolu_expand_memory does not give the same WAV (its header, samples and tail).
void readBytes(const std::uint8_t* data, std::size_t size);

}  // namespace zolu::fuzz
