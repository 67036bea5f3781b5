#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tavro/PrivateFolder.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Whatever the umask, what is made is the user's alone: the folder and every folder made above it.
TEST(PrivateFolder, MadeWithEveryMissingParentForTheUserAlone) {
    TempDir dir;
    const mode_t old = ::umask(0);
    const std::string folder = dir.file("a/b/c");
    EXPECT_FALSE(makePrivateFolder(folder));
    for (const auto& p : {dir.file("a"), dir.file("a/b"), folder}) EXPECT_EQ(modeOf(p), 0700u) << p;
    EXPECT_FALSE(makePrivateFolder(folder + "/"));  // again, and with a trailing slash

    // A folder of ours left open is closed; a parent that was there stays as it was.
    fs::create_directory(dir.file("open"));
    ::chmod(dir.file("open").c_str(), 0755);
    EXPECT_FALSE(makePrivateFolder(dir.file("open")));
    EXPECT_EQ(modeOf(dir.file("open")), 0700u);
    ::chmod(dir.file("open").c_str(), 0755);
    EXPECT_FALSE(makePrivateFolder(dir.file("open/inner")));
    EXPECT_EQ(modeOf(dir.file("open")), 0755u);
    ::umask(old);
}

TEST(PrivateFolder, ALinkAFileOrAnotherUsersFolderIsRefused) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    fs::create_directory_symlink(dir.file("real"), dir.file("link"));
    EXPECT_EQ(makePrivateFolder(dir.file("link")), std::make_error_code(std::errc::not_a_directory));
    std::ofstream(dir.file("file")) << "x";
    EXPECT_EQ(makePrivateFolder(dir.file("file")), std::make_error_code(std::errc::not_a_directory));
    EXPECT_TRUE(makePrivateFolder(dir.file("file/below")));
    EXPECT_TRUE(makePrivateFolder(""));
    if (::geteuid() == 0) {
        fs::create_directory(dir.file("theirs"));
        ::chmod(dir.file("theirs").c_str(), 0755);
        ASSERT_EQ(::chown(dir.file("theirs").c_str(), 54321, 54321), 0);
        EXPECT_EQ(makePrivateFolder(dir.file("theirs")), std::make_error_code(std::errc::permission_denied));
        EXPECT_EQ(modeOf(dir.file("theirs")), 0755u) << "another's folder is not touched";
    }
}

TEST(PrivateFolder, APrivateFileIsNewAndNeverALink) {
    TempDir dir;
    const mode_t old = ::umask(0);
    const int fd = createPrivateFile(dir.file("text.txt"));
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(dir.file("text.txt")), 0600u);
    EXPECT_EQ(createPrivateFile(dir.file("text.txt")), -1);
    EXPECT_EQ(errno, EEXIST);
    fs::create_symlink(dir.file("elsewhere"), dir.file("trap"));
    EXPECT_EQ(createPrivateFile(dir.file("trap")), -1);
    EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
    ::umask(old);
}

// A file a program keeps beside a path it was given: opened or made only as the user's own file.
TEST(PrivateFolder, AnOwnFileIsOpenedWithoutALinkAPipeOrAnotherUsersFile) {
    TempDir dir;
    std::error_code error;
    const int fd = openOwnFile(dir.file(".repo.lock"), O_RDONLY, 0600, error);
    ASSERT_GE(fd, 0) << error.message();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(dir.file(".repo.lock")), 0600u);
    const int again = openOwnFile(dir.file(".repo.lock"), O_RDWR | O_APPEND, 0600, error);
    EXPECT_GE(again, 0) << error.message();
    ::close(again);

    fs::create_symlink(dir.file("elsewhere"), dir.file("planted"));
    EXPECT_EQ(openOwnFile(dir.file("planted"), O_RDONLY, 0600, error), -1);
    EXPECT_EQ(error, OwnFileProblem::linkInTheWay);
    EXPECT_FALSE(fs::exists(dir.file("elsewhere"))) << "nothing made where the link points";
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(openOwnFile(dir.file("pipe"), O_WRONLY, 0600, error), -1) << "refused, not waited on";
    EXPECT_EQ(error, OwnFileProblem::notRegularFile);
    if (::geteuid() == 0) {
        std::ofstream(dir.file("theirs")) << "x";
        ASSERT_EQ(::chown(dir.file("theirs").c_str(), 54321, 54321), 0);
        EXPECT_EQ(openOwnFile(dir.file("theirs"), O_RDONLY, 0600, error), -1);
        EXPECT_EQ(error, OwnFileProblem::anotherUsersFile);
        EXPECT_NE(error.message().find("another user"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavro
