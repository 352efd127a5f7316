#include "driver/payload.h"

#include <algorithm>

#include "driver/checked.h"
#include "driver/container.h"
#include "driver/literal_split.h"
#include "driver/progress.h"
#include "stream/error.h"

namespace zolu {
namespace {

// The progress line is refreshed once per this many sample bytes.
constexpr std::uint32_t kCompressRefresh = 8192;
constexpr std::uint32_t kExpandRefresh = 16384;

std::int32_t wordValue(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
}

void startCodec(PayloadCoders& coders, const WaveFormat& f, int mode, std::int32_t planners = 0,
                std::int32_t effort = 0) {
    coders.codec.emplace(static_cast<std::int32_t>(f.bitsPerSample),
                         static_cast<std::int32_t>(f.channels), f.sampleRate, planners, effort);
    coders.codec->init(&coders.coder, mode);
}

void startByteModel(PayloadCoders& coders, int mode) {
    coders.byteModel.emplace(kByteModelContexts);
    coders.byteModel->init(&coders.coder, mode);
}

// Samples go to the codec in runs, as they are expanded.
constexpr std::uint32_t kSampleRun = 4096;

void encodeSamples(PayloadEncoder& encoder, FileReader& input, const PayloadPlan& plan,
                   const std::string& name, bool quiet) {
    const std::int64_t total = plan.sampleBytes;
    const bool bytes = byteSamples(plan.format);
    const std::uint32_t sampleSize = bytes ? 1 : 2;
    const std::uint32_t samples = plan.sampleBytes / sampleSize;
    std::uint8_t raw[2 * kSampleRun];
    std::int32_t run[kSampleRun];
    std::uint32_t nextRefresh = 0;
    for (std::uint32_t done = 0; done < samples;) {
        const std::uint32_t n = std::min(kSampleRun, samples - done);
        const std::uint32_t position = done * sampleSize;
        if (!quiet && position >= nextRefresh) {
            showProgress("Compressing", name, position, total);
            nextRefresh = position + kCompressRefresh;
        }
        const std::size_t want = std::size_t{n} * sampleSize;
        if (input.read(raw, want) != want)
            input.byte();  // the end of the file: fails as byte() does
        for (std::uint32_t i = 0; i < n; ++i) {
            run[i] = bytes ? std::int32_t{raw[i]} - static_cast<std::int32_t>(kByteOffset)
                           : wordValue(raw[2 * i], raw[2 * i + 1]);
        }
        encoder.samples(run, n);
        done += n;
    }
}

// Collects expanded bytes and hands them to the sink in large pieces.
class SinkBuffer {
  public:
    explicit SinkBuffer(ByteSink& sink) : sink_(sink) {}
    SinkBuffer(const SinkBuffer&) = delete;
    SinkBuffer& operator=(const SinkBuffer&) = delete;
    ~SinkBuffer() = default;
    void put(std::uint8_t b) {
        if (used_ == sizeof bytes_) drain();
        bytes_[used_++] = b;
    }
    // A run of samples as the WAV holds them: offset bytes, or 16-bit words low byte first.
    // Returns whether every value lies in the range of the samples: compression codes
    // only such values, so a container that decodes to any other is damaged. Looked at
    // in the same pass, as it costs an addition and an or beside the stores.
    bool putSamples(const std::int32_t* run, std::uint32_t n, bool bytes) {
        const std::size_t need = bytes ? n : 2 * std::size_t{n};
        if (used_ + need > sizeof bytes_) drain();
        const bool inRange = storeSamples(run, n, bytes, bytes_ + used_);
        used_ += need;
        return inRange;
    }
    void drain() {
        sink_.write(bytes_, used_);
        used_ = 0;
    }

  private:
    ByteSink& sink_;
    std::uint8_t bytes_[16384];
    static_assert(sizeof bytes_ >= 2 * kSampleRun, "a run of samples fits the buffer");
    std::size_t used_ = 0;
};

// Where the coder stands in its stream, for a report of damage.
std::int64_t bitOf(const ArithCoder& coder) {
    return decoderPoint(&coder).taken;
}

// A run of expanded samples is looked at for a failed fetch before any of it goes out,
// so nothing decoded from missing bits reaches the output. The first run with a value
// out of range is noted in *damage, and ends the expansion unless it is to go through.
void decodeSamples(PayloadDecoder& decoder, SinkBuffer& output, const PayloadPlan& plan,
                   const std::string& name, const ExpandWay& way, std::optional<Damage>* damage) {
    const std::int64_t total = plan.sampleBytes;
    const bool bytes = byteSamples(plan.format);
    const std::uint32_t sampleSize = bytes ? 1 : 2;
    const std::uint32_t samples = plan.sampleBytes / sampleSize;
    const char* label = way.testing ? "Testing" : "Decompressing";
    std::int32_t run[kSampleRun];
    std::uint32_t done = 0;
    std::uint32_t nextRefresh = 0;
    while (done < samples) {
        const std::uint32_t n = std::min(kSampleRun, samples - done);
        decoder.samples(run, n);
        if (!output.putSamples(run, n, bytes) && !*damage) {
            *damage = Damage{"a decoded sample is out of range", decoder.bit()};
            if (!way.throughDamage) throw Damage(**damage);
        }
        const std::uint32_t position = done * sampleSize;
        done += n;
        if (!way.quiet && position >= nextRefresh) {
            showProgress(label, name, position, total);
            nextRefresh = position + kExpandRefresh;
        }
    }
}

// The payload's values, through the byte model's last; a value out of range is noted in
// *damage (and ends it unless the way goes through).
void decodeAll(PayloadDecoder& decoder, SinkBuffer& output, const PayloadPlan& plan,
               const std::string& name, const ExpandWay& way, std::optional<Damage>* damage) {
    decodeSamples(decoder, output, plan, name, way, damage);
    decoder.endSamples();
    for (std::uint32_t i = 0; i < plan.trailingBytes(); ++i) output.put(decoder.trailingByte());
    output.drain();
    decoder.finish();
}

}  // namespace

std::string endNote(const ContainerEnd& end) {
    if (end.bytes == 0) return "it has no end word";
    if (end.bytes < 4)
        return "its end word is cut short, to " + std::to_string(end.bytes) +
               (end.bytes == 1 ? " byte" : " bytes");
    std::string note = end.zero ? "" : "its end word is not zero";
    if (end.bytes > 4) {
        if (!note.empty()) note += "; ";
        note += std::to_string(end.bytes - 4) +
                (end.bytes == 5 ? " byte follows" : " bytes follow") + " its end word";
    }
    return note;
}

// After the last decision: the closing bits and zeros to the end of their word, then
// whatever follows, each read only once what comes before it holds.
ContainerEnd PayloadDecoder::checkEnd(bool strict) {
    ArithCoder& coder = coders_.coder;
    ArchiveStream* stream = coder.stream;
    const std::int64_t last = bitOf(coder);
    const int closed = closedAsWritten(&coder);
    check(closed);
    if (closed == 0) throw Damage{"its coded data does not end as written", last};
    const std::int64_t endWord = bitOf(coder);
    ContainerEnd end;
    if (strict) {
        const bool zero = readEndWord(stream);
        checkStream(stream);
        if (!zero) throw Damage{"its end word is not zero", endWord};
        const int atEnd = atContainerEnd(stream);
        check(atEnd);
        if (atEnd == 0) throw Damage{"more bytes follow its end word", endWord + kEndWordBits};
        end.bytes = 4;
        return end;
    }
    std::uint8_t word[4] = {};
    check(readRest(stream, word, sizeof word, &end.bytes));
    end.zero = std::all_of(word, word + sizeof word, [](std::uint8_t b) { return b == 0; });
    // A stored length grown by a few bytes has the byte model take the end word for its
    // last bytes; the coded data then closes where the end word began.
    if ((end.bytes < 4 || !end.zero) && !lengthAgrees_) {
        throw Damage{"its end word is " + std::string(end.bytes < 4 ? "missing" : "not zero") +
                         ", and its length field disagrees with its RIFF header",
                     endWord};
    }
    return end;
}

PayloadPlan planPayload(const WaveFormat& format, std::uint32_t dataSize, std::uint32_t restLength,
                        SizeRule sizes) {
    PayloadPlan plan;
    plan.format = format;
    plan.dataSize = dataSize;
    plan.restLength = restLength;
    plan.sizes = sizes;
    const bool bytes = byteSamples(format);
    std::uint32_t held = std::min(dataSize, restLength);
    plan.sampleBytes = bytes ? held : held & ~std::uint32_t{1};
    if (sizes == SizeRule::kClamped) {
        plan.codedSamples = plan.samples();
        plan.keptSampleBytes = plan.sampleBytes;
        plan.codedBytes = plan.trailingBytes();
        return plan;
    }
    // The declared size as a signed number, as the older program read it.
    const auto declared = static_cast<std::int64_t>(static_cast<std::int32_t>(dataSize));
    const std::uint32_t coded = declared > 0 ? static_cast<std::uint32_t>(declared) : 0;
    // The file was read in order: a last word of odd data took the first byte after it,
    // and the byte model went on from the byte after that.
    plan.codedSamples = bytes ? coded : coded / 2 + coded % 2;
    plan.keptSampleBytes = std::min(bytes ? coded : 2 * plan.codedSamples, restLength);
    plan.codedBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(restLength - declared, 0));
    return plan;
}

PayloadPlan planFor(const WaveHeader& header, std::uint32_t restLength, SizeRule sizes) {
    PayloadPlan plan = planPayload(header.format, header.dataSize, restLength, sizes);
    const std::int64_t told = std::int64_t{header.riffSize} + 8 - header.headerBytes;
    plan.lengthAgrees =
        header.riffSize == 0 || header.riffSize == 0xFFFFFFFFu || told == std::int64_t{restLength};
    return plan;
}

bool otherSizes(const PayloadPlan& plan) {
    const PayloadPlan literal =
        planPayload(plan.format, plan.dataSize, plan.restLength, SizeRule::kLiteral);
    const PayloadPlan clamped = planPayload(plan.format, plan.dataSize, plan.restLength);
    // A negative size far from -1 would have had the older program read that much past
    // the end of the file: no container it wrote, and decoding those values would cost a
    // hostile container's reader as much time for nothing.
    constexpr std::uint64_t kMostPastTheEnd = std::uint64_t{1} << 20;
    if (literal.codedBytes > std::uint64_t{plan.restLength} + kMostPastTheEnd) return false;
    return literal.codedSamples != clamped.codedSamples || literal.codedBytes != clamped.codedBytes;
}

PayloadEncoder::PayloadEncoder(PayloadCoders& coders, ArchiveStream* stream,
                               const PayloadPlan& plan, CheckpointSink* checkpoints,
                               std::int32_t planners, std::int32_t effort)
    : coders_(coders), stream_(stream) {
    check(startEncoding(&coders.coder, stream));
    startCodec(coders, plan.format, 1, planners, effort);
    if (checkpoints != nullptr) coders.codec->setCheckpoints(checkpoints);
}

void PayloadEncoder::samples(const std::int32_t* run, std::uint32_t n) {
    check(coders_.codec->encode(run, static_cast<std::int32_t>(n)));
    checkStream(stream_);
}

void PayloadEncoder::endSamples() {
    coders_.codec->finish();
    startByteModel(coders_, 1);
}

void PayloadEncoder::trailingByte(std::uint8_t c) {
    check(coders_.byteModel->encode(previous_, c));
    checkStream(stream_);
    previous_ = c;
}

void PayloadEncoder::finish() {
    coders_.byteModel->finish();
    check(finishCoding(&coders_.coder));
}

PayloadDecoder::PayloadDecoder(PayloadCoders& coders, ArchiveStream* stream,
                               const PayloadPlan& plan, SoundBlocks* blocks)
    : coders_(coders),
      stream_(stream),
      blocks_(blocks),
      byteSamples_(byteSamples(plan.format)),
      lengthAgrees_(plan.lengthAgrees) {
    check(startDecoding(&coders.coder, stream));
    startCodec(coders, plan.format, 0);
    if (plan.sizes == SizeRule::kLiteral) literal_ = std::make_unique<LiteralSplit>(coders, plan);
    if (blocks != nullptr) {
        coders.codec->setBlockSource([blocks](DecodedBlock* b) { blocks->next(b); });
    }
}

PayloadDecoder::~PayloadDecoder() = default;

void requireOnlyPadding(PayloadCoders& coders) {
    if (!coders.codec->onlyPaddingLeft()) {
        throw Damage{"it holds more sound than its header counts", bitOf(coders.coder)};
    }
}

void PayloadDecoder::samples(std::int32_t* run, std::uint32_t n) {
    if (literal_) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (byteSamples_) {
                run[i] = std::int32_t{literal_->next()} - static_cast<std::int32_t>(kByteOffset);
            } else {
                const std::uint8_t low = literal_->next();
                run[i] = wordValue(low, literal_->next());
            }
        }
        return;
    }
    check(coders_.codec->decode(run, static_cast<std::int32_t>(n)));
    checkStream(coders_.coder.stream);
}

void PayloadDecoder::endSamples() {
    if (literal_) return;  // the split goes on from its own samples to its bytes
    requireOnlyPadding(coders_);
    coders_.codec->finish();
    if (blocks_ != nullptr) {
        if (ArchiveStream* resumed = blocks_->resume(&coders_.coder)) stream_ = resumed;
    }
    startByteModel(coders_, 0);
}

std::uint8_t PayloadDecoder::trailingByte() {
    if (literal_) return literal_->next();
    std::uint8_t c = 0;
    check(coders_.byteModel->decode(previous_, &c));
    checkStream(stream_);
    previous_ = c;
    return c;
}

void PayloadDecoder::finish() {
    if (literal_) {
        literal_->finish();
        return;
    }
    coders_.byteModel->finish();
}

std::int64_t PayloadDecoder::bit() const {
    return bitOf(coders_.coder);
}

bool samplesInRange(const std::int32_t* run, std::uint32_t n, bool bytes) {
    const std::uint32_t half = halfRange(bytes);
    std::uint32_t shifted = 0;
    for (std::uint32_t i = 0; i < n; ++i) shifted |= static_cast<std::uint32_t>(run[i]) + half;
    return shifted < 2 * half;
}

Damage decodingFault(PayloadCoders& coders) {
    const std::int64_t at = bitOf(coders.coder);
    // The coding layers check what they decode, and on a container a compression wrote
    // those checks always hold; but bits that never came (a missing volume) are the
    // failure to report, not what the coder made of them.
    check(flush(coders.coder.stream));
    return Damage{"its sound does not decode (" + errorText(2) + ")", at};
}

void compressPayload(PayloadCoders& coders, ArchiveStream* stream, FileReader& input,
                     const PayloadPlan& plan, const std::string& name, CheckpointSink* checkpoints,
                     std::int32_t planners, bool quiet, std::int32_t effort) {
    PayloadEncoder encoder(coders, stream, plan, checkpoints, planners, effort);
    encodeSamples(encoder, input, plan, name, quiet);
    if (!quiet) showProgress("Compressed ", name, 1, 1);
    encoder.endSamples();
    for (std::uint32_t i = 0; i < plan.trailingBytes(); ++i) encoder.trailingByte(input.byte());
    encoder.finish();
}

ContainerEnd expandPayload(PayloadCoders& coders, ArchiveStream* stream, ByteSink& sink,
                           const PayloadPlan& plan, const std::string& name, const ExpandWay& way) {
    SinkBuffer output(sink);
    std::optional<Damage> damage;
    std::string reported;
    std::optional<PayloadDecoder> decoder;
    try {
        ErrorCapture capture(&reported);
        decoder.emplace(coders, stream, plan, way.blocks);
        decodeAll(*decoder, output, plan, name, way, &damage);
    } catch (const ProcessExit& failure) {
        if (failure.status != kErrAssert) {
            reportCaptured(reported);
            // What was decoded before the failure is wanted all the same.
            if (way.throughDamage) output.drain();
            throw;
        }
        if (way.throughDamage) output.drain();
        damage = decodingFault(coders);
    }
    if (damage) throw Damage(*damage);
    const ContainerEnd end = decoder->checkEnd(way.strictEnd);
    if (!way.quiet) showProgress(way.testing ? "Tested " : "Decompressed ", name, 1, 1);
    return end;
}

}  // namespace zolu
