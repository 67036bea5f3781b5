// Popover measures, placement and the row under a point.
#include <gtest/gtest.h>

#include <cmath>

#include "PopoverPanel.hpp"
#include "appkit/RunLoop.hpp"

// A namespace, not a using-directive: in a unity batch Xlib's global Font would clash with ours.
namespace brimlight {
using appkit::Rect;

namespace {

class NoDesktop : public appkit::Desktop {
public:
    class FakePanel : public appkit::Panel {
    public:
        void setFrame(Rect f) override { frame_ = f; }
        Rect frame() const override { return frame_; }
        bool isVisible() const override { return visible_; }
        void orderFront() override { visible_ = true; }
        void orderOut() override { visible_ = false; }
        void setIgnoresMouseEvents(bool i) override { ignores_ = i; }
        bool ignoresMouseEvents() const override { return ignores_; }
        void setContent(appkit::PanelContent*) override {}
        void setNeedsDisplay() override {}

    private:
        Rect frame_;
        bool visible_ = false;
        bool ignores_ = true;
    };
    std::vector<appkit::ScreenInfo> screens() const override { return {}; }
    std::optional<appkit::ScreenInfo> mainScreen() const override { return std::nullopt; }
    double statusBarThickness() const override { return 0; }
    appkit::Point pointerLocation() const override { return {}; }
    void setGlobalMouseHandler(std::function<void(bool)>) override {}
    void setScreensChangedHandler(std::function<void()>) override {}
    std::unique_ptr<appkit::Panel> createPanel(Rect f, appkit::PanelStyle) override {
        auto p = std::make_unique<FakePanel>();
        p->setFrame(f);
        return p;
    }
};

MenuRow row(const std::string& id, const std::string& label, bool enabled = true) {
    MenuRow r;
    r.id = id;
    r.label = label;
    r.enabled = enabled;
    return r;
}

MenuRow separator() {
    MenuRow r;
    r.id = "-";
    r.isSeparator = true;
    r.enabled = false;
    return r;
}

}  // namespace

TEST(Popover, TooltipSizes) {
    auto one = PopoverView::tooltipSize({{false, "Hello"}});
    EXPECT_DOUBLE_EQ(one.width, std::ceil(textWidth("Hello", P::tipFont) + 20));
    EXPECT_DOUBLE_EQ(one.height, std::ceil(std::max(20.0, 2 * capHeight(P::tipFont)) + 10));
    auto narrowCap = PopoverView::tooltipSize({{true, "."}});
    EXPECT_DOUBLE_EQ(narrowCap.width, 20 + 20);
    auto caps = PopoverView::tooltipSize({{true, "."}, {true, "."}});
    EXPECT_DOUBLE_EQ(caps.width, std::ceil(20 + 5 + 3 + textWidth("+", P::plusFont) + 3 + 20 + 20));
}

TEST(Popover, MenuSizesAndRows) {
    EXPECT_DOUBLE_EQ(PopoverView::menuSize({row("a", "A")}).width, 190);
    EXPECT_DOUBLE_EQ(PopoverView::menuSize({row("a", std::string(200, 'W'))}).width, 280);
    MenuRow checked = row("c", "A label long enough for the menu");
    checked.checked = true;
    double natural = 14 + 2 * 5 + 2 * 9 + 9 + textWidth(checked.label, P::labelFont);
    EXPECT_DOUBLE_EQ(PopoverView::menuSize({checked}).width, std::ceil(std::min(280.0, std::max(190.0, natural + 23))));
    MenuRow withSub = row("s", "Label");
    withSub.sub = "second";
    EXPECT_DOUBLE_EQ(PopoverView::rowHeight(withSub) - PopoverView::rowHeight(row("a", "A")), lineHeight(P::subFont) + 2);

    NoDesktop desktop;
    PopoverPanel pop(desktop);
    pop.showMenu("m", {row("a", "A"), separator(), row("b", "B"), row("d", "D", false)}, {400, 500, 100, 30}, std::nullopt);
    ASSERT_TRUE(pop.isOpen());
    EXPECT_EQ(pop.kind(), "m");
    auto rects = pop.view()->rowRects();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].first, 0u);
    EXPECT_EQ(rects[1].first, 2u);
    double h = PopoverView::rowHeight(row("a", "A"));
    EXPECT_DOUBLE_EQ(rects[1].second.y, 5 + h + 1 + 9 + 1);
    Rect f = pop.frame();
    EXPECT_DOUBLE_EQ(f.maxY(), 500 - 8);  // 8 below the anchor
    auto at = [&](double viewY) { return pop.rowIndex({f.x + 20, f.maxY() - viewY}); };
    EXPECT_EQ(at(5 + h / 2), 0u);
    EXPECT_EQ(at(5 + h + 1 + 4), std::nullopt);          // separator
    EXPECT_EQ(at(rects[1].second.midY()), 2u);
    EXPECT_EQ(at(rects[2].second.midY()), std::nullopt);  // disabled
    EXPECT_EQ(at(2), std::nullopt);                        // padding
    EXPECT_EQ(pop.rowIndex({f.x - 5, f.midY()}), std::nullopt);
    pop.updateHover(appkit::Point{f.x + 20, f.maxY() - rects[1].second.midY()});
    EXPECT_EQ(pop.view()->hoveredRow(), 2u);
    pop.updateHover(std::nullopt);
    EXPECT_EQ(pop.view()->hoveredRow(), std::nullopt);
    pop.showMenu("m", {separator()}, {400, 500, 100, 30}, std::nullopt);  // nothing pickable: hidden
    EXPECT_FALSE(pop.isOpen());
    EXPECT_FALSE(pop.kind());
}

TEST(Popover, PlacementClampsToTheScreen) {
    appkit::ScreenInfo s;
    s.frame = {0, 0, 1000, 800};
    EXPECT_EQ(PopoverPanel::place({100, 30}, {0, 700, 20, 20}, 12, s), (Rect{8, 700 - 12 - 30, 100, 30}));
    EXPECT_EQ(PopoverPanel::place({100, 30}, {990, 700, 20, 20}, 12, s), (Rect{892, 658, 100, 30}));
    EXPECT_EQ(PopoverPanel::place({101, 30}, {0, 700, 20, 20}, 12, std::nullopt), (Rect{-41, 658, 101, 30}));  // -40.5 rounds away from zero
}

}  // namespace brimlight
