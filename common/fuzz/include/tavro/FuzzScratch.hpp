// Scratch files for fuzz harnesses whose code under test reads a path: one private folder per
// process (mkdtemp under TMPDIR), removed with everything in it when the process exits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavro::fuzz {

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavro-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes the input to `name` inside this process's scratch folder and returns its path
// (empty when the write failed).
inline std::string writeScratchFile(const char* name, const std::uint8_t* data, std::size_t size) {
    static ScratchFolder folder;
    const std::string path = folder.path() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) return {};
    return path;
}

}  // namespace tavro::fuzz
