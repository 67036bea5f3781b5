#pragma once
// Whole-file reads for the loaders; a failure throws std::filesystem::filesystem_error (a folder:
// is_a_directory; a file that cannot be opened: the open error; a failed read: io_error).
#include <filesystem>
#include <string>

namespace vocalith {

std::string readFileContents(const std::filesystem::path& path);

}  // namespace vocalith
