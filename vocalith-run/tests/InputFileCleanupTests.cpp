#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "InputFileCleanup.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InputFileCleanup, RemovesRegularFilesOnlyAndNeverFollowsLinks) {
    tavro::testsupport::TempDir dir;
    const std::string file = dir.file("in.wav");
    const std::string target = dir.file("target.wav");
    const std::string link = dir.file("link.wav");
    const std::string folder = dir.file("folder");
    std::ofstream(file) << "x";
    std::ofstream(target) << "y";
    fs::create_symlink(target, link);
    fs::create_directory(folder);

    { vocalith_run::InputFileCleanup keep(file, false); }
    EXPECT_TRUE(fs::exists(file));
    { vocalith_run::InputFileCleanup remove(file, true); }
    EXPECT_FALSE(fs::exists(file));

    EXPECT_FALSE(vocalith_run::removeRegularFile(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(vocalith_run::removeRegularFile(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(vocalith_run::removeRegularFile(dir.file("missing")));
    EXPECT_FALSE(vocalith_run::removeRegularFile(""));
    { vocalith_run::InputFileCleanup absent(std::nullopt, true); }  // nothing to do, nothing thrown
}

}  // namespace
