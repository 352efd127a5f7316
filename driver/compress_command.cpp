// The compress command: WAV file in, container out.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "driver/checked.h"
#include "driver/commands.h"
#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/names.h"
#include "driver/payload.h"
#include "driver/spool.h"
#include "driver/threads.h"
#include "driver/verify.h"
#include "driver/walk_ends.h"
#include "stream/error.h"

namespace zolu {
namespace {

// A compression that does not get as far as closing its container undoes what its stream
// did to the files on the way out (abandon), and says what it could not undo: the
// volumes that were moved away meanwhile, and older files left under another name.
class UndoUnlessClosed {
  public:
    explicit UndoUnlessClosed(ArchiveStream* stream) : stream_(stream) {}
    UndoUnlessClosed(const UndoUnlessClosed&) = delete;
    UndoUnlessClosed& operator=(const UndoUnlessClosed&) = delete;
    ~UndoUnlessClosed() {
        const Leftovers left = abandon(stream_);
        std::string text;
        if (!left.removedFrom.empty()) text += removedElsewhereNote(left.removedFrom) + "\n";
        for (const std::string& volume : left.movedVolumes) {
            text += std::string(kMovedAwayNote[0]) + volume + std::string(kMovedAwayNote[1]);
        }
        for (const auto& [name, aside] : left.keptAside) {
            text += std::string(kKeptAsideNote[0]) + name + std::string(kKeptAsideNote[1]) + aside +
                    std::string(kKeptAsideNote[2]);
        }
        if (!text.empty()) platform().writeOut(text);
    }

  private:
    ArchiveStream* stream_;
};

// `path` is the file to read, `name` what messages call it.
FileReader openInput(const std::string& path, const std::string& name) {
    std::unique_ptr<File> file = platform().openRead(path);
    if (!file) inputError("ERROR: Unable to open input file " + name + ".\n");
    return FileReader(std::move(file), name);
}

// restLength of a WAV file whose walk took `header`; refuses a file whose rest does
// not fit the 32-bit field.
std::uint32_t restLengthOf(std::int64_t fileLength, const WaveHeader& header,
                           const std::string& source) {
    std::int64_t rest = fileLength - header.headerBytes;
    if (!restLengthFits(rest)) {
        inputError("ERROR: File " + source + " is too large: more than 4294967295 bytes follow " +
                   "its data chunk header.\n");
    }
    return static_cast<std::uint32_t>(rest);
}

// Walks the input once without writing anything, so that a file that cannot be
// coded is refused before a temporary file exists.
void checkInput(const std::string& path, const std::string& source) {
    FileReader input = openInput(path, source);
    ReaderSource from(input);
    WaveHeader header;
    requireData(walkChunks(from, nullptr, &header), source);
    requireCodableFormat(header.format, source);
    restLengthOf(input.length(), header, source);
}

// The check, with its reader and workers started; a reader that cannot be started ends
// the command (the temporary file goes with the stream).
std::unique_ptr<ContainerCheck> startCheck(const std::string& path, const std::string& source,
                                           const std::string& containerName,
                                           const CheckOptions& options) {
    std::unique_ptr<File> again = platform().openRead(path);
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
    options.temporaryFolder = settings.temporaryFolder;
    options.effort = settings.effort;
    const ThreadSplit split = splitThreads(settings.threads, settings.verify);
    options.planners = split.planners;
    options.check.workers = split.checkWorkers;
    return options;
}

void compressCommand(const std::string& source, const std::string* destination,
                     const CompressOptions& options) {
    const std::string containerName = compressTarget(source, destination);
    const bool toStandardOutput = isStandardOutput(containerName);
    // Standard input has no name to compare the output's with.
    const std::string sourceFile = isStandardStream(source) ? std::string() : source;
    bool through = false;  // a FIFO or a device, written into as standard output is
    if (!toStandardOutput) {
        through = requireUsableOutput(sourceFile, containerName, Product::kContainer);
    } else if (!sourceFile.empty()) {
        requireOutputIsNotInput(sourceFile);
    }
    const bool piped = streamSource(source);
    // The container's header needs the WAV's length before its samples, and the check
    // reads the source a second time.
    Spool spool;  // declared first: it goes last, once nothing reads it
    if (piped) {
        std::unique_ptr<File> from = openSource(source);
        if (!from) inputError("ERROR: Unable to open input file " + sourceLabel(source) + ".\n");
        if (!spool.fill(*from, sourceLabel(source), containerName, options.temporaryFolder,
                        "RIFF")) {
            requireData(WalkEnd::kNotRiff, sourceLabel(source));
        }
    }
    const std::string& path = piped ? spool.name() : source;
    const std::string name = sourceLabel(source);
    checkInput(path, name);
    FileReader input = openInput(path, name);
    const std::optional<FileTime> sourceTime = piped ? std::nullopt : modificationTime(source);
    const std::optional<std::uint32_t> sourceBits = piped ? std::nullopt : permissionsOf(source);
    std::int64_t fileLength = input.length();

    ArchiveStream stream;
    const UndoUnlessClosed undo(&stream);
    if (toStandardOutput) {
        check(
            createStreaming(&stream, platform().standardOutput(), destinationLabel(containerName)));
    } else if (through) {
        std::unique_ptr<File> out = platform().openWritesThrough(containerName);
        if (!out) inputError("ERROR: Unable to open output file " + containerName + ".\n");
        check(createStreaming(&stream, std::move(out), containerName));
    } else {
        const int created = create(&stream, containerName);
        if (created == kErrOpen) refuseDirectory(containerName);
        check(created);
    }
    // Declared after the stream so that it is gone before the stream is.
    std::unique_ptr<ContainerCheck> verifier;
    CheckpointSink* checkpoints = nullptr;
    if (options.checked) {
        verifier = startCheck(path, name, destinationLabel(containerName), options.check);
        stream.tee = verifier.get();
        checkpoints = verifier->checkpoints();
        if (options.between) options.between(*verifier, &stream.tee, &checkpoints);
    }
    check(writeContainerStart(&stream));

    // The same walk again, this time into the container. The input could have
    // changed since the first look, so its findings are checked once more.
    ReaderSource from(input);
    StreamSink into(&stream);
    WaveHeader header;
    requireData(walkChunks(from, &into, &header), name);
    requireCodableFormat(header.format, name);
    std::uint32_t restLength = restLengthOf(fileLength, header, name);
    platform().writeOut(samplingLine(header.format));
    // A size of 2^32 - 1 is what a writer into a pipe puts there, not knowing the length.
    if (header.dataSize > restLength && header.dataSize != 0xFFFFFFFFu) {
        // What is there is kept as it is; a WAV expanded from this container is the file.
        platform().writeErr("warning: " + name + " is cut short: its data chunk declares " +
                            std::to_string(header.dataSize) + " bytes, and " +
                            std::to_string(restLength) +
                            " follow its header; the container holds those.\n");
    }

    writeRestLength(&stream, restLength);
    check(stream.status);
    PayloadCoders coders;
    PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
    if (verifier) {
        verifier->expectSamples(plan.samples());
    }
    compressPayload(coders, &stream, input, plan, name, checkpoints, options.planners, false,
                    options.effort);

    writeEndWord(&stream);
    check(stream.status);
    check(flush(&stream));
    std::string why;
    const bool givesBack = !verifier || verifier->finish(&why);
    // A source that grew or shrank meanwhile is to blame for a check that failed, and
    // leaves a container of something that is no longer the file even when it passed.
    if (input.length() != fileLength) {
        inputError("ERROR: File " + name +
                   " changed while it was being compressed; nothing was kept.\n");
    }
    if (!givesBack) {
        inputError("ERROR: The container written for " + name + " does not give it back (" + why +
                   "); nothing was kept.\n");
    }
    platform().writeOut(
        // Of a data chunk that declares more than arrived (2^32 - 1 from a pipe), the
        // bytes that did.
        statisticsLine(std::min(header.dataSize, restLength), stream.codedBytes,
                       header.format.bitsPerSample));
    check(close(&stream));
    // A container spread over volumes keeps their own times: the first volume's name
    // may by now be on a medium that is no longer there.
    if (stream.volume == 0 && !toStandardOutput && !through) {
        giveTime(containerName, sourceTime);
        givePermissions(containerName, sourceBits);
    }
}

}  // namespace zolu
