// _zolu: the C library's calls as Python functions, for the zolu package.
//
// READ ME FIRST: this file only moves bytes and samples between Python objects and
// the C interface (zolu/zolu.h); names, defaults and the Python-facing documentation
// live in zolu/__init__.py. Every coding call runs with the interpreter's lock
// released: the C library touches no Python object, and the buffers it reads or fills
// are held here (a buffer view, a std::string, an array allocated before the release)
// for as long as the call runs. A failure becomes zolu.Error carrying the library's
// message and status; a file that cannot be opened becomes OSError with its errno.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <zolu/zolu.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// zolu.Error, made when the module is loaded; never freed, as the module never is.
PyObject* errorType = nullptr;

// Raises zolu.Error with the object's more detailed message when it has one, and the
// status as its `status` attribute.
[[noreturn]] void raiseStatus(int status, const char* detail) {
    const char* text = detail != nullptr && *detail != '\0' ? detail : zolu_status_message(status);
    py::object error = py::reinterpret_borrow<py::object>(errorType)(text);
    error.attr("status") = status;
    PyErr_SetObject(errorType, error.ptr());
    throw py::error_already_set();
}

void check(int status) {
    if (status != ZOLU_OK) raiseStatus(status, nullptr);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Large buffers: the coder asks for and hands out bytes in pieces of a few KiB.
constexpr std::size_t fileBufferBytes = std::size_t{1} << 20;

File openFile(const std::string& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode));
    if (!file) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    std::setvbuf(file.get(), nullptr, _IOFBF, fileBufferBytes);
    return file;
}

std::size_t readFile(void* user, void* buffer, std::size_t size) {
    auto* file = static_cast<std::FILE*>(user);
    const std::size_t got = std::fread(buffer, 1, size, file);
    return got < size && std::ferror(file) != 0 ? ZOLU_IO_ERROR : got;
}

std::size_t writeFile(void* user, const void* data, std::size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(user));
}

// Ends a write to `file`, whose coding ended with `status`: a write error the
// buffered stream kept until now is the call's error too.
void finishWrite(File file, int status, const std::string& path) {
    errno = 0;
    const bool flushed = std::fflush(file.get()) == 0;
    const int flushError = errno;
    file.reset();
    check(status);
    if (!flushed) {
        errno = flushError;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
}

zolu_compress_options compressOptions(bool checked, int threads, int effort) {
    zolu_compress_options options;
    zolu_compress_options_init(&options);
    options.flags = checked ? ZOLU_CHECK : 0U;
    options.threads = threads;
    options.effort = effort;
    return options;
}

void compressFile(const std::string& source, const std::string& destination, bool checked,
                  int threads, int effort) {
    File in = openFile(source, "rb");
    File out = openFile(destination, "wb");
    const zolu_compress_options options = compressOptions(checked, threads, effort);
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        status = zolu_compress(readFile, in.get(), writeFile, out.get(), &options);
    }
    finishWrite(std::move(out), status, destination);
}

void expandFile(const std::string& source, const std::string& destination) {
    openFile(source, "rb");  // an OSError that names the file, as open() gives
    File out = openFile(destination, "wb");
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        // By its path: a container whose header reads otherwise under an older rule is read
        // again to find the reading that gives it whole.
        status = zolu_expand_path(source.c_str(), writeFile, out.get());
    }
    finishWrite(std::move(out), status, destination);
}

py::bytes compressBytes(const py::buffer& wav, bool checked, int threads, int effort) {
    const py::buffer_info view = wav.request();
    const auto size = static_cast<std::size_t>(view.size * view.itemsize);
    const zolu_compress_options options = compressOptions(checked, threads, effort);
    std::string container;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        container.resize(zolu_compress_bound(size));
        std::size_t written = 0;
        status = zolu_compress_memory(view.ptr, size, container.data(), container.size(), &written,
                                      &options);
        container.resize(written);
    }
    check(status);
    return {container};
}

// The size of the WAV a container in memory expands to, as its header tells it; 0 when it
// does not open, and the expansion then says why.
std::size_t expandedSize(const void* container, std::size_t size) {
    zolu_reader* reader = nullptr;
    if (zolu_reader_open_memory(&reader, container, size) != ZOLU_OK) return 0;
    zolu_format format{};
    zolu_reader_format(reader, &format);
    zolu_reader_close(reader);
    const std::uint64_t sampleSize = format.bits_per_sample == 8 ? 1 : 2;
    return format.header_size + format.samples * sampleSize + format.tail_size;
}

// The memory form, which can read the container again where an older one needs it.
py::bytes expandBytes(const py::buffer& container) {
    const py::buffer_info view = container.request();
    const auto size = static_cast<std::size_t>(view.size * view.itemsize);
    std::string wav;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        wav.resize(expandedSize(view.ptr, size));
        std::size_t written = 0;
        status = zolu_expand_memory(view.ptr, size, wav.data(), wav.size(), &written);
        wav.resize(written);
    }
    check(status);
    return {wav};
}

struct ReaderCloser {
    void operator()(zolu_reader* reader) const { zolu_reader_close(reader); }
};
using Reader = std::unique_ptr<zolu_reader, ReaderCloser>;

void checkReader(const Reader& reader, int status) {
    if (status != ZOLU_OK) raiseStatus(status, zolu_reader_message(reader.get()));
}

// An open container and its format.
struct OpenContainer {
    Reader reader;
    zolu_format format{};
};

OpenContainer openContainer(const std::string& path) {
    openFile(path, "rb");  // an OSError that names the file, as open() gives
    OpenContainer open{nullptr};
    zolu_reader* reader = nullptr;
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        status = zolu_reader_open_path(&reader, path.c_str());
    }
    open.reader.reset(reader);
    check(status);
    checkReader(open.reader, zolu_reader_format(reader, &open.format));
    return open;
}

py::dict formatDict(const OpenContainer& open) {
    const zolu_format& format = open.format;
    py::dict info;
    info["channels"] = format.channels;
    info["sample_rate"] = format.sample_rate;
    info["bits_per_sample"] = format.bits_per_sample;
    info["samples"] = format.samples;
    info["data_size"] = format.data_size;
    info["tail_size"] = format.tail_size;
    info["header"] = py::bytes(static_cast<const char*>(zolu_reader_header(open.reader.get())),
                               format.header_size);
    return info;
}

py::dict infoOf(const std::string& path) {
    return formatDict(openContainer(path));
}

// Samples are decoded this many at a time, into a buffer of the library's width.
constexpr std::size_t blockSamples = std::size_t{1} << 16;

// Reads up to `want` samples (at most a block) into `out` as T; `got` 0 only at the end.
template <typename T>
int readSamples(zolu_reader* reader, T* out, std::size_t want, std::size_t* got) {
    std::int32_t block[1024];
    *got = 0;
    while (*got < want) {
        std::size_t now = 0;
        const std::size_t ask = std::min(want - *got, std::size(block));
        const int status = zolu_reader_read(reader, block, ask, &now);
        if (status != ZOLU_OK) return status;
        if (now == 0) return ZOLU_ERROR_DAMAGED;  // fewer samples than the header holds
        for (std::size_t i = 0; i < now; ++i) out[*got + i] = static_cast<T>(block[i]);
        *got += now;
    }
    return ZOLU_OK;
}

// Decodes the bytes after the samples to the container's end, as only that tells
// whether it was whole.
int readTail(zolu_reader* reader) {
    std::vector<char> tail(blockSamples);
    std::size_t got = 0;
    do {
        const int status = zolu_reader_read_tail(reader, tail.data(), tail.size(), &got);
        if (status != ZOLU_OK) return status;
    } while (got > 0);
    return ZOLU_OK;
}

// Reads `count` samples into `out` as T, then decodes the rest of the container to
// its end.
template <typename T>
int readAll(zolu_reader* reader, T* out, std::size_t count) {
    std::vector<std::int32_t> block(blockSamples);
    while (count > 0) {
        std::size_t got = 0;
        const std::size_t want = count < block.size() ? count : block.size();
        const int status = zolu_reader_read(reader, block.data(), want, &got);
        if (status != ZOLU_OK) return status;
        if (got == 0) return ZOLU_ERROR_DAMAGED;  // fewer samples than the header holds
        // The library gives every sample within the range of its width.
        for (std::size_t i = 0; i < got; ++i) out[i] = static_cast<T>(block[i]);
        out += got;
        count -= got;
    }
    return readTail(reader);
}

template <typename T>
py::array readArray(OpenContainer& open) {
    const zolu_format& format = open.format;
    // As with soundfile, an incomplete last frame is left out of the array.
    const auto frames = static_cast<py::ssize_t>(format.samples / format.channels);
    const auto channels = static_cast<py::ssize_t>(format.channels);
    py::array_t<T> samples({frames, channels});
    T* out = samples.mutable_data();
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        status = readAll(open.reader.get(), out, static_cast<std::size_t>(frames * channels));
    }
    checkReader(open.reader, status);
    return samples;
}

// Samples wider than a word (24 and 32 bits) are coded as the 16-bit words their bytes
// make, which is no use to a caller: they are put together again from those bytes, little
// end first as the WAV holds them, into int32 values of their own width (a 24-bit
// sample's value, not shifted to the top of the word). Memory is the array's and one block.
py::array readWide(OpenContainer& open) {
    const zolu_format& format = open.format;
    const std::size_t width = format.bits_per_sample / 8u;
    const std::size_t frameBytes = width * format.channels;
    const std::size_t words = static_cast<std::size_t>(format.samples);
    const auto frames = static_cast<py::ssize_t>(words * 2 / frameBytes);
    const auto channels = static_cast<py::ssize_t>(format.channels);
    py::array_t<std::int32_t> samples({frames, channels});
    std::int32_t* out = samples.mutable_data();
    const std::size_t values = static_cast<std::size_t>(frames * channels);
    int status = 0;
    {
        py::gil_scoped_release unlocked;
        std::vector<std::int16_t> block(blockSamples);
        std::uint32_t value = 0;  // the bytes of the sample being put together, low first
        std::size_t held = 0;     // how many
        std::size_t made = 0;
        std::size_t left = words;
        while (status == ZOLU_OK && left > 0) {
            std::size_t got = 0;
            status =
                readSamples(open.reader.get(), block.data(), std::min(left, block.size()), &got);
            if (status != ZOLU_OK) break;
            for (std::size_t i = 0; i < got; ++i) {
                const auto word = static_cast<std::uint16_t>(block[i]);
                for (const unsigned byte : {word & 0xFFu, static_cast<unsigned>(word >> 8u)}) {
                    value |= std::uint32_t{byte} << (8 * held);
                    if (++held < width) continue;
                    // Sign extension in unsigned arithmetic, then the two's-complement value.
                    const std::uint32_t sign = std::uint32_t{1} << (8 * width - 1);
                    const std::uint32_t full = width < 4 ? (value ^ sign) - sign : value;
                    value = 0;
                    held = 0;
                    // An incomplete last frame is left out.
                    if (made < values) out[made++] = static_cast<std::int32_t>(full);
                }
            }
            left -= got;
        }
        if (status == ZOLU_OK) status = readTail(open.reader.get());
    }
    checkReader(open.reader, status);
    return samples;
}

// The samples as an array of shape (frames, channels): int8 for 8-bit data, int16 for
// 16-bit, int32 for 24- and 32-bit; and the format.
py::tuple readContainer(const std::string& path) {
    OpenContainer open = openContainer(path);
    const unsigned bits = open.format.bits_per_sample;
    py::array samples = bits == 8 ? readArray<std::int8_t>(open)
                        : (bits == 24 || bits == 32) && open.format.channels > 0
                            ? readWide(open)
                            : readArray<std::int16_t>(open);
    return py::make_tuple(std::move(samples), formatDict(open));
}

}  // namespace

PYBIND11_MODULE(_zolu, module) {
    module.doc() = "The zolu library's calls; use the zolu package, which documents them.";
    errorType = PyErr_NewExceptionWithDoc(
        "zolu.Error", "A failure of the zolu library; `status` holds its status code.",
        PyExc_RuntimeError, nullptr);
    if (errorType == nullptr) throw py::error_already_set();
    module.attr("Error") = py::reinterpret_borrow<py::object>(errorType);
    module.def("version", [] { return std::string(zolu_version_string()); });
    module.def("compress_file", &compressFile, py::arg("source"), py::arg("destination"),
               py::arg("check"), py::arg("threads"), py::arg("effort"));
    module.def("expand_file", &expandFile, py::arg("source"), py::arg("destination"));
    module.def("compress_bytes", &compressBytes, py::arg("wav"), py::arg("check"),
               py::arg("threads"), py::arg("effort"));
    module.def("expand_bytes", &expandBytes, py::arg("container"));
    module.def("info", &infoOf, py::arg("path"));
    module.def("read", &readContainer, py::arg("path"));
}
