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

TEST(ProcessDriver, LongestFractionCountsNumbersOutsideStrings) {
    EXPECT_EQ(longestFraction(R"({"end":4.4799999999999995,"start":0.08})"), 16u);
    EXPECT_EQ(longestFraction(R"([{"start":4.48,"end":12.0,"text":"at 1.23456 \"2.34567\""}])"), 2u);
    EXPECT_EQ(longestFraction(R"({"n":3,"t":[]})"), 0u);
}
