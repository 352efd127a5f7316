// coding/state.h: the adaptive state of models written out as words, so that an
// expansion can start where another left off, and two states can be compared whole.
//
// Every model writes its state in the form expansion keeps, whichever direction it
// runs in: a state saved by a compressing model loads into an expanding one, which
// then makes the decisions the compression made from there on.
#pragma once

#include <cstdint>
#include <vector>

namespace zolu {

using ModelState = std::vector<std::uint32_t>;

// Reads a ModelState back; a read beyond the end gives 0 and marks the reader failed.
class StateReader {
  public:
    explicit StateReader(const ModelState& state)
        : at_(state.data()), end_(state.data() + state.size()) {}
    std::uint32_t take() {
        if (at_ == end_) {
            failed_ = true;
            return 0;
        }
        return *at_++;
    }
    bool failed() const { return failed_; }
    bool atEnd() const { return at_ == end_; }

  private:
    const std::uint32_t* at_;
    const std::uint32_t* end_;
    bool failed_ = false;
};

}  // namespace zolu
