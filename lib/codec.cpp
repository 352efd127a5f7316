/*
 * Turns a whole WAV in memory into a container and a container back into a WAV, driving the chunk
 * walk, the header functions and the payload coder in the order the container's layout needs.
 * Start, WAV header copy, rest length and payload pass through one ArchiveStream in both
 * directions, so reading and writing must keep the same order of steps. An expansion may be
 * preceded by trial expansions on freshly opened copies of the container, which settle how its
 * header is read. Failures leave as exceptions.
 */
#include "lib/codec.h"

#include <algorithm>
#include <string>
#include <vector>

#include "driver/checked.h"
#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/threads.h"
#include "driver/walk_ends.h"

namespace zolu::lib {
namespace {

// A compression uses at most this many threads, as the command does.
constexpr std::int32_t kMostThreads = 64;

// The expanded WAV on its way to a file: the walk hands over its header in small pieces,
// which go out with the samples in large ones.
class OutputBuffer : public WalkSink, public ByteSink {
  public:
    // Reserved in full at once: write drains before an insert would pass kSize, so the vector does
    // not grow later.
    explicit OutputBuffer(File& out) : out_(out) { bytes_.reserve(kSize); }
    void write(const std::uint8_t* data, std::size_t count) override {
        // Held bytes must go out before a long piece does, or the file would get them out of
        // order. With 65000 bytes held, a piece of 600 would make 65600, over 65536, so the buffer
        // is drained and the piece starts it afresh; a piece of 5000 drains it at any fill and is
        // then written directly.
        if (bytes_.size() + count > kSize || count >= kPassOn) drain();
        if (count >= kPassOn) {
            put(data, count);
        } else {
            bytes_.insert(bytes_.end(), data, data + count);
        }
    }
    // Has to be called after the last write as well, since destroying the buffer writes nothing.
    void drain() {
        put(bytes_.data(), bytes_.size());
        bytes_.clear();
    }

  private:
    static constexpr std::size_t kSize = 1 << 16;
    // Pieces this long (the payload's runs) go out as they come, without a copy.
    static constexpr std::size_t kPassOn = 1 << 12;
    void put(const std::uint8_t* data, std::size_t count) {
        if (count == 0) return;
        // A short write is not retried but counts as a failure.
        if (out_.write(data, count) != static_cast<std::int64_t>(count)) {
            setErrorText(0, "WAV output");
            raiseError(kErrWrite);
        }
    }
    File& out_;
    std::vector<std::uint8_t> bytes_;
};

// Samples and the bytes trailing them: a WAV of 1044 bytes with 44 header bytes leaves 1000.
std::int64_t restOf(std::size_t size, const WaveHeader& header) {
    return static_cast<std::int64_t>(size) - header.headerBytes;
}

}  // namespace

Compression compressionOf(const zolu_compress_options* options) {
    // Zeroed options are the defaults: no check, effort 0 and, after the clamp below, one thread.
    zolu_compress_options o{};
    if (options != nullptr) o = *options;
    if ((o.flags & ~ZOLU_CHECK) != 0) refuse(ZOLU_ERROR_ARGUMENT, "unknown compression flags");
    if (o.threads < 0) refuse(ZOLU_ERROR_ARGUMENT, "a negative thread count");
    if (o.effort < 0 || o.effort > 2) refuse(ZOLU_ERROR_ARGUMENT, "an effort other than 0, 1 or 2");
    Compression how;
    how.checked = (o.flags & ZOLU_CHECK) != 0;
    // A count of 0 becomes 1 and 200 becomes 64; negative counts were refused above. The split
    // depends on the check, which takes its workers from the same count.
    const ThreadSplit split =
        splitThreads(std::clamp<std::int32_t>(o.threads, 1, kMostThreads), how.checked);
    how.planners = split.planners;
    how.effort = o.effort;
    how.check.workers = split.checkWorkers;
    return how;
}

ContainerHead readHead(ArchiveStream* stream, WalkSink* sink, const HeaderReading& reading) {
    std::uint8_t version = 0;
    // The refusing cases need no break, as refuse does not return.
    switch (readContainerStart(stream, &version)) {
        case ContainerStart::kNotContainer:
            refuse(ZOLU_ERROR_NOT_CONTAINER, "the bytes are not a container");
        case ContainerStart::kOtherVersion:
            refuse(ZOLU_ERROR_VERSION, "the container is of another version");
        case ContainerStart::kContainer:
            break;
    }
    ContainerHead head;
    ContainerSource from(stream);
    // Any end but the data chunk is damage here, whereas requireCodable blames the source for the
    // same results.
    if (walkChunks(from, sink, &head.header, reading.pads) != WalkEnd::kData) {
        refuse(ZOLU_ERROR_DAMAGED, "the container's copy of the WAV header is not one");
    }
    // A compression refuses such a WAV, so its container is not one it wrote.
    if (!codableFormat(head.header.format)) {
        refuse(ZOLU_ERROR_DAMAGED, "the container's WAV header has " +
                                       std::to_string(head.header.format.channels) + " channels");
    }
    head.wordsStart = wordsStart(head.header);
    const std::uint32_t restLength = readRestLength(stream);
    // readRestLength returns just the number, so a failed read has to be looked for in the
    // stream's status before planFor builds on the length.
    check(stream->status);
    head.plan = planFor(head.header, restLength, reading.sizes);
    return head;
}

namespace {

// Whether the container expands whole under `reading`, found out quietly (no volume is
// asked for); notes in `tried` what its header says of the other readings.
bool expandsWhole(const Reopen& reopen, const HeaderReading& reading, ReadingTry* tried) {
    std::string ignored;
    ErrorCapture quiet(&ignored);
    try {
        ArchiveStream stream;
        check(openStreaming(&stream, reopen(), kContainerLabel));
        stream.probing = true;
        const ContainerHead head = readHead(&stream, nullptr, reading);
        // Both flags are noted before the payload is expanded, so they outlast a trial that fails
        // there. otherWalks is added to what the caller already found, otherSizes replaced.
        tried->otherWalks = tried->otherWalks || head.header.otherWalks;
        tried->otherSizes = otherSizes(head.plan);
        PayloadCoders coders;
        DiscardSink drop;
        ExpandWay way;
        way.quiet = true;
        expandPayload(coders, &stream, drop, head.plan, kContainerLabel, way);
        return true;
    } catch (const Refusal&) {
    } catch (const Damage&) {
    } catch (const ProcessExit&) {
    }
    // Reached when one of the three failures above ended the trial. Others, such as
    // std::bad_alloc, say nothing about the reading and go on to end the call.
    return false;
}

}  // namespace

HeaderReading chooseReading(const Reopen& reopen) {
    if (!reopen) return {};
    HeaderReading chosen;
    expandByReadings([&](const HeaderReading& reading, TryMode mode) {
        ReadingTry tried;
        if (mode == TryMode::kFinal) {
            chosen = reading;  // the caller expands it, product and failures its own
            return tried;
        }
        if (mode == TryMode::kFirst) {
            // The first try looks at the header alone. When no other rule would read it
            // differently, the container is spared a whole trial expansion.
            const HeaderLook look = lookAtHeader(
                [&](ArchiveStream* stream) {
                    return openStreaming(stream, reopen(), kContainerLabel) == 0;
                },
                true);
            tried.otherWalks = look.otherWalks;
            tried.otherSizes = look.otherSizes;
            if (!tried.otherWalks && !tried.otherSizes) return tried;
        }
        tried.quiet = true;
        tried.failed = !expandsWhole(reopen, reading, &tried);
        return tried;
    });
    return chosen;
}

// compressWav calls this before it creates its stream, so a refused WAV puts nothing into the
// output.
WaveHeader requireCodable(const std::uint8_t* wav, std::size_t size) {
    FileReader input(std::make_unique<MemorySource>(wav, size), kSourceLabel);
    ReaderSource from(input);
    WaveHeader header;
    switch (walkChunks(from, nullptr, &header)) {
        case WalkEnd::kNotRiff:
            refuse(ZOLU_ERROR_NOT_WAV, "the source does not begin with RIFF");
        case WalkEnd::kTruncated:
            refuse(ZOLU_ERROR_WAV_TRUNCATED, "the source ends before its data chunk");
        case WalkEnd::kData:
            break;
    }
    if (!codableFormat(header.format)) {
        refuse(ZOLU_ERROR_UNSUPPORTED, "the source has " + std::to_string(header.format.channels) +
                                           " channels; only mono and stereo can be coded");
    }
    // compressWav narrows this length to 32 bits without a further test and relies on the refusal
    // here.
    if (!restLengthFits(restOf(size, header))) {
        refuse(ZOLU_ERROR_UNSUPPORTED,
               "more than 4294967295 bytes follow the source's data chunk header");
    }
    return header;
}

void compressWav(const std::uint8_t* wav, std::size_t size, std::unique_ptr<File> out,
                 const Compression& how) {
    const WaveHeader header = requireCodable(wav, size);
    ArchiveStream stream;
    check(createStreaming(&stream, std::move(out), kContainerLabel));
    // Declared after the stream so that it is gone before the stream is.
    std::unique_ptr<ContainerCheck> verifier;
    CheckpointSink* checkpoints = nullptr;
    if (how.checked) {
        // The check reads the source through a file of its own, so the bytes at `wav` must stay
        // unchanged for the whole call.
        verifier = std::make_unique<ContainerCheck>(std::make_unique<MemorySource>(wav, size),
                                                    kSourceLabel, kContainerLabel, how.check);
        // Set before the first byte is written, so that the check sees the container from its
        // start.
        stream.tee = verifier.get();
        checkpoints = verifier->checkpoints();
    }
    check(writeContainerStart(&stream));
    FileReader input(std::make_unique<MemorySource>(wav, size), kSourceLabel);
    ReaderSource from(input);
    // The walk below is run for its writes: `into` copies the WAV header to the container, and
    // `input` is left at the first sample for compressPayload.
    StreamSink into(&stream);
    WaveHeader walked;
    walkChunks(from, &into, &walked);  // the bytes walked above: the same walk again
    const auto restLength = static_cast<std::uint32_t>(restOf(size, header));
    writeRestLength(&stream, restLength);
    check(stream.status);
    PayloadCoders coders;
    const PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
    if (verifier) verifier->expectSamples(plan.samples());
    compressPayload(coders, &stream, input, plan, kSourceLabel, checkpoints, how.planners, true,
                    how.effort);
    writeEndWord(&stream);
    check(stream.status);
    // Write failures are raised before the check gives its verdict, so they are not reported as
    // ZOLU_ERROR_CHECK.
    check(flush(&stream));
    std::string why;
    // By now container bytes may have reached `out`, so a caller told ZOLU_ERROR_CHECK has to
    // discard them.
    if (verifier && !verifier->finish(&why)) {
        refuse(ZOLU_ERROR_CHECK,
               "the container written does not give the source back (" + why + ")");
    }
    check(close(&stream));
}

void expandContainer(std::unique_ptr<File> in, const Reopen& reopen, File& out,
                     CallContext* context) {
    // Trials run on files from `reopen`, which leaves `in` unread for the real pass.
    const HeaderReading reading = chooseReading(reopen);
    ArchiveStream stream;
    check(openStreaming(&stream, std::move(in), kContainerLabel));
    OutputBuffer output(out);
    const ContainerHead head = readHead(&stream, &output, reading);
    // Known once readHead returns, so damage in the header is reported without a position. With 60
    // here, damage at bit 80 is reported near byte 70.
    context->wordsStart = head.wordsStart;
    PayloadCoders coders;
    ExpandWay way;
    way.quiet = true;
    expandPayload(coders, &stream, output, head.plan, kContainerLabel, way);
    // Header and samples share this buffer, and its last part goes out here. An expansion that
    // fails earlier may have written some of the WAV already.
    output.drain();
    check(close(&stream));
}

}  // namespace zolu::lib
