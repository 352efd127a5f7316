#include "driver/payload.h"

#include <algorithm>

#include "driver/checked.h"
#include "driver/container.h"
#include "driver/progress.h"
#include "stream/error.h"

namespace zolu {
namespace {

// The progress line is refreshed once per this many sample bytes.
constexpr std::uint32_t kCompressRefresh = 8192;
constexpr std::uint32_t kExpandRefresh = 16384;
// 8-bit WAV samples are unsigned with this offset; every other width is coded as
// signed 16-bit little-endian words.
constexpr std::uint32_t kByteOffset = 128;

bool byteSamples(const WaveFormat& f) {
    return f.bitsPerSample == 8;
}

// The coder never looks at the stream while it decodes, so a container whose bits run
// out (cut short, or a volume that cannot be read) would otherwise go on decoding
// meaningless bits up to the length its header promises. A whole container never
// reads past its own end: the coder's closing bits and the end word follow its last
// symbol. So the first failed fetch ends the command, looked for after every sample
// and every trailing byte: a load and a test beside the work of decoding one. The
// coder does not look while it encodes either: a disk that refuses a write (full, or
// at a file size limit) is looked for after every run of samples and every trailing
// byte, so that the command ends there and not after coding the rest for nothing.
void checkStream(const ArchiveStream* stream) {
    if (stream->status < 0) raiseError(stream->status);
}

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

void encodeSamples(SoundComp& codec, const ArchiveStream* stream, FileReader& input,
                   const PayloadPlan& plan, const std::string& name) {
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
        if (position >= nextRefresh) {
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
        check(codec.encode(run, static_cast<std::int32_t>(n)));
        checkStream(stream);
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
        std::uint8_t* out = bytes_ + used_;
        const std::uint32_t half = bytes ? 0x80u : 0x8000u;
        std::uint32_t shifted = 0;  // every value plus half, or-ed: below 2 half when in range
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto u = static_cast<std::uint32_t>(run[i]);
            shifted |= u + half;
            if (bytes) {
                out[i] = static_cast<std::uint8_t>(u + kByteOffset);
            } else {
                out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
                out[2 * i + 1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
            }
        }
        used_ += need;
        return shifted < 2 * half;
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
void decodeSamples(SoundComp& codec, const ArithCoder& coder, SinkBuffer& output,
                   const PayloadPlan& plan, const std::string& name, const ExpandWay& way,
                   std::optional<Damage>* damage) {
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
        check(codec.decode(run, static_cast<std::int32_t>(n)));
        checkStream(coder.stream);
        if (!output.putSamples(run, n, bytes) && !*damage) {
            *damage = Damage{"a decoded sample is out of range", bitOf(coder)};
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
void decodeAll(PayloadCoders& coders, ArchiveStream* stream, SinkBuffer& output,
               const PayloadPlan& plan, const std::string& name, const ExpandWay& way,
               std::optional<Damage>* damage) {
    check(startDecoding(&coders.coder, stream));
    startCodec(coders, plan.format, 0);
    if (way.blocks != nullptr) {
        SoundBlocks* blocks = way.blocks;
        coders.codec->setBlockSource([blocks](DecodedBlock* b) { blocks->next(b); });
    }
    decodeSamples(*coders.codec, coders.coder, output, plan, name, way, damage);
    coders.codec->finish();
    if (way.blocks != nullptr) {
        if (ArchiveStream* resumed = way.blocks->resume(&coders.coder)) stream = resumed;
    }

    startByteModel(coders, 0);
    std::uint8_t previous = 0;
    for (std::uint32_t i = 0; i < plan.trailingBytes(); ++i) {
        std::uint8_t c = 0;
        check(coders.byteModel->decode(previous, &c));
        checkStream(stream);
        output.put(c);
        previous = c;
    }
    output.drain();
    coders.byteModel->finish();
}

// After the last decision: the closing bits, zeros to the end of their word, the end word
// and nothing after it, each read only once what comes before it holds.
void checkEnd(ArithCoder& coder) {
    ArchiveStream* stream = coder.stream;
    const std::int64_t last = bitOf(coder);
    const int closed = closedAsWritten(&coder);
    check(closed);
    if (closed == 0) throw Damage{"its coded data does not end as written", last};
    const std::int64_t endWord = bitOf(coder);
    const bool zero = readEndWord(stream);
    checkStream(stream);
    if (!zero) throw Damage{"its end word is not zero", endWord};
    const int end = atContainerEnd(stream);
    check(end);
    if (end == 0) throw Damage{"more bytes follow its end word", endWord + kEndWordBits};
}

}  // namespace

PayloadPlan planPayload(const WaveFormat& format, std::uint32_t dataSize,
                        std::uint32_t restLength) {
    PayloadPlan plan;
    plan.format = format;
    plan.dataSize = dataSize;
    plan.restLength = restLength;
    std::uint32_t held = std::min(dataSize, restLength);
    plan.sampleBytes = byteSamples(format) ? held : held & ~std::uint32_t{1};
    return plan;
}

void compressPayload(PayloadCoders& coders, ArchiveStream* stream, FileReader& input,
                     const PayloadPlan& plan, const std::string& name, CheckpointSink* checkpoints,
                     std::int32_t planners, std::int32_t effort) {
    check(startEncoding(&coders.coder, stream));
    startCodec(coders, plan.format, 1, planners, effort);
    if (checkpoints != nullptr) coders.codec->setCheckpoints(checkpoints);
    encodeSamples(*coders.codec, stream, input, plan, name);
    showProgress("Compressed ", name, 1, 1);
    coders.codec->finish();

    startByteModel(coders, 1);
    std::uint8_t previous = 0;
    for (std::uint32_t i = 0; i < plan.trailingBytes(); ++i) {
        std::uint8_t c = input.byte();
        check(coders.byteModel->encode(previous, c));
        checkStream(stream);
        previous = c;
    }
    coders.byteModel->finish();
    check(finishCoding(&coders.coder));
}

void expandPayload(PayloadCoders& coders, ArchiveStream* stream, ByteSink& sink,
                   const PayloadPlan& plan, const std::string& name, const ExpandWay& way) {
    SinkBuffer output(sink);
    std::optional<Damage> damage;
    std::string reported;
    try {
        ErrorCapture capture(&reported);
        decodeAll(coders, stream, output, plan, name, way, &damage);
    } catch (const ProcessExit& failure) {
        if (failure.status != kErrAssert) {
            reportCaptured(reported);
            // What was decoded before the failure is wanted all the same.
            if (way.throughDamage) output.drain();
            throw;
        }
        const std::int64_t at = bitOf(coders.coder);
        if (way.throughDamage) output.drain();
        // The coding layers check what they decode, and on a container a compression wrote
        // those checks always hold; but bits that never came (a missing volume) are the
        // failure to report, not what the coder made of them.
        check(flush(coders.coder.stream));
        damage = Damage{"its sound does not decode (" + errorText(2) + ")", at};
    }
    if (damage) throw Damage(*damage);
    checkEnd(coders.coder);
    if (!way.quiet) showProgress(way.testing ? "Tested " : "Decompressed ", name, 1, 1);
}

}  // namespace zolu
