/*
 * Builds the volume prompts from a number and a set of argument slots, with the same substitution
 * as the error messages, and prints them.
 */
#include "stream/messages.h"

#include "platform/platform.h"
#include "stream/error.h"

namespace zolu {
namespace {

constexpr std::size_t kSlotLength = 200;
constexpr std::size_t kMessageLength = 4999;
// One set for the whole process, unlike the per-thread error slots, and unlocked; values stay
// until they are set again.
std::string g_slots[kErrorSlots];

const char* textOf(int number) {
    switch (number) {
        case kMsgInsertNextDisk:
            return "-> Insert next disk and press a key.";
        case kMsgDiskStillFull:
            return "-> Disk doesn't have enough free space. Insert next disk and press a key.";
        case kMsgStartingNextVolume:
            return "-> Starting next volume.";
        case kMsgInsertVolume:
            return "-> Insert volume %1 and press a key.";
        default:
            return "";
    }
}

}  // namespace

void setMessageNumber(int slot, std::int64_t value) {
    if (slot < 0 || slot > 9) return;
    g_slots[slot] = std::to_string(value).substr(0, kSlotLength);
}

std::string formatMessage(int number) {
    // With 3 in slot 1, kMsgInsertVolume becomes "-> Insert volume 3 and press a key."; an unknown
    // number gives an empty text.
    std::string text = expandSlots(textOf(number), g_slots);
    if (text.size() > kMessageLength) text.resize(kMessageLength);
    return text;
}

void showMessage(int number) {
    platform().writeOut(formatMessage(number) + "\n");
}

}  // namespace zolu
