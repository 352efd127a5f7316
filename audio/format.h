// audio/format.h: the shape of a coded block, the one place both directions learn it.
//
// READ ME FIRST: each channel is cut into blocks of whole sub-blocks. A block names
// its channel (stereo only), its length and one of twelve layouts (audio/layout.h),
// which splits it into up to four segments of whole quarters over one of two forms of
// the signal: the level form (the samples less the channel's DC offset) or the
// difference form (each sample less the one before). Every segment carries its
// predictor's parameters, then its residuals in slices, each slice under a residual
// shift coded against the previous one. A residual's model is chosen by the shift and
// the previous residual's magnitude. Prediction and reconstruction wrap in 32 bits.
//
// Everything here is a rule of the format: changing any of it changes the containers.
#pragma once

#include <cstdint>

#include "audio/layout.h"

namespace zolu {

// ---- blocks ----

// Block lengths are whole sub-blocks, at least kMinBlock samples.
constexpr std::int32_t kSubBlock = 64;
constexpr std::int32_t kMinBlock = 256;
// The longest block at a sample rate; the length model has one symbol per sub-block.
constexpr std::int32_t blockCapacity(std::int32_t sampleRate) {
    return sampleRate <= 35000 ? 4096 : 8192;
}

// Samples before a block that prediction reaches (kMaxOrder) and the difference form
// needs one more of, rounded up.
constexpr std::int32_t kHistory = 64;

// The DC offset of a channel's next block: the mean of the means of its last four
// blocks, each mean taken over every sample the block holds (a last block's padding
// included), as expansion decodes them.
struct ChannelLevels {
    std::int32_t dcOffset = 0;
    std::int32_t blockMeans[4] = {};

    // After a block of `length` samples that add up to `sum`.
    void blockEnded(std::int64_t sum, std::int32_t length) {
        const std::int64_t means =
            std::int64_t{blockMeans[0]} + blockMeans[1] + blockMeans[2] + blockMeans[3];
        dcOffset = static_cast<std::int32_t>(means >> 2);
        blockMeans[3] = blockMeans[2];
        blockMeans[2] = blockMeans[1];
        blockMeans[1] = blockMeans[0];
        blockMeans[0] = static_cast<std::int32_t>(sum / length);
    }
};

// ---- integer rules that wrap ----

inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// |v| as unsigned, so that INT32_MIN has one. By arithmetic rather than a branch: the
// sign follows the signal, which no predictor guesses well.
inline std::uint32_t magnitude(std::int32_t v) {
    const auto sign = static_cast<std::uint32_t>(v >> 31);  // all ones when negative
    return (static_cast<std::uint32_t>(v) ^ sign) - sign;
}

// ---- the two forms of a block ----

enum class Form { level, difference };

inline Form formOf(std::int32_t layout) {
    return isDifferenceLayout(layout) ? Form::difference : Form::level;
}

// Fills level[i] and diff[i] for i = -kHistory .. end - 1 from x[i] (the block's samples
// from index 0, its history before): level is x less the DC offset, diff each sample
// less the one before, with 0 at the first place of the history. Expansion fills the
// history only (end 0) and decodes the block's own values into the form.
inline void buildForms(const std::int32_t* x, std::int32_t dcOffset, std::int32_t end,
                       std::int32_t* level, std::int32_t* diff) {
    for (std::int32_t i = -kHistory; i < end; ++i) level[i] = wrapSub(x[i], dcOffset);
    diff[-kHistory] = 0;
    for (std::int32_t i = -kHistory + 1; i < end; ++i) diff[i] = wrapSub(x[i], x[i - 1]);
}

// ---- predictor parameters ----

constexpr std::int32_t kMaxOrder = 44;
// 8-bit sources have coefficients in units of 2^-7, every other width 2^-8.
constexpr std::int32_t coefShiftFor(std::int32_t bitsPerSample) {
    return bitsPerSample == 8 ? 7 : 8;
}
// A coefficient's magnitude is coded in units of 2^k, k its precision class (one class
// finer from coefficient kFinerFrom on), as a symbol of the class's model; symbols from
// kCoefEscape on are escaped: kCoefEscape, then the excess in two halves of
// kCoefEscapeBits uniform bits, the high one first.
constexpr std::int32_t kPrecisionClasses = 11;
constexpr std::int32_t kFinerFrom = 6;
// The precision class of coefficient j (from 0) of a predictor of class `precision`.
constexpr std::int32_t coefClass(std::int32_t precision, std::int32_t j) {
    return j >= kFinerFrom && precision > 0 ? precision - 1 : precision;
}
constexpr std::int32_t kCoefSymbols = 4096;
constexpr std::int32_t kCoefEscape = kCoefSymbols - 1;
constexpr std::int32_t kCoefEscapeMax = 65535;
constexpr int kCoefEscapeBits = 8;
// Coefficient signs adapt per place in the predictor; a pair of counts above this sum
// is halved.
constexpr std::int32_t kSignCountLimit = 4096;

// ---- the codec's order-0 models ----

// Every order-0 model of the codec (block lengths, layouts, shifts, orders, precision
// classes, coefficient magnitudes) rescales alike: its counts are halved when their total
// reaches a limit that starts at kModelFirstLimit and grows by kModelLimitStep at each
// halving while below kModelMaxLimit.
constexpr std::uint16_t kModelFirstLimit = 2000;
constexpr std::uint16_t kModelLimitStep = 200;
constexpr std::uint16_t kModelMaxLimit = 8000;

// ---- residuals ----

constexpr std::int32_t kShiftClasses = 11;  // residual shifts 0 .. 10
// A segment's residuals go in this many slices of equal length, each with its shift.
constexpr std::int32_t kMaxSlices = 8;
constexpr std::int32_t slicesOf(std::int32_t segmentLength) {
    return segmentLength <= 511 ? 4 : 8;
}

// The escape of the residual model with this shift: max(2^(shift + 4), 4096).
constexpr std::int32_t residualEscape(std::int32_t shift) {
    return (1 << (shift + 4)) > 4096 ? (1 << (shift + 4)) : 4096;
}

// Each channel codes its residuals with three families of one model per shift.
constexpr std::int32_t kFamiliesPerChannel = 3;

// Which of the residual models a value is coded with, after a previous residual `prev`
// in a slice of shift class `shift`: the family (0, 1 or 2, of the channel's own) and
// the model's shift.
struct ResidualContext {
    std::int32_t family;
    std::int32_t shift;
};
// Where the previous residual's magnitude lies, in units of 2^shift: below 4, below 8,
// below 16, or above (0 .. 3).
inline std::uint32_t residualBand(std::int32_t shift, std::int32_t prev) {
    const std::uint32_t t = magnitude(prev) >> shift;
    // By arithmetic, not by branches: it follows the signal and no predictor guesses it well.
    return static_cast<std::uint32_t>(t >= 4) + static_cast<std::uint32_t>(t >= 8) +
           static_cast<std::uint32_t>(t >= 16);
}
inline ResidualContext residualContext(std::int32_t shift, std::int32_t prev) {
    const std::uint32_t band = residualBand(shift, prev);
    constexpr std::int32_t kFamily[4] = {0, 1, 0, 2};
    const std::int32_t up = band >= 2 && shift + 1 < kShiftClasses ? 1 : 0;
    return {kFamily[band], shift + up};
}

}  // namespace zolu
