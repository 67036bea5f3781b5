#include "KeysmithFixtures.hpp"

#include "testsupport/Orphan.hpp"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keysmith::testing {

using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned fileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string toHex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out.empty() ? "-" : out;
}

std::string fromHex(const std::string& s) {
    std::string out;
    if (s == "-") return out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

RunResult runKeysmith(const std::vector<std::string>& args, const std::optional<std::string>& display,
                const std::string& runtimeDir, int timeoutMs) {
    ProcessOptions opts;
    opts.args = args;
    opts.env["DISPLAY"] = display;
    opts.env["XDG_RUNTIME_DIR"] = runtimeDir;
    opts.stdinFromDevNull = true;
    ProcessDriver p(tavro::testsupport::binPath("keysmith"), opts);
    RunResult r;
    auto status = p.wait(std::chrono::milliseconds(timeoutMs));
    if (!status) {
        p.kill();
        status = p.wait();
    }
    r.status = status.value_or(-1);
    r.err = p.stderrText();
    return r;
}

void becomeSubreaper() { tavro::testsupport::becomeSubreaper(); }

// Our direct children named tavro-clipboard (the owner program's name, as the kernel cuts it) are
// owners that outlived their writer.
void reapOrphanedOwners() { tavro::testsupport::reapChildrenNamed("tavro-clipboard"); }

}  // namespace keysmith::testing
