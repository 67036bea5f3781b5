// The shared line reader: lines split across writes, the last unterminated line, the cap on a line's
// length, and memory that stays bounded on a line that never ends.
#include <gtest/gtest.h>

#include <string>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tavro/LineReader.hpp"

namespace {

struct Read {
    std::vector<std::string> lines;
    int dropped = 0;
    bool ended = false;
};

// Feeds the parts through a pipe from another thread, a pause between them.
Read readParts(const std::vector<std::string>& parts, std::size_t maxLine = tavro::kMaxLineBytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([w = fds[1], &parts] {
        for (const auto& part : parts) {
            for (std::size_t off = 0; off < part.size();) {
                const ssize_t n = ::write(w, part.data() + off, part.size() - off);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(w);
    });
    Read r;
    r.ended = tavro::readLines(
        fds[0],
        [&](std::string_view l) {
            r.lines.emplace_back(l);
            return true;
        },
        [&] { ++r.dropped; }, maxLine);
    writer.join();
    ::close(fds[0]);
    return r;
}

long maxRssKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

TEST(LineReader, DeliversEveryLineSplitAcrossWritesAndAnUnterminatedLast) {
    const Read r = readParts({"{\"command\":\"st", "art\"}\n\nsecond\nthi", "rd"});
    EXPECT_EQ(r.lines, (std::vector<std::string>{"{\"command\":\"start\"}", "", "second", "third"}));
    EXPECT_EQ(r.dropped, 0);
    EXPECT_TRUE(r.ended);
}

TEST(LineReader, ALineOverTheCapIsDroppedOnceAndReadingGoesOn) {
    struct Case {
        std::vector<std::string> parts;
        std::vector<std::string> lines;
        int dropped;
    };
    const std::string atCap(8, 'a'), overCap(9, 'b');
    const std::vector<Case> cases = {
        {{atCap + "\n", "next\n"}, {atCap, "next"}, 0},
        {{overCap + "\n", "next\n"}, {"next"}, 1},
        {{"bbbb", "bbbbb", "bbbbbbbb\nnext"}, {"next"}, 1},  // crosses the cap over several reads
        {{"ok\n" + overCap + "\n" + overCap + "\nlast\n"}, {"ok", "last"}, 2},
        {{"ok\n" + overCap}, {"ok"}, 1},  // an unterminated last line too long
    };
    for (const auto& c : cases) {
        const Read r = readParts(c.parts, 8);
        EXPECT_EQ(r.lines, c.lines) << ::testing::PrintToString(c.parts);
        EXPECT_EQ(r.dropped, c.dropped) << ::testing::PrintToString(c.parts);
    }
    // The real cap: 1 MiB passes, one byte more does not.
    const Read real = readParts({std::string(tavro::kMaxLineBytes, 'x') + "\n", std::string(tavro::kMaxLineBytes + 1, 'y') + "\nend\n"});
    ASSERT_EQ(real.lines.size(), 2u);
    EXPECT_EQ(real.lines[0].size(), tavro::kMaxLineBytes);
    EXPECT_EQ(real.lines[1], "end");
    EXPECT_EQ(real.dropped, 1);
}

TEST(LineReader, MemoryStaysBoundedOnALineThatNeverEnds) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const long before = maxRssKiB();
    std::thread writer([w = fds[1]] {
        const std::string block(1 << 20, 'z');
        // 256 MiB without a line end, then one short line.
        for (int i = 0; i < 256; ++i)
            for (std::size_t off = 0; off < block.size();) {
                const ssize_t n = ::write(w, block.data() + off, block.size() - off);
                if (n <= 0) return;
                off += static_cast<std::size_t>(n);
            }
        (void)!::write(w, "\nafter\n", 7);
        ::close(w);
    });
    std::vector<std::string> lines;
    int dropped = 0;
    tavro::readLines(
        fds[0],
        [&](std::string_view l) {
            lines.emplace_back(l);
            return true;
        },
        [&] { ++dropped; });
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(lines, std::vector<std::string>{"after"});
    EXPECT_EQ(dropped, 1);
    // The reader kept at most about one line's worth: far below what it was sent.
    EXPECT_LT(maxRssKiB() - before, 32 * 1024);
}

TEST(LineReader, TheCallbackCanStopReading) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "a\nb\nc\n", 6), 6);
    std::vector<std::string> lines;
    const bool ended = tavro::readLines(
        fds[0],
        [&](std::string_view l) {
            lines.emplace_back(l);
            return l != "b";
        },
        nullptr);
    EXPECT_FALSE(ended);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(LineReader, PullFormTellsLinesTooLongTheEndAndAFailedReadApart) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input = "one\n" + std::string(20, 'x') + "\ntwo";
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    tavro::LineReader reader(fds[0], 8);
    std::string line;
    using S = tavro::LineReader::Status;
    EXPECT_EQ(reader.next(line), S::line);
    EXPECT_EQ(line, "one");
    EXPECT_EQ(reader.next(line), S::tooLong);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.next(line), S::line);
    EXPECT_EQ(line, "two");
    EXPECT_EQ(reader.next(line), S::end);
    EXPECT_EQ(reader.next(line), S::end);
    ::close(fds[0]);

    // A descriptor whose reads fail is not an end of input.
    const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    tavro::LineReader failing(dir);
    EXPECT_EQ(failing.next(line), S::readError);
    EXPECT_EQ(failing.readErrno(), EISDIR);
    EXPECT_EQ(failing.next(line), S::readError);
    EXPECT_FALSE(tavro::readLines(dir, [](std::string_view) { return true; }, nullptr));
    ::close(dir);
}
