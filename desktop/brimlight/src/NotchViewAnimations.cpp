// The state changes of the indicator view that move the pill on screen.
#include <algorithm>

#include "LayoutConstants.hpp"
#include "NotchView.hpp"
#include "appkit/Layer.hpp"
#include "appkit/Transaction.hpp"

namespace brimlight {

using appkit::AnimatedProperty;
using appkit::Animation;
using appkit::Path;
using appkit::TimingCurve;
using appkit::Transaction;

namespace {
const TimingCurve kGrow = TimingCurve::cubic(0.22, 1.0, 0.36, 1.0);
const TimingCurve kShrink = TimingCurve::cubic(0.55, 0.0, 0.85, 0.3);

Animation opacityAnim(double from, double to, double duration, double delay = 0, bool holdStart = false) {
    Animation a;
    a.property = AnimatedProperty::Opacity;
    a.fromValue = from;
    a.toValue = to;
    a.duration = duration;
    a.delay = delay;
    a.fillBackwards = holdStart;
    return a;
}

Animation pathAnim(const Path& from, const Path& to, double duration, const TimingCurve& curve) {
    Animation a;
    a.property = AnimatedProperty::Path;
    a.fromPath = from;
    a.toPath = to;
    a.duration = duration;
    a.curve = curve;
    return a;
}

Animation scaleAnim(double from, double to, double duration, const TimingCurve& curve) {
    Animation a;
    a.property = AnimatedProperty::ScaleX;
    a.fromValue = from;
    a.toValue = to;
    a.duration = duration;
    a.curve = curve;
    return a;
}
}  // namespace

double NotchView::collapseScale() const {
    return compactWidth_ > 0 ? std::max(notchWidth_ / compactWidth_, 0.05) : 0.2;
}

void NotchView::fade(const LayerPtr& layer, double to) {
    layer->addAnimation(opacityAnim(layer->presentationOpacity(), to, 0.2), "fade");
    layer->opacity = to;
}

void NotchView::animateBar(double to) {
    Path target = barPath(std::min(to, bgWidth()), bgWidth(), compactHeight_);
    bg->addAnimation(pathAnim(bg->presentationPath(), target, 0.24, kGrow), "bar-resize");
    bg->path = target;
}

void NotchView::prepareForShow(bool fadeIn) {
    for (const char* k : {"collapse", "shrink", "shrink-bg"}) bg->removeAnimation(k);
    for (const char* k : {"shrink-content", "fadeout"}) content->removeAnimation(k);
    for (const char* k : {"shrink-proc", "fadeout"}) procGroup->removeAnimation(k);
    bg->scaleX = 1;
    if (!fadeIn) bg->opacity = 1;
    if (mode_ == NotchMode::recording) bg->path = barPath(recordingPillWidth(), bgWidth(), compactHeight_);
}

void NotchView::setMode(NotchMode m) {
    if (m == mode_) return;
    mode_ = m;
    bg->scaleX = 1;
    bg->removeAnimation("collapse");
    double width;
    if (m == NotchMode::recording) {
        idleGroup->opacity = 0;
        appIcon->opacity = 1;
        idleExpanded_ = false;
        width = recordingPillWidth();
    } else {
        content->opacity = 0;
        procGroup->opacity = 0;
        controls->opacity = 0;
        bg->opacity = idleExpanded_ ? 1 : 0;
        rebuildActionButtons(idleSpecs_);
        width = idleExpanded_ ? idleExpandedWidth() : notchWidth_;
    }
    bg->path = barPath(width, bgWidth(), H() - kNotchPad);
    positionAll();
}

void NotchView::setExpanded(bool e) {
    if (e == expanded_) return;
    expanded_ = e;
    Path target = barPath(compactWidth_ + (e ? 2 * kNotchCtrl : 0), bgWidth(), compactHeight_);
    bg->addAnimation(pathAnim(bg->presentationPath(), target, 0.24, kGrow), "ctrl-resize");
    bg->path = target;
    controls->addAnimation(opacityAnim(controls->presentationOpacity(), e ? 1 : 0, e ? 0.24 : 0.14), "ctrl-fade");
    controls->opacity = e ? 1 : 0;
}

void NotchView::setIdleExpanded(bool e) {
    idleExpanded_ = e;
    bg->scaleX = 1;
    bg->addAnimation(opacityAnim(bg->presentationOpacity(), e ? 1 : 0, e ? 0.18 : 0.14), "idle-bg-fade");
    bg->opacity = e ? 1 : 0;
    double width = e ? idleExpandedWidth() : notchWidth_;
    animateBar(width);
    idleGroup->addAnimation(opacityAnim(idleGroup->presentationOpacity(), e ? 1 : 0, e ? 0.24 : 0.14), "idle-fade");
    idleGroup->opacity = e ? 1 : 0;
    bg->path = barPath(std::min(width, bgWidth()), bgWidth(), compactHeight_);
}

void NotchView::playGrowFromNotch() {
    bg->scaleX = 1;
    Path target = barPath(compactWidth_, bgWidth(), compactHeight_);
    bg->path = target;
    bg->addAnimation(pathAnim(barPath(notchWidth_, bgWidth(), compactHeight_), target, 0.24, kGrow), "grow");
    bg->addAnimation(opacityAnim(0, 1, 0.18), "grow-bg");
    bg->opacity = 1;
    content->removeAnimation("fade");
    content->addAnimation(opacityAnim(0, 1, 0.16, 0.08, true), "grow-fadein");
    content->opacity = 1;
}

void NotchView::playShrinkToNotch(std::function<void()> completion) {
    Transaction::begin();
    Transaction::setCompletion(std::move(completion));
    Path target = barPath(notchWidth_, bgWidth(), compactHeight_);
    bg->addAnimation(pathAnim(barPath(recordingPillWidth(), bgWidth(), compactHeight_), target, 0.22, kShrink), "shrink");
    bg->path = target;
    content->addAnimation(opacityAnim(content->presentationOpacity(), 0, 0.14), "shrink-content");
    content->opacity = 0;
    procGroup->addAnimation(opacityAnim(procGroup->presentationOpacity(), 0, 0.14), "shrink-proc");
    procGroup->opacity = 0;
    bg->addAnimation(opacityAnim(1, 0, 0.12, 0.12, true), "shrink-bg");
    bg->opacity = 0;
    Transaction::commit();
}

void NotchView::playExpand() {
    bg->scaleX = 1;
    bg->addAnimation(scaleAnim(collapseScale(), 1, 0.255, kGrow), "expand");
    content->addAnimation(opacityAnim(0, 1, 0.165, 0.09, true), "fadein");
    content->opacity = 1;
}

void NotchView::playCollapse(std::function<void()> completion) {
    bg->removeAnimation("expand");
    shimmer->removeAnimation("sweep");
    borderBase->removeAnimation("pulse");
    Transaction::begin();
    Transaction::setCompletion(std::move(completion));
    double s = collapseScale();
    bg->addAnimation(scaleAnim(1, s, 0.195, kShrink), "collapse");
    bg->scaleX = s;
    content->addAnimation(opacityAnim(content->presentationOpacity(), 0, 0.135), "fadeout");
    content->opacity = 0;
    procGroup->addAnimation(opacityAnim(procGroup->presentationOpacity(), 0, 0.135), "fadeout");
    procGroup->opacity = 0;
    Transaction::commit();
}

void NotchView::enterRecording() {
    shimmer->removeAnimation("sweep");
    borderBase->removeAnimation("pulse");
    fade(procGroup, 0);
    fade(content, 1);
}

void NotchView::enterProcessing() {
    fade(content, 0);
    fade(procGroup, 1);
    startProcessingAnimations();
}

void NotchView::startProcessingAnimations() {
    Animation pulse = opacityAnim(0.4, 0.9, 1.2);
    pulse.autoreverses = true;
    pulse.repeatsForever = true;
    pulse.curve = TimingCurve::easeInEaseOut();
    borderBase->addAnimation(pulse, "pulse");
    Animation sweep;
    sweep.property = AnimatedProperty::TranslationX;
    sweep.fromValue = -compactWidth_;
    sweep.toValue = compactWidth_;
    sweep.duration = 1.9;
    sweep.repeatsForever = true;
    sweep.curve = TimingCurve::easeInEaseOut();
    shimmer->addAnimation(sweep, "sweep");
}

void NotchView::startCancelRing(double duration) {
    cancelRing->removeAnimation("hold");
    cancelRing->hidden = false;
    Animation hold;
    hold.property = AnimatedProperty::StrokeEnd;
    hold.fromValue = 0;
    hold.toValue = 1;
    hold.duration = duration;
    hold.curve = TimingCurve::linear();
    hold.removedOnCompletion = false;
    cancelRing->addAnimation(hold, "hold");
}

void NotchView::stopCancelRing() {
    cancelRing->removeAnimation("hold");
    cancelRing->strokeEnd = 0;
    cancelRing->hidden = true;
}

}  // namespace brimlight
