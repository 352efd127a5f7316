#include "stream/archive_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "stream/error.h"
#include "stream/messages.h"

namespace zolu {
namespace {

// A volume needs room for at least this many bytes to be worth starting.
constexpr std::int64_t kMinVolumeRoom = 24;
// How many variants of the temporary name are tried before giving up.
constexpr int kTempVariants = 1000;

// The directory part of `name`, with its trailing slash; empty for the working directory.
std::string directoryOf(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string tempVariant(const std::string& dir, const std::string& tempName, int n) {
    if (n == 0) return dir + tempName;
    std::string stem = tempName;
    std::string ext;
    std::size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos) {
        ext = stem.substr(dot);
        stem.resize(dot);
    }
    return dir + stem + "-" + std::to_string(n) + ext;
}

// Free space of the stream's drive with the low four bits cleared, or kErrFreeSpace.
int queryVolumeLimit(ArchiveStream* s) {
    std::uint64_t bytes = 0;
    if (!platform().freeSpace(s->drive.empty() ? std::string(".") : s->drive, &bytes)) {
        setErrorText(0, s->drive.empty() ? std::string(".") : s->drive);
        return kErrFreeSpace;
    }
    bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(INT64_MAX));
    s->volumeLimit = static_cast<std::int64_t>(bytes & ~std::uint64_t{15});
    return 0;
}

// Creates the temporary file of the next volume under a name nobody else holds.
int createTemp(ArchiveStream* s, const std::string& tempName) {
    std::string dir = directoryOf(s->baseName);
    for (int n = 0; n < kTempVariants; ++n) {
        std::string name = tempVariant(dir, tempName, n);
        s->file = platform().createNew(name);
        if (s->file) {
            s->fileName = name;
            s->tempOpen = true;
            return 0;
        }
        if (!platform().exists(name)) {
            setErrorText(0, name);
            return kErrOpen;
        }
    }
    setErrorText(0, tempVariant(dir, tempName, 0));
    return kErrOpen;
}

}  // namespace

ArchiveStream::~ArchiveStream() {
    if (mode == 1 && tempOpen) {
        file.reset();
        platform().remove(fileName);
    }
}

int create(ArchiveStream* s, const std::string& targetName, const std::string& tempName) {
    s->mode = 1;
    s->bitWord = 0;
    s->bitCount = 32;
    s->status = 0;
    s->codedBytes = 0;
    s->volume = 0;
    // Volume 0 keeps the container's own name and later volumes are numbered from 1,
    // the same names the reader walks.
    s->plainVolume = 0;
    s->bufPos = 0;
    s->bufLen = 0;
    s->baseName = targetName;
    s->drive = directoryOf(targetName);
    s->tempName = tempName;
    s->lostWrite = 0;
    return openVolume(s, 0);
}

int open(ArchiveStream* s, const std::string& name) {
    s->mode = 0;
    s->bitWord = 0;
    s->bitCount = -1;
    s->status = 0;
    s->codedBytes = 0;
    s->volume = 0;
    s->plainVolume = 0;
    s->bufPos = 0;
    s->bufLen = 0;
    s->baseName = name;
    s->fileName = name;
    s->tempOpen = false;
    s->file = platform().openRead(name);
    if (!s->file) {
        setErrorText(0, name);
        return kErrOpen;
    }
    s->volumeLimit = s->file->length();
    if (s->volumeLimit < 0) {
        setErrorText(0, name);
        return kErrRead;
    }
    return 0;
}

std::string volumeName(const ArchiveStream& s, std::int32_t n) {
    if (n == s.plainVolume) return s.baseName;
    std::string name = s.baseName;
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    char suffix[24];
    if (n < 100) {
        std::snprintf(suffix, sizeof suffix, ".q%02d", n);
    } else {
        std::snprintf(suffix, sizeof suffix, ".%03d", n);
    }
    return name + suffix;
}

int openVolume(ArchiveStream* s, std::int32_t n) {
    s->volume = n;
    if (n == 0) s->codedBytes = 0;
    if (s->mode == 1) {
        int r = queryVolumeLimit(s);
        if (r < 0) return r;
        if (s->volumeLimit < kMinVolumeRoom) {
            int message = kMsgInsertNextDisk;
            do {
                showMessage(message);
                message = kMsgDiskStillFull;
                if (platform().waitKey() < 0) {
                    // Nobody can free the disk: fail now instead of waiting forever.
                    setErrorText(0, volumeName(*s, n));
                    return kErrWrite;
                }
                r = queryVolumeLimit(s);
                if (r < 0) return r;
            } while (s->volumeLimit < kMinVolumeRoom);
        }
        r = createTemp(s, s->tempName);
        if (r < 0) return r;
        if (n > 0) showMessage(kMsgStartingNextVolume);
        return 0;
    }
    s->fileName = volumeName(*s, n);
    while (!platform().exists(s->fileName)) {
        setMessageNumber(1, n);
        showMessage(kMsgInsertVolume);
        if (platform().waitKey() < 0) {
            setErrorText(0, s->fileName);
            return kErrOpen;
        }
    }
    s->file = platform().openRead(s->fileName);
    if (!s->file) {
        setErrorText(0, s->fileName);
        return kErrOpen;
    }
    showMessage(kMsgStartingNextVolume);
    s->volumeLimit = s->file->length();
    if (s->volumeLimit < 0) {
        setErrorText(0, s->fileName);
        return kErrRead;
    }
    return 0;
}

int closeVolume(ArchiveStream* s) {
    if (!s->file) return 0;
    if (s->mode != 1) {
        s->file.reset();
        return 0;
    }
    if (!s->file->sync()) {
        setErrorText(0, s->fileName);
        return kErrWrite;
    }
    s->file.reset();
    std::string name = volumeName(*s, s->volume);
    // rename replaces an older file of that name atomically, so it is never lost
    // without a complete replacement in its place.
    if (!platform().rename(s->fileName, name)) {
        setErrorText(0, s->fileName);
        setErrorText(1, name);
        return kErrRename;
    }
    s->tempOpen = false;
    return 0;
}

void markFinalVolume(ArchiveStream* /*s*/) {
    // Volumes are named as they are written (the first one after the container, later
    // ones numbered), so the last volume already has the name the reader looks for.
}

int putWord(ArchiveStream* s) {
    if (s->bufPos + 4 > kStreamBufferSize) {
        // Earlier writes failed and the buffer is full: the word cannot be kept, so the
        // stream is broken for good and says so at every later flush.
        int r = writeBuffer(s);
        if (r < 0) {
            s->lostWrite = r;
            return r;
        }
    }
    std::uint8_t* p = s->buffer + s->bufPos;
    p[0] = static_cast<std::uint8_t>(s->bitWord >> 24);
    p[1] = static_cast<std::uint8_t>(s->bitWord >> 16);
    p[2] = static_cast<std::uint8_t>(s->bitWord >> 8);
    p[3] = static_cast<std::uint8_t>(s->bitWord);
    s->bufPos += 4;
    s->codedBytes += 4;
    if (s->bufPos + 4 > kStreamBufferSize) return writeBuffer(s);
    return 0;
}

int getWord(ArchiveStream* s) {
    while (s->bufPos + 4 > s->bufLen) {
        int r = fillBuffer(s);
        if (r < 0) return r;
    }
    const std::uint8_t* p = s->buffer + s->bufPos;
    s->bitWord = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                 (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    s->bufPos += 4;
    s->codedBytes += 4;
    return 0;
}

int writeBytes(ArchiveStream* s, const void* data, std::int64_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        std::int64_t piece = std::min<std::int64_t>(count, kStreamBufferSize - s->bufPos);
        std::memcpy(s->buffer + s->bufPos, p, static_cast<std::size_t>(piece));
        s->bufPos += static_cast<std::int32_t>(piece);
        p += piece;
        count -= piece;
        if (s->bufPos + 16 > kStreamBufferSize) {
            int r = writeBuffer(s);
            if (r < 0) return r;
        }
    }
    return 0;
}

int readBytes(ArchiveStream* s, void* dest, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(dest);
    while (count > 0) {
        if (s->bufPos == s->bufLen) {
            int r = fillBuffer(s);
            if (r < 0) return r;
        }
        std::int64_t piece = std::min<std::int64_t>(count, s->bufLen - s->bufPos);
        std::memcpy(p, s->buffer + s->bufPos, static_cast<std::size_t>(piece));
        s->bufPos += static_cast<std::int32_t>(piece);
        p += piece;
        count -= piece;
    }
    return 0;
}

int writeBuffer(ArchiveStream* s) {
    std::int32_t start = 0;
    while (s->bufPos > 0) {
        if (!s->file || s->file->position() >= s->volumeLimit) {
            int r = closeVolume(s);
            if (r < 0) return r;
            r = openVolume(s, s->volume + 1);
            if (r < 0) return r;
        }
        std::int64_t room = s->volumeLimit - s->file->position();
        std::int64_t want = std::min<std::int64_t>(s->bufPos, room);
        std::int64_t n = s->file->write(s->buffer + start, static_cast<std::size_t>(want));
        if (n <= 0) {
            // Keep the unwritten bytes at the front of the buffer, in order, for a retry.
            std::memmove(s->buffer, s->buffer + start, static_cast<std::size_t>(s->bufPos));
            setErrorText(0, s->fileName);
            return kErrWrite;
        }
        start += static_cast<std::int32_t>(n);
        s->bufPos -= static_cast<std::int32_t>(n);
    }
    return 0;
}

int fillBuffer(ArchiveStream* s) {
    std::int32_t unread = s->bufLen - s->bufPos;
    std::memmove(s->buffer, s->buffer + s->bufPos, static_cast<std::size_t>(unread));
    s->bufLen = unread;
    s->bufPos = 0;
    if (!s->file || s->file->position() >= s->volumeLimit) {
        int r = closeVolume(s);
        if (r < 0) return r;
        r = openVolume(s, s->volume + 1);
        if (r < 0) return r;
    }
    std::int64_t want =
        std::min<std::int64_t>(kStreamBufferSize - s->bufLen, s->volumeLimit - s->file->position());
    std::int64_t n = s->file->read(s->buffer + s->bufLen, static_cast<std::size_t>(want));
    if (n < want) {
        setErrorText(0, s->fileName);
        return kErrRead;
    }
    s->bufLen += static_cast<std::int32_t>(n);
    return 0;
}

int flush(ArchiveStream* s) {
    if (s->mode != 1) {
        s->bitCount = -1;
        return 0;
    }
    if (s->lostWrite < 0) {
        setErrorText(0, s->fileName);
        return s->lostWrite;
    }
    if (s->bitCount < 32) {
        int r = putWord(s);
        s->bitWord = 0;
        s->bitCount = 32;
        if (r < 0) return r;
    }
    return writeBuffer(s);
}

int close(ArchiveStream* s) {
    int r = flush(s);
    if (r < 0) return r;
    return closeVolume(s);
}

}  // namespace zolu
