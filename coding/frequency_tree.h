// coding/frequency_tree.h: counts of an alphabet as a Fenwick tree of 16-bit entries.
//
// Entry 0 holds the count of symbol 0; entry j >= 1 holds the sum of the counts of
// symbols j - (j & -j) + 1 .. j. All arithmetic is unsigned 16-bit and wraps, as the
// format requires. `find` is exact when n is a power of two or a power of two plus one.
#pragma once

#include <cstdint>

namespace zolu {

struct FrequencyTree {
    std::uint16_t* entries;  // n entries, not owned
    std::uint32_t n;

    std::uint16_t frequency(std::uint32_t s) const {
        std::uint16_t f = entries[s];
        if (s == 0) return f;
        std::uint32_t stop = s & (s - 1);
        for (std::uint32_t j = s - 1; j != stop; j &= j - 1) {
            f = static_cast<std::uint16_t>(f - entries[j]);
        }
        return f;
    }

    // Sum of the counts of symbols 0 .. s.
    std::uint16_t cumulative(std::uint32_t s) const {
        std::uint16_t c = entries[0];
        for (std::uint32_t j = s; j > 0; j &= j - 1) c = static_cast<std::uint16_t>(c + entries[j]);
        return c;
    }

    void add(std::uint32_t s, std::uint16_t d) {
        if (s == 0) {
            entries[0] = static_cast<std::uint16_t>(entries[0] + d);
            return;
        }
        for (std::uint32_t j = s; j < n; j += j & (0u - j)) {
            entries[j] = static_cast<std::uint16_t>(entries[j] + d);
        }
    }

    // The symbol whose counts contain count c, and the cumulative count below it.
    // Always returns a symbol below n, whatever c is.
    std::uint32_t find(std::uint32_t c, std::uint32_t* below) const {
        std::uint16_t cc = static_cast<std::uint16_t>(c);
        if (cc < entries[0]) {
            *below = 0;
            return 0;
        }
        std::uint16_t r = static_cast<std::uint16_t>(cc - entries[0]);
        std::uint32_t p = 0;
        for (std::uint32_t step = n >> 1; step != 0; step >>= 1) {
            if (p + step < n && r >= entries[p + step]) {
                p += step;
                r = static_cast<std::uint16_t>(r - entries[p]);
            }
        }
        *below = static_cast<std::uint16_t>(cc - r);
        std::uint32_t s = p + 1;
        return s < n ? s : n - 1;
    }
};

}  // namespace zolu
