#include "ShareRequest.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "MediaTypes.hpp"
#include "tavro/LogText.hpp"

namespace passalong {

namespace {

// Per file: not yet tried, delivered, skipped (nothing to offer), or the errno of its failure.
constexpr int kPending = -1;
constexpr int kDelivered = 0;
constexpr int kSkipped = -2;

// A copy needs its 64 KiB buffer and little else; a thread's default stack would reserve megabytes.
constexpr std::size_t kWorkerStack = 512u << 10;

// The file's outcome: delivered, skipped, or an errno (ENOMEM when memory ran short).
int storeOne(const char* path, const ShareInbox& inbox) noexcept {
    try {
        struct stat st {};
        if (::stat(path, &st) != 0) return errno ? errno : ENOENT;
        // Only a regular file is an item holding a file URL; anything else offers nothing.
        if (!S_ISREG(st.st_mode)) return kSkipped;
        const std::filesystem::path source(path);
        if (!mediaTypeIdentifier(typeIdentifiersForFile(source.filename().string()), true)) return kSkipped;
        int error = 0;
        if (inbox.copyIntoInbox(source, &error)) return kDelivered;
        return error ? error : EIO;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

struct Shared {
    std::span<const char* const> files;
    const ShareInbox* inbox;
    int* outcomes;
    std::atomic<std::size_t> next{0};
};

void work(Shared& s) noexcept {
    for (std::size_t k; (k = s.next.fetch_add(1)) < s.files.size();) s.outcomes[k] = storeOne(s.files[k], *s.inbox);
}

void* workerMain(void* arg) {
    work(*static_cast<Shared*>(arg));
    return nullptr;
}

}  // namespace

void ShareRequest::reportNotDelivered(const char* path, int error) {
    const char* why = error == ENOMEM ? "not enough memory" : ::strerrordesc_np(error);
    if (!why) why = "it could not be stored";
    // Built on the stack, as this runs when memory has run out; the path is shown escaped, as
    // every outside text in a log, and cut short (with "...") only past what the line holds.
    static constexpr std::string_view prefix = "passalong: ", middle = ": not delivered: ", cut = "...";
    char line[8192];
    const std::string_view reason(why);
    const std::size_t room = sizeof line - prefix.size() - middle.size() - std::min(reason.size(), sizeof line / 2) - 1;
    std::size_t n = 0;
    bool truncated = false;
    const auto put = [&](std::string_view piece, std::size_t limit) {
        const std::size_t k = std::min(piece.size(), limit - n);
        std::memcpy(line + n, piece.data(), k);
        n += k;
        return k == piece.size();
    };
    put(prefix, sizeof line);
    tavro::forEachEscapedPiece(path, [&](std::string_view piece) {
        if (!truncated && !put(piece, prefix.size() + room - cut.size())) truncated = true;
    });
    if (truncated) put(cut, sizeof line);
    put(middle, sizeof line);
    put(reason, sizeof line - 1);
    line[n++] = '\n';
    // One write per line; a short write of a diagnostic is not worth a retry.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, n);
}

ShareRequest::Outcome ShareRequest::process(std::span<const char* const> shared, const ShareInbox& inbox) {
    Outcome outcome;
    auto count = [&](const char* path, int result) {
        if (result == kDelivered) {
            ++outcome.delivered;
        } else if (result != kSkipped) {
            ++outcome.failed;
            reportNotDelivered(path, result);
        }
    };
    std::vector<int> outcomes;
    try {
        outcomes.assign(shared.size(), kPending);
    } catch (const std::bad_alloc&) {
        // Not even room to keep the outcomes: one file after another, each reported as it goes.
        for (const char* path : shared) count(path, storeOne(path, inbox));
        return outcome;
    }
    Shared s{shared, &inbox, outcomes.data()};

    // A few copies at a time, however many files are shared: each worker takes the next file. A
    // worker that cannot be had leaves its share to the others and to this thread.
    pthread_t workers[kMaxParallelCopies - 1];
    std::size_t started = 0;
    pthread_attr_t attr;
    const bool haveAttr = ::pthread_attr_init(&attr) == 0;
    if (haveAttr) ::pthread_attr_setstacksize(&attr, kWorkerStack);
    const std::size_t wanted = shared.size() < kMaxParallelCopies ? shared.size() : kMaxParallelCopies;
    for (std::size_t t = 1; t < wanted; ++t) {
        if (::pthread_create(&workers[started], haveAttr ? &attr : nullptr, workerMain, &s) != 0) break;
        ++started;
    }
    if (haveAttr) ::pthread_attr_destroy(&attr);
    work(s);
    for (std::size_t t = 0; t < started; ++t) ::pthread_join(workers[t], nullptr);

    for (std::size_t i = 0; i < shared.size(); ++i) {
        // What failed for want of memory beside the other copies is tried once more, alone.
        if (outcomes[i] == ENOMEM) outcomes[i] = storeOne(shared[i], inbox);
        count(shared[i], outcomes[i]);
    }
    return outcome;
}

}  // namespace passalong
