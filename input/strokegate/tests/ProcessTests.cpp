// strokegate run as the host runs it, with the scripted tap double feeding it events.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "injected_event_tag.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "testsupport/ScriptedTap.hpp"

using namespace tavro::testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class Strokegate {
public:
    // A verdict wait other than 30 ms where the test's answers must always arrive in time.
    explicit Strokegate(std::optional<std::string> mirrorEnv = std::nullopt,
                        std::optional<int> timeoutMs = std::nullopt)
        : driver(binPath("strokegate"), options(tap.path(), mirrorEnv, timeoutMs)) {
        if (!tap.accept()) throw std::runtime_error("strokegate did not connect: " + driver.stderrText());
        enabled = tap.readLine();
    }
    // The host would terminate it; losing the tap's connection ends it as well.
    ~Strokegate() {
        tap.hangUp();
        driver.wait(5s);
    }

    static ProcessOptions options(const std::string& socket, const std::optional<std::string>& mirrorEnv,
                                  std::optional<int> timeoutMs) {
        ProcessOptions o;
        if (timeoutMs) o.env["TAVRO_STROKEGATE_TEST_TIMEOUT_MS"] = std::to_string(*timeoutMs);
        o.env["TAVRO_EVENT_TAP_TEST_SOCKET"] = socket;
        o.env["TAVRO_MIRROR_KEYDOWN_FLAGS"] = mirrorEnv;
        return o;
    }

    // Sends an event and reads the report it causes.
    std::optional<std::string> event(const std::string& line) {
        if (!tap.send(line)) return std::nullopt;
        return driver.readLine(5s);
    }
    // Reads one report, checks it (without its id) and answers it with the verdict; returns the id.
    std::string expectAndAnswer(const std::string& withoutId, const std::string& verdict = "0") {
        auto line = driver.readLine(5s);
        if (!line) return "(no line)";
        const auto comma = line->rfind(',');
        EXPECT_EQ(line->substr(0, comma), withoutId);
        const std::string id = line->substr(comma + 1);
        driver.writeLine(verdict + "," + id);
        return id;
    }
    std::string outcome() { return tap.readLine(5s).value_or("(none)"); }

    ScriptedTap tap;
    ProcessDriver driver;
    std::optional<std::string> enabled;
};

std::string tagged(std::uint32_t sequence) {
    return std::to_string(static_cast<std::uint64_t>(input::injectedUserData(sequence)));
}

}  // namespace

constexpr int kPatient = 20000;  // ms

TEST(StrokegateProcess, ReportsEventsWithRisingIdsAndSwallowsOnOne) {
    Strokegate s(std::nullopt, kPatient);
    EXPECT_EQ(s.enabled, "enabled 1");
    EXPECT_EQ(s.event("10 key=49 flags=0x100"), "KEYBOARD,DOWN,49,0.0,0.0,1");
    s.driver.writeLine("1,1");
    EXPECT_EQ(s.outcome(), "drop");
    EXPECT_EQ(s.event("11 key=49 flags=0x100"), "KEYBOARD,UP,49,0.0,0.0,2");
    s.driver.writeLine("0,2");
    EXPECT_EQ(s.outcome(), "pass 11 49 0x100");
    EXPECT_EQ(s.event("3 button=1 x=812.5 y=401"), "MOUSE,DOWN,1,812.5,401.0,3");
    s.driver.writeLine("1,3");
    EXPECT_EQ(s.outcome(), "drop");
    EXPECT_EQ(s.event("26 button=2 x=-4 y=0.25"), "MOUSE,UP,2,-4.0,0.25,4");
    s.driver.writeLine("1,+4");
    EXPECT_EQ(s.outcome(), "drop");
    EXPECT_EQ(s.event("1 x=10 y=20"), "MOUSE,DOWN,0,10.0,20.0,5");
    s.driver.writeLine("1,5,more,fields");
    EXPECT_EQ(s.outcome(), "drop");
}

TEST(StrokegateProcess, OnlyTheExactVerdictOneSwallows) {
    Strokegate s(std::nullopt, kPatient);
    std::int64_t id = 0;
    for (const char* verdict : {"0", "yes", "1 ", "", "11", "true"}) {
        ASSERT_TRUE(s.event("10 key=0"));
        ++id;
        s.driver.writeLine(std::string(verdict) + "," + std::to_string(id));
        EXPECT_EQ(s.outcome(), "pass 10 0 0x0") << '"' << verdict << '"';
    }
}

TEST(StrokegateProcess, UnansweredAndUnreadableAnswersPassAfterTheTimeout) {
    Strokegate s;
    // No answer, an id followed by a blank, no comma, an id never issued, id 0, a negative id: each
    // event passes at its deadline.
    const std::function<std::optional<std::string>(std::int64_t)> answers[] = {
        [](std::int64_t) { return std::nullopt; },
        [](std::int64_t id) { return "1," + std::to_string(id) + " "; },
        [](std::int64_t) { return "1"; },
        [](std::int64_t id) { return "1," + std::to_string(id + 50); },
        [](std::int64_t) { return "1,0"; },
        [](std::int64_t id) { return "1,-" + std::to_string(id); },
    };
    std::int64_t id = 0;
    for (const auto& answer : answers) {
        const auto sent = Clock::now();
        ASSERT_TRUE(s.event("10 key=1"));
        const auto text = answer(++id);
        if (text) s.driver.writeLine(*text);
        EXPECT_EQ(s.outcome(), "pass 10 1 0x0") << text.value_or("(none)");
        EXPECT_GE(Clock::now() - sent, 30ms) << text.value_or("(none)");
    }
}

TEST(StrokegateProcess, LateAndRepeatedAnswersDoNotReleaseTheNextEvent) {
    Strokegate s(std::nullopt, 500);
    ASSERT_EQ(s.event("10 key=2"), "KEYBOARD,DOWN,2,0.0,0.0,1");
    EXPECT_EQ(s.outcome(), "pass 10 2 0x0");  // timed out
    s.driver.writeLine("1,1");                // late
    ASSERT_EQ(s.event("10 key=2"), "KEYBOARD,DOWN,2,0.0,0.0,2");
    s.driver.writeLine("0,2");
    EXPECT_EQ(s.outcome(), "pass 10 2 0x0");
    s.driver.writeLine("1,2");  // a repeat, right after the first answer
    auto sent = Clock::now();
    ASSERT_EQ(s.event("10 key=2"), "KEYBOARD,DOWN,2,0.0,0.0,3");
    EXPECT_EQ(s.outcome(), "pass 10 2 0x0");
    EXPECT_GE(Clock::now() - sent, 500ms);
    // The next answer for the waiting event still counts.
    ASSERT_EQ(s.event("10 key=2"), "KEYBOARD,DOWN,2,0.0,0.0,4");
    s.driver.writeLine("1,4");
    EXPECT_EQ(s.outcome(), "drop");
}

TEST(StrokegateProcess, AfterTheEndOfInputEveryEventIsReportedAndPasses) {
    Strokegate s;
    s.driver.closeStdin();
    for (int id = 1; id <= 3; ++id) {
        const auto sent = Clock::now();
        EXPECT_EQ(s.event("2 x=1 y=2"), "MOUSE,UP,0,1.0,2.0," + std::to_string(id));
        EXPECT_EQ(s.outcome(), "pass 2 0 0x0");
        EXPECT_GE(Clock::now() - sent, 30ms);
    }
    EXPECT_TRUE(s.driver.running());
}

TEST(StrokegateProcess, TaggedTypingPassesUnreportedAndThePastesCommandVIsReported) {
    Strokegate s;
    for (std::uint32_t seq : {0u, 1u, 0xFFFFFFu}) {
        ASSERT_TRUE(s.tap.send("10 key=0 pid=4321 data=" + tagged(seq)));
        EXPECT_EQ(s.outcome(), "pass 10 0 0x0");
        ASSERT_TRUE(s.tap.send("11 key=0 pid=4321 data=" + tagged(seq)));
        EXPECT_EQ(s.outcome(), "pass 11 0 0x0");
    }
    // Someone else's data in the upper bits: reported (and the ids were not used by the tagged ones).
    EXPECT_EQ(s.event("10 key=0 pid=4321 data=" + std::to_string(input::kInjectedTagBase ^ (1ull << 40))),
              "KEYBOARD,DOWN,0,0.0,0.0,1");
    s.driver.writeLine("0,1");
    EXPECT_EQ(s.outcome(), "pass 10 0 0x0");
    // keysmith's paste: Command-V with no user data, reported; the host lets it through.
    EXPECT_EQ(s.event("10 key=9 flags=0x100000 pid=4321"), "KEYBOARD,DOWN,9,0.0,0.0,2");
    s.driver.writeLine("0,2");
    EXPECT_EQ(s.outcome(), "pass 10 9 0x100000");
    EXPECT_EQ(s.driver.readLine(100ms), std::nullopt);  // nothing else was reported
}

TEST(StrokegateProcess, MirrorsUnannouncedModifiersOfKeyDowns) {
    {
        Strokegate s;  // from the keyboard (source pid 0)
        ASSERT_TRUE(s.tap.send("10 key=8 flags=0x100008"));
        s.expectAndAnswer("KEYBOARD,DOWN,55,0.0,0.0", "1");  // a mirrored report's verdict is ignored
        s.expectAndAnswer("KEYBOARD,DOWN,8,0.0,0.0");
        EXPECT_EQ(s.outcome(), "pass 10 8 0x100008");
        ASSERT_TRUE(s.tap.send("11 key=8 flags=0x100008"));
        EXPECT_EQ(s.expectAndAnswer("KEYBOARD,UP,8,0.0,0.0"), "3");
        EXPECT_EQ(s.expectAndAnswer("KEYBOARD,UP,55,0.0,0.0"), "4");
        EXPECT_EQ(s.outcome(), "pass 11 8 0x100008");
    }
    {
        Strokegate s;  // posted by another process: not mirrored, one note
        ASSERT_TRUE(s.tap.send("10 key=8 flags=0x100008 pid=4321"));
        EXPECT_EQ(s.expectAndAnswer("KEYBOARD,DOWN,8,0.0,0.0"), "1");
        EXPECT_EQ(s.outcome(), "pass 10 8 0x100008");
        ASSERT_TRUE(s.tap.send("10 key=8 flags=0x100008 pid=4321"));
        EXPECT_EQ(s.expectAndAnswer("KEYBOARD,DOWN,8,0.0,0.0"), "2");
        EXPECT_EQ(s.outcome(), "pass 10 8 0x100008");
        s.driver.closeStdin();
        s.tap.hangUp();
        EXPECT_EQ(s.driver.wait(5s), 1);
        const std::string err = s.driver.stderrText();
        const std::string note = "Unannounced modifier flags on a bare keyDown (cmd) - not mirrored\n";
        EXPECT_EQ(err, note + "Event tap lost: the test tap's connection closed\n");
    }
    for (const char* value : {"1", "0", "yes", "1 "}) {
        Strokegate s(std::string{value});
        ASSERT_TRUE(s.tap.send("10 key=8 flags=0x100010 pid=4321"));
        if (std::string(value) == "1") s.expectAndAnswer("KEYBOARD,DOWN,54,0.0,0.0");
        s.expectAndAnswer("KEYBOARD,DOWN,8,0.0,0.0");
        EXPECT_EQ(s.outcome(), "pass 10 8 0x100010") << value;
    }
}

TEST(StrokegateProcess, ModifierKeysAndMalformedFlags) {
    Strokegate s(std::nullopt, kPatient);
    ASSERT_TRUE(s.tap.send("12 key=0 flags=0x40000"));  // not a modifier key: no line for the event
    s.expectAndAnswer("KEYBOARD,DOWN,59,0.0,0.0", "1");
    EXPECT_EQ(s.outcome(), "pass 12 0 0x40000");
    ASSERT_TRUE(s.tap.send("12 key=0 flags=0x0"));
    s.expectAndAnswer("KEYBOARD,UP,59,0.0,0.0");
    EXPECT_EQ(s.outcome(), "pass 12 0 0x0");
    // A real modifier key is reported and swallowed by its verdict.
    ASSERT_TRUE(s.tap.send("12 key=61 flags=0x80040"));
    s.expectAndAnswer("KEYBOARD,DOWN,61,0.0,0.0", "1");
    EXPECT_EQ(s.outcome(), "drop");
    ASSERT_TRUE(s.tap.send("12 key=61 flags=0x0"));
    s.expectAndAnswer("KEYBOARD,UP,61,0.0,0.0");
    EXPECT_EQ(s.outcome(), "pass 12 61 0x0");
}

TEST(StrokegateProcess, DisabledTapIsReenabledInPlaceAndReleasesSynthetics) {
    Strokegate s(std::nullopt, kPatient);
    ASSERT_TRUE(s.tap.send("12 key=0 flags=0x100000"));
    s.expectAndAnswer("KEYBOARD,DOWN,55,0.0,0.0");
    EXPECT_EQ(s.outcome(), "pass 12 0 0x100000");
    ASSERT_TRUE(s.tap.send("4294967294"));
    EXPECT_EQ(s.outcome(), "enabled 1");
    s.expectAndAnswer("KEYBOARD,UP,55,0.0,0.0");
    EXPECT_EQ(s.outcome(), "drop");
    EXPECT_TRUE(s.driver.waitForStderr("Tap disabled by timeout - re-enabled in place\n", 5s));
    ASSERT_TRUE(s.tap.send("4294967295"));
    EXPECT_EQ(s.outcome(), "enabled 1");
    EXPECT_EQ(s.outcome(), "drop");
    EXPECT_TRUE(s.driver.waitForStderr("Tap disabled by user input - re-enabled in place\n", 5s));
    // Events the tap does not ask for pass untouched and unreported.
    ASSERT_TRUE(s.tap.send("5 x=3 y=4"));
    EXPECT_EQ(s.outcome(), "pass 5 0 0x0");
    EXPECT_EQ(s.driver.readLine(100ms), std::nullopt);
}

TEST(StrokegateProcess, MissingInputDeviceAccessIsReportedAsAMissingPermission) {
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "this machine gives access to /dev/uinput";
    ProcessOptions o;
    o.env["TAVRO_EVENT_TAP_TEST_SOCKET"] = std::nullopt;
    ProcessDriver driver(binPath("strokegate"), o);
    EXPECT_EQ(driver.wait(10s), 1);
    const std::string err = driver.stderrText();
    EXPECT_EQ(err.rfind("Failed to create event tap. This may be because the application this is embedded within "
                        "hasn't received permission. Please go to System Preferences > Security > Accesibility to "
                        "add this application to the trusted applications.\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("/dev/uinput"), std::string::npos) << err;
    EXPECT_EQ(driver.readAll(2s), "");
}

TEST(StrokegateProcess, AnAnswerLineOverOneMebibyteIsDroppedWithOneNote) {
    Strokegate s(std::nullopt, kPatient);
    ASSERT_EQ(s.event("10 key=3"), "KEYBOARD,DOWN,3,0.0,0.0,1");
    // "1,1" with ignored further fields would swallow the event, were the line read.
    ASSERT_TRUE(s.driver.writeLine("1,1," + std::string((1 << 20) + 1, 'x')));
    ASSERT_TRUE(s.driver.waitForStderr("dropped", 5s));
    s.driver.writeLine("0,1");
    EXPECT_EQ(s.outcome(), "pass 10 3 0x0");
    EXPECT_EQ(s.driver.stderrText(), "dropped an input line longer than 1048576 bytes\n");
}

TEST(StrokegateProcess, ALostTapIsReportedAndEndsWithStatusOne) {
    Strokegate s;
    ASSERT_TRUE(s.event("10 key=1"));
    EXPECT_EQ(s.outcome(), "pass 10 1 0x0");
    s.tap.hangUp();  // as when every tapped device goes away
    EXPECT_EQ(s.driver.wait(5s), 1);
    EXPECT_EQ(s.driver.stderrText(), "Event tap lost: the test tap's connection closed\n");
}

namespace {
// The program with its standard input already at its end (/dev/null) or not open at all.
std::unique_ptr<ProcessDriver> withEndedInput(const std::string& program, bool closed, const std::string& socket) {
    ProcessOptions o;
    o.env["TAVRO_EVENT_TAP_TEST_SOCKET"] = socket;
    if (!closed) {
        o.stdinFromDevNull = true;
        return std::make_unique<ProcessDriver>(binPath(program), o);
    }
    o.args = {"-c", "exec \"$0\" <&-", binPath(program)};
    return std::make_unique<ProcessDriver>("/bin/sh", o);
}
}  // namespace

TEST(StrokegateProcess, AFailedTapIsReportedWhateverStandardInputIs) {
    for (bool closed : {false, true}) {
        auto p = withEndedInput("strokegate", closed, "/nonexistent/tap.sock");
        EXPECT_EQ(p->wait(10s), 1) << "closed=" << closed;
        const std::string err = p->stderrText();
        EXPECT_EQ(err.rfind("Failed to create event tap. This may be because", 0), 0u) << closed << ": " << err;
        EXPECT_NE(err.find("cannot connect to test tap socket /nonexistent/tap.sock"), std::string::npos) << err;
        EXPECT_EQ(p->readAll(2s), "");
    }
    // With a working tap and no standard input at all, events are reported and pass at their timeout.
    ScriptedTap tap;
    auto p = withEndedInput("strokegate", true, tap.path());
    ASSERT_TRUE(tap.accept());
    EXPECT_EQ(tap.readLine(), "enabled 1");
    ASSERT_TRUE(tap.send("10 key=4"));
    EXPECT_EQ(p->readLine(5s), "KEYBOARD,DOWN,4,0.0,0.0,1");
    EXPECT_EQ(tap.readLine(), "pass 10 4 0x0");
    tap.hangUp();
    EXPECT_EQ(p->wait(5s), 1);
}
