// The now-playing stream's child restarts, and the reply writer's fallback line.
#include "HushEnvironment.hpp"
#include "NowPlayingStream.hpp"
#include "Output.hpp"
#include "testsupport/FdCapture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace hushkeeper;

namespace {

// Our own child running the adapter's stream mode.
std::optional<pid_t> streamChild() {
    std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    std::vector<pid_t> pids;
    for (pid_t p; in >> p;) pids.push_back(p);
    // Children of other threads are listed under their own task.
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream t(std::string("/proc/self/task/") + e->d_name + "/children");
            for (pid_t p; t >> p;) pids.push_back(p);
        }
        ::closedir(d);
    }
    for (pid_t p : pids) {
        std::ifstream cmd("/proc/" + std::to_string(p) + "/cmdline");
        std::string s((std::istreambuf_iterator<char>(cmd)), {});
        if (s.find("stream") != std::string::npos && s.find("MediaRemoteAdapter") != std::string::npos) return p;
    }
    return std::nullopt;
}

template <class F>
bool waitFor(F f, int ms = 10000) {
    for (int i = 0; i < ms / 20; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

TEST(NowPlayingStreamTest, KilledChildIsRestartedAndStopIsFinal) {
    hushtest::useInThisProcess();
    hushtest::Player player("streamed");
    NowPlayingStream stream(MediaRemoteAdapter{AdapterPaths::inDirectory(TAVRO_BIN_DIR)});
    stream.start();
    ASSERT_TRUE(waitFor([&] { return stream.isLive(); }));
    EXPECT_EQ(stream.current()->bundleIdentifier, player.bundle());
    const auto first = streamChild();
    ASSERT_TRUE(first);
    testing::internal::CaptureStderr();
    ::kill(*first, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return !stream.isLive(); }));
    EXPECT_TRUE(waitFor([&] { return stream.isLive(); }));
    const auto second = streamChild();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    stream.stop();
    EXPECT_TRUE(waitFor([&] { return !streamChild(); }));
    stream.start();  // does nothing once stopped
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(streamChild());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "now-playing stream died, restarting in 1s\n");
}

TEST(Output, UnencodableReplyBecomesTheFixedLine) {
    const std::string out = tavro::testsupport::outputOf(STDOUT_FILENO, [] {
        emitJSON({{"ok", true}, {"title", std::string("\xff\xfe")}});
        emitJSON({{"ok", true}, {"text", "a\nb"}});
    });
    EXPECT_EQ(out, "{\"ok\":false,\"error\":\"json-encode-failed\"}\n{\"ok\":true,\"text\":\"a\\nb\"}\n");
}

}  // namespace
