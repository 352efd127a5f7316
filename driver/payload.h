// driver/payload.h: the coded part of a container, between restLength and the end word.
//
// READ ME FIRST: the samples of the data chunk go through SoundComp, every byte
// after them through an order-1 byte model with the byte before it as context,
// all in one arithmetic coder that starts afresh on its own word. Both directions
// derive the split between samples and trailing bytes from the same two numbers,
// the declared data size and restLength, so they cut the bytes at the same place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/sound.h"
#include "coding/arith.h"
#include "coding/order1.h"
#include "driver/file_io.h"
#include "driver/wav_walk.h"
#include "stream/archive_stream.h"
#include "stream/error.h"

namespace zolu {

// Contexts of the trailing-byte model: one per previous byte value, room to spare.
constexpr std::int32_t kByteModelContexts = 2048;

// How the size fields split the bytes after the data chunk header between the codec and
// the byte model. Compression clamps the declared size to the file and to whole samples.
// The program this format comes from took the declared size as it stands, a signed
// number, and read the file in order: it coded that many sample bytes (reading past the
// end of a file that holds fewer, and with a last word that takes the byte after odd
// data), then restLength less the declared size of the bytes that came next through the
// byte model (none when that is negative; all of them, and as many past the end, when
// the size is). Both kinds of container exist, so an expansion may have to try both; the
// WAV bytes are the first restLength bytes of the coded samples' bytes followed by the
// byte model's, and either way the caller sees them split as compression splits them.
enum class SizeRule { kClamped, kLiteral };

struct PayloadPlan {
    WaveFormat format;
    std::uint32_t dataSize = 0;    // as declared by the data chunk
    std::uint32_t restLength = 0;  // bytes after the data chunk header
    // Bytes given as samples: the declared size, but no more than the file holds, in
    // whole samples (one byte each at 8 bits, two bytes otherwise).
    std::uint32_t sampleBytes = 0;
    // Bytes after them, given as the tail (an odd byte of 16-bit data among them).
    std::uint32_t trailingBytes() const { return restLength - sampleBytes; }
    // The samples those bytes hold.
    std::uint32_t samples() const {
        return format.bitsPerSample == 8 ? sampleBytes : sampleBytes / 2;
    }

    // What the coded data holds, by the size rule: samples coded by the codec, the bytes
    // of them that are part of the WAV, and values coded by the byte model, of which the
    // WAV holds restLength less those sample bytes.
    SizeRule sizes = SizeRule::kClamped;
    std::uint32_t codedSamples = 0;
    std::uint32_t keptSampleBytes = 0;
    std::uint64_t codedBytes = 0;

    // Whether restLength agrees with the RIFF header's size field (or that says nothing:
    // 0, or 2^32 - 1 as a writer into a pipe puts it). A stored length that changed looks
    // like an older program's container that lost its end word or was truncated; only
    // one that agrees with the header it came with is read so (see checkEnd, LiteralSplit).
    bool lengthAgrees = true;
};

PayloadPlan planPayload(const WaveFormat& format, std::uint32_t dataSize, std::uint32_t restLength,
                        SizeRule sizes = SizeRule::kClamped);
// planPayload for the header a container carries, which also tells lengthAgrees.
PayloadPlan planFor(const WaveHeader& header, std::uint32_t restLength,
                    SizeRule sizes = SizeRule::kClamped);
// Whether the literal size rule codes these sizes otherwise than the clamped one: a
// declared size beyond the file or of 2^31 and more, or odd with 16-bit words. A size
// that would have had the older program read more than a mebibyte past the end of the
// file is not taken for one it wrote.
bool otherSizes(const PayloadPlan& plan);

// The coding objects of one command, owned by the command for its whole run. The
// byte model is declared last so that it goes before the codec.
struct PayloadCoders {
    ArithCoder coder;
    std::optional<SoundComp> codec;
    std::optional<Order1Model> byteModel;
};

// Where an expansion takes its sound blocks from when they were expanded elsewhere (a
// check that expands the sound in pieces).
class SoundBlocks {
  public:
    virtual ~SoundBlocks() = default;
    // The next block in stream order; throws when there is none.
    virtual void next(DecodedBlock* out) = 0;
    // After the last sample: the stream to read on from, with `coder` set as the
    // expansion of the blocks taken left it; nullptr when no block was taken, and the
    // coder and the stream go on as they are.
    virtual ArchiveStream* resume(ArithCoder* coder) = 0;
};

// Thrown by expandPayload when the container is not whole: what did not hold, and the
// bit at which it was found, counted as decoderPoint counts the bits of the stream it was
// read from (of a container's own stream, from the first bit of restLength's word).
struct Damage {
    std::string what;
    std::int64_t bit = 0;
};

// How an expansion goes.
struct ExpandWay {
    bool quiet = false;    // no progress line (a check beside a compression)
    bool testing = false;  // the progress line says Testing, not Decompressing
    // A sample out of range ends the expansion at once, unless it is to go on to the end
    // all the same (to keep what a damaged container gives); the first is reported then.
    bool throughDamage = false;
    SoundBlocks* blocks = nullptr;  // where the sound's blocks come from, if not the stream
    // The end word and the end of the container are held to what compression writes (a
    // check of a container just written); otherwise only told (ContainerEnd).
    bool strictEnd = false;
};

// Compression a run at a time, for callers that hold the samples themselves;
// compressPayload goes the same way from a file. The steps come in this order: the
// samples (plan.sampleBytes of them as bytes or words), endSamples, the trailing bytes,
// finish. Every step raises a failed write of the stream.
class PayloadEncoder {
  public:
    // Starts the coder on `stream`. With `checkpoints` the codec gives its checkpoints
    // there; it plans ahead on `planners` threads, at `effort` (SoundComp).
    PayloadEncoder(PayloadCoders& coders, ArchiveStream* stream, const PayloadPlan& plan,
                   CheckpointSink* checkpoints = nullptr, std::int32_t planners = 0,
                   std::int32_t effort = 0);
    // Codes run[0 .. n-1], each a sample value as decodeSamples gives it back.
    void samples(const std::int32_t* run, std::uint32_t n);
    void endSamples();
    void trailingByte(std::uint8_t c);
    // After the last trailing byte: the coder's closing bits.
    void finish();

  private:
    PayloadCoders& coders_;
    ArchiveStream* stream_;
    std::uint8_t previous_ = 0;
};

class LiteralSplit;

// What follows the coded data of a container that holds all of its sound. Compression
// writes the end word and nothing after it; a container that went through a transfer
// may have lost it or gained bytes, and the program this format comes from never read it.
struct ContainerEnd {
    std::int64_t bytes = 0;  // bytes after the coded data: the end word and any more
    bool zero = true;        // whether those of the end word's four are all 0
    bool regular() const { return bytes == 4 && zero; }
};
// One line for each way the end differs from what compression writes; none when regular.
std::string endNote(const ContainerEnd& end);

// Expansion a run at a time, in the same order: the samples, endSamples, the trailing
// bytes, finish, checkEnd. A step that finds the container damaged throws Damage; a
// failed fetch raises its error.
class PayloadDecoder {
  public:
    // Starts the coder on `stream`. The sound's blocks come from `blocks` when given.
    PayloadDecoder(PayloadCoders& coders, ArchiveStream* stream, const PayloadPlan& plan,
                   SoundBlocks* blocks = nullptr);
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;
    // Decodes the next n samples into run[0 .. n-1]. Their range is the caller's to test
    // (samplesInRange), as it may do so while it stores them.
    void samples(std::int32_t* run, std::uint32_t n);
    void endSamples();
    std::uint8_t trailingByte();
    void finish();
    // Holds the coded data's close to what a compression writes (see expandPayload) and
    // tells what follows it. `strict` (a check of a container just written) also holds
    // the end word and the end of the container to it, throwing Damage where they differ.
    ContainerEnd checkEnd(bool strict);
    // Where the coder stands in its stream, as Damage counts it.
    std::int64_t bit() const;

  private:
    PayloadCoders& coders_;
    ArchiveStream* stream_;
    SoundBlocks* blocks_;
    std::uint8_t previous_ = 0;
    bool byteSamples_ = false;
    bool lengthAgrees_ = true;
    std::unique_ptr<LiteralSplit> literal_;  // the WAV's bytes under the literal size rule
};

// 8-bit WAV samples are unsigned with this offset; every other width is coded as
// signed 16-bit little-endian words.
constexpr std::uint32_t kByteOffset = 128;
// Half the span of the sample values: they lie in [-half, half).
constexpr std::uint32_t halfRange(bool bytes) {
    return bytes ? 0x80u : 0x8000u;
}

// Stores run[0 .. n-1] at `out` as the WAV holds the samples (offset bytes, or 16-bit
// words low byte first) and returns whether every value lies in the range of the samples
// (see samplesInRange). Looked at in the same pass, as it costs an addition and an or
// beside the stores.
inline bool storeSamples(const std::int32_t* run, std::uint32_t n, bool bytes, std::uint8_t* out) {
    const std::uint32_t half = halfRange(bytes);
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
    return shifted < 2 * half;
}

// Whether the values of run[0 .. n-1] lie in the range of the samples of a format whose
// samples are bytes (`bytes`) or words: compression codes only such values, so a
// container that decodes to any other is damaged.
bool samplesInRange(const std::int32_t* run, std::uint32_t n, bool bytes);
// Whether a format's samples are bytes (8 bits) rather than 16-bit words.
inline bool byteSamples(const WaveFormat& f) {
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
inline void checkStream(const ArchiveStream* stream) {
    if (stream->status < 0) raiseError(stream->status);
}

// After the last sample of an expansion: throws Damage unless what the codec decoded and
// nobody took is a last block's padding (a stored length that shrank drops sound there).
void requireOnlyPadding(PayloadCoders& coders);

// What a failure of the coding layers' own checks while decoding (kErrAssert) means: the
// container is damaged there, unless the stream's bits never came, whose error is
// raised instead.
Damage decodingFault(PayloadCoders& coders);

// Codes plan.restLength bytes of `input` (positioned at the first sample byte) into
// `stream` and finishes the coder. `name` labels the progress line, drawn unless
// `quiet`. With `checkpoints` the codec gives its checkpoints there. The codec plans
// ahead on `planners` threads, at `effort` (SoundComp).
void compressPayload(PayloadCoders& coders, ArchiveStream* stream, FileReader& input,
                     const PayloadPlan& plan, const std::string& name,
                     CheckpointSink* checkpoints = nullptr, std::int32_t planners = 0,
                     bool quiet = false, std::int32_t effort = 0);
// Decodes them from `stream` into `sink` and holds the coded data's close to what a
// compression writes: the closing bits as finishCoding writes them after the same
// decisions and zeros to the end of their word. Throws Damage when it is not so or a
// decoded sample lies outside the range of the samples. Returns what follows (with
// way.strictEnd, throws Damage unless it is the end word and the end of the container,
// of its last volume). `name` labels the progress line.
ContainerEnd expandPayload(PayloadCoders& coders, ArchiveStream* stream, ByteSink& sink,
                           const PayloadPlan& plan, const std::string& name,
                           const ExpandWay& way = {});

}  // namespace zolu
