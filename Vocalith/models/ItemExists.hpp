#pragma once
// Whether anything is at a path: a file, a folder or a link, a dangling link included.
#include <filesystem>
#include <system_error>

namespace vocalith {

inline bool itemExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace vocalith
