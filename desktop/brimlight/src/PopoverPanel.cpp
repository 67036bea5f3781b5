#include "PopoverPanel.hpp"

#include <algorithm>

namespace brimlight {

using appkit::Point;
using appkit::Rect;
using appkit::Size;

void PopoverPanel::ensurePanel() {
    if (panel_) return;
    panel_ = desktop_.createPanel({0, 0, 10, 10}, appkit::PanelStyle{true, 25});
    view_ = std::make_unique<PopoverView>();
    view_->onMouseDown = [this] {
        if (onMouseDown) onMouseDown();
    };
    panel_->setContent(view_.get());
    panel_->setIgnoresMouseEvents(true);
}

Rect PopoverPanel::place(Size size, Rect anchor, double gap, const std::optional<appkit::ScreenInfo>& on) {
    double x = anchor.midX() - size.width / 2;
    if (on) {
        x = std::max(x, on->frame.minX() + 8);
        x = std::min(x, on->frame.maxX() - size.width - 8);
    }
    double y = anchor.minY() - gap - size.height;
    return {appkit::roundHalfAway(x), appkit::roundHalfAway(y), size.width, size.height};
}

void PopoverPanel::present(Size size, Rect under, double gap, const std::optional<appkit::ScreenInfo>& on) {
    Rect f = place(size, under, gap, on);
    panel_->setFrame(f);
    view_->setBoundsSize({f.width, f.height});
    panel_->orderFront();
    panel_->setNeedsDisplay();
}

void PopoverPanel::showTooltip(const std::vector<TipSegment>& segments, Rect under,
                               const std::optional<appkit::ScreenInfo>& on) {
    if (segments.empty()) {
        hide();
        return;
    }
    ensurePanel();
    kind_.reset();
    rows_.clear();
    view_->setHoveredRow(std::nullopt);
    view_->setContent(segments);
    present(PopoverView::tooltipSize(segments), under, 12, on);
}

void PopoverPanel::showMenu(const std::string& kind, const std::vector<MenuRow>& rows, Rect under,
                            const std::optional<appkit::ScreenInfo>& on) {
    if (std::none_of(rows.begin(), rows.end(), [](const MenuRow& r) { return !r.isSeparator; })) {
        hide();
        return;
    }
    ensurePanel();
    kind_ = kind;
    rows_ = rows;
    view_->setHoveredRow(std::nullopt);
    view_->setContent(rows);
    present(PopoverView::menuSize(rows), under, 8, on);
}

void PopoverPanel::hide() {
    kind_.reset();
    rows_.clear();
    if (!panel_) return;
    view_->setHoveredRow(std::nullopt);
    view_->setContent(PopoverView::None{});
    panel_->orderOut();
}

bool PopoverPanel::contains(Point p) const { return isOpen() && panel_->frame().contains(p); }
bool PopoverPanel::isOpen() const { return panel_ && panel_->isVisible(); }
Rect PopoverPanel::frame() const { return panel_ ? panel_->frame() : Rect{}; }

void PopoverPanel::updateHover(std::optional<Point> p) {
    if (!panel_) return;
    auto row = p ? rowIndex(*p) : std::nullopt;
    if (row != view_->hoveredRow()) {
        view_->setHoveredRow(row);
        panel_->setNeedsDisplay();
    }
}

void PopoverPanel::setAbsorbing(bool absorbing) {
    if (panel_) panel_->setIgnoresMouseEvents(!absorbing);
}

std::optional<std::size_t> PopoverPanel::rowIndex(Point point) const {
    if (!isOpen() || !view_) return std::nullopt;
    Rect frame = panel_->frame();
    Point local{point.x - frame.minX(), frame.maxY() - point.y};
    for (const auto& [i, rect] : view_->rowRects()) {
        if (!rect.contains(local)) continue;
        if (i >= rows_.size() || rows_[i].isSeparator || !rows_[i].enabled) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

}  // namespace brimlight
