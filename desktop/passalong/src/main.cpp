// passalong FILE...: the share sheet's hand-over. Every shared file that is audio or video, or failing
// that a plain file, is copied into the share inbox. A file that could not be stored is named on
// standard error, and the status is 1 when any shared file did not arrive.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <span>

#include "ShareInbox.hpp"
#include "ShareRequest.hpp"

namespace {

// Memory held back from the start: when an allocation first fails, it is let go, so that the
// failure can still be raised and handled (raising it needs memory too) and the files reported.
constexpr std::size_t kReserve = 32u << 10;
std::atomic<void*> gReserve{nullptr};

void releaseReserve() {
    std::free(gReserve.exchange(nullptr));
    std::set_new_handler(nullptr);  // from now on a failed allocation is raised at once
}

}  // namespace

int main(int argc, char** argv) {
    const std::span<const char* const> shared(argv + 1, static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    auto nothingArrived = [&] {
        for (const char* path : shared) passalong::ShareRequest::reportNotDelivered(path, ENOMEM);
        return shared.empty() ? 0 : 1;
    };
    gReserve = std::malloc(kReserve);
    if (!gReserve) return nothingArrived();
    std::set_new_handler(releaseReserve);
    try {
        const passalong::ShareInbox inbox(passalong::ShareInbox::inboxURL());
        inbox.removeAbandonedPartials();
        return passalong::ShareRequest::process(shared, inbox).failed == 0 ? 0 : 1;
    } catch (const std::bad_alloc&) {
        // Not even the inbox's name could be had: nothing arrived.
        return nothingArrived();
    }
}
