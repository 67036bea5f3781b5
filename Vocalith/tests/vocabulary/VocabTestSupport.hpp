#pragma once
// Small helpers of the vocabulary tests: files in a private folder and environment guards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testsupport/ProcessDriver.hpp"
#include "testsupport/EnvGuard.hpp"

namespace vocabtest {

inline std::filesystem::path writeFile(const tavro::testsupport::TempDir& dir, const std::string& name,
                                       const std::string& content) {
    const std::filesystem::path path = dir.file(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Sets (or unsets) one environment variable for a scope.
using ScopedEnv = tavro::testsupport::ScopedEnv;

}  // namespace vocabtest
