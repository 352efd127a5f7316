// stream/archive_stream.h: the container stream, byte runs and bits over one buffer.
//
// READ ME FIRST: a container is one byte sequence made of verbatim byte runs
// followed by bits packed most significant bit first into 32-bit words that are
// stored most significant byte first. All byte runs come before the first bit.
// While writing, the bytes go into a temporary file beside the container that
// takes its final name only when the volume is closed; a stream destroyed before a
// successful close removes the temporary file it created, and a signal that ends the
// process removes it too (Platform::createTemporary), so a failed command never
// leaves a half-written file under a final name.
//
// Volumes: each volume file being written is bounded by the free space of the file
// system that holds the temporary file (measured when the volume starts, and cut
// short when the disk fills earlier). A full volume is closed under its name, the
// user is asked to make room (free space or mount another medium there, then press
// a key on the terminal) and writing goes on in a new temporary file. Volume 0 is
// the container's own name (SONG.zol), volume n its numbered name (SONG.q01 ...
// SONG.q99, SONG.100, ...); the reader walks the same names. Prompts are shown and
// waited for only on an interactive terminal; without one the operation fails at
// once, unasked. A writer that knows nobody can swap the disk fails before the full
// volume takes its name, so an older container of that name stays as it was. The
// first write under the bits that fails breaks a writing stream for good: every
// later word and flush reports it, and nothing is tried (or asked for) again.
//
// A volume takes its name as soon as it is full, so that the user can move it away to
// make room; an older file of that name is first moved aside under a temporary name. (The
// last volume takes its name in close, when the container is complete and checked: it
// replaces an older file at once, as a container on one volume does.)
// Until close() the whole set is provisional: a stream destroyed before (or abandon())
// removes every volume it named that is still where it named it and gives each older
// file its name back, and a signal that ends the process does the same
// (Platform::renameUnsettled, moveAside). close() settles the volumes and removes the
// older files, so it comes only once the container is known to be good.
//
// Operations return 0 or a negative error code (stream/error.h) with the error
// slots already filled. writeBit and readBit leave the code of the word transfer
// they cause in `status` instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zolu {

constexpr std::int32_t kStreamBufferSize = 32768;
// A stream with a tee writes its coded words in runs this long, not one whole buffer at
// a time: the check reading them would otherwise wait for the first 32 KB, which can be
// the whole of a short container.
constexpr std::int32_t kTeeStep = 4096;

// Sees every byte of the container a writing stream wrote, in order and once each (a
// check of the container running beside the command), as the file system gives it back:
// each run is read again through a second handle on the volume file right after it was
// written, so that the check reads what the files hold, whatever happened on the way.
// The coded words come in runs of kTeeStep bytes as they are made, everything else when
// the buffer goes to a volume file.
class StreamTee {
  public:
    virtual ~StreamTee() = default;
    virtual void written(const std::uint8_t* data, std::size_t count) = 0;
};

// A volume this stream named, while the container may still fail.
struct NamedVolume {
    std::string name;
    FileFacts facts;    // the file it was, to tell it from one the user put there later
    std::string aside;  // the older file of that name, moved aside; empty when none
};

struct ArchiveStream {
    ArchiveStream() = default;
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;
    ~ArchiveStream();  // abandon() for a container written but not closed

    std::int32_t mode = 0;      // 1 writing, 0 reading
    std::uint32_t bitWord = 0;  // the word being filled or emptied
    std::int32_t bitCount = 0;  // writing: free positions (32 empty); reading: next bit, -1 used up
    std::int32_t status = 0;    // result of the last word transfer of writeBit / readBit
    std::int64_t codedBytes = 0;   // bytes moved as words since create / open
    std::string drive;             // where free space is measured: the temporary file's directory
    std::int64_t volumeLimit = 0;  // writing: size limit of the volume; reading: its length
    std::int32_t volume = 0;       // current volume, 0 for the first
    std::unique_ptr<File> file;    // the open volume file, none between volumes
    std::string fileName;          // writing: the temporary file; reading: the volume file
    std::string baseName;          // the container's own name
    bool tempOpen = false;         // writing: fileName is a temporary file this stream created
    std::int32_t lostWrite = 0;    // writing: a write under the bits failed; all later ones fail
    std::int32_t lostRead = 0;     // reading: a fetch failed; later fetches, flush, close fail
    StreamTee* tee = nullptr;      // writing: also gets every byte written; not owned
    bool streaming = false;        // one file of unknown length, no volumes (a pipe)
    bool probing = false;          // reading: a missing volume is not asked for, nor a new one told
    std::int32_t bufPos = 0;       // writing: bytes waiting; reading: next unread byte
    std::unique_ptr<File> readBack;  // writing with a tee: the open volume, read again
    std::vector<NamedVolume> named;  // writing: the volumes named until close, in order
    std::int32_t bufLen = 0;         // reading: valid bytes in buffer
    std::uint8_t buffer[kStreamBufferSize] = {};
};

// The directory part of `name` with its final '/', empty for a bare name.
std::string directoryOf(const std::string& name);
// The name of a temporary file that is to become `finalName`: in the same directory, the
// file name behind a dot (hidden, as work in progress) and a random suffix that nobody
// can claim in advance: "dir/song.zol" gives "dir/.song.zol.zolu-" and six letters or
// digits taken from `random`. A file name longer than 242 bytes is cut to that, so that
// the temporary one fits in 255.
std::string temporaryName(const std::string& finalName, std::uint64_t random);
// For a temporary file `name`, still open as `file`, that is to go: when its folder was
// moved meanwhile (so that `name` no longer leads to it), removes it where it went and
// returns that name; else empty, and nothing done.
std::string removeWhereItWent(File& file, const std::string& name);
// The sentence that says so.
std::string removedElsewhereNote(const std::string& where);

// Creates the temporary file for `finalName` (Platform::createTemporary) under a name that
// nobody else holds, trying fresh random names while the names tried are taken. The file,
// with its name in *name; nullptr when the directory takes no new file.
std::unique_ptr<File> createTempFile(const std::string& finalName, std::string* name);

// Starts writing the container `targetName`, into a temporary file created beside it.
// kErrOpen when that directory takes no new file.
int create(ArchiveStream* s, const std::string& targetName);
// Starts reading the container `name`.
int open(ArchiveStream* s, const std::string& name);
// Starts reading a container from `file`, whose bytes may still be arriving: reads take
// what is there, and the end of the file is the end of the container (no further
// volume is looked for). `name` is used in messages.
int openStreaming(ArchiveStream* s, std::unique_ptr<File> file, const std::string& name);
// Starts writing the container into `file` as it is (standard output): no temporary file,
// no volumes, no final name to give; a write it refuses, in part or whole, is an error.
// `name` is used in messages.
int createStreaming(ArchiveStream* s, std::unique_ptr<File> file, const std::string& name);

int writeBytes(ArchiveStream* s, const void* data, std::int64_t count);
int readBytes(ArchiveStream* s, void* dest, std::int64_t count);
// Writing: completes the pending word and writes all waiting bytes. Reading: drops the
// rest of the current word, and reports a failed fetch since open: bits handed out
// after one carry no meaning, so a reader learns of it here at the latest.
int flush(ArchiveStream* s);
// flush, make the data durable, close the last volume and give it its final name,
// replacing an older file of that name at once. The container is then final: the older
// files that its other volumes moved aside are removed.
int close(ArchiveStream* s);

// What abandon could not undo: volumes no longer where they were named, and older files
// that could not get their names back (name, and the name they are kept under).
struct Leftovers {
    std::string removedFrom;  // the temporary file's name, removed where its folder went
    std::vector<std::string> movedVolumes;
    std::vector<std::pair<std::string, std::string>> keptAside;
};
// Writing, for a container that will not be completed: removes the temporary file and
// every volume named since create that its name still leads to, and gives each older
// file moved aside its name back, last volume first. Nothing is left to undo afterwards
// (nor after close), so a second call returns nothing.
Leftovers abandon(ArchiveStream* s);
// Reading: whether the container ends before its next byte: none is left in the buffer
// or in the volume being read (no later volume is looked for), or a streaming file has
// no more. Returns 1 or 0, or a negative error code when that cannot be told.
int atContainerEnd(ArchiveStream* s);
// Reading, after the last word the caller wants: takes what is left of the container,
// the first `want` bytes of it into `head`, and sets *count to the number of bytes left.
// A volume that ends within the first `want` bytes is followed into the next one only if
// that exists: none is asked for. Returns 0 or a negative error code.
int readRest(ArchiveStream* s, std::uint8_t* head, std::int64_t want, std::int64_t* count);

// Writing: waits until the disk has room for a volume (at least 24 bytes, prompting on
// the terminal) and creates its temporary file. Reading: waits until volumeName(n)
// exists (prompting) and opens it. On failure the volume is not counted, so a retry
// opens the same number.
int openVolume(ArchiveStream* s, std::int32_t n);
// Closes the open volume; while writing, makes it durable and gives it volumeName(volume),
// an older file of that name moved aside until close (or abandon).
int closeVolume(ArchiveStream* s);
// The name of volume n: baseName for volume 0, else baseName with its last '.' (also
// one in a directory part) and what follows replaced by ".qNN" (n < 100) or ".NNN";
// a name without '.' is extended.
std::string volumeName(const ArchiveStream& s, std::int32_t n);

// Word transfers behind the bit operations.
int putWord(ArchiveStream* s);
int getWord(ArchiveStream* s);
int writeBuffer(ArchiveStream* s);
int fillBuffer(ArchiveStream* s);

// Reading: takes the next word, which the buffer holds, into bitWord.
inline void takeBufferedWord(ArchiveStream* s) {
    const std::uint8_t* p = s->buffer + s->bufPos;
    s->bitWord = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                 (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    s->bufPos += 4;
    s->codedBytes += 4;
}

// getWord for callers that fetch in a loop: a word still in the buffer is taken here,
// anything else (a refill, the end, an error) in getWord.
inline int nextWord(ArchiveStream* s) {
    if (s->bufPos + 4 <= s->bufLen) [[likely]] {
        takeBufferedWord(s);
        return 0;
    }
    return getWord(s);
}

inline void writeBit(ArchiveStream* s, int bit) {
    --s->bitCount;
    if (bit != 0) s->bitWord |= 1u << s->bitCount;
    if (s->bitCount == 0) {
        s->status = putWord(s);
        s->bitWord = 0;
        s->bitCount = 32;
    }
}

inline int readBit(ArchiveStream* s) {
    if (s->bitCount < 0) {
        s->status = getWord(s);
        s->bitCount = 31;
    }
    int bit = static_cast<int>((s->bitWord >> s->bitCount) & 1u);
    --s->bitCount;
    return bit;
}

}  // namespace zolu
