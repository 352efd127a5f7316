// driver/readings.h: the ways a container's header can be read, tried in turn.
//
// READ ME FIRST: a container carries its WAV header verbatim, and neither how that
// header's chunks are walked (PadRule) nor how its sizes split the payload (SizeRule) is
// written in it. Compression writes kZeroPad with kClamped; the program this format comes
// from wrote kLiteral with kLiteral, and an earlier zolu kLoose with kClamped. Most
// headers read alike every way (WaveHeader::otherWalks, otherSizes), and then nothing
// changes: one reading, as always. A header that reads otherwise under another rule is
// expanded by the readings in turn, today's first, until one gives the container whole:
// the coded data closes exactly where a compression closes it. No product of a reading
// that was not whole goes out; and when none is, the first reading runs once more as an
// expansion always runs, so that its failure is reported (and kept, when asked) as usual.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/payload.h"
#include "driver/wav_walk.h"
#include "stream/archive_stream.h"

namespace zolu {

struct HeaderReading {
    PadRule pads = PadRule::kZeroPad;
    SizeRule sizes = SizeRule::kClamped;
    bool operator==(const HeaderReading&) const = default;
};

// How a try runs.
enum class TryMode {
    // Today's reading, first. When the header reads alike every way (or the container
    // cannot be read again), it runs as an expansion always has: its product goes out and
    // its failures are raised. Otherwise it runs as kOther does.
    kFirst,
    // Quietly: no volume is asked for, nothing is reported, a failure is returned in the
    // try; its product goes out only when the caller can take it back.
    kOther,
    // As an expansion always runs, for the reading that was found, or the first one again.
    kFinal,
};

// What one try found.
struct ReadingTry {
    bool walked = true;              // the walk reached the data chunk header
    bool otherWalks = false;         // another pad rule could walk the header otherwise
    bool otherSizes = false;         // the literal size rule would split the payload otherwise
    bool quiet = false;              // it ran as kOther does
    bool writes = false;             // its product goes out
    bool kept = false;               // its product went out, or it has none (a test)
    bool failed = false;             // it did not give the container whole
    std::vector<std::string> notes;  // how a whole container differs from today's
    bool whole() const { return walked && !failed; }
};

// Opens the container afresh and expands it under a reading. It sets `walked` false when
// the walk (of a quiet try) does not reach a data chunk header, and `failed` when a quiet
// try finds the container damaged or cannot read it.
using TryReading = std::function<ReadingTry(const HeaderReading&, TryMode)>;

// Runs the tries as READ ME FIRST says. Returns the whole try whose product went out;
// when none was whole, what the final try of the first reading returned, if it did not
// raise.
ReadingTry expandByReadings(const TryReading& attempt);

// What a look at a container's header alone tells of the readings it has.
struct HeaderLook {
    bool otherWalks = false;  // another pad rule walks it to another data chunk header
    bool otherSizes = false;  // the literal size rule splits today's walk's payload otherwise
};
// Opens a stream on the container from its start; false when it cannot.
using OpenContainer = std::function<bool(ArchiveStream*)>;
// Looks at the header on streams that `open` gives (quietly: nothing is asked for or
// reported). With `walkAll`, the other pad rules' walks are made too, and otherWalks
// holds only when one of them reaches another data chunk header; without, whenever the
// walk passed a byte that another rule takes otherwise (all a look at a pipe can tell).
HeaderLook lookAtHeader(const OpenContainer& open, bool walkAll);

// Whether a try under `mode` runs quietly, for a header that reads `other`wise or not,
// from a container that can or cannot be read again.
inline bool runsQuietly(TryMode mode, bool other, bool rereadable) {
    return mode == TryMode::kOther || (mode == TryMode::kFirst && other && rereadable);
}

// The notes on a reading other than today's of a header whose payload splits as `plan`.
std::vector<std::string> readingNotes(const HeaderReading& reading, const PayloadPlan& plan);
// The notes in one sentence ("a; b"), and the line that says them for the container
// `name` ("note: NAME: a; b.", "" when there are none).
std::string joinedNotes(const std::vector<std::string>& notes);
std::string noteLine(const std::string& name, const std::vector<std::string>& notes);

}  // namespace zolu
