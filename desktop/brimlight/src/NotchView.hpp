#pragma once
// The indicator panel's content: a fixed tree of layers (the black pill, app icon, five level bars,
// processing outline and streak, pause/stop controls with the cancel ring, idle buttons) laid out by
// positionAll, and the animated state changes that move it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrimlightTypes.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Panel.hpp"
#include "appkit/Path.hpp"

namespace appkit {
class Image;
class Layer;
}  // namespace appkit

namespace brimlight {

using appkit::Rect;
using LayerPtr = std::shared_ptr<appkit::Layer>;

struct IdleButtonRect {
    std::string id;
    Rect rect;
    bool hasMenu = false;
    bool togglesCard = false;
};

class NotchView : public appkit::PanelContent {
public:
    NotchView(Rect frame, double notchWidth, double sideExt, double menuBarH, const std::string& logoPath);
    ~NotchView() override;

    void setFrame(Rect frame);
    Rect frame() const { return frame_; }
    void update(double notchWidth, double sideExt, double menuBarH);

    // Measures.
    double compactBarWidth() const { return notchWidth_ + 2 * sideExt_; }
    double idleCollapsedWidth() const { return notchWidth_; }
    double idleExpandedWidth() const;
    double notchWidth() const { return notchWidth_; }
    double sideExt() const { return sideExt_; }

    NotchMode mode() const { return mode_; }
    bool expanded() const { return expanded_; }
    bool idleExpanded() const { return idleExpanded_; }
    bool paused() const { return paused_; }
    const Rect& pauseBtnRect() const { return pauseBtnRect_; }
    const Rect& stopBtnRect() const { return stopBtnRect_; }
    const std::vector<IdleButtonRect>& idleButtonRects() const { return idleButtonRects_; }

    std::function<void()> onMouseDown;
    std::function<void()> onMouseUp;

    // State operations.
    void setIdleButtons(const std::vector<IdleButtonSpec>& specs);
    void setPaused(bool paused);
    void setBars(const std::vector<double>& levels);
    void setAppIcon(std::shared_ptr<appkit::Image> image);

    // Animated state operations.
    void setMode(NotchMode mode);
    void setExpanded(bool expanded);
    void setIdleExpanded(bool expanded);
    void prepareForShow(bool fadeIn);
    void playGrowFromNotch();
    void playShrinkToNotch(std::function<void()> completion);
    void playExpand();
    void playCollapse(std::function<void()> completion);
    void enterRecording();
    void enterProcessing();
    void startProcessingAnimations();
    void startCancelRing(double duration);
    void stopCancelRing();
    void fade(const LayerPtr& layer, double to);

    // Layout.
    void positionAll();
    void rebuildActionButtons(const std::vector<IdleButtonSpec>& specs);
    static appkit::Path barPath(double width, double containerWidth, double height);
    bool absorbs(appkit::Point p) const;
    double collapseScale() const;

    // PanelContent.
    void draw(cairo_t* cr, appkit::Size size) override;
    std::uint64_t displayDigest() override;
    bool hitTest(appkit::Point p) override { return absorbs(p); }
    void mouseDown() override {
        if (onMouseDown) onMouseDown();
    }
    void mouseUp() override {
        if (onMouseUp) onMouseUp();
    }

    // The layers, read by tests and the renderer.
    const LayerPtr& rootLayer() const { return root_; }
    LayerPtr bg, content, appIcon, procGroup, borderBase, shimmerClip, shimmer, shimmerMask, controls, pauseBtnBg,
        pauseBarL, pauseBarR, playGlyph, stopBtnBg, stopGlyph, cancelRing, idleGroup;
    std::vector<LayerPtr> bars;
    const std::vector<std::pair<LayerPtr, LayerPtr>>& idleLayers() const { return idleLayers_; }
    double minBarH() const { return minBarH_; }
    double maxBarH() const { return maxBarH_; }
    double compactWidth() const { return compactWidth_; }
    double compactHeight() const { return compactHeight_; }

private:
    double W() const { return frame_.width; }
    double H() const { return frame_.height; }
    double bgWidth() const { return W() - 2 * kPad(); }
    static double kPad();
    double recordingPillWidth() const;
    void animateBar(double to);

    LayerPtr root_;
    Rect frame_;
    double notchWidth_;
    double sideExt_;
    double menuBarH_;
    std::string logoPath_;
    Rect pauseBtnRect_;
    Rect stopBtnRect_;
    std::vector<IdleButtonSpec> idleSpecs_;
    std::vector<IdleButtonSpec> activeSpecs_;
    std::vector<std::pair<LayerPtr, LayerPtr>> idleLayers_;
    std::vector<IdleButtonRect> idleButtonRects_;
    double idleWingWidth_ = 0;
    bool expanded_ = false;
    NotchMode mode_ = NotchMode::recording;
    bool idleExpanded_ = false;
    bool paused_ = false;
    static constexpr int kBarCount = 5;
    static constexpr double kBarWidth = 5;
    static constexpr double kBarGap = 3;
    std::vector<double> barCenterX_ = std::vector<double>(kBarCount, 0.0);
    double contentCenterY_ = 0;
    double minBarH_ = 3;
    double maxBarH_ = 24;
    double compactWidth_ = 0;
    double compactHeight_ = 0;
};

}  // namespace brimlight
