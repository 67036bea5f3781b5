#include "tavro/ProgramStart.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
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

void programStart() {
    (void)parentAtStart();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    if (const char* stop = std::getenv("TAVRO_TEST_STOP_AFTER_START"); stop && std::strcmp(stop, "1") == 0)
        ::raise(SIGSTOP);
}

}  // namespace tavro
