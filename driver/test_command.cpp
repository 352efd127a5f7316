// `zolu t` of many containers: each tested as `zolu t` tests one, its line (whole, or the
// error that says why not) as it finishes, then a summary; status 0 only when every one
// is whole.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/commands.h"
#include "platform/platform.h"
#include "stream/error.h"

namespace zolu {
namespace {

// The containers under the folder `dir`, at any depth, in name order; a folder reached
// twice (through a link) is walked once.
void walkFolder(const std::string& dir, std::set<std::pair<std::uint64_t, std::uint64_t>>* seen,
                std::vector<std::string>* found) {
    FileFacts facts;
    if (!platform().lookUp(dir, &facts) || !seen->insert({facts.device, facts.inode}).second) {
        return;
    }
    std::vector<std::string> names;
    if (!platform().listDirectory(dir, &names)) {
        inputError("ERROR: Unable to read folder " + dir + ".\n");
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        FileFacts entry;
        if (!platform().lookUp(path, &entry)) continue;
        if (entry.directory) {
            walkFolder(path, seen, found);
        } else if (name.ends_with(".zol")) {
            found->push_back(path);
        }
    }
}

}  // namespace

void testCommand(const std::vector<std::string>& names, const std::string& temporaryFolder) {
    ExpandOptions testing = ExpandOptions::of(false, false);
    testing.temporaryFolder = temporaryFolder;
    std::vector<std::string> containers;
    bool folders = false;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const std::string& name : names) {
        FileFacts facts;
        if (platform().lookUp(name, &facts) && facts.directory) {
            folders = true;
            const std::size_t before = containers.size();
            walkFolder(name, &seen, &containers);
            if (containers.size() == before)
                inputError("ERROR: No container in folder " + name + ".\n");
        } else {
            containers.push_back(name);
        }
    }
    if (containers.size() == 1 && !folders) {
        expandCommand(containers.front(), nullptr, testing);
        return;
    }
    int firstFailure = 0;
    std::size_t whole = 0;
    for (const std::string& container : containers) {
        ExpandOptions options = testing;
        options.formatLine = false;
        try {
            clearErrorSlots();
            expandCommand(container, nullptr, options);
            ++whole;
        } catch (const ProcessExit& failure) {
            if (firstFailure == 0) firstFailure = failure.status;
        }
    }
    const std::size_t failed = containers.size() - whole;
    platform().writeOut("Tested " + std::to_string(containers.size()) +
                        " containers: " + std::to_string(whole) + " whole, " +
                        std::to_string(failed) + (failed == 1 ? " is not.\n" : " are not.\n"));
    if (firstFailure != 0) endCommand(firstFailure);
}

}  // namespace zolu
