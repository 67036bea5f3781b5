#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <unistd.h>
#include <regex>
#include <thread>
#include <vector>

#include "runtime/DoubleText.hpp"
#include "runtime/FileContents.hpp"
#include "runtime/StringUtils.hpp"
#include "runtime/SystemInfo.hpp"
#include "runtime/VDSPOperations.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

TEST(FileContents, WholeFilesWithOrWithoutASize) {
    tavro::testsupport::TempDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path()) / "bytes.bin";
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(readFileContents(file), bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
    EXPECT_EQ(readFileContents(file), "");
    // Files of the proc file system report no size; their text is read all the same.
    EXPECT_EQ(readFileContents("/proc/self/status").rfind("Name:", 0), 0u);
    EXPECT_THROW(readFileContents(dir.path()), std::filesystem::filesystem_error);
    EXPECT_THROW(readFileContents(std::filesystem::path(dir.path()) / "missing"), std::filesystem::filesystem_error);
}

// What is not a regular file is refused at once, naming it: a pipe nobody writes to does not hang
// the reader, and a device without end does not fill its memory.
TEST(FileContents, APipeAFolderOrADeviceIsRefusedNamingIt) {
    tavro::testsupport::TempDir dir;
    const std::filesystem::path fifo = std::filesystem::path(dir.path()) / "vocab.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::filesystem::path, std::errc> cases[] = {
        {fifo, std::errc::invalid_argument},
        {dir.path(), std::errc::is_a_directory},
        {"/dev/zero", std::errc::invalid_argument},
        {std::filesystem::path(dir.path()) / "missing", std::errc::no_such_file_or_directory}};
    for (const auto& [path, code] : cases) {
        try {
            (void)readFileContents(path);
            ADD_FAILURE() << path;
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(code)) << path;
            EXPECT_EQ(e.path1(), path);
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
    // A kind's ceiling is checked before anything is read.
    const std::filesystem::path big = std::filesystem::path(dir.path()) / "big.json";
    std::ofstream(big).flush();
    std::filesystem::resize_file(big, tavro::input_kind::metadata.maxBytes + 1);
    try {
        (void)readFileContents(big, tavro::input_kind::metadata);
        ADD_FAILURE();
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::file_too_large));
    }
}

TEST(StringUtils, EditDistanceOverGraphemes) {
    EXPECT_EQ(StringUtils::levenshteinDistance("kitten", "sitting"), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("", "abc"), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("abc", ""), 3);
    EXPECT_EQ(StringUtils::levenshteinDistance("word", "word"), 0);
    // Composed é against e + combining acute: one character each, canonically equal.
    EXPECT_EQ(StringUtils::levenshteinDistance("caf\xC3\xA9", "cafe\xCC\x81"), 0);
    EXPECT_EQ(StringUtils::levenshteinDistance("cafe", "cafe\xCC\x81"), 1);
    // A flag (two regional indicators) and a family emoji are one character each.
    EXPECT_EQ(StringUtils::levenshteinDistance("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "x"), 1);
    EXPECT_EQ(StringUtils::canonicalGraphemes("a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" "b").size(), 3u);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"a", "b"}, std::vector<std::string>{}), 2);
}

TEST(StringUtils, ReplacingAllIsOnePassLeftToRight) {
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* out;
    } cases[] = {
        {"aaa", "a", "bb", "bbbbbb"}, {"aaaa", "aa", "a", "aa"}, {"aaa", "aa", "b", "ba"},
        {"ab", "a", "aa", "aab"},     {"abc", "", "x", "abc"},   {"", "a", "b", ""},
        {"x\u2019y\u2019", "\u2019", "'", "x'y'"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::replacingAll(c.text, c.from, c.to), c.out) << c.text;
    EXPECT_EQ(StringUtils::replacingAll(std::u32string(U"\u2013-\u2013"), U"\u2013", U"--"), U"-----");
    // A megabyte in which every character is replaced.
    const std::string quotes = [] {
        std::string s;
        for (int i = 0; i < 300'000; ++i) s += "\u2019";
        return s;
    }();
    EXPECT_EQ(StringUtils::replacingAll(quotes, "\u2019", "'"), std::string(300'000, '\''));
}

TEST(VDSPOperations, NormalizeAndLogSumExp) {
    const auto n = VDSPOperations::l2Normalize({3, 4});
    ASSERT_EQ(n.size(), 2u);
    EXPECT_FLOAT_EQ(n[0], 0.6f);
    EXPECT_FLOAT_EQ(n[1], 0.8f);
    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({0, 0}), std::log(2.0f));
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({1000, 1000}), 1000.0f + std::log(2.0f));
    EXPECT_NEAR(VDSPOperations::logSumExp({-3, 1, 2}), std::log(std::exp(-3.0) + std::exp(1.0) + std::exp(2.0)), 1e-6);
    const float empty = VDSPOperations::logSumExp({});
    EXPECT_TRUE(std::isinf(empty) && empty < 0);
}

TEST(SystemInfo, SummaryMemoryAndOneTimeLog) {
    const std::string s = SystemInfo::summary();
    EXPECT_TRUE(std::regex_match(s, std::regex(R"(\S+ \S+, arch=(x86_64|arm64), chip=.+, cores=\d+/\d+, mem=[0-9.]+ [KMGTPE]B, rosetta=false)")))
        << s;
    EXPECT_EQ(SystemInfo::chipField([](const std::string&) { return std::nullopt; }), "UnknownChip");
    EXPECT_EQ(SystemInfo::chipField([](const std::string& k) -> std::optional<std::string> {
                  if (k == "hw.model") return "Board 7";
                  return std::nullopt;
              }),
              "Board 7");
    EXPECT_EQ(SystemInfo::formatByteCount(17179869184ull), "16 GB");
    EXPECT_EQ(SystemInfo::formatByteCount(25769803776ull + 536870912ull), "24.5 GB");
    EXPECT_EQ(SystemInfo::formatByteCount(1536ull * 1024), "1.5 MB");
    EXPECT_EQ(SystemInfo::formatByteCount(512), "512 bytes");

    const auto current = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(current && peak);
    EXPECT_GT(*current, 1024u * 1024u);
    EXPECT_GE(*peak, *current);
    EXPECT_EQ(get_current_task_port(), static_cast<int>(::getpid()));

    // Only the first caller logs, whichever logger and thread. A reporter of its own keeps the
    // count independent of whatever else this process logged before.
    AppLogger a("ModelHub"), b("Other");
    SystemInfoReporter reporter;
    int logged = 0;
    std::vector<std::thread> threads;
    std::mutex m;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            const bool did = reporter.logIfNeeded(i % 2 ? a : b);
            std::lock_guard<std::mutex> lock(m);
            logged += did;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(logged, 1);
    EXPECT_FALSE(reporter.logIfNeeded(b));
    SystemInfo::logOnce(a);
    EXPECT_FALSE(SystemInfoReporter::shared().logIfNeeded(b));
}

TEST(DoubleText, ShortestRoundTripWithWholeValuesMarked) {
    EXPECT_EQ(doubleText(48000.0), "48000.0");
    EXPECT_EQ(doubleText(0.36281179138321995), "0.36281179138321995");
    EXPECT_EQ(doubleText(0.1), "0.1");
    EXPECT_EQ(doubleText(-2.0), "-2.0");
    EXPECT_EQ(doubleText(std::numeric_limits<double>::quiet_NaN()), "nan");
}
