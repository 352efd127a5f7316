// audio/parameters.h: a segment's predictor parameters in the stream, both directions.
//
// The order (0 .. kMaxOrder); for an order above 0 the precision class k, then every
// coefficient: its magnitude in units of 2^k (one class finer from kFinerFrom on) as a
// symbol of the channel's model for that class, escaped when large; the magnitude's
// low k bits less one, uniformly, when it is not 0; its sign, adapted per place.
#pragma once

#include <cstdint>

#include "audio/lpc.h"
#include "audio/models.h"
#include "coding/arith.h"

namespace zolu {

// The precision class compression codes `pred` with (order >= 1): the class whose bound
// the mean coefficient magnitude reaches, by the source's sample width.
std::int32_t precisionClass(const Predictor& pred, bool eightBit);

// Codes `pred` for channel c; returns the precision class (-1 for order 0).
std::int32_t encodeParameters(CodecModels& models, ArithCoder* coder, std::int32_t c,
                              const Predictor& pred, bool eightBit);
// Decodes the parameters of channel c into *pred; returns the precision class (-1 for
// order 0). A stream no encoder wrote can give any predictor the format allows.
std::int32_t decodeParameters(CodecModels& models, ArithCoder* coder, std::int32_t c,
                              Predictor* pred);

}  // namespace zolu
