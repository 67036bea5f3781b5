#include "tavro/ProgramStart.hpp"

#include <csignal>

namespace tavro {

void programStart() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace tavro
