#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "testsupport/FdCapture.hpp"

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
    const std::pair<std::string, std::string> cases[] = {{"/tmp/a.wav\0.txt"s, "/tmp/a.wav\\0.txt"},
                                                         {"\0/etc/passwd"s, "\\0/etc/passwd"},
                                                         {"/tmp/x\0"s, "/tmp/x\\0"},
                                                         {"a\0b\0c"s, "a\\0b\\0c"},
                                                         {"\0"s, "\\0"}};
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

    { InputFileCleanup keep(file, false, ""); }
    EXPECT_TRUE(fs::exists(file));
    { InputFileCleanup remove(file, true, ""); }
    EXPECT_FALSE(fs::exists(file));

    for (const std::string& path : {link, folder, dir.file("missing"), std::string()}) {
        InputFileCleanup leave(path, true, "");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(folder));
    { InputFileCleanup absent(std::nullopt, true, ""); }  // nothing to do, nothing thrown

    // A file put in the named one's place while the command ran is not the one it was told of.
    for (const bool replaced : {false, true}) {
        std::ofstream(file) << "recording";
        {
            InputFileCleanup removeAfter(file, true, "");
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
        InputFileCleanup removeAfter(file, true, "");
        fs::rename(file, dir.file("moved.wav"));
        fs::create_symlink(dir.file("moved.wav"), file);
    }
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::exists(dir.file("moved.wav")));
}

// The file sent is the file removed, whatever the command's run did to its contents or mode; a file
// renamed over the path meanwhile is another one and stays, and standard error says why.
TEST(HostPath, CleanupKnowsTheFileByItsInodeNotItsTimesAndSaysWhyItKeepsOne) {
    TempDir dir;
    const std::string file = dir.file("in.wav");
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool removed;
        std::string said;
    };
    const std::vector<Case> cases{
        {"appended to", [&] { std::ofstream(file, std::ios::app) << "more audio"; }, true, ""},
        {"truncated", [&] { fs::resize_file(file, 0); }, true, ""},
        {"mode changed", [&] { fs::permissions(file, fs::perms::owner_read); }, true, ""},
        {"touched", [&] { fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(5)); }, true,
         ""},
        {"renamed over",
         [&] {
             std::ofstream(dir.file("other.wav")) << "someone else's";
             fs::rename(dir.file("other.wav"), file);
         },
         false,
         "[test] cleanup kept " + file + ": another file was put in the place of the one the command was given\n"},
        {"removed by someone else", [&] { fs::remove(file); }, false, ""},
        {"a link put there",
         [&] {
             fs::rename(file, dir.file("moved.wav"));
             fs::create_symlink(dir.file("moved.wav"), file);
         },
         false, "[test] cleanup kept " + file + ": a symbolic link stands there, which is never followed or removed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.file("moved.wav"));
        fs::remove(file);
        std::ofstream(file) << "recording";
        const std::string said = testsupport::outputOf(STDERR_FILENO, [&] {
            InputFileCleanup removeAfter(file, true, "[test] ");
            c.meanwhile();
        });
        EXPECT_EQ(said, c.said);
        if (c.removed) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        } else if (!c.said.empty()) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
        }
    }
    EXPECT_TRUE(fs::exists(dir.file("moved.wav")));  // what the link pointed at
}

}  // namespace
}  // namespace tavro
