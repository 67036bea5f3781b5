#pragma once
// One share: the shared files as the share sheet hands them over, each loaded as its media type (or
// as a plain file) and copied into the inbox, a few in parallel. Returns when every copy has been
// handled; each file that did not arrive is reported, one line on standard error.
#include <cstddef>
#include <span>

#include "ShareInbox.hpp"

namespace passalong {

class ShareRequest {
public:
    // Copies running at once: the disk, not the CPU, is what they wait for.
    static constexpr std::size_t kMaxParallelCopies = 4;

    struct Outcome {
        std::size_t delivered = 0;  // files that reached the inbox
        std::size_t failed = 0;     // shared files that did not (each reported)
    };

    // Items that are no regular file (a folder, a device) offer nothing and take no part. Memory that
    // runs short costs parallel copies, never a file: a copy that failed for want of memory is tried
    // again alone once the others are done.
    static Outcome process(std::span<const char* const> shared, const ShareInbox& inbox);

    // The line for a file that did not arrive, written without allocating: "passalong: <path>: <why>".
    static void reportNotDelivered(const char* path, int error);
};

}  // namespace passalong
