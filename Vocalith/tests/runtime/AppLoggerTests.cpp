#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <string>
#include <unistd.h>

#include "runtime/AppLogger.hpp"

using vocalith::AppLogger;

namespace {
// Captures what one file descriptor receives while `body` runs.
template <typename F>
std::string capture(int fd, F&& body) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    int saved = ::dup(fd);
    ::dup2(pipeFds[1], fd);
    body();
    ::dup2(saved, fd);
    ::close(saved);
    ::close(pipeFds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    return out;
}
}  // namespace

TEST(AppLogger, OnlyWarningsErrorsAndFaultsReachStderrInTheBracketedForm) {
    AppLogger logger("AudioConverter");
    const std::string err = capture(STDERR_FILENO, [&] {
        logger.debug("d");
        logger.info("i");
        logger.notice("n");
        logger.warning("w1");
        logger.error("e1");
        logger.fault("f1");
    });
    const std::regex expected(
        R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[WARN\] \[Vocalith\.AudioConverter\] w1\n)"
        R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[ERROR\] \[Vocalith\.AudioConverter\] e1\n)"
        R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[FAULT\] \[Vocalith\.AudioConverter\] f1\n)");
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}

TEST(AppLogger, MirrorIgnoresTheSystemLogSettingsAndKeepsLineBreaks) {
    platform::oslog::Logger::setAllDisabled(true);
    AppLogger logger("");
    const std::string err = capture(STDERR_FILENO, [&] { logger.warning("two\nlines"); });
    platform::oslog::Logger::setAllDisabled(false);
    ASSERT_GE(err.size(), 16u);
    EXPECT_EQ(err.substr(15), "[WARN] [Vocalith.] two\nlines\n");
}

TEST(AppLogger, FailedStderrWriteNeverTouchesStdout) {
    AppLogger logger("X");
    const std::string out = capture(STDOUT_FILENO, [&] {
        int saved = ::dup(STDERR_FILENO);
        ::close(STDERR_FILENO);
        logger.error("lost");
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    });
    EXPECT_EQ(out, "");
}

TEST(AppLogger, LevelsAndSubsystems) {
    EXPECT_EQ(AppLogger::levelFromRawValue(5), AppLogger::Level::fault);
    EXPECT_FALSE(AppLogger::levelFromRawValue(6));
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
    EXPECT_EQ(AppLogger::logType(AppLogger::Level::warning), AppLogger::logType(AppLogger::Level::error));
    EXPECT_EQ(AppLogger::logType(AppLogger::Level::notice), platform::oslog::LogType::defaultType);

    const std::string before = AppLogger::defaultSubsystem;
    EXPECT_EQ(before, "com.zorvex");
    AppLogger early("A");
    AppLogger::defaultSubsystem = "com.other";
    AppLogger late("B");
    AppLogger::defaultSubsystem = before;
    EXPECT_EQ(early.subsystem(), "com.zorvex");
    EXPECT_EQ(late.subsystem(), "com.other");
    EXPECT_EQ(AppLogger("com.vocalith.tts", "Kokoro").subsystem(), "com.vocalith.tts");
}
