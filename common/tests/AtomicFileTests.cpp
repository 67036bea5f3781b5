#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/AtomicFile.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t entries(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
    TempDir dir;
    const std::string target = dir.file("model.bin");
    std::ofstream(target) << "old";
    const std::string a = "first part ", b = "second part";
    const std::array<std::span<const std::uint8_t>, 2> parts{
        std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size())};
    ASSERT_FALSE(writeFileAtomically(target, parts, 0600));
    EXPECT_EQ(contents(target), "first part second part");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1u);

    // A folder that cannot take the file: an error, and the folder stays as it was.
    EXPECT_TRUE(writeFileAtomically(dir.file("missing/model.bin"), parts));
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, RemovesOnlyTemporariesWhoseWriterIsGone) {
    TempDir dir;
    const std::string dead = dir.file("copy.onnx.tmp.aB3dEf");
    const std::string live = dir.file("copy.onnx.tmp.Zz9yX8");
    const std::string other = dir.file("copy.onnx.tmp.notours");
    for (const auto& p : {dead, live, other}) std::ofstream(p) << "x";
    const int fd = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    removeAbandonedTemporaries(dir.path());
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    ::close(fd);
    removeAbandonedTemporaries(dir.path());
    EXPECT_FALSE(fs::exists(live));
}

}  // namespace
}  // namespace tavro
