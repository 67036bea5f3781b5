#include "ShareRequest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "MediaTypes.hpp"

namespace passalong {

std::vector<std::filesystem::path> ShareRequest::process(const std::vector<std::filesystem::path>& shared,
                                                         const ShareInbox& inbox) {
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        struct stat st {};
        // Only a regular file is an item holding a file URL; anything else offers nothing.
        bool isFile = ::stat(shared[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
        auto types = isFile ? typeIdentifiersForFile(shared[i].filename().string()) : std::vector<std::string>{};
        if (mediaTypeIdentifier(types, isFile)) usable.push_back(i);
    }
    // A few copies at a time, however many files are shared: each worker takes the next file.
    std::vector<std::optional<std::filesystem::path>> stored(shared.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < usable.size();) {
            try {
                stored[usable[k]] = inbox.copyIntoInbox(shared[usable[k]]);
            } catch (const std::exception&) {
                // Out of memory for this one file: it does not arrive, the others still may.
            }
        }
    };
    const std::size_t wanted = std::min<std::size_t>(usable.size(), kMaxParallelCopies);
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running, and this one, do the rest
        }
    }
    work();
    for (auto& t : workers) t.join();
    std::vector<std::filesystem::path> out;
    for (auto& s : stored)
        if (s) out.push_back(*s);
    return out;
}

}  // namespace passalong
