#include "tts/g2p/MandarinNumberNormalizer.hpp"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/StringUtils.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
constexpr std::array<const char*, 10> digits = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<const char*, 4> groupUnits = {"", "万", "亿", "兆"};

std::string digit(int d) { return digits[static_cast<std::size_t>(d)]; }

// ASCII digits with an optional leading sign, within the signed 64-bit range.
std::optional<std::int64_t> parseInt64(const std::string& text) {
    std::size_t start = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) start = 1;
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string readingOfMagnitude(std::uint64_t value) {
    std::array<int, 5> groups{};
    std::uint64_t rest = value;
    std::size_t count = 0;
    while (rest > 0) {
        if (count == groups.size()) return MandarinNumberNormalizer::digitString(std::to_string(value));
        groups[count++] = static_cast<int>(rest % 10000);
        rest /= 10000;
    }
    if (count >= 5) return MandarinNumberNormalizer::digitString(std::to_string(value));
    std::string out;
    bool read = false;
    for (std::size_t i = count; i-- > 0;) {
        const int group = groups[i];
        if (group == 0) continue;
        if (read && group < 1000) out += "零";
        out += MandarinNumberNormalizer::fourDigitChunk(group, !read);
        out += groupUnits[i];
        read = true;
    }
    return out;
}

struct Rule {
    const char* pattern;
    MandarinNumberNormalizer::Transform transform;
};

const std::vector<Rule>& pipeline() {
    using N = MandarinNumberNormalizer;
    using G = std::vector<std::string>;
    static const std::vector<Rule> rules = {
        {"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]",
         [](const G& g) { return N::digitString(g[1]) + "年" + N::intToHanzi(g[2]) + "月" + N::intToHanzi(g[3]) + "日"; }},
        {"(\\d{4})年(\\d{1,2})月", [](const G& g) { return N::digitString(g[1]) + "年" + N::intToHanzi(g[2]) + "月"; }},
        {"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b",
         [](const G& g) { return N::digitString(g[1]) + "年" + N::intToHanzi(g[2]) + "月" + N::intToHanzi(g[3]) + "日"; }},
        {"(\\d{4})年", [](const G& g) { return N::digitString(g[1]) + "年"; }},
        {"(\\d{1,2}):(\\d{2}):(\\d{2})",
         [](const G& g) { return N::intToHanzi(g[1]) + "点" + N::intToHanzi(g[2]) + "分" + N::intToHanzi(g[3]) + "秒"; }},
        {"(\\d{1,2}):(\\d{2})", [](const G& g) { return N::intToHanzi(g[1]) + "点" + N::intToHanzi(g[2]) + "分"; }},
        {"[¥￥](\\d+(?:\\.\\d+)?)", [](const G& g) { return N::decimal(g[1]) + "元"; }},
        {"\\$(\\d+(?:\\.\\d+)?)", [](const G& g) { return N::decimal(g[1]) + "美元"; }},
        {"€(\\d+(?:\\.\\d+)?)", [](const G& g) { return N::decimal(g[1]) + "欧元"; }},
        {"£(\\d+(?:\\.\\d+)?)", [](const G& g) { return N::decimal(g[1]) + "英镑"; }},
        // A match can only begin where a run of digits does (begun inside one, it would also match
        // from the run's start, which comes first), so a run is tried once, not from each digit.
        {"(?<!\\d)(\\d+(?:\\.\\d+)?)%", [](const G& g) { return "百分之" + N::decimal(g[1]); }},
        {"(?<!\\d)(\\d+)/(\\d+)", [](const G& g) { return N::intToHanzi(g[2]) + "分之" + N::intToHanzi(g[1]); }},
        {"(?<!\\d)\\d+\\.\\d+", [](const G& g) { return N::decimal(g[0]); }},
        {"\\d+", [](const G& g) { return N::intToHanzi(g[0]); }},
    };
    return rules;
}

// Through the front ends' one matcher: a text it cannot match through is its error, never a
// text left half read.
std::string applyCompiled(const textfront::Regex& pattern, const MandarinNumberNormalizer::Transform& transform,
                          const std::string& text) {
    const std::u16string input = textfront::toUtf16(text);
    const auto matches = pattern.allMatches(input);
    if (matches.empty()) return text;
    std::u16string result;
    std::size_t previous = 0;
    for (const auto& m : matches) {
        result.append(input, previous, static_cast<std::size_t>(m.start) - previous);
        std::vector<std::string> captures;
        for (std::size_t g = 0; g < m.groups.size(); ++g) captures.push_back(textfront::toUtf8(m.group(input, g)));
        result += textfront::toUtf16(transform(captures));
        previous = static_cast<std::size_t>(m.end);
    }
    result.append(input, previous);
    return textfront::toUtf8(result);
}
}  // namespace

std::string MandarinNumberNormalizer::normalize(const std::string& text) {
    // Compiled once; a compiled pattern may hand out matchers to any number of threads.
    static const std::vector<std::unique_ptr<textfront::Regex>> compiled = [] {
        std::vector<std::unique_ptr<textfront::Regex>> out;
        for (const Rule& rule : pipeline())
            out.push_back(std::make_unique<textfront::Regex>(textfront::toUtf16(rule.pattern), false));
        return out;
    }();
    std::string out = text;
    for (std::size_t i = 0; i < compiled.size(); ++i) out = applyCompiled(*compiled[i], pipeline()[i].transform, out);
    return out;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    if (value == 0) return "零";
    if (value < 0) return "负" + readingOfMagnitude(static_cast<std::uint64_t>(-(value + 1)) + 1);
    return readingOfMagnitude(static_cast<std::uint64_t>(value));
}

std::string MandarinNumberNormalizer::decimal(const std::string& text) {
    const auto readWhole = [](const std::string& part) {
        const auto value = parseInt64(part);
        return value ? cardinal(*value) : digitString(part);
    };
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return readWhole(text);
    std::string fraction = text.substr(dot + 1);
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
    const std::string whole = readWhole(text.substr(0, dot));
    if (fraction.empty() || fraction == "0") return whole;
    return whole + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::digitString(const std::string& text) {
    std::string out;
    for (const std::string& character : StringUtils::graphemes(text)) {
        if (character == "-") {
            out += "负";
            continue;
        }
        if (character == ".") {
            out += "点";
            continue;
        }
        const std::u32string s = StringUtils::scalars(character);
        if (s.size() != 1) continue;
        const double value = u_getNumericValue(static_cast<UChar32>(s[0]));
        if (value == U_NO_NUMERIC_VALUE) continue;
        for (int d = 0; d <= 9; ++d)
            if (value == d) out += digit(d);
    }
    return out;
}

std::string MandarinNumberNormalizer::intToHanzi(const std::string& text) {
    const auto value = parseInt64(text);
    return value ? cardinal(*value) : text;
}

std::string MandarinNumberNormalizer::fourDigitChunk(int number, bool isHighest) {
    if (number <= 0 || number > 9999) return "";
    const int thousandsDigit = number / 1000, hundredsDigit = (number / 100) % 10;
    const int tensDigit = (number / 10) % 10, onesDigit = number % 10;
    std::string out;
    enum class Step { hundreds, tens, ones } step;
    if (number >= 1000) {
        out += digit(thousandsDigit) + "千";
        if (hundredsDigit > 0) {
            step = Step::hundreds;
        } else if (tensDigit > 0) {
            out += "零";
            step = Step::tens;
        } else {
            if (onesDigit > 0) out += "零" + digit(onesDigit);
            return out;
        }
    } else if (hundredsDigit == 0) {
        if (tensDigit == 0) {
            if (onesDigit > 0) out += digit(onesDigit);
            return out;
        }
        if (tensDigit == 1 && isHighest) {
            out += "十";
            step = Step::ones;
        } else {
            step = Step::tens;
        }
    } else {
        step = Step::hundreds;
    }
    if (step == Step::hundreds) {
        out += digit(hundredsDigit) + "百";
        if (tensDigit == 0) {
            if (onesDigit > 0) out += "零" + digit(onesDigit);
            return out;
        }
        step = Step::tens;
    }
    if (step == Step::tens) out += digit(tensDigit) + "十";
    if (onesDigit > 0) out += digit(onesDigit);
    return out;
}

std::string MandarinNumberNormalizer::apply(const std::string& pattern, const Transform& transform,
                                            const std::string& text) {
    return applyCompiled(textfront::Regex(textfront::toUtf16(pattern), false), transform, text);
}

}  // namespace vocalith
