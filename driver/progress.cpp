#include "driver/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace zolu {
namespace {

constexpr int kTwentieths = 2 * kBarCells;
constexpr std::string_view kFullUtf8 = "\u2588";
constexpr std::string_view kHalfUtf8 = "\u258C";
constexpr char kFullAscii = '=';
constexpr char kHalfAscii = '-';
// Stands for the start of a name shown by its end.
constexpr std::string_view kCut = "...";
// The bar with its '>' and '<', and the percentage ("  7%").
constexpr std::size_t kBarColumns = kBarCells + 2;
constexpr std::size_t kPercentColumns = 4;
// What follows the name: the bar, a blank and the percentage.
constexpr std::size_t kTailColumns = kBarColumns + 1 + kPercentColumns;

thread_local ProgressDisplay* t_display = nullptr;

std::string_view shownName(std::string_view name) {
    return name.substr(0, kShownName);
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The columns `text` takes on the terminal: a byte each, or a character each in UTF-8.
std::size_t columnsOf(std::string_view text, bool utf8) {
    if (!utf8) return text.size();
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

// The end of `text` that takes `columns` columns, starting on a whole character.
std::string_view lastColumns(std::string_view text, std::size_t columns, bool utf8) {
    std::size_t start = text.size();
    for (std::size_t taken = 0; start > 0 && taken < columns; ++taken) {
        --start;
        while (utf8 && start > 0 && continuationByte(text[start])) --start;
    }
    return text.substr(start);
}

std::string percentText(std::int64_t position, std::int64_t total) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", progressPercent(position, total));
    return text;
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
            bar += kFullAscii;
        }
    }
    if (v % 2 == 1) {
        if (utf8) {
            bar += kHalfUtf8;
        } else {
            bar += kHalfAscii;
        }
        ++cells;
    }
    bar.append(static_cast<std::size_t>(kBarCells - cells), ' ');
    bar += '<';
    return bar;
}

int progressPercent(std::int64_t position, std::int64_t total) {
    // As the bar: 100 * position fits 64 bits for every 32-bit total, and the ends hold
    // what lies beyond them.
    std::int64_t percent = total > 0 ? 100 * position / total : 0;
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 99));
}

std::string progressRow(std::string_view label, std::string_view name, std::int64_t position,
                        std::int64_t total, bool utf8, int columns) {
    const std::size_t width =
        std::min(columns > 1 ? static_cast<std::size_t>(columns) - 1 : 0, kFinishedWidth);
    const std::string percent = percentText(position, total);
    const std::size_t labelColumns = columnsOf(label, utf8);
    if (width < labelColumns + 1 + kTailColumns) {
        // Too narrow for the bar: the label and the percentage, or what fits of the latter.
        if (width >= labelColumns + 1 + kPercentColumns) return std::string(label) + ' ' + percent;
        return percent.substr(kPercentColumns - std::min(width, kPercentColumns));
    }
    // The bar and the percentage end the row; the label and the name fill what is before
    // them, with at least one blank between.
    const std::size_t before = width - kTailColumns;
    std::string row(label);
    std::size_t used = labelColumns;
    constexpr std::size_t kDash = 3;  // " - "
    if (before >= used + kDash + kCut.size() + 1 + 1) {
        row += " - ";
        used += kDash;
        const std::size_t room = before - used - 1;
        const std::size_t nameColumns = columnsOf(name, utf8);
        if (nameColumns <= room) {
            row += name;
            used += nameColumns;
        } else {
            // The end of a name tells files apart better than its start ("dir/take-07.wav").
            row += kCut;
            row += lastColumns(name, room - kCut.size(), utf8);
            used += room;
        }
    }
    row.append(before - used, ' ');
    return row + progressBar(position, total, utf8) + ' ' + percent;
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

ProgressDisplay::ProgressDisplay(bool utf8) : utf8_(utf8), previous_(t_display) {
    t_display = this;
}

ProgressDisplay::~ProgressDisplay() {
    t_display = previous_;
}

void ProgressDisplay::show(std::string_view label, std::string_view name, std::int64_t position,
                           std::int64_t total) {
    const int percent = progressPercent(position, total);
    if (shown_ && percent == percent_ && label == label_ && name == name_) return;
    shown_ = true;
    percent_ = percent;
    label_.assign(label);
    name_.assign(name);
    // Asked at every change, so that a resized terminal or a job moved between the
    // foreground and the background is drawn for as it is now.
    const int columns = platform().rowWidth();
    if (columns <= 0) return;
    std::string row = progressRow(label, name, position, total, utf8_, columns);
    if (row == row_) return;
    platform().drawRow(row);
    row_ = std::move(row);
}

void ProgressDisplay::finish() {
    if (!row_.empty()) platform().drawRow("");
    row_.clear();
    shown_ = false;
}

void showProgress(std::string_view label, std::string_view name, std::int64_t position,
                  std::int64_t total) {
    if (position != total) {
        if (t_display != nullptr) t_display->show(label, name, position, total);
        return;
    }
    if (t_display != nullptr) t_display->finish();
    platform().writeOut(finishedLine(label, name));
}

}  // namespace zolu
