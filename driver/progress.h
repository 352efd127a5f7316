// driver/progress.h: the one-line progress display of the payload step.
//
// While work goes on the row is drawn on the terminal of standard error, and only
// when this process is in that terminal's foreground: a background job neither
// stops for it (`stty tostop`) nor scribbles over the shell. It is fitted to the
// terminal's width and redrawn only when what it shows changes. The finished line
// goes to standard output, so a redirected output stays clean.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolu {

// Cells of the bar between its '>' and '<'.
constexpr int kBarCells = 10;
// The finished line is padded with blanks to this many characters; the running row
// is never wider.
constexpr std::size_t kFinishedWidth = 78;
// At most this many columns of the file name are shown in the finished line; a longer
// name is shown by its end, after "...".
constexpr std::size_t kShownName = 60;

// The bar for `position` of `total` (0 <= position < total): ">", full cells, a half
// cell for an odd twentieth, blanks up to ten cells, "<". `utf8` picks the Unicode
// blocks, otherwise '=' and '-'.
std::string progressBar(std::int64_t position, std::int64_t total, bool utf8);
// The whole percent of `total` that `position` is, 0 to 99 while position < total.
int progressPercent(std::int64_t position, std::int64_t total);
// The running row for a terminal `columns` wide: "label - name ", blanks, the bar and
// the percentage, in at most columns - 1 columns (the last one would wrap on some
// terminals) and at most kFinishedWidth. A name too long for the room left is shown
// by its end, after "..."; on narrower terminals the name, then the bar give way.
// `utf8` also counts the name's columns by its UTF-8 characters rather than its bytes:
// none for a combining mark, two for a wide East Asian character or an emoji.
std::string progressRow(std::string_view label, std::string_view name, std::int64_t position,
                        std::int64_t total, bool utf8, int columns);
// The finished line with its line end, padded to kFinishedWidth columns.
std::string finishedLine(std::string_view label, std::string_view name, bool utf8 = false);

// The progress display of the command running on this thread: while one exists,
// showProgress draws through it. It remembers what it shows, so that the terminal is
// asked about its width and written to only when the percentage, the label or the
// name changes (a few hundred times for a file of any size, not once per refresh).
class ProgressDisplay {
  public:
    // `utf8`: the terminal's character set is UTF-8 (from the locale).
    explicit ProgressDisplay(bool utf8);
    bool utf8() const { return utf8_; }
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // The running row for position < total, drawn when it differs from the last one.
    void show(std::string_view label, std::string_view name, std::int64_t position,
              std::int64_t total);
    // Clears a row that was drawn, so that the finished line starts over it; the next
    // show draws afresh.
    void finish();

  private:
    bool utf8_;
    bool shown_ = false;  // label_, name_ and percent_ hold what the last show asked for
    std::string label_;
    std::string name_;
    int percent_ = 0;
    std::string row_;  // the row on the terminal; empty when none is
    ProgressDisplay* previous_;
};

// Draws the running row through this thread's display for position < total (nothing
// without one); prints the finished line when position equals total.
void showProgress(std::string_view label, std::string_view name, std::int64_t position,
                  std::int64_t total);

}  // namespace zolu
