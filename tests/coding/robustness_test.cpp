// Decoders fed with bytes no encoder wrote: they must neither crash, nor read outside
// their tables (run these under the sanitizer build too), nor hang; their results stay
// inside their alphabets, or the coder's range check ends the command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "coding/laplace.h"
#include "coding/order0.h"
#include "coding/order1.h"
#include "coding_harness.h"

namespace zolu::testing {
namespace {

constexpr int kMaxValues = 20000;

struct Garbage {
    const char* name;
    int lengths;  // largest input length in bytes
    int ones;     // percent chance of a 0xFF byte instead of a random one
};

const Garbage kGarbage[] = {
    {"random", 4096, 0},
    {"short", 16, 0},
    {"zero_bytes_mostly", 2048, -90},  // negative: percent chance of a 0x00 byte
    {"ones_mostly", 512, 60},
};

Bytes garbage(std::mt19937_64& rng, const Garbage& g) {
    auto length = std::uniform_int_distribution<int>(0, g.lengths)(rng);
    Bytes bytes(static_cast<std::size_t>(length));
    std::uniform_int_distribution<int> percent(0, 99);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
        if (g.ones > 0 && percent(rng) < g.ones) b = 0xFF;
        if (g.ones < 0 && percent(rng) < -g.ones) b = 0x00;
    }
    return bytes;
}

// Decodes values while the decoder has input left (and a little past it). Garbage may
// make a model hand the coder a symbol outside its counts (a known symbol out of an
// empty part of the alphabet, say); the coder's range check then ends the command with
// its assertion, the one clean way out. Anything else ending the command is a failure.
template <typename DecodeOne>
void decodeWhileInput(const Bytes& bytes, DecodeOne&& decodeOne) {
    int values = 0;
    auto* mem = dynamic_cast<MemoryPlatform*>(&platform());
    ASSERT_NE(mem, nullptr);
    mem->out.clear();
    auto status = exitStatusOf([&] {
        decodeArbitrary(bytes, [&](ArithCoder* c) {
            for (; values < kMaxValues &&
                   c->stream->codedBytes <= static_cast<std::int64_t>(bytes.size());
                 ++values) {
                decodeOne(c, values);
                if (::testing::Test::HasFailure()) return;
            }
        });
    });
    if (status.has_value()) {
        const std::string rangeError = assertMessage(247, "arith", "Arith coding range error!");
        bool endsWithRangeError = mem->out.size() >= rangeError.size() &&
                                  mem->out.compare(mem->out.size() - rangeError.size(),
                                                   rangeError.size(), rangeError) == 0;
        EXPECT_TRUE(*status == -0x301 && endsWithRangeError)
            << "decoding ended the command with status " << *status << " at value " << values << ":"
            << mem->out.substr(mem->out.size() > 300 ? mem->out.size() - 300 : 0);
    }
}

class DecoderGarbage : public CodingParamTest<Garbage> {};

TEST_P(DecoderGarbage, Order0StaysInItsAlphabet) {
    std::mt19937_64 rng(testSeed());
    for (std::int32_t n : {2, 5, 17, 4097}) {
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE("n " + std::to_string(n) + " trial " + std::to_string(trial));
            Bytes bytes = garbage(rng, GetParam());
            Order0Model model(n, trial % 2 ? 500 : 20, trial % 2 ? 500 : 10, 8000);
            std::uniform_int_distribution<std::int32_t> top(0, n + 1);
            decodeWhileInput(bytes, [&](ArithCoder* c, int i) {
                if (i == 0) model.init(c, 0);
                std::int32_t s = -1;
                model.decode(&s, trial % 3 == 0 ? n - 1 : top(rng));
                ASSERT_GE(s, 0);
                ASSERT_LT(s, n);
            });
            model.finish();
        }
    }
}

TEST_P(DecoderGarbage, Order1Decodes) {
    std::mt19937_64 rng(testSeed() + 1);
    for (int trial = 0; trial < 24; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Bytes bytes = garbage(rng, GetParam());
        Order1Model model(trial % 2 ? 2048 : 4);
        std::uint8_t previous = 0;
        std::vector<std::uint8_t> buffer(3, 0);
        decodeWhileInput(bytes, [&](ArithCoder* c, int i) {
            if (i == 0) model.init(c, 0);
            if (trial % 4 == 1) {
                buffer.push_back(0);
                model.decode(&buffer.back());
            } else {
                model.decode(trial % 2 ? previous : previous & 3u, &previous);
            }
        });
        model.finish();
    }
}

TEST_P(DecoderGarbage, LaplaceDecodesAtEveryShift) {
    std::mt19937_64 rng(testSeed() + 2);
    for (std::int32_t shift = 0; shift <= 10; ++shift) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE("shift " + std::to_string(shift) + " trial " + std::to_string(trial));
            Bytes bytes = garbage(rng, GetParam());
            LaplaceModel model(shift, std::max(1 << (shift + 4), 4096));
            decodeWhileInput(bytes, [&](ArithCoder* c, int i) {
                if (i == 0) model.init(c, 0);
                std::int32_t v = 0;
                model.decode(&v);
            });
            model.finish();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Robustness, DecoderGarbage, ::testing::ValuesIn(kGarbage), RowName());

// A stream of nothing but 1 bits keeps choosing the largest outcome of every decision;
// for the Laplace model of a small shift that is the escape, then a 16384-block after
// another. Decoding must still come back after each value: a bounded number of values
// from such a stream ends the process normally (an alarm ends a hung one).
class LaplaceAllOnes : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(LaplaceAllOnes, DecodingEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::int32_t shift = GetParam();
    EXPECT_EXIT(
        {
            alarm(20);
            ScopedMemoryPlatform scoped;
            Bytes ones(4096, 0xFF);
            LaplaceModel model(shift, 4096);
            decodeArbitrary(ones, [&](ArithCoder* c) {
                model.init(c, 0);
                std::int32_t v = 0;
                for (int i = 0; i < 50; ++i) model.decode(&v);
            });
            model.finish();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Robustness, LaplaceAllOnes, ::testing::Values(0, 1, 2, 3),
                         [](const auto& row) { return numberedName("shift", row.param); });

}  // namespace
}  // namespace zolu::testing
