/*
 * Turns numbered error codes into text and delivers that text to the console or to a capturing
 * string. Failing operations leave their arguments in per-thread slots, and formatting later
 * merges these into a fixed message table, so formatting must run on the thread that filled the
 * slots. Reporting and the fatal exits all pass through one output function, which is where a
 * capture takes effect.
 */
#include "stream/error.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace zolu {
namespace {

// Slots are per thread so that a checking thread cannot garble the main thread's message.
thread_local std::string t_slots[kErrorSlots];
// Null means messages are printed. Otherwise it points at a string owned by whoever created the
// innermost ErrorCapture on this thread.
thread_local std::string* t_capture = nullptr;

const char* messageFor(std::uint32_t code) {
    switch (code) {
        case 0x001:
            return "Unable to obtain free space info on drive %0.";
        case 0x002:
            return "Unable to open file named '%0'.";
        case 0x003:
            return "Unable to rename temp file '%0' to '%1'.";
        case 0x004:
            return "Unable to delete old file '%0'.";
        case 0x005:
            return "Unable to write to file '%0'.";
        case 0x006:
            return "Unable to read from file '%0'.";
        case 0x007:
            return "Unable to truncate file '%0'.";
        case 0x101:
            return "Archive is not an BRAXO format archive.";
        case 0x102:
            return "Archive is the wrong version. Version %1 is required.";
        case 0x201:
            return "Invalid table size, must be between 16 and 16384 inclusive.";
        case 0x202:
            return "Invalid buffer length, must be between 16Kb and 16Mb inclusive.";
        case 0x203:
            return "Invalid attribute in argument.";
        case 0x204:
            return "Unable to read from keyfile '%0'.";
        case 0x205:
            return "Incorrect keysize. Key must be 32 digits long.";
        case 0x206:
            return "Invalid argument '%0'.";
        case 0x207:
            return "Invalid volume size provided.";
        case 0x208:
            return "Badly formatted exclusion on command line.";
        case 0x209:
            return "The archiving function chosen is not supported yet.";
        case 0x20a:
            return "Not enough arguments.";
        case 0x20b:
            return "The option '%0' is not supported yet.";
        case 0x301:
            return "Assert failed (line:%0, file:'%1') - %2.";
        default:
            return "Unknown Error!";
    }
}

std::uint32_t magnitude(std::int32_t code) {
    // -INT32_MIN does not exist as an int32; the unsigned negation is exact.
    return code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
}

}  // namespace

// The slot keeps its own copy, so the caller's text may go away afterwards. Negative slot numbers
// are ignored as well.
void setErrorText(int slot, std::string_view text) {
    if (slot < 0 || slot >= kErrorSlots) return;
    t_slots[slot] = std::string(text.substr(0, kErrorSlotLength));
}

void setErrorNumber(int slot, std::int64_t value) {
    setErrorText(slot, std::to_string(value));
}

// There is no range check here, so slot must be 0 to 9. The reference shows later changes to that
// slot.
const std::string& errorText(int slot) {
    return t_slots[slot];
}

// Formatting leaves the slots filled, so a reason in kReasonSlot follows every later message of
// this thread until it is overwritten or cleared here.
void clearErrorSlots() {
    for (auto& s : t_slots) s.clear();
}

// Inserted slot text is not scanned again, so a file name containing "%1" appears as it is.
std::string expandSlots(std::string_view message, const std::string (&slots)[kErrorSlots]) {
    std::string text;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size()) {
            char next = message[i + 1];
            if (next >= '0' && next <= '9') {
                text += slots[next - '0'];
            } else {
                text += '%';
                text += next;
            }
            // Skips the character after '%' too, so "%%0" stays "%%0" and does not pull in slot 0.
            ++i;
        } else {
            text += message[i];
        }
    }
    return text;
}

// With "a.zol" in slot 0, kErrOpen gives "ERROR 002: Unable to open file named 'a.zol'."; 0x100
// has a zero low byte and gives an empty string.
std::string formatError(std::int32_t code) {
    std::uint32_t c = magnitude(code);
    if ((c & 0xFF) == 0) return {};
    char head[32];
    std::snprintf(head, sizeof head, "ERROR %03x: ", c);
    std::string text = head + expandSlots(messageFor(c), t_slots);
    if (text.size() > kErrorTextLength) text.resize(kErrorTextLength);
    // Added after the cut, so a long message cannot push the reason out; the result can therefore
    // exceed kErrorTextLength.
    if (!t_slots[kReasonSlot].empty()) text += "\n" + t_slots[kReasonSlot];
    return text;
}

// Captures nest by remembering the previous target, so they must be destroyed in reverse order on
// the thread that created them, and the string must outlive the capture.
ErrorCapture::ErrorCapture(std::string* into) : previous_(t_capture) {
    t_capture = into;
}

ErrorCapture::~ErrorCapture() {
    t_capture = previous_;
}

void reportError(std::int32_t code) {
    reportCaptured(formatError(code));
}

void reportCaptured(const std::string& text) {
    if (text.empty()) return;
    if (t_capture != nullptr) {
        *t_capture += text;
        return;
    }
    platform().writeOut("\n" + text + "\n");
}

void raiseError(std::int32_t code) {
    reportError(code);
    std::uint32_t c = magnitude(code);
    // The mask keeps the value within int before negation: kErrWrite exits with -5. A code that
    // prints nothing still ends the process.
    platform().exitProcess(-static_cast<int>(c & 0x7FFFFFFF));
    std::abort();  // exitProcess never returns; this keeps the promise visible to the compiler
}

void assertFailed(int line, std::string_view source, std::string_view what) {
    setErrorNumber(0, line);
    setErrorText(1, source);
    setErrorText(2, what);
    raiseError(kErrAssert);
}

}  // namespace zolu
