#pragma once
// The cached files of the Japanese G2P asset folder: each one present is checked, a file that
// fails its check is replaced, and a fresh copy is checked before it is accepted. A file that
// fails its check is never left in place behind a success.
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/AppLogger.hpp"

namespace vocalith {

struct JapaneseDictionaryAssets {
    // Puts the remote copy of one asset at the destination (replacing what is there).
    using Fetch = std::function<void(const std::string& name, const std::filesystem::path& destination)>;

    // Makes sure one asset of the folder is present and passes its check; fetches it when it is
    // missing or rejected. Throws the check's error when no valid copy can be put in place.
    static void ensure(const std::filesystem::path& folder, const std::string& name, const Fetch& fetch,
                       const AppLogger& logger);

    // Creates the folder when missing, then ensures every asset of the folder in order; returns the folder.
    static std::filesystem::path ensureAll(const std::filesystem::path& folder, const Fetch& fetch,
                                           const AppLogger& logger);
};

}  // namespace vocalith
