// The command line: banner, usage, dispatch on the command letter.
#include <langinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "driver/commands.h"
#include "driver/container.h"
#include "driver/driver.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "driver/threads.h"
#include "platform/platform.h"
#include "stream/error.h"

namespace zolu {
namespace {

void printBanner() {
    char first[80];
    std::snprintf(first, sizeof first, "Standalone BRAXO v2.00 audio compressor (v1.%02d).\n",
                  kVersion);
    platform().writeOut(first);
    platform().writeOut("zolu " ZOLU_RELEASE
                        ": lossless compression of PCM WAV files, byte for byte.\n\n");
}

constexpr const char* kUsage = "ZOLU c|e source [destination]\n";
constexpr const char* kMoreUsage = "     zolu t container...; zolu --help says more.\n";

constexpr const char* kHelp =
    "  c source.wav [container]   compress a WAV file; without a container name, into\n"
    "                             the source's name with .zol, in the working directory\n"
    "  e container [output.wav]   expand a container (.zol is added to a name without\n"
    "                             an extension); without an output name, into the\n"
    "                             container's name with .wav, in the working directory\n"
    "  t container...             test containers without writing anything\n"
    "  -                          as a name: standard input or standard output\n"
    "\n"
    "Settings (environment):\n"
    "  ZOLU_THREADS=N             threads a compression uses (default: the CPUs it may use)\n"
    "  ZOLU_EFFORT=0|1|2          how hard compression looks for smaller containers\n"
    "  ZOLU_VERIFY=0              leave out the check of each container written\n"
    "  ZOLU_KEEP_DAMAGED=1        keep what a damaged container expands to\n"
    "\n"
    "Exit status: 0 when the whole job was done; 255 for bad input (usage, a file that\n"
    "is not a WAV or not a container, a damaged container, an output that may not be\n"
    "replaced); 256 - N for numbered error N; 128 + S when ended by signal S.\n";

// Whether the command line writes its product to standard output, which then carries
// nothing else: `zolu e song.zol - | flac - ...` and `zolu c - - <in.wav >out.zol`.
bool productToStandardOutput(const std::vector<std::string>& args) {
    if (args.size() < 3 || args.size() > 4 || args[1].empty()) return false;
    if (args[1][0] != 'c' && args[1][0] != 'e') return false;
    return isStandardOutput(args.size() > 3 ? args[3] : args[2]);
}

void runCommand(const std::vector<std::string>& args, const Settings& settings) {
    if (args.size() == 2 && args[1] == "--version") {
        platform().writeOut("zolu " ZOLU_RELEASE " (containers of version 1.01)\n");
        return;
    }
    printBanner();
    if (args.size() == 2 && args[1] == "--help") {
        platform().writeOut(kUsage);
        platform().writeOut(kHelp);
        return;
    }
    // Testing takes any number of containers and folders.
    if (args.size() >= 3 && args[1].starts_with('t')) {
        std::vector<std::string> names(args.begin() + 2, args.end());
        for (std::string& name : names) unifySlashes(name);
        ProgressDisplay progress(settings.utf8);
        testCommand(names, settings.temporaryFolder);
        return;
    }
    // A command takes a source and at most a destination. More names are what a shell
    // makes of a pattern (`c *.wav`); taking the second as the destination would
    // overwrite it, so nothing is done at all.
    if (args.size() < 3 || args.size() > 4) {
        platform().writeOut(kUsage);
        platform().writeOut(kMoreUsage);
        endCommand(-1);
    }
    std::string source = args[2];
    unifySlashes(source);
    std::optional<std::string> destination;
    if (args.size() > 3) {
        destination = args[3];
        unifySlashes(*destination);
    }
    const std::string* dest = destination ? &*destination : nullptr;
    if (dest != nullptr && dest->empty()) inputError("ERROR: The output file name is empty.\n");
    ProgressDisplay progress(settings.utf8);
    // Only the first character counts, and case matters.
    char letter = args[1].empty() ? '\0' : args[1][0];
    if (letter == 'c') {
        // The settings a compression uses are held to their values only here: `e` and
        // `t` run whatever they say.
        if (!settings.problem.empty()) inputError(settings.problem);
        compressCommand(source, dest, compressOptions(settings));
    } else if (letter == 'e') {
        ExpandOptions options = ExpandOptions::of(true, settings.keepDamaged);
        options.temporaryFolder = settings.temporaryFolder;
        expandCommand(source, dest, options);
    } else {
        // Nothing was done: a script that goes on when zolu succeeds must not go on.
        platform().writeOut("Unknown command.\n");
        endCommand(-1);
    }
}

}  // namespace

Settings readSettings() {
    Settings settings;
    const char* threads = std::getenv("ZOLU_THREADS");
    settings.threads = threadBudget(threads, platform().usableCpus());
    if (threads != nullptr && !validThreadCount(threads)) {
        settings.problem = "ERROR: ZOLU_THREADS must be a whole number from 1 on.\n";
    }
    const char* verify = std::getenv("ZOLU_VERIFY");
    settings.verify = verify == nullptr || std::strcmp(verify, "0") != 0;
    settings.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const char* temporary = std::getenv("TMPDIR");
    if (temporary != nullptr && *temporary != '\0') settings.temporaryFolder = temporary;
    const char* keep = std::getenv("ZOLU_KEEP_DAMAGED");
    settings.keepDamaged = keep != nullptr && std::strcmp(keep, "1") == 0;
    // Unlike the thread budget, which only changes the time, an effort changes the
    // container: a value meant for another setting must not pass unnoticed.
    const char* effort = std::getenv("ZOLU_EFFORT");
    if (effort != nullptr) {
        if (effort[0] < '0' || effort[0] > '2' || effort[1] != '\0') {
            settings.problem = "ERROR: ZOLU_EFFORT must be 0, 1 or 2.\n";
        } else {
            settings.effort = effort[0] - '0';
        }
    }
    return settings;
}

int runZolu(const std::vector<std::string>& args) {
    clearErrorSlots();
    int status = 0;
    try {
        // Before anything is said: what a bad setting says must not go into a product.
        if (productToStandardOutput(args)) platform().reserveStandardOutput();
        runCommand(args, readSettings());
    } catch (const ProcessExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        // Whatever was being written is removed as the stack unwinds, as for any error.
        try {
            inputError("ERROR: Not enough memory to go on; nothing was kept.\n");
        } catch (const ProcessExit& e) {
            status = e.status;
        }
    }
    return finishOutput(status);
}

}  // namespace zolu
