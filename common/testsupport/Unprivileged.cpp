#include "testsupport/Unprivileged.hpp"

#include <filesystem>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavro::testsupport {

namespace {

constexpr uid_t kNobody = 65534;

bool handOver(const std::string& tree) {
    std::error_code ec;
    if (::lchown(tree.c_str(), kNobody, kNobody) != 0) return false;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return false;
    }
    return !ec;
}

}  // namespace

std::optional<int> runUnprivileged(const std::vector<std::string>& ownedTrees, const std::function<int()>& body,
                                   std::chrono::milliseconds timeout) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        if (::geteuid() == 0) {
            for (const auto& tree : ownedTrees)
                if (!handOver(tree)) ::_exit(255);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
            if (::setuid(0) == 0) ::_exit(255);  // the drop must not be undoable
        }
        ::_exit(body() & 0xff);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace tavro::testsupport
