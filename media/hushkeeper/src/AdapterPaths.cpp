#include "AdapterPaths.hpp"

#include <filesystem>

namespace hushkeeper {

AdapterPaths AdapterPaths::inDirectory(const std::string& directory) {
    std::string dir = directory;
    if (dir.empty() || dir.front() != '/') {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec).string();
        dir = dir.empty() ? cwd : cwd + "/" + dir;
    }
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return AdapterPaths{dir + "/mediaremote-adapter.pl", dir + "/MediaRemoteAdapter.framework",
                        dir + "/MediaRemoteAdapterTestClient", dir + "/tunesense.dylib"};
}

}  // namespace hushkeeper
