/*
 * Codes one block at a time through an adaptive arithmetic coder, and decodes it again with the
 * same models in the same order. Compression goes through write; expansion calls readChannel and
 * then read, which hands the segments to readSegment. Both directions share the running shift in
 * models_, which nextShift moves on, so a symbol added, dropped or reordered on one side alone
 * desynchronises everything after it. The trace is optional and never alters what is coded.
 */
#include "audio/block_coder.h"

#include "audio/kernels.h"
#include "audio/parameters.h"
#include "audio/plan.h"
#include "audio/sound.h"
#include "stream/error.h"

namespace zolu {
namespace {

// Where the codec reports a broken invariant (source "sound").
constexpr int kRoomCheckLine = 412;
constexpr int kLayoutCheckLine = 431;

void traceSegment(BlockTrace* trace, const Predictor& pred, std::int32_t precision) {
    if (trace == nullptr) return;
    trace->orders.push_back(pred.order);
    trace->precisions.push_back(precision);
}

}  // namespace

void refuseUnfitBlock() {
    assertFailed(kRoomCheckLine, "sound", "Block does not fit the expansion buffer");
}

// The coder is borrowed, not owned: this class keeps the bare pointer and never deletes it, so it
// must outlive the block coder.
BlockCoder::BlockCoder(ArithCoder* coder, int mode, std::int32_t channels, std::int32_t capacity,
                       std::int32_t bitsPerSample)
    : coder_(coder),
      channels_(channels),
      capacity_(capacity),
      coefShift_(coefShiftFor(bitsPerSample)),
      eightBit_(bitsPerSample == 8),
      models_(capacity) {
    models_.init(coder, mode);
}

BlockCoder::~BlockCoder() {
    models_.finish();
}

// The shift of the next slice from its coded change; the same rule both ways.
std::int32_t BlockCoder::nextShift(std::int32_t delta) {
    // The shift lives in the models and is not reset between segments, blocks or channels, so
    // blocks must be read in the order they were written.
    models_.residualShift = (models_.residualShift + delta) % kShiftClasses;
    return models_.residualShift;
}

void BlockCoder::write(std::int32_t c, std::int32_t length, const BlockPlan& plan,
                       BlockTrace* trace) {
    if (channels_ == 2) encodeEvenBit(coder_, c);
    // Length must be a whole number of sub-blocks, at least one and at most the capacity: three
    // sub-blocks are coded as 2, and read turns 2 back into three.
    models_.length->encode(length / kSubBlock - 1, capacity_ / kSubBlock - 1);
    models_.layout->encode(plan.layout, kLayouts - 1);
    if (trace != nullptr) *trace = BlockTrace{c, length, plan.layout, {}, {}, {}};
    for (std::int32_t i = 0; i < plan.segments; ++i) {
        const SegmentPlan& seg = plan.segment[i];
        // The parameters are coded while the arguments are evaluated, so they reach the stream
        // even when trace is null.
        traceSegment(trace, seg.predictor,
                     encodeParameters(models_, coder_, c, seg.predictor, eightBit_));
        const std::int32_t* r = plan.residuals.data() + seg.start;
        const std::int32_t sliceLength = seg.length / seg.slices;
        std::int32_t prev = 0;
        for (std::int32_t s = 0; s < seg.slices; ++s) {
            const std::int32_t k = seg.shifts[s];
            // Adding kShiftClasses keeps the change from going negative: from shift 3 to shift 1
            // it is kShiftClasses - 2, which nextShift wraps back to 1.
            const std::int32_t delta = (k - models_.residualShift + kShiftClasses) % kShiftClasses;
            models_.shift->encode(delta, kShiftClasses - 1);
            nextShift(delta);
            if (trace != nullptr) trace->shifts.push_back(k);
            encodeSlice(coder_, models_.channel[c], k, r + s * sliceLength, sliceLength, &prev);
        }
    }
}

std::int32_t BlockCoder::readChannel() {
    return channels_ == 2 ? decodeEvenBit(coder_) : 0;
}

std::int32_t BlockCoder::read(std::int32_t c, std::int32_t* x, std::int32_t room,
                              ChannelLevels& levels, BlockTrace* trace) {
    std::int32_t symbol = 0;
    models_.length->decode(&symbol, capacity_ / kSubBlock - 1);
    const std::int32_t length = (symbol + 1) * kSubBlock;
    // Checked before anything is written, since x has space for only room samples.
    if (length > room) refuseUnfitBlock();
    // The block's history is whatever precedes it in the buffer, as on the encoder side.
    // The segments write every value of the block before anything reads it, so the forms
    // of earlier blocks are reused as they stand.
    const auto size = static_cast<std::size_t>(kHistory + length);
    if (level_.size() < size) {
        level_.resize(size);
        difference_.resize(size);
    }
    // Taken after the resize, which may move the storage.
    std::int32_t* level = level_.data() + kHistory;
    std::int32_t* difference = difference_.data() + kHistory;
    buildForms(x, levels.dcOffset, 0, level, difference);

    std::int32_t layout = 0;
    models_.layout->decode(&layout, kLayouts - 1);
    // Must come before formOf and layoutSplit use the value.
    if (layout >= kLayouts) assertFailed(kLayoutCheckLine, "sound", "Layout out of range");
    if (trace != nullptr) *trace = BlockTrace{c, length, layout, {}, {}, {}};
    const Form form = formOf(layout);
    std::int32_t* z = form == Form::difference ? difference : level;
    const std::int32_t quarter = length / 4;
    const Layout& split = layoutSplit(layout);
    for (std::int32_t i = 0; i < split.segments; ++i) {
        const LayoutSegment& seg = split.segment[i];
        readSegment(z + seg.startQuarter * quarter, seg.lengthQuarters * quarter, c, trace);
    }
    std::int64_t sum = 0;
    // Two loops, as the level form's is one vector pass and the difference form's a chain.
    if (form == Form::difference) {
        // The first step reads x[-1], the last sample of the history: with 10 there, differences 3
        // and -1 give 13 and 12.
        for (std::int32_t i = 0; i < length; ++i) {
            x[i] = wrapAdd(x[i - 1], z[i]);
            sum += x[i];
        }
    } else {
        const std::int32_t dc = levels.dcOffset;
        for (std::int32_t i = 0; i < length; ++i) {
            x[i] = wrapAdd(z[i], dc);
            sum += x[i];
        }
    }
    // Comes last because the forms above were built, and are undone, with the old dcOffset.
    levels.blockEnded(sum, length);
    return length;
}

void BlockCoder::readSegment(std::int32_t* z, std::int32_t n, std::int32_t c, BlockTrace* trace) {
    Predictor pred;
    // The decoding fills pred before traceSegment's body reads its order.
    traceSegment(trace, pred, decodeParameters(models_, coder_, c, &pred));
    // The slice count is not in the stream, so slicesOf must give the count the plan used for a
    // segment of this length.
    const std::int32_t slices = slicesOf(n);
    const std::int32_t sliceLength = n / slices;
    std::int32_t prev = 0;
    for (std::int32_t s = 0; s < slices; ++s) {
        std::int32_t delta = 0;
        models_.shift->decode(&delta, kShiftClasses - 1);
        const std::int32_t k = nextShift(delta);
        if (trace != nullptr) trace->shifts.push_back(k);
        // prev carries over from slice to slice but starts at 0 in each segment, as in write.
        decodeSlice(coder_, models_.channel[c], k, z + s * sliceLength, sliceLength, &prev,
                    pred.order, pred.coefs, coefShift_);
    }
}

}  // namespace zolu
