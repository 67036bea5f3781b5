#pragma once
// The popover's content view: measures and paints a tooltip (text runs and key caps) or a menu
// (rows with icon, label, second line, checkmark, separators). Flipped: origin top-left, y down.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "BrimlightTypes.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Panel.hpp"

namespace brimlight {

struct Font {
    double size;
    bool medium;
};

// The popover's sizes, fonts and colours.
struct P {
    static constexpr double tipPadX = 10, tipPadY = 5, tipRadius = 9, tipGap = 5;
    static constexpr Font tipFont{13, true};
    static constexpr double capH = 20, capMinW = 20, capPadX = 5, capRadius = 5, capGap = 3;
    static constexpr Font capFont{12, true};
    static constexpr Font plusFont{10, false};
    static constexpr double menuPad = 5, menuRadius = 12, menuMinW = 190, menuMaxW = 280;
    static constexpr double rowPadX = 9, rowPadY = 7, rowRadius = 8, rowGap = 9, rowSpacing = 1;
    static constexpr double iconSize = 14, checkSize = 14, dividerH = 9;
    static constexpr Font labelFont{13, true};
    static constexpr Font subFont{11, false};
    static constexpr Font actionFont{13, false};
};

double textWidth(const std::string& text, Font font);
double lineHeight(Font font);
double capHeight(Font font);

class PopoverView : public appkit::PanelContent {
public:
    struct None {};
    using Content = std::variant<None, std::vector<TipSegment>, std::vector<MenuRow>>;

    void setContent(Content c) { content_ = std::move(c); }
    const Content& content() const { return content_; }
    void setHoveredRow(std::optional<std::size_t> row) { hoveredRow_ = row; }
    std::optional<std::size_t> hoveredRow() const { return hoveredRow_; }
    void setBoundsSize(appkit::Size s) { size_ = s; }

    static appkit::Size tooltipSize(const std::vector<TipSegment>& segments);
    static appkit::Size menuSize(const std::vector<MenuRow>& rows);
    static double rowHeight(const MenuRow& row);
    std::vector<std::pair<std::size_t, appkit::Rect>> rowRects() const;

    std::function<void()> onMouseDown;

    void draw(cairo_t* cr, appkit::Size size) override;
    bool hitTest(appkit::Point p) override;
    void mouseDown() override {
        if (onMouseDown) onMouseDown();
    }
    void mouseUp() override {}

private:
    Content content_ = None{};
    std::optional<std::size_t> hoveredRow_;
    appkit::Size size_{10, 10};
};

}  // namespace brimlight
