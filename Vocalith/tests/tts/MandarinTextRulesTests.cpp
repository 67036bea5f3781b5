// Mandarin text rules: number reading, pinyin reading, the Kokoro symbol map, erhua and tone sandhi.
#include <gtest/gtest.h>

#include <climits>

#include "tts/g2p/MandarinBopomofoMap.hpp"
#include "tts/g2p/MandarinErhua.hpp"
#include "tts/g2p/MandarinNumberNormalizer.hpp"
#include "tts/g2p/MandarinPinyinNormalizer.hpp"
#include "tts/g2p/MandarinToneSandhi.hpp"
#include "tts/g2p/MandarinToneSandhiPOS.hpp"

using namespace vocalith;
using Syllable = MandarinPinyinNormalizer::Syllable;
using N = MandarinNumberNormalizer;

namespace {
std::vector<Syllable> syl(const std::vector<std::pair<std::string, int>>& list) {
    std::vector<Syllable> out;
    for (const auto& [base, tone] : list) out.push_back({base, tone, false});
    return out;
}
std::vector<int> tones(const std::vector<Syllable>& s) {
    std::vector<int> out;
    for (const auto& x : s) out.push_back(x.tone);
    return out;
}
}  // namespace

TEST(MandarinNumberNormalizer, RulesReadDatesTimesMoneyAndNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024年5月6日", "二零二四年五月六日"},
        {"2024年5月6号", "二零二四年五月六日"},
        {"2024-05-06", "二零二四年五月六日"},
        {"2024/5/6", "二零二四年五月六日"},
        {"2024年", "二零二四年"},
        {"2024年12月", "二零二四年十二月"},
        {"12024年", "一二零二四年"},
        {"8:05", "八点五分"},
        {"08:00:09", "八点零分九秒"},
        {"$3.50", "三点五美元"},
        {"¥100", "一百元"},
        {"￥100", "一百元"},
        {"£2", "二英镑"},
        {"€0.5", "零点五欧元"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"3.00", "三"},
        {"3.10", "三点一"},
        {"0.05", "零点零五"},
        {"-5", "-五"},
        {"星期2", "星期二"},
        {"第12个", "第十二个"},
        {"12345678901234567890", "12345678901234567890"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"５", "５"},
        {"５年", "５年"},
        {"没有数字", "没有数字"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(N::normalize(in), out) << in;
}

TEST(MandarinNumberNormalizer, LongDigitRunsAreReadOnce) {
    // Runs of digits beside the signs the rules look for, and a run of a hundred thousand digits
    // that none of them takes (too long to be a number, so left as written).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a12%b", "a百分之十二b"},       {"7/12/3", "十二分之七/三"}, {"1.2.3", "一点二.三"},
        {"12.5.6%", "十二.百分之五点六"}, {"３４%", "百分之三四"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(N::normalize(in), out) << in;
    const std::string run(100'000, '1');
    EXPECT_EQ(N::normalize(run), run);
    std::string ones;
    for (int i = 0; i < 100'000; ++i) ones += "一";
    EXPECT_EQ(N::normalize(run + "%"), "百分之" + ones);
    EXPECT_EQ(N::normalize(run + "/2"), "二分之" + run);
    EXPECT_EQ(N::normalize(run + ".5"), ones + "点五");
    // A megabyte of digits is read whole by every rule, not left half read where matching ran out of room.
    const std::string mega(1'000'000, '2');
    std::string twos;
    for (int i = 0; i < 1'000'000; ++i) twos += "二";
    EXPECT_EQ(N::normalize("a" + mega + "%b"), "a百分之" + twos + "b");
    EXPECT_EQ(N::normalize(mega + "/" + mega + " 3"), mega + "分之" + mega + " 三");
}

TEST(MandarinNumberNormalizer, CardinalsAndChunks) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "零"},          {10, "十"},           {12, "十二"},           {20, "二十"},
        {105, "一百零五"},  {110, "一百一十"},    {1015, "一千零一十五"}, {2000, "二千"},
        {2024, "二千零二十四"}, {10000, "一万"}, {100010, "十万零一十"}, {100000001, "一亿零一"},
        {100001000, "一亿一千"}, {-5, "负五"},  {1000000000000, "一兆"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(N::cardinal(v), text) << v;
    std::string sixteenZeros;
    for (int i = 0; i < 16; ++i) sixteenZeros += "零";
    EXPECT_EQ(N::cardinal(10000000000000000LL), "一" + sixteenZeros);
    EXPECT_FALSE(N::cardinal(LLONG_MIN).empty());
    EXPECT_EQ(N::digitString("２0-3.5x④"), "二零负三点五四");
    EXPECT_EQ(N::digitString(""), "");
    EXPECT_EQ(N::decimal("007.500"), "七点五");
    EXPECT_EQ(N::decimal("1."), "一");
    EXPECT_EQ(N::intToHanzi("+7"), "七");
    EXPECT_EQ(N::intToHanzi("7a"), "7a");
}

TEST(MandarinPinyinNormalizer, ToneMarksAndDigitForms) {
    const std::vector<std::tuple<std::string, std::string, int>> marks = {
        {"lǜ", "lv", 4}, {"nü", "nv", 5}, {"ma", "ma", 5}, {"ḿ", "m", 2}, {"zhōng", "zhong", 1},
        {"Zhōng", "Zhong", 1}, {"Āi", "Āi", 5}, {"ne\xCC\x81", "ne", 2}, {"ǹg", "ng", 4},
    };
    for (const auto& [in, base, tone] : marks) {
        const auto s = MandarinPinyinNormalizer::normalize(in);
        EXPECT_EQ(s.base, base) << in;
        EXPECT_EQ(s.tone, tone) << in;
        EXPECT_FALSE(s.erhua);
    }
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("Lv3"), (Syllable{"lv", 3, false}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("nü3"), (Syllable{"nv", 3, false}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm("ma5"), (Syllable{"ma", 5, false}));
    for (const std::string bad : {"ma0", "ma6", "ma", "5", "", "zhong-1", "mā1"})
        EXPECT_FALSE(MandarinPinyinNormalizer::parseDigitForm(bad)) << bad;
}

TEST(MandarinBopomofoMap, EncodesSyllablesInKokoroSymbols) {
    const std::vector<std::tuple<std::string, int, bool, std::optional<std::string>>> cases = {
        {"zhi", 1, false, "ㄓ十1"}, {"zi", 3, false, "ㄗㄭ3"},   {"ri", 4, false, "ㄖ十4"},
        {"yi", 1, false, "ㄧ1"},    {"wo", 3, false, "我3"},     {"xue", 2, false, "ㄒ月2"},
        {"lv", 4, false, "ㄌㄩ4"},  {"gui", 4, false, "ㄍ为4"},  {"liu", 2, false, "ㄌ又2"},
        {"hua", 1, true, "ㄏ穵ㄦ1"}, {"er", 2, false, "ㄦ2"},    {"ju", 3, false, "ㄐㄩ3"},
        {"jun", 1, false, "ㄐ云1"}, {"yun", 2, false, "云2"},    {"wei", 4, false, "为4"},
        {"dui", 4, false, "ㄉ为4"}, {"n", 4, false, "ㄋ4"},      {"ma", 0, false, "ㄇㄚ"},
        {"ng", 2, false, std::nullopt}, {"y", 1, false, std::nullopt}, {"", 1, false, std::nullopt},
        {"huar", 1, false, std::nullopt},
    };
    for (const auto& [base, tone, erhua, want] : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(base, tone, erhua), want) << base << tone;
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
}

TEST(MandarinBopomofoMap, StandardBopomofoReadsBackAsDictionarySpelling) {
    const std::vector<std::pair<std::string, std::optional<Syllable>>> cases = {
        {"ㄒㄧㄥˊ", Syllable{"xing", 2, false}}, {"ㄏㄤˊ", Syllable{"hang", 2, false}},
        {"ㄓㄨㄥ", Syllable{"zhong", 1, false}}, {"ㄌㄜ˙", Syllable{"le", 5, false}},
        {"˙ㄇㄚ", Syllable{"ma", 5, false}},      {"ㄧ", Syllable{"yi", 1, false}},
        {"ㄨㄟˋ", Syllable{"wei", 4, false}},     {"ㄐㄩㄢˋ", Syllable{"juan", 4, false}},
        {"ㄌㄩˋ", Syllable{"lv", 4, false}},      {"ㄓ", Syllable{"zhi", 1, false}},
        {"ㄙˇ", Syllable{"si", 3, false}},        {"ㄍㄨㄟˋ", Syllable{"gui", 4, false}},
        {"ㄩㄥˇ", Syllable{"yong", 3, false}},    {"ㄏㄨㄚㄦ", Syllable{"hua", 1, true}},
        {"ㄦˊ", Syllable{"er", 2, false}},        {"ㄫˋ", std::nullopt},
        {"ㄅ", std::nullopt},                     {"", std::nullopt},
        {"ㄒㄧㄥ2", std::nullopt},
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(MandarinBopomofoMap::syllableFromBopomofo(label), want) << label;
    // Every label reads back into a syllable with the Kokoro symbols of the dictionary path.
    const auto xing = MandarinBopomofoMap::syllableFromBopomofo("ㄒㄧㄥˊ");
    EXPECT_EQ(MandarinBopomofoMap::encode(xing->base, xing->tone, false), "ㄒ应2");
}

TEST(MandarinErhua, MergesOnlyTheSuffix) {
    struct Case {
        const char* name;
        std::vector<Syllable> in;
        std::vector<bool> suffix;
        std::vector<Syllable> out;
    };
    const std::vector<Case> cases = {
        {"hua1 儿", syl({{"hua", 1}, {"er", 5}}), {false, true}, {{"hua", 1, true}}},
        {"leading er", syl({{"er", 2}, {"zi", 5}}), {true, false}, syl({{"er", 2}, {"zi", 5}})},
        {"A er er", syl({{"na", 3}, {"er", 5}, {"er", 5}}), {false, true, true}, {{"na", 3, true}, {"er", 5, false}}},
        {"十二 keeps er", syl({{"shi", 2}, {"er", 4}}), {false, false}, syl({{"shi", 2}, {"er", 4}})},
        {"星期二 keeps er", syl({{"xing", 1}, {"qi", 1}, {"er", 4}}), {false, false, false},
         syl({{"xing", 1}, {"qi", 1}, {"er", 4}})},
        {"二零二四 keeps er", syl({{"er", 4}, {"ling", 2}, {"er", 4}, {"si", 4}}), {false, false, false, false},
         syl({{"er", 4}, {"ling", 2}, {"er", 4}, {"si", 4}})},
        {"mismatched flags", syl({{"hua", 1}, {"er", 5}}), {true}, syl({{"hua", 1}, {"er", 5}})},
        {"one syllable", syl({{"er", 5}}), {true}, syl({{"er", 5}})},
    };
    for (auto c : cases) {
        MandarinErhua::merge(c.in, c.suffix);
        EXPECT_EQ(c.in, c.out) << c.name;
    }
}

// A text of 100,000 syllables, every other one a suffix 儿, keeps every other syllable marked.
TEST(MandarinErhua, LongTextsMergeEverySuffix) {
    std::vector<Syllable> in;
    std::vector<bool> suffix;
    for (int i = 0; i < 50'000; ++i) {
        in.push_back({i % 3 ? "hua" : "na", 1 + i % 4});
        in.push_back({"er", 5});
        suffix.insert(suffix.end(), {false, true});
    }
    in.push_back({"er", 4});  // a number's 二 at the end stays
    suffix.push_back(false);
    MandarinErhua::merge(in, suffix);
    ASSERT_EQ(in.size(), 50'001u);
    ASSERT_EQ(suffix.size(), in.size());
    for (int i = 0; i < 50'000; ++i)
        ASSERT_EQ(in[static_cast<std::size_t>(i)], (Syllable{i % 3 ? "hua" : "na", 1 + i % 4, true})) << i;
    EXPECT_EQ(in.back(), (Syllable{"er", 4, false}));
}

TEST(MandarinToneSandhi, BuYiAndThirdTones) {
    const std::vector<std::tuple<std::vector<std::pair<std::string, int>>, std::vector<int>>> cases = {
        {{{"bu", 4}, {"dui", 4}}, {2, 4}},
        {{{"bu", 4}, {"hao", 3}}, {4, 3}},
        {{{"yi", 1}, {"tian", 1}}, {4, 1}},
        {{{"yi", 1}, {"ge", 4}}, {2, 4}},
        {{{"yi", 1}, {"ge", 5}}, {1, 5}},
        {{{"yi", 1}, {"sheng", 1}}, {4, 1}},
        {{{"ni", 3}, {"hao", 3}}, {2, 3}},
        {{{"ni", 3}, {"hao", 3}, {"ma", 5}}, {2, 3, 5}},
        {{{"wo", 3}, {"xiang", 3}, {"mai", 3}}, {2, 2, 3}},
        {{{"hao", 3}}, {3}},
    };
    for (const auto& [in, want] : cases) {
        auto s = syl(in);
        s[0].erhua = true;
        MandarinToneSandhi::apply(s);
        EXPECT_EQ(tones(s), want);
        EXPECT_TRUE(s[0].erhua);
    }
}

TEST(MandarinToneSandhiPOS, WordAwareRules) {
    using W = MandarinToneSandhiPOS::WordRange;
    auto s = syl({{"shi", 4}, {"bu", 4}, {"shi", 4}});
    MandarinToneSandhiPOS::apply(s, {{0, 3}}, {"v"});
    EXPECT_EQ(tones(s), (std::vector<int>{4, 4, 4}));
    s = syl({{"yi", 1}, {"tian", 1}});
    MandarinToneSandhiPOS::apply(s, {{0, 1}, {1, 2}}, {"m", "n"});
    EXPECT_EQ(tones(s), (std::vector<int>{1, 1}));
    MandarinToneSandhiPOS::apply(s, {{0, 2}}, {"m"});
    EXPECT_EQ(tones(s), (std::vector<int>{4, 1}));
    s = syl({{"ni", 3}, {"hao", 3}});
    MandarinToneSandhiPOS::apply(s, {W{0, 1}, W{1, 2}}, {"r", "a"});
    EXPECT_EQ(tones(s), (std::vector<int>{2, 3}));
    s = syl({{"mai", 3}, {"xiao", 3}, {"gou", 3}});
    MandarinToneSandhiPOS::apply(s, {W{0, 1}, W{1, 3}}, {"v", "n"});
    EXPECT_EQ(tones(s), (std::vector<int>{3, 2, 3}));
    s = syl({{"ni", 3}, {"hao", 3}, {"ma", 5}});
    MandarinToneSandhiPOS::applyThirdToneSandhi(s, {W{2, 3}});
    EXPECT_EQ(tones(s), (std::vector<int>{3, 3, 5}));
    EXPECT_THROW(MandarinToneSandhiPOS::apply(s, {W{0, 4}}, {"n"}), std::invalid_argument);
    EXPECT_THROW(MandarinToneSandhiPOS::apply(s, {W{0, 1}}, {}), std::invalid_argument);
    EXPECT_EQ(tones(s), (std::vector<int>{3, 3, 5}));
}
