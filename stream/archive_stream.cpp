// stream/archive_stream.cpp: the container stream over its buffer: starting it, the
// words and byte runs, and the buffer's way to the open volume file (read back for a tee)
// and from it. Beginning, naming and undoing the volume files is volumes.cpp's.
#include "stream/archive_stream.h"

#include <algorithm>
#include <cstring>

#include "stream/error.h"
#include "stream/volumes.h"

namespace zolu {
namespace {

// Puts the bytes not yet written, which start at `start`, back at the front of the
// buffer, so that bufPos again counts buffer[0 .. bufPos) and a retry sends them in order.
void keepUnwritten(ArchiveStream* s, std::int32_t start) {
    if (start > 0 && s->bufPos > 0) {
        std::memmove(s->buffer, s->buffer + start, static_cast<std::size_t>(s->bufPos));
    }
}

// Hands the tee the `count` bytes just written at `position` of the open volume, read
// back from the file: a write that did not put those very bytes there is caught by the
// check, not kept. A read that fails fails the writing.
int showWritten(ArchiveStream* s, std::int64_t position, std::int64_t count) {
    if (s->tee == nullptr) return 0;
    std::uint8_t piece[kTeeStep];
    if (!s->readBack) {
        s->readBack = platform().openRead(s->fileName);
        // Opened after the volume began (a tee set late): skip what it saw no part of.
        for (std::int64_t skip = position; s->readBack && skip > 0;) {
            const std::int64_t got = s->readBack->read(
                piece, static_cast<std::size_t>(std::min<std::int64_t>(skip, sizeof piece)));
            if (got <= 0) s->readBack.reset();
            skip -= got;
        }
    }
    while (s->readBack && count > 0) {
        const std::int64_t got = s->readBack->read(
            piece, static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof piece)));
        if (got <= 0) break;
        s->tee->written(piece, static_cast<std::size_t>(got));
        count -= got;
    }
    if (count == 0) return 0;
    s->readBack.reset();
    setErrorText(0, s->fileName);
    return kErrRead;
}

}  // namespace

ArchiveStream::~ArchiveStream() {
    if (mode == 1) abandon(this);
}

namespace {

// The state every stream starts from, writing (mode 1) or reading (mode 0), for the
// container `name`: no bits, nothing buffered, volume 0 under the container's own name.
void startAt(ArchiveStream* s, std::int32_t mode, const std::string& name) {
    s->mode = mode;
    s->bitWord = 0;
    s->bitCount = mode == 1 ? 32 : -1;
    s->status = 0;
    s->codedBytes = 0;
    s->volume = 0;
    s->bufPos = 0;
    s->bufLen = 0;
    s->baseName = name;
    s->tempOpen = false;
}

}  // namespace

std::string removeWhereItWent(File& file, const std::string& name) {
    std::string where = file.currentName();
    FileFacts here;
    FileFacts there;
    if (where.empty() || !platform().lookUp(where, &there)) return {};
    if (platform().lookUp(name, &here) && here.device == there.device &&
        here.inode == there.inode) {
        return {};  // it is where it was
    }
    if (!platform().remove(where)) return {};
    platform().remove(name);  // nothing there now; what a signal would look for is settled
    return where;
}

std::string removedElsewhereNote(const std::string& where) {
    return "Its folder was moved meanwhile; the temporary file was removed from " + where + ".";
}

int create(ArchiveStream* s, const std::string& targetName) {
    startAt(s, 1, targetName);
    s->fileName.clear();
    s->file.reset();
    s->drive = driveOf(targetName);
    s->lostWrite = 0;
    s->streaming = false;
    return openVolume(s, 0);
}

int createStreaming(ArchiveStream* s, std::unique_ptr<File> file, const std::string& name) {
    startAt(s, 1, name);
    s->fileName = name;
    s->lostWrite = 0;
    s->streaming = true;
    s->file = std::move(file);
    if (!s->file) {
        setErrorText(0, name);
        return kErrOpen;
    }
    return 0;
}

namespace {

// Puts the stream at the start of the container `name`, for reading from `file`.
int startReading(ArchiveStream* s, std::unique_ptr<File> file, const std::string& name,
                 bool streaming) {
    startAt(s, 0, name);
    s->fileName = name;
    s->lostRead = 0;
    s->streaming = streaming;
    s->file = std::move(file);
    if (!s->file) {
        setErrorText(0, name);
        return kErrOpen;
    }
    s->volumeLimit = streaming ? INT64_MAX : s->file->length();
    if (s->volumeLimit < 0) {
        setErrorText(0, name);
        return kErrRead;
    }
    return 0;
}

}  // namespace

int openStreaming(ArchiveStream* s, std::unique_ptr<File> file, const std::string& name) {
    return startReading(s, std::move(file), name, true);
}

int open(ArchiveStream* s, const std::string& name) {
    return startReading(s, platform().openRead(name), name, false);
}

int putWord(ArchiveStream* s) {
    if (s->bufPos + 4 > kStreamBufferSize) {
        // Earlier writes failed and the buffer is full: the word cannot be kept.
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
    if (s->bufPos + 4 > kStreamBufferSize) {
        // The bits go on being made whatever the disk says, so a failure here is final too:
        // the coder's caller learns of it from `status`, which every later word keeps.
        int r = writeBuffer(s);
        if (r < 0) s->lostWrite = r;
        return r;
    }
    if (s->tee != nullptr && s->bufPos >= kTeeStep) {
        const int r = writeBuffer(s);
        if (r < 0) s->lostWrite = r;
        return r;
    }
    return s->lostWrite;
}

int getWord(ArchiveStream* s) {
    while (s->bufPos + 4 > s->bufLen) {
        int r = fillBuffer(s);
        if (r < 0) return r;
    }
    takeBufferedWord(s);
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

namespace {

// writeBuffer for a stream: no volume to end, so any refusal is final. A pipe cannot be
// read back: the check gets the bytes the write took.
int writeStreamBuffer(ArchiveStream* s) {
    const std::int64_t n = s->file->write(s->buffer, static_cast<std::size_t>(s->bufPos));
    if (n != s->bufPos) {
        setErrorText(0, s->fileName);
        return kErrWrite;
    }
    if (s->tee != nullptr) s->tee->written(s->buffer, static_cast<std::size_t>(n));
    s->bufPos = 0;
    return 0;
}

}  // namespace

int writeBuffer(ArchiveStream* s) {
    // Once a write under the bits failed, trying again would ask the disk (and on a
    // terminal, the user) once more for every buffer the coder fills before it looks at
    // the stream: the first failure stands, and its message slots stay as it left them.
    if (s->lostWrite < 0) return s->lostWrite;
    if (s->streaming) return writeStreamBuffer(s);
    std::int32_t start = 0;
    int r = 0;
    while (s->bufPos > 0 && r == 0) {
        std::int64_t pos = s->file ? s->file->position() : 0;
        if (pos < 0) {
            setErrorText(0, s->fileName);
            r = kErrWrite;
            break;
        }
        // Writes never go past volumeLimit, so the volume is full exactly when the
        // position has reached it (">=" only guards the size computed below).
        if (!s->file || pos >= s->volumeLimit) {
            r = nextWriteVolume(s);
            if (r < 0) break;
            pos = 0;
        }
        std::int64_t want = std::min<std::int64_t>(s->bufPos, s->volumeLimit - pos);
        std::int64_t n = s->file->write(s->buffer + start, static_cast<std::size_t>(want));
        if (n > 0) {
            start += static_cast<std::int32_t>(n);
            s->bufPos -= static_cast<std::int32_t>(n);
            r = showWritten(s, pos, n);
            if (r < 0) break;
        }
        if (n < 0) {
            setErrorText(0, s->fileName);
            r = kErrWrite;
        } else if (n < want) {
            // A short write. When the disk is now full it filled before the free space
            // measured at the start of the volume was used (other files grew, or the
            // file system keeps blocks for itself): the volume ends here and the rest
            // goes to the next one. A disk that still has room refuses for another
            // reason (a file size limit, a quota) that another volume would not cure.
            bool full = false;
            r = diskFull(*s, &full);
            if (r == 0 && full && pos + n > 0) {
                s->volumeLimit = pos + n;
            } else if (r == 0 && n == 0) {
                setErrorText(0, s->fileName);
                r = kErrWrite;
            }
        }
    }
    keepUnwritten(s, start);
    return r;
}

int fillBuffer(ArchiveStream* s) {
    if (s->lostRead < 0) {
        // Once a volume could not be had, asking again for every later word would only
        // repeat the prompt while the caller runs on to the place where it checks.
        setErrorText(0, s->fileName);
        return s->lostRead;
    }
    std::int32_t unread = s->bufLen - s->bufPos;
    std::memmove(s->buffer, s->buffer + s->bufPos, static_cast<std::size_t>(unread));
    s->bufLen = unread;
    s->bufPos = 0;
    int r = 0;
    if (!s->streaming && (!s->file || s->file->position() >= s->volumeLimit)) {
        r = closeVolume(s);
        if (r == 0) r = openVolume(s, s->volume + 1);
    }
    if (r == 0) {
        const std::int64_t room = kStreamBufferSize - s->bufLen;
        // A volume file is read to its known end; a streaming file's bytes may still be
        // arriving, so whatever is there will do, and nothing at all is its end.
        const std::int64_t want =
            s->streaming ? room
                         : std::min<std::int64_t>(room, s->volumeLimit - s->file->position());
        std::int64_t n = s->file->read(s->buffer + s->bufLen, static_cast<std::size_t>(want));
        if (s->streaming ? n <= 0 : n < want) {
            setErrorText(0, s->fileName);
            r = kErrRead;
        } else {
            s->bufLen += static_cast<std::int32_t>(n);
        }
    }
    s->lostRead = r;
    return r;
}

int flush(ArchiveStream* s) {
    if (s->mode != 1) {
        s->bitCount = -1;
        if (s->lostRead < 0) setErrorText(0, s->fileName);
        return s->lostRead;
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
    r = endVolume(s, true);
    if (r < 0) return r;
    settleVolumes(s);
    return 0;
}

int atContainerEnd(ArchiveStream* s) {
    if (s->bufPos < s->bufLen) return 0;
    if (s->lostRead < 0) {
        setErrorText(0, s->fileName);
        return s->lostRead;
    }
    if (!s->file) return 1;  // no volume open: there is nothing more to read
    if (!s->streaming) {
        const std::int64_t at = s->file->position();
        if (at < 0) {
            setErrorText(0, s->fileName);
            return kErrRead;
        }
        return at >= s->volumeLimit ? 1 : 0;
    }
    // A streaming file says nothing of its length: one more byte is read into the empty
    // buffer, where a later read finds it.
    s->bufPos = 0;
    s->bufLen = 0;
    const std::int64_t n = s->file->read(s->buffer, 1);
    if (n < 0) {
        setErrorText(0, s->fileName);
        return kErrRead;
    }
    s->bufLen = static_cast<std::int32_t>(n);
    return n == 0 ? 1 : 0;
}

int readRest(ArchiveStream* s, std::uint8_t* head, std::int64_t want, std::int64_t* count) {
    *count = 0;
    for (;;) {
        const std::int64_t held = s->bufLen - s->bufPos;
        const std::int64_t copied = std::clamp<std::int64_t>(want - *count, 0, held);
        std::memcpy(head + *count, s->buffer + s->bufPos, static_cast<std::size_t>(copied));
        *count += held;
        s->bufPos = s->bufLen;
        if (s->lostRead < 0) {
            setErrorText(0, s->fileName);
            return s->lostRead;
        }
        if (!s->file) return 0;
        std::int64_t room = kStreamBufferSize;
        if (!s->streaming) {
            const std::int64_t at = s->file->position();
            if (at < 0) {
                setErrorText(0, s->fileName);
                return kErrRead;
            }
            const std::int64_t left = s->volumeLimit - at;
            if (left == 0) {
                // A set whose last volume ends inside the end word goes on in the next one.
                if (*count >= want || !platform().exists(volumeName(*s, s->volume + 1))) return 0;
                const int r = fillBuffer(s);
                if (r < 0) return r;
                continue;
            }
            // What lies beyond the end word is only counted.
            if (*count >= want) {
                *count += left;
                return 0;
            }
            room = std::min(room, left);
        }
        const std::int64_t n = s->file->read(s->buffer, static_cast<std::size_t>(room));
        if (n < 0 || (!s->streaming && n < room)) {
            setErrorText(0, s->fileName);
            return kErrRead;
        }
        s->bufPos = 0;
        s->bufLen = static_cast<std::int32_t>(n);
        if (n == 0) return 0;
    }
}

}  // namespace zolu
