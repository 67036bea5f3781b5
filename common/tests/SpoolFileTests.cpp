#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tavro/SpoolFile.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A spool is the user's alone, named for its process, readable where it was written, and gone
// with its last holder; a file merely adopted for reading is never removed.
TEST(SpoolFile, IsPrivateNamedForItsProcessAndGoneWithItsLastHolder) {
    TempDir dir;
    const std::string folder = dir.file("spools");
    std::error_code error;
    auto spool = SpoolFile::create(folder, "tavro-test-", error);
    ASSERT_TRUE(spool) << error.message();
    const std::string path = spool->path();
    EXPECT_EQ(fs::path(path).filename().string().rfind("tavro-test-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_EQ(fs::path(path).extension(), ".spool");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    EXPECT_FALSE(spool->append(a));
    EXPECT_FALSE(spool->append(b));
    EXPECT_EQ(spool->size(), 5u);
    std::uint8_t back[4] = {};
    EXPECT_TRUE(spool->readAt(1, back));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), (std::vector<std::uint8_t>{2, 3, 4, 5}));
    EXPECT_FALSE(spool->readAt(3, back)) << "past the end is a short read";

    auto second = SpoolFile::create(folder, "tavro-test-", error);
    ASSERT_TRUE(second);
    EXPECT_NE(second->path(), path);
    std::shared_ptr<const SpoolFile> holder = spool;
    spool.reset();
    EXPECT_TRUE(fs::exists(path)) << "still held";
    holder.reset();
    EXPECT_FALSE(fs::exists(path));

    const std::string kept = dir.file("kept");
    std::ofstream(kept) << "abc";
    { auto adopted = SpoolFile::adopt(::open(kept.c_str(), O_RDONLY | O_CLOEXEC)); }
    EXPECT_TRUE(fs::exists(kept));

    // A folder that is not the user's own private one gets no spool, and is left as it is.
    EXPECT_FALSE(SpoolFile::create(dir.file("kept/below"), "tavro-test-", error));
    EXPECT_TRUE(error);
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    EXPECT_FALSE(SpoolFile::create(open, "tavro-test-", error));
    EXPECT_EQ(error, std::make_error_code(std::errc::permission_denied));
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_empty(open));
    fs::create_directory_symlink(folder, dir.file("link"));
    EXPECT_FALSE(SpoolFile::create(dir.file("link"), "tavro-test-", error));
}

// Only spools of that name form whose process is gone are removed; a live process's, a link, a
// folder and other names stay.
TEST(SpoolFile, LeftoversOfProcessesThatAreGoneAreRemoved) {
    TempDir dir;
    const std::string live = "tavro-test-" + std::to_string(::getpid()) + "-0.spool";
    const std::string parent = "tavro-test-" + std::to_string(::getppid()) + "-3.spool";
    const std::vector<std::string> dead = {"tavro-test-999999999-0.spool", "tavro-test-999999998-12.spool"};
    const std::vector<std::string> other = {"tavro-test-999999999-0.spool.tmp", "tavro-test-999999999.spool",
                                            "tavro-test-abc-0.spool", "other-999999999-0.spool",
                                            "tavro-test-999999999-0-1.spool"};
    for (const auto& name : dead) std::ofstream(dir.file(name)) << "x";
    for (const auto& name : other) std::ofstream(dir.file(name)) << "x";
    std::ofstream(dir.file(live)) << "x";
    std::ofstream(dir.file(parent)) << "x";
    std::ofstream(dir.file("target")) << "x";
    fs::create_symlink(dir.file("target"), dir.file("tavro-test-999999997-0.spool"));
    fs::create_directory(dir.file("tavro-test-999999996-0.spool"));

    removeLeftoverSpools(dir.path(), "tavro-test-");
    for (const auto& name : dead) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    for (const auto& name : other) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    EXPECT_TRUE(fs::exists(dir.file(live)));
    EXPECT_TRUE(fs::exists(dir.file(parent)));
    EXPECT_TRUE(fs::is_symlink(dir.file("tavro-test-999999997-0.spool")));
    EXPECT_TRUE(fs::exists(dir.file("target")));
    EXPECT_TRUE(fs::is_directory(dir.file("tavro-test-999999996-0.spool")));
}

}  // namespace
}  // namespace tavro
