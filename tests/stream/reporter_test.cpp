// The numbered error messages and the volume notices, as the user reads them.
#include <gtest/gtest.h>

#include "stream/error.h"
#include "stream/messages.h"
#include "support/test_support.h"

namespace zolu::testing {
namespace {

struct ErrorCase {
    const char* name;
    // Either sign is accepted; the message depends on the magnitude alone.
    std::int32_t code;
    std::vector<std::pair<int, std::string>> slots;
    std::string text;  // formatError; empty for codes that print nothing
};

class Reporter : public ::testing::TestWithParam<ErrorCase> {
  protected:
    void SetUp() override {
        // Slot texts outlive a single call, so one left by an earlier test could appear in this
        // message. The EmptySlot case depends on starting from cleared slots.
        clearErrorSlots();
        for (const auto& [slot, text] : GetParam().slots) setErrorText(slot, text);
    }
};

TEST_P(Reporter, FormatsTheMessage) {
    EXPECT_EQ(formatError(GetParam().code), GetParam().text);
}

TEST_P(Reporter, RaiseEndsWithMinusTheCode) {
    ScopedMemoryPlatform p;
    std::int32_t code = GetParam().code;
    // The status is negative whichever sign was raised: 5 and -5 both end with -5. Codes without a
    // text still end the process, so -0x100 prints nothing and gives -256.
    EXPECT_EQ(exitStatusOf([&] { raiseError(code); }), -(code < 0 ? -code : code));
    EXPECT_EQ(p.mem.out, GetParam().text.empty() ? "" : "\n" + GetParam().text + "\n");
    EXPECT_EQ(p.mem.err, "");
}

// The code is printed as the hexadecimal magnitude with at least three digits: -5 gives 005,
// -0x20a gives 20a and -0x12345 keeps all five. The low two digits are the index and those above
// them the group, so 0x20c is an unknown index in a known group and 0x501 an unknown group. The
// "!." in the assertion case is the slot's own "!" followed by the full stop of the message.
INSTANTIATE_TEST_SUITE_P(
    Errors, Reporter,
    ::testing::Values(
        ErrorCase{"WriteFailure",
                  -5,
                  {{0, "~Temp.tmp"}},
                  "ERROR 005: Unable to write to file '~Temp.tmp'."},
        ErrorCase{"PositiveCodeAlike", 5, {{0, "x"}}, "ERROR 005: Unable to write to file 'x'."},
        ErrorCase{"RenameNamesBoth",
                  -3,
                  {{0, "~Temp.tmp"}, {1, "song.zol"}},
                  "ERROR 003: Unable to rename temp file '~Temp.tmp' to 'song.zol'."},
        ErrorCase{
            "FreeSpace", -1, {{0, "A"}}, "ERROR 001: Unable to obtain free space info on drive A."},
        ErrorCase{"Assertion",
                  -0x301,
                  {{0, "227"}, {1, "arith"}, {2, "Arith coding range error!"}},
                  "ERROR 301: Assert failed (line:227, file:'arith') - Arith coding range error!."},
        ErrorCase{"UnusedFamilyMessage", -0x20a, {}, "ERROR 20a: Not enough arguments."},
        ErrorCase{"SlotOneOnly",
                  -0x102,
                  {{0, "zero"}, {1, "1.01"}},
                  "ERROR 102: Archive is the wrong version. Version 1.01 is required."},
        ErrorCase{"EmptySlot", -2, {}, "ERROR 002: Unable to open file named ''."},
        ErrorCase{"UnknownIndex", -0x20c, {}, "ERROR 20c: Unknown Error!"},
        ErrorCase{"UnknownGroup", -0x501, {}, "ERROR 501: Unknown Error!"},
        ErrorCase{"WideCode", -0x12345, {}, "ERROR 12345: Unknown Error!"},
        ErrorCase{"GroupOneIndexZero", -0x100, {}, ""},
        ErrorCase{"GroupTwoIndexZero", -0x200, {}, ""},
        ErrorCase{"GroupThreeIndexZero", -0x300, {}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ErrorSlots, LongTextsAreCutAndBadSlotsIgnored) {
    clearErrorSlots();
    // The cut is made when the text is stored, so errorText and the formatted message both show
    // 200 characters.
    setErrorText(0, std::string(300, 'n'));
    EXPECT_EQ(errorText(0), std::string(200, 'n'));
    EXPECT_EQ(formatError(-2),
              "ERROR 002: Unable to open file named '" + std::string(200, 'n') + "'.");
    setErrorText(10, "ignored");
    setErrorNumber(12, 5);
    setErrorText(-1, "ignored");
    // Starts at 1 because slot 0 holds the long text. It must run before slot 3 is filled below,
    // and it shows that the calls with 10, 12 and -1 did not spill into a valid slot.
    for (int slot = 1; slot < kErrorSlots; ++slot) EXPECT_EQ(errorText(slot), "") << slot;
    setErrorNumber(3, -42);
    EXPECT_EQ(errorText(3), "-42");
}

TEST(ErrorSlots, PercentSignsOtherThanSlotsStay) {
    std::string slots[kErrorSlots];
    slots[0] = "%1";  // an inserted text is not scanned again
    slots[1] = "one";
    slots[9] = "nine";
    // Only a percent sign followed by a digit is replaced. "%s" stays, "%%" is not folded into one
    // sign, and a lone "%" at the end is kept. "%0" becomes "%1" and stops there; a second scan
    // would turn it into "one".
    EXPECT_EQ(expandSlots("a %s b %% c %0 d %9 e %", slots), "a %s b %% c %1 d nine e %");
}

TEST(Messages, VolumeNumberIsSubstituted) {
    ScopedMemoryPlatform p;
    // Puts the number 2 in place for the messages that follow. Of the four, only the first has a
    // place for it; the others print their fixed text.
    setMessageNumber(1, 2);
    showMessage(kMsgInsertVolume);
    showMessage(kMsgStartingNextVolume);
    showMessage(kMsgInsertNextDisk);
    showMessage(kMsgDiskStillFull);
    EXPECT_EQ(p.mem.out,
              "-> Insert volume 2 and press a key.\n"
              "-> Starting next volume.\n"
              "-> Insert next disk and press a key.\n"
              "-> Disk doesn't have enough free space. Insert next disk and press a key.\n");
}

}  // namespace
}  // namespace zolu::testing
