#include "support/test_support.h"

#include <fstream>
#include <sstream>

namespace zolu::testing {

std::optional<int> exitStatusOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ProcessExit& e) {
        return e.status;
    }
    return std::nullopt;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace zolu::testing
