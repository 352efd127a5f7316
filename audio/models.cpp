/*
 * Builds the codec's adaptive models and carries them through start, finish and the saving and
 * loading of their state. The constructor allocates every model and gives the slice kernels plain
 * pointers to the residual ones; init then binds a coder. Saving and loading walk the same fixed
 * sequence of words with no tags or lengths, so a change to one needs the same change in the
 * other.
 */
#include "audio/models.h"

#include <type_traits>

namespace zolu {
namespace {

std::unique_ptr<Order0Model> makeModel(std::int32_t symbols) {
    return std::make_unique<Order0Model>(symbols, kModelFirstLimit, kModelLimitStep,
                                         kModelMaxLimit);
}

}  // namespace

CodecModels::CodecModels(std::int32_t capacity)
    : length(makeModel(capacity / kSubBlock)),
      layout(makeModel(16)),
      shift(makeModel(16)),
      order(makeModel(128)),
      precision(makeModel(16)) {
    for (auto& perChannel : coefs) {
        for (auto& m : perChannel) m = makeModel(kCoefSymbols);
    }
    for (auto& family : residuals) {
        for (std::int32_t k = 0; k < kShiftClasses; ++k) {
            family[k] = std::make_unique<LaplaceModel>(k, residualEscape(k));
        }
    }
    // These pointers are borrowed: residuals keeps ownership, so replacing one of its models later
    // would leave the entry here dangling.
    for (std::int32_t c = 0; c < 2; ++c) {
        for (std::int32_t f = 0; f < kFamiliesPerChannel; ++f) {
            for (std::int32_t k = 0; k < kShiftClasses; ++k) {
                channel[c].family[f][k] = residuals[2 * c + f][k].get();
            }
        }
    }
}

void CodecModels::init(ArithCoder* coder, int mode) {
    forEach([&](auto& m) {
        // Models not derived from Compress are skipped at compile time, so they need no init or
        // finish.
        if constexpr (std::is_base_of_v<Compress, std::remove_reference_t<decltype(m)>>)
            m.init(coder, mode);
    });
}

void CodecModels::finish() {
    forEach([](auto& m) {
        if constexpr (std::is_base_of_v<Compress, std::remove_reference_t<decltype(m)>>) m.finish();
    });
}

void CodecModels::saveState(ModelState* out) const {
    forEach([&](const auto& m) { m.saveState(out); });
    out->push_back(static_cast<std::uint32_t>(residualShift));
}

bool CodecModels::loadState(StateReader& in) {
    bool ok = true;
    // After the first failure the remaining models are not read, but those already loaded keep
    // their new state.
    forEach([&](auto& m) { ok = ok && m.loadState(in); });
    const std::uint32_t shiftWord = in.take();
    // Compared unsigned, so a negative shift saved as a huge word is refused too; residualShift
    // changes only on success.
    if (!ok || shiftWord >= static_cast<std::uint32_t>(kShiftClasses)) return false;
    residualShift = static_cast<std::int32_t>(shiftWord);
    return true;
}

void ChannelState::saveState(ModelState* out) const {
    out->push_back(static_cast<std::uint32_t>(levels.dcOffset));
    for (std::int32_t m : levels.blockMeans) out->push_back(static_cast<std::uint32_t>(m));
    for (std::int32_t x : history) out->push_back(static_cast<std::uint32_t>(x));
}

void ChannelState::loadState(StateReader& in) {
    levels.dcOffset = static_cast<std::int32_t>(in.take());
    for (std::int32_t& m : levels.blockMeans) m = static_cast<std::int32_t>(in.take());
    for (std::int32_t& x : history) x = static_cast<std::int32_t>(in.take());
}

}  // namespace zolu
