// driver/driver.h: the zolu command line as one call.
//
// READ ME FIRST: runZolu runs one command line on the installed platform
// (platform/platform.h) and returns the exit status it ended with. Every way the
// command ends, including the failures that go through raiseError, comes back
// here as a status, after the destructors of the command's objects have removed
// whatever temporary files it had created. main() installs the POSIX platform;
// tests and fuzzers install a MemoryPlatform and call runZolu directly.
#pragma once

#include <string>
#include <vector>

namespace zolu {

// args[0] is the program name, args[1] the command letter, args[2] the source and
// args[3] the optional destination; more arguments end it with the usage line.
int runZolu(const std::vector<std::string>& args);

}  // namespace zolu
