// driver/progress.h: the one-line progress display of the payload step.
//
// While work goes on the line is redrawn on the terminal only (never through
// standard output, so a redirected output stays clean); the finished line goes to
// standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolu {

// The column (from 1) at which the bar starts, whatever the text before it.
constexpr std::size_t kBarColumn = 66;
// Cells of the bar between its '>' and '<'.
constexpr int kBarCells = 10;
// The finished line is padded with blanks to this many characters.
constexpr std::size_t kFinishedWidth = 78;
// At most this many characters of the file name are shown.
constexpr std::size_t kShownName = 60;

// The bar for `position` of `total` (0 <= position < total): ">", full blocks, a
// half block for an odd twentieth, blanks up to ten cells, "<". `utf8` picks the
// Unicode block characters, otherwise the code page 437 bytes 0xDB and 0xDD.
std::string progressBar(std::int64_t position, std::int64_t total, bool utf8);
// The whole running row: "label - name ", then the bar from kBarColumn on.
std::string progressRow(std::string_view label, std::string_view name, std::int64_t position,
                        std::int64_t total, bool utf8);
// The finished line with its line end.
std::string finishedLine(std::string_view label, std::string_view name);

// Draws the running row for position < total; prints the finished line when
// position equals total.
void showProgress(std::string_view label, std::string_view name, std::int64_t position,
                  std::int64_t total);

}  // namespace zolu
