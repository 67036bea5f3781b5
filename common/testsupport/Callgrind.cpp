#include "testsupport/Callgrind.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tavro::testsupport {

std::pair<std::string, ProcessOptions> CallgrindCounts::wrap(const std::string& program, ProcessOptions options) const {
    std::vector<std::string> args = {"--tool=callgrind", "--dump-instr=no", "--callgrind-out-file=" + folder_ + "/counts",
                                     program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    return {"/usr/bin/valgrind", std::move(options)};
}

double CallgrindCounts::mark(pid_t pid) {
    // Each dump holds the counts since the one before, in a file of its own numbered from 1.
    const std::string request = "callgrind_control -d " + std::to_string(pid) + " >/dev/null";
    if (std::system(request.c_str()) != 0) throw std::runtime_error("callgrind did not take the dump request");
    const std::filesystem::path dump = folder_ + "/counts." + std::to_string(++dumps_);
    for (int wait = 0; wait < 600; ++wait) {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("totals: ", 0) == 0) return std::stod(line.substr(8));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("no counts in " + dump.string());
}

}  // namespace tavro::testsupport
