#include "FakeProbe.hpp"

#include "field_words.hpp"

#include <gtest/gtest.h>

namespace focusprobe::testing {
namespace {

std::shared_ptr<ax::FakeNode> staticText(const std::string& text) {
    return ax::FakeNode::make("AXStaticText")->set("AXValue", text);
}

TEST(FocusprobeReadField, ReadsValueRoleAndRange) {
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", "the whole value", {4, 5});
    p.desktop->setFrontmost(7);
    EXPECT_EQ(p.run({"--read-field"}), 0);
    EXPECT_EQ(p.out, R"({"ok":true,"value":"the whole value","role":"AXTextField","caretLocation":4,"selectionLength":5,"reason":null})" "\n");
    // The mode switches the tree on first.
    ASSERT_FALSE(e.app->writes.empty());
    EXPECT_EQ(e.app->writes[0].first, "AXManualAccessibility");
}

TEST(FocusprobeReadField, AnswersForMissingRangeFocusAndTarget) {
    {
        FakeProbe p;
        auto e = addEditor(*p.desktop, 7, "com.example.ed", "v", {0, 0});
        e.field->fail("AXSelectedTextRange");
        p.run({"--read-field", "com.example.ed"});
        EXPECT_EQ(p.out, R"({"ok":true,"value":"v","role":"AXTextField","caretLocation":null,"selectionLength":null,"reason":null})" "\n");
    }
    {
        FakeProbe p;
        p.desktop->addApp(7, "com.example.ed", "Ed")->add(ax::FakeNode::make("AXWindow"));
        p.run({"--read-field", "com.example.ed"});
        EXPECT_EQ(p.json()["reason"], "no-focused-element");
        EXPECT_FALSE(p.json()["ok"]);
    }
    {
        FakeProbe p;  // no argument and no frontmost application
        p.run({"--read-field"});
        EXPECT_EQ(p.json()["reason"], "target-missing");
    }
}

TEST(FocusprobeReadField, SecureFieldValueIsNeverRead) {
    FakeProbe p;
    auto e = addEditor(*p.desktop, 7, "com.example.ed", "hunter2", {7, 0});
    e.field->set("AXSubrole", std::string("AXSecureTextField"));
    p.run({"--read-field", "com.example.ed"});
    EXPECT_EQ(p.out, R"({"ok":true,"value":"","role":"AXTextField","caretLocation":null,"selectionLength":null,"reason":null})" "\n");
    EXPECT_EQ(e.field->reads.count("AXValue"), 0u);
}

struct Browser {
    std::shared_ptr<ax::FakeNode> app, window, toolbar, web;
};

Browser addBrowser(FakeProbe& p, pid_t pid) {
    Browser b;
    b.app = p.desktop->addApp(pid, "com.example.browser", "Browser");
    b.window = b.app->add(ax::FakeNode::make("AXWindow"));
    b.window->set("AXTitle", std::string("Page title"));
    b.toolbar = b.window->add(ax::FakeNode::make("AXToolbar"));
    b.toolbar->add(ax::FakeNode::make("AXTextField"))->set("AXValue", std::string("example.com"));
    auto group = b.window->add(ax::FakeNode::make("AXGroup"));
    b.web = group->add(ax::FakeNode::make("AXWebArea"));
    b.app->set("AXFocusedWindow", b.window->element());
    p.desktop->setFrontmost(pid);
    return b;
}

TEST(FocusprobeScreenWords, WalksTheWebAreaAndDropsRepeatsCaseInsensitively) {
    FakeProbe p;
    auto b = addBrowser(p, 20);
    b.web->add(ax::FakeNode::make("AXHeading"))->set("AXTitle", std::string("  Welcome \n"));
    b.web->add(staticText("First paragraph"))->set("AXTitle", std::string("FIRST PARAGRAPH"));
    b.web->add(ax::FakeNode::make("AXScrollBar"))->add(staticText("hidden in a scroll bar"));
    auto group = b.web->add(ax::FakeNode::make("AXGroup"));
    group->set("AXValue", std::string("groups are not content"));
    group->add(ax::FakeNode::make("AXLink"))->set("AXTitle", std::string("A link"))->set("AXDescription", std::string("welcome"));
    b.web->add(ax::FakeNode::make("AXTextField"))->set("AXValue", std::string("secret"))->set("AXSubrole", std::string("AXSecureTextField"));
    EXPECT_EQ(p.run({"--screen-words"}), 0);
    const auto j = p.json();
    EXPECT_TRUE(j["ok"]);
    EXPECT_EQ(j["text"], "Welcome\nFirst paragraph\nA link\n");
    EXPECT_EQ(j["title"], "Page title");
    EXPECT_FALSE(j["truncated"]);
    EXPECT_FALSE(j["timedOut"]);
    EXPECT_EQ(j["visited"], 7);  // web area, heading, text, scroll bar, group, link, secure field: not the toolbar
    EXPECT_TRUE(j["reason"].is_null());
}

TEST(FocusprobeScreenWords, LimitsPerNodeTotalAndVisits) {
    {
        FakeProbe p;
        auto b = addBrowser(p, 20);
        b.web->add(staticText(std::string(2500, 'x')));
        auto r = screenWords(p.env, 20);
        EXPECT_EQ(r.text, std::string(2000, 'x') + "\n");
    }
    {
        // Distinct long texts fill the total: 8 pieces of 2000 + 8 line feeds overflow 16000.
        FakeProbe p;
        auto b = addBrowser(p, 20);
        for (int i = 0; i < 10; ++i) b.web->add(staticText(std::string(1, static_cast<char>('a' + i)) + std::string(2100, 'y')));
        auto r = screenWords(p.env, 20);
        EXPECT_TRUE(r.truncated);
        EXPECT_EQ(r.text.size(), 16000u);
        EXPECT_EQ(r.visited, 9);
    }
    {
        FakeProbe p;
        auto b = addBrowser(p, 20);
        for (int i = 0; i < 4100; ++i) b.web->add(ax::FakeNode::make("AXGroup"));
        auto r = screenWords(p.env, 20);
        EXPECT_TRUE(r.truncated);
        EXPECT_EQ(r.visited, 4000);
    }
    {
        // Depth beyond 40 is skipped without ending the walk.
        FakeProbe p;
        auto b = addBrowser(p, 20);
        auto node = b.web;
        for (int i = 0; i < 45; ++i) node = node->add(ax::FakeNode::make("AXGroup"));
        node->add(staticText("too deep"));
        b.web->add(staticText("shallow"));
        auto r = screenWords(p.env, 20);
        EXPECT_FALSE(r.truncated);
        EXPECT_EQ(r.text, "shallow\n");
    }
}

TEST(FocusprobeScreenWords, GraphemesCountAsOneCharacter) {
    FakeProbe p;
    auto b = addBrowser(p, 20);
    std::string flags;
    for (int i = 0; i < 2001; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one flag, 4 UTF-16 units
    b.web->add(staticText(flags));
    auto r = screenWords(p.env, 20);
    EXPECT_EQ(r.text.size(), 2000u * 8 + 1);
}

TEST(FocusprobeScreenWords, DeadlineIsCheckedEvery64Visits) {
    FakeProbe p;
    auto b = addBrowser(p, 20);
    for (int i = 0; i < 300; ++i) b.web->add(ax::FakeNode::make("AXGroup"));
    // Every role read costs 5 ms of the virtual clock: 0.4 s pass after 80 visits.
    b.web->dynamic = nullptr;
    for (auto& child : b.web->children)
        child->dynamic = [&p](const std::string& attr, ax::AXValue&) -> std::optional<ax::AXError> {
            if (attr == "AXRole") p.clock += std::chrono::milliseconds(5);
            return std::nullopt;
        };
    auto r = screenWords(p.env, 20);
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.visited, 128);  // the check at 64 is early; the one at 128 is late
    EXPECT_EQ(r.elapsedMs, 127 * 5);
}

TEST(FocusprobeScreenWords, FallsBackToMainWindowThenApplication) {
    {
        FakeProbe p;
        auto app = p.desktop->addApp(30, "com.example.ed", "Ed");
        auto empty = app->add(ax::FakeNode::make("AXWindow"));
        empty->set("AXTitle", std::string("Empty"));
        auto main = app->add(ax::FakeNode::make("AXWindow"));
        main->add(staticText("from the main window"));
        app->set("AXFocusedWindow", empty->element());
        app->set("AXMainWindow", main->element());
        auto r = screenWords(p.env, 30);
        EXPECT_EQ(r.text, "from the main window\n");
        EXPECT_EQ(r.title, "Empty");
    }
    {
        FakeProbe p;
        auto app = p.desktop->addApp(30, "com.example.ed", "Ed");
        app->add(staticText("no windows at all"));
        auto r = screenWords(p.env, 30);
        EXPECT_EQ(r.text, "no windows at all\n");
        EXPECT_EQ(r.title, "Ed");
    }
}

}  // namespace
}  // namespace focusprobe::testing
