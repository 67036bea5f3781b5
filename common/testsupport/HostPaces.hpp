#pragma once
// The hosts a daemon must serve after the end of its input: one that reads slowly, one that starts
// reading late, and one that never reads and then closes its end of the output. No clock may
// decide for the first two; the third is gone, and the daemon must say what that cost.
// Header only: it asserts with GoogleTest, which the benchmarks sharing testsupport do not link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ProcessDriver.hpp"

namespace tavro::testsupport {

struct OwingDaemon {
    std::shared_ptr<void> owner;       // what keeps the process (and its folders)
    ProcessDriver* process = nullptr;  // its input closed, or closed by `feed`
    std::vector<std::string> owed;     // the lines it owes, in order
    // For a daemon that reads its next request only once the last reply is out: sends the requests
    // and closes the input on a thread of its own, while the host paces its reads. A host that
    // closes its end is then gone before every request was read, so only some of them are counted.
    std::function<void(ProcessDriver&)> feed = {};
};

namespace host_paces {

using namespace std::chrono_literals;

struct HostPace {
    const char* name;
    std::size_t bytesPerSecond;       // while paced, then everything at once
    std::chrono::milliseconds paced;  // longer than any clock a daemon could race us with
    bool closesOutput;                // after `paced`, without reading
};

constexpr HostPace kPaces[] = {
    {"a host reading 2000 bytes a second", 2000, 7000ms, false},
    {"a host reading 7 s late", 0, 7000ms, false},
    {"a host that never reads and closes its end", 0, 1500ms, true},
};

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline void serve(const HostPace& pace, OwingDaemon daemon, const std::string& prefix) {
    SCOPED_TRACE(pace.name);
    ProcessDriver& p = *daemon.process;
    std::thread feeder;
    if (daemon.feed) feeder = std::thread([&] { daemon.feed(p); });
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{feeder};
    if (!pace.closesOutput) {
        const auto got = splitLines(p.readPaced(pace.bytesPerSecond, pace.paced, 60s));
        EXPECT_EQ(got.size(), daemon.owed.size());
        for (std::size_t i = 0; i < std::min(got.size(), daemon.owed.size()); ++i) {
            if (got[i] == daemon.owed[i]) continue;
            ADD_FAILURE() << "line " << i << ": " << got[i] << " instead of " << daemon.owed[i];
            break;
        }
        EXPECT_EQ(p.wait(10s), 0) << p.stderrText();
        EXPECT_EQ(p.stderrText().find("could not be written"), std::string::npos) << p.stderrText();
        return;
    }
    std::this_thread::sleep_for(pace.paced);
    ASSERT_TRUE(p.running()) << "a host that is still there is waited for";
    p.closeStdout();
    EXPECT_EQ(p.wait(5s), 1);
    const std::string err = p.stderrText();
    std::smatch m;
    const std::regex said(
        std::regex_replace(prefix, std::regex(R"([\[\]\(\)\.])"), R"(\$&)") +
        R"(the host is gone \(its end of standard output is closed\); (\d+) replies could not be written\n)");
    ASSERT_TRUE(std::regex_search(err, m, said)) << err;
    // What the pipe held was whole lines of at most a page each, 16 pages in all.
    std::size_t shortest = SIZE_MAX, longest = 0;
    for (const auto& line : daemon.owed) {
        shortest = std::min(shortest, line.size() + 1);
        longest = std::max(longest, line.size() + 1);
    }
    const std::size_t lost = std::stoul(m[1]);
    if (daemon.feed) {
        EXPECT_GE(lost, 1u) << err;
        EXPECT_LT(lost, daemon.owed.size()) << err;
        return;
    }
    const std::size_t held = daemon.owed.size() - std::min(lost, daemon.owed.size());
    EXPECT_LE(held, 65536 / shortest) << err;
    EXPECT_GE(held, (65536 - 16 * longest) / longest) << err;
}

}  // namespace host_paces

inline void expectEveryPaceServed(const std::function<OwingDaemon()>& start, const std::string& prefix) {
    using namespace host_paces;
    ::signal(SIGPIPE, SIG_IGN);  // a feeder writing to a daemon that ended
    std::vector<std::thread> hosts;
    for (const auto& pace : kPaces) {
        OwingDaemon daemon = start();
        std::size_t bytes = 0;
        for (const auto& line : daemon.owed) bytes += line.size() + 1;
        EXPECT_GT(bytes, 3u * 65536) << "far more than a pipe holds";
        if (!daemon.process) continue;
        hosts.emplace_back([&pace, &prefix, d = std::move(daemon)]() mutable { serve(pace, std::move(d), prefix); });
    }
    for (auto& host : hosts) host.join();
}

}  // namespace tavro::testsupport
