// coding/bit_model.h: one adaptive binary decision, its two counts halved past a limit.
#pragma once

#include <cstdint>

#include "coding/arith.h"
#include "coding/state.h"

namespace zolu {

// The counts start at 1 each; when their sum exceeds kLimit after a decision, each is
// halved and keeps 1 more.
template <std::uint32_t kLimit>
class BitModel {
    static_assert(kLimit >= 2 && kLimit <= 32768,
                  "the counts must stay where encodeBit takes them");

  public:
    void encode(ArithCoder* coder, bool one) {
        encodeBit(coder, one ? 1 : 0, count0_, count1_);
        update(one);
    }
    bool decode(ArithCoder* coder) {
        const bool one = decodeBit(coder, count0_, count1_) != 0;
        update(one);
        return one;
    }

    void saveState(ModelState* out) const {
        out->push_back(count0_);
        out->push_back(count1_);
    }
    // false when the words are not counts this model can hold.
    bool loadState(StateReader& in) {
        count0_ = in.take();
        count1_ = in.take();
        return count0_ >= 1 && count1_ >= 1 && count0_ <= kLimit && count1_ <= kLimit &&
               count0_ + count1_ <= kLimit + 1;
    }

  private:
    void update(bool one) {
        ++(one ? count1_ : count0_);
        if (count0_ + count1_ > kLimit) {
            count0_ = (count0_ >> 1) + 1;
            count1_ = (count1_ >> 1) + 1;
        }
    }

    std::uint32_t count0_ = 1;
    std::uint32_t count1_ = 1;
};

}  // namespace zolu
