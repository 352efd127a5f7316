// zolu_reader: a container's samples, decoded a run at a time into the caller's buffer.
//
// The reader holds one stream buffer, the codec's state and the WAV header, whatever the
// container's size: samples are decoded straight into the caller's buffer as it asks.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/checked.h"
#include "driver/payload.h"
#include "lib/boundary.h"
#include "lib/codec.h"
#include "lib/io.h"
#include "stream/archive_stream.h"
#include "stream/error.h"
#include "zolu/zolu.h"

using zolu::lib::CallContext;
using zolu::lib::Failure;
using zolu::lib::Reading;

namespace {

// The WAV header's copy as the walk passes it on.
class HeaderBytes : public zolu::WalkSink {
  public:
    explicit HeaderBytes(std::vector<std::uint8_t>* into) : into_(into) {}
    // The walk passes the header in pieces, so each is appended to those before it.
    void write(const std::uint8_t* data, std::size_t count) override {
        into_->insert(into_->end(), data, data + count);
    }

  private:
    std::vector<std::uint8_t>* into_;
};

// Samples decoded at a time when they are to be dropped (the tail asked for first).
constexpr std::uint32_t kDropRun = 4096;

}  // namespace

// Must stay at the address it was created at, as `context` points to its own `fault`. The decoder
// is handed `coders` and `stream`; declared after them, it is destroyed first.
struct zolu_reader {
    // Stays clear for readers on memory or a path, whose files are not given it.
    zolu::lib::IoFault fault;
    CallContext context{&fault, Reading::kContainer, 0};
    Failure failure;
    zolu::ArchiveStream stream;
    std::vector<std::uint8_t> header;
    zolu::lib::ContainerHead head;
    zolu::PayloadCoders coders;
    std::optional<zolu::PayloadDecoder> decoder;
    // Counted in int32_t values, the unit in which `read` advances through the caller's buffer.
    std::uint64_t samplesLeft = 0;
    std::uint64_t tailLeft = 0;
    // Set once endSamples has run, so that later calls for the tail do not end the samples again.
    bool samplesEnded = false;
    bool ended = false;

    // Runs one step of the decoder, a failure of the coding layers' checks reported as
    // the damage it is.
    template <class Step>
    void decoding(Step&& step) {
        // Errors other than kErrAssert pass unchanged, so that statusOfExit can still tell a
        // failing callback from a container cut short.
        try {
            step();
        } catch (const zolu::ProcessExit& exit) {
            if (exit.status != zolu::kErrAssert) throw;
            throw zolu::decodingFault(coders);
        }
    }

    // `reopen` reads the container again, when it can be, to choose how to read its header.
    void open(std::unique_ptr<zolu::File> file, const zolu::lib::Reopen& reopen = {}) {
        const zolu::HeaderReading reading = zolu::lib::chooseReading(reopen);
        zolu::check(zolu::openStreaming(&stream, std::move(file), zolu::lib::kContainerLabel));
        HeaderBytes into(&header);
        head = zolu::lib::readHead(&stream, &into, reading);
        context.wordsStart = head.wordsStart;
        samplesLeft = head.plan.samples();
        tailLeft = head.plan.trailingBytes();
        // Wrapped as well, so that a coding check failing during construction is reported as
        // damage.
        decoding([&] { decoder.emplace(coders, &stream, head.plan); });
    }

    // Gives fewer than `capacity` when the samples run out, and 0 from then on. `*count` is set at
    // the very end: if a run throws, it keeps the caller's 0 although the buffer may already hold
    // samples.
    void read(std::int32_t* samples, std::size_t capacity, std::size_t* count) {
        const bool bytes = zolu::byteSamples(head.plan.format);
        std::size_t done = 0;
        while (done < capacity && samplesLeft > 0) {
            // Runs of at most 1048576 keep `n` within 32 bits for any capacity. 3000000 samples go
            // as 1048576, 1048576 and 902848.
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({capacity - done, samplesLeft, std::uint64_t{1} << 20}));
            decoding([&] { decoder->samples(samples + done, n); });
            // The bit is asked for after the run is decoded, so the position reported belongs to
            // the run rather than to the one bad sample.
            if (!zolu::samplesInRange(samples + done, n, bytes)) {
                throw zolu::Damage{"a decoded sample is out of range", decoder->bit()};
            }
            done += n;
            samplesLeft -= n;
        }
        *count = done;
    }

    // Asking for the tail gives up the samples not yet read. They are still decoded and range
    // checked, because the tail follows them in the stream.
    void readTail(std::uint8_t* bytes, std::size_t capacity, std::size_t* count) {
        if (!samplesEnded) {
            std::vector<std::int32_t> drop(kDropRun);
            // `got` starts at 1 just to enter the loop. With 10000 samples left the reads give
            // 4096, 4096, 1808 and then 0, which ends it.
            for (std::size_t got = 1; got > 0;) read(drop.data(), drop.size(), &got);
            decoding([&] { decoder->endSamples(); });
            samplesEnded = true;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, tailLeft));
        decoding([&] {
            for (std::size_t i = 0; i < n; ++i) bytes[i] = decoder->trailingByte();
        });
        tailLeft -= n;
        *count = n;
        // The container's end is checked in the call that takes the last tail byte; without a
        // tail, the first call does it, even with a capacity of 0. A caller who skips the tail
        // skips this check. `*count` is already set, so a failure here comes with a count that may
        // not be 0.
        if (tailLeft == 0 && !ended) {
            decoding([&] { decoder->finish(); });
            decoder->checkEnd(false);
            zolu::check(zolu::close(&stream));
            ended = true;
        }
    }
};

namespace {

template <class Body>
zolu_status onReader(zolu_reader* reader, Body&& body) {
    return zolu::lib::onObject(reader, std::forward<Body>(body));
}

// On failure the reader is destroyed here together with its message, so a failed open leaves the
// caller a status and a null `*out`.
zolu_status opened(zolu_reader** out, std::unique_ptr<zolu_reader> reader, zolu_status status) {
    if (status != ZOLU_OK) return status;
    *out = reader.release();
    return ZOLU_OK;
}

}  // namespace

extern "C" {

zolu_status zolu_reader_open(zolu_reader** out, zolu_read_fn read, void* user) {
    if (out == nullptr) return ZOLU_ERROR_ARGUMENT;
    *out = nullptr;
    if (read == nullptr) return ZOLU_ERROR_ARGUMENT;
    // This runs outside `guarded`, so a failed allocation must come back as null and not as an
    // exception crossing into C.
    std::unique_ptr<zolu_reader> reader(new (std::nothrow) zolu_reader);
    if (!reader) return ZOLU_ERROR_MEMORY;
    const zolu_status status = onReader(reader.get(), [&] {
        // Without a `reopen`, chooseReading settles for the default reading, as a callback's bytes
        // cannot be read twice.
        reader->open(std::make_unique<zolu::lib::CallbackSource>(read, user, &reader->fault));
    });
    return opened(out, std::move(reader), status);
}

zolu_status zolu_reader_open_memory(zolu_reader** out, const void* data, size_t size) {
    if (out == nullptr) return ZOLU_ERROR_ARGUMENT;
    *out = nullptr;
    if (data == nullptr && size > 0) return ZOLU_ERROR_ARGUMENT;
    std::unique_ptr<zolu_reader> reader(new (std::nothrow) zolu_reader);
    if (!reader) return ZOLU_ERROR_MEMORY;
    const zolu_status status = onReader(reader.get(), [&] {
        // Pointer and size are captured, not the bytes: the caller's memory has to outlive the
        // reading, which goes on after the open.
        reader->open(std::make_unique<zolu::lib::MemorySource>(data, size), [data, size] {
            return std::make_unique<zolu::lib::MemorySource>(data, size);
        });
    });
    return opened(out, std::move(reader), status);
}

zolu_status zolu_reader_open_path(zolu_reader** out, const char* path) {
    if (out == nullptr) return ZOLU_ERROR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return ZOLU_ERROR_ARGUMENT;
    std::unique_ptr<zolu_reader> reader(new (std::nothrow) zolu_reader);
    if (!reader) return ZOLU_ERROR_MEMORY;
    const zolu_status status = onReader(reader.get(), [&] {
        std::unique_ptr<zolu::File> file = zolu::platform().openRead(path);
        if (!file) zolu::lib::refuse(ZOLU_ERROR_OPEN, std::string("cannot open ") + path);
        const std::string name = path;
        reader->open(std::move(file), [name] { return zolu::platform().openRead(name); });
    });
    return opened(out, std::move(reader), status);
}

// Reports what the open stored without touching the stream, so it also works on a reader that
// failed later. The sizes are totals, not what is left.
zolu_status zolu_reader_format(const zolu_reader* reader, zolu_format* format) {
    if (reader == nullptr || format == nullptr) return ZOLU_ERROR_ARGUMENT;
    const zolu::lib::ContainerHead& head = reader->head;
    format->channels = head.header.format.channels;
    format->sample_rate = static_cast<unsigned>(head.header.format.sampleRate);
    format->bits_per_sample = head.header.format.bitsPerSample;
    format->samples = head.plan.samples();
    format->header_size = reader->header.size();
    format->tail_size = head.plan.trailingBytes();
    format->data_size = head.header.dataSize;
    return ZOLU_OK;
}

// Points into the reader's own vector: good until the reader is closed, and header_size from
// zolu_reader_format bytes long.
const void* zolu_reader_header(const zolu_reader* reader) {
    return reader == nullptr ? nullptr : reader->header.data();
}

zolu_status zolu_reader_read(zolu_reader* reader, int32_t* samples, size_t capacity,
                             size_t* count) {
    if (count != nullptr) *count = 0;
    // Returned before onReader, so a wrong argument does not put the reader into its lasting
    // failed state.
    if (count == nullptr || (samples == nullptr && capacity > 0)) return ZOLU_ERROR_ARGUMENT;
    return onReader(reader, [&] { reader->read(samples, capacity, count); });
}

zolu_status zolu_reader_read_tail(zolu_reader* reader, void* bytes, size_t capacity,
                                  size_t* count) {
    if (count != nullptr) *count = 0;
    if (count == nullptr || (bytes == nullptr && capacity > 0)) return ZOLU_ERROR_ARGUMENT;
    return onReader(reader,
                    [&] { reader->readTail(static_cast<std::uint8_t*>(bytes), capacity, count); });
}

// The text belongs to the reader. The next read on a reader that has not failed clears it and
// closing frees it, so a caller who wants to keep it has to copy it.
const char* zolu_reader_message(const zolu_reader* reader) {
    return reader == nullptr ? "" : reader->failure.message.c_str();
}

// Null is accepted, as deleting it does nothing.
void zolu_reader_close(zolu_reader* reader) {
    delete reader;
}

}  // extern "C"
