// Throughput of the arithmetic coder and the adaptive models, in coded values per second.
//
// Every benchmark codes a fixed, generated sequence into an in-memory container (the
// MemoryPlatform) and, for the decoding variants, expands it again. The figures include
// the archive stream's bit packing, as in a real command.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "coding/arith.h"
#include "coding/laplace.h"
#include "coding/order0.h"
#include "coding/order1.h"
#include "platform/memory_platform.h"
#include "stream/archive_stream.h"

namespace zolu {
namespace {

// Each benchmark builds its input from a fixed seed before the timed loop, then hands a callback
// to encodeAll or decodeAll, which open a stream, start a coder, run the callback and finish and
// close in that order. Decoding benchmarks encode once outside the loop and replay the same bytes
// in every iteration, so their callbacks must repeat the counts and model settings of the
// encoding. All passes share one in-memory platform and one file name, and each pass clears the
// files first. The size of the encoded container ends up in the report beside the speed.
constexpr const char* kName = "bench.zol";
constexpr int kValues = 1 << 16;

// One installed MemoryPlatform for the whole run.
MemoryPlatform& memory() {
    // The static initialiser runs on the first call only, so the platform is installed once,
    // before any stream is created. The object is never deleted and stays valid until the process
    // ends.
    static MemoryPlatform* mem = [] {
        auto* m = new MemoryPlatform;
        setPlatform(m);
        return m;
    }();
    return *mem;
}

// Codes with `events` into a fresh container and returns its bytes.
template <typename Events>
std::vector<std::uint8_t> encodeAll(Events&& events) {
    MemoryPlatform& mem = memory();
    mem.files.clear();
    auto stream = std::make_unique<ArchiveStream>();
    create(stream.get(), kName);
    ArithCoder coder;
    startEncoding(&coder, stream.get());
    // The coder lives only for this call, so a model given its pointer in the callback must do all
    // its coding before the callback returns.
    events(&coder);
    // Must come before close: it writes the closing bits and flushes the last partial word,
    // without which the container would lack the end of the coded value.
    finishCoding(&coder);
    close(stream.get());
    return mem.get(kName);
}

template <typename Events>
void decodeAll(const std::vector<std::uint8_t>& bytes, Events&& events) {
    MemoryPlatform& mem = memory();
    mem.files.clear();
    mem.put(kName, bytes);
    auto stream = std::make_unique<ArchiveStream>();
    open(stream.get(), kName);
    ArithCoder coder;
    startDecoding(&coder, stream.get());
    events(&coder);
    // When expanding, this writes no closing bits and only flushes the stream.
    finishCoding(&coder);
    close(stream.get());
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * kValues);
    // The size is that of the whole container, so any overhead of the stream counts too. For
    // example, 65536 bytes for 65536 values gives 8.0, the ideal for uniform symbols with n = 256.
    state.counters["bits/value"] = static_cast<double>(bytes) * 8.0 / kValues;
}

// Uniform symbols over range(0) values.
std::vector<std::uint32_t> uniformValues(std::uint32_t n) {
    // Seeding with n gives the encoding and decoding benchmarks the same sequence for the same
    // argument. n must be at least 1, as n - 1 would wrap at 0.
    std::mt19937_64 rng(n);
    std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
    std::vector<std::uint32_t> v(kValues);
    for (auto& x : v) x = pick(rng);
    return v;
}

void BM_UniformEncode(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto values = uniformValues(n);
    std::size_t size = 0;
    for (auto _ : state) {
        // Every iteration codes the same values, so overwriting size leaves the same figure
        // whatever the iteration count.
        size = encodeAll([&](ArithCoder* c) {
                   for (std::uint32_t v : values) encodeSymbol(c, v, 1, n);
               }).size();
    }
    report(state, size);
}
// The largest argument stays within the coder's limit of 16385 for a symbol total.
BENCHMARK(BM_UniformEncode)->Arg(2)->Arg(256)->Arg(16384);

void BM_UniformDecode(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto values = uniformValues(n);
    auto bytes = encodeAll([&](ArithCoder* c) {
        for (std::uint32_t v : values) encodeSymbol(c, v, 1, n);
    });
    for (auto _ : state) {
        std::uint32_t sum = 0;
        decodeAll(bytes, [&](ArithCoder* c) {
            for (int i = 0; i < kValues; ++i) {
                // With a frequency of 1 for each symbol, the count is the symbol itself and no
                // table search is needed. removeSymbol must still follow, since decodeCount leaves
                // the coder unchanged.
                std::uint32_t v = decodeCount(c, n);
                removeSymbol(c, v, 1, n);
                sum += v;
            }
        });
        // Using the sum keeps the compiler from dropping the decoding as dead work.
        benchmark::DoNotOptimize(sum);
    }
    report(state, bytes.size());
}
BENCHMARK(BM_UniformDecode)->Arg(2)->Arg(256)->Arg(16384);

// Weighted decisions with probability of a 1 of about 1 / range(0).
std::vector<int> weightedBits(int oneIn) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(oneIn));
    std::uniform_int_distribution<int> pick(0, oneIn - 1);
    std::vector<int> v(kValues);
    // One of the oneIn equally likely draws yields a 1: for 16, that is a chance of 1/16.
    for (auto& b : v) b = pick(rng) == 0 ? 1 : 0;
    return v;
}

void BM_WeightedBitEncode(benchmark::State& state) {
    const int oneIn = static_cast<int>(state.range(0));
    auto bits = weightedBits(oneIn);
    // The weights match the generator exactly: oneIn = 1000 gives 999 to 1. oneIn must be at least
    // 2, because encodeBit requires count0 to be at least 1.
    const auto count0 = static_cast<std::uint32_t>(oneIn - 1);
    std::size_t size = 0;
    for (auto _ : state) {
        size = encodeAll([&](ArithCoder* c) {
                   for (int b : bits) encodeBit(c, b, count0, 1);
               }).size();
    }
    report(state, size);
}
BENCHMARK(BM_WeightedBitEncode)->Arg(2)->Arg(16)->Arg(1000);

void BM_WeightedBitDecode(benchmark::State& state) {
    const int oneIn = static_cast<int>(state.range(0));
    auto bits = weightedBits(oneIn);
    const auto count0 = static_cast<std::uint32_t>(oneIn - 1);
    auto bytes = encodeAll([&](ArithCoder* c) {
        for (int b : bits) encodeBit(c, b, count0, 1);
    });
    for (auto _ : state) {
        int ones = 0;
        decodeAll(bytes, [&](ArithCoder* c) {
            for (int i = 0; i < kValues; ++i) ones += decodeBit(c, count0, 1);
        });
        benchmark::DoNotOptimize(ones);
    }
    report(state, bytes.size());
}
BENCHMARK(BM_WeightedBitDecode)->Arg(2)->Arg(16)->Arg(1000);

void BM_EvenBitEncode(benchmark::State& state) {
    // These are the same bits as the weighted benchmarks use for argument 2, so the two results
    // compare the equal-weight call with the general one.
    auto bits = weightedBits(2);
    std::size_t size = 0;
    for (auto _ : state) {
        size = encodeAll([&](ArithCoder* c) {
                   for (int b : bits) encodeEvenBit(c, b);
               }).size();
    }
    report(state, size);
}
BENCHMARK(BM_EvenBitEncode);

// Residual-like values: a two-sided geometric distribution whose mean magnitude is
// about 2^shift, the spread the codec picks the model for.
std::vector<std::int32_t> residuals(int shift) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(shift) + 77);
    double scale = std::ldexp(1.0, shift);
    std::exponential_distribution<double> magnitude(1.0 / scale);
    std::bernoulli_distribution negative(0.5);
    std::vector<std::int32_t> v(kValues);
    for (auto& x : v) {
        // The cap is applied while the value is still a double, so the conversion stays in range.
        // The cast truncates: a draw of 40.7 becomes 40, and anything below 1 becomes 0.
        auto m = static_cast<std::int32_t>(std::min(magnitude(rng), 100000.0));
        x = negative(rng) ? -m : m;
    }
    return v;
}

std::int32_t codecEscape(int shift) {
    // The floor of 4096 holds up to shift 8, where 1 << 12 equals it; shift 10 gives 16384.
    return std::max(1 << (shift + 4), 4096);
}

void BM_LaplaceEncode(benchmark::State& state) {
    const int shift = static_cast<int>(state.range(0));
    auto values = residuals(shift);
    std::size_t size = 0;
    for (auto _ : state) {
        // A fresh model for each pass makes every iteration adapt from the same starting state;
        // its construction is part of the measured time.
        LaplaceModel model(shift, codecEscape(shift));
        size = encodeAll([&](ArithCoder* c) {
                   model.init(c, 1);
                   for (std::int32_t v : values) model.encode(v);
               }).size();
        model.finish();
    }
    report(state, size);
}
BENCHMARK(BM_LaplaceEncode)->Arg(0)->Arg(2)->Arg(5)->Arg(8)->Arg(10);

void BM_LaplaceDecode(benchmark::State& state) {
    const int shift = static_cast<int>(state.range(0));
    auto values = residuals(shift);
    LaplaceModel encoder(shift, codecEscape(shift));
    auto bytes = encodeAll([&](ArithCoder* c) {
        encoder.init(c, 1);
        for (std::int32_t v : values) encoder.encode(v);
    });
    encoder.finish();
    for (auto _ : state) {
        // Built with the same shift and escape as the encoder, so that both adapt in step through
        // the sequence.
        LaplaceModel model(shift, codecEscape(shift));
        // 64 bits wide, since 65536 values of up to 100000 could exceed a 32-bit sum.
        std::int64_t sum = 0;
        decodeAll(bytes, [&](ArithCoder* c) {
            model.init(c, 0);
            std::int32_t v = 0;
            for (int i = 0; i < kValues; ++i) {
                model.decode(&v);
                sum += v;
            }
        });
        model.finish();
        benchmark::DoNotOptimize(sum);
    }
    report(state, bytes.size());
}
BENCHMARK(BM_LaplaceDecode)->Arg(0)->Arg(2)->Arg(5)->Arg(8)->Arg(10);

// The codec's order-0 models: a small skewed alphabet.
void BM_Order0Encode(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::mt19937_64 rng(5);
    std::geometric_distribution<std::int32_t> pick(0.3);
    std::vector<std::int32_t> symbols(kValues);
    // Clamping keeps symbols in [0, n - 1]. With n = 17 the rare draws above 16 are folded into
    // 16; with 4097 nearly all of the alphabet goes unused.
    for (auto& s : symbols) s = std::min(pick(rng), n - 1);
    std::size_t size = 0;
    for (auto _ : state) {
        Order0Model model(n, 2000, 200, 8000);
        size = encodeAll([&](ArithCoder* c) {
                   model.init(c, 1);
                   for (std::int32_t s : symbols) model.encode(s, n - 1);
               }).size();
        model.finish();
    }
    report(state, size);
}
BENCHMARK(BM_Order0Encode)->Arg(17)->Arg(4097);

// The order-1 byte model on text-like bytes with the previous byte as context.
void BM_Order1Encode(benchmark::State& state) {
    std::mt19937_64 rng(9);
    std::geometric_distribution<int> pick(0.08);
    std::vector<std::uint8_t> bytes(kValues);
    // The bytes run from 32 to 122. They are drawn independently, so the previous byte selects a
    // context but does not help to predict the next one.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(' ' + std::min(pick(rng), 90));
    std::size_t size = 0;
    for (auto _ : state) {
        Order1Model model(2048);
        size = encodeAll([&](ArithCoder* c) {
                   model.init(c, 1);
                   // Reset for each pass, so every iteration codes the same context sequence. The
                   // value 0 never occurs in the data, so only the first byte is coded in this
                   // context.
                   std::uint8_t previous = 0;
                   for (std::uint8_t b : bytes) {
                       model.encode(previous, b);
                       previous = b;
                   }
               }).size();
        model.finish();
    }
    report(state, size);
}
BENCHMARK(BM_Order1Encode);

}  // namespace
}  // namespace zolu
