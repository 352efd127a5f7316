// audio/layout.h: the twelve segment layouts of a block, and the analyses that cover them.
#pragma once

#include <cstdint>

namespace zolu {

constexpr std::int32_t kLayouts = 12;
constexpr std::int32_t kAnalysisSlots = 14;
constexpr std::int32_t kDifferenceLayoutBase = 6;  // layouts 6..11 code the first difference
constexpr std::int32_t kDifferenceSlotBase = 7;    // slots 7..13 analyse the first difference
constexpr std::int32_t kNoSlot = -1;               // a segment no analysis covers

struct LayoutSegment {
    std::int32_t startQuarter;  // start in quarters of the block
    std::int32_t lengthQuarters;
    std::int32_t slot;  // analysis slot of the level form; kNoSlot for (Q, H)
};

struct Layout {
    std::int32_t segments;
    LayoutSegment segment[4];
};

// Layouts 0..5 over the level form; 6..11 are the same splits over the difference form.
constexpr Layout kSplits[6] = {
    {1, {{0, 4, 0}}},
    {2, {{0, 2, 1}, {2, 2, 2}}},
    {3, {{0, 2, 1}, {2, 1, 5}, {3, 1, 6}}},
    {3, {{0, 1, 3}, {1, 1, 4}, {2, 2, 2}}},
    {3, {{0, 1, 3}, {1, 2, kNoSlot}, {3, 1, 6}}},
    {4, {{0, 1, 3}, {1, 1, 4}, {2, 1, 5}, {3, 1, 6}}},
};

inline const Layout& layoutSplit(std::int32_t layout) {
    return kSplits[layout % kDifferenceLayoutBase];
}
inline bool isDifferenceLayout(std::int32_t layout) {
    return layout >= kDifferenceLayoutBase;
}
inline std::int32_t slotOf(std::int32_t layout, const LayoutSegment& seg) {
    return isDifferenceLayout(layout) ? seg.slot + kDifferenceSlotBase : seg.slot;
}

}  // namespace zolu
