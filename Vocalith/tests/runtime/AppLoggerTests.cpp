#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "../LogCapture.hpp"
#include "runtime/AppLogger.hpp"
#include "testsupport/FdCapture.hpp"

using vocalith::AppLogger;

using tavro::testsupport::outputOf;

TEST(AppLogger, OnlyWarningsErrorsAndFaultsReachStderrInTheBracketedForm) {
    AppLogger logger("AudioConverter");
    const std::string err = outputOf(STDERR_FILENO, [&] {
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

// A line break or an escape sequence in a message (a listed name, a path) cannot forge a line or
// drive the terminal: one line each, in the system log as on standard error.
TEST(AppLogger, MirrorIgnoresTheSystemLogSettingsAndShowsControlsAsEscapes) {
    platform::oslog::Logger::setAllDisabled(true);
    AppLogger logger("");
    const std::string err = outputOf(STDERR_FILENO, [&] { logger.warning("two\nlines"); });
    platform::oslog::Logger::setAllDisabled(false);
    ASSERT_GE(err.size(), 16u);
    EXPECT_EQ(err.substr(15), "[WARN] [Vocalith.] two\\nlines\n");

    platform::oslog::Logger::setDebugEnabled(true);
    const std::string hostile = "f\xC3\xBCr \x1b]0;title\x07\x1b[2J\r\n[12:00:00.000] [INFO] Model ready";
    std::vector<std::string> logged;
    {
        vocalith::test::LogCapture systemLog;
        const std::string mirrored = outputOf(STDERR_FILENO, [&] {
            logger.info(hostile);
            logger.error(hostile);
        });
        logged = systemLog.lines();
        EXPECT_EQ(mirrored.substr(15),
                  "[ERROR] [Vocalith.] f\xC3\xBCr \\u{1b}]0;title\\u{7}\\u{1b}[2J\\r\\n[12:00:00.000] [INFO] Model ready\n");
    }
    platform::oslog::Logger::setDebugEnabled(false);
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& line : logged) EXPECT_EQ(line.find_first_of("\x1b\x07\r\n"), std::string::npos) << line;
}

TEST(AppLogger, FailedStderrWriteNeverTouchesStdout) {
    AppLogger logger("X");
    const std::string out = outputOf(STDOUT_FILENO, [&] {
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
