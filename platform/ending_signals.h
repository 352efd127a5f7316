// platform/ending_signals.h: what the POSIX platform tells the handler of the ending
// signals, so that a signal undoes what the run changed (see ending_signals.cpp for how
// that is made safe). Not for use outside platform/.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <string>

namespace zolu::ending {

// What a signal does with a slot's file: removes a temporary file; removes a file a run
// named, when the name still leads to it; or gives a file moved aside its name back.
enum SlotState : int { kFree, kFilling, kArmed, kTaken };
enum class Undo : int { kRemove, kRemoveIfSame, kPutBack };
struct Slot {
    std::atomic<int> state{kFree};
    Undo undo = Undo::kRemove;
    std::string name;  // the file's name now
    std::string back;  // kPutBack: the name it gets back
    // kRemoveIfSame: the file the name must still lead to. An inode freed may go to the
    // next file made, so its time counts too.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    Slot* next = nullptr;  // set once, before the slot is in the list
};

// A name no file system takes (PATH_MAX and more) never names a file, so there is nothing
// to publish for it.
bool fitsSlot(const std::string& name);
// A free slot, held for its caller to fill and then publish; nullptr when no memory is left
// for a new one.
Slot* claimSlot();
// Fills a held slot; false (the slot released) when there is no memory for the names.
bool fill(Slot* slot, Undo undo, const std::string& name, const std::string& back);
void publish(Slot* slot);
void release(Slot* slot);
// Publishes `name` for the handler to remove.
void armTemporary(const std::string& name);
// Takes `name` back from the handler, whatever it was to do with it, when it was published.
void disarm(const std::string& name);

// rename(2) that replaces nothing; async-signal-safe.
bool renameNoReplace(const char* from, const char* to);

// Holds the ending signals back on this thread for its lifetime; they are delivered when
// it ends.
class Held {
  public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    sigset_t previous_;
};

// The terminal's settings while a key is waited for in raw mode, for the handler to put back.
extern std::atomic<bool> g_terminalRaw;
extern int g_terminalFd;
extern termios g_terminalSaved;

}  // namespace zolu::ending
