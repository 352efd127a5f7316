#include "driver/names.h"

#include <algorithm>

namespace zolu {
namespace {

// `name` without the text from its last '.' on; unchanged when it has no '.'.
std::string withoutExtension(std::string name) {
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace

void unifySlashes(std::string& name) {
    std::replace(name.begin(), name.end(), '\\', '/');
}

std::string stripDirectory(std::string_view name) {
    std::size_t cut = name.find_last_of(":/");
    if (cut == std::string_view::npos) return std::string(name);
    return std::string(name.substr(cut + 1));
}

std::string compressTarget(const std::string& source, const std::string* destination) {
    if (destination != nullptr) return *destination;
    return withoutExtension(stripDirectory(source)) + ".zol";
}

std::string expandSource(const std::string& source) {
    std::size_t dot = source.find_last_of('.');
    std::size_t slash = source.find_last_of("/\\");
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? source : source + ".zol";
}

std::string expandTarget(const std::string& source, const std::string* destination) {
    if (destination != nullptr) return *destination;
    return withoutExtension(stripDirectory(source)) + ".wav";
}

}  // namespace zolu
