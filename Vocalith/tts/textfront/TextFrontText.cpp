#include "tts/textfront/TextFrontText.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "runtime/StringUtils.hpp"

namespace vocalith::textfront {

namespace {
UChar32 firstScalar(std::string_view character) {
    if (character.empty()) return -1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, static_cast<int32_t>(character.size()), c);
    return c;
}

}  // namespace

std::u16string toUtf16(std::string_view text) { return StringUtils::toUtf16(text); }

std::string toUtf8(std::u16string_view text) { return StringUtils::fromUtf16(text); }

bool isLetterCharacter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumberCharacter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespaceCharacter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_isUWhiteSpace(c);
}

bool isEmojiCharacter(std::string_view character) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)))
            return true;
    }
    return false;
}

bool containsNumberCharacter(std::string_view text) {
    for (const auto& character : StringUtils::graphemes(std::string(text)))
        if (isNumberCharacter(character)) return true;
    return false;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = INT64_MIN;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        const int digit = ch - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMin) return std::nullopt;
        return -value;
    }
    return value;
}

std::vector<std::string> unicodeScalars(std::string_view text) {
    std::vector<std::string> out;
    StringUtils::forEachScalar(text, [&](UChar32 c, std::string_view bytes) {
        if (c < 0) out.emplace_back("\xEF\xBF\xBD");
        else out.emplace_back(bytes);
    });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::int32_t stepsPerUnit = 0;
    std::int64_t stateSlots = 0;  // what the pattern's text adds to the cost of a step
    bool refersBack = false;
};

namespace {
bool isMetacharacter(char16_t c) {
    return std::u16string_view(u"\\()[]{}|*+?.^$").find(c) != std::u16string_view::npos;
}

// What a pattern's text adds to the cost of one step of the engine, in the copies of a word a
// backtracking point makes: two for every counted loop ("{2}", "{1,3}"), and the longest literal,
// which one step compares whole. An escape such as "\x{41}" counts as a loop, which only makes
// the budget of its pattern smaller.
std::int64_t stateSlotsOf(std::u16string_view pattern) {
    std::int64_t loops = 0, literal = 0, longest = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'{' && i + 1 < pattern.size() && pattern[i + 1] >= u'0' && pattern[i + 1] <= u'9') ++loops;
        literal = isMetacharacter(c) ? 0 : literal + 1;
        longest = std::max(longest, literal);
    }
    return 2 * loops + longest;
}

// A reference back to a group ("\1", "\k<name>") compares the group's text in one step.
bool refersBack(std::u16string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != u'\\') continue;
        const char16_t next = pattern[i + 1];
        if ((next >= u'1' && next <= u'9') || next == u'k') return true;
        ++i;  // an escaped backslash escapes nothing after it
    }
    return false;
}
}  // namespace

Regex::Regex(std::u16string_view pattern, bool caseInsensitive, std::int32_t stepsPerUnit)
    : impl_(std::make_unique<Impl>()) {
    impl_->stepsPerUnit = stepsPerUnit;
    impl_->stateSlots = stateSlotsOf(pattern);
    impl_->refersBack = refersBack(pattern);
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(pattern.data(), static_cast<int32_t>(pattern.size()));
    impl_->pattern.reset(
        icu::RegexPattern::compile(source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !impl_->pattern)
        throw std::logic_error(std::string("regular expression does not compile: ") + u_errorName(status));
}

Regex::~Regex() = default;

namespace {
// ICU's backtracking room is 8 MB unless told otherwise, which a pattern such as \s+(?!\S) uses
// up on a few hundred thousand blanks; then matching stops as if there were no more matches.
constexpr std::int64_t kBacktrackBytesPerUnit = 256;
constexpr std::int64_t kBacktrackFloor = std::int64_t{8} << 20;

// The engine counts its time limit in ticks of this many steps.
constexpr std::int64_t kStepsPerTick = 10000;
// Steps every text may take whatever its length, so that a short text never trips the budget.
constexpr std::int64_t kStepFloor = std::int64_t{1} << 20;
// A step that saves a backtracking point copies the pattern's state: about this many words' worth
// of work for any pattern, three more for every capture group, and what the pattern's text adds
// (stateSlotsOf); a reference back to a group adds up to the text's length. A pattern whose steps
// cost more gets fewer, in proportion, so that its budget stands for the same time whatever the
// pattern.
constexpr std::int64_t kBaseStateSlots = 16;

std::unique_ptr<icu::RegexMatcher> matcherOver(const icu::RegexPattern& pattern, const icu::UnicodeString& input,
                                               std::int32_t stepsPerUnit, std::int64_t stateSlots, bool refersBack) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher) return nullptr;
    const std::int64_t room = std::max(kBacktrackFloor, kBacktrackBytesPerUnit * (input.length() + std::int64_t{1}));
    matcher->setStackLimit(static_cast<int32_t>(std::min<std::int64_t>(room, INT32_MAX)), status);
    if (stepsPerUnit > 0) {
        const std::int64_t slots = kBaseStateSlots + 3 * std::int64_t{matcher->groupCount()} + stateSlots +
                                   (refersBack ? std::int64_t{input.length()} : 0);
        const std::int64_t steps = (kStepFloor + std::int64_t{stepsPerUnit} * input.length()) / slots * kBaseStateSlots;
        matcher->setTimeLimit(static_cast<int32_t>(std::min<std::int64_t>(steps / kStepsPerTick + 1, INT32_MAX)),
                              status);
    }
    return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

// A match that ran out of room or memory leaves the text unread: that is the caller's error.
void failOn(UErrorCode status, std::int32_t length) {
    if (status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_TIME_OUT || status == U_MEMORY_ALLOCATION_ERROR)
        throw Regex::Failure("regular expression could not be matched over a text of " + std::to_string(length) +
                             " UTF-16 units: " + u_errorName(status));
}

std::vector<Regex::Match> run(const icu::RegexPattern& pattern, const std::u16string& text, bool firstOnly,
                              std::int32_t stepsPerUnit, std::int64_t stateSlots, bool refersBack) {
    std::vector<Regex::Match> out;
    // Read-only alias: the matcher sees the caller's buffer, which outlives it.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher =
        matcherOver(pattern, input, stepsPerUnit, stateSlots, refersBack);
    if (!matcher) return out;
    while (matcher->find(status) && U_SUCCESS(status)) {
        Regex::Match match;
        match.start = matcher->start(status);
        match.end = matcher->end(status);
        const int32_t groups = matcher->groupCount();
        for (int32_t group = 0; group <= groups; ++group) {
            const int32_t groupStart = matcher->start(group, status);
            const int32_t groupEnd = matcher->end(group, status);
            if (U_FAILURE(status) || groupStart < 0) match.groups.emplace_back(std::nullopt);
            else match.groups.emplace_back(std::make_pair(groupStart, groupEnd));
        }
        if (U_FAILURE(status)) break;
        out.push_back(std::move(match));
        if (firstOnly) break;
    }
    failOn(status, input.length());
    return out;
}
}  // namespace

std::u16string Regex::Match::group(const std::u16string& text, std::size_t index) const {
    if (index >= groups.size() || !groups[index]) return {};
    const auto [s, e] = *groups[index];
    return text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
}

std::vector<Regex::Match> Regex::allMatches(const std::u16string& text) const {
    return run(*impl_->pattern, text, false, impl_->stepsPerUnit, impl_->stateSlots, impl_->refersBack);
}

std::optional<Regex::Match> Regex::firstMatch(const std::u16string& text) const {
    auto matches = run(*impl_->pattern, text, true, impl_->stepsPerUnit, impl_->stateSlots, impl_->refersBack);
    if (matches.empty()) return std::nullopt;
    return std::move(matches.front());
}

std::u16string Regex::replacing(const std::u16string& text, const std::u16string& replacement, bool all) const {
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    const icu::UnicodeString with(false, replacement.data(), static_cast<int32_t>(replacement.size()));
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher =
        matcherOver(*impl_->pattern, input, impl_->stepsPerUnit, impl_->stateSlots, impl_->refersBack);
    if (!matcher) return text;
    const icu::UnicodeString out = all ? matcher->replaceAll(with, status) : matcher->replaceFirst(with, status);
    failOn(status, input.length());
    if (U_FAILURE(status)) return text;
    return std::u16string(out.getBuffer(), static_cast<std::size_t>(out.length()));
}

}  // namespace vocalith::textfront
