/*
 * Settles which pad rule and size rule a container's header is to be read by. A header walk tells
 * whether another rule would give different chunks or sizes, and the expansion goes through the
 * candidate readings in a fixed order until one comes out whole. When none does, the first reading
 * is run again as the final one. The remaining functions put the chosen reading into words for the
 * user.
 */
#include "driver/readings.h"

#include "driver/container.h"
#include "stream/error.h"

namespace zolu {
namespace {

constexpr PadRule kPadRules[] = {PadRule::kZeroPad, PadRule::kLiteral, PadRule::kLoose};
// kClamped has to stay first: under pad rules other than the first reading's, its try tells
// whether kLiteral is worth one.
constexpr SizeRule kSizeRules[] = {SizeRule::kClamped, SizeRule::kLiteral};

// Walks the header under `pads` on a stream that `open` gives: whether the walk reached
// the data chunk header, what it found (also when it did not) and restLength.
bool walkHeader(const OpenContainer& open, PadRule pads, WaveHeader* header,
                std::uint32_t* restLength) {
    *header = WaveHeader{};
    try {
        ArchiveStream stream;
        if (!open(&stream)) return false;
        stream.probing = true;
        std::uint8_t version = 0;
        if (readContainerStart(&stream, &version) != ContainerStart::kContainer) return false;
        ContainerSource from(&stream);
        if (walkChunks(from, nullptr, header, pads) != WalkEnd::kData) return false;
        *restLength = readRestLength(&stream);
        // The length counts only if its own fetch went through, so the status is tested after the
        // read.
        return stream.status == 0;
    } catch (const ProcessExit&) {
        return false;  // the walk ran past the end of the container
    }
}

bool sameHeader(const WaveHeader& a, const WaveHeader& b) {
    return a.headerBytes == b.headerBytes && a.dataSize == b.dataSize &&
           a.format.channels == b.format.channels &&
           a.format.bitsPerSample == b.format.bitsPerSample;
}

}  // namespace

HeaderLook lookAtHeader(const OpenContainer& open, bool walkAll) {
    std::string ignored;
    ErrorCapture quiet(&ignored);
    HeaderLook look;
    WaveHeader today;
    std::uint32_t restLength = 0;
    const bool walked = walkHeader(open, PadRule::kZeroPad, &today, &restLength);
    look.otherSizes = walked && otherSizes(planPayload(today.format, today.dataSize, restLength));
    // Tested even when the walk failed, since walkHeader leaves in the header what it had found by
    // then.
    if (!today.otherWalks) return look;
    // Without walkAll the mere possibility is reported; with it, another rule must reach the data
    // chunk and give a different header, or one where the first walk gave none.
    if (!walkAll) {
        look.otherWalks = true;
        return look;
    }
    for (PadRule pads : {PadRule::kLiteral, PadRule::kLoose}) {
        WaveHeader other;
        if (walkHeader(open, pads, &other, &restLength) && !(walked && sameHeader(other, today))) {
            look.otherWalks = true;
        }
    }
    return look;
}

ReadingTry expandByReadings(const TryReading& attempt) {
    const HeaderReading first;
    ReadingTry tried = attempt(first, TryMode::kFirst);
    // An attempt that is not quiet stands as the result, whole or not; no other reading follows
    // it.
    if (!tried.quiet) return tried;
    if (tried.whole()) return tried.kept ? tried : attempt(first, TryMode::kFinal);
    for (PadRule pads : kPadRules) {
        if (pads != first.pads && !tried.otherWalks) break;
        // For the first reading's pads the clamped try is already done, so its otherSizes is
        // carried over here.
        bool literalSizes = pads == first.pads && tried.otherSizes;
        for (SizeRule sizes : kSizeRules) {
            const HeaderReading reading{pads, sizes};
            if (reading == first) continue;
            if (sizes == SizeRule::kLiteral && !literalSizes) continue;
            const ReadingTry other = attempt(reading, TryMode::kOther);
            // Leaves only the size loop: a header that cannot be walked under these pads fails for
            // both size rules, but the next pad rule may still do.
            if (!other.walked) break;
            if (other.whole()) return other.kept ? other : attempt(reading, TryMode::kFinal);
            literalSizes = literalSizes || (sizes == SizeRule::kClamped && other.otherSizes);
        }
    }
    return attempt(first, TryMode::kFinal);
}

std::vector<std::string> readingNotes(const HeaderReading& reading, const PayloadPlan& plan) {
    std::vector<std::string> notes;
    if (reading.pads == PadRule::kLiteral) {
        notes.emplace_back("its header has no pad bytes after chunks of odd size");
    } else if (reading.pads == PadRule::kLoose) {
        notes.emplace_back("its header has pad bytes that are not zero");
    }
    if (reading.sizes == SizeRule::kLiteral) {
        const std::string declared = std::to_string(plan.dataSize);
        // Must precede the comparison with restLength, which such a size usually exceeds too:
        // 3000000000 with a restLength of 2000 is noted as negative (-1294967296 in 32 bits), not
        // as too long.
        if (plan.dataSize >= 0x80000000u) {
            notes.emplace_back("its data chunk's size " + declared +
                               " was coded as the negative number it is in 32 bits");
        } else if (plan.dataSize > plan.restLength) {
            notes.emplace_back("its data chunk declares " + declared + " bytes, more than the " +
                               std::to_string(plan.restLength) +
                               " that followed its header, and all of them were coded");
        } else {
            notes.emplace_back("its odd data size " + declared + " was coded as whole words");
        }
    }
    return notes;
}

std::string joinedNotes(const std::vector<std::string>& notes) {
    std::string text;
    for (std::size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? "" : "; ") + notes[i];
    return text;
}

std::string noteLine(const std::string& name, const std::vector<std::string>& notes) {
    return notes.empty() ? "" : "note: " + name + ": " + joinedNotes(notes) + ".\n";
}

}  // namespace zolu
