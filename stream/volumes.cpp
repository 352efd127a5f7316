// stream/volumes.cpp: the volume files of a container being written or read. Their
// names; beginning each one (room on the disk, or the file to read, waited for at a
// prompt); giving a finished volume its name, an older file of that name moved aside; and
// at the end settling the set, or undoing it for a container that failed.
#include "stream/volumes.h"

#include <algorithm>
#include <cstdio>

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

std::string driveOf(const std::string& name) {
    std::string dir = directoryOf(name);
    return dir.empty() ? std::string("./") : dir;
}

namespace {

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

}  // namespace

int diskFull(const ArchiveStream& s, bool* full) {
    std::int64_t room = 0;
    int r = queryRoom(s, &room);
    *full = room < kMinVolumeRoom;
    return r;
}

namespace {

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
            // The user knows the container, not the temporary file that goes with it.
            setErrorText(0, s->baseName);
            setErrorText(kReasonSlot, "The disk is full.");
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
        if (s->probing) {
            setErrorText(0, s->fileName);
            return kErrOpen;
        }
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
    if (!s->probing) showMessage(kMsgStartingNextVolume);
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

int endVolume(ArchiveStream* s, bool last) {
    // Nothing of a stream's is renamed, and a pipe cannot be made durable.
    if (s->mode != 1 || s->streaming) {
        s->file.reset();
        return 0;
    }
    // Nothing to close: no volume open, and no closed temporary file still waiting for
    // its name after a failed rename.
    if (!s->file && !s->tempOpen) return 0;
    // Held open until it has its name, to be found again should its folder move meanwhile.
    std::unique_ptr<File> held;
    if (s->file) {
        // The volume is finished for good once it has its name; make it durable first.
        if (!s->file->sync()) {
            setErrorText(0, s->fileName);
            return kErrWrite;
        }
        held = std::move(s->file);
        s->readBack.reset();
    }
    NamedVolume named{volumeName(*s, s->volume), {}, {}};
    const std::string& name = named.name;
    // A rename that failed because the folder went elsewhere leaves nothing behind there.
    auto renameFailed = [&] {
        if (held) {
            const std::string where = removeWhereItWent(*held, s->fileName);
            if (!where.empty()) {
                s->tempOpen = false;
                setErrorText(kReasonSlot, removedElsewhereNote(where));
            }
        }
        setErrorText(0, s->fileName);
        setErrorText(1, name);
        return kErrRename;
    };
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
        if (!p.rename(s->fileName, name)) return renameFailed();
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
        return renameFailed();
    }
    s->tempOpen = false;
    s->named.push_back(std::move(named));
    return 0;
}

int closeVolume(ArchiveStream* s) {
    return endVolume(s, false);
}

int nextWriteVolume(ArchiveStream* s) {
    if (s->file && !platform().interactive()) {
        // Nobody can swap the disk. Find that out before the full volume takes its final
        // name: failing now leaves only the temporary file, which goes, and an older
        // container of the same name stays as it was.
        bool full = false;
        int r = diskFull(*s, &full);
        if (r < 0) return r;
        if (full) {
            setErrorText(0, s->baseName);
            setErrorText(kReasonSlot, "The disk is full.");
            return kErrWrite;
        }
    }
    int r = closeVolume(s);
    if (r < 0) return r;
    return openVolume(s, s->volume + 1);
}

void settleVolumes(ArchiveStream* s) {
    for (const NamedVolume& v : s->named) {
        platform().settle(v.name);
        // One that cannot be removed (it went with its medium) is the user's to keep.
        if (!v.aside.empty()) platform().remove(v.aside);
    }
    s->named.clear();
}

Leftovers abandon(ArchiveStream* s) {
    Leftovers left;
    if (s->mode != 1) return left;
    Platform& p = platform();
    if (s->tempOpen) {
        if (s->file) left.removedFrom = removeWhereItWent(*s->file, s->fileName);
        s->file.reset();
        s->readBack.reset();
        if (left.removedFrom.empty()) p.remove(s->fileName);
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

}  // namespace zolu
