#include "tts/textfront/EnglishTextNormalizer.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "runtime/StringUtils.hpp"
#include "textnorm/GrammarTextNormalizer.hpp"
#include "tts/textfront/SayAsInterpreter.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
using textfront::containsNumberCharacter;
using textfront::parseInteger;
using Captures = std::vector<std::string>;
using SpellingStep = std::optional<std::string> (*)(const Captures&);

// The interpreter's words with hyphens as spaces; nothing when a number character is left.
std::optional<std::string> spelled(const std::string& text, const std::string& kind) {
    std::string words = SayAsInterpreter::interpret(text, kind);
    for (auto& ch : words)
        if (ch == '-') ch = ' ';
    if (containsNumberCharacter(words)) return std::nullopt;
    return words;
}

std::optional<std::string> meridiemTime(const Captures& c) {
    auto words = spelled(c[1] + ":" + c[2], "time");
    if (!words) return std::nullopt;
    return *words + (StringUtils::lowercased(c[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> decade(const Captures& c) {
    const std::string& digits = c[1];
    if (digits.empty() || digits.back() != '0') return std::nullopt;
    const auto value = parseInteger(digits);
    if (!value || *value == 0) return std::nullopt;
    const auto words = spelled(digits, digits.size() == 4 ? "year" : "cardinal");
    if (!words || words->empty()) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= words->size()) {
        const std::size_t end = std::min(words->find(' ', start), words->size());
        if (end > start) parts.push_back(words->substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    std::string& last = parts.back();
    if (last.back() == 'y')
        last = last.substr(0, last.size() - 1) + "ies";
    else
        last += "s";
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
}

std::optional<std::string> decimal(const Captures& c) {
    const auto whole = spelled(c[1], "cardinal");
    if (!whole) return std::nullopt;
    const std::string digits = SayAsInterpreter::interpret(c[2], "digits");
    if (containsNumberCharacter(digits)) return std::nullopt;
    return *whole + " point " + digits;
}

std::optional<std::string> ordinal(const Captures& c) {
    const auto n = parseInteger(c[1]);
    if (!n) return std::nullopt;
    const std::int64_t lastTwo = *n % 100, last = *n % 10;
    std::string expected = "th";
    if (!(lastTwo == 11 || lastTwo == 12 || lastTwo == 13)) {
        if (last == 1) expected = "st";
        if (last == 2) expected = "nd";
        if (last == 3) expected = "rd";
    }
    if (StringUtils::lowercased(c[2]) != expected) return std::nullopt;
    return spelled(c[1], "ordinal");
}

std::optional<std::string> leadingZero(const Captures& c) { return spelled(c[1], "digits"); }

std::optional<std::string> year(const Captures& c) {
    const auto n = parseInteger(c[1]);
    if (!n || *n < 1000 || *n > 2099) return std::nullopt;
    return spelled(c[1], "year");
}

std::optional<std::string> cardinal(const Captures& c) { return spelled(c[1], "cardinal"); }

struct Rule {
    textfront::Regex pattern;
    SpellingStep spell;
};

#define TAVRO_LEFT_GUARD u"(?<![A-Za-z0-9.,:])"

const std::array<Rule, 7>& rules() {
    static const std::array<Rule, 7> r{{
        {textfront::Regex(TAVRO_LEFT_GUARD u"(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])", false),
         meridiemTime},
        {textfront::Regex(TAVRO_LEFT_GUARD u"'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])", false), decade},
        {textfront::Regex(TAVRO_LEFT_GUARD u"([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])", false), decimal},
        {textfront::Regex(TAVRO_LEFT_GUARD u"([0-9]+)(st|nd|rd|th)(?![A-Za-z])", false), ordinal},
        {textfront::Regex(TAVRO_LEFT_GUARD u"(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])", false), leadingZero},
        {textfront::Regex(TAVRO_LEFT_GUARD u"([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])", false), year},
        {textfront::Regex(TAVRO_LEFT_GUARD u"([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])", false), cardinal},
    }};
    return r;
}

#undef TAVRO_LEFT_GUARD

// A text the grammar reads on a line among others as it reads it alone: short enough that the
// grammar cuts it only at its line breaks (it cuts a longer piece where its neighbours allow), with
// no white space at either end, which the line break beside it would carry into the reading, and
// no line feed or NUL, which would split the lines or end the call's copy of them.
bool readsAlongOthers(std::string_view text) {
    constexpr std::size_t kLongest = 200;
    auto visible = [](char c) { return c > ' ' && c < 0x7F; };
    return !text.empty() && text.size() <= kLongest && visible(text.front()) && visible(text.back()) &&
           text.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        out.push_back(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        if (end == std::string_view::npos) return out;
        from = end + 1;
    }
}

std::u16string applyRule(const Rule& rule, const std::u16string& input) {
    const auto matches = rule.pattern.allMatches(input);
    if (matches.empty()) return input;
    // Built front to back: replacing in place would move the rest of the text once per match.
    std::u16string buffer;
    std::size_t copied = 0;
    for (const auto& m : matches) {
        Captures captures;
        for (std::size_t g = 0; g < m.groups.size(); ++g) captures.push_back(textfront::toUtf8(m.group(input, g)));
        const auto replacement = rule.spell(captures);
        if (!replacement) continue;
        buffer.append(input, copied, static_cast<std::size_t>(m.start) - copied);
        buffer += textfront::toUtf16(*replacement);
        copied = static_cast<std::size_t>(m.end);
    }
    buffer.append(input, copied);
    return buffer;
}
}  // namespace

std::string EnglishTextNormalizer::normalize(const std::string& text) {
    // Every rule reads an ASCII digit.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return text;
    std::u16string u = textfront::toUtf16(text);
    bool changed = false;
    for (const Rule& rule : rules()) {
        std::u16string next = applyRule(rule, u);
        if (next != u) {
            u = std::move(next);
            changed = true;
        }
    }
    return changed ? textfront::toUtf8(u) : text;
}

std::string EnglishTextNormalizer::normalizeForFrontend(const std::string& text) {
    // A NUL would end the grammar's copy early and the rest of the text would be lost.
    if (text.find('\0') != std::string::npos) return normalize(text);
    // The grammar reads what it knows; the rules then read whatever it left as written, so a
    // sentence the grammar changed still has its other numbers spelled.
    return normalize(GrammarTextNormalizer::normalize(text, GrammarTextNormalizer::Language::english));
}

std::vector<std::string> EnglishTextNormalizer::normalizeEachForFrontend(const std::vector<std::string_view>& texts) {
    std::vector<std::string> out(texts.size());
    // The short texts go to the grammar one per line, which it reads apart as it would read each
    // alone: a call's own cost (the library's checks and copies, the rules' matchers) would
    // otherwise be paid once per text, which for a text of a few words is most of its cost.
    std::vector<std::size_t> joined;
    std::string lined;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (!readsAlongOthers(texts[k])) {
            out[k] = normalizeForFrontend(std::string(texts[k]));
            continue;
        }
        if (!joined.empty()) lined += '\n';
        lined += texts[k];
        joined.push_back(k);
    }
    if (joined.empty()) return out;
    const std::optional<std::string> read = GrammarTextNormalizer::read(lined, GrammarTextNormalizer::Language::english);
    std::vector<std::string_view> spoken;
    if (read) spoken = lines(*read);
    // Where the library gives nothing for all of them, it may have given something for each.
    if (spoken.size() != joined.size()) {
        for (std::size_t k : joined) out[k] = normalizeForFrontend(std::string(texts[k]));
        return out;
    }
    // The rules read no further than a line, but for a clock time's white space before its a.m.
    std::string ruled;
    bool ruledWhole = false;
    if (read->find(':') == std::string::npos) {
        ruled = normalize(*read);
        std::vector<std::string_view> ruledLines = lines(ruled);
        ruledWhole = ruledLines.size() == joined.size();
        if (ruledWhole) spoken = std::move(ruledLines);
    }
    for (std::size_t j = 0; j < joined.size(); ++j)
        out[joined[j]] = ruledWhole ? std::string(spoken[j]) : normalize(std::string(spoken[j]));
    return out;
}

}  // namespace vocalith
