// Programs find what they load from where they really are: their own file as the system reports it,
// and library run paths that name absolute folders only.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavro/OwnExecutable.hpp"
#include "testsupport/TestPaths.hpp"

namespace fs = std::filesystem;

namespace {

template <typename T>
bool readAt(std::ifstream& in, std::uint64_t offset, T& out) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(&out), sizeof out);
    return static_cast<bool>(in);
}

// The DT_RPATH and DT_RUNPATH texts of a 64-bit ELF file; nothing for other files.
std::vector<std::string> runPaths(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header{};
    if (!readAt(in, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return {};
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!readAt(in, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) return {};
    std::vector<std::string> out;
    for (const auto& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
        const auto& strings = sections[section.sh_link];
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            if (!readAt(in, section.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH) continue;
            std::string text;
            in.seekg(static_cast<std::streamoff>(strings.sh_offset + entry.d_un.d_val));
            std::getline(in, text, '\0');
            out.push_back(text);
        }
    }
    return out;
}

}  // namespace

TEST(OwnExecutable, IsTheProgramFileWhereverItRuns) {
    const auto path = tavro::ownExecutablePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path), fs::canonical(fs::path(TAVRO_BIN_DIR) / "common_tests"));
    EXPECT_EQ(tavro::ownExecutableFolder(), fs::path(*path).parent_path().string());
}

// An empty or relative run path entry is searched from the current folder: a library planted
// where a program runs would be loaded into it.
TEST(OwnExecutable, EveryBuiltProgramAndLibraryLoadsFromAbsoluteFoldersOnly) {
    std::size_t checked = 0;
    for (const char* root : {tavro::testpaths::binDir(), tavro::testpaths::libDir()}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            for (const auto& paths : runPaths(it->path())) {
                ++checked;
                std::size_t start = 0;
                while (true) {
                    const auto colon = paths.find(':', start);
                    const std::string entry = paths.substr(start, colon == std::string::npos ? colon : colon - start);
                    EXPECT_TRUE(entry.rfind("/", 0) == 0 || entry.rfind("$ORIGIN", 0) == 0 ||
                                entry.rfind("${ORIGIN}", 0) == 0)
                        << it->path() << " searches \"" << entry << "\" in " << paths;
                    if (colon == std::string::npos) break;
                    start = colon + 1;
                }
            }
        }
    }
    EXPECT_GT(checked, 0u);  // the engines carry run paths to their runtimes
}
