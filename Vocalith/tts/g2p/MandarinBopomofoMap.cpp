#include "tts/g2p/MandarinBopomofoMap.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "runtime/StringUtils.hpp"

namespace vocalith {

namespace {
constexpr std::array<std::string_view, 21> initialOrder = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                           "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

std::string lookupSpelling(const std::string& base) {
    static const std::map<std::string, std::string> whole = {
        {"yi", "i"},     {"ya", "ia"},     {"ye", "ie"},     {"yao", "iao"},   {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"}, {"yu", "v"},    {"yue", "ve"},
        {"yuan", "van"}, {"yun", "vn"},    {"wu", "u"},      {"wa", "ua"},     {"wo", "uo"},   {"wai", "uai"},
        {"wei", "uei"},  {"wan", "uan"},   {"wen", "uen"},   {"wang", "uang"}, {"weng", "ueng"},
    };
    const auto it = whole.find(base);
    return it == whole.end() ? base : it->second;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

const std::map<std::string, std::string>& MandarinBopomofoMap::initials() {
    static const std::map<std::string, std::string> m = {
        {"b", "ㄅ"},  {"p", "ㄆ"},  {"m", "ㄇ"},  {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"},  {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return m;
}

const std::map<std::string, std::string>& MandarinBopomofoMap::finals() {
    static const std::map<std::string, std::string> m = {
        {"a", "ㄚ"},    {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
        {"ao", "ㄠ"},   {"ou", "ㄡ"},   {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
        {"er", "ㄦ"},   {"i", "ㄧ"},    {"u", "ㄨ"},    {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
        {"ve", "月"},   {"ia", "压"},   {"ian", "言"},  {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},
        {"ing", "应"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
        {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
        {"van", "元"},  {"vn", "云"},
    };
    return m;
}

const std::set<std::string>& MandarinBopomofoMap::allowedPunctuation() {
    static const std::set<std::string> s = {";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
    return s;
}

const std::string& MandarinBopomofoMap::erhuaSymbol() { return finals().at("er"); }

std::optional<std::string> MandarinBopomofoMap::encode(const std::string& base, int tone, bool erhua) {
    if (base.empty()) return std::nullopt;
    const std::string spelling = lookupSpelling(base);
    std::string initial;
    for (std::string_view candidate : initialOrder) {
        if (startsWith(spelling, candidate)) {
            initial = std::string(candidate);
            break;
        }
    }
    std::string final = spelling.substr(initial.size());
    if (final == "i") {
        if (initial == "z" || initial == "c" || initial == "s") final = "ii";
        else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
    }
    if ((initial == "j" || initial == "q" || initial == "x") && startsWith(final, "u")) final = "v" + final.substr(1);
    std::string out;
    if (!initial.empty()) {
        if (final == "ui") final = "uei";
        else if (final == "un") final = "uen";
        else if (final == "iu") final = "iou";
        out += initials().at(initial);
    }
    if (!final.empty()) {
        const auto it = finals().find(final);
        if (it == finals().end()) return std::nullopt;
        out += it->second;
    }
    if (erhua) out += erhuaSymbol();
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinBopomofoMap::syllableFromBopomofo(const std::string& label) {
    static const std::map<char32_t, std::string> initialLetters = {
        {U'ㄅ', "b"}, {U'ㄆ', "p"}, {U'ㄇ', "m"}, {U'ㄈ', "f"}, {U'ㄉ', "d"},  {U'ㄊ', "t"},  {U'ㄋ', "n"},
        {U'ㄌ', "l"}, {U'ㄍ', "g"}, {U'ㄎ', "k"}, {U'ㄏ', "h"}, {U'ㄐ', "j"},  {U'ㄑ', "q"},  {U'ㄒ', "x"},
        {U'ㄓ', "zh"}, {U'ㄔ', "ch"}, {U'ㄕ', "sh"}, {U'ㄖ', "r"}, {U'ㄗ', "z"}, {U'ㄘ', "c"}, {U'ㄙ', "s"},
    };
    // Finals by their bopomofo letters, in the spelling used after an initial.
    static const std::map<std::u32string, std::string> finalLetters = {
        {U"ㄚ", "a"},    {U"ㄛ", "o"},    {U"ㄜ", "e"},     {U"ㄝ", "ie"},    {U"ㄞ", "ai"},    {U"ㄟ", "ei"},
        {U"ㄠ", "ao"},   {U"ㄡ", "ou"},   {U"ㄢ", "an"},    {U"ㄣ", "en"},    {U"ㄤ", "ang"},   {U"ㄥ", "eng"},
        {U"ㄦ", "er"},   {U"ㄧ", "i"},    {U"ㄨ", "u"},     {U"ㄩ", "v"},     {U"ㄧㄚ", "ia"},  {U"ㄧㄝ", "ie"},
        {U"ㄧㄠ", "iao"}, {U"ㄧㄡ", "iu"}, {U"ㄧㄢ", "ian"}, {U"ㄧㄣ", "in"},  {U"ㄧㄤ", "iang"}, {U"ㄧㄥ", "ing"},
        {U"ㄨㄚ", "ua"}, {U"ㄨㄛ", "uo"}, {U"ㄨㄞ", "uai"}, {U"ㄨㄟ", "ui"},  {U"ㄨㄢ", "uan"}, {U"ㄨㄣ", "un"},
        {U"ㄨㄤ", "uang"}, {U"ㄨㄥ", "ong"}, {U"ㄩㄝ", "ve"}, {U"ㄩㄢ", "van"}, {U"ㄩㄣ", "vn"}, {U"ㄩㄥ", "iong"},
    };
    // Finals without an initial, in their written y/w spelling (so 一 reads yi for the sandhi rules).
    static const std::map<std::string, std::string> bare = {
        {"i", "yi"},     {"ia", "ya"},     {"ie", "ye"},     {"iao", "yao"},   {"iu", "you"},   {"ian", "yan"},
        {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"},  {"iong", "yong"}, {"v", "yu"},     {"ve", "yue"},
        {"van", "yuan"}, {"vn", "yun"},    {"u", "wu"},      {"ua", "wa"},     {"uo", "wo"},    {"uai", "wai"},
        {"ui", "wei"},   {"uan", "wan"},   {"un", "wen"},    {"uang", "wang"}, {"ong", "weng"},
    };
    std::u32string s = StringUtils::scalars(StringUtils::nfc(label));
    int tone = 1;
    if (!s.empty() && s.front() == U'˙') {
        tone = 5;
        s.erase(s.begin());
    }
    if (!s.empty()) {
        switch (s.back()) {
            case U'ˊ': tone = 2; s.pop_back(); break;
            case U'ˇ': tone = 3; s.pop_back(); break;
            case U'ˋ': tone = 4; s.pop_back(); break;
            case U'˙': tone = 5; s.pop_back(); break;
            case U'ˉ': tone = 1; s.pop_back(); break;
            default: break;
        }
    }
    if (s.empty()) return std::nullopt;
    bool erhua = false;
    if (s.size() > 1 && s.back() == U'ㄦ') {
        erhua = true;
        s.pop_back();
    }
    std::string initial;
    if (const auto it = initialLetters.find(s.front()); it != initialLetters.end()) {
        initial = it->second;
        s.erase(s.begin());
    }
    std::string final;
    if (s.empty()) {
        // A bare sibilant or retroflex initial carries the apical vowel.
        const bool apical = initial == "zh" || initial == "ch" || initial == "sh" || initial == "r" || initial == "z" ||
                            initial == "c" || initial == "s";
        if (!apical) return std::nullopt;
        final = "i";
    } else {
        const auto it = finalLetters.find(s);
        if (it == finalLetters.end()) return std::nullopt;
        final = it->second;
    }
    std::string base;
    if (initial.empty()) {
        const auto it = bare.find(final);
        base = it == bare.end() ? final : it->second;
    } else {
        if ((initial == "j" || initial == "q" || initial == "x") && final.front() == 'v') final = "u" + final.substr(1);
        base = initial + final;
    }
    if (!encode(base, tone, erhua)) return std::nullopt;
    return MandarinPinyinNormalizer::Syllable{base, tone, erhua};
}

}  // namespace vocalith
