// focusprobe as the host runs it, against a real GTK window over AT-SPI2, on a private X server
// and a private session bus.
#include "testsupport/DbusSession.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/XvfbServer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
std::string focusprobePath() { return std::string(TAVRO_BIN_DIR) + "/focusprobe"; }
using tavro::testsupport::DbusSession;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::XvfbServer;

struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

class FocusprobeDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = std::make_unique<XvfbServer>();
        bus_ = std::make_unique<DbusSession>();
    }
    static void TearDownTestSuite() {
        bus_.reset();
        xvfb_.reset();
    }

    static std::map<std::string, std::optional<std::string>> desktopEnv() {
        auto env = bus_->environment();
        env["DISPLAY"] = xvfb_->display();
        return env;
    }

    struct App {
        std::unique_ptr<ProcessDriver> driver;
        int pid = 0;
        int helperPid = 0;
    };

    // Starts a window and waits until it is shown and focused.
    static App launch(const std::vector<std::string>& extra) {
        ProcessOptions o;
        o.args = {std::string(TAVRO_SOURCE_DIR) + "/input/focusprobe/tests/fixtures/focus_app.py"};
        for (auto& e : extra) o.args.push_back(e);
        o.env = desktopEnv();
        App a;
        a.driver = std::make_unique<ProcessDriver>("/usr/bin/python3", o);
        auto line = a.driver->readLineContaining("ready", 20000ms);
        EXPECT_TRUE(line) << a.driver->stderrText();
        if (line) {
            std::istringstream in(*line);
            std::string word;
            in >> word >> a.pid >> a.helperPid;
        }
        return a;
    }

    void startApp(const std::vector<std::string>& extra = {}) {
        auto a = launch(extra);
        app_ = std::move(a.driver);
        appPid_ = a.pid;
        helperPid_ = a.helperPid;
        ASSERT_GT(appPid_, 0);
    }

    void TearDown() override { app_.reset(); }  // closing its input ends the window

    static ProbeRun focusprobe(const std::vector<std::string>& args,
                          std::map<std::string, std::optional<std::string>> env = desktopEnv()) {
        ProcessOptions o;
        o.args = args;
        o.env = std::move(env);
        o.stdinFromDevNull = true;
        ProcessDriver p(focusprobePath(), o);
        ProbeRun r;
        r.out = p.readAll(15000ms);
        r.status = p.wait(15000ms).value_or(-1);
        r.err = p.stderrText();
        return r;
    }

    // The accessibility tree of a new window appears a moment after it maps.
    static ProbeRun focusprobeUntil(const std::vector<std::string>& args, const std::function<bool(const ProbeRun&)>& done) {
        ProbeRun r;
        for (int i = 0; i < 100; ++i) {
            r = focusprobe(args);
            if (done(r)) return r;
            std::this_thread::sleep_for(100ms);
        }
        return r;
    }

    static inline std::unique_ptr<XvfbServer> xvfb_;
    static inline std::unique_ptr<DbusSession> bus_;
    std::unique_ptr<ProcessDriver> app_;
    int appPid_ = 0;
    int helperPid_ = 0;
};

TEST_F(FocusprobeDesktop, ReadsSelectionAndCaretContextOfARealEntry) {
    startApp();
    auto r = focusprobeUntil({"--cursor-context", "org.example.editor"}, [](const ProbeRun& r) {
        return r.status == 0 && nlohmann::json::parse(r.out, nullptr, false).value("supported", false);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["left"], "hello ");
    EXPECT_EQ(j["selected"], "brave");
    EXPECT_EQ(j["right"], " world");
    EXPECT_EQ(j["source"], "ax-string-for-range");
    EXPECT_FALSE(j["atStart"]);
    EXPECT_EQ(j["focus"]["role"], "AXTextField");
    EXPECT_EQ(j["focus"]["bundleId"], "org.example.Editor");
    EXPECT_TRUE(j["focus"]["trusted"]);
    EXPECT_TRUE(j["focus"]["valueSettable"]);
    EXPECT_NE(r.err.find("[focusprobe] Resolved -> PID " + std::to_string(appPid_)), std::string::npos);
    // The field's text is the user's own: standard error gives lengths, never a word of it.
    for (const char* word : {"hello", "brave", "world"}) EXPECT_EQ(r.err.find(word), std::string::npos) << r.err;

    // The default mode, through the desktop's focused application.
    auto sel = focusprobe({});
    EXPECT_EQ(sel.status, 0) << sel.err;
    EXPECT_EQ(sel.out, "brave");
    EXPECT_NE(sel.err.find("Using system-wide focused app fallback"), std::string::npos);

    auto left = focusprobe({"--probe-left"});
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.out, " ");

    auto field = focusprobe({"--read-field"});
    EXPECT_EQ(field.status, 0);
    EXPECT_EQ(field.out, R"({"ok":true,"value":"hello brave world","role":"AXTextField","caretLocation":6,"selectionLength":5,"reason":null})" "\n");
}

TEST_F(FocusprobeDesktop, ScreenWordsWatcherAndMeetingProbeSeeTheWindow) {
    startApp({"--text", "caf\xC3\xA9 \xF0\x9F\x98\x80 text", "--select", "0", "0"});
    auto words = focusprobeUntil({"--screen-words", "org.example.Editor"}, [](const ProbeRun& r) {
        return r.out.find("Visible label") != std::string::npos;
    });
    const auto j = nlohmann::json::parse(words.out);
    EXPECT_TRUE(j["ok"]);
    EXPECT_EQ(j["title"], "Notes");
    EXPECT_NE(j["text"].get<std::string>().find("caf\xC3\xA9 \xF0\x9F\x98\x80 text\n"), std::string::npos);
    EXPECT_EQ(j["text"].get<std::string>().find("hunter2"), std::string::npos);

    auto meeting = focusprobe({"--meeting-probe", std::to_string(helperPid_), std::to_string(appPid_)});
    ASSERT_EQ(meeting.status, 0);
    const auto m = nlohmann::json::parse(meeting.out);
    ASSERT_EQ(m["apps"].size(), 1u);  // the helper leads to its application, once
    EXPECT_EQ(m["apps"][0]["micPid"], helperPid_);
    EXPECT_EQ(m["apps"][0]["pid"], appPid_);
    EXPECT_EQ(m["apps"][0]["bundleId"], "org.example.Editor");
    ASSERT_EQ(m["apps"][0]["windows"].size(), 1u);
    EXPECT_EQ(m["apps"][0]["windows"][0]["title"], "Notes");
    EXPECT_TRUE(m["apps"][0]["windows"][0]["url"].is_null());

    // The watcher writes its first line at once and keeps running until stopped.
    ProcessOptions o;
    o.args = {"--watch-browser-url", "org.example.*"};
    o.env = desktopEnv();
    ProcessDriver watcher(focusprobePath(), o);
    auto line = watcher.readLine(10000ms);
    ASSERT_TRUE(line) << watcher.stderrText();
    const auto w = nlohmann::json::parse(*line);
    EXPECT_TRUE(w["url"].is_null());
    EXPECT_EQ(w["bundleId"], "org.example.Editor");
    EXPECT_TRUE(watcher.running());
    watcher.signal(SIGTERM);
    EXPECT_EQ(watcher.wait(5000ms), std::optional<int>(128 + SIGTERM));
}

TEST_F(FocusprobeDesktop, OffsetsAreUtf16UnitsOutsideTheBasicPlane) {
    // The toolkit counts characters (the emoji is one); the answers count UTF-16 units (it is two).
    startApp({"--text", "\xF0\x9F\x98\x80 hello world", "--select", "2", "7"});
    auto field = focusprobeUntil({"--read-field", "org.example.Editor"}, [](const ProbeRun& r) {
        return r.out.find("\"ok\":true") != std::string::npos;
    });
    EXPECT_EQ(field.out, "{\"ok\":true,\"value\":\"\xF0\x9F\x98\x80 hello world\",\"role\":\"AXTextField\","
                         "\"caretLocation\":3,\"selectionLength\":5,\"reason\":null}\n");
    auto ctx = focusprobe({"--cursor-context", "org.example.Editor"});
    const auto j = nlohmann::json::parse(ctx.out);
    EXPECT_EQ(j["left"], "\xF0\x9F\x98\x80 ");
    EXPECT_EQ(j["selected"], "hello");
    EXPECT_EQ(j["right"], " world");
}

TEST_F(FocusprobeDesktop, PasswordFieldIsNeverRead) {
    startApp({"--focus-password", "--secret", "hunter2"});
    auto field = focusprobeUntil({"--read-field", "org.example.Editor"}, [](const ProbeRun& r) {
        return r.out.find("\"ok\":true") != std::string::npos;
    });
    EXPECT_EQ(field.out, R"({"ok":true,"value":"","role":"AXTextField","caretLocation":null,"selectionLength":null,"reason":null})" "\n");
    auto ctx = focusprobe({"--cursor-context", "org.example.Editor"});
    EXPECT_EQ(ctx.out.find("hunter"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(ctx.out)["focus"]["subrole"], "AXSecureTextField");
    auto sel = focusprobe({"org.example.Editor"});
    EXPECT_EQ(sel.status, 1);
    EXPECT_EQ(sel.out, "");
}

TEST_F(FocusprobeDesktop, TheAccessibilitySwitchIsReportedUnsupported) {
    // A focused password field gives no caret, so the probe reaches for the switch, which AT-SPI lacks.
    startApp({"--focus-password"});
    auto ctx = focusprobeUntil({"--cursor-context", "org.example.Editor"}, [](const ProbeRun& r) {
        return r.status == 0 && nlohmann::json::parse(r.out, nullptr, false)["focus"].value("found", false);
    });
    ASSERT_EQ(ctx.status, 0) << ctx.err;
    const auto j = nlohmann::json::parse(ctx.out);
    EXPECT_FALSE(j["focus"]["unlocked"]);
    EXPECT_EQ(j["focus"]["unlock"], "unsupported");
    EXPECT_EQ(j["source"].get<std::string>().find("unlocked"), std::string::npos);
    EXPECT_NE(ctx.err.find("[focusprobe] unlock: unsupported"), std::string::npos) << ctx.err;
    EXPECT_EQ(ctx.err.find("unlock: set"), std::string::npos) << ctx.err;

    auto unlock = focusprobe({"--unlock-accessibility", "org.example.Editor"});
    EXPECT_EQ(unlock.status, 0);
    EXPECT_EQ(unlock.out, "");
    EXPECT_NE(unlock.err.find("[focusprobe] unlock: unsupported, AXManualAccessibility + AXEnhancedUserInterface "
                              "cannot be set on pid " + std::to_string(appPid_)),
              std::string::npos)
        << unlock.err;
    EXPECT_EQ(unlock.err.find("unlock: set"), std::string::npos) << unlock.err;
}

TEST_F(FocusprobeDesktop, WatcherFollowsTheActiveWindow) {
    auto editor = launch({});
    auto viewer = launch({"--app-id", "org.other.Viewer"});
    ASSERT_TRUE(editor.driver && viewer.driver);
    auto activate = [](App& a) {
        ASSERT_TRUE(a.driver->writeLine("activate"));
        ASSERT_TRUE(a.driver->readLineContaining("activated", 5000ms));
    };
    activate(editor);

    ProcessOptions o;
    o.args = {"--watch-browser-url", "org.example.*"};
    o.env = desktopEnv();
    ProcessDriver watcher(focusprobePath(), o);
    auto bundleOf = [&]() -> std::string {
        auto line = watcher.readLine(10000ms);
        if (!line) return "<no line>";
        const auto j = nlohmann::json::parse(*line);
        EXPECT_TRUE(j["url"].is_null());
        return j["bundleId"].is_null() ? "null" : j["bundleId"].get<std::string>();
    };
    EXPECT_EQ(bundleOf(), "org.example.Editor");
    activate(viewer);
    EXPECT_EQ(bundleOf(), "org.other.Viewer");  // not watched: its identifier with no address
    activate(editor);
    EXPECT_EQ(bundleOf(), "org.example.Editor");
    watcher.signal(SIGTERM);
    EXPECT_EQ(watcher.wait(5000ms), std::optional<int>(128 + SIGTERM));
}

TEST(FocusprobeWithoutDesktop, MissingAccessibilityBusIsNotTrusted) {
    tavro::testsupport::TempDir dir;
    const std::map<std::string, std::optional<std::string>> env = {
        {"DISPLAY", std::nullopt},
        {"AT_SPI_BUS_ADDRESS", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")},
    };
    auto run = [&](const std::vector<std::string>& args) {
        ProcessOptions o;
        o.args = args;
        o.env = env;
        o.stdinFromDevNull = true;
        ProcessDriver p(focusprobePath(), o);
        ProbeRun r;
        r.out = p.readAll(15000ms);
        r.status = p.wait(15000ms).value_or(-1);
        r.err = p.stderrText();
        return r;
    };
    auto watch = run({"--watch-browser-url"});
    EXPECT_EQ(watch.status, 2);
    EXPECT_EQ(watch.out, "");
    EXPECT_EQ(watch.err, "[focusprobe] AXIsProcessTrusted: false\n"
                         "[focusprobe] Accessibility permission missing \xE2\x80\x94 cannot watch browser URLs\n");
    auto ctx = run({"--cursor-context"});
    EXPECT_EQ(ctx.status, 0);
    const auto j = nlohmann::json::parse(ctx.out);
    EXPECT_FALSE(j["supported"]);
    EXPECT_FALSE(j["focus"]["trusted"]);
    auto sel = run({});
    EXPECT_EQ(sel.status, 1);
    EXPECT_EQ(run({"--meeting-probe", "1"}).out, "{\"trusted\":false,\"apps\":[]}\n");
}

}  // namespace
