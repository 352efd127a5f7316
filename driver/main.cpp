// The program entry: the POSIX platform under one command line.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    auto posix = zolu::makePosixPlatform();
    zolu::setPlatform(posix.get());
    std::vector<std::string> args(argv, argv + argc);
    int status = zolu::runZolu(args);
    std::fflush(stdout);
    zolu::setPlatform(nullptr);
    return status;
}
