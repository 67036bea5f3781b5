#include "testsupport/XvfbServer.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavro::testsupport {

namespace {
// The X server writes its pid into the display's lock file.
pid_t lockOwner(const std::string& lockPath) {
    std::ifstream in(lockPath);
    long pid = 0;
    if (!(in >> pid)) return -1;
    return static_cast<pid_t>(pid);
}
}  // namespace

XvfbServer::XvfbServer() {
    namespace fs = std::filesystem;
    // Pick a display whose lock and socket are free; start at a high number to stay clear of a desktop.
    for (int n = 90 + static_cast<int>(::getpid() % 400); n < 1000; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(lock) || fs::exists(sock)) continue;
        const std::string disp = ":" + std::to_string(n);
        pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            // -noreset: by default the server starts over when its last client leaves, and a client
            // connecting in that moment has its connection reset.
            ::execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            // The display is ours only when the lock names our server: another test may have
            // taken the same number a moment earlier, and its socket would look just like ours.
            if (fs::exists(sock) && lockOwner(lock) == pid) {
                pid_ = pid;
                display_ = disp;
                return;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // lost the race for this display
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (pid_ < 0) {
            // A server too slow to come up is killed, and a killed server cannot remove its lock
            // and socket: they go here, where the lock says they were its own.
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            if (lockOwner(lock) == pid) {
                std::error_code ec;
                fs::remove(sock, ec);
                fs::remove(lock, ec);
            }
        }
    }
    throw std::runtime_error("could not start Xvfb");
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace tavro::testsupport
