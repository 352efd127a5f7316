// The expand and test commands: a container in, its WAV file out (or, testing, only
// whether the container is whole).
#include <cstdint>
#include <cstdio>
#include <optional>

#include "driver/checked.h"
#include "driver/commands.h"
#include "driver/container.h"
#include "driver/file_io.h"
#include "driver/names.h"
#include "driver/payload.h"
#include "driver/readings.h"
#include "driver/spool.h"

namespace zolu {
namespace {

class OutputSink : public WalkSink {
  public:
    explicit OutputSink(OutputFile& output) : output_(output) {}
    void write(const std::uint8_t* data, std::size_t count) override { output_.write(data, count); }

  private:
    OutputFile& output_;
};

// Refuses anything but a container of the version this program writes.
void checkMagicAndVersion(ArchiveStream* stream) {
    std::uint8_t version = 0;
    const ContainerStart start = readContainerStart(stream, &version);
    if (start == ContainerStart::kNotContainer) {
        inputError("This file is not an braxo audio format file.\n");
    }
    if (start == ContainerStart::kOtherVersion) {
        // The remainder takes the sign of the dividend, as C's % does.
        int asked = (static_cast<int>(version) - '0') % 100;
        char text[64];
        std::snprintf(text, sizeof text, "Cannot read file. Requires version 1.%02d.\n", asked);
        inputError(text);
    }
}

[[noreturn]] void reportDamage(const std::string& containerName, const WaveHeader& header,
                               const Damage& damage) {
    const std::int64_t at = wordsStart(header) + damage.bit / 8;
    if (platform().interactive()) platform().drawRow("");  // the progress row goes first
    inputError("ERROR: The container " + containerName + " is damaged near byte " +
               std::to_string(at) + ": " + damage.what + ".\n");
}

// How much of a pipe is kept for a look at the header it starts with: a header longer
// than this is read today's way only.
constexpr std::size_t kPipeLookLimit = std::size_t{16} << 20;

// One run of `zolu e` or `zolu t`: the container read under each reading it is tried by.
class Expansion {
  public:
    Expansion(const std::string& source, const std::string* destination,
              const ExpandOptions& options)
        : source_(source),
          destination_(destination),
          options_(options),
          containerName_(findContainer(source)),
          label_(sourceLabel(containerName_)),
          piped_(streamSource(containerName_)) {}

    void run() {
        const std::optional<FileTime> containerTime =
            piped_ ? std::nullopt : modificationTime(containerName_);
        const std::optional<std::uint32_t> containerBits =
            piped_ ? std::nullopt : permissionsOf(containerName_);
        if (piped_) preparePipe();
        const ReadingTry found = expandByReadings(
            [this](const HeaderReading& reading, TryMode mode) { return attempt(reading, mode); });
        const std::string note = noteLine(label_, found.notes);
        if (options_.write) {
            output_.commit();
            if (!toStandardOutput_) {
                giveTime(outputName_, containerTime);
                givePermissions(outputName_, containerBits);
            }
        }
        if (!note.empty()) platform().writeErr(note);
        if (!options_.write) {
            const std::string said = joinedNotes(found.notes);
            platform().writeOut("The container " + label_ + " is whole" +
                                (said.empty() ? std::string() : " (" + said + ")") + ".\n");
        }
    }

  private:
    // Opens the container from its start: the kept copy of a pipe, the pipe itself (once),
    // or the file. Returns 0 or the error code.
    int openFromStart(ArchiveStream* stream) {
        if (spooled_) return openStreaming(stream, platform().openRead(spool_.name()), label_);
        if (piped_) return openStreaming(stream, std::move(pipe_), label_);
        return open(stream, containerName_);
    }

    // Opens the container, from its start, and checks that it is one.
    void openContainer(ArchiveStream* stream) {
        check(openFromStart(stream));
        checkMagicAndVersion(stream);
    }

    // Whether the container can be read again from its start.
    bool rereadable() const { return !piped_ || spooled_; }

    // A pipe is read once. The header it starts with is looked at from bytes that are kept
    // and read again; a header that reads otherwise under another rule has the whole
    // container kept in a temporary file, to be read as often as the readings need.
    void preparePipe() {
        std::unique_ptr<File> in = openSource(containerName_);
        if (!in) {
            ArchiveStream failed;
            check(openStreaming(&failed, nullptr, label_));
            return;
        }
        pipe_ = std::make_unique<ReplayFile>(std::move(in), kPipeLookLimit);
        bool looked = false;  // a pipe is looked at once
        const HeaderLook look = zolu::lookAtHeader(
            [this, &looked](ArchiveStream* stream) {
                if (looked) return false;
                looked = true;
                return openStreaming(stream, std::make_unique<BorrowedFile>(*pipe_), label_) == 0;
            },
            false);
        pipe_->replay();
        if ((look.otherWalks || look.otherSizes) && !pipe_->limited()) {
            const std::string beside = options_.write ? expandTarget(source_, destination_) : "-";
            spool_.fill(*pipe_, label_, beside, options_.temporaryFolder);
            spooled_ = true;
            pipe_.reset();
        }
    }

    // The output, created once the container is known to be one.
    void openOutput() {
        if (outputOpen_ || !options_.write) return;
        outputName_ = expandTarget(source_, destination_);
        toStandardOutput_ = isStandardOutput(outputName_);
        bool through = false;  // a FIFO or a device, written into as standard output is
        if (!toStandardOutput_) {
            through = requireUsableOutput(containerName_, outputName_, Product::kWav);
        } else if (!piped_) {
            requireOutputIsNotInput(containerName_);
        }
        if (through) {
            if (!output_.openThrough(outputName_)) {
                inputError("ERROR: Unable to open output file " + outputName_ + ".\n");
            }
            toStandardOutput_ = true;  // nothing to rename, time or give bits to
        } else if (!output_.open(outputName_)) {
            refuseDirectory(outputName_);
        }
        outputOpen_ = true;
    }

    // What a look at the header alone tells of the readings it has.
    void lookAtHeader(ReadingTry* tried) {
        const HeaderLook look = zolu::lookAtHeader(
            [this](ArchiveStream* stream) { return openFromStart(stream) == 0; }, true);
        tried->otherWalks = look.otherWalks;
        tried->otherSizes = look.otherSizes;
    }

    ReadingTry attempt(const HeaderReading& reading, TryMode mode) {
        ReadingTry tried;
        if (mode == TryMode::kFirst && rereadable()) lookAtHeader(&tried);
        tried.quiet = runsQuietly(mode, tried.otherWalks || tried.otherSizes, rereadable());
        ArchiveStream stream;
        openContainer(&stream);
        openOutput();
        stream.probing = tried.quiet;
        // A test has no product: whatever it finds is as good as kept.
        tried.writes = options_.write && (!tried.quiet || output_.retractable());
        tried.kept = tried.writes || !options_.write;
        if (tried.writes && wrote_ && !output_.restart()) refuseDirectory(outputName_);
        wrote_ = wrote_ || tried.writes;
        if (!tried.quiet) {
            run(&stream, reading, tried);
            return tried;
        }
        std::string ignored;
        ErrorCapture quiet(&ignored);
        try {
            run(&stream, reading, tried);
        } catch (const Damage&) {
            tried.failed = true;
        } catch (const ProcessExit& failure) {
            // The output's own failures would only repeat themselves under another reading.
            if (failure.status == kErrWrite) {
                reportCaptured(ignored);
                throw;
            }
            tried.failed = true;
        }
        return tried;
    }

    // The expansion under `reading`, from the header's walk to the end of the container.
    void run(ArchiveStream* stream, const HeaderReading& reading, ReadingTry& tried) {
        ContainerSource from(stream);
        OutputSink into(output_);
        WaveHeader header;
        const WalkEnd walked =
            walkChunks(from, tried.writes ? &into : nullptr, &header, reading.pads);
        if (tried.quiet && (walked != WalkEnd::kData || !codableFormat(header.format))) {
            tried.walked = false;
            return;
        }
        requireData(walked, label_);
        requireCodableFormat(header.format, label_);
        if (!tried.quiet && options_.formatLine) platform().writeOut(samplingLine(header.format));

        const std::uint32_t restLength = readRestLength(stream);
        check(stream->status);
        const PayloadPlan plan = planFor(header, restLength, reading.sizes);
        tried.otherWalks = header.otherWalks;
        tried.otherSizes = otherSizes(plan);
        PayloadCoders coders;
        ExpandWay way;
        way.testing = !options_.write;
        const bool keepDamaged = tried.writes && !tried.quiet && options_.keepDamaged;
        way.throughDamage = keepDamaged;
        DiscardSink discard;
        ByteSink& sink = tried.writes ? static_cast<ByteSink&>(output_) : discard;
        ContainerEnd end;
        try {
            end =
                expandPayload(coders, stream, sink, plan,
                              options_.write ? destinationLabel(outputName_) : containerName_, way);
        } catch (const Damage& damage) {
            if (tried.quiet) throw;
            if (keepDamaged) output_.commit();
            reportDamage(label_, header, damage);
        } catch (const ProcessExit& failure) {
            // A failure to write the output would only repeat itself.
            if (keepDamaged && failure.status != kErrWrite) output_.commit();
            throw;
        }
        check(close(stream));
        if (tried.quiet && options_.formatLine) platform().writeOut(samplingLine(header.format));
        tried.notes = readingNotes(reading, plan);
        if (!end.regular()) tried.notes.push_back(endNote(end));
    }

    const std::string source_;
    const std::string* destination_;
    const ExpandOptions options_;
    const std::string containerName_;
    const std::string label_;
    // A pipe's bytes are read as they come, to its end: it has no length and no volumes,
    // and it is read again only from what was kept of it.
    const bool piped_;
    std::unique_ptr<ReplayFile> pipe_;  // until the first try takes it
    Spool spool_;
    bool spooled_ = false;
    std::string outputName_;
    bool toStandardOutput_ = false;
    bool outputOpen_ = false;
    bool wrote_ = false;  // a try's product went out, to be taken back before the next
    OutputFile output_;
};

}  // namespace

void expandCommand(const std::string& source, const std::string* destination,
                   const ExpandOptions& options) {
    Expansion(source, destination, options).run();
}

}  // namespace zolu
