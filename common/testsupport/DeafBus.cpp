#include "testsupport/DeafBus.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavro::testsupport {

DeafBus::DeafBus() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-deafbus-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    socketPath_ = dir_ + "/bus";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("deaf bus: " + why);
    }
    thread_ = std::thread([this] { serve(); });
}

DeafBus::~DeafBus() {
    (void)!::write(wakeFd_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    ::close(listenFd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void DeafBus::serve() {
    std::vector<pollfd> fds{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    char buf[4096];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ++accepted_;
                fds.push_back({c, POLLIN, 0});
            }
        }
        for (std::size_t i = 2; i < fds.size();) {
            if (fds[i].revents && ::read(fds[i].fd, buf, sizeof buf) <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

}  // namespace tavro::testsupport
