#pragma once
// The existence test of the Kokoro cache code: any entry counts, a dangling symbolic link included,
// so a broken link is replaced rather than written through.
#include <filesystem>
#include <system_error>

namespace vocalith {

inline bool kokoroAneCacheEntryPresent(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace vocalith
