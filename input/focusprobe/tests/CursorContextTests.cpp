#include "FakeProbe.hpp"

#include "cursor_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace focusprobe::testing {
namespace {

std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

TEST(FocusprobeCaretContext, WindowsAroundTheCaretAndSelection) {
    struct Case {
        std::string name;
        int length;
        ax::AXRange selection;
        std::string left, right, selected;
        bool atStart;
    };
    const std::string t = digits(200);
    const std::vector<Case> cases = {
        // 64 units before 100 are 36..99; the right text starts after the 5-unit selection.
        {"offset 100, 5 selected", 200, {100, 5}, t.substr(36, 64), t.substr(105, 32), t.substr(100, 5), false},
        {"caret at 0", 200, {0, 0}, "", t.substr(0, 32), "", true},
        {"near the start", 200, {10, 0}, t.substr(0, 10), t.substr(10, 32), "", false},
        {"near the end", 200, {190, 4}, t.substr(126, 64), t.substr(194, 6), t.substr(190, 4), false},
        {"at the end", 200, {200, 0}, t.substr(136, 64), "", "", false},
        {"negative length clamps", 200, {50, -3}, t.substr(0, 50), t.substr(50, 32), "", false},
    };
    for (const auto& c : cases) {
        FakeProbe p;
        auto e = addEditor(*p.desktop, 7, "com.example.ed", t.substr(0, static_cast<std::size_t>(c.length)), c.selection);
        auto ctx = contextAroundCursor(p.env, e.field->element());
        ASSERT_TRUE(ctx) << c.name;
        EXPECT_EQ(ctx->left, c.left) << c.name;
        ASSERT_TRUE(ctx->right) << c.name;
        EXPECT_EQ(*ctx->right, c.right) << c.name;
        EXPECT_EQ(ctx->selected, c.selected) << c.name;
        EXPECT_EQ(ctx->atStart, c.atStart) << c.name;
        EXPECT_EQ(ctx->source, "ax-string-for-range") << c.name;
    }
}

TEST(FocusprobeCaretContext, ShrinkingReadHalvesDownToOne) {
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", "abcdefghij", {4, 0});
    e.field->attributes.erase("AXNumberOfCharacters");
    auto ctx = contextAroundCursor(p.env, e.field->element());
    ASSERT_TRUE(ctx);
    std::vector<std::int64_t> lengths;
    for (auto& r : e.field->rangeRequests) lengths.push_back(std::get<ax::AXRange>(r).length);
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{4, 32, 16, 8, 4}));
    EXPECT_EQ(ctx->right, std::optional<std::string>("efgh"));

    // Every length failing: six tries, then none.
    FakeProbe q;
    auto f = addEditor(*q.desktop, 7, "com.example.ed", "abcd", {0, 0});
    f.field->attributes.erase("AXNumberOfCharacters");
    f.field->fail("AXStringForRange");
    auto ctx2 = contextAroundCursor(q.env, f.field->element());
    ASSERT_TRUE(ctx2);
    EXPECT_FALSE(ctx2->right);
    lengths.clear();
    for (auto& r : f.field->rangeRequests) lengths.push_back(std::get<ax::AXRange>(r).length);
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{32, 16, 8, 4, 2, 1}));
}

TEST(FocusprobeCaretContext, FailedRangeReadFallsBackToTheValueSlice) {
    const std::string t = digits(120);
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", t, {100, 5});
    e.field->fail("AXStringForRange");
    auto ctx = contextAroundCursor(p.env, e.field->element());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->source, "ax-value-slice");
    EXPECT_EQ(ctx->left, t.substr(36, 64));
    EXPECT_EQ(ctx->right, std::optional<std::string>(t.substr(105, 15)));

    // A caret beyond the value's end gives no context.
    FakeProbe q;
    auto f = addEditor(*q.desktop, 7, "com.example.ed", "short", {40, 0});
    f.field->fail("AXStringForRange");
    EXPECT_FALSE(contextAroundCursor(q.env, f.field->element()));
    EXPECT_TRUE(q.errHas("context: caret 40 beyond AXValue length 5\n"));

    // Neither a range read nor a value.
    FakeProbe r;
    auto g = addEditor(*r.desktop, 7, "com.example.ed", "short", {3, 0});
    g.field->fail("AXStringForRange");
    g.field->attributes.erase("AXValue");
    EXPECT_FALSE(contextAroundCursor(r.env, g.field->element()));
    EXPECT_TRUE(r.errHas("context: AXStringForRange failed and no AXValue\n"));
}

TEST(FocusprobeCaretContext, SlicesCountUtf16UnitsAndRepairSplitPairs) {
    // "a😀b": the emoji is two UTF-16 units (1 and 2); a caret at 2 splits it.
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", "a\xF0\x9F\x98\x80" "b", {2, 0});
    e.field->fail("AXStringForRange");
    auto ctx = contextAroundCursor(p.env, e.field->element());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->left, "a\xEF\xBF\xBD");   // high surrogate alone -> U+FFFD
    EXPECT_EQ(ctx->right, std::optional<std::string>("\xEF\xBF\xBD" "b"));
}

TEST(FocusprobeCaretContext, TextMarkersGiveTheLineAroundTheCaret) {
    FakeProbe p;
    auto app = p.desktop->addApp(9, "com.example.browser", "Browser");
    auto field = app->add(ax::FakeNode::markerField("first line\nsecond line here\nthird", 18));
    auto ctx = contextViaTextMarkers(p.env, field->element());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->source, "ax-text-markers");
    EXPECT_EQ(ctx->left, "second ");
    EXPECT_EQ(ctx->right, std::optional<std::string>("line here"));
    EXPECT_FALSE(ctx->atStart);
    EXPECT_TRUE(p.errHas("context: via text markers, offset=7 line=16 chars\n"));

    auto atLine = app->add(ax::FakeNode::markerField("first line\nsecond", 11));
    auto ctx2 = contextViaTextMarkers(p.env, atLine->element());
    ASSERT_TRUE(ctx2);
    EXPECT_TRUE(ctx2->atStart);  // the start of each line counts as the start
    EXPECT_EQ(ctx2->left, "");
    EXPECT_EQ(ctx2->right, std::optional<std::string>("second"));
}

// The text around the caret is the user's own: every way of reading it tells standard error its
// lengths and offsets, never a word of it.
TEST(FocusprobeCaretContext, DiagnosticsGiveLengthsAndNeverTheFieldsText) {
    const std::string text = "dear Dr. Quimby, my diagnosis is private. Regards";
    const std::vector<std::string> words{"dear", "Quimby", "diagnosis", "private", "Regards"};
    struct Case {
        std::string name;
        std::function<void(FakeProbe&)> build;
    };
    const std::vector<Case> cases{
        {"range reads", [&](FakeProbe& p) { addEditor(*p.desktop, 7, "com.example.ed", text, {20, 9}); }},
        {"value slice", [&](FakeProbe& p) {
             addEditor(*p.desktop, 7, "com.example.ed", text, {20, 9}).field->fail("AXStringForRange");
         }},
        {"text markers", [&](FakeProbe& p) {
             auto app = p.desktop->addApp(7, "com.example.ed", "Browser");
             auto win = app->add(ax::FakeNode::make("AXWindow"));
             p.desktop->focus(7, win->add(ax::FakeNode::markerField("first line\n" + text, 30)));
         }},
    };
    for (const auto& c : cases) {
        FakeProbe p;
        c.build(p);
        EXPECT_EQ(p.run({"--cursor-context", "com.example.ed"}), 0) << c.name;
        ASSERT_TRUE(p.json()["supported"]) << c.name << "\n" << p.err;
        for (const auto& word : words) EXPECT_EQ(p.err.find(word), std::string::npos) << c.name << ": " << word << "\n" << p.err;
        EXPECT_EQ(p.run({"--probe-left", "com.example.ed"}), 0) << c.name;
        for (const auto& word : words) EXPECT_EQ(p.err.find(word), std::string::npos) << c.name << ": " << word << "\n" << p.err;
    }
    FakeProbe p;
    addEditor(*p.desktop, 7, "com.example.ed", text, {20, 9});
    p.run({"--cursor-context", "com.example.ed"});
    EXPECT_TRUE(p.errHas("context: source=ax-string-for-range left=20 right=20 selected=9 (UTF-16 units)\n")) << p.err;
}

TEST(FocusprobeCaretContext, CursorContextPrefersRangesThenMarkers) {
    FakeProbe p;
    auto app = p.desktop->addApp(9, "com.example.browser", "Browser");
    auto win = app->add(ax::FakeNode::make("AXWindow"));
    auto field = win->add(ax::FakeNode::markerField("hello there", 5));
    field->set("AXPlaceholderValue", std::string("Search"));
    field->settable = {"AXSelectedTextRange"};
    p.desktop->focus(9, field);
    EXPECT_EQ(p.run({"--cursor-context", "com.example.browser"}), 0);
    const auto j = p.json();
    EXPECT_TRUE(j["supported"]);
    EXPECT_EQ(j["source"], "ax-text-markers");
    EXPECT_EQ(j["left"], "hello");
    EXPECT_EQ(j["right"], " there");
    EXPECT_EQ(j["focus"]["role"], "AXTextArea");
    EXPECT_EQ(j["focus"]["placeholder"], "Search");
    EXPECT_TRUE(j["focus"]["selRangeSettable"]);
    EXPECT_FALSE(j["focus"]["valueSettable"]);
    EXPECT_EQ(j["focus"]["bundleId"], "com.example.browser");
    EXPECT_FALSE(j["focus"]["unlocked"]);
    EXPECT_TRUE(p.errHas("context: no AXSelectedTextRange\n"));
}

TEST(FocusprobeCaretContext, TreeBuiltOnlyAfterUnlockIsFoundWithinTheSettleTime) {
    FakeProbe p;
    auto app = p.desktop->addApp(11, "com.example.chromish", "Chromish");
    app->settable = {"AXManualAccessibility"};  // the switch works here
    auto win = app->add(ax::FakeNode::make("AXWindow"));
    auto field = win->add(ax::FakeNode::textField("typed text", {5, 0}));
    // The focused element appears on the third look after the switch is set.
    int looksAfterUnlock = -1;
    app->onSet = [&](const std::string& attr, const ax::AXValue&) {
        if (attr == "AXManualAccessibility") looksAfterUnlock = 0;
    };
    std::weak_ptr<ax::FakeNode> weakField = field;
    app->dynamic = [&, weakField](const std::string& attr, ax::AXValue& out) -> std::optional<ax::AXError> {
        if (attr != "AXFocusedUIElement") return std::nullopt;
        if (looksAfterUnlock < 0 || ++looksAfterUnlock < 3) return ax::AXError::noValue;
        out = weakField.lock()->element();
        return ax::AXError::success;
    };
    EXPECT_EQ(p.run({"--cursor-context", "com.example.chromish"}), 0);
    const auto j = p.json();
    EXPECT_TRUE(j["supported"]);
    EXPECT_EQ(j["source"], "ax-string-for-range+unlocked");
    EXPECT_EQ(j["left"], "typed");
    EXPECT_TRUE(j["focus"]["unlocked"]);
    EXPECT_TRUE(j["focus"]["found"]);
    EXPECT_EQ(p.sleeps, 2);
}

TEST(FocusprobeCaretContext, NoFocusWithinTheSettleTimeGivesUpAfterSixPolls) {
    FakeProbe p;
    auto app = p.desktop->addApp(11, "com.example.chromish", "Chromish");
    app->settable = {"AXManualAccessibility"};  // the switch works here
    app->add(ax::FakeNode::make("AXWindow"));
    const auto before = p.clock;
    EXPECT_EQ(p.run({"--cursor-context", "com.example.chromish"}), 0);
    const auto j = p.json();
    EXPECT_FALSE(j["supported"]);
    EXPECT_FALSE(j["focus"]["found"]);
    EXPECT_TRUE(j["focus"]["unlocked"]);
    EXPECT_TRUE(j["right"].is_null());
    EXPECT_EQ(p.sleeps, 6);  // 25 ms steps until 0.15 s have passed
    EXPECT_EQ(p.clock - before, std::chrono::microseconds(150000));
    EXPECT_TRUE(p.errHas("context: no focused element within 0.15s of unlock\n"));
}

TEST(FocusprobeCaretContext, FocusedElementWithoutCaretAfterUnlock) {
    FakeProbe p;
    auto app = p.desktop->addApp(11, "com.example.app", "App");
    app->settable = {"AXManualAccessibility"};
    auto win = app->add(ax::FakeNode::make("AXWindow"));
    auto button = win->add(ax::FakeNode::make("AXButton"));
    p.desktop->focus(11, button);
    EXPECT_EQ(p.run({"--cursor-context", "com.example.app"}), 0);
    const auto j = p.json();
    EXPECT_FALSE(j["supported"]);
    EXPECT_TRUE(j["focus"]["found"]);
    EXPECT_EQ(j["focus"]["role"], "AXButton");
    EXPECT_TRUE(j["focus"]["unlocked"]);
    EXPECT_EQ(p.sleeps, 0);
    EXPECT_TRUE(p.errHas("context: focused element exposes no caret after unlock\n"));
}

TEST(FocusprobeCaretContext, UnserializableContextExitsTwoWithNothingWritten) {
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", "abc", {1, 1});
    e.field->set("AXSelectedText", std::string("\xFF\xFE"));
    EXPECT_EQ(p.run({"--cursor-context", "com.example.ed"}), 2);
    EXPECT_EQ(p.out, "");
}

TEST(FocusprobeCaretContext, ProbeLeftPrintsTheLastGrapheme) {
    struct Case {
        std::string text;
        ax::AXRange sel;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"hello", {5, 0}, 0, "o"},
        {"hello", {0, 0}, 0, ""},
        {"thumbs \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {11, 0}, 0, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},  // emoji + skin tone
        {"cafe\xCC\x81!", {5, 0}, 0, "e\xCC\x81"},  // e + combining acute
    };
    for (const auto& c : cases) {
        FakeProbe p;
        addEditor(*p.desktop, 7, "com.example.ed", c.text, c.sel);
        EXPECT_EQ(p.run({"--probe-left"}), c.status) << c.text;
        EXPECT_EQ(p.out, c.out) << c.text;
        EXPECT_EQ(p.writes.size(), c.out.empty() ? 0u : 1u);
    }
    FakeProbe none;
    none.desktop->addApp(7, "com.example.ed", "Ed")->add(ax::FakeNode::make("AXWindow"));
    none.desktop->systemWideNode->set("AXFocusedApplication", none.desktop->appNode(7)->element());
    EXPECT_EQ(none.run({"--probe-left"}), 1);
    EXPECT_TRUE(none.errHas("Using system-wide focused app fallback\n"));
}

TEST(FocusprobeSelection, StrategiesAreTriedInOrder) {
    // 1: the application's focused element has the selection.
    {
        FakeProbe p;
        addEditor(*p.desktop, 7, "com.example.ed", "pick this", {5, 4});
        EXPECT_EQ(p.run({"com.example.ed"}), 0);
        EXPECT_EQ(p.out, "this");
        EXPECT_TRUE(p.errHas("Strategy 1 (app focused element): role=AXTextField\n"));
    }
    // 2: the application does not answer; the desktop's focused element belongs to it.
    {
        FakeProbe p;
        auto e = addEditor(*p.desktop, 7, "com.example.ed", "pick this", {0, 4});
        e.app->fail("AXFocusedUIElement");
        EXPECT_EQ(p.run({"com.example.ed"}), 0);
        EXPECT_EQ(p.out, "pick");
        EXPECT_TRUE(p.errHas("Strategy 1 (app focused element): no focused element\n"));
        EXPECT_TRUE(p.errHas("Strategy 2 (system-wide focused): role=AXTextField, pid=7\n"));
        EXPECT_TRUE(p.errHas("Got text via strategy 2\n"));
    }
    // 3: the desktop's focus is elsewhere; the window walk finds it.
    {
        FakeProbe p;
        auto e = addEditor(*p.desktop, 7, "com.example.ed", "pick this", {0, 9});
        addEditor(*p.desktop, 8, "com.example.other", "other", {0, 0});  // takes the desktop focus
        e.app->fail("AXFocusedUIElement");
        auto second = e.app->add(ax::FakeNode::make("AXWindow"));
        e.window->set("AXFocusedUIElement", e.field->element());
        EXPECT_EQ(p.run({"com.example.ed"}), 0);
        EXPECT_EQ(p.out, "pick this");
        EXPECT_TRUE(p.errHas("Strategy 2 (system-wide focused): focused element belongs to PID 8, not target 7\n"));
        EXPECT_TRUE(p.errHas("Strategy 3 (window walk): 2 window(s)\n"));
        EXPECT_TRUE(p.errHas("Strategy 3: window 0 (Notes) focused element role=AXTextField\n"));
        EXPECT_TRUE(p.errHas("Got text via strategy 3\n"));
    }
    // Nothing selected anywhere: exit 1 and no output.
    {
        FakeProbe p;
        addEditor(*p.desktop, 7, "com.example.ed", "nothing", {3, 0});
        EXPECT_EQ(p.run({}), 1);
        EXPECT_EQ(p.out, "");
        EXPECT_TRUE(p.errHas("Fallback (system focus): Editor (PID 7)\n"));
        EXPECT_TRUE(p.errHas("Strategy 3 (window walk): no selection found\n"));
    }
    // No focused application at all.
    {
        FakeProbe p;
        EXPECT_EQ(p.run({}), 1);
        EXPECT_TRUE(p.errHas("Fallback (system focus): no focused application\n"));
    }
}

TEST(FocusprobeSelection, SecureFieldsAreNeverRead) {
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", "hunter2", {0, 7});
    e.field->set("AXSubrole", std::string("AXSecureTextField"));
    EXPECT_EQ(p.run({"com.example.ed"}), 1);
    EXPECT_EQ(p.out, "");
    FakeProbe q;
    auto f = addEditor(*q.desktop, 7, "com.example.ed", "hunter2", {3, 2});
    f.field->set("AXSubrole", std::string("AXSecureTextField"));
    EXPECT_EQ(q.run({"--cursor-context"}), 0);
    EXPECT_EQ(q.out.find("hunter"), std::string::npos);
    EXPECT_FALSE(q.json()["supported"]);
    EXPECT_EQ(q.json()["focus"]["subrole"], "AXSecureTextField");
}

TEST(FocusprobeCaretContext, AnUnsupportedSwitchIsSaidSoAndNeverClaimedAsAnUnlock) {
    FakeProbe p;
    auto app = p.desktop->addApp(11, "com.example.app", "App");  // neither switch can be set
    auto win = app->add(ax::FakeNode::make("AXWindow"));
    auto button = win->add(ax::FakeNode::make("AXButton"));
    p.desktop->focus(11, button);
    EXPECT_EQ(p.run({"--cursor-context", "com.example.app"}), 0);
    const auto j = p.json();
    EXPECT_FALSE(j["supported"]);
    EXPECT_FALSE(j["focus"]["unlocked"]);
    EXPECT_EQ(j["focus"]["unlock"], "unsupported");
    EXPECT_EQ(j["source"], "");
    EXPECT_EQ(p.sleeps, 0);  // nothing was switched on, so nothing is waited for
    EXPECT_TRUE(p.errHas("unlock: unsupported, AXManualAccessibility + AXEnhancedUserInterface cannot be set on pid 11\n"));
    EXPECT_FALSE(p.errHas("unlock: set"));
    EXPECT_FALSE(p.errHas("after unlock"));

    // Where no switch was needed, nothing is said about one.
    FakeProbe q;
    addEditor(*q.desktop, 12, "com.example.ed", "abc", {1, 0});
    EXPECT_EQ(q.run({"--cursor-context", "com.example.ed"}), 0);
    EXPECT_TRUE(q.json()["focus"]["unlock"].is_null());
    EXPECT_FALSE(q.errHas("unlock:"));
}

}  // namespace
}  // namespace focusprobe::testing
