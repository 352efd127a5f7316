#include "driver/payload.h"

#include <algorithm>

#include "driver/checked.h"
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

void startCodec(PayloadCoders& coders, const WaveFormat& f, int mode, std::int32_t planners = 0) {
    coders.codec.emplace(static_cast<std::int32_t>(f.bitsPerSample),
                         static_cast<std::int32_t>(f.channels), f.sampleRate, planners);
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
    void putSamples(const std::int32_t* run, std::uint32_t n, bool bytes) {
        const std::size_t need = bytes ? n : 2 * std::size_t{n};
        if (used_ + need > sizeof bytes_) drain();
        std::uint8_t* out = bytes_ + used_;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto u = static_cast<std::uint32_t>(run[i]);
            if (bytes) {
                out[i] = static_cast<std::uint8_t>(u + kByteOffset);
            } else {
                out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
                out[2 * i + 1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
            }
        }
        used_ += need;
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

// A run of expanded samples is looked at for a failed fetch before any of it goes out,
// so nothing decoded from missing bits reaches the output.

void decodeSamples(SoundComp& codec, const ArchiveStream* stream, SinkBuffer& output,
                   const PayloadPlan& plan, const std::string& name, bool quiet) {
    const std::int64_t total = plan.sampleBytes;
    const bool bytes = byteSamples(plan.format);
    const std::uint32_t sampleSize = bytes ? 1 : 2;
    const std::uint32_t samples = plan.sampleBytes / sampleSize;
    std::int32_t run[kSampleRun];
    std::uint32_t done = 0;
    std::uint32_t nextRefresh = 0;
    while (done < samples) {
        const std::uint32_t n = std::min(kSampleRun, samples - done);
        check(codec.decode(run, static_cast<std::int32_t>(n)));
        checkStream(stream);
        output.putSamples(run, n, bytes);
        const std::uint32_t position = done * sampleSize;
        done += n;
        if (!quiet && position >= nextRefresh) {
            showProgress("Decompressing", name, position, total);
            nextRefresh = position + kExpandRefresh;
        }
    }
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
                     std::int32_t planners) {
    check(startEncoding(&coders.coder, stream));
    startCodec(coders, plan.format, 1, planners);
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
                   const PayloadPlan& plan, const std::string& name, bool quiet,
                   SoundBlocks* blocks) {
    SinkBuffer output(sink);
    check(startDecoding(&coders.coder, stream));
    startCodec(coders, plan.format, 0);
    if (blocks != nullptr) {
        coders.codec->setBlockSource([blocks](DecodedBlock* b) { blocks->next(b); });
    }
    decodeSamples(*coders.codec, stream, output, plan, name, quiet);
    if (!quiet) showProgress("Decompressed ", name, 1, 1);
    coders.codec->finish();
    if (blocks != nullptr) {
        if (ArchiveStream* resumed = blocks->resume(&coders.coder)) stream = resumed;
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
    check(finishCoding(&coders.coder));
    checkStream(stream);
}

}  // namespace zolu
