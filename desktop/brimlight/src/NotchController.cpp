#include "NotchController.hpp"

#include <cmath>
#include <cstdio>

#include "LayoutConstants.hpp"
#include "NotchView.hpp"

namespace brimlight {

using appkit::Point;
using appkit::Rect;

NotchController::NotchController(appkit::Desktop& desktop, appkit::RunLoop& loop, std::string logoPath, Writer write)
    : desktop_(desktop), loop_(loop), write_(std::move(write)), logoPath_(std::move(logoPath)), popover_(desktop) {
    popover_.onMouseDown = [this] { handleGlobalClick(); };
    desktop_.setScreensChangedHandler([this] { screensChanged(); });
    // One global handler; the monitors' flags say whether a press or release is wanted now.
    desktop_.setGlobalMouseHandler([this](bool pressed) {
        if (pressed && clickMonitor_) handleGlobalClick();
        if (!pressed && releaseMonitor_) handleRelease();
    });
}

NotchController::~NotchController() { *alive_ = false; }

bool NotchController::panelVisible() const { return panel_ && panel_->isVisible(); }

NotchGeom NotchController::geometryFor(const appkit::ScreenInfo& screen) {
    if (geomCache_ && geomCache_->first == screen.frame) return geomCache_->second;
    Rect screenFrame = screen.frame;
    double notchWidth = 120;
    double topInset = screen.safeAreaTopInset;
    if (screen.auxiliaryTopLeft && screen.auxiliaryTopRight) {
        double notchSpan = screenFrame.width - screen.auxiliaryTopLeft->width - screen.auxiliaryTopRight->width;
        if (notchSpan > 40) notchWidth = notchSpan;
    }
    double menuBarH = topInset;
    if (!(topInset > 0)) {
        double thickness = desktop_.statusBarThickness();
        menuBarH = thickness > 0 ? thickness : 24;
    }
    double barWidth = notchWidth + 2 * sideExt_, barHeight = menuBarH + bulge_;
    NotchGeom geometry{screenFrame, menuBarH, notchWidth, {screenFrame.minX() + (screenFrame.width - barWidth) / 2, screenFrame.maxY() - barHeight, barWidth, barHeight}};
    geomCache_ = std::make_pair(screenFrame, geometry);
    return geometry;
}

void NotchController::buildPanel() {
    auto screens = desktop_.screens();
    Point pointer = desktop_.pointerLocation();
    std::optional<appkit::ScreenInfo> chosen;
    for (const auto& screen : screens)
        if (screen.frame.contains(pointer)) {
            chosen = screen;
            break;
        }
    if (!chosen) chosen = desktop_.mainScreen();
    if (!chosen && !screens.empty()) chosen = screens.front();
    if (!chosen) return;
    NotchGeom geometry = geometryFor(*chosen);
    Rect screenFrame = geometry.screenFrame;
    double pw = geometry.barRect.width + 2 * kSideRoom + 2 * kNotchPad, ph = geometry.barRect.height + kNotchPad;
    Rect frame{screenFrame.minX() + (screenFrame.width - pw) / 2, screenFrame.maxY() - ph, pw, ph};
    if (panel_) {
        panel_->setFrame(frame);
        view_->setFrame({0, 0, pw, ph});
        view_->update(geometry.notchWidth, sideExt_, geometry.menuBarH);
        return;
    }
    panel_ = desktop_.createPanel(frame, appkit::PanelStyle{false, 25});
    panel_->setIgnoresMouseEvents(true);
    view_ = std::make_unique<NotchView>(Rect{0, 0, pw, ph}, geometry.notchWidth, sideExt_, geometry.menuBarH, logoPath_);
    view_->onMouseDown = [this] { handleGlobalClick(); };
    view_->onMouseUp = [this] { handleRelease(); };
    view_->setAppIcon(cachedIcon_);
    panel_->setContent(view_.get());
}

Rect NotchController::pillRect(double w) const {
    Rect P = panel_->frame();
    return {P.minX() + (P.width - w) / 2, P.maxY() - (P.height - kNotchPad), w, P.height - kNotchPad};
}

std::optional<Rect> NotchController::currentBarRect() const {
    if (!panelVisible() || !view_) return std::nullopt;
    double w;
    if (view_->mode() == NotchMode::idle) w = view_->idleExpanded() ? view_->idleExpandedWidth() : view_->notchWidth();
    else w = view_->notchWidth() + 2 * view_->sideExt() + (expanded_ ? 2 * kNotchCtrl : 0);
    return pillRect(w);
}

bool NotchController::barContains(Point p) const {
    if (!panel_ || !view_) return false;
    double w;
    if (view_->mode() == NotchMode::idle) w = view_->idleExpanded() ? view_->idleExpandedWidth() : view_->notchWidth();
    else w = view_->notchWidth() + 2 * view_->sideExt() + (expanded_ ? 2 * kNotchCtrl : 0);
    return pillRect(w).contains(p);
}

std::optional<appkit::ScreenInfo> NotchController::panelScreen() const {
    if (!panel_) return std::nullopt;
    Rect f = panel_->frame();
    for (const auto& s : desktop_.screens())
        if (s.frame.contains({f.midX(), f.maxY() - 1})) return s;
    return std::nullopt;
}

void NotchController::show() {
    ++transitionToken_;
    bool wasHidden = !panelVisible();
    NotchMode priorMode = view_ ? view_->mode() : NotchMode::recording;
    buildPanel();
    if (view_) {
        view_->prepareForShow(priorMode == NotchMode::idle);
        view_->setMode(NotchMode::recording);
        view_->enterRecording();
    }
    if (expanded_) {
        expanded_ = false;
        if (view_) view_->setExpanded(false);
    }
    if (panel_) panel_->orderFront();
    if (view_) {
        if (priorMode == NotchMode::idle) view_->playGrowFromNotch();
        else if (wasHidden) view_->playExpand();
    }
    shown_ = true;
    updateInteractive();
    updateIdleWatch();
    emitGeom();
}

void NotchController::processing() {
    ++transitionToken_;
    if (!panelVisible()) {
        buildPanel();
        if (panel_) panel_->orderFront();
        if (view_) view_->playExpand();
    }
    if (view_) {
        view_->prepareForShow(false);
        view_->setMode(NotchMode::recording);
    }
    if (expanded_) {
        expanded_ = false;
        if (view_) view_->setExpanded(false);
    }
    if (view_) view_->enterProcessing();
    shown_ = true;
    controlsAvailable_ = false;
    updateInteractive();
    updateIdleWatch();
    emitGeom();
}

void NotchController::hide() {
    if (!shown_) return;
    shown_ = false;
    endStopHold();
    if (toastToken_ > 0) {
        ++toastToken_;
        popover_.hide();
    }
    if (expanded_) {
        expanded_ = false;
        if (view_) view_->setExpanded(false);
    }
    updateInteractive();
    auto alive = alive_;
    if (idleRequested_) {
        int token = ++transitionToken_;
        if (panel_) panel_->orderFront();
        if (view_)
            view_->playShrinkToNotch([this, alive, token] {
                if (!*alive || token != transitionToken_) return;
                view_->setMode(NotchMode::idle);
                view_->setIdleExpanded(false);
                emitGeom();
            });
        updateIdleWatch();
        emitGeom();
        return;
    }
    updateIdleWatch();
    if (view_ && panelVisible()) {
        int token = ++transitionToken_;
        view_->playCollapse([this, alive, token] {
            if (!*alive || token != transitionToken_) return;
            panel_->orderOut();
            emitGeom();
        });
        return;
    }
    if (panel_) panel_->orderOut();
    emitGeom();
}

void NotchController::setIdle(bool f) {
    idleRequested_ = f;
    if (!shown_) {
        if (f) showIdle();
        else hideIdle();
    }
    updateIdleWatch();
}

void NotchController::showIdle() {
    ++transitionToken_;
    buildPanel();
    if (view_) {
        view_->setIdleButtons(idleSpecs_);
        view_->setMode(NotchMode::idle);
        view_->setIdleExpanded(false);
    }
    idleHovered_ = false;
    if (panel_) panel_->orderFront();
    emitGeom();
}

void NotchController::hideIdle() {
    idleHovered_ = false;
    hoveredIdleButton_.reset();
    popover_.hide();
    if (view_) view_->setIdleExpanded(false);
    if (!shown_ && panel_) panel_->orderOut();
    emitGeom();
}

void NotchController::updateInteractive() {
    if (shown_ && controlsAvailable_) {
        if (!hoverTimer_) hoverTimer_ = loop_.addTimer(0.08, true, [this] { recordingTick(); });
        clickMonitor_ = true;
        releaseMonitor_ = true;
        return;
    }
    if (hoverTimer_) loop_.cancelTimer(*hoverTimer_);
    hoverTimer_.reset();
    clickMonitor_ = false;
    releaseMonitor_ = false;
    if (expanded_) {
        expanded_ = false;
        if (view_) view_->setExpanded(false);
    }
}

void NotchController::recordingTick() {
    if (!panelVisible() || !view_) return;
    double w = view_->notchWidth() + 2 * view_->sideExt() + (expanded_ ? 2 * kNotchCtrl : 0);
    Point m = desktop_.pointerLocation();
    bool inside = pillRect(w).contains(m);
    panel_->setIgnoresMouseEvents(!inside);
    if (popover_.panel()) popover_.panel()->setIgnoresMouseEvents(true);
    if (inside && !expanded_) {
        expanded_ = true;
        view_->setExpanded(true);
    } else if (!inside && expanded_) {
        expanded_ = false;
        view_->setExpanded(false);
    }
    if (holdingStop_) {
        auto r = stopButtonScreenRect();
        if (!r || !r->contains(m)) endStopHold();
    }
    emitGeom();
}

void NotchController::updateIdleWatch() {
    if (idleRequested_ && !shown_) {
        if (!idleTimer_) idleTimer_ = loop_.addTimer(0.08, true, [this] { idleHoverTick(); });
        clickMonitor_ = true;
        idleHoverTick();
        return;
    }
    if (idleTimer_) loop_.cancelTimer(*idleTimer_);
    idleTimer_.reset();
    idleHovered_ = false;
}

void NotchController::idleHoverTick() {
    if (!idleRequested_ || shown_ || !view_ || !panelVisible()) return;
    Point pointer = desktop_.pointerLocation();
    double pillWidth = view_->idleExpanded() ? view_->idleExpandedWidth() : view_->notchWidth();
    Rect pill = pillRect(pillWidth);
    Rect zone{pill.x - kIdleHoverPad, pill.y - kIdleHoverPad, pill.width + 2 * kIdleHoverPad,
              pill.height + kIdleHoverPad};
    bool inZone = zone.contains(pointer);
    Rect popoverFrame = popover_.frame();
    bool popVisible = popover_.isOpen();
    bool inPop = popVisible && popoverFrame.contains(pointer);
    bool inBand = popVisible && pointer.y <= zone.maxY() && pointer.y >= popoverFrame.maxY() - 1 && pointer.x >= popoverFrame.minX();
    bool hovered, pillTakes, popTakes;
    if (inZone) hovered = true, pillTakes = view_->idleExpanded() && barContains(pointer), popTakes = inPop;
    else if (inBand && inPop) hovered = true, pillTakes = false, popTakes = true;
    else if (inBand) hovered = pointer.x <= popoverFrame.maxX(), pillTakes = false, popTakes = false;
    else if (inPop) hovered = true, pillTakes = false, popTakes = true;
    else hovered = false, pillTakes = false, popTakes = false;
    panel_->setIgnoresMouseEvents(!pillTakes);
    popover_.setAbsorbing(popTakes);
    if (hovered != idleHovered_) {
        idleHovered_ = hovered;
        view_->setIdleExpanded(hovered);
    }
    emitGeom();
    if (!hovered) {
        hoveredIdleButton_.reset();
        popover_.hide();
        return;
    }
    if (popover_.kind()) {
        popover_.updateHover(inPop ? std::optional<Point>(pointer) : std::nullopt);
        hoveredIdleButton_.reset();
        return;
    }
    const IdleButtonRect* button = idleButton(pointer);
    std::optional<std::string> id = button ? std::optional<std::string>(button->id) : std::nullopt;
    if (id == hoveredIdleButton_) return;
    hoveredIdleButton_ = id;
    if (button) {
        auto tips = idleTips_.find(button->id);
        auto rect = idleButtonScreenRect(button->id);
        if (tips != idleTips_.end() && rect) {
            popover_.showTooltip(tips->second, *rect, panelScreen());
            return;
        }
    }
    popover_.hide();
}

const IdleButtonRect* NotchController::idleButton(Point p) const {
    if (!view_ || !panel_ || !view_->idleExpanded()) return nullptr;
    Rect P = panel_->frame();
    for (const auto& e : view_->idleButtonRects())
        if (e.rect.offsetBy(P.x, P.y).contains(p)) return &e;
    return nullptr;
}

std::optional<Rect> NotchController::idleButtonScreenRect(const std::string& id) const {
    if (!view_ || !panel_) return std::nullopt;
    Rect P = panel_->frame();
    for (const auto& e : view_->idleButtonRects())
        if (e.id == id) return e.rect.offsetBy(P.x, P.y);
    return std::nullopt;
}

std::optional<Rect> NotchController::stopButtonScreenRect() const {
    if (!panel_ || !view_ || !expanded_) return std::nullopt;
    Rect P = panel_->frame();
    return view_->stopBtnRect().offsetBy(P.x, P.y);
}

void NotchController::handleGlobalClick() {
    if (!panel_ || !view_) return;
    Point pointer = desktop_.pointerLocation();
    Rect panelFrame = panel_->frame();
    if (shown_ || view_->mode() == NotchMode::recording) {
        if (!expanded_) return;
        if (view_->pauseBtnRect().offsetBy(panelFrame.x, panelFrame.y).contains(pointer)) {
            write_(pausedState_ ? "resume" : "pause");
        } else if (view_->stopBtnRect().offsetBy(panelFrame.x, panelFrame.y).contains(pointer)) {
            if (cancelable_) beginStopHold();
            else write_("stop");
        }
        return;
    }
    if (popover_.kind()) {
        if (auto row = popover_.rowIndex(pointer)) {
            std::string line = "menupick " + *popover_.kind() + " " + popover_.rows()[*row].id;
            write_(line);
            popover_.hide();
            return;
        }
        popover_.hide();
    }
    if (const IdleButtonRect* button = view_->idleExpanded() ? idleButton(pointer) : nullptr) {
        IdleButtonRect entry = *button;
        if (entry.hasMenu) {
            auto rows = menuRows_.find(entry.id);
            if (rows != menuRows_.end() && !rows->second.empty())
                popover_.showMenu(entry.id, rows->second, entry.rect.offsetBy(panelFrame.x, panelFrame.y), panelScreen());
        } else {
            write_("idle " + entry.id);
        }
    }
}

void NotchController::beginStopHold() {
    endStopHold();
    holdingStop_ = true;
    holdFired_ = false;
    if (view_) view_->startCancelRing(kCancelHoldSeconds);
    holdTimer_ = loop_.addTimer(kCancelHoldSeconds, false, [this] {
        holdTimer_.reset();
        if (!holdingStop_) return;
        holdFired_ = true;
        if (view_) view_->stopCancelRing();
        write_("cancel");
    });
}

void NotchController::handleRelease() {
    if (!holdingStop_) return;
    auto r = stopButtonScreenRect();
    if (!r) {
        endStopHold();
        return;
    }
    bool inside = r->contains(desktop_.pointerLocation());
    bool fired = holdFired_;
    endStopHold();
    if (!fired && inside) write_("stop");
}

void NotchController::endStopHold() {
    if (holdTimer_) loop_.cancelTimer(*holdTimer_);
    holdTimer_.reset();
    holdingStop_ = false;
    if (view_) view_->stopCancelRing();
}

void NotchController::showToast(const std::string& text) {
    if (text.empty() || !panel_ || !panel_->isVisible()) return;
    auto bar = currentBarRect();
    if (!bar) return;
    popover_.showTooltip({TipSegment{false, text}}, *bar, panelScreen());
    int token = ++toastToken_;
    auto alive = alive_;
    loop_.addTimer(kToastSeconds, false, [this, alive, token] {
        if (*alive && token == toastToken_) popover_.hide();
    });
}

void NotchController::setBars(const std::vector<double>& levels) {
    if (view_) view_->setBars(levels);
}

void NotchController::setIcon(std::shared_ptr<appkit::Image> image) {
    cachedIcon_ = image;
    if (view_) view_->setAppIcon(std::move(image));
}

void NotchController::setControls(bool f) {
    controlsAvailable_ = f;
    if (!f) {
        endStopHold();
        if (expanded_) {
            expanded_ = false;
            if (view_) view_->setExpanded(false);
        }
    }
    updateInteractive();
}

void NotchController::setCancelable(bool f) {
    cancelable_ = f;
    if (!f) endStopHold();
}

void NotchController::setPaused(bool f) {
    pausedState_ = f;
    if (view_) view_->setPaused(f);
}

void NotchController::setIdleButtons(const std::vector<IdleButtonSpec>& specs) {
    idleSpecs_ = specs;
    if (view_) view_->setIdleButtons(specs);
}

void NotchController::setMenu(const std::string& id, const std::vector<MenuRow>& rows) {
    menuRows_[id] = rows;
    if (popover_.kind() == id) popover_.hide();
}

void NotchController::setIdleTip(const std::string& id, const std::vector<TipSegment>& segments) {
    if (segments.empty()) idleTips_.erase(id);
    else idleTips_[id] = segments;
}

void NotchController::screensChanged() {
    geomCache_.reset();
    if (idleRequested_ && !shown_) showIdle();
}

void NotchController::emitGeom() {
    auto bar = currentBarRect();
    std::string line = "geom";
    if (bar) {
        auto screens = desktop_.screens();
        double H0 = screens.empty() ? bar->maxY() : screens.front().frame.height;
        auto r = [](double v) { return std::to_string(static_cast<long long>(appkit::roundHalfAway(v))); };
        line += " " + r(bar->minX()) + " " + r(H0 - bar->maxY()) + " " + r(bar->width) + " " + r(bar->height);
    }
    if (line == lastGeom_) return;
    lastGeom_ = line;
    write_(line);
}

}  // namespace brimlight
