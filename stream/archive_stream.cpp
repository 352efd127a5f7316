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
// Random names tried before a directory whose every try is taken counts as one that takes
// no new file. One taken name in a billion tries is a coincidence; a hundred in a row
// cannot be one.
constexpr int kTempTries = 100;

// The directory that holds the temporary files, as the free-space query asks about it
// and as the free-space error shows it in place of a drive letter: the directory part
// with its trailing slash ("music/", "/"), "./" for the working directory.
std::string driveOf(const std::string& name) {
    std::string dir = directoryOf(name);
    return dir.empty() ? std::string("./") : dir;
}

// A prompt may wait only where somebody can answer it. Without a terminal (scripts, CI,
// pipes) or when the terminal is gone, the caller fails at once instead of hanging.
bool keyPressed() {
    return platform().interactive() && platform().waitKey() >= 0;
}

// Free space of the stream's drive with the low four bits cleared, or kErrFreeSpace.
int queryRoom(const ArchiveStream& s, std::int64_t* room) {
    std::uint64_t bytes = 0;
    if (!platform().freeSpace(s.drive, &bytes)) {
        setErrorText(0, s.drive);
        return kErrFreeSpace;
    }
    bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(INT64_MAX));
    *room = static_cast<std::int64_t>(bytes & ~std::uint64_t{15});
    return 0;
}

// Whether the disk has too little room to start a volume on; fails like queryRoom.
int diskFull(const ArchiveStream& s, bool* full) {
    std::int64_t room = 0;
    int r = queryRoom(s, &room);
    *full = room < kMinVolumeRoom;
    return r;
}

// Creates the temporary file of volume n under a name nobody else holds. A directory that
// takes no new file is named by the volume that could not be begun.
int createTemp(ArchiveStream* s, std::int32_t n) {
    s->readBack.reset();
    std::string name;
    s->file = createTempFile(volumeName(*s, n), &name);
    if (!s->file) {
        setErrorText(0, volumeName(*s, n));
        return kErrOpen;
    }
    s->fileName = name;
    s->tempOpen = true;
    return 0;
}

// The file that a disk staying full keeps the waiting bytes from: the temporary file this
// run wrote last (already renamed, but its bytes were bound for that name), or volume n
// itself when no temporary file was made yet.
std::string pendingName(const ArchiveStream& s, std::int32_t n) {
    if (!s.fileName.empty()) return s.fileName;
    return volumeName(s, n);
}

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

// Moves the older file `name` out of the way, under a temporary name nobody else holds
// (in *aside); false, with *aside empty, when it stays where it is.
bool setAside(const std::string& name, std::string* aside) {
    for (int n = 0; n < kTempTries; ++n) {
        *aside = temporaryName(name, platform().randomNumber());
        if (platform().moveAside(name, *aside)) return true;
        if (!platform().exists(*aside)) break;
    }
    aside->clear();
    return false;
}

}  // namespace

std::string directoryOf(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string temporaryName(const std::string& finalName, std::uint64_t random) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::uint64_t kBase = sizeof kDigits - 1;
    // File systems take names of up to 255 bytes: a final name that long still has a
    // temporary one, with its own name cut to the room the rest leaves.
    constexpr std::size_t kNameRoom = 255 - (sizeof "..zolu-XXXXXX" - 1);
    const std::string dir = directoryOf(finalName);
    const std::string file = finalName.substr(dir.size(), kNameRoom);
    std::string name = dir + "." + file + ".zolu-";
    for (int i = 0; i < 6; ++i) {
        name += kDigits[random % kBase];
        random /= kBase;
    }
    return name;
}

std::unique_ptr<File> createTempFile(const std::string& finalName, std::string* name) {
    for (int n = 0; n < kTempTries; ++n) {
        *name = temporaryName(finalName, platform().randomNumber());
        std::unique_ptr<File> file = platform().createTemporary(*name);
        if (file) return file;
        // Only a name somebody else holds is worth another try.
        if (!platform().exists(*name)) break;
    }
    name->clear();
    return nullptr;
}

ArchiveStream::~ArchiveStream() {
    if (mode == 1) abandon(this);
}

Leftovers abandon(ArchiveStream* s) {
    Leftovers left;
    if (s->mode != 1) return left;
    Platform& p = platform();
    if (s->tempOpen) {
        s->file.reset();
        s->readBack.reset();
        p.remove(s->fileName);
        s->tempOpen = false;
    }
    for (auto v = s->named.rbegin(); v != s->named.rend(); ++v) {
        FileFacts now;
        // The inode of a file removed may go to the next file made, so its time counts too.
        if (p.lookUp(v->name, &now) && now.device == v->facts.device &&
            now.inode == v->facts.inode && now.modified == v->facts.modified) {
            p.remove(v->name);
        } else {
            // Taken elsewhere to make room (or deleted): only the user knows where.
            p.settle(v->name);
            left.movedVolumes.push_back(v->name);
        }
        if (!v->aside.empty() && !p.renameNew(v->aside, v->name)) {
            // Something else holds the name now, or the older file went with the medium.
            p.settle(v->aside);
            left.keptAside.emplace_back(v->name, v->aside);
        }
    }
    s->named.clear();
    return left;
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

std::string volumeName(const ArchiveStream& s, std::int32_t n) {
    // Volume 0 takes the container's own name and every later volume its numbered name,
    // the last one included: exactly the names the reader walks, and a container that
    // fits on one volume is one file under its own name. Each volume is named as it is
    // closed, so nothing changes when the writer learns which volume is the last.
    if (n == 0) return s.baseName;
    std::string name = s.baseName;
    // The last '.' anywhere counts, also one in a directory part: A.B/SONG gives A.q01.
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

namespace {

int openWriteVolume(ArchiveStream* s, std::int32_t n) {
    int r = queryRoom(*s, &s->volumeLimit);
    if (r < 0) return r;
    // The first refusal asks for another disk; every further one says the disk offered
    // is still too full.
    int message = kMsgInsertNextDisk;
    while (s->volumeLimit < kMinVolumeRoom) {
        // A prompt that nobody can answer is not shown: the error says it all.
        if (platform().interactive()) showMessage(message);
        message = kMsgDiskStillFull;
        if (!keyPressed()) {
            setErrorText(0, pendingName(*s, n));
            return kErrWrite;
        }
        r = queryRoom(*s, &s->volumeLimit);
        if (r < 0) return r;
    }
    r = createTemp(s, n);
    if (r < 0) return r;
    if (n > 0) showMessage(kMsgStartingNextVolume);
    return 0;
}

int openReadVolume(ArchiveStream* s, std::int32_t n) {
    std::string name = volumeName(*s, n);
    if (name == s->baseName) {
        // A container named like one of its own numbered volumes (SONG.q01) cannot have
        // that volume: the writer never names a set so, and reading the container again
        // would hand out its first bytes as the continuation.
        setErrorText(0, s->fileName);
        return kErrRead;
    }
    s->fileName = name;
    while (!platform().exists(s->fileName)) {
        if (platform().interactive()) {
            setMessageNumber(1, n);
            showMessage(kMsgInsertVolume);
        }
        if (!keyPressed()) {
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
        s->file.reset();
        setErrorText(0, s->fileName);
        return kErrRead;
    }
    return 0;
}

}  // namespace

int openVolume(ArchiveStream* s, std::int32_t n) {
    s->volume = n;
    if (n == 0) s->codedBytes = 0;
    int r = s->mode == 1 ? openWriteVolume(s, n) : openReadVolume(s, n);
    // A volume that could not be opened does not count: a retry opens the same number
    // again rather than skipping it, which would leave a gap the reader stops at.
    if (r < 0) s->volume = n - 1;
    return r;
}

namespace {

// closeVolume, for the `last` volume of the container (from close) or one that is full.
int endVolume(ArchiveStream* s, bool last) {
    // Nothing of a stream's is renamed, and a pipe cannot be made durable.
    if (s->mode != 1 || s->streaming) {
        s->file.reset();
        return 0;
    }
    // Nothing to close: no volume open, and no closed temporary file still waiting for
    // its name after a failed rename.
    if (!s->file && !s->tempOpen) return 0;
    if (s->file) {
        // The volume is finished for good once it has its name; make it durable first.
        if (!s->file->sync()) {
            setErrorText(0, s->fileName);
            return kErrWrite;
        }
        s->file.reset();
        s->readBack.reset();
    }
    NamedVolume named{volumeName(*s, s->volume), {}, {}};
    const std::string& name = named.name;
    if (s->volume != 0 && name == s->baseName) {
        // The numbered name is the container's own (a container called SONG.q01): the
        // file under it is volume 0 of this very set and must not be replaced.
        setErrorText(0, name);
        return kErrDelete;
    }
    Platform& p = platform();
    if (last) {
        // The container is complete and checked: rename replaces an older file of that
        // name atomically, so it is never lost without a complete replacement in its place.
        if (!p.rename(s->fileName, name)) {
            setErrorText(0, s->fileName);
            setErrorText(1, name);
            return kErrRename;
        }
        s->tempOpen = false;
        return 0;
    }
    // The volume's own file, known before it has the name that the user may give away.
    p.lookUp(s->fileName, &named.facts);
    // An older file is kept until the container is known to be good (a directory stays
    // where it is, and the rename fails on it as it always did).
    FileFacts older;
    const bool olderFile = p.exists(name) && !(p.lookUp(name, &older) && older.directory);
    if ((olderFile && !setAside(name, &named.aside)) || !p.renameUnsettled(s->fileName, name)) {
        if (!named.aside.empty()) p.renameNew(named.aside, name);
        setErrorText(0, s->fileName);
        setErrorText(1, name);
        return kErrRename;
    }
    s->tempOpen = false;
    s->named.push_back(std::move(named));
    return 0;
}

}  // namespace

int closeVolume(ArchiveStream* s) {
    return endVolume(s, false);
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

// The change of volume while writing: the current volume is full (or a change failed
// half-way before and is taken up again where it stopped).
int nextWriteVolume(ArchiveStream* s) {
    if (s->file && !platform().interactive()) {
        // Nobody can swap the disk. Find that out before the full volume takes its final
        // name: failing now leaves only the temporary file, which goes, and an older
        // container of the same name stays as it was.
        bool full = false;
        int r = diskFull(*s, &full);
        if (r < 0) return r;
        if (full) {
            setErrorText(0, s->fileName);
            return kErrWrite;
        }
    }
    int r = closeVolume(s);
    if (r < 0) return r;
    return openVolume(s, s->volume + 1);
}

}  // namespace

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
    for (const NamedVolume& v : s->named) {
        platform().settle(v.name);
        // One that cannot be removed (it went with its medium) is the user's to keep.
        if (!v.aside.empty()) platform().remove(v.aside);
    }
    s->named.clear();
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

}  // namespace zolu
