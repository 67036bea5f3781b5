#include "tavro/ProgramStart.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace tavro {

namespace {

pid_t gRecordedBy = 0;
pid_t gParent = 0;

void recordParent() {
    gRecordedBy = ::getpid();
    gParent = ::getppid();
}

// At load time, the earliest moment the program itself runs.
__attribute__((constructor)) void recordParentAtLoad() { recordParent(); }

}  // namespace

pid_t parentAtStart() {
    if (gRecordedBy != ::getpid()) recordParent();  // a forked child has a parent of its own
    return gParent;
}

void ensureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void boundAllocatorHeaps() { ::mallopt(M_ARENA_MAX, 4); }

void returnFreedPages() { ::malloc_trim(0); }

void programStart() {
    (void)parentAtStart();
    ensureStandardDescriptors();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    if (const char* stop = std::getenv("TAVRO_TEST_STOP_AFTER_START"); stop && std::strcmp(stop, "1") == 0)
        ::raise(SIGSTOP);
}

}  // namespace tavro
