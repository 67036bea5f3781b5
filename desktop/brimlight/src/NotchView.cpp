#include "NotchView.hpp"

#include <algorithm>
#include <cmath>

#include "LayoutConstants.hpp"
#include "SymbolImages.hpp"
#include "appkit/Layer.hpp"
#include "appkit/LayerRenderer.hpp"

namespace brimlight {

using appkit::Color;
using appkit::Layer;
using appkit::Path;
using appkit::Point;

double NotchView::kPad() { return kNotchPad; }

NotchView::NotchView(Rect frame, double notchWidth, double sideExt, double menuBarH, const std::string& logoPath)
    : frame_(frame), notchWidth_(notchWidth), sideExt_(sideExt), menuBarH_(menuBarH), logoPath_(logoPath) {
    using K = Layer::Kind;
    root_ = Layer::make();
    root_->setFrame({0, 0, frame.width, frame.height});
    bg = Layer::make(K::Shape);
    content = Layer::make();
    appIcon = Layer::make();
    for (int i = 0; i < kBarCount; ++i) bars.push_back(Layer::make(K::Gradient));
    procGroup = Layer::make();
    borderBase = Layer::make(K::Shape);
    shimmerClip = Layer::make();
    shimmer = Layer::make(K::Gradient);
    shimmerMask = Layer::make(K::Shape);
    controls = Layer::make();
    pauseBtnBg = Layer::make();
    pauseBarL = Layer::make();
    pauseBarR = Layer::make();
    playGlyph = Layer::make(K::Shape);
    stopBtnBg = Layer::make();
    stopGlyph = Layer::make();
    cancelRing = Layer::make(K::Shape);
    idleGroup = Layer::make();

    root_->addSublayer(bg);
    root_->addSublayer(content);
    content->addSublayer(appIcon);
    for (auto& b : bars) content->addSublayer(b);
    root_->addSublayer(procGroup);
    procGroup->addSublayer(borderBase);
    procGroup->addSublayer(shimmerClip);
    shimmerClip->mask = shimmerMask;
    shimmerClip->addSublayer(shimmer);
    root_->addSublayer(controls);
    for (auto& l : {pauseBtnBg, pauseBarL, pauseBarR, playGlyph, stopBtnBg, stopGlyph, cancelRing})
        controls->addSublayer(l);
    root_->addSublayer(idleGroup);

    bg->fillColor = Color::black();
    appIcon->cornerRadius = 3;
    appIcon->masksToBounds = true;
    for (auto& b : bars) {
        b->colors = {Color::white(0.9), Color::white(0.6)};
        b->startPoint = {0.5, 0};
        b->endPoint = {0.5, 1};
        b->cornerRadius = kBarWidth / 2;
    }
    procGroup->opacity = 0;
    borderBase->fillColor = Color::clear();
    borderBase->strokeColor = Color::rgb255(59, 130, 246, 1);
    borderBase->lineWidth = 2.5;
    borderBase->shadowColor = Color::rgb255(56, 189, 248, 1);
    borderBase->shadowRadius = 6;
    borderBase->shadowOpacity = 0.95;
    borderBase->shadowOffset = {0, 0};
    shimmer->colors = {Color::rgb255(56, 189, 248, 0), Color::rgb255(125, 211, 252, 1), Color::rgb255(56, 189, 248, 0)};
    shimmer->locations = {0.15, 0.5, 0.85};
    shimmer->startPoint = {0, 0.5};
    shimmer->endPoint = {1, 0.5};
    shimmerMask->fillColor = Color::clear();
    shimmerMask->strokeColor = Color::white(1);
    shimmerMask->lineWidth = 3;
    controls->opacity = 0;
    pauseBtnBg->backgroundColor = Color::white(0.16);
    stopBtnBg->backgroundColor = Color::white(0.16);
    pauseBarL->backgroundColor = pauseBarR->backgroundColor = Color::white(0.95);
    pauseBarL->cornerRadius = pauseBarR->cornerRadius = 1;
    playGlyph->fillColor = Color::white(0.95);
    playGlyph->hidden = true;
    stopGlyph->backgroundColor = Color::white(0.95);
    stopGlyph->cornerRadius = 2;
    cancelRing->fillColor = Color::clear();
    cancelRing->strokeColor = Color::white(0.95);
    cancelRing->lineWidth = 2;
    cancelRing->roundLineCap = true;
    cancelRing->strokeEnd = 0;
    cancelRing->hidden = true;
    idleGroup->opacity = 0;
    positionAll();
}

NotchView::~NotchView() = default;

void NotchView::setFrame(Rect frame) {
    frame_ = frame;
    root_->setFrame({0, 0, frame.width, frame.height});
    positionAll();
}

void NotchView::update(double notchWidth, double sideExt, double menuBarH) {
    notchWidth_ = notchWidth;
    sideExt_ = sideExt;
    menuBarH_ = menuBarH;
    positionAll();
}

double NotchView::recordingPillWidth() const { return compactWidth_ + (expanded_ ? 2 * kNotchCtrl : 0); }

Path NotchView::barPath(double width, double containerWidth, double height) {
    double flare = std::min(kNotchFlare, height / 3), handle = 0.55 * flare;
    double left = (containerWidth - width) / 2, right = left + width;
    Path path;
    path.moveTo({left - flare, height});
    path.curveTo({left - handle, height}, {left, height - handle}, {left, height - flare});
    path.lineTo({left, 11});
    path.addArcToPoint({left, 0}, {left + 11, 0}, 11);
    path.lineTo({right - 11, 0});
    path.addArcToPoint({right, 0}, {right, 11}, 11);
    path.lineTo({right, height - flare});
    path.curveTo({right, height - handle}, {right + handle, height}, {right + flare, height});
    path.close();
    return path;
}

namespace {
Path processingOutline(double cw, double ch) {
    double flare = std::min(kNotchFlare, ch / 3), right = cw - 1, bottom = ch - 1;
    Path path;
    path.moveTo({right + flare, bottom});
    path.quadTo({right, bottom}, {right, bottom - flare});
    path.lineTo({right, 11});
    path.addArc({right - 10, 11}, 10, 0, -M_PI / 2, true);
    path.lineTo({11, 1});
    path.addArc({11, 11}, 10, -M_PI / 2, -M_PI, true);
    path.lineTo({1, bottom - flare});
    path.quadTo({1, bottom}, {1 - flare, bottom});
    return path;
}
}  // namespace

void NotchView::positionAll() {
    compactWidth_ = notchWidth_ + 2 * sideExt_;
    compactHeight_ = H() - kNotchPad;
    double x0 = (W() - compactWidth_) / 2;
    double cy = H() - compactHeight_ / 2;
    double backgroundWidth = bgWidth();
    Rect pill{x0, H() - compactHeight_, compactWidth_, compactHeight_};
    content->setFrame(pill);
    procGroup->setFrame(pill);
    controls->setFrame({0, 0, W(), H()});
    bg->bounds = {0, 0, backgroundWidth, compactHeight_};
    bg->position = {W() / 2, H() - compactHeight_ / 2};
    double width = mode_ == NotchMode::idle ? (idleExpanded_ ? idleExpandedWidth() : notchWidth_) : recordingPillWidth();
    bg->path = barPath(width, backgroundWidth, compactHeight_);
    contentCenterY_ = compactHeight_ / 2;
    double iconSize = std::min(menuBarH_ - 8, 18.0);
    appIcon->setFrame({sideExt_ / 2 - iconSize / 2, contentCenterY_ - iconSize / 2, iconSize, iconSize});
    minBarH_ = 3;
    maxBarH_ = std::max(menuBarH_ - 10, 4.0);
    for (int i = 0; i < kBarCount; ++i) {
        barCenterX_[i] = kBarWidth / 2 + (sideExt_ + notchWidth_) + (sideExt_ - (5 * kBarWidth + 4 * kBarGap)) / 2 +
                         (kBarWidth + kBarGap) * i;
        bars[i]->bounds = {0, 0, kBarWidth, minBarH_};
        bars[i]->position = {barCenterX_[i], contentCenterY_};
    }
    Path outline = processingOutline(compactWidth_, compactHeight_);
    for (auto& layer : {borderBase, shimmerClip, shimmer, shimmerMask}) layer->setFrame({0, 0, compactWidth_, compactHeight_});
    borderBase->path = outline;
    shimmerMask->path = outline;

    double px = x0 - kNotchCtrl / 2, sx = x0 + compactWidth_ + kNotchCtrl / 2;
    pauseBtnRect_ = {px - 13, cy - 13, 26, 26};
    stopBtnRect_ = {sx - 13, cy - 13, 26, 26};
    pauseBtnBg->setFrame(pauseBtnRect_);
    stopBtnBg->setFrame(stopBtnRect_);
    pauseBtnBg->cornerRadius = stopBtnBg->cornerRadius = 13;
    pauseBarL->setFrame({px - 4.5, cy - 5, 3, 10});
    pauseBarR->setFrame({px + 1.5, cy - 5, 3, 10});
    playGlyph->setFrame(pauseBtnRect_);
    Path tri;
    tri.moveTo({9, 7});
    tri.lineTo({9, 19});
    tri.lineTo({19, 13});
    tri.close();
    playGlyph->path = tri;
    stopGlyph->setFrame({sx - 4.5, cy - 4.5, 9, 9});
    cancelRing->setFrame({sx - 16.5, cy - 16.5, 33, 33});
    Path ring;
    ring.addArc({16.5, 16.5}, 14.5, M_PI / 2, -3 * M_PI / 2, true);
    cancelRing->path = ring;

    idleGroup->setFrame({0, 0, W(), H()});
    idleButtonRects_.clear();
    std::size_t buttonCount = activeSpecs_.size();
    if (buttonCount == 0) return;
    std::size_t perWing = (buttonCount + 1) / 2;
    idleWingWidth_ = kIdleBtn * perWing + kIdleGap * (perWing - 1) + 2 * kIdlePad;
    double buttonSize = std::min(compactHeight_ - 4, kIdleBtn);
    for (std::size_t i = 0; i < buttonCount; ++i) {
        bool left = i < perWing;
        std::size_t column = left ? i : i - perWing;
        double wingButtons = static_cast<double>(left ? perWing : buttonCount - perWing);
        double wingLeft = left ? W() / 2 - notchWidth_ / 2 - idleWingWidth_ : W() / 2 + notchWidth_ / 2;
        double buttonX = wingLeft + (idleWingWidth_ - (kIdleBtn * wingButtons + kIdleGap * std::max(wingButtons - 1, 0.0))) / 2 +
                   (kIdleBtn + kIdleGap) * static_cast<double>(column) + (kIdleBtn - buttonSize) / 2;
        Rect buttonRect{buttonX, cy - buttonSize / 2, buttonSize, buttonSize};
        idleLayers_[i].first->setFrame(buttonRect);
        idleLayers_[i].first->cornerRadius = buttonSize / 2;
        double inset = buttonSize * 6 / kIdleBtn;
        idleLayers_[i].second->setFrame(buttonRect.insetBy(inset, inset));
        idleButtonRects_.push_back({activeSpecs_[i].id, buttonRect, activeSpecs_[i].hasMenu, activeSpecs_[i].togglesCard});
    }
}

double NotchView::idleExpandedWidth() const {
    if (activeSpecs_.empty()) return notchWidth_;
    double L = static_cast<double>((activeSpecs_.size() + 1) / 2);
    double w = notchWidth_ + 2 * (kIdleBtn * L + kIdleGap * (L - 1) + 2 * kIdlePad);
    if (!idleButtonRects_.empty()) {
        double mid = W() / 2, lo = idleButtonRects_.front().rect.minX(), hi = idleButtonRects_.front().rect.maxX();
        for (const auto& b : idleButtonRects_) lo = std::min(lo, b.rect.minX()), hi = std::max(hi, b.rect.maxX());
        w = std::max(w, 2 * (kIdlePad + std::max(mid - lo, hi - mid)));
    }
    return w;
}

void NotchView::rebuildActionButtons(const std::vector<IdleButtonSpec>& specs) {
    activeSpecs_ = specs;
    for (auto& [b, g] : idleLayers_) {
        b->removeFromSuperlayer();
        g->removeFromSuperlayer();
    }
    idleLayers_.clear();
    for (const auto& spec : specs) {
        auto b = Layer::make();
        b->backgroundColor = Color::white(0.16);
        b->cornerRadius = kIdleBtn / 2;
        idleGroup->addSublayer(b);
        auto g = Layer::make();
        g->contents = symbolImage(spec.symbol, 13, true, Color::white(0.95));
        idleGroup->addSublayer(g);
        idleLayers_.emplace_back(b, g);
    }
    positionAll();
}

void NotchView::setIdleButtons(const std::vector<IdleButtonSpec>& specs) {
    idleSpecs_ = specs;
    rebuildActionButtons(specs);
}

void NotchView::setPaused(bool p) {
    paused_ = p;
    pauseBarL->hidden = p;
    pauseBarR->hidden = p;
    playGlyph->hidden = !p;
}

void NotchView::setBars(const std::vector<double>& levels) {
    for (int i = 0; i < kBarCount; ++i) {
        double v = static_cast<std::size_t>(i) < levels.size() ? levels[i] : 0;
        if (std::isnan(v) || v >= 1) v = 1;
        if (v < 0) v = 0;
        bars[i]->bounds = {0, 0, kBarWidth, minBarH_ + v * (maxBarH_ - minBarH_)};
        bars[i]->position = {barCenterX_[i], contentCenterY_};
    }
}

void NotchView::setAppIcon(std::shared_ptr<appkit::Image> image) { appIcon->contents = std::move(image); }

bool NotchView::absorbs(Point p) const {
    double w = mode_ == NotchMode::idle ? (idleExpanded_ ? idleExpandedWidth() : notchWidth_) : recordingPillWidth();
    return Rect{(W() - w) / 2, kNotchPad, w, H() - kNotchPad}.contains(p);
}

void NotchView::draw(cairo_t* cr, appkit::Size size) { appkit::renderLayerTree(cr, *root_, size.height); }

std::uint64_t NotchView::displayDigest() { return appkit::layerTreeDigest(*root_); }

}  // namespace brimlight
