// lib/codec.h: a whole WAV to a container and back, as the library runs them.
//
// READ ME FIRST: these go the command's way through the driver's pieces (the chunk
// walk, the container's fixed parts, the payload, the check), with the caller's bytes
// for files and the library's refusals for the command's messages: the same bytes come
// out. They throw; the interface calls run them under `guarded`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "driver/payload.h"
#include "driver/readings.h"
#include "driver/verify.h"
#include "driver/wav_walk.h"
#include "lib/boundary.h"
#include "platform/platform.h"
#include "stream/archive_stream.h"

namespace zolu::lib {

// What a compression was asked for, its options read and checked.
struct Compression {
    bool checked = false;
    std::int32_t planners = 0;
    std::int32_t effort = 0;
    CheckOptions check;
};
// The options of a call (null: the defaults); refuses values out of range.
Compression compressionOf(const zolu_compress_options* options);

// What the start of a container says, read up to the first payload bit.
struct ContainerHead {
    WaveHeader header;
    PayloadPlan plan;
    // Bytes before the coded words: magic, version and the WAV header's copy.
    std::int64_t wordsStart = 0;
};
// Reads it from `stream` under `reading`, passing the WAV header's copy to `sink` (when
// given); refuses what a compression never writes.
ContainerHead readHead(ArchiveStream* stream, WalkSink* sink, const HeaderReading& reading = {});

// Opens a container's bytes again from their start; empty for bytes that come once (a
// read callback).
using Reopen = std::function<std::unique_ptr<File>()>;
// The reading to expand a container by (driver/readings.h): today's, unless its header
// reads otherwise under another rule and the container can be read again, when the
// readings are tried, each a whole expansion whose product is dropped, until one gives
// it whole.
HeaderReading chooseReading(const Reopen& reopen);

// Refuses a WAV (at `wav`, `size` bytes) that cannot be coded, and returns its header.
WaveHeader requireCodable(const std::uint8_t* wav, std::size_t size);

// Writes the container of the WAV at `wav` into `out`.
void compressWav(const std::uint8_t* wav, std::size_t size, std::unique_ptr<File> out,
                 const Compression& how);

// Expands the container that `in` reads (and `reopen` reads again) into the WAV that `out`
// takes; context's wordsStart is set once known, for the report of a damage.
void expandContainer(std::unique_ptr<File> in, const Reopen& reopen, File& out,
                     CallContext* context);

// The names the library's messages give the caller's streams.
inline constexpr const char* kContainerLabel = "container";
inline constexpr const char* kSourceLabel = "WAV source";

}  // namespace zolu::lib
