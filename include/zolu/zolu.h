/*
 * zolu.h: the zolu lossless audio codec as a C library.
 *
 * zolu turns a PCM WAV byte stream into a container (".zol") and the container
 * back into the WAV, byte for byte: every RIFF chunk before the samples and every
 * byte after them included. The containers this library writes are the ones the
 * `zolu` command writes for the same WAV bytes.
 *
 * The interface has three parts:
 *
 *   - whole streams: zolu_compress and zolu_expand move a whole WAV or container
 *     from a read callback to a write callback; the _memory forms do the same
 *     between memory buffers;
 *   - reading samples: a zolu_reader opens a container, tells its format and the
 *     WAV bytes before the samples, and hands out the samples, interleaved, a block
 *     at a time, and then the bytes that follow them. Its memory does not grow with
 *     the container's size;
 *   - writing samples: a zolu_writer takes the WAV bytes before the samples, then
 *     the samples and the bytes after them, and writes the container.
 *
 * Conventions:
 *
 *   - Every call that can fail returns a zolu_status: ZOLU_OK (0) or a negative
 *     code. zolu_status_message gives a fixed English sentence for a code; an
 *     object's zolu_reader_message / zolu_writer_message tells more about its last
 *     failure (which check failed, where in the container). The library never
 *     prints, never reads the environment, never exits or aborts the process, and
 *     lets no C++ exception out, whatever bytes it is given: a damaged or hostile
 *     container gives an error code.
 *   - There is no global state. Each object serves one stream; objects on
 *     different threads may be used at the same time. One object must not be used
 *     by two threads at once.
 *   - A call that fails leaves its object in a failed state: every later read, write
 *     or finish on it returns the same code (format, header, message and close still
 *     answer). An open that fails gives no object.
 *   - Sizes are size_t; sample counts, which a container keeps in 32 bits, are
 *     uint64_t so that the interface outlives that limit.
 *
 * Older containers: a container holds its WAV header verbatim, and how that header is
 * read is not written in it. The program this format comes from walked chunk sizes
 * without RIFF's pad bytes and coded a data chunk's declared size as it stands (beyond
 * the end of a truncated WAV, or as a negative number for a size of 2^31 and more); an
 * earlier zolu took any byte that starts no chunk identifier as a pad byte. The calls
 * that can read a container more than once (the _memory and _path forms) expand such a
 * container to its WAV: when its header reads otherwise under another rule, they try
 * the readings in turn, today's first, each a whole expansion whose product is dropped,
 * and take the first that gives the container whole (so such a container costs one
 * expansion more per reading tried). The forms with a read callback read today's way
 * only. Bytes after the coded data (the end word, lost or not zero, and any more that a
 * transfer added) are not needed and not looked at: such a container is whole.
 *
 * Samples: a container codes 8-bit data as bytes and every other width as signed
 * 16-bit little-endian words (24-bit data of even size passes through as words).
 * A sample here is one such value: an 8-bit WAV byte b is given as b - 128
 * (-128 to 127), a word as its signed value (-32768 to 32767). The samples of all
 * channels come interleaved, in the order of the WAV's data chunk.
 */
#ifndef ZOLU_ZOLU_H
#define ZOLU_ZOLU_H

#include <stddef.h>
#include <stdint.h>

/* The shared library exports these names alone. */
#if defined(__GNUC__)
#define ZOLU_API __attribute__((visibility("default")))
#else
#define ZOLU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version ------------------------------------------------------------ */

#define ZOLU_VERSION_MAJOR 1
#define ZOLU_VERSION_MINOR 1
#define ZOLU_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch */
#define ZOLU_VERSION_NUMBER \
    (ZOLU_VERSION_MAJOR * 10000 + ZOLU_VERSION_MINOR * 100 + ZOLU_VERSION_PATCH)
#define ZOLU_VERSION_STRING "1.1.0"

/* The version of the library linked, as ZOLU_VERSION_NUMBER counts it: a program can
 * compare it with the header it was built with. */
ZOLU_API unsigned zolu_version_number(void);
/* The same as text, "1.1.0". */
ZOLU_API const char* zolu_version_string(void);

/* ---- status codes ------------------------------------------------------- */

typedef enum zolu_status {
    ZOLU_OK = 0,
    /* A null pointer where an object or buffer is needed, an option out of range, or a
     * call out of order (samples after the end, the tail before the samples). */
    ZOLU_ERROR_ARGUMENT = -1,
    ZOLU_ERROR_MEMORY = -2, /* memory ran out */
    ZOLU_ERROR_READ = -3,   /* the read callback reported an error, or a file read failed */
    /* The write callback took fewer bytes than given, or a file write failed. */
    ZOLU_ERROR_WRITE = -4,
    ZOLU_ERROR_OPEN = -5,    /* the file named cannot be opened */
    ZOLU_ERROR_NOT_WAV = -6, /* the source does not begin with "RIFF" */
    /* The WAV ends before its data chunk header is complete. */
    ZOLU_ERROR_WAV_TRUNCATED = -7,
    /* A WAV the codec cannot code: not one or two channels, or more than 4294967295
     * bytes after the data chunk header. */
    ZOLU_ERROR_UNSUPPORTED = -8,
    ZOLU_ERROR_NOT_CONTAINER = -9, /* the bytes do not begin as a container does */
    ZOLU_ERROR_VERSION = -10,      /* a container of another version */
    /* The container is not whole: cut short, changed, or its coded data does not close as
     * a compression closes it. What came out before the damage was found is not to be
     * trusted. */
    ZOLU_ERROR_DAMAGED = -11,
    /* ZOLU_CHECK: the container just written does not give back the source. */
    ZOLU_ERROR_CHECK = -12,
    ZOLU_ERROR_BUFFER = -13,  /* an output buffer is too small; see the _memory calls */
    ZOLU_ERROR_THREAD = -14,  /* a thread the work needs could not be started */
    ZOLU_ERROR_INTERNAL = -15 /* a fault inside the library; please report it */
} zolu_status;

/* A fixed sentence for `status`, never NULL (an unknown code has one too). */
ZOLU_API const char* zolu_status_message(int status);

/* ---- callbacks ---------------------------------------------------------- */

/* Returned by a read callback that failed. */
#define ZOLU_IO_ERROR ((size_t)-1)

/* Reads up to `size` bytes into `buffer`: returns how many (fewer only at the end of
 * the stream, 0 at its end), or ZOLU_IO_ERROR. */
typedef size_t (*zolu_read_fn)(void* user, void* buffer, size_t size);
/* Writes `size` bytes: returns `size` on success; anything less is an error, and the
 * call that wrote returns ZOLU_ERROR_WRITE. */
typedef size_t (*zolu_write_fn)(void* user, const void* data, size_t size);

/* ---- compression options ------------------------------------------------ */

/* Flags of zolu_compress_options. */
/* Expand the container while it is written, on threads of its own, and compare every
 * byte with the source: a container that does not give the source back ends the call
 * with ZOLU_ERROR_CHECK. The zolu command always checks. */
#define ZOLU_CHECK 1u

typedef struct zolu_compress_options {
    unsigned flags; /* ZOLU_CHECK or 0 */
    /* Threads the compression may use in all, its own included: 0 or 1 codes on the
     * calling thread alone (with ZOLU_CHECK, one more thread checks). The container is
     * the same whatever the number. */
    int threads;
    /* How hard the encoder looks for smaller choices, as ZOLU_EFFORT sets it for the
     * command: 0 writes the containers every earlier release wrote; 1 is about 3.7% smaller
     * (2% to 6% on music and speech, 8% on 24-bit) at about a third of the speed; 2 about
     * 5% smaller (13% on 24-bit) at about a seventeenth. Every effort's containers expand
     * with every decoder of the format, as fast as effort 0's (effort 2's of 24-bit sound
     * about a quarter slower). Other values give ZOLU_ERROR_ARGUMENT. */
    int effort;
} zolu_compress_options;

/* Fills `options` with the defaults: no check, one thread, effort 0. A null options
 * pointer in any call means these. */
ZOLU_API void zolu_compress_options_init(zolu_compress_options* options);

/* ---- whole streams ------------------------------------------------------ */

/* Compresses the WAV that `read` gives into the container that `write` takes. The
 * source is read once, to its end; as a container holds the WAV's length before its
 * samples (and the check reads the source again), the source is kept in memory for
 * the call. */
ZOLU_API zolu_status zolu_compress(zolu_read_fn read, void* read_user, zolu_write_fn write,
                                   void* write_user, const zolu_compress_options* options);

/* Expands the container that `read` gives into the WAV that `write` takes, reading it
 * once, to its end. The WAV goes out as it is decoded: on ZOLU_ERROR_DAMAGED part of
 * it may have been written. A container read once is read as compression writes it
 * today; see "Older containers" below for those that must be read otherwise. */
ZOLU_API zolu_status zolu_expand(zolu_read_fn read, void* read_user, zolu_write_fn write,
                                 void* write_user);
/* The same from the container file `path`, which it may read more than once. */
ZOLU_API zolu_status zolu_expand_path(const char* path, zolu_write_fn write, void* write_user);

/* The memory forms. The product goes into `out`, `capacity` bytes long, and *size
 * gets its length. When it does not fit, the call returns ZOLU_ERROR_BUFFER with the
 * size it needs in *size (found by doing the work: call again with that much).
 * zolu_compress_bound gives a capacity that always suffices for compression. */
ZOLU_API zolu_status zolu_compress_memory(const void* wav, size_t wav_size, void* out,
                                          size_t capacity, size_t* size,
                                          const zolu_compress_options* options);
ZOLU_API zolu_status zolu_expand_memory(const void* container, size_t container_size, void* out,
                                        size_t capacity, size_t* size);
/* A capacity enough for the container of any WAV of `wav_size` bytes. */
ZOLU_API size_t zolu_compress_bound(size_t wav_size);

/* ---- the format of a stream --------------------------------------------- */

typedef struct zolu_format {
    unsigned channels;        /* 1 or 2 */
    unsigned sample_rate;     /* samples per second of each channel, as the WAV says */
    unsigned bits_per_sample; /* as the WAV says: 8 codes bytes, anything else words */
    /* Samples coded, over all channels (see Samples above). The last frame may be
     * incomplete when the WAV's data chunk holds one. */
    uint64_t samples;
    /* The WAV bytes before the first sample: RIFF header, every chunk before "data",
     * and the data chunk header. */
    size_t header_size;
    /* Bytes after the last coded sample: what follows the data chunk, and an odd byte
     * of word data. */
    uint64_t tail_size;
    /* The size field of the data chunk, as the header holds it. */
    uint32_t data_size;
} zolu_format;

/* ---- reading samples ---------------------------------------------------- */

typedef struct zolu_reader zolu_reader;

/* Opens a container for reading and reads its header: on success *reader is a new
 * reader (close it with zolu_reader_close), on failure NULL. The container is read
 * once, in order, as samples are asked for. */
ZOLU_API zolu_status zolu_reader_open(zolu_reader** reader, zolu_read_fn read, void* user);
/* The container is `size` bytes at `data`, which must stay there until the reader is
 * closed. */
ZOLU_API zolu_status zolu_reader_open_memory(zolu_reader** reader, const void* data, size_t size);
/* The container is the file `path`. */
ZOLU_API zolu_status zolu_reader_open_path(zolu_reader** reader, const char* path);

ZOLU_API zolu_status zolu_reader_format(const zolu_reader* reader, zolu_format* format);
/* The WAV bytes before the samples (format.header_size of them), valid while the reader
 * is open; NULL for a null reader. */
ZOLU_API const void* zolu_reader_header(const zolu_reader* reader);

/* Reads up to `capacity` samples, interleaved, into `samples`: *count gets how many,
 * fewer only at the end of the samples (0 after it). */
ZOLU_API zolu_status zolu_reader_read(zolu_reader* reader, int32_t* samples, size_t capacity,
                                      size_t* count);
/* Reads up to `capacity` bytes of the tail (the bytes after the samples) into `bytes`:
 * *count gets how many, 0 at its end. Samples not read yet are decoded and dropped
 * first. The call that reads the last byte (or finds there is none) also checks that
 * the container ends as a whole one does, so a caller that wants to know the
 * container was whole reads the tail to its end. */
ZOLU_API zolu_status zolu_reader_read_tail(zolu_reader* reader, void* bytes, size_t capacity,
                                           size_t* count);
/* More about the reader's last failure ("" when none), valid until the next call. */
ZOLU_API const char* zolu_reader_message(const zolu_reader* reader);
ZOLU_API void zolu_reader_close(zolu_reader* reader);

/* ---- writing samples ---------------------------------------------------- */

typedef struct zolu_writer zolu_writer;

/* Starts a container of the WAV whose bytes before the samples are `header` (the RIFF
 * header, the chunks before "data" and the data chunk header, as zolu_reader_header
 * gives them or zolu_wav_header makes them), followed in the WAV by the samples the
 * data chunk declares and then `tail_size` more bytes (an odd byte of word data among
 * them, as zolu_format.tail_size counts them). The header is written to `write` at
 * once; zolu_writer_format then tells how many samples and tail bytes the writer
 * expects. A WAV whose data chunk declares more than it holds is coded whole, by
 * zolu_compress. With ZOLU_CHECK the container is expanded as it is written and
 * compared with the samples and bytes given. */
ZOLU_API zolu_status zolu_writer_open(zolu_writer** writer, const void* header, size_t header_size,
                                      uint64_t tail_size, zolu_write_fn write, void* user,
                                      const zolu_compress_options* options);
ZOLU_API zolu_status zolu_writer_format(const zolu_writer* writer, zolu_format* format);
/* Codes `count` samples, interleaved; more than the writer expects in all is
 * ZOLU_ERROR_ARGUMENT. */
ZOLU_API zolu_status zolu_writer_write(zolu_writer* writer, const int32_t* samples, size_t count);
/* Codes `count` bytes of the tail, once every sample was written. */
ZOLU_API zolu_status zolu_writer_write_tail(zolu_writer* writer, const void* bytes, size_t count);
/* Ends the container, once every sample and tail byte was written, and (with
 * ZOLU_CHECK) waits for the check. The container is complete only when this returns
 * ZOLU_OK. */
ZOLU_API zolu_status zolu_writer_finish(zolu_writer* writer);
ZOLU_API const char* zolu_writer_message(const zolu_writer* writer);
/* Frees the writer, finished or not (an unfinished container is left incomplete). */
ZOLU_API void zolu_writer_close(zolu_writer* writer);

/* The canonical 44-byte header of a PCM WAV ("RIFF", "fmt " of 16 bytes, "data") for
 * `channels` channels of `bits_per_sample` bits at `sample_rate`, with `data_size`
 * sample bytes, into `out` (at least 44 bytes). ZOLU_ERROR_ARGUMENT for a format the
 * codec cannot code or sizes a RIFF file cannot hold. */
#define ZOLU_WAV_HEADER_SIZE 44
ZOLU_API zolu_status zolu_wav_header(unsigned channels, unsigned sample_rate,
                                     unsigned bits_per_sample, uint32_t data_size, void* out);

#ifdef __cplusplus
}
#endif

#endif /* ZOLU_ZOLU_H */
