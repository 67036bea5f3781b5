#include "testsupport/XvfbServer.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tavro::testsupport {

namespace {

// Reads the display number Xvfb writes to its -displayfd once it accepts clients; empty on exit or timeout.
std::string readDisplayNumber(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        char buf[32];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        text.append(buf, static_cast<std::size_t>(n));
    }
    text.resize(text.find('\n'));
    return text.find_first_not_of("0123456789") == std::string::npos ? text : std::string();
}

}  // namespace

XvfbServer::XvfbServer() {
    // Xvfb picks a free display itself and reports it only once it is ready for clients: no race with
    // another test starting a server at the same moment, no client connecting too early.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            // The write end, as fd 9, stays open across exec (dup2 leaves close-on-exec off).
            if (fds[1] != 9) ::dup2(fds[1], 9);
            else ::fcntl(9, F_SETFD, 0);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "9", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Starting is quick; the bound is for a heavily loaded machine.
        const std::string number = readDisplayNumber(fds[0], std::chrono::seconds(30));
        ::close(fds[0]);
        if (!number.empty()) {
            pid_ = pid;
            display_ = ":" + number;
            return;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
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
