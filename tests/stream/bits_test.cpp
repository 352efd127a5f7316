// The archive stream's byte runs and bit packing, in memory and on real files.
#include <gtest/gtest.h>

#include <functional>

#include "stream/archive_stream.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

using Events = std::function<void(ArchiveStream*)>;

// The first character becomes the highest bit of a 32-bit word, so "1011" and a flush give B0 00
// 00 00. Any character but '1' counts as 0. The result of writeBit is not looked at, so a failed
// write has to show at a later flush or close.
void bits(ArchiveStream* s, const std::string& pattern) {
    for (char c : pattern) writeBit(s, c == '1' ? 1 : 0);
}

void run(ArchiveStream* s, const std::string& bytes) {
    // A fatal assertion returns from this helper only; the calling events still go on to their
    // next write.
    ASSERT_EQ(writeBytes(s, bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
}

struct PackCase {
    const char* name;
    Events events;
    std::string bytes;        // the file after close
    // Counts the bit path's words, four bytes each, and leaves byte runs out: two runs that fill
    // 40020 bytes still give 0.
    std::int64_t codedBytes;  // after the events and a final flush
};

// Writes `events` into container `name` and closes it; returns codedBytes after the flush.
std::int64_t writeContainer(const std::string& name, const Events& events) {
    ArchiveStream s;
    EXPECT_EQ(create(&s, name), 0);
    events(&s);
    EXPECT_EQ(flush(&s), 0);
    // Taken after the flush so that a padded last word is counted.
    std::int64_t coded = s.codedBytes;
    EXPECT_EQ(close(&s), 0);
    return coded;
}

const std::string k20 = signalBytes(20);
const std::string k40000 = signalBytes(40000, 7);

std::vector<PackCase> packCases() {
    return {
        {"NothingWritten", [](ArchiveStream*) {}, "", 0},
        {"FourBitsThenFlush", [](ArchiveStream* s) { bits(s, "1011"); },
         std::string("\xB0\0\0\0", 4), 4},
        {"FullWordNeedsNoFlush",
         [](ArchiveStream* s) { bits(s, "10000000000000000000000000000001"); },
         std::string("\x80\0\0\x01", 4), 4},
        {"FlushAfterFlushAddsNothing",
         [](ArchiveStream* s) {
             // The first flush pads the single bit to 80 00 00 00. The 32 ones then fill a word
             // exactly, so the second flush has nothing to pad and the total is 8 bytes, not 12.
             bits(s, "1");
             ASSERT_EQ(flush(s), 0);
             bits(s, "11111111111111111111111111111111");
             ASSERT_EQ(flush(s), 0);
         },
         std::string("\x80\0\0\0\xFF\xFF\xFF\xFF", 8), 8},
        {"BitsAfterRunsStartAtTheSeventeenthByte",
         [](ArchiveStream* s) {
             // The runs take 4 + 12 = 16 bytes, so the padded word lands at offset 16. Of the 20
             // bytes in the file only those last 4 are coded.
             run(s, "ZOL1");
             run(s, "twelve bytes");
             bits(s, "1");
         },
         "ZOL1twelve bytes" + std::string("\x80\0\0\0", 4), 4},
        {"LongRunAfterShortOne",
         [](ArchiveStream* s) {
             run(s, k20);
             run(s, k40000);
         },
         k20 + k40000, 0},
        {"EmptyRunChangesNothing",
         [](ArchiveStream* s) {
             run(s, "");
             bits(s, "01");
         },
         std::string("\x40\0\0\0", 4), 4},
    };
}

class Pack : public ::testing::TestWithParam<PackCase> {};

TEST_P(Pack, InMemory) {
    ScopedMemoryPlatform p;
    EXPECT_EQ(writeContainer("c.zol", GetParam().events), GetParam().codedBytes);
    EXPECT_EQ(fromBytes(p.mem.get("c.zol")), GetParam().bytes);
    EXPECT_EQ(p.mem.files.size(), 1u) << "only the container remains";
}

TEST_P(Pack, OnRealFiles) {
    TempDir dir;
    auto posix = makePosixPlatform();
    // The previous platform is put back before anything is checked and before `posix` is
    // destroyed. Failed expectations in writeContainer do not return early, so they cannot skip
    // the restore.
    Platform* previous = setPlatform(posix.get());
    std::int64_t coded = writeContainer(dir / "c.zol", GetParam().events);
    setPlatform(previous);
    EXPECT_EQ(coded, GetParam().codedBytes);
    EXPECT_EQ(readFile(dir / "c.zol"), GetParam().bytes);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"c.zol"});
}

INSTANTIATE_TEST_SUITE_P(Stream, Pack, ::testing::ValuesIn(packCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Byte runs of these sizes, then a bit pattern, are read back exactly.
struct ReadCase {
    const char* name;
    std::vector<std::size_t> runs;
    std::string pattern;
};

class ReadBack : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBack, RunsThenBitsInOrder) {
    ScopedMemoryPlatform p;
    std::vector<std::string> runs;
    for (std::size_t i = 0; i < GetParam().runs.size(); ++i) {
        // The second argument differs from run to run (3, 4, 5 for three runs), so the runs are
        // not all made from the same arguments.
        runs.push_back(signalBytes(GetParam().runs[i], static_cast<std::uint32_t>(i + 3)));
    }
    writeContainer("c.zol", [&](ArchiveStream* s) {
        for (const auto& r : runs) run(s, r);
        bits(s, GetParam().pattern);
    });
    ArchiveStream s;
    ASSERT_EQ(open(&s, "c.zol"), 0);
    for (const auto& r : runs) {
        std::string got(r.size(), '\0');
        ASSERT_EQ(readBytes(&s, got.data(), static_cast<std::int64_t>(got.size())), 0);
        // Compared as a bool, so a mismatch does not print tens of thousands of bytes.
        EXPECT_TRUE(got == r);
    }
    std::string read;
    // Reads just the bits of the pattern; the zeros that padded the last word stay unread. readBit
    // returns only the bit, so a read failure has to be looked for in `status` afterwards.
    for (std::size_t i = 0; i < GetParam().pattern.size(); ++i) read += readBit(&s) ? '1' : '0';
    EXPECT_EQ(read, GetParam().pattern);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(close(&s), 0);
}

// These 43 bits fill one word and 11 bits of a second, so each case also reads across a word
// boundary.
const std::string kPattern = "1101000111100000101010111111111100000000111";

// Sizes sit around 32768: 32767 stops one byte short of it, and the run of 2 that follows crosses
// it. ManyWords has 70043 bits, which take 2189 words; they start at offset 5, so no word lies on
// a multiple of four in the file.
INSTANTIATE_TEST_SUITE_P(
    Stream, ReadBack,
    ::testing::Values(ReadCase{"NoRuns", {}, kPattern}, ReadCase{"OddRun", {3}, kPattern},
                      ReadCase{"RunsAcrossTheBuffer", {32767, 2, 40000}, kPattern},
                      ReadCase{"ExactBuffer", {32768}, kPattern},
                      ReadCase{"ManyWords", {5}, std::string(70000, '1') + kPattern}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StreamReading, FlushDropsTheRestOfTheWord) {
    ScopedMemoryPlatform p;
    writeContainer("c.zol", [](ArchiveStream* s) { bits(s, "1" + std::string(31, '0') + "01"); });
    ArchiveStream s;
    ASSERT_EQ(open(&s, "c.zol"), 0);
    // The file holds the words 80000000 and 40000000. After one bit the flush skips the 31 zeros
    // left in the first word, so the next bits are the 0 and 1 that open the second. Without the
    // skip both would be 0.
    EXPECT_EQ(readBit(&s), 1);
    EXPECT_EQ(flush(&s), 0);
    EXPECT_EQ(readBit(&s), 0);
    EXPECT_EQ(readBit(&s), 1);
    EXPECT_EQ(s.codedBytes, 8);
}

// A check beside the writer sees the coded words in short runs as they are made, long
// before a buffer fills, as the file holds them, and in the end every byte of the
// container once, in order.
TEST(StreamTee, SeesCodedWordsInShortRunsAndEveryByteOnce) {
    struct Seen : StreamTee {
        void written(const std::uint8_t* data, std::size_t count) override {
            bytes.append(reinterpret_cast<const char*>(data), count);
            ++calls;
        }
        std::string bytes;
        int calls = 0;
    } seen;
    ScopedMemoryPlatform p;
    ArchiveStream s;
    ASSERT_EQ(create(&s, "c.zol"), 0);
    // Set before the first write, so that "header" is seen too and the bytes can be compared with
    // the whole file. `seen` is declared before the stream and so outlives it.
    s.tee = &seen;
    run(&s, "header");
    const std::uint32_t kWords = 20000;  // two buffers and more
    for (std::uint32_t w = 0; w < kWords; ++w) {
        // The product wraps modulo 2^32, and the odd factor keeps all words distinct, so a lost,
        // repeated or swapped word changes the bytes.
        const std::uint32_t word = w * 2654435761u;
        for (int b = 31; b >= 0; --b) writeBit(&s, static_cast<int>((word >> b) & 1u));
        if (w == 1100) {
            // 4406 bytes so far: a run of them went to the file and was read back.
            EXPECT_GE(seen.bytes.size(), static_cast<std::size_t>(kTeeStep));
            // While the stream is open its bytes are under `s.fileName`; the container's own name
            // is used only after close. Bytes not yet written to the file must not have reached
            // the tee either.
            EXPECT_EQ(seen.bytes, fromBytes(p.mem.get(s.fileName)));
        }
    }
    ASSERT_EQ(flush(&s), 0);
    ASSERT_EQ(close(&s), 0);
    EXPECT_EQ(seen.bytes, fromBytes(p.mem.get("c.zol")));
    // The words alone come to 80000 bytes; handing them over in pieces much larger than kTeeStep
    // would make too few calls.
    EXPECT_GE(seen.calls, static_cast<int>(4 * kWords / kTeeStep));
}

// What the tee sees is what the file holds: a write path that turns a bit on the way to
// the disk shows in the bytes the check gets, not the bytes the writer meant.
TEST(StreamTee, SeesTheBytesTheFileHolds) {
    struct Seen : StreamTee {
        void written(const std::uint8_t* data, std::size_t count) override {
            bytes.append(reinterpret_cast<const char*>(data), count);
        }
        std::string bytes;
    } seen;
    ScopedMemoryPlatform p;
    p.mem.afterWrite = [](MemoryPlatform::Bytes& file, std::size_t from, std::size_t count) {
        // The write covers the half-open range from `from` to `from + count`. One starting at 4096
        // with 4096 bytes contains offset 5000; one that ends at 5000 does not. XOR with a single
        // bit changes the byte whatever its value.
        if (from <= 5000 && 5000 < from + count) file[5000] ^= 0x10;
    };
    ArchiveStream s;
    ASSERT_EQ(create(&s, "c.zol"), 0);
    s.tee = &seen;
    std::string meant;
    for (std::uint32_t w = 0; w < 3000; ++w) {
        const std::uint32_t word = w * 2654435761u;
        for (int b = 31; b >= 0; --b) writeBit(&s, static_cast<int>((word >> b) & 1u));
        // Builds the intended bytes without the stream, highest byte first: 0x12345678 gives 12 34
        // 56 78.
        for (int k = 3; k >= 0; --k) meant += static_cast<char>(word >> (8 * k));
    }
    ASSERT_EQ(flush(&s), 0);
    ASSERT_EQ(close(&s), 0);
    const std::string held = fromBytes(p.mem.get("c.zol"));
    EXPECT_EQ(seen.bytes, held);
    ASSERT_EQ(held.size(), meant.size());
    // Proves that the bit was really turned; otherwise the match between tee and file would say
    // nothing about which bytes the tee gets.
    EXPECT_NE(held[5000], meant[5000]);
}

TEST(StreamFailure, RefusedWritesReachTheFlushAndLeaveNoFile) {
    ScopedMemoryPlatform p;
    p.mem.put("c.zol", toBytes("older"));
    {
        ArchiveStream s;
        ASSERT_EQ(create(&s, "c.zol"), 0);
        // Turned on only after create has succeeded. The single bit does not fill a word, so the
        // failure first shows at the flush, and close must report the same code again.
        p.mem.failWrites = true;
        bits(&s, "1");
        EXPECT_EQ(flush(&s), -5);
        EXPECT_EQ(close(&s), -5);
        EXPECT_EQ(fromBytes(p.mem.get("c.zol")), "older");
    }
    // Counted outside the inner block, once the stream has been destroyed.
    EXPECT_EQ(p.mem.files.size(), 1u) << "the temporary file goes with the stream";
    EXPECT_EQ(fromBytes(p.mem.get("c.zol")), "older");
}

TEST(StreamFailure, MissingContainer) {
    ScopedMemoryPlatform p;
    ArchiveStream s;
    EXPECT_EQ(open(&s, "none.zol"), -2);
}

}  // namespace
}  // namespace zolu::testing
