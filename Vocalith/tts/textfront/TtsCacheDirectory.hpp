#pragma once
#include <filesystem>

namespace vocalith::TtsCacheDirectory {

// The root of the synthesis model cache, ".cache/vocalith" in the home folder, created with its
// missing parents when nothing exists there. Throws std::filesystem::filesystem_error when it
// cannot be created; an existing entry is returned as it is.
std::filesystem::path ensure();

}  // namespace vocalith::TtsCacheDirectory
