/*
 * Builds WAV files in memory, turns them into containers and wraps the library's C calls for tests
 * that work on strings. Containers for comparison come from running the command itself on a memory
 * platform, independently of the library's own compress calls. The string source and sink stand in
 * for a caller's callbacks and can be told to fail after a number of bytes.
 */
#include "lib/lib_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

namespace zolu::testing {
namespace {

std::string wav(std::uint32_t channels, std::uint32_t bits, const std::string& data,
                const std::string& after = "") {
    return riff(fmtChunk(channels, 44100, bits) + chunk("data", data) + after);
}

}  // namespace

// Tests pick cases by index, so new ones belong at the end. Two are deliberately uneven: 3001
// bytes of 16-bit data leave one byte over after 1500 samples, and OversizeDataField declares 9000
// bytes where 4001 follow.
std::vector<WavCase> wavCases() {
    return {
        {"Mono8", wav(1, 8, signalBytes(5000))},
        {"Stereo16", wav(2, 16, signalBytes(20000))},
        {"Mono16Long", wav(1, 16, signalBytes(300000, 3))},
        {"Stereo24Even", wav(2, 24, signalBytes(6000))},
        {"OddSize16WithTrailer",
         riff(chunk("LIST", "INFOhead") + fmtChunk(1, 22050, 16) +
              chunk("data", signalBytes(3001)) + chunk("LIST", "INFOtail"))},
        {"OversizeDataField",
         riff(fmtChunk(2, 44100, 16) + chunk("data", signalBytes(4001), 9000))},
        {"EmptyData", wav(2, 16, "")},
    };
}

// The effort reaches the command through the environment, which the whole process shares, so it is
// removed again before returning. If the command fails, the result is its message and not a
// container.
std::string commandContainer(const std::string& wavBytes, int effort) {
    ScopedMemoryPlatform p;
    p.mem.put("in.wav", toBytes(wavBytes));
    if (effort != 0) setenv("ZOLU_EFFORT", std::to_string(effort).c_str(), 1);
    const int status = runZolu({"zolu", "c", "in.wav", "out.zol"});
    unsetenv("ZOLU_EFFORT");
    if (status != 0) return "the command failed: " + p.mem.out;
    return fromBytes(p.mem.get("out.zol"));
}

std::vector<std::int32_t> samplesOf(const std::string& wavBytes, std::size_t headerSize,
                                    std::uint64_t count, bool bytes) {
    std::vector<std::int32_t> out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(wavBytes.data()) + headerSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Count is in samples over all channels, and the caller must make sure that many are
        // there. Byte 0 gives -128; the bytes FF FF give 65535, which the cast turns into -1.
        out.push_back(bytes ? std::int32_t{p[i]} - 128
                            : static_cast<std::int16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    }
    return out;
}

zolu_status compressed(const std::string& wavBytes, std::string* out,
                       const zolu_compress_options* options) {
    std::size_t size = 0;
    // The first call has no buffer and only asks for the size, so a buffer error is the expected
    // answer. Other errors are returned before out is touched.
    zolu_status s =
        zolu_compress_memory(wavBytes.data(), wavBytes.size(), nullptr, 0, &size, options);
    if (s != ZOLU_ERROR_BUFFER && s != ZOLU_OK) return s;
    out->assign(size, '\0');
    return zolu_compress_memory(wavBytes.data(), wavBytes.size(), out->data(), out->size(), &size,
                                options);
}

zolu_status expanded(const std::string& zol, std::string* out) {
    std::size_t size = 0;
    zolu_status s = zolu_expand_memory(zol.data(), zol.size(), nullptr, 0, &size);
    if (s != ZOLU_ERROR_BUFFER && s != ZOLU_OK) return s;
    out->assign(size, '\0');
    return zolu_expand_memory(zol.data(), zol.size(), out->data(), out->size(), &size);
}

std::size_t StringSource::read(void* user, void* buffer, std::size_t size) {
    auto* s = static_cast<StringSource*>(user);
    // Tested before the read only, so a read that starts below the limit may run past it.
    if (s->failAt != std::string::npos && s->at >= s->failAt) return ZOLU_IO_ERROR;
    const std::size_t n = std::min({size, s->step, s->bytes->size() - s->at});
    std::memcpy(buffer, s->bytes->data() + s->at, n);
    s->at += n;
    return n;
}

std::size_t StringSink::write(void* user, const void* data, std::size_t size) {
    auto* s = static_cast<StringSink*>(user);
    std::size_t n = size;
    // Takes what still fits: with a limit of 100 and 90 bytes held, 10 of 20 offered are kept, and
    // later writes get 0.
    if (s->failAt != std::string::npos && s->bytes.size() + size > s->failAt) {
        n = s->failAt > s->bytes.size() ? s->failAt - s->bytes.size() : 0;
    }
    s->bytes.append(static_cast<const char*>(data), n);
    return n;
}

zolu_compress_options compressOptions(unsigned flags, int threads) {
    zolu_compress_options o;
    // Fills in the defaults first, so the fields not set here are valid.
    zolu_compress_options_init(&o);
    o.flags = flags;
    o.threads = threads;
    return o;
}

}  // namespace zolu::testing
