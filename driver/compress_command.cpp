// The compress command: WAV file in, container out.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "driver/checked.h"
#include "driver/commands.h"
#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/names.h"
#include "driver/payload.h"
#include "driver/threads.h"
#include "driver/verify.h"

namespace zolu {
namespace {

class ReaderSource : public WalkSource {
  public:
    explicit ReaderSource(FileReader& reader) : reader_(reader) {}
    std::size_t read(std::uint8_t* dest, std::size_t count) override {
        return reader_.read(dest, count);
    }

  private:
    FileReader& reader_;
};

class StreamSink : public WalkSink {
  public:
    explicit StreamSink(ArchiveStream* stream) : stream_(stream) {}
    void write(const std::uint8_t* data, std::size_t count) override {
        check(writeBytes(stream_, data, static_cast<std::int64_t>(count)));
    }

  private:
    ArchiveStream* stream_;
};

FileReader openInput(const std::string& source) {
    std::unique_ptr<File> file = platform().openRead(source);
    if (!file) inputError("ERROR: Unable to open input file " + source + ".\n");
    return FileReader(std::move(file), source);
}

// restLength of a WAV file whose walk took `header`; refuses a file whose rest does
// not fit the 32-bit field.
std::uint32_t restLengthOf(std::int64_t fileLength, const WaveHeader& header,
                           const std::string& source) {
    std::int64_t rest = fileLength - header.headerBytes;
    if (rest < 0 || rest > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        inputError("ERROR: File " + source + " is too large: more than 4294967295 bytes follow " +
                   "its data chunk header.\n");
    }
    return static_cast<std::uint32_t>(rest);
}

// Walks the input once without writing anything, so that a file that cannot be
// coded is refused before a temporary file exists.
void checkInput(const std::string& source) {
    FileReader input = openInput(source);
    ReaderSource from(input);
    WaveHeader header;
    requireData(walkChunks(from, nullptr, &header), source);
    requireCodableFormat(header.format, source);
    restLengthOf(input.length(), header, source);
}

// The check, with its reader and workers started; a reader that cannot be started ends
// the command (the temporary file goes with the stream).
std::unique_ptr<ContainerCheck> startCheck(const std::string& source,
                                           const std::string& containerName,
                                           const CheckOptions& options) {
    std::unique_ptr<File> again = platform().openRead(source);
    if (!again) inputError("ERROR: Unable to open input file " + source + ".\n");
    try {
        return std::make_unique<ContainerCheck>(std::move(again), source, containerName, options);
    } catch (const std::system_error&) {
        inputError("ERROR: Unable to start a thread to check the container for " + source +
                   "; nothing was kept.\n");
    }
}

}  // namespace

CompressOptions compressOptions(const Settings& settings) {
    CompressOptions options;
    options.checked = settings.verify;
    const ThreadSplit split = splitThreads(settings.threads, settings.verify);
    options.planners = split.planners;
    options.check.workers = split.checkWorkers;
    return options;
}

void compressCommand(const std::string& source, const std::string* destination,
                     const CompressOptions& options) {
    checkInput(source);
    std::string containerName = compressTarget(source, destination);
    requireUsableOutput(source, containerName);
    FileReader input = openInput(source);
    const std::optional<FileTime> sourceTime = modificationTime(source);
    std::int64_t fileLength = input.length();

    ArchiveStream stream;
    const int created = create(&stream, containerName);
    if (created == kErrOpen) refuseDirectory(containerName);
    check(created);
    // Declared after the stream so that it is gone before the stream is.
    std::unique_ptr<ContainerCheck> verifier;
    CheckpointSink* checkpoints = nullptr;
    if (options.checked) {
        verifier = startCheck(source, containerName, options.check);
        stream.tee = verifier.get();
        checkpoints = verifier->checkpoints();
        if (options.between) options.between(*verifier, &stream.tee, &checkpoints);
    }
    check(writeBytes(&stream, kMagic, sizeof kMagic));
    check(writeBytes(&stream, &kVersionChar, 1));

    // The same walk again, this time into the container. The input could have
    // changed since the first look, so its findings are checked once more.
    ReaderSource from(input);
    StreamSink into(&stream);
    WaveHeader header;
    requireData(walkChunks(from, &into, &header), source);
    requireCodableFormat(header.format, source);
    std::uint32_t restLength = restLengthOf(fileLength, header, source);
    platform().writeOut(samplingLine(header.format));

    writeRestLength(&stream, restLength);
    check(stream.status);
    PayloadCoders coders;
    PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
    if (verifier) {
        const std::uint32_t sampleSize = header.format.bitsPerSample == 8 ? 1 : 2;
        verifier->expectSamples(plan.sampleBytes / sampleSize);
    }
    compressPayload(coders, &stream, input, plan, source, checkpoints, options.planners);

    writeEndWord(&stream);
    check(stream.status);
    check(flush(&stream));
    std::string why;
    const bool givesBack = !verifier || verifier->finish(&why);
    // A source that grew or shrank meanwhile is to blame for a check that failed, and
    // leaves a container of something that is no longer the file even when it passed.
    if (input.length() != fileLength) {
        inputError("ERROR: File " + source +
                   " changed while it was being compressed; nothing was kept.\n");
    }
    if (!givesBack) {
        inputError("ERROR: The container written for " + source + " does not give it back (" + why +
                   "); nothing was kept.\n");
    }
    platform().writeOut(
        statisticsLine(header.dataSize, stream.codedBytes, header.format.bitsPerSample));
    check(close(&stream));
    // A container spread over volumes keeps their own times: the first volume's name
    // may by now be on a medium that is no longer there.
    if (stream.volume == 0) giveTime(containerName, sourceTime);
}

}  // namespace zolu
