#include <gtest/gtest.h>

#include "testsupport/ProcessDriver.hpp"

using namespace tavro::testsupport;
using namespace std::chrono_literals;

TEST(ProcessDriver, EchoesLinesAndFramesThroughRealPipes) {
    ProcessDriver cat("/bin/cat");
    ASSERT_TRUE(cat.writeLine("hello"));
    EXPECT_EQ(cat.readLine(), "hello");
    ASSERT_TRUE(cat.writeFrame(2, std::string("abc")));
    auto frame = cat.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 2);
    EXPECT_EQ(frame->text(), "abc");
    cat.closeStdin();
    EXPECT_EQ(cat.wait(), 0);
}

TEST(ProcessDriver, CollectsStderrEnvironmentAndExitStatus) {
    ProcessOptions opts;
    opts.args = {"-c", "echo \"err:$TAVRO_X\" >&2; test -z \"$HOME_UNSET_ME\" || exit 9; exit 3"};
    opts.env["TAVRO_X"] = "42";
    opts.env["HOME_UNSET_ME"] = std::nullopt;
    ProcessDriver sh("/bin/sh", opts);
    EXPECT_EQ(sh.wait(), 3);
    EXPECT_TRUE(sh.waitForStderr("err:42", 2000ms));
    EXPECT_FALSE(sh.readLine(200ms).has_value());
}

TEST(ProcessDriver, ReadTimesOutWithoutOutputAndKillReportsSignal) {
    ProcessOptions opts;
    opts.args = {"30"};
    ProcessDriver sleeper("/bin/sleep", opts);
    EXPECT_FALSE(sleeper.readLine(100ms).has_value());
    EXPECT_TRUE(sleeper.running());
    sleeper.kill();
    EXPECT_EQ(sleeper.wait(0ms), 128 + 9);
}

#include "testsupport/XvfbServer.hpp"

TEST(XvfbServer, StartsAPrivateDisplayThatAnswers) {
    XvfbServer x;
    ProcessOptions opts;
    opts.args = {"-display", x.display(), "-root"};
    ProcessDriver info("/usr/bin/xwininfo", opts);
    EXPECT_EQ(info.wait(), 0);
    EXPECT_NE(info.readAll(std::chrono::milliseconds(2000)).find("the root window"), std::string::npos);
}

TEST(ProcessDriver, BinPathPointsIntoTheBuildsBinFolder) {
    EXPECT_EQ(binPath("common_tests"), std::string(TAVRO_BIN_DIR) + "/common_tests");
}
