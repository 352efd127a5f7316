// The expand command: container in, WAV file out.
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Refuses anything but a container of the version this program writes.
void checkMagicAndVersion(ArchiveStream* stream) {
    std::uint8_t head[4];
    check(readBytes(stream, head, sizeof head));
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) {
        inputError("This file is not an braxo audio format file.\n");
    }
    if (head[3] != static_cast<std::uint8_t>(kVersionChar)) {
        // The remainder takes the sign of the dividend, as C's % does.
        int asked = (static_cast<int>(head[3]) - '0') % 100;
        char text[64];
        std::snprintf(text, sizeof text, "Cannot read file. Requires version 1.%02d.\n", asked);
        inputError(text);
    }
}

}  // namespace

void expandCommand(const std::string& source, const std::string* destination) {
    std::string containerName = findContainer(source);
    // A pipe's bytes are read as they come, to its end: it has no length and no volumes.
    const bool piped = streamSource(containerName);
    const std::optional<FileTime> containerTime =
        piped ? std::nullopt : modificationTime(containerName);
    ArchiveStream stream;
    check(piped ? openStreaming(&stream, openSource(containerName), sourceLabel(containerName))
                : open(&stream, containerName));
    checkMagicAndVersion(&stream);

    std::string outputName = expandTarget(source, destination);
    const bool toStandardOutput = isStandardStream(outputName);
    if (!toStandardOutput) requireUsableOutput(containerName, outputName);
    OutputFile output;
    if (!output.open(outputName)) refuseDirectory(outputName);

    ContainerSource from(&stream);
    OutputSink into(output);
    WaveHeader header;
    requireData(walkChunks(from, &into, &header), sourceLabel(containerName));
    requireCodableFormat(header.format, sourceLabel(containerName));
    platform().writeOut(samplingLine(header.format));

    std::uint32_t restLength = readRestLength(&stream);
    check(stream.status);
    PayloadCoders coders;
    PayloadPlan plan = planPayload(header.format, header.dataSize, restLength);
    expandPayload(coders, &stream, output, plan, destinationLabel(outputName));

    check(close(&stream));
    output.commit();
    if (!toStandardOutput) giveTime(outputName, containerTime);
}

}  // namespace zolu
