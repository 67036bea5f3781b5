#pragma once
// What one file descriptor of the test process (standard error, standard output) receives while a
// piece of the test runs, for the tests of in-process writers.
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tavro::testsupport {

// `body` must write less than a pipe holds (64 KiB): nothing reads while it runs.
template <typename F>
std::string outputOf(int fd, F&& body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const int saved = ::dup(fd);
    ::dup2(fds[1], fd);
    body();
    ::dup2(saved, fd);
    ::close(saved);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return out;
}

}  // namespace tavro::testsupport
