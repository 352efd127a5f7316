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

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code point of the UTF-8 character at `text`, `length` bytes long (a malformed one
// stands for itself, a byte).
std::uint32_t codePoint(const char* text, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 1) return lead;
    std::uint32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = value << 6 | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    }
    return value;
}

// The columns a character takes on a terminal: none for a combining mark, two for the
// wide characters of East Asian scripts and for emoji, one for the rest.
std::size_t characterColumns(std::uint32_t c) {
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F)) return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The characters of `text` from its end: calls take(start, columns) for each, its first
// byte and its columns (a byte each without UTF-8), until take returns false.
template <class Take>
void fromTheEnd(std::string_view text, bool utf8, Take&& take) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (utf8 && start > 0 && continuationByte(text[start])) --start;
        const std::size_t columns =
            utf8 ? characterColumns(codePoint(text.data() + start, end - start)) : 1;
        if (!take(start, columns)) return;
        end = start;
    }
}

// The columns `text` takes on the terminal: a byte each, or in UTF-8 each character's.
std::size_t columnsOf(std::string_view text, bool utf8) {
    std::size_t total = 0;
    fromTheEnd(text, utf8, [&](std::size_t, std::size_t columns) {
        total += columns;
        return true;
    });
    return total;
}

// The end of `text` that takes at most `columns` columns, starting on a whole character.
std::string_view lastColumns(std::string_view text, std::size_t columns, bool utf8) {
    std::size_t from = text.size();
    std::size_t taken = 0;
    fromTheEnd(text, utf8, [&](std::size_t start, std::size_t width) {
        if (taken + width > columns) return false;
        taken += width;
        from = start;
        return true;
    });
    return text.substr(from);
}

// The name as the finished line shows it: a long one by its end, as the running row does.
std::string shownName(std::string_view name, bool utf8) {
    if (columnsOf(name, utf8) <= kShownName) return std::string(name);
    return std::string(kCut) + std::string(lastColumns(name, kShownName - kCut.size(), utf8));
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
            const std::string_view end = lastColumns(name, room - kCut.size(), utf8);
            row += kCut;
            row += end;
            used += kCut.size() + columnsOf(end, utf8);
        }
    }
    row.append(before - used, ' ');
    return row + progressBar(position, total, utf8) + ' ' + percent;
}

std::string finishedLine(std::string_view label, std::string_view name, bool utf8) {
    std::string line(label);
    if (name.empty()) {
        line += "   ";
    } else {
        line += " - ";
        line += shownName(name, utf8);
    }
    const std::size_t columns = columnsOf(line, utf8);
    if (columns < kFinishedWidth) line.append(kFinishedWidth - columns, ' ');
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
    platform().writeOut(finishedLine(label, name, t_display != nullptr && t_display->utf8()));
}

}  // namespace zolu
