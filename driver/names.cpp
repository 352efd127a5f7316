#include "driver/names.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/container.h"
#include "platform/platform.h"

namespace zolu {
namespace {

// A drive letter is ASCII, whatever the locale calls a letter.
bool driveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `name` without the text from its last '.' on; unchanged when it has no '.'.
std::string withoutExtension(std::string name) {
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace

bool isStandardStream(const std::string& name) {
    return name == "-";
}

bool isStandardOutput(const std::string& name) {
    return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

bool namesOpenFile(const std::string& name) {
    return name == "/dev/stdin" || name == "/dev/stderr" || name.starts_with("/dev/fd/") ||
           name.starts_with("/proc/self/fd/");
}

std::string sourceLabel(const std::string& name) {
    return isStandardStream(name) ? "standard input" : name;
}

std::string destinationLabel(const std::string& name) {
    return isStandardOutput(name) ? "standard output" : name;
}

bool streamSource(const std::string& name) {
    FileFacts facts;
    return isStandardStream(name) || (platform().lookUp(name, &facts) && facts.stream);
}

void unifySlashes(std::string& name) {
    std::replace(name.begin(), name.end(), '\\', '/');
}

std::string stripDirectory(std::string_view name) {
    // "C:song.wav" names a file on drive C where drives exist. Any other colon is a
    // character of the name ("10:00:00.wav"): cutting there would give different
    // sources one container name.
    if (name.size() >= 2 && name[1] == ':' && driveLetter(name[0])) {
        name.remove_prefix(2);
    }
    std::size_t cut = name.find_last_of('/');
    if (cut == std::string_view::npos) return std::string(name);
    return std::string(name.substr(cut + 1));
}

std::string compressTarget(const std::string& source, const std::string* destination) {
    if (destination != nullptr) return *destination;
    if (isStandardStream(source)) return source;
    return withoutExtension(stripDirectory(source)) + ".zol";
}

std::string expandSource(const std::string& source) {
    std::size_t dot = source.find_last_of('.');
    std::size_t slash = source.find_last_of("/\\");
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? source : source + ".zol";
}

std::string findContainer(const std::string& source) {
    if (isStandardStream(source)) return source;
    std::string extended = expandSource(source);
    if (extended == source || platform().exists(extended)) return extended;
    if (streamSource(source)) return source;
    std::unique_ptr<File> file = platform().openRead(source);
    char head[sizeof kMagic];
    if (file && file->read(head, sizeof head) == static_cast<std::int64_t>(sizeof head) &&
        std::memcmp(head, kMagic, sizeof kMagic) == 0) {
        return source;
    }
    // The missing name is the one the error names.
    return extended;
}

std::string expandTarget(const std::string& source, const std::string* destination) {
    if (destination != nullptr) return *destination;
    if (isStandardStream(source)) return source;
    return withoutExtension(stripDirectory(source)) + ".wav";
}

}  // namespace zolu
