#include "audio/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <deque>

#include "audio/ahead.h"
#include "audio/layout.h"
#include "audio/lpc.h"
#include "audio/plan.h"
#include "coding/laplace.h"
#include "coding/order0.h"
#include "stream/error.h"

namespace zolu {
namespace {

constexpr std::int32_t kSubBlock = 64;
constexpr std::int32_t kRetained = 256;       // samples a block leaves for the next one
constexpr std::int32_t kMinBlock = 256;
constexpr std::int32_t kPrecisionClasses = 11;
constexpr std::int32_t kFamilies = 5;
constexpr std::int32_t kCoefSymbols = 4096;
constexpr std::int32_t kCoefEscape = kCoefSymbols - 1;
constexpr std::int32_t kCoefEscapeMax = 65535;
// An escaped coarse magnitude v goes as v - kCoefEscape in two uniform halves of this
// many bits, the high one first.
constexpr int kEscapeBits = 8;
constexpr std::int32_t kSignCountLimit = 4096;
constexpr std::int32_t kFinerFrom = 6;        // coefficients from here on use one class finer

// Where the codec reports a broken invariant (source "sound").
constexpr int kCoefCheckLine = 941;
constexpr int kRoomCheckLine = 412;
constexpr int kLayoutCheckLine = 431;
constexpr int kOrderCheckLine = 962;
constexpr int kPrecisionCheckLine = 966;

constexpr std::uint16_t kFirstLimit = 2000;
constexpr std::uint16_t kLimitStep = 200;
constexpr std::uint16_t kMaxLimit = 8000;

std::unique_ptr<Order0Model> makeModel(std::int32_t symbols) {
    return std::make_unique<Order0Model>(symbols, kFirstLimit, kLimitStep, kMaxLimit);
}

// Upper bounds of the mean magnitude of each class (the last class is open).
constexpr std::int32_t kPrecisionBounds16[] = {6, 8, 14, 28, 56, 112, 224, 448, 896, 1792};
constexpr std::int32_t kPrecisionBounds8[] = {2, 5, 12, 26, 56, 112, 224, 448, 896, 1792};

template <std::size_t N>
std::int32_t classOf(std::int64_t mean, const std::int32_t (&bounds)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        if (mean <= bounds[k]) return static_cast<std::int32_t>(k);
    }
    return static_cast<std::int32_t>(N);
}

std::uint32_t magnitude(std::int32_t v) {
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

class SoundCodec {
public:
    SoundCodec(ArithCoder* coder, int mode, std::int32_t bits, std::int32_t channels,
               std::int32_t capacity, std::int32_t coefShift, std::int32_t planners,
               const std::function<void(const BlockTrace&)>* trace);
    ~SoundCodec();
    SoundCodec(const SoundCodec&) = delete;
    SoundCodec& operator=(const SoundCodec&) = delete;

    void encode(std::int32_t sample);
    void encode(const std::int32_t* in, std::int32_t n);
    void decode(std::int32_t* sample);
    void decode(std::int32_t* out, std::int32_t n);
    void flush();

    void setCheckpoints(CheckpointSink* sink) { checkpoints_ = sink; }
    ModelState saveState() const;
    bool loadState(const ModelState& state);
    void decodeBlock(DecodedBlock* out);
    void setBlockSource(std::function<void(DecodedBlock*)> source) { source_ = std::move(source); }

private:
    struct Channel {
        std::vector<std::int32_t> storage;  // kHistory samples, then room for 2N
        std::int32_t* samples = nullptr;    // index 0 of the block; history before it
        std::vector<std::int32_t> subBlockSum;
        std::vector<double> subBlockEnergy;
        double energyTotal = 0;
        std::int32_t dcOffset = 0;
        std::int32_t blockMeans[4] = {};
        std::int32_t position = 0;
        std::int32_t available = 0;
    };

    // What the next block of a channel starts from, as expansion holds it.
    struct ChannelState {
        std::int32_t history[kHistory] = {};
        std::int32_t dcOffset = 0;
        std::int32_t blockMeans[4] = {};
    };

    // The level and difference forms of one block, with their history.
    struct Forms {
        std::vector<std::int32_t> level, diff;
        std::int32_t* at(bool difference) {
            return (difference ? diff.data() : level.data()) + kHistory;
        }
    };

    void endBlockIfDue(Channel& ch, std::int32_t c);
    void releaseBlock(Channel& ch);
    // decode's next block: from the stream, or from the block source.
    void nextBlock();
    std::int32_t decodeBlock();
    void takeBlock();
    void saveModels(ModelState* out) const;
    static void saveChannel(const ChannelState& state, ModelState* out);
    static ChannelState expandingState(const Channel& ch);
    static ChannelState stateAfter(const std::vector<std::int32_t>& samples, std::int32_t length,
                                   const Channel& before);
    void emitCheckpoint();
    // A block whose plan may still be worked out on another thread.
    struct PendingBlock {
        std::int32_t channel = 0;
        std::int32_t length = 0;
        std::int32_t dcOffset = 0;
        std::vector<std::int32_t> samples;  // kHistory samples before the block, then the block
        BlockPlan plan;
        std::shared_ptr<AheadPool::Task> task;
        ChannelState after;  // the channel as expansion leaves it after this block
    };

    void submitBlock(std::int32_t c, std::int32_t length);
    void writeOldest();
    void writeBlock(const PendingBlock& block);
    static void buildForms(const std::int32_t* x, std::int32_t dcOffset, std::int32_t length,
                           std::int32_t history, Forms* f);
    static void updateDcOffset(Channel& ch, std::int64_t sum, std::int32_t length);

    void codeResiduals(const std::int32_t* r, const SegmentPlan& seg, std::int32_t c);
    void decodeSegment(std::int32_t* z, std::int32_t n, std::int32_t c);
    void codeParameters(std::int32_t c, const Predictor& pred);
    void decodeParameters(std::int32_t c, Predictor* pred);
    void codeSign(std::int32_t j, bool negative);
    bool decodeSign(std::int32_t j);
    std::int32_t precisionClass(const Predictor& pred) const;

    ArithCoder* coder_;
    std::int32_t bits_;
    std::int32_t channels_;
    std::int32_t capacity_;
    std::int32_t coefShift_;
    std::int32_t currentChannel_ = 0;
    Channel ch_[2];
    Forms decodeForms_;

    std::unique_ptr<Order0Model> lengthModel_, layoutModel_, orderModel_, precisionModel_,
        shiftModel_;
    std::unique_ptr<Order0Model> coefModels_[2][kPrecisionClasses];
    std::int32_t positiveCounts_[kMaxOrder + 1];
    std::int32_t negativeCounts_[kMaxOrder + 1];
    std::unique_ptr<LaplaceModel> residualModels_[kFamilies][kShiftClasses];
    ChannelModels channelModels_[2];  // the families of each channel, as decodeSlice takes them
    std::int32_t residualShift_ = 1;

    const std::function<void(const BlockTrace&)>* trace_;
    BlockTrace record_;

    // Compression with checkpoints: each channel as expansion holds it after the last
    // block written, and the samples of the blocks written since the last checkpoint.
    CheckpointSink* checkpoints_ = nullptr;
    std::int64_t writtenSamples_ = 0;
    ChannelState written_[2];
    std::int64_t blocksWritten_ = 0;
    std::int64_t sinceCheckpoint_ = 0;
    // Expansion: where decode takes its blocks from instead, when set.
    std::function<void(DecodedBlock*)> source_;

    // Compression: blocks in stream order whose plans run ahead, at most window_ of them
    // beyond the one being written. The pool goes first when the codec is destroyed, so no
    // worker outlives the blocks it plans.
    std::deque<std::unique_ptr<PendingBlock>> pending_;
    std::size_t window_ = 0;
    std::unique_ptr<AheadPool> pool_;
};

SoundCodec::SoundCodec(ArithCoder* coder, int mode, std::int32_t bits, std::int32_t channels,
                       std::int32_t capacity, std::int32_t coefShift, std::int32_t planners,
                       const std::function<void(const BlockTrace&)>* trace)
    : coder_(coder),
      bits_(bits),
      channels_(channels),
      capacity_(capacity),
      coefShift_(coefShift),
      trace_(trace) {
    for (Channel& ch : ch_) {
        ch.storage.assign(static_cast<std::size_t>(kHistory + 2 * capacity), 0);
        ch.samples = ch.storage.data() + kHistory;
        ch.subBlockSum.assign(static_cast<std::size_t>(capacity / kSubBlock), 0);
        ch.subBlockEnergy.assign(static_cast<std::size_t>(capacity / kSubBlock), 0.0);
    }
    auto initModel = [&](Compress& m) { m.init(coder, mode); };
    lengthModel_ = makeModel(capacity / kSubBlock);
    layoutModel_ = makeModel(16);
    orderModel_ = makeModel(128);
    precisionModel_ = makeModel(16);
    shiftModel_ = makeModel(16);
    for (auto* m : {&lengthModel_, &layoutModel_, &orderModel_, &precisionModel_, &shiftModel_}) {
        initModel(**m);
    }
    for (auto& perChannel : coefModels_) {
        for (auto& m : perChannel) {
            m = makeModel(kCoefSymbols);
            initModel(*m);
        }
    }
    for (auto& family : residualModels_) {
        for (std::int32_t k = 0; k < kShiftClasses; ++k) {
            family[k] = std::make_unique<LaplaceModel>(k, residualEscape(k));
            initModel(*family[k]);
        }
    }
    for (std::int32_t c = 0; c < 2; ++c) {
        for (std::int32_t f = 0; f < 3; ++f) {
            for (std::int32_t k = 0; k < kShiftClasses; ++k) {
                channelModels_[c].family[f][k] = residualModels_[2 * c + f][k].get();
            }
        }
    }
    std::fill(std::begin(positiveCounts_), std::end(positiveCounts_), 1);
    std::fill(std::begin(negativeCounts_), std::end(negativeCounts_), 1);
    if (mode == 1) {
        // One thread codes; the others plan the blocks ahead of it. A few blocks per
        // thread keep them busy while the memory held stays bounded.
        const std::int32_t threads = std::max(planners, 0) + 1;
        window_ = threads == 1 ? 0 : static_cast<std::size_t>(2 * threads + 2);
        pool_ = std::make_unique<AheadPool>(threads - 1, window_ / 4);
    }
}

SoundCodec::~SoundCodec() {
    pool_.reset();
    auto finishModel = [](auto& m) {
        if (m) m->finish();
    };
    for (auto* m : {&lengthModel_, &layoutModel_, &orderModel_, &precisionModel_, &shiftModel_}) {
        finishModel(*m);
    }
    for (auto& perChannel : coefModels_) {
        for (auto& m : perChannel) finishModel(m);
    }
    for (auto& family : residualModels_) {
        for (auto& m : family) finishModel(m);
    }
}

// ---- framing (compression) ----

void SoundCodec::encode(std::int32_t x) {
    std::int32_t c = currentChannel_;
    Channel& ch = ch_[c];
    std::int32_t p = ch.position;
    std::int32_t s = p / kSubBlock;
    ch.samples[p] = x;
    ch.subBlockSum[static_cast<std::size_t>(s)] += x;
    double dev = static_cast<double>(std::int64_t{x} - ch.dcOffset);
    ch.subBlockEnergy[static_cast<std::size_t>(s)] += dev * dev;
    ++ch.position;
    if (ch.position % kSubBlock == 0) endBlockIfDue(ch, c);
    if (++currentChannel_ == channels_) currentChannel_ = 0;
}

// The same as encode of each sample in turn. Whole frames up to the next sub-block end go
// channel by channel: each channel's sums take its samples in the order one-at-a-time
// coding adds them, and a channel's block ends depend on nothing of the others, so
// looking at the ends once per run, channel by channel, submits the same blocks in the
// same order.
void SoundCodec::encode(const std::int32_t* in, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n) {
        std::int32_t frames = currentChannel_ == 0 ? (n - i) / channels_ : 0;
        for (std::int32_t c = 0; c < channels_; ++c) {
            frames = std::min(frames, kSubBlock - ch_[c].position % kSubBlock);
        }
        if (frames == 0) {
            encode(in[i++]);
            continue;
        }
        for (std::int32_t c = 0; c < channels_; ++c) {
            Channel& ch = ch_[c];
            const std::int32_t p = ch.position;
            const auto s = static_cast<std::size_t>(p / kSubBlock);
            std::int32_t sum = ch.subBlockSum[s];
            double energy = ch.subBlockEnergy[s];
            const std::int64_t dc = ch.dcOffset;
            const std::int32_t* from = in + i + c;
            for (std::int32_t f = 0; f < frames; ++f) {
                const std::int32_t x = from[f * channels_];
                ch.samples[p + f] = x;
                sum += x;
                const auto dev = static_cast<double>(std::int64_t{x} - dc);
                energy += dev * dev;
            }
            ch.subBlockSum[s] = sum;
            ch.subBlockEnergy[s] = energy;
            ch.position = p + frames;
        }
        i += frames * channels_;
        for (std::int32_t c = 0; c < channels_; ++c) {
            if (ch_[c].position % kSubBlock == 0) endBlockIfDue(ch_[c], c);
        }
    }
}

void SoundCodec::endBlockIfDue(Channel& ch, std::int32_t c) {
    const std::int32_t p = ch.position;
    if (p > kRetained) {
        ch.energyTotal += ch.subBlockEnergy[static_cast<std::size_t>((p - kRetained) / kSubBlock - 1)];
    }
    if (p < 2 * kRetained) return;
    const std::int32_t length = p - kRetained;
    const std::size_t m = static_cast<std::size_t>(length / kSubBlock);
    double a = std::sqrt(ch.energyTotal / length);
    double recent = ch.subBlockEnergy[m] + ch.subBlockEnergy[m + 1] + ch.subBlockEnergy[m + 2] +
                    ch.subBlockEnergy[m + 3];
    double b = std::sqrt(recent * (1.0 / 256));
    bool end = p >= capacity_ || 2.5 * a + 10 < b || b < 0.445 * a - 25;
    if (!end) return;

    submitBlock(c, length);
    std::fill(ch.subBlockSum.begin(), ch.subBlockSum.end(), 0);
    std::fill(ch.subBlockEnergy.begin(), ch.subBlockEnergy.end(), 0.0);
    for (std::int32_t i = length - kHistory; i < p; ++i) {
        std::int32_t v = ch.samples[i];
        ch.samples[i - length] = v;
        if (i >= length) {
            auto sb = static_cast<std::size_t>((i - length) / kSubBlock);
            ch.subBlockSum[sb] += v;
            double dev = static_cast<double>(std::int64_t{v} - ch.dcOffset);
            ch.subBlockEnergy[sb] += dev * dev;
        }
    }
    ch.position = kRetained;
    ch.energyTotal = 0;
}

void SoundCodec::flush() {
    for (std::int32_t c = 0; c < channels_; ++c) {
        Channel& ch = ch_[c];
        if (ch.position == 0) continue;
        std::int32_t last = ch.samples[ch.position - 1];
        while (ch.position < kMinBlock || ch.position % kSubBlock != 0) {
            ch.samples[ch.position++] = last;
        }
        submitBlock(c, ch.position);
        ch.position = 0;
    }
    pool_->hurry();
    while (!pending_.empty()) writeOldest();
    if (checkpoints_ != nullptr) checkpoints_->soundEnd(blocksWritten_, coderPoint(coder_));
}

// ---- blocks ----

// Fills both forms for x[-kHistory .. history - 1]; the rest of the block is left to
// the caller (the decoder fills it segment by segment).
void SoundCodec::buildForms(const std::int32_t* x, std::int32_t dcOffset, std::int32_t length,
                            std::int32_t history, Forms* f) {
    const std::size_t size = static_cast<std::size_t>(kHistory + length);
    f->level.resize(size);
    f->diff.resize(size);
    std::int32_t* y = f->at(false);
    std::int32_t* d = f->at(true);
    for (std::int32_t i = -kHistory; i < history; ++i) y[i] = wrapSub(x[i], dcOffset);
    d[-kHistory] = 0;
    for (std::int32_t i = -kHistory + 1; i < history; ++i) d[i] = wrapSub(x[i], x[i - 1]);
}

void SoundCodec::updateDcOffset(Channel& ch, std::int64_t sum, std::int32_t length) {
    std::int64_t means = std::int64_t{ch.blockMeans[0]} + ch.blockMeans[1] + ch.blockMeans[2] +
                         ch.blockMeans[3];
    ch.dcOffset = static_cast<std::int32_t>(means >> 2);
    ch.blockMeans[3] = ch.blockMeans[2];
    ch.blockMeans[2] = ch.blockMeans[1];
    ch.blockMeans[1] = ch.blockMeans[0];
    ch.blockMeans[0] = static_cast<std::int32_t>(sum / length);
}

// Ends a block of channel c: its plan goes to the pool with a copy of its samples, and
// the channel's DC offset moves on at once, as the framing of the next block needs it.
void SoundCodec::submitBlock(std::int32_t c, std::int32_t length) {
    Channel& ch = ch_[c];
    auto block = std::make_unique<PendingBlock>();
    block->channel = c;
    block->length = length;
    block->dcOffset = ch.dcOffset;
    block->samples.assign(ch.samples - kHistory, ch.samples + length);
    std::int64_t sum = 0;
    for (std::int32_t sb = 0; sb < length / kSubBlock; ++sb) sum += ch.subBlockSum[static_cast<std::size_t>(sb)];
    if (checkpoints_ != nullptr) block->after = stateAfter(block->samples, length, ch);
    updateDcOffset(ch, sum, length);

    PendingBlock* b = block.get();
    const bool eightBit = bits_ == 8;
    const std::int32_t coefShift = coefShift_;
    b->task = pool_->post([b, eightBit, coefShift] {
        planBlock(b->samples.data() + kHistory, b->length, b->dcOffset, eightBit, coefShift,
                  &b->plan);
    });
    pending_.push_back(std::move(block));
    while (pending_.size() > window_) writeOldest();
}

void SoundCodec::writeOldest() {
    PendingBlock& block = *pending_.front();
    pool_->wait(*block.task);
    writeBlock(block);
    pending_.pop_front();
}

void SoundCodec::writeBlock(const PendingBlock& block) {
    const std::int32_t c = block.channel;
    const BlockPlan& plan = block.plan;
    if (checkpoints_ != nullptr && blocksWritten_ > 0 &&
        checkpoints_->checkpointDue(writtenSamples_, sinceCheckpoint_)) {
        emitCheckpoint();
    }
    if (channels_ == 2) encodeEvenBit(coder_, c);
    lengthModel_->encode(block.length / kSubBlock - 1, capacity_ / kSubBlock - 1);
    layoutModel_->encode(plan.layout, kLayouts - 1);
    record_ = BlockTrace{c, block.length, plan.layout, {}, {}, {}};
    for (std::int32_t i = 0; i < plan.segments; ++i) {
        const SegmentPlan& seg = plan.segment[i];
        codeParameters(c, seg.predictor);
        codeResiduals(plan.residuals.data() + seg.start, seg, c);
    }
    written_[c] = block.after;
    ++blocksWritten_;
    sinceCheckpoint_ += block.length;
    writtenSamples_ += block.length;
    if (trace_ != nullptr && *trace_) (*trace_)(record_);
}

std::int32_t SoundCodec::decodeBlock() {
    std::int32_t c = channels_ == 2 ? decodeEvenBit(coder_) : 0;
    Channel& ch = ch_[c];
    std::int32_t symbol = 0;
    lengthModel_->decode(&symbol, capacity_ / kSubBlock - 1);
    const std::int32_t length = (symbol + 1) * kSubBlock;
    const std::int32_t start = ch.available;
    if (start + length > 2 * capacity_) {
        assertFailed(kRoomCheckLine, "sound", "Block does not fit the expansion buffer");
    }
    // The block's history is whatever precedes it in the buffer, as on the encoder side.
    // The segments write every sample of the block before anything reads it, so the
    // forms of earlier blocks are reused as they stand.
    Forms& forms = decodeForms_;
    buildForms(ch.samples + start, ch.dcOffset, length, 0, &forms);

    std::int32_t layout = 0;
    layoutModel_->decode(&layout, kLayouts - 1);
    if (layout >= kLayouts) assertFailed(kLayoutCheckLine, "sound", "Layout out of range");
    record_ = BlockTrace{c, length, layout, {}, {}, {}};
    const bool difference = isDifferenceLayout(layout);
    std::int32_t* z = forms.at(difference);
    const std::int32_t quarter = length / 4;
    const Layout& split = layoutSplit(layout);
    for (std::int32_t i = 0; i < split.segments; ++i) {
        const LayoutSegment& seg = split.segment[i];
        decodeSegment(z + seg.startQuarter * quarter, seg.lengthQuarters * quarter, c);
    }
    std::int32_t* x = ch.samples + start;
    std::int64_t sum = 0;
    // Two loops, as the level form's is one vector pass and the difference form's a chain.
    if (difference) {
        for (std::int32_t i = 0; i < length; ++i) {
            x[i] = wrapAdd(x[i - 1], z[i]);
            sum += x[i];
        }
    } else {
        const std::int32_t dc = ch.dcOffset;
        for (std::int32_t i = 0; i < length; ++i) {
            x[i] = wrapAdd(z[i], dc);
            sum += x[i];
        }
    }
    updateDcOffset(ch, sum, length);
    ch.available += length;
    if (trace_ != nullptr && *trace_) (*trace_)(record_);
    return c;
}

void SoundCodec::nextBlock() {
    if (source_) {
        takeBlock();
    } else {
        decodeBlock();
    }
}

// A block expanded elsewhere goes where decodeBlock would have put it, under the same
// check of the room left.
void SoundCodec::takeBlock() {
    DecodedBlock block;
    source_(&block);
    const auto length = static_cast<std::int64_t>(block.samples.size());
    if (block.channel < 0 || block.channel >= channels_ ||
        ch_[block.channel].available + length > 2 * std::int64_t{capacity_}) {
        assertFailed(kRoomCheckLine, "sound", "Block does not fit the expansion buffer");
    }
    Channel& ch = ch_[block.channel];
    std::copy(block.samples.begin(), block.samples.end(), ch.samples + ch.available);
    ch.available += static_cast<std::int32_t>(length);
}

void SoundCodec::decodeBlock(DecodedBlock* out) {
    // Whole blocks never leave samples behind; this only matters to a caller that mixed
    // in sample-by-sample expansion, whose leftovers would shift the next block.
    for (Channel& ch : ch_) {
        if (ch.available != 0) releaseBlock(ch);
    }
    const std::int32_t c = decodeBlock();
    Channel& ch = ch_[c];
    out->channel = c;
    out->samples.assign(ch.samples, ch.samples + ch.available);
    releaseBlock(ch);
}

// ---- the adaptive state, for expansion in pieces ----

void SoundCodec::saveModels(ModelState* out) const {
    for (const auto* m : {&lengthModel_, &layoutModel_, &orderModel_, &precisionModel_, &shiftModel_}) {
        (*m)->saveState(out);
    }
    for (const auto& perChannel : coefModels_) {
        for (const auto& m : perChannel) m->saveState(out);
    }
    for (const auto& family : residualModels_) {
        for (const auto& m : family) m->saveState(out);
    }
    for (std::int32_t j = 0; j <= kMaxOrder; ++j) {
        out->push_back(static_cast<std::uint32_t>(positiveCounts_[j]));
        out->push_back(static_cast<std::uint32_t>(negativeCounts_[j]));
    }
    out->push_back(static_cast<std::uint32_t>(residualShift_));
}

void SoundCodec::saveChannel(const ChannelState& state, ModelState* out) {
    out->push_back(static_cast<std::uint32_t>(state.dcOffset));
    for (std::int32_t m : state.blockMeans) out->push_back(static_cast<std::uint32_t>(m));
    for (std::int32_t x : state.history) out->push_back(static_cast<std::uint32_t>(x));
}

SoundCodec::ChannelState SoundCodec::expandingState(const Channel& ch) {
    ChannelState state;
    std::copy(ch.samples + ch.available - kHistory, ch.samples + ch.available, state.history);
    state.dcOffset = ch.dcOffset;
    std::copy(std::begin(ch.blockMeans), std::end(ch.blockMeans), state.blockMeans);
    return state;
}

// The channel after a block of `length` samples (after kHistory before them) as
// expansion leaves it. Expansion takes the block's mean over every sample it decodes,
// the padding of a last block among them, so the mean is taken here the same way.
SoundCodec::ChannelState SoundCodec::stateAfter(const std::vector<std::int32_t>& samples,
                                                std::int32_t length, const Channel& before) {
    Channel ch;
    ch.dcOffset = before.dcOffset;
    std::copy(std::begin(before.blockMeans), std::end(before.blockMeans), ch.blockMeans);
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < length; ++i) sum += samples[static_cast<std::size_t>(kHistory + i)];
    updateDcOffset(ch, sum, length);
    ch.samples = const_cast<std::int32_t*>(samples.data()) + kHistory;
    ch.available = length;
    return expandingState(ch);
}

void SoundCodec::emitCheckpoint() {
    CodecCheckpoint at;
    at.block = blocksWritten_;
    at.coder = coderPoint(coder_);
    saveModels(&at.state);
    for (const ChannelState& state : written_) saveChannel(state, &at.state);
    checkpoints_->checkpoint(std::move(at));
    sinceCheckpoint_ = 0;
}

ModelState SoundCodec::saveState() const {
    ModelState out;
    saveModels(&out);
    for (const Channel& ch : ch_) saveChannel(expandingState(ch), &out);
    return out;
}

bool SoundCodec::loadState(const ModelState& state) {
    StateReader in(state);
    for (auto* m : {&lengthModel_, &layoutModel_, &orderModel_, &precisionModel_, &shiftModel_}) {
        if (!(*m)->loadState(in)) return false;
    }
    for (auto& perChannel : coefModels_) {
        for (auto& m : perChannel) {
            if (!m->loadState(in)) return false;
        }
    }
    for (auto& family : residualModels_) {
        for (auto& m : family) {
            if (!m->loadState(in)) return false;
        }
    }
    for (std::int32_t j = 0; j <= kMaxOrder; ++j) {
        positiveCounts_[j] = static_cast<std::int32_t>(in.take());
        negativeCounts_[j] = static_cast<std::int32_t>(in.take());
        if (positiveCounts_[j] < 1 || negativeCounts_[j] < 1 ||
            positiveCounts_[j] + negativeCounts_[j] > kSignCountLimit + 1) {
            return false;
        }
    }
    const std::uint32_t shift = in.take();
    if (shift >= static_cast<std::uint32_t>(kShiftClasses)) return false;
    residualShift_ = static_cast<std::int32_t>(shift);
    for (Channel& ch : ch_) {
        ch.dcOffset = static_cast<std::int32_t>(in.take());
        for (std::int32_t& m : ch.blockMeans) m = static_cast<std::int32_t>(in.take());
        for (std::int32_t i = -kHistory; i < 0; ++i) ch.samples[i] = static_cast<std::int32_t>(in.take());
        ch.position = 0;
        ch.available = 0;
    }
    return !in.failed() && in.atEnd();
}

void SoundCodec::decode(std::int32_t* sample) {
    Channel& ch = ch_[currentChannel_];
    while (ch.available == 0) nextBlock();
    *sample = ch.samples[ch.position++];
    if (ch.position == ch.available) releaseBlock(ch);
    if (++currentChannel_ == channels_) currentChannel_ = 0;
}

// A channel's decoded samples all taken: its last kHistory become the next block's history.
void SoundCodec::releaseBlock(Channel& ch) {
    std::memmove(ch.samples - kHistory, ch.samples + ch.available - kHistory,
                 sizeof(std::int32_t) * kHistory);
    ch.position = 0;
    ch.available = 0;
}

void SoundCodec::decode(std::int32_t* out, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n) {
        // One sample at a time up to a whole frame and wherever a channel needs a block;
        // between those, whole frames copied as long as every channel has samples left.
        std::int32_t frames = currentChannel_ == 0 ? (n - i) / channels_ : 0;
        for (std::int32_t c = 0; c < channels_; ++c) {
            frames = std::min(frames, ch_[c].available - ch_[c].position);
        }
        if (frames == 0) {
            decode(out + i++);
            continue;
        }
        if (channels_ == 2) {
            // Both channels in one pass, which interleaves as a vector loop.
            const std::int32_t* left = ch_[0].samples + ch_[0].position;
            const std::int32_t* right = ch_[1].samples + ch_[1].position;
            std::int32_t* to = out + i;
            for (std::int32_t f = 0; f < frames; ++f) {
                to[2 * f] = left[f];
                to[2 * f + 1] = right[f];
            }
        } else {
            for (std::int32_t c = 0; c < channels_; ++c) {
                const std::int32_t* from = ch_[c].samples + ch_[c].position;
                for (std::int32_t f = 0; f < frames; ++f) out[i + f * channels_ + c] = from[f];
            }
        }
        for (std::int32_t c = 0; c < channels_; ++c) {
            Channel& ch = ch_[c];
            ch.position += frames;
            if (ch.position == ch.available) releaseBlock(ch);
        }
        i += frames * channels_;
    }
}

// ---- segments: predictor parameters, then residuals ----

std::int32_t SoundCodec::precisionClass(const Predictor& pred) const {
    std::int64_t sum = 0;
    for (std::int32_t j = 0; j < pred.order; ++j) sum += magnitude(pred.coefs[j]);
    std::int64_t mean = sum / pred.order;
    return bits_ == 8 ? classOf(mean, kPrecisionBounds8) : classOf(mean, kPrecisionBounds16);
}

void SoundCodec::codeSign(std::int32_t j, bool negative) {
    encodeBit(coder_, negative ? 1 : 0, static_cast<std::uint32_t>(positiveCounts_[j]),
              static_cast<std::uint32_t>(negativeCounts_[j]));
    ++(negative ? negativeCounts_[j] : positiveCounts_[j]);
    if (positiveCounts_[j] + negativeCounts_[j] > kSignCountLimit) {
        positiveCounts_[j] = (positiveCounts_[j] >> 1) + 1;
        negativeCounts_[j] = (negativeCounts_[j] >> 1) + 1;
    }
}

bool SoundCodec::decodeSign(std::int32_t j) {
    bool negative = decodeBit(coder_, static_cast<std::uint32_t>(positiveCounts_[j]),
                              static_cast<std::uint32_t>(negativeCounts_[j])) != 0;
    ++(negative ? negativeCounts_[j] : positiveCounts_[j]);
    if (positiveCounts_[j] + negativeCounts_[j] > kSignCountLimit) {
        positiveCounts_[j] = (positiveCounts_[j] >> 1) + 1;
        negativeCounts_[j] = (negativeCounts_[j] >> 1) + 1;
    }
    return negative;
}

void SoundCodec::codeParameters(std::int32_t c, const Predictor& pred) {
    orderModel_->encode(pred.order, kMaxOrder);
    if (pred.order == 0) {
        record_.orders.push_back(0);
        record_.precisions.push_back(-1);
        return;
    }
    std::int32_t k = precisionClass(pred);
    precisionModel_->encode(k, kPrecisionClasses - 1);
    record_.orders.push_back(pred.order);
    record_.precisions.push_back(k);
    for (std::int32_t j = 0; j < pred.order; ++j) {
        if (j == kFinerFrom && k > 0) --k;
        std::uint32_t a = magnitude(pred.coefs[j]);
        std::uint32_t v = (a + (1u << k) - 1) >> k;
        Order0Model& model = *coefModels_[c][k];
        if (v < static_cast<std::uint32_t>(kCoefEscape)) {
            model.encode(static_cast<std::int32_t>(v), kCoefEscape);
        } else {
            model.encode(kCoefEscape, kCoefEscape);
            if (v > static_cast<std::uint32_t>(kCoefEscapeMax)) {
                assertFailed(kCoefCheckLine, "sound", "LPC coefficient bigger than expected");
            }
            std::uint32_t x = v - kCoefEscape;
            encodeUniformBits(coder_, x >> kEscapeBits, kEscapeBits);
            encodeUniformBits(coder_, x & ((1u << kEscapeBits) - 1), kEscapeBits);
        }
        if (v != 0 && k > 0) encodeUniformBits(coder_, (a - 1) & ((1u << k) - 1), k);
        if (pred.coefs[j] != 0) codeSign(j, pred.coefs[j] < 0);
    }
}

void SoundCodec::decodeParameters(std::int32_t c, Predictor* pred) {
    orderModel_->decode(&pred->order, kMaxOrder);
    if (pred->order > kMaxOrder) assertFailed(kOrderCheckLine, "sound", "Predictor order out of range");
    if (pred->order == 0) {
        record_.orders.push_back(0);
        record_.precisions.push_back(-1);
        return;
    }
    std::int32_t k = 0;
    precisionModel_->decode(&k, kPrecisionClasses - 1);
    if (k >= kPrecisionClasses) assertFailed(kPrecisionCheckLine, "sound", "Precision class out of range");
    record_.orders.push_back(pred->order);
    record_.precisions.push_back(k);
    for (std::int32_t j = 0; j < pred->order; ++j) {
        if (j == kFinerFrom && k > 0) --k;
        std::int32_t sym = 0;
        coefModels_[c][k]->decode(&sym, kCoefEscape);
        auto v = static_cast<std::uint32_t>(sym);
        if (sym == kCoefEscape) {
            std::uint32_t high = decodeUniformBits(coder_, kEscapeBits);
            v = kCoefEscape + (high << kEscapeBits) + decodeUniformBits(coder_, kEscapeBits);
        }
        if (v == 0) {
            pred->coefs[j] = 0;
            continue;
        }
        std::uint32_t low = k > 0 ? decodeUniformBits(coder_, k) : 0;
        std::uint32_t a = ((v - 1) << k) + low + 1;
        pred->coefs[j] = static_cast<std::int32_t>(decodeSign(j) ? 0u - a : a);
    }
}

void SoundCodec::codeResiduals(const std::int32_t* r, const SegmentPlan& seg, std::int32_t c) {
    const std::int32_t sliceLength = seg.length / seg.slices;
    std::int32_t prev = 0;
    for (std::int32_t s = 0; s < seg.slices; ++s) {
        const std::int32_t k = seg.shifts[s];
        shiftModel_->encode((k - residualShift_ + kShiftClasses) % kShiftClasses, kShiftClasses - 1);
        residualShift_ = k;
        record_.shifts.push_back(k);
        encodeSlice(coder_, channelModels_[c], k, r + s * sliceLength, sliceLength, &prev);
    }
}

void SoundCodec::decodeSegment(std::int32_t* z, std::int32_t n, std::int32_t c) {
    Predictor pred;
    decodeParameters(c, &pred);
    const std::int32_t slices = n <= 511 ? 4 : 8;
    const std::int32_t sliceLength = n / slices;
    std::int32_t prev = 0;
    for (std::int32_t s = 0; s < slices; ++s) {
        std::int32_t delta = 0;
        shiftModel_->decode(&delta, kShiftClasses - 1);
        const std::int32_t k = (residualShift_ + delta) % kShiftClasses;
        residualShift_ = k;
        record_.shifts.push_back(k);
        decodeSlice(coder_, channelModels_[c], k, z + s * sliceLength, sliceLength, &prev, pred.order,
                    pred.coefs, coefShift_);
    }
}

// ---- SoundComp ----

SoundComp::SoundComp(std::int32_t bitsPerSample, std::int32_t channels, std::int32_t sampleRate,
                     std::int32_t planners)
    : bitsPerSample_(bitsPerSample),
      channels_(channels),
      blockCapacity_(sampleRate <= 35000 ? 4096 : 8192),
      coefShift_(bitsPerSample == 8 ? 7 : 8),
      planners_(planners) {}

SoundComp::~SoundComp() = default;

int SoundComp::init(ArithCoder* c, int m) {
    Compress::init(c, m);
    codec_ = std::make_unique<SoundCodec>(c, m, bitsPerSample_, channels_ == 2 ? 2 : 1,
                                          blockCapacity_, coefShift_, planners_, &trace_);
    return 0;
}

int SoundComp::flush() {
    if (codec_ && mode == 1) codec_->flush();
    return 0;
}

int SoundComp::finish() {
    if (mode == 1) flush();
    codec_.reset();
    return 0;
}

int SoundComp::encode(std::int32_t sample) {
    codec_->encode(sample);
    return 0;
}

int SoundComp::encode(const std::int32_t* in, std::int32_t n) {
    codec_->encode(in, n);
    return 0;
}

int SoundComp::decode(std::int32_t* sample) {
    codec_->decode(sample);
    return 0;
}

int SoundComp::decode(std::int32_t* out, std::int32_t n) {
    codec_->decode(out, n);
    return 0;
}

void SoundComp::setCheckpoints(CheckpointSink* sink) { codec_->setCheckpoints(sink); }
ModelState SoundComp::saveState() const { return codec_->saveState(); }
bool SoundComp::loadState(const ModelState& state) { return codec_->loadState(state); }
void SoundComp::decodeBlock(DecodedBlock* out) { codec_->decodeBlock(out); }
void SoundComp::setBlockSource(std::function<void(DecodedBlock*)> source) {
    codec_->setBlockSource(std::move(source));
}

void SoundComp::setTrace(std::function<void(const BlockTrace&)> trace) { trace_ = std::move(trace); }

}  // namespace zolu
