#include "appkit/Layer.hpp"

#include <algorithm>
#include <cmath>

#include "appkit/Transaction.hpp"

namespace appkit {

namespace {
double cubicCoord(double control1, double control2, double position) {
    // Bezier with end points 0 and 1 and control coordinates control1, control2.
    double remaining = 1 - position;
    return 3 * remaining * remaining * position * control1 + 3 * remaining * position * position * control2 +
           position * position * position;
}
}  // namespace

double TimingCurve::progress(double t) const {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    if (c1x == c1y && c2x == c2y) return t;
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (cubicCoord(c1x, c2x, s) < t) lo = s;
        else hi = s;
    }
    return cubicCoord(c1y, c2y, s);
}

double Animation::fractionAt(double now) const {
    double elapsed = now - beginTime;
    if (elapsed < 0) return fillBackwards ? 0 : -1;
    if (duration <= 0) return 1;
    if (repeatsForever) {
        double cycle = autoreverses ? 2 * duration : duration;
        double phase = std::fmod(elapsed, cycle);
        double t = phase <= duration ? phase / duration : 1 - (phase - duration) / duration;
        return curve.progress(t);
    }
    if (elapsed >= duration) return removedOnCompletion ? -1 : curve.progress(1);
    return curve.progress(elapsed / duration);
}

std::shared_ptr<Layer> Layer::make(Kind kind) { return std::make_shared<Layer>(kind); }

Layer::~Layer() {
    for (auto& [key, a] : animations_)
        if (a.finite() && a.transactionGroup) Transaction::animationEnded(a.transactionGroup);
}

void Layer::setFrame(Rect f) {
    bounds = {0, 0, f.width, f.height};
    position = {f.x + anchorPoint.x * f.width, f.y + anchorPoint.y * f.height};
}

Rect Layer::frame() const {
    return {position.x - anchorPoint.x * bounds.width, position.y - anchorPoint.y * bounds.height, bounds.width,
            bounds.height};
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(layer);
}

void Layer::removeFromSuperlayer() {
    if (!superlayer_) return;
    auto& siblings = superlayer_->sublayers_;
    auto keep = shared_from_this();
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superlayer_ = nullptr;
}

void Layer::addAnimation(Animation a, const std::string& key) {
    removeAnimation(key);
    a.beginTime = Transaction::now() + a.delay;
    a.transactionGroup = a.finite() ? Transaction::currentGroup() : 0;
    animations_.emplace_back(key, std::move(a));
    Transaction::animationAdded(animations_.back().second.transactionGroup, shared_from_this());
}

void Layer::removeAnimation(const std::string& key) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& p) { return p.first == key; });
    if (it == animations_.end()) return;
    std::uint64_t group = it->second.transactionGroup;
    animations_.erase(it);
    if (group) Transaction::animationEnded(group);
}

void Layer::removeAllAnimations() {
    while (!animations_.empty()) removeAnimation(animations_.front().first);
}

const Animation* Layer::animation(const std::string& key) const {
    for (const auto& [k, a] : animations_)
        if (k == key) return &a;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, a] : animations_) keys.push_back(k);
    return keys;
}

double Layer::presentationValue(AnimatedProperty property, double model) const {
    double now = Transaction::now();
    double value = model;
    for (const auto& [key, a] : animations_) {
        if (a.property != property) continue;
        double f = a.fractionAt(now);
        if (f < 0) continue;
        value = a.fromValue + (a.toValue - a.fromValue) * f;  // the later animation wins
    }
    return value;
}

double Layer::presentationOpacity() const { return presentationValue(AnimatedProperty::Opacity, opacity); }
double Layer::presentationScaleX() const { return presentationValue(AnimatedProperty::ScaleX, scaleX); }
double Layer::presentationTranslationX() const {
    return presentationValue(AnimatedProperty::TranslationX, translationX);
}
double Layer::presentationStrokeEnd() const { return presentationValue(AnimatedProperty::StrokeEnd, strokeEnd); }

Path Layer::presentationPath() const {
    double now = Transaction::now();
    const Path* chosen = nullptr;
    Path blended;
    for (const auto& [key, a] : animations_) {
        if (a.property != AnimatedProperty::Path) continue;
        double f = a.fractionAt(now);
        if (f < 0) continue;
        blended = Path::interpolate(a.fromPath, a.toPath, f);
        chosen = &blended;
    }
    return chosen ? blended : path;
}

void Layer::retireFinished(double now, std::vector<std::uint64_t>& finishedGroups) {
    for (auto it = animations_.begin(); it != animations_.end();) {
        const Animation& a = it->second;
        if (a.finite() && now >= a.endTime()) {
            if (a.transactionGroup) finishedGroups.push_back(a.transactionGroup);
            if (a.removedOnCompletion) {
                it = animations_.erase(it);
                continue;
            }
            it->second.transactionGroup = 0;  // held at its end value; done for its group
        }
        ++it;
    }
}

}  // namespace appkit
