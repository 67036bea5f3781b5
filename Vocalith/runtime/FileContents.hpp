#pragma once
// Whole-file reads for the loaders, through the one opener (tavro::readInputFile): the path must
// name a regular file within the ceiling of its kind (a data file's unless one is given), so a
// FIFO, a device or a folder is refused at once. A failure throws
// std::filesystem::filesystem_error naming the file, with why in its message (a folder:
// is_a_directory; not a regular file: invalid_argument; over the ceiling: file_too_large; a file
// that cannot be opened: no_such_file_or_directory or permission_denied; a failed read: io_error).
#include <filesystem>
#include <string>

#include "tavro/InputFile.hpp"

namespace vocalith {

std::string readFileContents(const std::filesystem::path& path);
std::string readFileContents(const std::filesystem::path& path, const tavro::InputKind& kind);

}  // namespace vocalith
