#pragma once
// Where the media adapter and tunesense live.
#include <string>

namespace hushkeeper {

struct AdapterPaths {
    std::string script;
    std::string framework;
    std::string testClient;
    std::string appStateHelper;

    // A relative directory is taken from the current directory.
    static AdapterPaths inDirectory(const std::string& directory);
};

}  // namespace hushkeeper
