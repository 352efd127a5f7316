// wavgen: writes small PCM WAV files for tests and examples.
//
//   wavgen [options] OUT.wav
//
// Signals are deterministic (a fixed-seed generator), so the same options always
// give the same bytes. Options:
//   --channels N        channel count written to fmt (default 2; any value, for refusals)
//   --bits B            8, 16, 24 or 32 (default 16)
//   --rate R            sample rate (default 44100)
//   --frames N          frames of audio (default 44100)
//   --signal S          silence | sine | music | noise | square | steps (default music)
//   --seed N            seed of the noise in noise and music (default 1)
//   --before ID:SIZE    a chunk of SIZE bytes before the data chunk (repeatable)
//   --after ID:SIZE     a chunk of SIZE bytes after the data chunk (repeatable)
//   --no-pad            no pad byte after chunks of odd size
//   --odd-data          one more byte of sample data (an odd data size at 16 bits)
//   --oversize N        declare N bytes more in the data size field than are written
//   --no-fmt            no fmt chunk
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Chunk {
    std::string id;
    std::uint32_t size;
};

struct Options {
    std::uint32_t channels = 2;
    std::uint32_t bits = 16;
    std::uint32_t rate = 44100;
    std::uint32_t frames = 44100;
    std::string signal = "music";
    std::uint64_t seed = 1;
    std::vector<Chunk> before, after;
    bool pad = true;
    bool oddData = false;
    std::uint32_t oversize = 0;
    bool fmt = true;
    std::string out;
};

using Bytes = std::vector<std::uint8_t>;

const char* const kHelp =
    "usage: wavgen [options] OUT.wav\n"
    "  --channels N      channel count (default 2)\n"
    "  --bits B          8, 16, 24 or 32 (default 16)\n"
    "  --rate R          sample rate (default 44100)\n"
    "  --frames N        frames of audio (default 44100)\n"
    "  --signal S        silence|sine|music|noise|square|steps (default music)\n"
    "  --seed N          seed of the noise (default 1)\n"
    "  --before ID:SIZE  a chunk before the data chunk (repeatable)\n"
    "  --after ID:SIZE   a chunk after the data chunk (repeatable)\n"
    "  --no-pad          no pad byte after chunks of odd size\n"
    "  --odd-data        one more byte of sample data\n"
    "  --oversize N      declare N more bytes in the data size field\n"
    "  --no-fmt          no fmt chunk\n";

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "wavgen: %s\n%s", why, kHelp);
    std::exit(2);
}

std::uint32_t number(const char* text) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != 0) usage("not a number");
    return static_cast<std::uint32_t>(v);
}

Chunk chunkArg(const std::string& arg) {
    std::size_t colon = arg.find(':');
    if (colon != 4) usage("a chunk is ID:SIZE with a four-character ID");
    return Chunk{arg.substr(0, 4), number(arg.c_str() + 5)};
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage("missing value");
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (a == "--channels")
            o.channels = number(value());
        else if (a == "--bits")
            o.bits = number(value());
        else if (a == "--rate")
            o.rate = number(value());
        else if (a == "--frames")
            o.frames = number(value());
        else if (a == "--signal")
            o.signal = value();
        else if (a == "--seed")
            o.seed = number(value());
        else if (a == "--before")
            o.before.push_back(chunkArg(value()));
        else if (a == "--after")
            o.after.push_back(chunkArg(value()));
        else if (a == "--no-pad")
            o.pad = false;
        else if (a == "--odd-data")
            o.oddData = true;
        else if (a == "--oversize")
            o.oversize = number(value());
        else if (a == "--no-fmt")
            o.fmt = false;
        else if (!a.empty() && a[0] == '-')
            usage("unknown option");
        else
            o.out = a;
    }
    if (o.out.empty()) usage("no output name");
    if (o.bits != 8 && o.bits != 16 && o.bits != 24 && o.bits != 32)
        usage("bits must be 8/16/24/32");
    return o;
}

// A small linear congruential generator: portable and the same on every machine.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
    double next() {  // in [-1, 1)
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }

  private:
    std::uint64_t state_;
};

// One value in [-1, 1] of the signal at frame `t` of channel `ch`.
double sampleAt(const Options& o, Noise& noise, std::uint32_t t, std::uint32_t ch) {
    const double pi = 3.14159265358979323846;
    double time = static_cast<double>(t) / o.rate;
    double shift = 0.25 * ch;
    if (o.signal == "silence") return 0.0;
    if (o.signal == "sine") return 0.8 * std::sin(2 * pi * 440.0 * time + shift);
    if (o.signal == "noise") return 0.7 * noise.next();
    if (o.signal == "square") return std::fmod(time * 220.0, 1.0) < 0.5 ? 0.5 : -0.5;
    if (o.signal == "steps") return -0.9 + 0.3 * static_cast<double>((t / 1000) % 7);
    if (o.signal == "music") {
        // A few partials under a slow envelope with a little noise: audio-like, compressible.
        double env = 0.6 + 0.4 * std::sin(2 * pi * 0.5 * time);
        double v = 0.45 * std::sin(2 * pi * 220.0 * time + shift) +
                   0.2 * std::sin(2 * pi * 330.0 * time) + 0.1 * std::sin(2 * pi * 1320.0 * time) +
                   0.02 * noise.next();
        return env * v;
    }
    usage("unknown signal");
}

void put(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putSample(Bytes& b, double x, std::uint32_t bits) {
    double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    auto v = static_cast<std::int64_t>(std::lround(x * full));
    if (bits == 8) {
        b.push_back(static_cast<std::uint8_t>(v + 128));
    } else {
        put(b, static_cast<std::uint64_t>(v), static_cast<int>(bits / 8));
    }
}

// A chunk whose body is a recognisable, deterministic byte pattern.
void putChunk(Bytes& b, const Chunk& c, bool pad) {
    b.insert(b.end(), c.id.begin(), c.id.end());
    put(b, c.size, 4);
    for (std::uint32_t i = 0; i < c.size; ++i) b.push_back(static_cast<std::uint8_t>('a' + i % 26));
    if (pad && c.size % 2 == 1) b.push_back(0);
}

Bytes build(const Options& o) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    if (o.fmt) {
        std::uint32_t align = o.channels * (o.bits / 8);
        b.insert(b.end(), {'f', 'm', 't', ' '});
        put(b, 16, 4);
        put(b, 1, 2);
        put(b, o.channels, 2);
        put(b, o.rate, 4);
        put(b, std::uint64_t{o.rate} * align, 4);
        put(b, align, 2);
        put(b, o.bits, 2);
    }
    for (const Chunk& c : o.before) putChunk(b, c, o.pad);
    Noise noise(o.seed);
    Bytes data;
    for (std::uint32_t t = 0; t < o.frames; ++t) {
        for (std::uint32_t ch = 0; ch < o.channels; ++ch)
            putSample(data, sampleAt(o, noise, t, ch), o.bits);
    }
    if (o.oddData) data.push_back(0x5A);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(b, data.size() + o.oversize, 4);
    b.insert(b.end(), data.begin(), data.end());
    if (o.pad && data.size() % 2 == 1) b.push_back(0);
    for (const Chunk& c : o.after) putChunk(b, c, o.pad);
    std::uint64_t riffSize = b.size() - 8;
    for (int i = 0; i < 4; ++i)
        b[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    Bytes b = build(o);
    std::FILE* f = std::fopen(o.out.c_str(), "wb");
    if (f == nullptr) usage("cannot create the output file");
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) usage("cannot write the output file");
    return 0;
}
