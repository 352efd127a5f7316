// driver/names.h: how the driver turns its arguments into file names.
//
// Names are used as the platform takes them (only findContainer looks at the files);
// a backslash in an argument counts as a directory separator, so the same command
// line works whichever way it was typed.
#pragma once

#include <string>
#include <string_view>

namespace zolu {

// "-" stands for a standard stream, as with flac, sox and gzip: standard input as a
// source, standard output as a destination. A file of that name is reached as "./-".
bool isStandardStream(const std::string& name);
// Whether the destination `name` is standard output: "-", or a name the system gives it
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1), a link that a rename would replace.
bool isStandardOutput(const std::string& name);
// Whether `name` is another of the system's names of a file this process has open
// (/dev/stdin, /dev/stderr, /dev/fd/N, /proc/self/fd/N): a link, not the file.
bool namesOpenFile(const std::string& name);
// What messages call `name`: "standard input" or "standard output" for "-" (as source
// or as destination), else the name itself.
std::string sourceLabel(const std::string& name);
std::string destinationLabel(const std::string& name);
// Whether the source `name` is read as a stream, once and in order: standard input, or
// a name that leads to a FIFO or a device.
bool streamSource(const std::string& name);

// Every backslash of `name` becomes a forward slash, in place.
void unifySlashes(std::string& name);
// The file name part of `name`: what follows its last '/', after a drive prefix (a
// letter and ':' at the very start) is taken off. Every other ':' belongs to the name.
std::string stripDirectory(std::string_view name);

// The container a compression writes: `destination` when given, else the source's
// own file name with its extension replaced by ".zol", in the working directory;
// standard output for standard input.
std::string compressTarget(const std::string& source, const std::string* destination);
// The container an expansion reads: `source`, with ".zol" appended when its last
// path component has no extension.
std::string expandSource(const std::string& source);
// The container an expansion reads: expandSource(source), unless nothing has that name
// and `source` as given is a container (starts with the container magic), as
// `c song.wav backup` writes one. A stream is taken as it is: looking at it would take
// its first bytes.
std::string findContainer(const std::string& source);
// The WAV an expansion writes: `destination` when given, else the file name of
// `source` (as typed, not as extended) with its extension replaced by ".wav";
// standard output for standard input.
std::string expandTarget(const std::string& source, const std::string* destination);

}  // namespace zolu
