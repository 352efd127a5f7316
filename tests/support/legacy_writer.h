// Containers as older programs wrote them, for the tests of their expansion: the header
// walked by another pad rule, the payload split by another size rule, and the file read in
// order, with what its reads gave past its end.
#pragma once

#include <cstdint>
#include <string>

#include "driver/payload.h"
#include "driver/wav_walk.h"

namespace zolu::testing {

struct LegacyWay {
    PadRule pads = PadRule::kLiteral;
    SizeRule sizes = SizeRule::kLiteral;
    std::uint8_t pastTheEnd = 0xFF;  // each byte a read past the end of the WAV gave
};

// The container of `wav` written that way, end word included. Needs a WAV whose walk
// under way.pads reaches its data chunk.
std::string legacyContainer(const std::string& wav, const LegacyWay& way = {});

}  // namespace zolu::testing
