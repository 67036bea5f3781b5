// The command parser: splitting, flags, levels and the list formats of the value types.
#include <gtest/gtest.h>

#include <cmath>

#include "LineProtocol.hpp"
#include "tavro/Base64.hpp"

// A namespace, not a using-directive: in a unity batch Xlib's global Font would clash with ours.
namespace brimlight {

TEST(LineProtocol, SplitsAtTheFirstSpaceAfterTrimming) {
    struct Case {
        const char* line;
        bool present;
        const char* word;
        const char* argument;
    } cases[] = {
        {"  show  ", true, "show", ""},
        {"toast  word", true, "toast", " word"},
        {"show\tnow", true, "show\tnow", ""},
        {"controls  1", true, "controls", " 1"},
        {"   \t ", false, "", ""},
        {"menu a b c", true, "menu", "a b c"},
        // Unicode white space trims like ASCII white space; inside the line it is text.
        {"show\u00a0", true, "show", ""},
        {"\u3000\u2028show\u2003\u0085", true, "show", ""},
        {"\u00a0\u202f", false, "", ""},
        {"toast \u00a0hi\u00a0 x\u00a0", true, "toast", "\u00a0hi\u00a0 x"},
        {"show\u00a0now", true, "show\u00a0now", ""},
        {"\xff show", true, "\xff", "show"},
    };
    for (const auto& c : cases) {
        auto r = splitCommandLine(c.line);
        ASSERT_EQ(r.has_value(), c.present) << c.line;
        if (!r) continue;
        EXPECT_EQ(r->word, c.word) << c.line;
        EXPECT_EQ(r->argument, c.argument) << c.line;
    }
    EXPECT_TRUE(parseFlag("1"));
    for (const char* f : {"", "0", " 1", "yes", "11"}) EXPECT_FALSE(parseFlag(f)) << f;
}

TEST(LineProtocol, LevelsCountBadPiecesAsZero) {
    auto l = parseLevels("0.5 abc  0.25");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_DOUBLE_EQ(l[0], 0.5);
    EXPECT_DOUBLE_EQ(l[1], 0);
    EXPECT_DOUBLE_EQ(l[2], 0.25);
    EXPECT_TRUE(parseLevels("").empty());
    EXPECT_DOUBLE_EQ(parseLevels("1x")[0], 0);
    // A tab does not split pieces, and a piece with a tab anywhere is not a number as a whole.
    for (const char* arg : {"\t0.5", "0.5\t", "0.5\t0.7", "\v0.5", "\f1", "\r0.5", "0.5\u00a0", "\u00a00.5"}) {
        auto t = parseLevels(std::string("0.25 ") + arg);
        ASSERT_EQ(t.size(), 2u) << arg;
        EXPECT_DOUBLE_EQ(t[0], 0.25) << arg;
        EXPECT_DOUBLE_EQ(t[1], 0) << arg;
    }
}

TEST(LineProtocol, IdleButtons) {
    auto b = parseIdleButtons("mic:mic.fill:menu,gear:gearshape");
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], (IdleButtonSpec{"mic", "mic.fill", true, false}));
    EXPECT_EQ(b[1], (IdleButtonSpec{"gear", "gearshape", false, false}));
    auto skipped = parseIdleButtons("nocolon,a:b");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].id, "a");
    auto card = parseIdleButtons("c:sym:card:menu");
    ASSERT_EQ(card.size(), 1u);
    EXPECT_TRUE(card[0].togglesCard);
    EXPECT_FALSE(card[0].hasMenu);
    auto emptyField = parseIdleButtons("x::menu");  // empty fields drop before positions count
    ASSERT_EQ(emptyField.size(), 1u);
    EXPECT_EQ(emptyField[0].symbol, "menu");
    EXPECT_FALSE(emptyField[0].hasMenu);
}

TEST(LineProtocol, MenuRows) {
    auto sep = parseMenuRows("-");
    ASSERT_EQ(sep.size(), 1u);
    EXPECT_TRUE(sep[0].isSeparator);
    EXPECT_FALSE(sep[0].enabled);
    auto one = parseMenuRows("solo");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (MenuRow{"solo", "", "", "", false, true, false, false}));
    auto rows = parseMenuRows("a\x01" "Alpha\x01" "uncheckedx disabled\x01" "mic\x01" "sub\x01" "extra\x02\x02"
                              "-\x01ignored\x02" "b\x01" "Beta\x01" "action");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (MenuRow{"a", "Alpha", "sub", "mic", true, false, false, false}));
    EXPECT_TRUE(rows[1].isSeparator);
    EXPECT_EQ(rows[1].label, "");
    EXPECT_TRUE(rows[2].isAction);
    EXPECT_TRUE(rows[2].enabled);
}

TEST(LineProtocol, TipSegments) {
    auto s = parseTipSegments("k\x01" "Fn\x02\x01" "hold to talk\x02k\x01\x02x");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (TipSegment{true, "Fn"}));
    EXPECT_EQ(s[1], (TipSegment{false, "hold to talk"}));
    EXPECT_TRUE(parseTipSegments("k\x01").empty());
}

TEST(LineProtocol, IdAndListAndIcons) {
    auto a = splitIdAndList("mic rows here");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->first, "mic");
    EXPECT_EQ(a->second, "rows here");
    auto b = splitIdAndList("mic");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->second);
    EXPECT_FALSE(splitIdAndList(""));
    EXPECT_EQ(tavro::decodeBase64("aGk="), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_FALSE(tavro::decodeBase64("aGk"));
    EXPECT_FALSE(tavro::decodeBase64("a Gk="));
    EXPECT_FALSE(decodeIcon(""));
    EXPECT_FALSE(decodeIcon("aGk="));  // decodes, but is no image
    // A 1x1 PNG.
    EXPECT_TRUE(decodeIcon("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
}

}  // namespace brimlight
