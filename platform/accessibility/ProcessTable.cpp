#include "accessibility/ProcessTable.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace platform::accessibility {

namespace {
// Fields after the command name of /proc/<pid>/stat (the name may hold spaces and parentheses).
std::optional<std::string> statTail(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) return std::nullopt;
    return all.substr(close + 2);
}
}  // namespace

std::optional<pid_t> parentProcess(pid_t pid) {
    auto tail = statTail(pid);
    if (!tail) return std::nullopt;
    std::istringstream fields(*tail);
    std::string state;
    long ppid = -1;
    if (!(fields >> state >> ppid) || ppid < 0) return std::nullopt;
    return static_cast<pid_t>(ppid);
}

bool processIsAlive(pid_t pid) {
    auto tail = statTail(pid);
    if (!tail || tail->empty()) return false;
    const char state = (*tail)[0];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace platform::accessibility
