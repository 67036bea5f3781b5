#pragma once
// Whole-file reads for the vocabulary loaders; a failure throws the file system's error.
#include <filesystem>
#include <string>

namespace vocalith::vocabulary_detail {

std::string readFileContents(const std::filesystem::path& path);

}  // namespace vocalith::vocabulary_detail
