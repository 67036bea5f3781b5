// earshot against a private PulseAudio server: state lines, per-process lines for a real recorder,
// heartbeats, and the ways it ends.
#include "testsupport/Orphan.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/PulseServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using namespace tavro::testsupport;

namespace {

class EarshotPulse : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<PulseServer>(); }
    ProcessOptions options(bool devNull = false) {
        return ProcessOptions{.args = {}, .env = server->clientEnv(), .workingDirectory = {}, .stdinFromDevNull = devNull};
    }
    std::unique_ptr<ProcessDriver> recorder() {
        return std::make_unique<ProcessDriver>(
            "/usr/bin/parecord", ProcessOptions{.args = {"--device=mic", "--raw", "/dev/null"}, .env = server->clientEnv(),
                                                .workingDirectory = {}, .stdinFromDevNull = true});
    }
    std::unique_ptr<PulseServer> server;
};

}  // namespace

TEST_F(EarshotPulse, ReportsARecorderStartingAndStopping) {
    ProcessDriver e(binPath("earshot"), options());
    EXPECT_EQ(e.readLine(5000ms), "MIC_INACTIVE");
    auto rec = recorder();
    const std::string pid = std::to_string(rec->pid());
    EXPECT_EQ(e.readLine(5000ms), "MIC_ACTIVE");
    EXPECT_EQ(e.readLine(5000ms), "MIC_START " + pid);
    rec->kill();
    EXPECT_EQ(e.readLine(5000ms), "MIC_STOP " + pid);
    EXPECT_EQ(e.readLine(5000ms), "MIC_INACTIVE");
    EXPECT_EQ(e.readLine(6000ms), "HEARTBEAT");
    e.closeStdin();
    EXPECT_EQ(e.wait(3000ms), 0);
    EXPECT_EQ(e.stderrText(), "");
}

TEST_F(EarshotPulse, TwoRecordersAndOneStops) {
    auto first = recorder();
    for (int i = 0; i < 100 && server->pactl({"list", "short", "source-outputs"}).out.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ProcessDriver e(binPath("earshot"), options());
    // Already running at start: the state line comes twice around the process lines.
    EXPECT_EQ(e.readLine(5000ms), "MIC_ACTIVE");
    EXPECT_EQ(e.readLine(5000ms), "MIC_START " + std::to_string(first->pid()));
    EXPECT_EQ(e.readLine(5000ms), "MIC_ACTIVE");
    auto second = recorder();
    EXPECT_EQ(e.readLine(5000ms), "MIC_START " + std::to_string(second->pid()));
    first->kill();
    EXPECT_EQ(e.readLine(5000ms), "MIC_STOP " + std::to_string(first->pid()));
    // Still active: the next line is the heartbeat, not a state change.
    EXPECT_EQ(e.readLine(6000ms), "HEARTBEAT");
    e.signal(SIGTERM);
    EXPECT_EQ(e.wait(3000ms), 0);
}

TEST_F(EarshotPulse, EndsWhenTheParentGoesWithoutAPipe) {
    Orphanable o(binPath("earshot"), options(true));
    EXPECT_EQ(o.shell().readLine(5000ms), "MIC_INACTIVE");
    o.orphan();
    EXPECT_EQ(o.waitProgram(5000ms), 0);
}

TEST_F(EarshotPulse, AudioServiceRestartIsReportedAndFollowed) {
    ProcessDriver e(binPath("earshot"), options());
    EXPECT_EQ(e.readLine(5000ms), "MIC_INACTIVE");
    server->restart();
    EXPECT_EQ(e.readLine(7000ms), "HEARTBEAT");
    EXPECT_EQ(e.readLine(1000ms), "SERVICE_RESTARTED");
    auto rec = recorder();
    EXPECT_EQ(e.readLine(5000ms), "MIC_ACTIVE");
    EXPECT_EQ(e.readLine(5000ms), "MIC_START " + std::to_string(rec->pid()));
}

TEST(EarshotNoServer, ReportsInactiveAndKeepsBeating) {
    TempDir dir;
    ProcessDriver e(binPath("earshot"), ProcessOptions{.args = {},
                                                       .env = {{"PULSE_SERVER", "unix:" + dir.file("none")},
                                                               {"XDG_RUNTIME_DIR", dir.path()}, {"HOME", dir.path()}},
                                                       .workingDirectory = {}, .stdinFromDevNull = false});
    EXPECT_EQ(e.readLine(5000ms), "MIC_INACTIVE");
    EXPECT_EQ(e.readLine(7000ms), "HEARTBEAT");
    e.closeStdin();
    EXPECT_EQ(e.wait(3000ms), 0);
    EXPECT_EQ(e.stderrText().rfind("Failed to register service-restart listener: ", 0), 0u) << e.stderrText();
}

TEST(EarshotNoServer, AnInputLineOverOneMebibyteIsDroppedWithOneWarning) {
    TempDir dir;
    ProcessDriver e(binPath("earshot"), ProcessOptions{.args = {},
                                                       .env = {{"PULSE_SERVER", "unix:" + dir.file("none")},
                                                               {"XDG_RUNTIME_DIR", dir.path()}, {"HOME", dir.path()}},
                                                       .workingDirectory = {}, .stdinFromDevNull = false});
    EXPECT_EQ(e.readLine(5000ms), "MIC_INACTIVE");
    ASSERT_TRUE(e.writeLine(std::string((1 << 20) + 1, 'x')));
    EXPECT_TRUE(e.waitForStderr("Warning: dropped an input line longer than 1048576 bytes\n", 5000ms));
    ASSERT_TRUE(e.writeLine("short"));
    EXPECT_TRUE(e.running());
    e.closeStdin();
    EXPECT_EQ(e.wait(3000ms), 0);
}

namespace {
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}
}  // namespace

TEST_F(EarshotPulse, AParentThatDiesBeforeTheWatchStartsIsNoticed) {
    auto opts = options(true);
    opts.env["TAVRO_TEST_STOP_AFTER_START"] = "1";  // stops itself once its parent is recorded
    Orphanable o(binPath("earshot"), opts);
    const auto deadline = std::chrono::steady_clock::now() + 5000ms;
    while (processState(o.programPid()) != 'T' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(processState(o.programPid()), 'T');
    o.orphan();
    ::kill(o.programPid(), SIGCONT);
    EXPECT_EQ(o.waitProgram(6000ms), 0);
}
