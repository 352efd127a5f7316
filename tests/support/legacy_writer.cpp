/*
 * Encodes a WAV held in a string into a container on an in-memory platform and returns the
 * container's bytes. The chunk walk goes first and yields the header from which the payload is
 * planned; samples, trailing bytes and the end word then follow on the same stream, in that order.
 * The caller's way sets the walk's pads, the plan's sizes and the byte that stands in once the WAV
 * runs out.
 */
#include "support/legacy_writer.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "driver/checked.h"
#include "driver/container.h"
#include "driver/walk_ends.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

// Keeps a reference, so the string must outlive the walk. A read near the end comes back short,
// and at the end it returns 0.
class StringWalk : public WalkSource {
  public:
    explicit StringWalk(const std::string& bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* dest, std::size_t count) override {
        const std::size_t n = std::min(count, bytes_.size() - at_);
        std::copy_n(bytes_.data() + at_, n, dest);
        at_ += n;
        return n;
    }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string legacyContainer(const std::string& wav, const LegacyWay& way) {
    ScopedMemoryPlatform p;
    std::string result;
    {
        ArchiveStream stream;
        check(create(&stream, "legacy.zol"));
        check(writeContainerStart(&stream));
        StringWalk from(wav);
        StreamSink into(&stream);
        WaveHeader header;
        if (walkChunks(from, &into, &header, way.pads) != WalkEnd::kData) {
            throw std::invalid_argument("the WAV has no data chunk under this walk");
        }
        // Counted from the real length, not from the header's dataSize: 50 bytes with a 44-byte
        // header give 6.
        const auto restLength = static_cast<std::uint32_t>(wav.size() - header.headerBytes);
        writeRestLength(&stream, restLength);
        const PayloadPlan plan = planPayload(header.format, header.dataSize, restLength, way.sizes);
        // The file read in order from the first sample byte.
        std::size_t at = static_cast<std::size_t>(header.headerBytes);
        // Starts again at headerBytes, independent of how far the walk has read.
        auto next = [&]() -> std::uint8_t {
            const std::uint8_t b =
                at < wav.size() ? static_cast<std::uint8_t>(wav[at]) : way.pastTheEnd;
            ++at;
            return b;
        };
        PayloadCoders coders;
        PayloadEncoder encoder(coders, &stream, plan);
        const bool bytes = byteSamples(plan.format);
        std::vector<std::int32_t> run;
        for (std::uint32_t i = 0; i < plan.codedSamples; ++i) {
            if (bytes) {
                run.push_back(std::int32_t{next()} - 128);
            } else {
                // Fetched in its own statement because the operands of | have no fixed order; 0xFE
                // then 0xFF gives -2.
                const std::uint8_t low = next();
                run.push_back(
                    static_cast<std::int16_t>(static_cast<std::uint16_t>(low | next() << 8)));
            }
            // The last run may be shorter: 5000 samples go out as 4096 and 904.
            if (run.size() == 4096 || i + 1 == plan.codedSamples) {
                encoder.samples(run.data(), static_cast<std::uint32_t>(run.size()));
                run.clear();
            }
        }
        encoder.endSamples();
        for (std::uint64_t i = 0; i < plan.codedBytes; ++i) encoder.trailingByte(next());
        encoder.finish();
        writeEndWord(&stream);
        check(flush(&stream));
        check(close(&stream));
    }
    return fromBytes(p.mem.get("legacy.zol"));
}

}  // namespace zolu::testing
