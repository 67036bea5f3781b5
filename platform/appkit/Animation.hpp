#pragma once
// A basic property animation, as the layer tree runs it: one property from a value to a value over
// a duration, paced by a cubic timing curve, on the clock of the main run loop.
#include <cstdint>

#include "appkit/Path.hpp"

namespace appkit {

enum class AnimatedProperty { Opacity, Path, ScaleX, TranslationX, StrokeEnd };

// Cubic timing curve through (0,0), c1, c2, (1,1). No curve set paces linearly.
struct TimingCurve {
    double c1x = 0, c1y = 0, c2x = 1, c2y = 1;
    static TimingCurve linear() { return {0, 0, 1, 1}; }
    static TimingCurve easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    static TimingCurve cubic(double c1x, double c1y, double c2x, double c2y) { return {c1x, c1y, c2x, c2y}; }
    double progress(double t) const;  // t in 0..1
};

struct Animation {
    AnimatedProperty property = AnimatedProperty::Opacity;
    double fromValue = 0;
    double toValue = 0;
    Path fromPath;
    Path toPath;
    double duration = 0.25;
    double delay = 0;
    TimingCurve curve = TimingCurve::linear();
    bool fillBackwards = false;     // show the start value during the delay
    bool autoreverses = false;
    bool repeatsForever = false;
    bool removedOnCompletion = true;  // false: holds the end value once done

    // Set when added to a layer.
    double beginTime = 0;
    std::uint64_t transactionGroup = 0;

    double endTime() const { return beginTime + duration; }
    bool finite() const { return !repeatsForever; }
    // The eased fraction at `now`, or a negative value while the animation has no effect.
    double fractionAt(double now) const;
};

}  // namespace appkit
