#include "ShareRequest.hpp"

#include <sys/stat.h>

#include <optional>
#include <thread>

#include "MediaTypes.hpp"

namespace passalong {

std::vector<std::filesystem::path> ShareRequest::process(const std::vector<std::filesystem::path>& shared,
                                                         const ShareInbox& inbox) {
    std::vector<std::optional<std::filesystem::path>> stored(shared.size());
    std::vector<std::thread> loads;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        struct stat st {};
        // Only a regular file is an item holding a file URL; anything else offers nothing.
        bool isFile = ::stat(shared[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
        auto types = isFile ? typeIdentifiersForFile(shared[i].filename().string()) : std::vector<std::string>{};
        if (!mediaTypeIdentifier(types, isFile)) continue;
        loads.emplace_back([&, i] { stored[i] = inbox.copyIntoInbox(shared[i]); });
    }
    for (auto& t : loads) t.join();
    std::vector<std::filesystem::path> out;
    for (auto& s : stored)
        if (s) out.push_back(*s);
    return out;
}

}  // namespace passalong
