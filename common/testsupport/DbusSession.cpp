#include "testsupport/DbusSession.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavro::testsupport {

namespace {

std::optional<pid_t> parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos || close + 4 > all.size()) return std::nullopt;
    std::istringstream fields(all.substr(close + 2));
    std::string state;
    long ppid = -1;
    if (!(fields >> state >> ppid)) return std::nullopt;
    return static_cast<pid_t>(ppid);
}

// Every process below root (the services the daemon activated and their own children).
std::vector<pid_t> descendantsOf(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (auto pp = parentOf(pid)) parent[pid] = *pp;
    }
    std::vector<pid_t> out;
    for (auto& [pid, pp] : parent) {
        for (pid_t up = pp; up > 1;) {
            if (up == root) {
                out.push_back(pid);
                break;
            }
            auto it = parent.find(up);
            if (it == parent.end()) break;
            up = it->second;
        }
    }
    return out;
}

bool waitGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD && ::kill(pid, 0) != 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

DbusSession::DbusSession() {
    // Services the daemon activates outlive it by a moment; as subreaper this process gets them
    // back and can reap them instead of leaving zombies to an init that does not.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char tmpl[] = "/tmp/tavro-dbus-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    runtimeDir_ = dir_ + "/runtime";
    std::filesystem::create_directories(runtimeDir_);
    std::filesystem::permissions(runtimeDir_, std::filesystem::perms::owner_all);
    const std::string listen = "unix:path=" + dir_ + "/bus";

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Everything the child needs is built before fork: it must not allocate.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        const std::string kv(*e);
        if (kv.rfind("XDG_RUNTIME_DIR=", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0 ||
            kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) {
            continue;  // the accessibility bus is found through this bus, not an X root property
        }
        envStore.push_back(kv);
    }
    envStore.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--print-address=" + std::to_string(fds[1]), "--address=" + listen};
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(fds[0]);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execvpe("dbus-daemon", argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const auto nl = line.find('\n');
    if (nl == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("dbus-daemon did not start");
    }
    address_ = line.substr(0, nl);
}

DbusSession::~DbusSession() {
    if (pid_ > 0) {
        const auto services = descendantsOf(pid_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // Activated services leave when their bus goes; make sure, and reap them.
        for (pid_t s : services) ::kill(s, SIGTERM);
        for (pid_t s : services)
            if (!waitGone(s, std::chrono::milliseconds(2000))) {
                ::kill(s, SIGKILL);
                waitGone(s, std::chrono::milliseconds(2000));
            }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::map<std::string, std::optional<std::string>> DbusSession::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"XDG_RUNTIME_DIR", runtimeDir_},
            {"NO_AT_BRIDGE", std::nullopt},
            {"AT_SPI_BUS_ADDRESS", std::nullopt}};
}

}  // namespace tavro::testsupport
