// audio/models.h: every adaptive model of the codec, and the state of a channel.
//
// The two directions hold the same models and change them the same way, so that
// expansion makes the decisions compression made. Whatever walks all of them (start,
// finish, saving and loading a checkpoint's state) goes through forEach, which visits
// them in one fixed order: the order of the saved state.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/format.h"
#include "audio/kernels.h"
#include "coding/bit_model.h"
#include "coding/laplace.h"
#include "coding/order0.h"
#include "coding/state.h"

namespace zolu {

struct CodecModels {
    explicit CodecModels(std::int32_t capacity);
    CodecModels(const CodecModels&) = delete;
    CodecModels& operator=(const CodecModels&) = delete;

    // Block header: the length in sub-blocks and the layout. Slices: the shift's change.
    std::unique_ptr<Order0Model> length, layout, shift;
    // Predictor parameters: the order, the precision class, and per channel and class
    // the coefficients' coarse magnitudes; their signs per place in the predictor.
    std::unique_ptr<Order0Model> order, precision;
    std::unique_ptr<Order0Model> coefs[2][kPrecisionClasses];
    // Residuals: the three families of each channel, then two more families that no
    // residual reaches but that are part of the state all the same.
    std::unique_ptr<LaplaceModel> residuals[5][kShiftClasses];
    ChannelModels channel[2];  // each channel's families, as the slice kernels take them
    BitModel<kSignCountLimit> signs[kMaxOrder + 1];
    std::int32_t residualShift = 1;  // the last slice's shift, which the next is coded against

    // Calls f(model) for every model, Order0Model, LaplaceModel and BitModel alike, in
    // the order of the saved state; the residual shift comes after them.
    template <typename F>
    void forEach(F&& f) {
        visit(*this, f);
    }
    template <typename F>
    void forEach(F&& f) const {
        visit(*this, f);
    }

    void init(ArithCoder* coder, int mode);
    void finish();
    void saveState(ModelState* out) const;
    bool loadState(StateReader& in);

  private:
    template <typename Self, typename F>
    static void visit(Self& self, F& f) {
        for (auto* m : {&self.length, &self.layout, &self.order, &self.precision, &self.shift})
            f(**m);
        for (auto& perChannel : self.coefs) {
            for (auto& m : perChannel) f(*m);
        }
        for (auto& family : self.residuals) {
            for (auto& m : family) f(*m);
        }
        for (auto& m : self.signs) f(m);
    }
};

// A channel as expansion holds it between blocks: its levels and the last kHistory
// samples, which the next block's prediction reaches back into.
struct ChannelState {
    ChannelLevels levels;
    std::int32_t history[kHistory] = {};

    void saveState(ModelState* out) const;
    void loadState(StateReader& in);
};

}  // namespace zolu
