// stream/error.h: numbered errors, their argument slots and the fatal reporter.
//
// READ ME FIRST: an operation that fails fills the slots its message refers to
// (setErrorText / setErrorNumber) immediately before it returns its negative
// code; the driver hands the code to raiseError, which prints the message and
// ends the command through platform().exitProcess. Consistency checks of the
// coding layers call assertFailed, which does both at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolu {

// Codes as operations return them (negated).
enum ErrorCode : std::int32_t {
    kErrFreeSpace = -0x001,  // "Unable to obtain free space info on drive %0."
    kErrOpen = -0x002,       // "Unable to open file named '%0'."
    kErrRename = -0x003,     // "Unable to rename temp file '%0' to '%1'."
    kErrDelete = -0x004,     // "Unable to delete old file '%0'."
    kErrWrite = -0x005,      // "Unable to write to file '%0'."
    kErrRead = -0x006,       // "Unable to read from file '%0'."
    kErrAssert = -0x301,     // "Assert failed (line:%0, file:'%1') - %2."
};

constexpr int kErrorSlots = 10;
// The slot of a sentence that says why, printed on a line of its own after the message
// (which stays as its table has it): "The disk is full."
constexpr int kReasonSlot = 9;
constexpr std::size_t kErrorSlotLength = 200;
constexpr std::size_t kErrorTextLength = 999;

// Slot numbers above 9 are ignored; texts are cut to 200 characters.
void setErrorText(int slot, std::string_view text);
void setErrorNumber(int slot, std::int64_t value);
const std::string& errorText(int slot);
void clearErrorSlots();

// Replaces "%n" (n a digit) in `message` by slots[n]; any other "%x" and a final "%"
// stay as they are. Shared by the error reporter and the volume messages.
std::string expandSlots(std::string_view message, const std::string (&slots)[kErrorSlots]);

// The text reportError prints for `code` (without the leading empty line), or an empty
// string for a code whose index is 0.
std::string formatError(std::int32_t code);
// Prints "\n" + formatError(code) + "\n" to standard output, nothing for index 0.
void reportError(std::int32_t code);
// reportError, then ends the command with status -|code|.
[[noreturn]] void raiseError(std::int32_t code);
// While one exists on a thread, messages that thread reports are appended to `*into`
// instead of being printed: a check running beside a command must not write to the
// console, but its reason is wanted afterwards.
class ErrorCapture {
  public:
    explicit ErrorCapture(std::string* into);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

  private:
    std::string* previous_;
};

// Reports a message that reportError captured on another thread, as reportError would
// report it on this one: printed the same way, or captured again under an ErrorCapture.
void reportCaptured(const std::string& text);

// The assertion convention: line, source name and description into slots 0 to 2,
// then raiseError(kErrAssert).
[[noreturn]] void assertFailed(int line, std::string_view source, std::string_view what);

}  // namespace zolu
