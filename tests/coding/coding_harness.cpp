/*
 * Runs coder events through an ArchiveStream whose container lives in memory, so tests can compare
 * exact bytes and decode them again. encodeEvents and its decoding counterparts hand a started
 * coder to a callback, and encodeOps and decodeOps replay a table of CoderOp inside one. The runs
 * share one container name on the installed MemoryPlatform and erase it when they end, so they
 * must follow one another and not nest. The text helpers bring coded and expected bytes into the
 * same form, so that a mismatch is readable.
 */
#include "coding_harness.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace zolu::testing {
namespace {

constexpr const char* kContainer = "coded.zol";
constexpr std::uint64_t kDefaultSeed = 0x5eed2011c0de;

// ADD_FAILURE only records the failure and lets the code go on. With no object to return a
// reference to, the process has to stop here.
MemoryPlatform& memoryPlatform() {
    auto* mem = dynamic_cast<MemoryPlatform*>(&platform());
    if (mem == nullptr) {
        ADD_FAILURE() << "the coding harness needs an installed MemoryPlatform";
        std::abort();
    }
    return *mem;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Interval& i) {
    // The longest text, "[0xFFFFFFFF, 0xFFFFFFFF]", takes 24 characters and the terminator. A
    // negative bound prints as its 32-bit pattern.
    char text[48];
    std::snprintf(text, sizeof text, "[0x%X, 0x%X]", static_cast<unsigned>(i.low),
                  static_cast<unsigned>(i.high));
    return os << text;
}

Bytes encodeEvents(const Events& events, ArithCoder* after) {
    MemoryPlatform& mem = memoryPlatform();
    // If events throws, the erase at the end is skipped, so a container from such a run may still
    // be here.
    mem.files.erase(kContainer);
    Bytes bytes;
    {
        auto stream = std::make_unique<ArchiveStream>();
        EXPECT_EQ(create(stream.get(), kContainer), 0);
        ArithCoder coder;
        EXPECT_EQ(startEncoding(&coder, stream.get()), 0);
        events(&coder);
        // The copy keeps its stream pointer, which dangles once this block ends. Afterwards only
        // plain values such as the interval may be used.
        if (after != nullptr) *after = coder;
        EXPECT_EQ(finishCoding(&coder), 0);
        EXPECT_EQ(stream->status, 0);
        EXPECT_EQ(close(stream.get()), 0);
    }
    EXPECT_TRUE(mem.exists(kContainer)) << "close did not give the container its name";
    // This counts every file on the platform, so a file that the test itself put there fails the
    // check too.
    EXPECT_EQ(mem.files.size(), 1u) << "a temporary file was left behind";
    bytes = mem.get(kContainer);
    mem.files.erase(kContainer);
    return bytes;
}

void decodeEvents(const Bytes& bytes, const Events& events, ArithCoder* after) {
    MemoryPlatform& mem = memoryPlatform();
    mem.put(kContainer, bytes);
    {
        auto stream = std::make_unique<ArchiveStream>();
        EXPECT_EQ(open(stream.get(), kContainer), 0);
        ArithCoder coder;
        EXPECT_EQ(startDecoding(&coder, stream.get()), 0);
        EXPECT_EQ(coder.mode, 0);
        events(&coder);
        if (after != nullptr) *after = coder;
        EXPECT_EQ(stream->status, 0) << "the decoder read beyond the coded bytes";
        // Words may still be unread at this point, so only an upper bound holds. After
        // closedAsWritten the count must match the size exactly.
        EXPECT_LE(stream->codedBytes, static_cast<std::int64_t>(bytes.size()));
        // The stream ends where and as the encoder closed it after the same events.
        EXPECT_EQ(closedAsWritten(&coder), 1) << "the closing bits are not where they belong";
        EXPECT_EQ(stream->codedBytes, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(close(stream.get()), 0);
    }
    mem.files.erase(kContainer);
}

std::int64_t decodeArbitrary(const Bytes& bytes, const Events& events) {
    MemoryPlatform& mem = memoryPlatform();
    mem.put(kContainer, bytes);
    std::int64_t consumed = 0;
    {
        auto stream = std::make_unique<ArchiveStream>();
        EXPECT_EQ(open(stream.get(), kContainer), 0);
        ArithCoder coder;
        startDecoding(&coder, stream.get());
        events(&coder);
        // Taken before finishCoding and close, so it covers just what the start and the events
        // read.
        consumed = stream->codedBytes;
        finishCoding(&coder);
        close(stream.get());
    }
    mem.files.erase(kContainer);
    return consumed;
}

std::ostream& operator<<(std::ostream& os, const CoderOp& op) {
    switch (op.kind) {
        case CoderOp::kSymbol:
            return os << "symbol(" << op.a << ", " << op.b << ", " << op.c << ")";
        case CoderOp::kBit:
            return os << "bit(" << op.a << ", " << op.b << ", " << op.c << ")";
        case CoderOp::kEven:
            return os << "even(" << op.a << ")";
        case CoderOp::kUniformBits:
            return os << "uniformBits(" << op.a << ", " << op.b << ")";
    }
    return os;
}

void encodeOp(ArithCoder* coder, const CoderOp& op) {
    switch (op.kind) {
        case CoderOp::kSymbol:
            encodeSymbol(coder, op.a, op.b, op.c);
            break;
        case CoderOp::kBit:
            encodeBit(coder, static_cast<int>(op.a), op.b, op.c);
            break;
        case CoderOp::kEven:
            encodeEvenBit(coder, static_cast<int>(op.a));
            break;
        case CoderOp::kUniformBits:
            encodeUniformBits(coder, op.a, static_cast<int>(op.b));
            break;
    }
}

void decodeOp(ArithCoder* coder, const CoderOp& op) {
    switch (op.kind) {
        case CoderOp::kSymbol: {
            // Any count in [a, a + b) means this symbol: with a = 2 and b = 3, the counts 2, 3 and
            // 4 pass. removeSymbol then takes the expected range out of the interval even after a
            // mismatch, so later failures may only follow from the first.
            std::uint32_t count = decodeCount(coder, op.c);
            EXPECT_GE(count, op.a) << op;
            EXPECT_LT(count, op.a + op.b) << op;
            removeSymbol(coder, op.a, op.b, op.c);
            break;
        }
        case CoderOp::kBit:
            // Any nonzero a stands for decision 1, so it is reduced to 0 or 1 before comparing.
            EXPECT_EQ(decodeBit(coder, op.b, op.c), op.a != 0 ? 1 : 0) << op;
            break;
        case CoderOp::kEven:
            EXPECT_EQ(decodeEvenBit(coder), op.a != 0 ? 1 : 0) << op;
            break;
        case CoderOp::kUniformBits:
            EXPECT_EQ(decodeUniformBits(coder, static_cast<int>(op.b)), op.a) << op;
            break;
    }
}

void encodeOps(ArithCoder* coder, const std::vector<CoderOp>& ops) {
    for (const CoderOp& op : ops) encodeOp(coder, op);
}

void decodeOps(ArithCoder* coder, const std::vector<CoderOp>& ops) {
    for (const CoderOp& op : ops) decodeOp(coder, op);
}

std::string bitString(const Bytes& bytes) {
    std::string bits;
    bits.reserve(bytes.size() * 8);
    for (std::uint8_t b : bytes) {
        for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) != 0 ? '1' : '0';
    }
    return bits;
}

Bytes bytesOfBits(const std::string& bits) {
    // Rounds up to whole words: 19 bits give (19 + 31) / 32 = 1 word, 32 bits also 1, 33 bits 2,
    // and an empty string none.
    std::size_t words = (bits.size() + 31) / 32;
    Bytes bytes(words * 4, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Bit 0 of the string is the top bit of byte 0. "0011" sets 0x20 and then 0x10, which
        // makes the byte 0x30.
        if (bits[i] == '1') bytes[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
    return bytes;
}

Bytes bytesOfWords(const std::vector<std::uint32_t>& words) {
    Bytes bytes;
    for (std::uint32_t w : words) {
        // 0x3FFFE000 becomes 3F FF E0 00, whatever the byte order of the host.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(w >> shift));
        }
    }
    return bytes;
}

std::string hexWords(const Bytes& bytes) {
    std::ostringstream os;
    char text[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) os << ' ';
        std::snprintf(text, sizeof text, "%02X", bytes[i]);
        os << text;
    }
    return os.str();
}

// The whole stream is compared, length included, so an extra word of zeros fails. When both parts
// are empty nothing is checked.
void expectStream(const Bytes& coded, const ExpectedStream& expected) {
    if (!expected.bits.empty()) {
        EXPECT_EQ(bitString(coded), bitString(bytesOfBits(expected.bits)))
            << "expected the bits " << expected.bits << " and 0 padding";
    }
    if (!expected.words.empty()) {
        EXPECT_EQ(hexWords(coded), hexWords(bytesOfWords(expected.words)));
    }
}

std::uint64_t testSeed() {
    std::uint64_t seed = kDefaultSeed;
    // An empty variable counts as unset. Base 0 accepts decimal, 0x hexadecimal and octal with a
    // leading 0, so "010" is 8; text that is no number gives seed 0.
    if (const char* env = std::getenv("ZOLU_SEED"); env != nullptr && *env != '\0') {
        seed = std::strtoull(env, nullptr, 0);
    }
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::cout << "[   SEED   ] " << seed << " (set ZOLU_SEED to replay another)\n";
    return seed;
}

std::string numberedName(const char* prefix, std::int64_t value) {
    std::string name = prefix;
    name += std::to_string(value);
    return name;
}

// Tests compare this with the whole captured output, so the leading newline and the final ".\n"
// are part of the match.
std::string assertMessage(int line, const std::string& file, const std::string& what) {
    return "\nERROR 301: Assert failed (line:" + std::to_string(line) + ", file:'" + file +
           "') - " + what + ".\n";
}

}  // namespace zolu::testing
