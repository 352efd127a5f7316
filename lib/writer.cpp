// zolu_writer: a container written from the WAV header, the samples and the tail bytes as
// the caller hands them over, the same container a compression of that WAV writes.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/checked.h"
#include "driver/container.h"
#include "driver/payload.h"
#include "driver/verify.h"
#include "lib/boundary.h"
#include "lib/codec.h"
#include "lib/io.h"
#include "lib/pipe.h"
#include "stream/archive_stream.h"
#include "zolu/zolu.h"

using zolu::lib::CallContext;
using zolu::lib::Failure;
using zolu::lib::Reading;
using zolu::lib::refuse;

namespace {

// Samples converted and coded at a time.
constexpr std::size_t kRun = 4096;

}  // namespace

// Codes a WAV's header, samples and tail bytes, in that order, into a container that leaves
// through the caller's write function. open plans the payload from the header and the announced
// tail size; write and writeTail then count down what the plan still expects, and finish demands
// that nothing is left. With checking on, the same WAV bytes also pass through a pipe to a check
// that follows the container as it is written, and finish waits for its verdict. The C functions
// wrap these steps, while zolu_wav_header builds a header on its own.
struct zolu_writer {
    // Both the context and the stream's sink hold its address, so it is declared first and
    // outlives them.
    zolu::lib::IoFault fault;
    CallContext context{&fault, Reading::kSource, 0};
    Failure failure;
    // The WAV bytes for the check, when there is one; closed before the check goes.
    std::shared_ptr<zolu::lib::Pipe> pipe;
    zolu::ArchiveStream stream;
    // Declared after the stream so that it is gone before the stream is.
    std::unique_ptr<zolu::ContainerCheck> verifier;
    zolu::WaveHeader header;
    zolu::PayloadPlan plan;
    zolu::PayloadCoders coders;
    // Built at the end of open, once the plan is known, and destroyed before the coders and the
    // stream it works on.
    std::optional<zolu::PayloadEncoder> encoder;
    // Counts single values, as write takes them, so a stereo pair uses up two.
    std::uint64_t samplesLeft = 0;
    std::uint64_t tailLeft = 0;
    bool samplesEnded = false;
    bool finished = false;

    zolu_writer() = default;
    zolu_writer(const zolu_writer&) = delete;
    zolu_writer& operator=(const zolu_writer&) = delete;
    ~zolu_writer() {
        // The check's reader may be waiting for WAV bytes: tell it none are coming.
        if (pipe) pipe->close();
    }

    void open(const std::uint8_t* head, std::size_t headSize, std::uint64_t tailSize,
              zolu_write_fn writeFn, void* user, const zolu_compress_options* options) {
        const zolu::lib::Compression how = zolu::lib::compressionOf(options);
        header = zolu::lib::requireCodable(head, headSize);
        // Anything after the header belongs to a later call: 50 bytes holding a 44-byte header are
        // refused with 6 named as following.
        if (header.headerBytes != static_cast<std::int64_t>(headSize)) {
            refuse(ZOLU_ERROR_ARGUMENT,
                   "the header does not end with the data chunk header: " +
                       std::to_string(headSize - static_cast<std::size_t>(header.headerBytes)) +
                       " bytes follow it");
        }
        // The samples the data chunk declares, in whole samples; an odd byte of word data
        // is the tail's first.
        const bool bytes = zolu::byteSamples(header.format);
        // A data size of 7 gives 6 for word data, three samples, but stays 7 for byte samples.
        const std::uint32_t declared = bytes ? header.dataSize : header.dataSize & ~1u;
        const std::uint64_t rest = std::uint64_t{declared} + tailSize;
        // The unsigned sum can wrap round to a small number that would pass the length test; a sum
        // below one of its terms shows that it did.
        if (tailSize > rest || !zolu::restLengthFits(static_cast<std::int64_t>(rest))) {
            refuse(ZOLU_ERROR_UNSUPPORTED,
                   "more than 4294967295 bytes would follow the data chunk header");
        }
        plan = zolu::planPayload(header.format, header.dataSize, static_cast<std::uint32_t>(rest));
        samplesLeft = plan.samples();
        tailLeft = plan.trailingBytes();

        zolu::check(zolu::createStreaming(
            &stream, std::make_unique<zolu::lib::CallbackSink>(writeFn, user, &fault),
            zolu::lib::kContainerLabel));
        zolu::CheckpointSink* checkpoints = nullptr;
        if (how.checked) {
            pipe = std::make_shared<zolu::lib::Pipe>();
            // The check learns the WAV's whole length ahead of its bytes: a 44-byte header with
            // 1000 bytes to follow is announced as 1044.
            verifier = std::make_unique<zolu::ContainerCheck>(
                std::make_unique<zolu::lib::PipeFile>(pipe,
                                                      static_cast<std::int64_t>(headSize + rest)),
                zolu::lib::kSourceLabel, zolu::lib::kContainerLabel, how.check);
            // Set before the container's start is written, so that the check sees it from the
            // first byte.
            stream.tee = verifier.get();
            checkpoints = verifier->checkpoints();
            verifier->expectSamples(static_cast<std::int64_t>(samplesLeft));
            pipe->put(head, headSize);
        }
        zolu::check(zolu::writeContainerStart(&stream));
        zolu::check(zolu::writeBytes(&stream, head, static_cast<std::int64_t>(headSize)));
        // This returns no status of its own; a failure shows in stream.status, read next.
        zolu::writeRestLength(&stream, static_cast<std::uint32_t>(rest));
        zolu::check(stream.status);
        encoder.emplace(coders, &stream, plan, checkpoints, how.planners, how.effort);
    }

    // May be called repeatedly with pieces of any size. Too large a count is refused before
    // anything is coded, but a bad value in a later run leaves the earlier runs coded and counted.
    void write(const std::int32_t* samples, std::size_t count) {
        if (count > samplesLeft) {
            refuse(ZOLU_ERROR_ARGUMENT, "more samples than the data chunk declares");
        }
        const bool bytes = zolu::byteSamples(plan.format);
        // Room for a full run at two bytes a sample, the wider of the two forms.
        std::uint8_t wav[2 * kRun];
        for (std::size_t done = 0; done < count;) {
            // 10000 samples go as runs of 4096, 4096 and 1808.
            const auto n = static_cast<std::uint32_t>(std::min(kRun, count - done));
            // A value out of range would be coded, and its container judged damaged.
            if (!zolu::storeSamples(samples + done, n, bytes, wav)) {
                refuse(ZOLU_ERROR_ARGUMENT, "a sample lies outside the range of its width");
            }
            if (pipe) pipe->put(wav, bytes ? n : 2 * std::size_t{n});
            encoder->samples(samples + done, n);
            done += n;
            samplesLeft -= n;
        }
    }

    // Reached from both writeTail and finish, so a repeat does nothing and a caller without a tail
    // need not end the samples itself.
    void endSamples() {
        if (samplesEnded) return;
        if (samplesLeft > 0) refuse(ZOLU_ERROR_ARGUMENT, "samples are still to come");
        encoder->endSamples();
        samplesEnded = true;
    }

    // Even an empty call ends the samples, and so fails while some are missing. The tail may come
    // in several pieces.
    void writeTail(const std::uint8_t* bytes, std::size_t count) {
        if (count > tailLeft) refuse(ZOLU_ERROR_ARGUMENT, "more tail bytes than announced");
        endSamples();
        if (pipe) pipe->put(bytes, count);
        for (std::size_t i = 0; i < count; ++i) encoder->trailingByte(bytes[i]);
        tailLeft -= count;
    }

    void finish() {
        if (finished) return;
        endSamples();
        if (tailLeft > 0) refuse(ZOLU_ERROR_ARGUMENT, "tail bytes are still to come");
        encoder->finish();
        zolu::writeEndWord(&stream);
        zolu::check(stream.status);
        zolu::check(zolu::flush(&stream));
        // Marks the end of the WAV; a check still waiting for bytes could otherwise keep the next
        // step from returning.
        if (pipe) pipe->close();
        std::string why;
        if (verifier && !verifier->finish(&why)) {
            refuse(ZOLU_ERROR_CHECK,
                   "the container written does not give the WAV back (" + why + ")");
        }
        // Reached only when the check, if any, has passed; a refusal above leaves the writer
        // unfinished.
        zolu::check(zolu::close(&stream));
        finished = true;
    }
};

namespace {

template <class Body>
zolu_status onWriter(zolu_writer* writer, Body&& body) {
    return zolu::lib::onObject(writer, std::forward<Body>(body));
}

}  // namespace

extern "C" {

zolu_status zolu_writer_open(zolu_writer** out, const void* header, size_t header_size,
                             uint64_t tail_size, zolu_write_fn write, void* user,
                             const zolu_compress_options* options) {
    if (out == nullptr) return ZOLU_ERROR_ARGUMENT;
    *out = nullptr;
    if (header == nullptr || write == nullptr) return ZOLU_ERROR_ARGUMENT;
    std::unique_ptr<zolu_writer> writer(new (std::nothrow) zolu_writer);
    if (!writer) return ZOLU_ERROR_MEMORY;
    const zolu_status status = onWriter(writer.get(), [&] {
        writer->open(static_cast<const std::uint8_t*>(header), header_size, tail_size, write, user,
                     options);
    });
    // The writer is freed here along with its message, and the caller's pointer stays null, so
    // there is nothing to close.
    if (status != ZOLU_OK) return status;
    *out = writer.release();
    return ZOLU_OK;
}

zolu_status zolu_writer_format(const zolu_writer* writer, zolu_format* format) {
    if (writer == nullptr || format == nullptr) return ZOLU_ERROR_ARGUMENT;
    format->channels = writer->header.format.channels;
    format->sample_rate = static_cast<unsigned>(writer->header.format.sampleRate);
    format->bits_per_sample = writer->header.format.bitsPerSample;
    // The planned total, not what is still to come. data_size below is the header's own figure and
    // may be odd for word data.
    format->samples = writer->plan.samples();
    format->header_size = static_cast<size_t>(writer->header.headerBytes);
    format->tail_size = writer->plan.trailingBytes();
    format->data_size = writer->header.dataSize;
    return ZOLU_OK;
}

zolu_status zolu_writer_write(zolu_writer* writer, const int32_t* samples, size_t count) {
    // A null pointer is accepted with a count of zero.
    if (samples == nullptr && count > 0) return ZOLU_ERROR_ARGUMENT;
    return onWriter(writer, [&] { writer->write(samples, count); });
}

zolu_status zolu_writer_write_tail(zolu_writer* writer, const void* bytes, size_t count) {
    if (bytes == nullptr && count > 0) return ZOLU_ERROR_ARGUMENT;
    return onWriter(writer,
                    [&] { writer->writeTail(static_cast<const std::uint8_t*>(bytes), count); });
}

zolu_status zolu_writer_finish(zolu_writer* writer) {
    return onWriter(writer, [&] { writer->finish(); });
}

const char* zolu_writer_message(const zolu_writer* writer) {
    // The text belongs to the writer and must not be used after zolu_writer_close.
    return writer == nullptr ? "" : writer->failure.message.c_str();
}

void zolu_writer_close(zolu_writer* writer) {
    // Null is allowed. Closing does not finish the container: its end word is written by finish
    // alone.
    delete writer;
}

// Writes exactly 44 bytes, so out must have room for them.
zolu_status zolu_wav_header(unsigned channels, unsigned sample_rate, unsigned bits_per_sample,
                            uint32_t data_size, void* out) {
    if (out == nullptr || (channels != 1 && channels != 2) || bits_per_sample == 0 ||
        bits_per_sample > 32 || sample_rate == 0 || sample_rate > 0x7FFFFFFFu) {
        return ZOLU_ERROR_ARGUMENT;
    }
    // The RIFF size counts everything after its own field: the header's 36 bytes and the
    // samples, the data chunk being the file's last.
    const std::uint64_t riffSize = 36 + std::uint64_t{data_size};
    // The largest data size that passes is 4294967259, which is 4294967295 less 36.
    if (riffSize > 0xFFFFFFFFu) return ZOLU_ERROR_ARGUMENT;
    // Sample widths round up to whole bytes: two channels of 12 bits take 2 * 2 = 4 bytes.
    const unsigned blockAlign = channels * ((bits_per_sample + 7) / 8);
    auto* p = static_cast<std::uint8_t*>(out);
    // Stores the low n bytes of v, least significant first, whatever the machine's byte order:
    // 44100 in four bytes becomes 44 AC 00 00 in hex.
    auto put = [&p](std::uint64_t v, int n) {
        for (int k = 0; k < n; ++k) *p++ = static_cast<std::uint8_t>(v >> (8 * k));
    };
    auto tag = [&p](const char* t) {
        for (int k = 0; k < 4; ++k) *p++ = static_cast<std::uint8_t>(t[k]);
    };
    tag("RIFF");
    put(riffSize, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(sample_rate, 4);
    // Bytes per second: 44100 frames of 4 bytes give 176400.
    put(std::uint64_t{sample_rate} * blockAlign, 4);
    put(blockAlign, 2);
    put(bits_per_sample, 2);
    tag("data");
    put(data_size, 4);
    return ZOLU_OK;
}

}  // extern "C"
