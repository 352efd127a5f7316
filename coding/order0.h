// coding/order0.h: adaptive order-0 model over symbols 0 .. n-1 with escapes.
//
// A symbol never coded before is announced by a weighted "new" decision and then
// chosen uniformly among the symbols not yet seen. Counts are halved when their
// total reaches `limit`, which grows by `limitStep` per halving while below
// `maxLimit`. Every call names the highest symbol it allows (`top`); expansion
// must pass the same `top` as compression did for the same symbol.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/compress.h"
#include "coding/state.h"
#include "coding/zeroed_array.h"

namespace zolu {

class Order0Model : public Compress {
  public:
    // n must be a power of two or a power of two plus one.
    Order0Model(std::int32_t symbols, std::uint16_t firstLimit, std::uint16_t limitStep,
                std::uint16_t maxLimit);

    void init(ArithCoder* coder, int mode) override;
    void finish() override;

    // Codes `symbol` in 0 .. top (top is clamped to n - 1). A symbol outside is a fatal
    // assertion.
    int encode(std::int32_t symbol, std::int32_t top);
    // The same with the coder's state held by the caller through a run of decisions.
    inline void encodeSymbol(EncoderRegs& r, std::int32_t symbol, std::int32_t top);
    // Decodes one symbol in 0 .. top into *symbol. Always yields a symbol below n.
    int decode(std::int32_t* symbol, std::int32_t top);
    // The same with the coder's state held by the caller through a run of decisions.
    inline std::uint32_t decodeSymbol(DecoderRegs& r, std::int32_t top);

    // Appends the model's state in the expanding form (see coding/state.h).
    void saveState(ModelState* out) const;
    // Expansion: takes a state saved by a model of the same shape. false, with the model
    // left in some valid state, when the words do not describe one.
    bool loadState(StateReader& in);

    std::int32_t symbols() const { return symbols_; }
    std::uint16_t total() const { return total_; }
    std::uint16_t escapes() const { return escapes_; }
    std::uint16_t limit() const { return limit_; }
    std::int32_t distinct() const { return distinct_; }
    std::uint16_t frequency(std::int32_t s) const {
        return counts_.size() != 0 ? counts_[static_cast<std::size_t>(s)] : 0;
    }

    // The lookups of the counts, once the model has met a symbol. Each runs in the form
    // this processor does best, beside the plain form that every processor compiles, and
    // the two give the same results for every table of counts.
    // The counts of symbols 0 .. s.
    inline std::uint32_t cumulative(std::uint32_t s) const;
    inline std::uint32_t cumulativePlain(std::uint32_t s) const;
    // The symbol whose counts hold count c (< total), and the counts below it; the last
    // symbol for c beyond the counts.
    inline std::uint32_t find(std::uint32_t c, std::uint32_t* belowCount) const;
    inline std::uint32_t findPlain(std::uint32_t c, std::uint32_t* belowCount) const;
    // find(decodeCount(r, total), belowCount), with the counts up to the symbol's end.
    inline std::uint32_t locate(const DecoderRegs& r, std::uint32_t total,
                                std::uint32_t* belowCount, std::uint32_t* endCount) const;
    inline std::uint32_t locatePlain(const DecoderRegs& r, std::uint32_t total,
                                     std::uint32_t* belowCount, std::uint32_t* endCount) const;

    // Expansion's view of the symbols not met yet, with the plain scans that every lookup
    // is held to: how many lie below `top`, and the one at index v among them (the last
    // symbol when there are not that many).
    std::uint32_t unseenBelow(std::int32_t top) const;
    std::uint32_t unseenBelowPlain(std::int32_t top) const;
    std::uint32_t unseenAt(std::uint32_t v) const;
    std::uint32_t unseenAtPlain(std::uint32_t v) const;

  private:
    // Counts are kept plainly, with the sum of every run of kBlock symbols and the sums
    // within each run beside them. The total stays below the rescale limit (at most 8000
    // in this system), so no sum ever wraps and these sums equal those of the frequency
    // tree the format is written in terms of, while a lookup of the small symbols that
    // dominate reads two short runs instead of a dozen scattered tree entries.
    static constexpr std::uint32_t kBlockBits = 4;
    static constexpr std::uint32_t kBlock = 1u << kBlockBits;
    // The runs' sums are summed again in spans of kBlock runs, so that a lookup far into a
    // large alphabet (the noise of low 24-bit words once their shift comes down) walks
    // spans, then at most a span's runs, rather than up to a thousand runs. Nearer symbols,
    // nearly all of them, are found by the walk run by run, which takes no more steps.
    static constexpr std::uint32_t kSpanBits = 2 * kBlockBits;
    static constexpr std::uint32_t kNearRuns = 4;  // runs walked one by one before spans

    std::uint32_t below(std::uint32_t s) const { return cumulative(s) - counts_[s]; }
    // The searches of the plain forms, on a test `exceeds(P)` that holds for the cumulative
    // counts P from the sought symbol's on. runWhere: the first symbol of the run that
    // holds it (the last run if none does), with the counts before that run in *sum.
    // symbolWhere: one symbol at a time through the run from `first`, at most up to its
    // last symbol, with the counts below the symbol found.
    template <typename Exceeds>
    std::uint32_t runWhere(Exceeds exceeds, std::uint32_t* sum) const;
    template <typename Exceeds>
    std::uint32_t symbolWhere(std::uint32_t first, std::uint32_t sum, Exceeds exceeds,
                              std::uint32_t* belowCount) const;
    // locate compares products of counts with the interval's width, below 2^31 for counts
    // below this.
    static constexpr std::uint32_t kProductCountBound = 1u << 14;
    // The "new" decision, 1 for a symbol met for the first time: total_ against escapes_.
    [[gnu::always_inline]] bool shareable() const {
        return total_ != 0 && escapes_ != 0 && total_ + escapes_ < kShareableTotal;
    }
    [[gnu::always_inline]] int decodeEscape(DecoderRegs& r) const {
        if (shareable()) [[likely]]
            return decodeBitAt<0>(r, decisionShare(total_, escapes_));
        return decodeBit(r, total_, escapes_);
    }
    [[gnu::always_inline]] void encodeEscape(EncoderRegs& r, int bit) const {
        if (shareable()) [[likely]]
            return encodeBitAt(r, bit, decisionShare(total_, escapes_));
        encodeBit(r, bit, total_, escapes_);
    }
    // A symbol met for the first time, after its "new" decision.
    EncoderRegs encodeNovel(EncoderRegs r, std::int32_t symbol, std::int32_t top);
    [[noreturn]] static void symbolOutOfRange();
    DecoderRegs decodeNovel(DecoderRegs r, std::int32_t top, std::uint32_t* symbol);
    void add(std::uint32_t s) {
        ++counts_[s];
        ++blockSums_[s >> kBlockBits];
        ++spanSums_[s >> kSpanBits];
        // s's count is among those up to every symbol from s to the end of its run: one
        // step on the whole run, lanes from s's on, instead of rebuilding its sums at
        // every lookup.
        using Run = std::uint16_t __attribute__((vector_size(2 * kBlock)));
        static_assert(kBlock == 16, "one lane for each symbol of the run");
        const Run index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        std::uint16_t* run = runCumulative_.data() + (s & ~(kBlock - 1));
        Run sums;
        std::memcpy(&sums, run, sizeof sums);
        sums -= reinterpret_cast<Run>(index >= static_cast<std::uint16_t>(s & (kBlock - 1)));
        std::memcpy(run, &sums, sizeof sums);
    }
    std::uint32_t totalUpTo(std::int32_t top) const {
        return top == symbols_ - 1 ? total_ : cumulative(static_cast<std::uint32_t>(top));
    }
    void rescale();
    void makeTables();
    // runCumulative_ for the run of kBlock symbols from `first`, from the counts.
    void sumRun(std::size_t first);
    // spanSums_ from blockSums_.
    void sumSpans();

    ZeroedArray<std::uint16_t> counts_;     // n counts
    ZeroedArray<std::uint16_t> blockSums_;  // sum of each run of kBlock counts
    // Each symbol's count plus those before it in its run (what a lookup compares), kept
    // as the counts change.
    ZeroedArray<std::uint16_t> runCumulative_;
    ZeroedArray<std::uint16_t> spanSums_;  // sum of each span of kBlock runs
    // Compression: the symbols met so far, in order of appearance (first distinct_
    // entries). Expansion: one flag per symbol, nonzero once it has been met.
    ZeroedArray<std::uint16_t> seen_;
    // Expansion: how many symbols of each group of kGroup have their flag set, so that
    // finding a new symbol in a large alphabet skips whole groups.
    static constexpr std::uint32_t kGroupBits = 10;
    static constexpr std::uint32_t kGroup = 1u << kGroupBits;
    ZeroedArray<std::uint16_t> metInGroup_;
    std::uint16_t total_ = 0;
    std::uint16_t escapes_ = 0;
    std::uint16_t firstLimit_;
    std::uint16_t limit_ = 0;
    std::uint16_t maxLimit_;
    std::uint16_t limitStep_;
    std::int32_t symbols_;
    std::int32_t distinct_ = 0;
    std::int32_t lastNovel_ = 0;
};

}  // namespace zolu

#include "coding/order0_inline.h"  // IWYU pragma: export
