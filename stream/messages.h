// stream/messages.h: the numbered notices and prompts of the volume handling.
#pragma once

#include <cstdint>
#include <string>

namespace zolu {

enum MessageNumber : int {
    kMsgInsertNextDisk = 1,      // "-> Insert next disk and press a key."
    kMsgDiskStillFull = 2,       // "-> Disk doesn't have enough free space. Insert next disk ..."
    kMsgStartingNextVolume = 4,  // "-> Starting next volume."
    kMsgInsertVolume = 5,        // "-> Insert volume %1 and press a key."
};

// Writes `value` in decimal into message slot `slot` (0 to 9; others are ignored).
void setMessageNumber(int slot, std::int64_t value);
// The text of message `number` with its slots substituted (at most 4999 characters).
std::string formatMessage(int number);
// Prints formatMessage(number) and a line end to standard output.
void showMessage(int number);

}  // namespace zolu
