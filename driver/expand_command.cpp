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

namespace zolu {
namespace {

class OutputSink : public WalkSink {
  public:
    explicit OutputSink(OutputFile& output) : output_(output) {}
    void write(const std::uint8_t* data, std::size_t count) override { output_.write(data, count); }

  private:
    OutputFile& output_;
};

// Takes the expanded bytes of a container that is only being tested.
class Discard : public ByteSink {
  public:
    void write(const std::uint8_t*, std::size_t) override {}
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

// Where the bytes of the container's coded words begin: behind the magic, the version and
// the copy of the WAV header, at restLength's word.
std::int64_t wordsStart(const WaveHeader& header) {
    return static_cast<std::int64_t>(sizeof kMagic) + 1 + header.headerBytes;
}

[[noreturn]] void reportDamage(const std::string& containerName, const WaveHeader& header,
                               const Damage& damage) {
    const std::int64_t at = wordsStart(header) + damage.bit / 8;
    if (platform().interactive()) platform().drawRow("");  // the progress row goes first
    inputError("ERROR: The container " + containerName + " is damaged near byte " +
               std::to_string(at) + ": " + damage.what + ".\n");
}

}  // namespace

void expandCommand(const std::string& source, const std::string* destination,
                   const ExpandOptions& options) {
    std::string containerName = findContainer(source);
    // A pipe's bytes are read as they come, to its end: it has no length and no volumes.
    const bool piped = streamSource(containerName);
    const std::optional<FileTime> containerTime =
        piped ? std::nullopt : modificationTime(containerName);
    ArchiveStream stream;
    check(piped ? openStreaming(&stream, openSource(containerName), sourceLabel(containerName))
                : open(&stream, containerName));
    checkMagicAndVersion(&stream);

    std::string outputName;
    bool toStandardOutput = false;
    OutputFile output;
    if (options.write) {
        outputName = expandTarget(source, destination);
        toStandardOutput = isStandardStream(outputName);
        if (!toStandardOutput) requireUsableOutput(containerName, outputName);
        if (!output.open(outputName)) refuseDirectory(outputName);
    }

    ContainerSource from(&stream);
    OutputSink into(output);
    WaveHeader header;
    requireData(walkChunks(from, options.write ? &into : nullptr, &header),
                sourceLabel(containerName));
    requireCodableFormat(header.format, sourceLabel(containerName));
    platform().writeOut(samplingLine(header.format));

    std::uint32_t restLength = readRestLength(&stream);
    check(stream.status);
    PayloadCoders coders;
    PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
    ExpandWay way;
    way.testing = !options.write;
    const bool keep = options.write && options.keepDamaged;
    way.throughDamage = keep;
    Discard discard;
    ByteSink& sink = options.write ? static_cast<ByteSink&>(output) : discard;
    try {
        expandPayload(coders, &stream, sink, plan,
                      options.write ? destinationLabel(outputName) : containerName, way);
    } catch (const Damage& damage) {
        if (keep) output.commit();
        reportDamage(sourceLabel(containerName), header, damage);
    } catch (const ProcessExit& failure) {
        // A failure to write the output would only repeat itself.
        if (keep && failure.status != kErrWrite) output.commit();
        throw;
    }
    check(close(&stream));
    if (options.write) {
        output.commit();
        if (!toStandardOutput) giveTime(outputName, containerTime);
    } else {
        platform().writeOut("The container " + sourceLabel(containerName) + " is whole.\n");
    }
}

}  // namespace zolu
