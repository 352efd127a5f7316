#include "driver/progress.h"

#include <algorithm>

#include "platform/platform.h"

namespace zolu {
namespace {

constexpr int kTwentieths = 2 * kBarCells;
constexpr std::string_view kFullUtf8 = "\u2588";
constexpr std::string_view kHalfUtf8 = "\u258C";
constexpr char kFullCp437 = static_cast<char>(0xDB);
constexpr char kHalfCp437 = static_cast<char>(0xDD);

std::string_view shownName(std::string_view name) {
    return name.substr(0, kShownName);
}

}  // namespace

std::string progressBar(std::int64_t position, std::int64_t total, bool utf8) {
    // 20 * position stays far inside 64 bits for every 32-bit total. A position outside
    // [0, total) is drawn as the nearest end of the bar rather than overflowing it.
    std::int64_t twentieths = total > 0 ? kTwentieths * position / total : 0;
    int v = static_cast<int>(std::clamp<std::int64_t>(twentieths, 0, kTwentieths - 1));
    std::string bar = ">";
    int cells = 0;
    for (; cells < v / 2; ++cells) {
        if (utf8) {
            bar += kFullUtf8;
        } else {
            bar += kFullCp437;
        }
    }
    if (v % 2 == 1) {
        if (utf8) {
            bar += kHalfUtf8;
        } else {
            bar += kHalfCp437;
        }
        ++cells;
    }
    bar.append(static_cast<std::size_t>(kBarCells - cells), ' ');
    bar += '<';
    return bar;
}

std::string progressRow(std::string_view label, std::string_view name, std::int64_t position,
                        std::int64_t total, bool utf8) {
    std::string row(label);
    row += " - ";
    row += shownName(name);
    row += ' ';
    // The bar goes to its column, over the end of a long name if need be.
    row.resize(kBarColumn - 1, ' ');
    return row + progressBar(position, total, utf8);
}

std::string finishedLine(std::string_view label, std::string_view name) {
    std::string line(label);
    if (name.empty()) {
        line += "   ";
    } else {
        line += " - ";
        line += shownName(name);
    }
    if (line.size() < kFinishedWidth) line.resize(kFinishedWidth, ' ');
    return line + "\n";
}

void showProgress(std::string_view label, std::string_view name, std::int64_t position,
                  std::int64_t total) {
    Platform& p = platform();
    if (position != total) {
        if (p.interactive()) p.drawRow(progressRow(label, name, position, total, p.utf8Terminal()));
        return;
    }
    // Clear the running row so that the finished line starts in column 1 over it.
    if (p.interactive()) p.drawRow("");
    p.writeOut(finishedLine(label, name));
}

}  // namespace zolu
