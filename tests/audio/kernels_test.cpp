// The vector loops of both directions held to the plain prediction they stand for:
// predict() is the rule, residualsOf and decodeSlice must give what it gives, wrapping
// included, for every order, both coefficient scales and inputs at the extremes.
#include "audio/kernels.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "audio/lpc.h"
#include "audio/models.h"
#include "coding/arith.h"
#include "stream/archive_stream.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

enum class Values { small, full, extremes };

struct KernelCase {
    const char* name;
    std::int32_t order;
    std::int32_t coefShift;
    Values samples;
    Values coefs;
};

std::int32_t draw(std::mt19937& rng, Values kind) {
    switch (kind) {
        case Values::small:
            return static_cast<std::int32_t>(rng() % 4001) - 2000;
        case Values::full:
            return static_cast<std::int32_t>(rng());
        case Values::extremes: {
            constexpr std::int32_t kEdges[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1};
            return kEdges[rng() % std::size(kEdges)];
        }
    }
    return 0;
}

Predictor predictorOf(const KernelCase& c, std::mt19937& rng) {
    Predictor p;
    p.order = c.order;
    for (std::int32_t j = 0; j < c.order; ++j) p.coefs[j] = draw(rng, c.coefs);
    return p;
}

// Orders on both sides of every run of eight products, 0 and the highest among them.
const KernelCase kCases[] = {
    {"Order0", 0, 8, Values::small, Values::small},
    {"Order1", 1, 8, Values::small, Values::small},
    {"Order7", 7, 7, Values::small, Values::small},
    {"Order8", 8, 8, Values::full, Values::small},
    {"Order9", 9, 7, Values::small, Values::full},
    {"Order16Wrapping", 16, 8, Values::full, Values::full},
    {"Order17Extremes", 17, 8, Values::extremes, Values::extremes},
    {"Order32", 32, 7, Values::extremes, Values::small},
    {"Order33", 33, 8, Values::small, Values::extremes},
    {"Order40", 40, 8, Values::full, Values::full},
    {"Order44", 44, 7, Values::small, Values::small},
    {"Order44Extremes", 44, 8, Values::extremes, Values::extremes},
};

// residualsOf takes orders from 1 (order 0's residuals are the samples themselves).
TEST(KernelTable, ResidualsAreTheSamplesLessThePlainPrediction) {
    for (const KernelCase& c : kCases) {
        if (c.order == 0) continue;
        std::mt19937 rng(11);
        const Predictor p = predictorOf(c, rng);
        constexpr std::int32_t kLength = 300;
        std::vector<std::int32_t> buffer(kHistory + kLength);
        for (auto& v : buffer) v = draw(rng, c.samples);
        const std::int32_t* z = buffer.data() + kHistory;
        std::vector<std::int32_t> r(kLength);
        residualsOf(z, kLength, p.order, p.coefs, c.coefShift, r.data());
        for (std::int32_t i = 0; i < kLength; ++i) {
            ASSERT_EQ(r[static_cast<std::size_t>(i)],
                      wrapSub(z[i], predict(z + i, p.order, p.coefs, c.coefShift)))
                << c.name << ", sample " << i;
        }
    }
}

class Kernels : public ::testing::TestWithParam<KernelCase> {};

// Samples made by the plain rule from small residuals go through compression's and
// expansion's slice loops; expansion must rebuild every sample and hand back the last
// residual.
TEST_P(Kernels, ExpansionRebuildsWhatThePlainPredictionMade) {
    const KernelCase& c = GetParam();
    std::mt19937 rng(23);
    const Predictor p = predictorOf(c, rng);
    constexpr std::int32_t kShift = 6;
    constexpr std::int32_t kLength = 500;
    std::vector<std::int32_t> original(kHistory + kLength), residuals(kLength);
    for (std::int32_t i = 0; i < kHistory; ++i)
        original[static_cast<std::size_t>(i)] = draw(rng, c.samples);
    std::int32_t* z = original.data() + kHistory;
    for (std::int32_t i = 0; i < kLength; ++i) {
        // Mostly small, with zeros and a few large ones, as real residuals come.
        const std::uint32_t kind = rng() % 8;
        const std::int32_t r = kind == 0   ? 0
                               : kind == 1 ? static_cast<std::int32_t>(rng() % 2001) - 1000
                                           : static_cast<std::int32_t>(rng() % 129) - 64;
        residuals[static_cast<std::size_t>(i)] = r;
        z[i] = wrapAdd(predict(z + i, p.order, p.coefs, c.coefShift), r);
    }

    ScopedMemoryPlatform scope;
    {
        ArchiveStream stream;
        ASSERT_EQ(create(&stream, "k.zol"), 0);
        ArithCoder coder;
        startEncoding(&coder, &stream);
        CodecModels models(4096);
        models.init(&coder, 1);
        std::int32_t prev = 0;
        encodeSlice(&coder, models.channel[0], kShift, residuals.data(), kLength, &prev);
        EXPECT_EQ(prev, residuals.back());
        models.finish();
        ASSERT_EQ(finishCoding(&coder), 0);
        ASSERT_EQ(close(&stream), 0);
    }
    ArchiveStream stream;
    ASSERT_EQ(open(&stream, "k.zol"), 0);
    ArithCoder coder;
    ASSERT_EQ(startDecoding(&coder, &stream), 0);
    CodecModels models(4096);
    models.init(&coder, 0);
    std::vector<std::int32_t> decoded(original.begin(), original.begin() + kHistory);
    decoded.resize(original.size(), 0x5A5A5A5A);
    std::int32_t prev = 0;
    decodeSlice(&coder, models.channel[0], kShift, decoded.data() + kHistory, kLength, &prev,
                p.order, p.coefs, c.coefShift);
    EXPECT_EQ(prev, residuals.back());
    for (std::size_t i = kHistory; i < original.size(); ++i) {
        ASSERT_EQ(decoded[i], original[i]) << "sample " << i - kHistory;
    }
    models.finish();
}

INSTANTIATE_TEST_SUITE_P(Predictors, Kernels, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zolu::testing
