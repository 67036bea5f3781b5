#pragma once
// The layer tree of a panel: plain, shape and gradient layers with the properties the indicator uses,
// keyed animations over them, and their presentation (on-screen) values at the run loop's time.
// The tree changes nothing by itself: no implicit animations, every move is an explicit animation.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Animation.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Image.hpp"
#include "appkit/Path.hpp"

namespace appkit {

class Layer : public std::enable_shared_from_this<Layer> {
public:
    enum class Kind { Plain, Shape, Gradient };
    static std::shared_ptr<Layer> make(Kind kind = Kind::Plain);
    explicit Layer(Kind kind) : kind(kind) {}
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    const Kind kind;

    // Geometry: bounds in the layer's own space, position of the anchor point in the parent's.
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    void setFrame(Rect frame);
    Rect frame() const;

    Color backgroundColor = Color::clear();
    double cornerRadius = 0;
    double opacity = 1;
    bool hidden = false;
    bool masksToBounds = false;
    std::shared_ptr<Image> contents;  // drawn aspect-fit
    std::shared_ptr<Layer> mask;
    // The part of the 3-D transform in use: a horizontal scale and a horizontal translation.
    double scaleX = 1;
    double translationX = 0;

    // Shape layers.
    Path path;
    Color fillColor = Color::black();
    Color strokeColor = Color::clear();
    double lineWidth = 1;
    bool roundLineCap = false;
    double strokeEnd = 1;
    Color shadowColor = Color::black();
    double shadowRadius = 3;
    double shadowOpacity = 0;
    Point shadowOffset{0, -3};

    // Gradient layers; points in the unit square, y upward.
    std::vector<Color> colors;
    std::vector<double> locations;
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};

    void addSublayer(const std::shared_ptr<Layer>& layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }

    // Replaces a running animation under the same key; begins now (plus its delay).
    void addAnimation(Animation animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const Animation* animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }

    // Presentation values: what the screen shows now; the model value when nothing animates it.
    double presentationOpacity() const;
    Path presentationPath() const;
    double presentationScaleX() const;
    double presentationTranslationX() const;
    double presentationStrokeEnd() const;

    // Drops finished animations at `now`; reports each dropped one's transaction group.
    void retireFinished(double now, std::vector<std::uint64_t>& finishedGroups);

private:
    double presentationValue(AnimatedProperty property, double model) const;

    std::vector<std::shared_ptr<Layer>> sublayers_;
    Layer* superlayer_ = nullptr;
    std::vector<std::pair<std::string, Animation>> animations_;  // in the order added
};

}  // namespace appkit
