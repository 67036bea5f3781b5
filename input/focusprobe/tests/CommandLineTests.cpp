#include "FakeProbe.hpp"

#include <gtest/gtest.h>

namespace focusprobe::testing {
namespace {

TEST(FocusprobeCommandLine, ModePrecedenceFollowsTheFixedOrder) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
    };
    const std::vector<Case> cases = {
        {{}, Mode::selection},
        {{"com.example.app"}, Mode::selection},
        {{"--probe-left"}, Mode::probeLeft},
        {{"--probe-left", "--cursor-context"}, Mode::cursorContext},
        {{"--cursor-context", "--browser-url"}, Mode::browserUrl},
        {{"--browser-url", "--read-field"}, Mode::readField},
        {{"--read-field", "--screen-words"}, Mode::screenWords},
        {{"--screen-words", "--unlock-accessibility"}, Mode::unlock},
        {{"--unlock-accessibility", "--watch-browser-url"}, Mode::watchBrowserUrl},
        {{"--watch-browser-url", "--screen-words", "--cursor-context", "--meeting-probe"}, Mode::meetingProbe},
        {{"--verbose", "--probe-left", "-x"}, Mode::probeLeft},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseMode(parseArguments(c.args)), c.mode) << ::testing::PrintToString(c.args);
}

TEST(FocusprobeCommandLine, PositionalArgumentsLastWinsAndAllAreListed) {
    const auto o = parseArguments({"com.a", "--verbose", "--read-field", "-single", "com.b"});
    ASSERT_TRUE(o.bundleIdArg);
    EXPECT_EQ(*o.bundleIdArg, "com.b");
    EXPECT_EQ(o.bundleIdList, (std::vector<std::string>{"com.a", "-single", "com.b"}));
    EXPECT_TRUE(o.readFieldMode);
}

TEST(FocusprobeCommandLine, ProcessIdsAreDecimalWithOptionalSignWithin32Bits) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        {"123", 123}, {"+77", 77}, {"-5", -5}, {"0", 0}, {"2147483647", 2147483647},
        {"2147483648", std::nullopt}, {"12a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"0x10", std::nullopt}, {" 1", std::nullopt}, {"++1", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parsePid(text), want) << text;
}

TEST(FocusprobeCommandLine, EveryRunReportsTrustOnStandardError) {
    FakeProbe p;
    p.desktop->trusted = false;
    p.run({"--probe-left"});
    EXPECT_TRUE(p.errHas("[focusprobe] AXIsProcessTrusted: false\n"));
    FakeProbe q;
    q.run({"--read-field"});
    EXPECT_TRUE(q.errHas("[focusprobe] AXIsProcessTrusted: true\n"));
}

TEST(FocusprobeCommandLine, BundleIdentifierResolvesCaseInsensitivelyToTheFirstLiveApplication) {
    FakeProbe p;
    p.desktop->addApp(40, "com.example.app", "Gone");
    p.desktop->terminate(40);
    addEditor(*p.desktop, 41, "com.example.app", "hello world", {6, 5});
    EXPECT_EQ(p.run({"com.example.App"}), 0);
    EXPECT_EQ(p.out, "world");
    EXPECT_TRUE(p.errHas("Bundle ID argument: com.example.App\n"));
    EXPECT_TRUE(p.errHas("Resolved -> PID 41 (Editor)\n"));
    EXPECT_TRUE(p.errHas("Got text via strategy 1\n"));
}

TEST(FocusprobeCommandLine, UnresolvedBundleIdentifierAnswersPerMode) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"com.missing"}, 1, ""},
        {{"--probe-left", "com.missing"}, 1, ""},
        {{"--read-field", "com.missing"}, 0,
         R"({"ok":false,"value":"","role":null,"caretLocation":null,"selectionLength":null,"reason":"target-missing"})" "\n"},
        {{"--browser-url", "com.missing"}, 0, R"({"url":null,"bundleId":"com.missing","app":null})" "\n"},
        {{"--screen-words", "com.missing"}, 0,
         R"({"ok":false,"text":"","title":"","truncated":false,"timedOut":false,"visited":0,"elapsedMs":0,"reason":"target-missing"})" "\n"},
        {{"--unlock-accessibility", "com.missing"}, 0, ""},
    };
    for (const auto& c : cases) {
        FakeProbe p;
        addEditor(*p.desktop, 41, "com.example.app", "hello", {0, 0});
        EXPECT_EQ(p.run(c.args), c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.out, c.out) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(p.errHas("No running app found for bundle ID: com.missing\n"));
    }
}

TEST(FocusprobeCommandLine, CursorContextForMissingTargetStillAnswers) {
    FakeProbe p;
    EXPECT_EQ(p.run({"--cursor-context", "com.missing"}), 0);
    EXPECT_EQ(p.out.back(), '}');  // no line feed after this object
    const auto j = p.json();
    EXPECT_FALSE(j["supported"]);
    EXPECT_TRUE(j["focus"]["targetMissing"]);
    EXPECT_TRUE(j["focus"]["trusted"]);
    EXPECT_TRUE(j["right"].is_null());
}

TEST(FocusprobeCommandLine, WithoutPermissionModesAnswerAsNotTrusted) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--meeting-probe", "12"}, 0, R"({"trusted":false,"apps":[]})" "\n"},
        {{"--watch-browser-url", "com.example.browser"}, 2, ""},
        {{"--browser-url", "com.example.browser"}, 0, R"({"url":null,"bundleId":"com.example.browser","app":null})" "\n"},
        {{"--browser-url"}, 0, R"({"url":null,"bundleId":null,"app":null})" "\n"},
        {{"--read-field"}, 0,
         R"({"ok":false,"value":"","role":null,"caretLocation":null,"selectionLength":null,"reason":"not-trusted"})" "\n"},
        {{"--screen-words"}, 0,
         R"({"ok":false,"text":"","title":"","truncated":false,"timedOut":false,"visited":0,"elapsedMs":0,"reason":"not-trusted"})" "\n"},
        {{"--unlock-accessibility"}, 0, ""},
    };
    for (const auto& c : cases) {
        FakeProbe p;
        p.desktop->trusted = false;
        addEditor(*p.desktop, 41, "com.example.browser", "hello", {0, 0});
        p.desktop->setFrontmost(41);
        EXPECT_EQ(p.run(c.args), c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.out, c.out) << ::testing::PrintToString(c.args);
    }
    FakeProbe w;
    w.desktop->trusted = false;
    w.run({"--watch-browser-url"});
    EXPECT_TRUE(w.errHas("[focusprobe] Accessibility permission missing \xE2\x80\x94 cannot watch browser URLs\n"));
    FakeProbe u;
    u.desktop->trusted = false;
    u.run({"--unlock-accessibility"});
    EXPECT_TRUE(u.errHas("unlock: not trusted, nothing to warm\n"));
}

TEST(FocusprobeCommandLine, CursorContextWithoutPermissionReportsSupportedFalse) {
    FakeProbe p;
    p.desktop->trusted = false;
    EXPECT_EQ(p.run({"--cursor-context"}), 0);
    const auto j = p.json();
    EXPECT_FALSE(j["supported"]);
    EXPECT_FALSE(j["focus"]["trusted"]);
    EXPECT_TRUE(j["focus"]["targetMissing"]);
}

TEST(FocusprobeCommandLine, UnlockSwitchesTheTreeOnForTheTargetOrFrontmostApplication) {
    FakeProbe p;
    auto a = addEditor(*p.desktop, 41, "com.example.chromish", "x", {0, 0});
    auto b = addEditor(*p.desktop, 42, "com.example.other", "x", {0, 0});
    b.app->settable = {"AXManualAccessibility", "AXEnhancedUserInterface"};
    p.desktop->setFrontmost(42);
    EXPECT_EQ(p.run({"--unlock-accessibility"}), 0);
    EXPECT_TRUE(a.app->writes.empty());
    ASSERT_EQ(b.app->writes.size(), 2u);
    EXPECT_EQ(b.app->writes[0].first, "AXManualAccessibility");
    EXPECT_EQ(b.app->writes[1].first, "AXEnhancedUserInterface");
    EXPECT_TRUE(std::get<bool>(b.app->writes[1].second));
    EXPECT_TRUE(p.errHas("unlock: set AXManualAccessibility + AXEnhancedUserInterface on pid 42\n"));
    EXPECT_EQ(p.out, "");

    FakeProbe q;
    auto c = addEditor(*q.desktop, 43, "com.example.chromish", "x", {0, 0});
    EXPECT_EQ(q.run({"--unlock-accessibility", "COM.example.chromish"}), 0);
    EXPECT_EQ(c.app->writes.size(), 2u);
    // An application where the switch cannot be set: said so, never that it was set.
    EXPECT_TRUE(q.errHas("unlock: unsupported, AXManualAccessibility + AXEnhancedUserInterface cannot be set on pid 43\n"));
    EXPECT_FALSE(q.errHas("unlock: set"));
    EXPECT_EQ(q.out, "");
}

TEST(FocusprobeCommandLine, JsonWritesObjectAndLineFeedSeparatelyAndEscapesSlashes) {
    FakeProbe p;
    auto app = p.desktop->addApp(50, "com.example.browser", "Browser");
    auto win = app->add(ax::FakeNode::make("AXWindow"));
    win->add(ax::FakeNode::make("AXWebArea"))->set("AXURL", ax::AXURL{"https://example.com/a/b"});
    app->set("AXFocusedWindow", win->element());
    p.desktop->setFrontmost(50);
    EXPECT_EQ(p.run({"--browser-url"}), 0);
    ASSERT_EQ(p.writes.size(), 2u);
    EXPECT_EQ(p.writes[0], R"({"url":"https:\/\/example.com\/a\/b","bundleId":"com.example.browser","app":"Browser"})");
    EXPECT_EQ(p.writes[1], "\n");
}

}  // namespace
}  // namespace focusprobe::testing
