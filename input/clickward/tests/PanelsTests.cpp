// The panels array from window descriptions, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "guard.hpp"

using namespace quartz;

namespace {

CGWindowInfo window(CFValue owner, CFValue layer, CFValue bounds) {
    return {{kCGWindowOwnerName, std::move(owner)}, {kCGWindowLayer, std::move(layer)},
            {kCGWindowBounds, std::move(bounds)}};
}
CFDictionary rect(CFPlainValue x, CFPlainValue y, CFPlainValue w, CFPlainValue h) {
    return {{"X", x}, {"Y", y}, {"Width", w}, {"Height", h}};
}
const std::string kOwner = "AssistiveControl";

}  // namespace

TEST(Panels, RoundsHalvesAwayFromZeroAndKeepsListOrder) {
    const std::vector<CGWindowInfo> list = {
        window(kOwner, std::int64_t{2001}, rect(100.5, -0.5, 640.0, 240.49)),
        window(std::string("Terminal"), std::int64_t{0}, rect(0.0, 0.0, 10.0, 10.0)),
        window(kOwner, std::int64_t{-3}, rect(std::int64_t{7}, -2.5, 1.5, 0.5)),
    };
    EXPECT_EQ(guard::format_panels(list),
              R"([{"layer":2001,"x":101,"y":-1,"w":640,"h":240},{"layer":-3,"x":7,"y":-3,"w":2,"h":1}])");
    EXPECT_EQ(guard::format_panels({}), "[]");
}

TEST(Panels, WindowsWithMissingIllTypedOrEmptyFieldsAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CGWindowInfo noOwner = window(kOwner, std::int64_t{0}, rect(1.0, 1.0, 1.0, 1.0));
    noOwner.erase(kCGWindowOwnerName);
    CGWindowInfo noLayer = window(kOwner, std::int64_t{0}, rect(1.0, 1.0, 1.0, 1.0));
    noLayer.erase(kCGWindowLayer);
    CFDictionary noHeight = rect(1.0, 1.0, 1.0, 1.0);
    noHeight.erase("Height");
    const std::vector<CGWindowInfo> left_out = {
        noOwner,
        noLayer,
        window(std::int64_t{5}, std::int64_t{0}, rect(1.0, 1.0, 1.0, 1.0)),               // owner no text
        window(std::string("assistivecontrol"), std::int64_t{0}, rect(1.0, 1.0, 1.0, 1.0)),
        window(kOwner, std::string("0"), rect(1.0, 1.0, 1.0, 1.0)),                        // layer no number
        window(kOwner, std::int64_t{0}, std::string("bounds")),                            // bounds no dictionary
        window(kOwner, std::int64_t{0}, noHeight),
        window(kOwner, std::int64_t{0}, rect(std::string("1"), 1.0, 1.0, 1.0)),
        window(kOwner, std::int64_t{0}, rect(100.5, 1.0, 300.0, 0.0)),                     // height 0
        window(kOwner, std::int64_t{0}, rect(100.5, 1.0, -1.0, 10.0)),
        window(kOwner, std::int64_t{0}, rect(nan, 1.0, 10.0, 10.0)),
    };
    EXPECT_EQ(guard::format_panels(left_out), "[]");
    std::vector<CGWindowInfo> withOne = left_out;
    withOne.push_back(window(kOwner, std::int64_t{3}, rect(std::int64_t{4}, std::int64_t{5}, 6.0, 7.0)));
    EXPECT_EQ(guard::format_panels(withOne), R"([{"layer":3,"x":4,"y":5,"w":6,"h":7}])");
}

TEST(Panels, CallbackClearsControlAndOptionOfLeftButtonEventsOnly) {
    struct Case {
        CGEventType type;
        CGEventFlags in, out;
    };
    const Case cases[] = {
        {CGEventType::leftMouseDown, 0x40000, 0},
        {CGEventType::leftMouseUp, 0xC0000 | 0x100000, 0x100000},
        {CGEventType::leftMouseDragged, 0x80020, 0x20},
        {CGEventType::leftMouseDown, 0x20000 | 0x100, 0x20000 | 0x100},
        {CGEventType::rightMouseDown, 0xC0000, 0xC0000},
    };
    for (const auto& c : cases) {
        auto e = Event::create(c.type);
        e->setFlags(c.in);
        EXPECT_EQ(guard::tap_callback(c.type, *e, nullptr), e.get());
        EXPECT_EQ(e->flags(), c.out) << static_cast<unsigned>(c.type);
    }
}
