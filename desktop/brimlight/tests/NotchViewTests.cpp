// The pill view: layout, idle buttons, level bars, hit testing and its animations on a virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "LayoutConstants.hpp"
#include "NotchView.hpp"
#include "appkit/Image.hpp"
#include "appkit/Layer.hpp"
#include "appkit/RunLoop.hpp"

// A namespace, not a using-directive: in a unity batch Xlib's global Font would clash with ours.
namespace brimlight {
using appkit::Point;

namespace {

class NotchViewTest : public ::testing::Test {
protected:
    NotchViewTest() { assignLayoutConstants(); }
    // The panel the controller builds for a 200-point notch and a 32-point menu bar: 524 x 51.
    NotchView make(double notch = 200, double menuBar = 32) {
        double pw = notch + 108 + 2 * kSideRoom + 2 * kNotchPad, ph = menuBar + 3 + kNotchPad;
        return NotchView({0, 0, pw, ph}, notch, 54, menuBar, "");
    }
    appkit::RunLoop loop{true};
};

std::vector<IdleButtonSpec> buttons(int n) {
    std::vector<IdleButtonSpec> out;
    for (int i = 0; i < n; ++i) out.push_back({"b" + std::to_string(i), "circle", false, false});
    return out;
}

double barHeight(const NotchView& v, int i) { return v.bars[i]->bounds.height; }

}  // namespace

TEST_F(NotchViewTest, LayoutOfThePillControlsAndRing) {
    NotchView v = make();
    EXPECT_DOUBLE_EQ(v.compactWidth(), 308);
    EXPECT_DOUBLE_EQ(v.compactHeight(), 35);
    EXPECT_EQ(v.pauseBtnRect(), (appkit::Rect{108 - 24 - 13, 33.5 - 13, 26, 26}));
    EXPECT_EQ(v.stopBtnRect(), (appkit::Rect{108 + 308 + 24 - 13, 33.5 - 13, 26, 26}));
    EXPECT_DOUBLE_EQ(v.maxBarH(), 22);
    EXPECT_EQ(v.appIcon->frame(), (appkit::Rect{27 - 9, 17.5 - 9, 18, 18}));
    // The ring starts at the top of its bounds and runs clockwise.
    const auto& ring = v.cancelRing->path.elements();
    ASSERT_FALSE(ring.empty());
    EXPECT_NEAR(ring[0].p[0].x, 16.5, 1e-9);
    EXPECT_NEAR(ring[0].p[0].y, 31, 1e-9);
    EXPECT_GT(ring[1].p[2].x, 16.5);  // the first quarter goes right
    // The pill outline: flares at the top edge, rounded bottom corners within the pill.
    auto box = NotchView::barPath(308, 492, 35).boundingBox();
    EXPECT_NEAR(box.minX(), 92 - 35.0 / 3, 1e-9);
    EXPECT_NEAR(box.maxX(), 400 + 35.0 / 3, 1e-9);
    EXPECT_NEAR(box.minY(), 0, 1e-9);
    EXPECT_NEAR(box.maxY(), 35, 1e-9);
    // A tiny panel keeps maxBarH at 4 and shrinks the icon.
    NotchView small = make(200, 12);
    EXPECT_DOUBLE_EQ(small.maxBarH(), 4);
    EXPECT_DOUBLE_EQ(small.appIcon->bounds.width, 4);
}

TEST_F(NotchViewTest, IdleButtonsSplitBetweenTheWings) {
    NotchView v = make();
    v.setIdleButtons({});
    EXPECT_DOUBLE_EQ(v.idleExpandedWidth(), 200);
    EXPECT_TRUE(v.idleButtonRects().empty());
    v.setIdleButtons(buttons(1));
    ASSERT_EQ(v.idleButtonRects().size(), 1u);
    EXPECT_DOUBLE_EQ(v.idleExpandedWidth(), 200 + 2 * 46);
    EXPECT_EQ(v.idleButtonRects()[0].rect, (appkit::Rect{262 - 100 - 46 + 10, 33.5 - 13, 26, 26}));
    v.setIdleButtons(buttons(3));
    const auto& r = v.idleButtonRects();
    ASSERT_EQ(r.size(), 3u);
    double wing = 26 * 2 + 8 + 20;
    EXPECT_DOUBLE_EQ(r[0].rect.x, 262 - 100 - wing + 10);
    EXPECT_DOUBLE_EQ(r[1].rect.x, r[0].rect.x + 34);
    EXPECT_DOUBLE_EQ(r[2].rect.x, 262 + 100 + (wing - 26) / 2);  // alone, centred in the same width
    EXPECT_EQ(v.idleLayers().size(), 3u);
    EXPECT_EQ(v.idleLayers()[0].second->frame(), r[0].rect.insetBy(6, 6));
    // A pill shorter than 30 shrinks the buttons to height - 4.
    NotchView low = make(200, 10);
    low.setIdleButtons(buttons(2));
    EXPECT_DOUBLE_EQ(low.idleButtonRects()[0].rect.width, 13 - 4);
}

TEST_F(NotchViewTest, BarsClampAndLayoutDropsThem) {
    NotchView v = make();
    v.setBars({0.5});
    EXPECT_DOUBLE_EQ(barHeight(v, 0), 3 + 0.5 * 19);
    for (int i = 1; i < 5; ++i) EXPECT_DOUBLE_EQ(barHeight(v, i), 3);
    v.setBars({2, -1, std::nan(""), 0.25, 0.25, 1, 1});
    EXPECT_DOUBLE_EQ(barHeight(v, 0), 22);
    EXPECT_DOUBLE_EQ(barHeight(v, 1), 3);
    EXPECT_DOUBLE_EQ(barHeight(v, 2), 22);
    EXPECT_DOUBLE_EQ(v.bars[0]->position.y, 17.5);  // grows from its centre
    v.update(200, 54, 32);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(barHeight(v, i), 3);
}

TEST_F(NotchViewTest, HitTestFollowsThePillBand) {
    NotchView v = make();
    EXPECT_TRUE(v.hitTest({262, 30}));
    EXPECT_FALSE(v.hitTest({262, 10}));   // below the pill
    EXPECT_FALSE(v.hitTest({100, 30}));   // beside it
    v.setExpanded(true);
    EXPECT_TRUE(v.hitTest({100, 30}));    // the controls widen the band by 48 a side
    v.setIdleButtons(buttons(2));
    v.setMode(NotchMode::idle);
    EXPECT_FALSE(v.hitTest({262 - 101, 30}));
    EXPECT_TRUE(v.hitTest({262 - 99, 30}));
}

TEST_F(NotchViewTest, AnimationsRunOnTheClockAndCompleteOnce) {
    NotchView v = make(180);
    EXPECT_DOUBLE_EQ(v.collapseScale(), 180.0 / 288);
    int done = 0;
    v.playCollapse([&] { ++done; });
    EXPECT_DOUBLE_EQ(v.bg->presentationScaleX(), 1);
    loop.advance(0.1);
    EXPECT_LT(v.bg->presentationScaleX(), 1);
    EXPECT_EQ(done, 0);
    loop.advance(0.2);
    EXPECT_EQ(done, 1);
    EXPECT_DOUBLE_EQ(v.bg->presentationScaleX(), 0.625);  // stays squeezed
    loop.advance(1);
    EXPECT_EQ(done, 1);
    v.prepareForShow(false);
    EXPECT_DOUBLE_EQ(v.bg->scaleX, 1);
    EXPECT_DOUBLE_EQ(v.bg->opacity, 1);

    // A completion runs even when its animations are removed early.
    int shrunk = 0;
    v.playShrinkToNotch([&] { ++shrunk; });
    v.prepareForShow(false);
    loop.advance(0);
    EXPECT_EQ(shrunk, 1);

    // Interrupting the control fade continues from the half-faded opacity.
    v.setExpanded(true);
    loop.advance(0.12);
    double half = v.controls->presentationOpacity();
    EXPECT_NEAR(half, 0.5, 1e-9);
    v.setExpanded(false);
    EXPECT_NEAR(v.controls->presentationOpacity(), half, 1e-9);
    loop.advance(0.14);
    EXPECT_DOUBLE_EQ(v.controls->presentationOpacity(), 0);
    v.setExpanded(false);  // unchanged: nothing restarts
    EXPECT_EQ(v.controls->animation("ctrl-fade"), nullptr);
}

TEST_F(NotchViewTest, CancelRingFillsAndResets) {
    NotchView v = make();
    v.startCancelRing(0.5);
    EXPECT_FALSE(v.cancelRing->hidden);
    loop.advance(0.25);
    EXPECT_NEAR(v.cancelRing->presentationStrokeEnd(), 0.5, 1e-9);
    loop.advance(1);
    EXPECT_DOUBLE_EQ(v.cancelRing->presentationStrokeEnd(), 1);  // held full
    EXPECT_DOUBLE_EQ(v.cancelRing->strokeEnd, 0);
    v.startCancelRing(0.5);  // restarts from empty
    EXPECT_DOUBLE_EQ(v.cancelRing->presentationStrokeEnd(), 0);
    v.stopCancelRing();
    EXPECT_TRUE(v.cancelRing->hidden);
    EXPECT_DOUBLE_EQ(v.cancelRing->presentationStrokeEnd(), 0);
}

TEST_F(NotchViewTest, ShrinkStartsFromTheWidePillWhileExpanded) {
    NotchView v = make();
    v.setExpanded(true);
    loop.advance(1);
    v.playShrinkToNotch([] {});
    auto start = v.bg->presentationPath().boundingBox();
    double c = 524 - 32;
    EXPECT_NEAR(start.width, 308 + 96 + 2 * 35.0 / 3, 1e-9);
    loop.advance(0.22);
    auto end = v.bg->presentationPath().boundingBox();
    EXPECT_NEAR(end.width, 200 + 2 * 35.0 / 3, 1e-9);
    EXPECT_NEAR(end.midX(), c / 2, 1e-9);
}

TEST_F(NotchViewTest, ProcessingLookPulsesAndSweepsUntilRecordingReturns) {
    NotchView v = make();
    v.enterProcessing();
    loop.advance(0.2);
    EXPECT_DOUBLE_EQ(v.procGroup->presentationOpacity(), 1);
    EXPECT_DOUBLE_EQ(v.content->presentationOpacity(), 0);
    for (double t : {0.5, 1.3, 2.9}) {
        loop.advance(t);
        double pulse = v.borderBase->presentationOpacity();
        EXPECT_GE(pulse, 0.4);
        EXPECT_LE(pulse, 0.9);
        double sweep = v.shimmer->presentationTranslationX();
        EXPECT_GE(sweep, -308);
        EXPECT_LE(sweep, 308);
    }
    EXPECT_NE(v.borderBase->animation("pulse"), nullptr);  // repeats forever
    v.enterRecording();
    EXPECT_EQ(v.borderBase->animation("pulse"), nullptr);
    EXPECT_EQ(v.shimmer->animation("sweep"), nullptr);
    loop.advance(0.2);
    EXPECT_DOUBLE_EQ(v.procGroup->presentationOpacity(), 0);
    EXPECT_DOUBLE_EQ(v.content->presentationOpacity(), 1);
}

}  // namespace brimlight

namespace brimlight {

// The digest the panel repaints by: still while nothing changes, moved by every visible change,
// and by an animation as its clock runs.
TEST_F(NotchViewTest, DisplayDigestFollowsWhatIsDrawn) {
    NotchView v = make();
    v.setMode(NotchMode::recording);
    v.enterRecording();
    loop.advance(1);
    const auto still = v.displayDigest();
    loop.advance(0.5);
    EXPECT_EQ(v.displayDigest(), still) << "nothing changed";
    v.setBars({0.5, 0.5, 0.5, 0.5, 0.5});
    const auto barred = v.displayDigest();
    EXPECT_NE(barred, still);
    v.setBars({0.5, 0.5, 0.5, 0.5, 0.5});
    EXPECT_EQ(v.displayDigest(), barred) << "the same levels again";
    v.setPaused(true);
    EXPECT_EQ(v.displayDigest(), barred) << "the controls are not out: nothing drawn changed";
    v.setExpanded(true);
    loop.advance(1);
    const auto out = v.displayDigest();
    EXPECT_NE(out, barred);
    v.setPaused(false);
    EXPECT_NE(v.displayDigest(), out);
    v.setExpanded(false);
    loop.advance(1);
    v.setAppIcon(appkit::Image::blank(4, 4));
    EXPECT_NE(v.displayDigest(), barred);
    v.enterProcessing();
    loop.advance(0.3);
    const auto a = v.displayDigest();
    loop.advance(0.1);
    EXPECT_NE(v.displayDigest(), a) << "the pulse and the sweep move on";
    v.setExpanded(true);
    loop.advance(0.01);
    const auto b = v.displayDigest();
    loop.advance(0.05);
    EXPECT_NE(v.displayDigest(), b);
}

}  // namespace brimlight
