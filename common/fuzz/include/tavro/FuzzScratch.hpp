// Scratch files for fuzz harnesses whose code under test reads a path: one private folder per
// process (mkdtemp under TMPDIR), removed with everything in it when the process exits.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// The input as an anonymous file read from its start, for code that reads a descriptor; -1 when it
// could not be made. The caller closes it.
inline int inputDescriptor(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create(name, 0);
    if (fd < 0) return -1;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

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

// The input cut at each 0x1E byte into at most `count` parts (the last part keeps the rest), for
// harnesses whose reader takes several files or a file and a text. Missing parts are empty.
inline std::vector<std::string_view> splitParts(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (parts.size() + 1 < count) {
        const std::size_t cut = rest.find('\x1e');
        if (cut == std::string_view::npos) break;
        parts.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    parts.push_back(rest);
    parts.resize(count);
    return parts;
}

inline std::string writeScratchFile(const char* name, std::string_view bytes) {
    return writeScratchFile(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace tavro::fuzz
