#pragma once
// One share: the shared files as the share sheet hands them over, each loaded as its media type (or
// as a plain file) and copied into the inbox, a few in parallel. Returns when every copy has been handled.
#include <filesystem>
#include <vector>

#include "ShareInbox.hpp"

namespace passalong {

class ShareRequest {
public:
    // Copies running at once: the disk, not the CPU, is what they wait for.
    static constexpr std::size_t kMaxParallelCopies = 4;

    // The final paths of the files that reached the inbox, in argument order.
    static std::vector<std::filesystem::path> process(const std::vector<std::filesystem::path>& shared,
                                                      const ShareInbox& inbox);
};

}  // namespace passalong
