#include "tavro/LineReader.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::vector<tavro::LineReader::Line> readAll(const std::string& input, std::size_t limit) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        // Small pieces, so lines straddle reads.
        for (std::size_t i = 0; i < input.size(); i += 3) ::write(fds[1], input.data() + i, std::min<std::size_t>(3, input.size() - i));
        ::close(fds[1]);
    });
    tavro::LineReader reader(fds[0], limit);
    std::vector<tavro::LineReader::Line> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(LineReader, SplitsBoundsAndSkipsTheRestOfLongLines) {
    const auto lines = readAll("ab\n\nthis-is-long\ncd\r\nlast", 5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "ab");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "this-");
    EXPECT_TRUE(lines[2].truncated);
    EXPECT_EQ(lines[3].text, "cd\r");
    EXPECT_FALSE(lines[3].truncated);
    EXPECT_EQ(lines[4].text, "last");
}

TEST(LineReader, LongLineWithoutLineFeedIsCutOnce) {
    const auto lines = readAll(std::string(100, 'x'), 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string(10, 'x'));
    EXPECT_TRUE(lines[0].truncated);
}

}  // namespace
