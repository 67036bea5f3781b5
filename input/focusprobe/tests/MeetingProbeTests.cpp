#include "FakeProbe.hpp"

#include "meeting_probe.hpp"

#include <gtest/gtest.h>

namespace focusprobe::testing {
namespace {

TEST(FocusprobeMeetingProbe, HelpersMapToTheirApplicationOnce) {
    FakeProbe p;
    auto app = p.desktop->addApp(100, "com.example.browser", "Browser");
    auto win = app->add(ax::FakeNode::make("AXWindow"));
    win->set("AXTitle", std::string("Meeting - Browser"));
    auto tabs = win->add(ax::FakeNode::make("AXToolbar"))->add(ax::FakeNode::make("AXTabGroup"));
    for (int i = 1; i <= 6; ++i)
        tabs->add(ax::FakeNode::make(i % 2 ? "AXRadioButton" : "AXTab"))->set("AXTitle", "Tab " + std::to_string(i));
    tabs->add(ax::FakeNode::make("AXButton"))->set("AXTitle", std::string("New tab"));
    auto web = win->add(ax::FakeNode::make("AXWebArea"));
    web->set("AXURL", ax::AXURL{"https://meet.example/abc"});
    web->add(ax::FakeNode::make("AXTabGroup"))
        ->add(ax::FakeNode::make("AXTab"))
        ->set("AXTitle", std::string("inside the page"));
    p.desktop->addApp(200, "com.example.meet", "Meet");
    // 101 and 102 are helpers of the browser (102 two levels down); 200 is an application itself.
    p.parents = {{101, 100}, {102, 101}, {100, 1}};
    EXPECT_EQ(p.run({"--meeting-probe", "101", "x", "102", "200"}), 0);
    const auto j = p.jsonLines().at(0);
    EXPECT_TRUE(j["trusted"]);
    ASSERT_EQ(j["apps"].size(), 2u);
    const auto& b = j["apps"][0];
    EXPECT_EQ(b["micPid"], 101);
    EXPECT_EQ(b["pid"], 100);
    EXPECT_EQ(b["bundleId"], "com.example.browser");
    EXPECT_EQ(b["name"], "Browser");
    ASSERT_EQ(b["windows"].size(), 1u);
    EXPECT_EQ(b["windows"][0]["title"], "Meeting - Browser");
    EXPECT_EQ(b["windows"][0]["url"], "https://meet.example/abc");
    EXPECT_EQ(b["windows"][0]["tabs"], nlohmann::json({"Tab 1", "Tab 2", "Tab 3", "Tab 4", "Tab 5", "Tab 6"}));
    EXPECT_EQ(j["apps"][1]["micPid"], 200);
    EXPECT_EQ(j["apps"][1]["pid"], 200);
    EXPECT_EQ(j["apps"][1]["windows"], nlohmann::json::array());
    // Each application's calls are bounded.
    ASSERT_EQ(p.desktop->timeouts().size(), 2u);
    EXPECT_FLOAT_EQ(p.desktop->timeouts()[0].second, 0.25f);
}

TEST(FocusprobeMeetingProbe, OwnerLookupWalksThreeAncestorsThenAsksResponsibility) {
    FakeProbe p;
    p.desktop->addApp(10, "com.example.app", "App");
    p.desktop->addApp(11, "com.example.agent", "Agent", ax::ActivationPolicy::accessory);
    p.parents = {{20, 21}, {21, 22}, {22, 10}, {30, 31}, {31, 32}, {32, 33}, {33, 10}, {40, 1}, {50, 11}, {11, 1}};
    struct Case {
        pid_t pid;
        std::optional<pid_t> responsible;
        pid_t owner;
    };
    const std::vector<Case> cases = {
        {10, std::nullopt, 10},  // a regular application is its own owner
        {20, std::nullopt, 10},  // three levels up
        {30, std::nullopt, 30},  // the application is four levels up: out of reach
        {30, 10, 10},            // ... unless the responsible process names it
        {40, std::nullopt, 40},  // the chain reaches 1 first
        {40, 77, 77},
        {40, 0, 40},             // a non-positive answer is ignored
        {50, std::nullopt, 50},  // an accessory parent is no owner
        {11, std::nullopt, 11},
    };
    for (const auto& c : cases) {
        if (c.responsible) {
            const pid_t r = *c.responsible;
            p.env.responsiblePidFn = [r](pid_t) { return std::optional<pid_t>(r); };
        } else {
            p.env.responsiblePidFn = nullptr;
        }
        EXPECT_EQ(owningAppPid(p.env, c.pid), c.owner) << c.pid;
    }
    EXPECT_EQ(parentPid(p.env, 999), 0);
}

TEST(FocusprobeMeetingProbe, UnknownProcessStillGetsAnObject) {
    FakeProbe p;
    EXPECT_EQ(p.run({"--meeting-probe", "4242"}), 0);
    EXPECT_EQ(p.out, R"({"trusted":true,"apps":[{"micPid":4242,"pid":4242,"bundleId":null,"name":null,"windows":[]}]})" "\n");
}

TEST(FocusprobeMeetingProbe, UnserializableAnswerWritesNothing) {
    FakeProbe p;
    p.desktop->addApp(10, "com.example.app", "App")->add(ax::FakeNode::make("AXWindow"))->set("AXTitle", std::string("\xC3("));
    EXPECT_EQ(p.run({"--meeting-probe", "10"}), 0);
    EXPECT_EQ(p.out, "");
}

TEST(FocusprobeMeetingProbe, TabWalkLimits) {
    // Titles fall back to the description; empty strings are dropped; one group may pass 200.
    auto root = ax::FakeNode::make("AXWindow");
    auto group = root->add(ax::FakeNode::make("AXTabGroup"));
    group->add(ax::FakeNode::make("AXTab"))->set("AXDescription", std::string("described"));
    group->add(ax::FakeNode::make("AXTab"))->set("AXTitle", std::string(""))->set("AXDescription", std::string("not used"));
    for (int i = 0; i < 250; ++i) group->add(ax::FakeNode::make("AXTab"))->set("AXTitle", "t" + std::to_string(i));
    auto later = root->add(ax::FakeNode::make("AXTabGroup"));
    later->add(ax::FakeNode::make("AXTab"))->set("AXTitle", std::string("after the limit"));
    std::vector<std::string> titles;
    int visited = 0;
    collectTabTitles(root->element(), 0, visited, titles);
    ASSERT_EQ(titles.size(), 251u);
    EXPECT_EQ(titles[0], "described");
    EXPECT_EQ(titles[1], "t0");
    EXPECT_EQ(visited, 2);  // the window and the first group; the second group is not entered

    // Depth beyond 14 is not searched.
    for (int levels : {14, 15}) {
        auto r = ax::FakeNode::make("AXWindow");
        auto node = r;
        for (int i = 1; i < levels; ++i) node = node->add(ax::FakeNode::make("AXGroup"));
        node->add(ax::FakeNode::make("AXTabGroup"))->add(ax::FakeNode::make("AXTab"))->set("AXTitle", std::string("deep"));
        std::vector<std::string> t;
        int v = 0;
        collectTabTitles(r->element(), 0, v, t);
        EXPECT_EQ(t.size(), levels == 14 ? 1u : 0u) << levels;
    }
}

}  // namespace
}  // namespace focusprobe::testing
