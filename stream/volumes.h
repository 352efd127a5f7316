// stream/volumes.h: what the archive stream's buffer and words ask of the volume files
// (volumes.cpp) beyond the operations of archive_stream.h. Not for use outside stream/.
#pragma once

#include <string>

#include "stream/archive_stream.h"

namespace zolu {

// The directory that holds the temporary files, as the free-space query asks about it
// and as the free-space error shows it in place of a drive letter: the directory part
// with its trailing slash ("music/", "/"), "./" for the working directory.
std::string driveOf(const std::string& name);
// Whether the disk has too little room to start a volume on; kErrFreeSpace when its free
// space cannot be told.
int diskFull(const ArchiveStream& s, bool* full);
// The change of volume while writing: the current volume is full (or a change failed
// half-way before and is taken up again where it stopped).
int nextWriteVolume(ArchiveStream* s);
// closeVolume, for the `last` volume of the container (from close) or one that is full.
int endVolume(ArchiveStream* s, bool last);
// For a container that is complete: the volumes named stay, and the older files they
// moved aside are removed.
void settleVolumes(ArchiveStream* s);

}  // namespace zolu
