#pragma once
// Turns the host's commands into what the indicator shows, and the user's clicks into event lines.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrimlightTypes.hpp"
#include "PopoverPanel.hpp"
#include "appkit/Desktop.hpp"
#include "appkit/RunLoop.hpp"

namespace appkit {
class Image;
}

namespace brimlight {

class NotchView;

struct NotchGeom {
    appkit::Rect screenFrame;
    double menuBarH = 0;
    double notchWidth = 0;
    appkit::Rect barRect;
};

class NotchController {
public:
    using Writer = std::function<void(const std::string&)>;
    NotchController(appkit::Desktop& desktop, appkit::RunLoop& loop, std::string logoPath, Writer write);
    ~NotchController();

    void show();
    void processing();
    void hide();
    void setBars(const std::vector<double>& levels);
    void setIcon(std::shared_ptr<appkit::Image> image);
    void setControls(bool f);
    void setCancelable(bool f);
    void showToast(const std::string& text);
    void setPaused(bool f);
    void setIdle(bool f);
    void setIdleButtons(const std::vector<IdleButtonSpec>& specs);
    void setMenu(const std::string& id, const std::vector<MenuRow>& rows);
    void setIdleTip(const std::string& id, const std::vector<TipSegment>& segments);

    NotchView* view() const { return view_.get(); }
    NotchGeom geometryFor(const appkit::ScreenInfo& screen);

private:
    void buildPanel();
    void showIdle();
    void hideIdle();
    void updateInteractive();
    void updateIdleWatch();
    void recordingTick();
    void idleHoverTick();
    void handleGlobalClick();
    void handleRelease();
    void beginStopHold();
    void endStopHold();
    void emitGeom();
    std::optional<appkit::Rect> currentBarRect() const;
    appkit::Rect pillRect(double w) const;
    bool barContains(appkit::Point p) const;
    const struct IdleButtonRect* idleButton(appkit::Point p) const;
    std::optional<appkit::Rect> idleButtonScreenRect(const std::string& id) const;
    std::optional<appkit::Rect> stopButtonScreenRect() const;
    std::optional<appkit::ScreenInfo> panelScreen() const;
    bool panelVisible() const;
    void screensChanged();

    appkit::Desktop& desktop_;
    appkit::RunLoop& loop_;
    Writer write_;
    std::unique_ptr<appkit::Panel> panel_;
    std::unique_ptr<NotchView> view_;
    const std::string logoPath_;
    std::shared_ptr<appkit::Image> cachedIcon_;
    int transitionToken_ = 0;
    const double sideExt_ = 54;
    const double bulge_ = 3;
    bool shown_ = false;
    bool controlsAvailable_ = false;
    bool expanded_ = false;
    bool pausedState_ = false;
    std::optional<appkit::RunLoop::TimerId> hoverTimer_;
    bool clickMonitor_ = false;
    bool releaseMonitor_ = false;
    bool cancelable_ = false;
    bool holdingStop_ = false;
    bool holdFired_ = false;
    std::optional<appkit::RunLoop::TimerId> holdTimer_;
    int toastToken_ = 0;
    std::string lastGeom_;
    bool idleRequested_ = false;
    bool idleHovered_ = false;
    std::vector<IdleButtonSpec> idleSpecs_;
    PopoverPanel popover_;
    std::map<std::string, std::vector<MenuRow>> menuRows_;
    std::map<std::string, std::vector<TipSegment>> idleTips_;
    std::optional<std::string> hoveredIdleButton_;
    std::optional<appkit::RunLoop::TimerId> idleTimer_;
    std::optional<std::pair<appkit::Rect, NotchGeom>> geomCache_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brimlight
