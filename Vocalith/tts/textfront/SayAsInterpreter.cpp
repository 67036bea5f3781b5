#include "tts/textfront/SayAsInterpreter.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include "runtime/StringUtils.hpp"
#include "tavro/Trim.hpp"
#include "tts/textfront/TextFrontText.hpp"

namespace vocalith {

namespace {
using textfront::containsNumberCharacter;
using textfront::isNumberCharacter;
using textfront::parseInteger;

// One English spell-out formatter for the process; ICU formatters are not meant for concurrent
// use, so calls take turns.
class SpellOut {
public:
    static SpellOut& shared() {
        static SpellOut instance;
        return instance;
    }
    std::optional<std::string> words(std::int64_t n) {
        std::lock_guard lock(mutex_);
        if (!formatter_) return std::nullopt;
        icu::UnicodeString out;
        formatter_->format(static_cast<int64_t>(n), out);
        if (out.isEmpty()) return std::nullopt;
        std::string utf8;
        out.toUTF8String(utf8);
        return utf8;
    }

private:
    SpellOut() {
        UErrorCode status = U_ZERO_ERROR;
        formatter_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) {
            formatter_.reset();
            return;
        }
        formatter_->setMaximumFractionDigits(0);
        formatter_->setRoundingMode(icu::NumberFormat::kRoundDown);
    }
    std::mutex mutex_;
    std::unique_ptr<icu::RuleBasedNumberFormat> formatter_;
};

constexpr std::array<const char*, 20> kOrdinalWords{
    "",          "first",      "second",     "third",     "fourth",     "fifth",    "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",     "eleventh",   "twelfth",  "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<const char*, 10> kDigitWords{"zero", "one", "two",   "three", "four",
                                                  "five", "six", "seven", "eight", "nine"};
constexpr std::array<const char*, 13> kMonthNames{"",     "January", "February",  "March",   "April",    "May",     "June",
                                                  "July", "August",  "September", "October", "November", "December"};

const textfront::Regex& digitPattern() {
    static const textfront::Regex r(u"\\d+", false);
    return r;
}
// Begun only where a run of digits begins, which is where the first match is, so that a run that
// ends otherwise is tried once rather than from each of its digits.
const textfront::Regex& minutePattern() {
    static const textfront::Regex r(u"(?<!\\d)(\\d+)'", false);
    return r;
}
const textfront::Regex& secondPattern() {
    static const textfront::Regex r(u"(?<!\\d)(\\d+)\\\"", false);
    return r;
}

std::string cardinal(std::int64_t n) { return SpellOut::shared().words(n).value_or(std::to_string(n)); }

using textfront::endsWith;

std::string replacingEnding(const std::string& s, std::size_t endingLength, std::string_view with) {
    return s.substr(0, s.size() - endingLength) + std::string(with);
}

std::string addOrdinalSuffix(const std::string& words, std::int64_t n) {
    const std::int64_t lastTwo = n % 100;
    struct Teen {
        std::int64_t value;
        std::string_view ending, ordinal;
    };
    for (const Teen& t : {Teen{11, "eleven", "eleventh"}, Teen{12, "twelve", "twelfth"}, Teen{13, "thirteen", "thirteenth"}})
        if (lastTwo == t.value && endsWith(words, t.ending)) return replacingEnding(words, t.ending.size(), t.ordinal);
    if (lastTwo < 11 || lastTwo > 13) {
        struct Unit {
            std::int64_t value;
            std::string_view ending, ordinal;
        };
        for (const Unit& u : {Unit{1, "one", "first"}, Unit{2, "two", "second"}, Unit{3, "three", "third"},
                              Unit{5, "five", "fifth"}, Unit{8, "eight", "eighth"}, Unit{9, "nine", "ninth"},
                              Unit{0, "y", "ieth"}})
            if (n % 10 == u.value && endsWith(words, u.ending)) return replacingEnding(words, u.ending.size(), u.ordinal);
    }
    return words + "th";
}

std::string ordinalWord(std::int64_t n) {
    if (n >= 1 && n <= 19) return kOrdinalWords[static_cast<std::size_t>(n)];
    const auto words = SpellOut::shared().words(n);
    if (!words) return std::to_string(n) + "th";
    return addOrdinalSuffix(*words, n);
}

std::string yearWords(std::int64_t n) {
    if (n < 1000 || n > 9999) return cardinal(n);
    const std::int64_t century = n / 100, rest = n % 100;
    if (rest == 0) return n == 2000 ? "two thousand" : cardinal(century) + " hundred";
    if (n >= 2001 && n <= 2009) return "two thousand " + cardinal(rest);
    if (rest >= 10) return cardinal(century) + " " + cardinal(rest);
    return cardinal(century) + " oh " + cardinal(rest);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string keepingNumberCharacters(const std::string& c, bool keepMinus) {
    std::string out;
    for (const auto& ch : StringUtils::graphemes(c))
        if (isNumberCharacter(ch) || (keepMinus && ch == "-")) out += ch;
    return out;
}

std::vector<std::string> splitDroppingEmpty(const std::string& s, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(separator, start), s.size());
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string interpretCharacters(const std::string& c) { return joined(StringUtils::graphemes(c), " "); }

std::string interpretCardinal(const std::string& c) {
    const auto n = parseInteger(keepingNumberCharacters(c, true));
    if (!n) return c;
    return SpellOut::shared().words(*n).value_or(c);
}

std::string interpretOrdinal(const std::string& c) {
    const auto n = parseInteger(keepingNumberCharacters(c, false));
    return n ? ordinalWord(*n) : c;
}

std::string interpretYear(const std::string& c, const std::string& content) {
    const auto n = parseInteger(keepingNumberCharacters(c, false));
    return n ? yearWords(*n) : content;
}

std::string interpretDigits(const std::string& c) {
    std::vector<std::string> words;
    for (const auto& ch : StringUtils::graphemes(c))
        if (ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9') words.emplace_back(kDigitWords[static_cast<std::size_t>(ch[0] - '0')]);
    return joined(words, " ");
}

std::string interpretTelephone(const std::string& c) { return interpretDigits(keepingNumberCharacters(c, false)); }

std::string formatDate(const std::vector<std::int64_t>& components, const std::string& format) {
    auto month = [](std::int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return std::string(kMonthNames[static_cast<std::size_t>(m)]);
    };
    // Which component each letter of the format takes, in the order found.
    std::string order = format;
    if (order != "mdy" && order != "dmy" && order != "ymd" && order != "md" && order != "dm" && order != "y" &&
        order != "m" && order != "d")
        order = "mdy";
    if (components.size() < order.size()) return {};
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::int64_t v = components[i];
        switch (order[i]) {
            case 'm': {
                const auto name = month(v);
                if (!name) return {};
                parts.push_back(*name);
                break;
            }
            case 'd': parts.push_back(ordinalWord(v)); break;
            default: parts.push_back(yearWords(v)); break;
        }
    }
    return joined(parts, " ");
}

std::string interpretDate(const std::string& content, const std::optional<std::string>& format) {
    const std::u16string utf16 = textfront::toUtf16(content);
    std::vector<std::int64_t> components;
    for (const auto& match : digitPattern().allMatches(utf16))
        if (const auto number = parseInteger(textfront::toUtf8(match.group(utf16, 0)))) components.push_back(*number);
    if (components.empty()) return content;
    const std::string text = formatDate(components, format ? StringUtils::lowercased(*format) : "mdy");
    return text.empty() ? content : text;
}

std::string interpretClockTime(const std::string& content) {
    std::vector<std::int64_t> values;
    for (const auto& piece : splitDroppingEmpty(content, ':'))
        if (const auto number = parseInteger(tavro::trimmedHorizontalSpace(piece))) values.push_back(*number);
    if (values.size() < 2) return content;
    const std::int64_t hours = values[0], minutes = values[1];
    if (minutes == 0) return cardinal(hours) + " o'clock";
    if (minutes >= 1 && minutes <= 9) return cardinal(hours) + " oh " + cardinal(minutes);
    return cardinal(hours) + " " + cardinal(minutes);
}

std::int64_t firstCapturedNumber(const textfront::Regex& pattern, const std::u16string& u) {
    const auto m = pattern.firstMatch(u);
    if (!m) return 0;
    return parseInteger(textfront::toUtf8(m->group(u, 1))).value_or(0);
}

std::string interpretDuration(const std::string& c) {
    const std::u16string u = textfront::toUtf16(c);
    const std::int64_t minutes = firstCapturedNumber(minutePattern(), u);
    const std::int64_t seconds = firstCapturedNumber(secondPattern(), u);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds > 0) parts.push_back(cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? c : joined(parts, " ");
}

std::string interpretTime(const std::string& c) {
    if (c.find('\'') != std::string::npos || c.find('"') != std::string::npos) return interpretDuration(c);
    if (c.find(':') != std::string::npos) return interpretClockTime(c);
    return c;
}

std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 4) return numerator == 1 ? "one quarter" : cardinal(numerator) + " quarters";
    if (denominator == 2) return numerator == 1 ? "one half" : cardinal(numerator) + " halves";
    return cardinal(numerator) + " " + ordinalWord(denominator) + (numerator == 1 ? "" : "s");
}

std::optional<std::string> parseFractionPart(const std::string& text) {
    const auto pieces = splitDroppingEmpty(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto n = parseInteger(tavro::trimmedHorizontalSpace(pieces[0]));
    const auto d = parseInteger(tavro::trimmedHorizontalSpace(pieces[1]));
    if (!n || !d || *d <= 0) return std::nullopt;
    return spellFraction(*n, *d);
}

std::string interpretFraction(const std::string& c) {
    std::string spaced = c;
    for (auto& ch : spaced)
        if (ch == '+') ch = ' ';
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseInteger(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction) return cardinal(*whole) + " and " + *fraction;
    }
    return parseFractionPart(c).value_or(c);
}
}  // namespace

std::string SayAsInterpreter::interpret(const std::string& content, const std::string& interpretAs,
                                        const std::optional<std::string>& format) {
    const std::string kind = StringUtils::lowercased(std::string(tavro::trimmedHorizontalSpace(interpretAs)));
    const std::string c(tavro::trimmedHorizontalSpace(content));
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(c);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(c);
    if (kind == "ordinal") return interpretOrdinal(c);
    if (kind == "year") return interpretYear(c, content);
    if (kind == "digits") return interpretDigits(c);
    if (kind == "date") return interpretDate(c, format);
    if (kind == "time") return interpretTime(c);
    if (kind == "telephone") return interpretTelephone(c);
    if (kind == "fraction") return interpretFraction(c);
    return content;
}

}  // namespace vocalith
