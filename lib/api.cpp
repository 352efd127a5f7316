// The whole-stream calls of the C interface, and what every part of it shares.
#include <cstring>
#include <memory>
#include <string_view>

#include "driver/spool.h"
#include "lib/boundary.h"
#include "lib/codec.h"
#include "lib/io.h"
#include "zolu/zolu.h"

using zolu::BorrowedFile;
using zolu::lib::BufferSink;
using zolu::lib::CallbackSink;
using zolu::lib::CallbackSource;
using zolu::lib::CallContext;
using zolu::lib::Failure;
using zolu::lib::guarded;
using zolu::lib::IoFault;
using zolu::lib::MemorySource;
using zolu::lib::Reading;

// Calls that do codec work reject bad pointers first, then build a CallContext and a Failure and
// run the work as a lambda inside guarded, whose result is the status. The callback and path forms
// put one IoFault in both the context and their sources or sinks, so an I/O failure noted there is
// known when the status is settled. The memory forms have no callbacks, pass null instead, and
// finish through sized. Compression settles its options before it takes input; expansion gets a
// source, a way to open it again where there is one, and a sink.
static_assert(std::string_view(ZOLU_VERSION_STRING) == ZOLU_RELEASE,
              "zolu.h states the release the project builds");

namespace {

// The memory forms' answer once the work is done: the product's size, and whether it fit.
zolu_status sized(zolu_status status, const BufferSink& sink, size_t* size) {
    // On any failure *size keeps what the caller had in it.
    if (status != ZOLU_OK) return status;
    *size = sink.size();
    // The size is stored before this test, so a caller told the buffer is too small also learns
    // the need: a 150-byte product with capacity 100 gives ZOLU_ERROR_BUFFER and *size 150.
    return sink.overflowed() ? ZOLU_ERROR_BUFFER : ZOLU_OK;
}

}  // namespace

extern "C" {

unsigned zolu_version_number(void) {
    // Compiled into the library, so it can differ from the macro in a program built with another
    // header; 1.1.0 counts as 10100.
    return ZOLU_VERSION_NUMBER;
}

const char* zolu_version_string(void) {
    return ZOLU_VERSION_STRING;
}

const char* zolu_status_message(int status) {
    // The parameter is an int, so a number outside the enum is possible and ends in the default
    // case. The results are string literals, which the caller must not free.
    switch (status) {
        case ZOLU_OK:
            return "no error";
        case ZOLU_ERROR_ARGUMENT:
            return "invalid argument, or a call out of order";
        case ZOLU_ERROR_MEMORY:
            return "out of memory";
        case ZOLU_ERROR_READ:
            return "reading the input failed";
        case ZOLU_ERROR_WRITE:
            return "writing the output failed";
        case ZOLU_ERROR_OPEN:
            return "the file cannot be opened";
        case ZOLU_ERROR_NOT_WAV:
            return "the input is not a WAV file";
        case ZOLU_ERROR_WAV_TRUNCATED:
            return "the WAV file ends before its data chunk";
        case ZOLU_ERROR_UNSUPPORTED:
            return "the WAV file cannot be coded";
        case ZOLU_ERROR_NOT_CONTAINER:
            return "the input is not a zolu container";
        case ZOLU_ERROR_VERSION:
            return "the container is of another version";
        case ZOLU_ERROR_DAMAGED:
            return "the container is damaged";
        case ZOLU_ERROR_CHECK:
            return "the container written does not give the source back";
        case ZOLU_ERROR_BUFFER:
            return "the output buffer is too small";
        case ZOLU_ERROR_THREAD:
            return "a thread could not be started";
        case ZOLU_ERROR_INTERNAL:
            return "internal error";
        default:
            return "unknown status";
    }
}

void zolu_compress_options_init(zolu_compress_options* options) {
    if (options == nullptr) return;
    // Zero stands for no check and effort 0; only the thread count needs a value of its own.
    std::memset(options, 0, sizeof *options);
    options->threads = 1;
}

// For 1000000 bytes this gives 1000000 + 125000 + 4096 = 1129096; an empty input still gets 4096.
size_t zolu_compress_bound(size_t wav_size) {
    // A compression that codes every sample badly still stays within a few percent of the
    // samples' own size; the header's copy, the fixed fields and slack come on top.
    return wav_size + wav_size / 8 + 4096;
}

zolu_status zolu_compress(zolu_read_fn read, void* read_user, zolu_write_fn write, void* write_user,
                          const zolu_compress_options* options) {
    if (read == nullptr || write == nullptr) return ZOLU_ERROR_ARGUMENT;
    IoFault fault;
    CallContext context{&fault, Reading::kSource, 0};
    Failure failure;
    return guarded(context, &failure, [&] {
        // Done first, so options that are refused end the call before the read callback has
        // consumed anything.
        const zolu::lib::Compression how = zolu::lib::compressionOf(options);
        const std::vector<std::uint8_t> wav = zolu::lib::readAll(read, read_user, &fault);
        // A failed read shows only in the fault, not in the vector; without this test the bytes
        // read so far would be coded as if they were the whole WAV.
        if (fault.read) zolu::lib::refuse(ZOLU_ERROR_READ, "the read callback failed");
        zolu::lib::compressWav(wav.data(), wav.size(),
                               std::make_unique<CallbackSink>(write, write_user, &fault), how);
    });
}

zolu_status zolu_compress_memory(const void* wav, size_t wav_size, void* out, size_t capacity,
                                 size_t* size, const zolu_compress_options* options) {
    // A null buffer is accepted with length 0, so a null `out` with capacity 0 can be used to ask
    // for the size needed.
    if ((wav == nullptr && wav_size > 0) || (out == nullptr && capacity > 0) || size == nullptr) {
        return ZOLU_ERROR_ARGUMENT;
    }
    CallContext context{nullptr, Reading::kSource, 0};
    Failure failure;
    // Declared outside the lambda because sized reads it after guarded has returned.
    BufferSink sink(out, capacity);
    const zolu_status status = guarded(context, &failure, [&] {
        const zolu::lib::Compression how = zolu::lib::compressionOf(options);
        // compressWav takes over the wrapper, while the sink itself stays with this call.
        zolu::lib::compressWav(static_cast<const std::uint8_t*>(wav), wav_size,
                               std::make_unique<BorrowedFile>(sink), how);
    });
    return sized(status, sink, size);
}

zolu_status zolu_expand(zolu_read_fn read, void* read_user, zolu_write_fn write, void* write_user) {
    if (read == nullptr || write == nullptr) return ZOLU_ERROR_ARGUMENT;
    IoFault fault;
    CallContext context{&fault, Reading::kContainer, 0};
    Failure failure;
    return guarded(context, &failure, [&] {
        CallbackSink out(write, write_user, &fault);
        // The empty reopen argument marks a stream that cannot be started again, so just one
        // reading of the header is possible.
        zolu::lib::expandContainer(std::make_unique<CallbackSource>(read, read_user, &fault), {},
                                   out, &context);
    });
}

zolu_status zolu_expand_path(const char* path, zolu_write_fn write, void* write_user) {
    if (path == nullptr || write == nullptr) return ZOLU_ERROR_ARGUMENT;
    IoFault fault;
    CallContext context{&fault, Reading::kContainer, 0};
    Failure failure;
    return guarded(context, &failure, [&] {
        const std::string name = path;
        // Captures its own copy of the name, and serves the first opening too, so later readings
        // go to the same path.
        auto reopen = [name] { return zolu::platform().openRead(name); };
        std::unique_ptr<zolu::File> in = reopen();
        // Must come before the move below, which would otherwise pass on a null file.
        if (!in) zolu::lib::refuse(ZOLU_ERROR_OPEN, "cannot open " + name);
        CallbackSink out(write, write_user, &fault);
        zolu::lib::expandContainer(std::move(in), reopen, out, &context);
    });
}

zolu_status zolu_expand_memory(const void* container, size_t container_size, void* out,
                               size_t capacity, size_t* size) {
    if ((container == nullptr && container_size > 0) || (out == nullptr && capacity > 0) ||
        size == nullptr) {
        return ZOLU_ERROR_ARGUMENT;
    }
    CallContext context{nullptr, Reading::kContainer, 0};
    Failure failure;
    BufferSink sink(out, capacity);
    const zolu_status status = guarded(context, &failure, [&] {
        zolu::lib::expandContainer(
            std::make_unique<MemorySource>(container, container_size),
            [container, container_size] {
                // Each further reading needs a source that starts again at the first byte; the
                // caller's buffer makes that possible without keeping earlier input.
                return std::make_unique<MemorySource>(container, container_size);
            },
            sink, &context);
    });
    return sized(status, sink, size);
}

}  // extern "C"
