#pragma once
// The one floating panel under the indicator that carries tooltips, toasts and menus.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrimlightTypes.hpp"
#include "PopoverView.hpp"
#include "appkit/Desktop.hpp"

namespace brimlight {

class PopoverPanel {
public:
    explicit PopoverPanel(appkit::Desktop& desktop) : desktop_(desktop) {}

    void showTooltip(const std::vector<TipSegment>& segments, appkit::Rect under,
                     const std::optional<appkit::ScreenInfo>& on);
    void showMenu(const std::string& kind, const std::vector<MenuRow>& rows, appkit::Rect under,
                  const std::optional<appkit::ScreenInfo>& on);
    void hide();
    bool contains(appkit::Point p) const;
    bool isOpen() const;
    appkit::Rect frame() const;
    void updateHover(std::optional<appkit::Point> p);
    void setAbsorbing(bool absorbing);
    std::optional<std::size_t> rowIndex(appkit::Point p) const;

    const std::optional<std::string>& kind() const { return kind_; }
    const std::vector<MenuRow>& rows() const { return rows_; }
    appkit::Panel* panel() const { return panel_.get(); }
    const PopoverView* view() const { return view_.get(); }

    static appkit::Rect place(appkit::Size size, appkit::Rect anchor, double gap,
                              const std::optional<appkit::ScreenInfo>& on);

    std::function<void()> onMouseDown;

private:
    void ensurePanel();
    void present(appkit::Size size, appkit::Rect under, double gap, const std::optional<appkit::ScreenInfo>& on);

    appkit::Desktop& desktop_;
    std::unique_ptr<appkit::Panel> panel_;
    std::unique_ptr<PopoverView> view_;
    std::optional<std::string> kind_;
    std::vector<MenuRow> rows_;
};

}  // namespace brimlight
