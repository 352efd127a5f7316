// driver/names.h: how the driver turns its arguments into file names.
//
// Names are used as the platform takes them (only findContainer looks at the files);
// a backslash in an argument counts as a directory separator, so the same command
// line works whichever way it was typed.
#pragma once

#include <string>
#include <string_view>

namespace zolu {

// Every backslash of `name` becomes a forward slash, in place.
void unifySlashes(std::string& name);
// The file name part of `name`: what follows its last '/', after a drive prefix (a
// letter and ':' at the very start) is taken off. Every other ':' belongs to the name.
std::string stripDirectory(std::string_view name);

// The container a compression writes: `destination` when given, else the source's
// own file name with its extension replaced by ".zol", in the working directory.
std::string compressTarget(const std::string& source, const std::string* destination);
// The container an expansion reads: `source`, with ".zol" appended when its last
// path component has no extension.
std::string expandSource(const std::string& source);
// The container an expansion reads: expandSource(source), unless nothing has that name
// and `source` as given is a container (starts with the container magic), as
// `c song.wav backup` writes one.
std::string findContainer(const std::string& source);
// The WAV an expansion writes: `destination` when given, else the file name of
// `source` (as typed, not as extended) with its extension replaced by ".wav".
std::string expandTarget(const std::string& source, const std::string* destination);

}  // namespace zolu
