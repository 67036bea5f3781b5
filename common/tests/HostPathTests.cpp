#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tavro/HostPath.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(HostPath, APathHoldingANulIsRefusedAndNamedWhereverTheNulIs) {
    using namespace std::string_literals;
    EXPECT_FALSE(unusablePath("filePath", "/tmp/take one.wav"));
    EXPECT_FALSE(unusablePath("filePath", ""));
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/a.wav\0.txt"s, "/tmp/a.wav\\0.txt"}, {"\0/etc/passwd"s, "\\0/etc/passwd"}, {"/tmp/x\0"s, "/tmp/x\\0"},
        {"a\0b\0c"s, "a\\0b\\0c"}, {"\0"s, "\\0"}};
    for (const auto& [path, shown] : cases) {
        const auto error = unusablePath("probsPath", path);
        ASSERT_TRUE(error) << shown;
        EXPECT_EQ(*error, "probsPath holds a NUL character, which no path can: " + shown);
    }
}

TEST(HostPath, CleanupRemovesOnlyTheRegularFileItFoundThere) {
    TempDir dir;
    const std::string file = dir.file("in.wav");
    const std::string target = dir.file("target.wav");
    const std::string link = dir.file("link.wav");
    const std::string folder = dir.file("folder");
    std::ofstream(file) << "x";
    std::ofstream(target) << "y";
    fs::create_symlink(target, link);
    fs::create_directory(folder);

    { InputFileCleanup keep(file, false); }
    EXPECT_TRUE(fs::exists(file));
    { InputFileCleanup remove(file, true); }
    EXPECT_FALSE(fs::exists(file));

    for (const std::string& path : {link, folder, dir.file("missing"), std::string()}) {
        InputFileCleanup leave(path, true);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(folder));
    { InputFileCleanup absent(std::nullopt, true); }  // nothing to do, nothing thrown

    // A file put in the named one's place while the command ran is not the one it was told of.
    for (const bool replaced : {false, true}) {
        std::ofstream(file) << "recording";
        {
            InputFileCleanup removeAfter(file, true);
            if (replaced) {
                fs::remove(file);
                std::ofstream(file) << "someone else's";
            }
        }
        EXPECT_EQ(fs::exists(file), replaced);
    }
    // Nor is a link put there, nor the file it points at.
    std::ofstream(file) << "recording";
    {
        InputFileCleanup removeAfter(file, true);
        fs::rename(file, dir.file("moved.wav"));
        fs::create_symlink(dir.file("moved.wav"), file);
    }
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::exists(dir.file("moved.wav")));
}

}  // namespace
}  // namespace tavro
