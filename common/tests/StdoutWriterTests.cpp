#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavro/JsonSeconds.hpp"
#include "tavro/StdoutWriter.hpp"

namespace {

using nlohmann::json;

// Collects everything written to a pipe on a thread of its own so the writer never blocks.
class PipeSink {
public:
    PipeSink() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        readFd_ = fds[0];
        writeFd_ = fds[1];
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(readFd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
        });
    }
    ~PipeSink() {
        closeWriteEnd();
        if (reader_.joinable()) reader_.join();
        ::close(readFd_);
    }
    int fd() const { return writeFd_; }
    void closeWriteEnd() {
        if (writeFd_ >= 0) ::close(writeFd_);
        writeFd_ = -1;
    }
    // Call after the writer is gone.
    std::string finish() {
        closeWriteEnd();
        reader_.join();
        return text_;
    }

private:
    int readFd_ = -1;
    int writeFd_ = -1;
    std::string text_;
    std::thread reader_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(JsonLine, CompactUnescapedSlashesAndAlwaysWritable) {
    EXPECT_EQ(tavro::serializeJsonLine(json{{"path", "a/b"}}), R"({"path":"a/b"})");
    EXPECT_EQ(tavro::serializeJsonLine(json{{"list", {1, 2}}, {"n", nullptr}}), R"({"list":[1,2],"n":null})");
    // Non-finite numbers and broken UTF-8 must not cost the host its reply.
    EXPECT_EQ(tavro::serializeJsonLine(json{{"x", std::numeric_limits<double>::quiet_NaN()}}), R"({"x":null})");
    EXPECT_EQ(tavro::serializeJsonLine(json{{"x", -std::numeric_limits<double>::infinity()}}), R"({"x":null})");
    EXPECT_EQ(tavro::serializeJsonLine(json{{"t", std::string("a\xff")}}), "{\"t\":\"a\xef\xbf\xbd\"}");
    EXPECT_EQ(tavro::serializeJsonLine(json{{"t", "é \n"}}), "{\"t\":\"é \\n\"}");
}

// Lines are the JSON library's own, byte for byte: every escape, UTF-8 kept, invalid UTF-8 repaired
// as the library repairs it, members of every kind, in strings of any bytes.
TEST(JsonLine, TheLibrarysLineByteForByte) {
    const auto library = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
    std::vector<json> values = {
        json::object(),
        json::array(),
        3,
        "text",
        nullptr,
        json{{"a", "\"q\" \\ / \b\f\n\r\t"}, {"b", std::string("\x00\x01\x1f\x7f", 4)}},
        json{{"k\n\"ey", 1.5}, {"n", -0.0}, {"u", std::uint64_t{18446744073709551615u}}, {"i", -7}},
        json{{"nested", {{"deep", {1, "two\n", {{"x", "\xff"}}}}}}, {"t", true}, {"f", false}},
        json{{"t", "é ü € 𝄞 \u2581 \u00a0"}},
        json{{"t", std::string("\xed\xa0\x80")}},
        json{{"t", std::string("\xc0\xaf \xe0\x80\x80 \xf4\x90\x80\x80 \xf0\x9f\x98")}},
        json{{"t", std::string("ok \xe2\x96")}},
        json{{"t", std::string("\x80") + "abc"}},
    };
    std::mt19937 rng(5);
    const std::string alphabet =
        std::string("ab \"\\/\n\t\x01\x7f", 11) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff\x80\xed\xc2";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 40);
    for (int n = 0; n < 500; ++n) {
        std::string s;
        for (std::size_t k = length(rng); k > 0; --k) s += alphabet[pick(rng)];
        values.push_back(json{{"text", s}, {"type", "partial"}, {s, 1}});
    }
    // Long plain runs, read a block at a time, with one byte of every kind at every offset of them.
    const std::string plain = "the quick brown fox jumps over 13 lazy dogs ~! The five boxing wizards jump quickly.";
    for (const std::string& odd : {std::string(1, '\0'), std::string("\x1f"), std::string("\x20"), std::string("\""),
                                   std::string("\\"), std::string("\x7f"), std::string("\x80"), std::string("\xff"),
                                   std::string("\xc3\xa9"), std::string("\xe2\x96\x81"), std::string("\xf0\x9f\x98")}) {
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            std::string t = plain;
            t.insert(at, odd);
            values.push_back(json{{"text", t}, {"type", "partial"}});
        }
    }
    for (const auto& v : values)
        EXPECT_EQ(tavro::serializeJsonLine(v), tavro::withJsonSeparatorsEscaped(library(v))) << library(v);
}

// The line and paragraph separators and the C1 controls, which JSON lets pass raw, reach the host
// escaped, in every member of every kind: a reader that splits lines or shows the text sees none.
TEST(JsonLine, SeparatorsAndC1ControlsAreEscaped) {
    const std::string raw =
        "a\xE2\x80\xA8"
        "b\xE2\x80\xA9"
        "c\xC2\x85"
        "d\xC2\x9B"
        "e\xC2\x80 \xC2\xA0\xE2\x80\xA6\xE2\x82\xAC";
    const std::string escaped = "a\\u2028b\\u2029c\\u0085d\\u009be\\u0080 \xC2\xA0\xE2\x80\xA6\xE2\x82\xAC";
    EXPECT_EQ(tavro::serializeJsonLine(json{{"message", raw}}), "{\"message\":\"" + escaped + "\"}");
    EXPECT_EQ(tavro::serializeJsonLine(json{{raw, 1}}), "{\"" + escaped + "\":1}");
    EXPECT_EQ(tavro::serializeJsonLine(json{{"words", {{{"word", raw}}}}}),
              "{\"words\":[{\"word\":\"" + escaped + "\"}]}");
    EXPECT_EQ(tavro::serializeJsonLine(json{{"t", raw + "\xff"}}), "{\"t\":\"" + escaped + "\xEF\xBF\xBD\"}");
    EXPECT_EQ(json::parse(tavro::serializeJsonLine(json{{"message", raw}}))["message"], raw);
    const std::string long_ = std::string(100, 'x') + raw + std::string(100, 'y');
    EXPECT_EQ(json::parse(tavro::serializeJsonLine(json{{"text", long_}}))["text"], long_);
    EXPECT_EQ(tavro::serializeJsonLine(json{{"text", long_}}).find("\xE2\x80\xA8"), std::string::npos);
}

// Times are written to the millisecond, however the arithmetic or a 32-bit source left them.
TEST(JsonLine, SecondsReadAsAPersonWritesThem) {
    const auto line = [](double t) { return tavro::serializeJsonLine(json{{"t", tavro::jsonSeconds(t)}}); };
    EXPECT_EQ(line(0.1 * 8), R"({"t":0.8})");
    EXPECT_EQ(line(0.7999999999999999), R"({"t":0.8})");
    EXPECT_EQ(line(double(0.3f)), R"({"t":0.3})");
    EXPECT_EQ(line(25 * 0.08), R"({"t":2.0})");
    EXPECT_EQ(line(1234.5674999), R"({"t":1234.567})");
    EXPECT_EQ(line(-0.0002), R"({"t":0.0})");
    EXPECT_EQ(line(0), R"({"t":0.0})");
    EXPECT_EQ(line(86400.0 * 365 * 100 + 0.25), R"({"t":3153600000.25})");
    EXPECT_EQ(line(std::numeric_limits<double>::infinity()), R"({"t":null})");
}

TEST(StdoutWriter, LinesFromManyThreadsStayWholeAndEachThreadKeepsItsOrder) {
    PipeSink sink;
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    {
        tavro::StdoutWriter writer(sink.fd());
        std::vector<std::thread> threads;
        const std::string padding(700, 'x');  // lines well past the pipe's atomic-write size
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    json line{{"thread", t}, {"i", i}, {"pad", padding}};
                    if (i % 2 == 0) writer.post(line);
                    else writer.writeLine(line);
                }
            });
        }
        for (auto& th : threads) th.join();
    }  // the destructor writes what is still queued
    const auto out = lines(sink.finish());
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& l : out) {
        const json j = json::parse(l);  // throws on a mixed line
        const int t = j.at("thread");
        EXPECT_EQ(j.at("i").get<int>(), next[t]) << "thread " << t << " out of order";
        next[t] = j.at("i").get<int>() + 1;
    }
}

TEST(StdoutWriter, PostedLinesPrecedeALaterWriteLineAndDrainWaitsForThem) {
    PipeSink sink;
    tavro::StdoutWriter writer(sink.fd());
    for (int i = 0; i < 50; ++i) writer.post(json{{"type", "partial"}, {"n", i}});
    writer.writeLine(json{{"type", "final"}});
    writer.post(json{{"type", "after"}});
    writer.drain();
    writer.writeLine(json{{"type", "last"}});
    sink.closeWriteEnd();
    const auto out = lines(sink.finish());
    ASSERT_EQ(out.size(), 53u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(json::parse(out[i]).at("n").get<int>(), i);
    EXPECT_EQ(out[50], R"({"type":"final"})");
    EXPECT_EQ(out[51], R"({"type":"after"})");
    EXPECT_EQ(out[52], R"({"type":"last"})");
}

// A reader that went away: no write waits for it, and every line is counted as lost, the queued
// ones and the later ones alike, so the program can say so.
TEST(StdoutWriter, AClosedReaderLosesLinesWithoutStoppingTheWriterAndCountsThem) {
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    {
        tavro::StdoutWriter writer(fds[1]);
        writer.writeLine(json{{"type", "lost"}});  // EPIPE; returns anyway
        for (int i = 0; i < 5; ++i) writer.post(json{{"type", "lost too"}});
        writer.drain();
        EXPECT_EQ(writer.output().failure(), tavro::HostOutput::Failure::hostGone);
        EXPECT_EQ(writer.output().lost(), 6u);
        writer.waitForRoom();  // at once
    }
    ::close(fds[1]);
}

// What waits for a reader that stopped is bounded: past the bound a poster waits (and a reader of
// commands that asks for room), and once the reader reads again every line arrives, in order.
TEST(StdoutWriter, APosterWaitsPastTheBoundUntilTheReaderReadsAndNothingIsLost) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string pad(64 * 1024, 'p');
    const std::size_t lineBytes = json{{"i", 0}, {"pad", pad}}.dump().size() + 1;
    const int total = static_cast<int>(2 * tavro::StdoutWriter::kMaxQueuedBytes / lineBytes);
    std::atomic<int> posted{0};
    std::string text;
    {
        tavro::StdoutWriter writer(fds[1]);
        std::thread poster([&] {
            for (int i = 0; i < total; ++i) {
                writer.post(json{{"i", i}, {"pad", pad}});
                ++posted;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const int held = posted;
        EXPECT_GT(held, 0);
        EXPECT_LT(static_cast<std::size_t>(held) * lineBytes, tavro::StdoutWriter::kMaxQueuedBytes + (1u << 20));
        // Every line, the longer numbers' too: a read that stops short would cut the last line.
        std::size_t expected = 0;
        for (int i = 0; i < total; ++i) expected += lineBytes + std::to_string(i).size() - 1;
        char buf[1 << 16];
        while (text.size() < expected) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            text.append(buf, static_cast<std::size_t>(n));
        }
        poster.join();
    }
    ::close(fds[1]);
    ::close(fds[0]);
    const auto out = lines(text);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) ASSERT_EQ(json::parse(out[i]).at("i").get<int>(), i);
}

}  // namespace
