#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tavro/AtomicFile.hpp"
#include "tavro/UnnamedFile.hpp"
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

TEST(AtomicFile, RemovesOnlyTheAbandonedTemporariesOfItsOwnTarget) {
    TempDir dir;
    const std::string ours = dir.file("duck.json.tmp.aB3dEf");
    const std::vector<std::string> others = {"notes.json.tmp.aB3dEf", "xduck.json.tmp.aB3dEf", "duck.jsonx.tmp.aB3dEf",
                                             "duck.json.tmp.aB3dEfG", "duck.json"};
    std::ofstream(ours) << "x";
    for (const auto& o : others) std::ofstream(dir.file(o)) << "x";
    removeAbandonedTemporariesOf(dir.file("duck.json"));
    EXPECT_FALSE(fs::exists(ours));
    for (const auto& o : others) EXPECT_TRUE(fs::exists(dir.file(o))) << o;
}

// A scratch file for the user's audio: no entry in the folder at any moment, private, and readable
// again by the process through its descriptor's name.
TEST(UnnamedFile, LeavesNoEntryAndReadsBackThroughItsDescriptor) {
    TempDir dir;
    const int fd = openUnnamedFile(dir.path(), "scratch_");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(entries(dir.path()), 0u);
    ASSERT_EQ(::write(fd, "audio", 5), 5);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(contents("/dev/fd/" + std::to_string(fd)), "audio");
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(entries(dir.path()), 0u);

    EXPECT_EQ(openUnnamedFile(dir.file("missing"), "scratch_"), -1);
    EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
}  // namespace tavro
