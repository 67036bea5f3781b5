#include "X11SelectionOwner.hpp"

#include "tavro/OwnExecutable.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace appkit::x11 {

namespace {

constexpr int kReplyTimeoutMs = 3000;

std::string ownerProgramPath() {
    const auto folder = tavro::ownExecutableFolder();
    if (!folder) return {};
    return *folder + "/" + wire::kOwnerProgram;
}

// One byte of reply (and its four-byte time, for 'T'), within the timeout.
bool readReply(int fd, char& kind, std::uint32_t* time) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, kReplyTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (r <= 0 || !wire::recvAll(fd, &kind, 1)) return false;
    if (!time) return true;
    std::uint8_t b[4];
    if (!wire::recvAll(fd, b, 4)) return false;
    *time = 0;
    for (int i = 0; i < 4; ++i) *time |= std::uint32_t{b[i]} << (8 * i);
    return true;
}

// Forks twice, so that the owner is nobody's child here and leaves no zombie, and execs the owner
// program with the socket as descriptor 3 and /dev/null as its standard descriptors.
bool spawnOwner(const std::string& program, int socketFd) {
    std::vector<std::string> envText;
    for (const char* keep : {"XAUTHORITY", "HOME"})  // what reaching the display may need, nothing else
        if (const char* v = std::getenv(keep)) envText.push_back(std::string(keep) + "=" + v);
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    std::string name = wire::kOwnerProgram;
    char* argv[] = {name.data(), nullptr};

    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const pid_t owner = ::fork();
        if (owner != 0) ::_exit(owner > 0 ? 0 : 1);
        ::setsid();
        const int devnull = ::open("/dev/null", O_RDWR);
        if (socketFd != wire::kOwnerSocketFd) {
            ::dup2(socketFd, wire::kOwnerSocketFd);  // the duplicate drops close-on-exec
        } else {
            ::fcntl(socketFd, F_SETFD, 0);
        }
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::close_range(wire::kOwnerSocketFd + 1, ~0U, 0);
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<SelectionOwner> SelectionOwner::stage(const std::string& displayName, const std::string& selection,
                                                      const std::vector<wire::Target>& targets) {
    const std::string program = ownerProgramPath();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return nullptr;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
    const bool started = spawnOwner(program, fds[1]);
    ::close(fds[1]);
    const int fd = fds[0];
    bool sent = started && wire::sendBytes(fd, displayName.data(), displayName.size()) &&
                wire::sendBytes(fd, selection.data(), selection.size()) && wire::sendU64(fd, targets.size());
    for (std::size_t i = 0; sent && i < targets.size(); ++i) {
        const auto& t = targets[i];
        sent =
            wire::sendBytes(fd, t.target.data(), t.target.size()) && wire::sendBytes(fd, t.type.data(), t.type.size());
        if (t.fd < 0) {
            sent = sent && wire::sendU64(fd, wire::kInlineData) && wire::sendBytes(fd, t.data.data(), t.data.size());
        } else {
            sent = sent && wire::sendU64(fd, wire::kFileData) && wire::sendU64(fd, t.offset) &&
                   wire::sendU64(fd, t.size) && wire::sendDescriptor(fd, t.fd);
        }
    }
    char kind = 0;
    std::uint32_t time = 0;
    if (!sent || !readReply(fd, kind, &time) || kind != 'T') {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<SelectionOwner>(new SelectionOwner(fd, time));
}

SelectionOwner::~SelectionOwner() {
    if (fd_ >= 0) ::close(fd_);
}

bool SelectionOwner::claim() {
    if (fd_ < 0) return false;
    const char go = 'C';
    char kind = 0;
    const bool owned = wire::sendAll(fd_, &go, 1) && readReply(fd_, kind, nullptr) && kind == 'R';
    ::close(fd_);
    fd_ = -1;
    return owned;
}

}  // namespace appkit::x11
