#include "tts/luxtts/LuxTtsAbbreviations.hpp"

#include <cctype>
#include <functional>
#include <optional>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tts/luxtts/LuxTtsEnglishNormalizer.hpp"
#include "tts/luxtts/LuxTtsEnglishWords.hpp"
#include "tts/luxtts/LuxTtsText.hpp"
#include "tts/textfront/EnglishTextNormalizer.hpp"

namespace vocalith::luxtts_abbreviations {

namespace {

using luxtts_text::isUpperScalar;
using luxtts_text::isWordCharacter;
using luxtts_words::Abbreviation;

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isGap(char32_t c) { return c == '\t' || luxtts_text::isSpaceOrNewline(c); }

// A run of word characters, apostrophes inside it included; empty when none stands there.
struct Word {
    std::size_t begin = 0, end = 0;
    bool found() const { return end > begin; }
};

Word wordAt(const std::u32string& s, std::size_t from) {
    std::size_t end = from;
    while (end < s.size() && (isWordCharacter(s[end]) || (s[end] == '\'' && end > from))) ++end;
    return {from, end};
}

// The word after the blanks from `from`.
Word wordAfter(const std::u32string& s, std::size_t from) {
    while (from < s.size() && isGap(s[from])) ++from;
    return wordAt(s, from);
}

// The place before the blanks that end at `to`.
std::size_t skipBlanksBack(const std::u32string& s, std::size_t to) {
    while (to > 0 && isGap(s[to - 1])) --to;
    return to;
}

Word wordEndingAt(const std::u32string& s, std::size_t end) {
    std::size_t begin = end;
    while (begin > 0 && (isWordCharacter(s[begin - 1]) || s[begin - 1] == '\'')) --begin;
    return {begin, end};
}

bool isName(const std::u32string& s, const Word& w) { return w.found() && isUpperScalar(s[w.begin]); }

// Capitalised words that begin a sentence and are never a name: after "Elm St." they begin the
// next sentence ("on Elm St. It is quiet").
bool beginsSentence(const std::u32string& s, const Word& w) {
    static constexpr std::u32string_view kWords[] = {U"I",   U"It",   U"He",   U"She",   U"We",    U"They",  U"You",
                                                     U"The", U"This", U"That", U"These", U"Those", U"There", U"Then",
                                                     U"My",  U"Our",  U"His",  U"Her",   U"Its",   U"Their", U"Your"};
    const std::u32string_view word(s.data() + w.begin, w.end - w.begin);
    for (std::u32string_view k : kWords)
        if (word == k) return true;
    return false;
}

bool allDigits(const std::u32string& s, const Word& w) {
    if (!w.found()) return false;
    for (std::size_t k = w.begin; k < w.end; ++k)
        if (!isAsciiDigit(s[k])) return false;
    return true;
}

// "5th", "42nd": a numbered street's name.
bool isOrdinalNumber(const std::u32string& s, const Word& w) {
    if (w.end - w.begin < 3 || !isAsciiDigit(s[w.begin])) return false;
    const std::u32string_view tail(s.data() + w.end - 2, 2);
    return tail == U"st" || tail == U"nd" || tail == U"rd" || tail == U"th";
}

const Abbreviation* abbreviationAt(const std::u32string& text, std::size_t at, std::size_t& length) {
    for (const Abbreviation& abbreviation : luxtts_words::kAbbreviations) {
        const std::size_t writtenLength = abbreviation.written.size();
        if (at + writtenLength > text.size() ||
            (at + writtenLength < text.size() && isWordCharacter(text[at + writtenLength])))
            continue;
        bool same = true;
        for (std::size_t k = 0; same && k < writtenLength; ++k) {
            char32_t character = text[at + k];
            if (character >= 'A' && character <= 'Z') character = character - 'A' + 'a';
            same = character == static_cast<char32_t>(abbreviation.written[k]);
        }
        if (same) {
            length = writtenLength;
            return &abbreviation;
        }
    }
    return nullptr;
}

bool isTableAbbreviation(const std::u32string& s, const Word& w) {
    std::size_t length = 0;
    return w.found() && abbreviationAt(s, w.begin, length) != nullptr && w.begin + length == w.end;
}

// What stands after a full stop at `after`: the end of the text or of its line, or a capital.
struct AfterStop {
    bool endOfLine = false;
    bool capital = false;
};
AfterStop whatFollows(const std::u32string& s, std::size_t after) {
    AfterStop f;
    while (after < s.size() && isGap(s[after])) {
        f.endOfLine = f.endOfLine || isLineBreak(s[after]);
        ++after;
    }
    f.endOfLine = f.endOfLine || after == s.size();
    f.capital = after < s.size() && isUpperScalar(s[after]);
    return f;
}

// The number that an abbreviation at `i` follows ("6 ft", "6ft", "6-ft"), as its start and end;
// none when no number stands there.
struct Number {
    std::size_t begin = 0, end = 0;
    bool compound = false;  // "a 6-ft fence": the unit of a compound, said in the singular
};
bool numberBefore(const std::u32string& s, std::size_t i, Number& number) {
    std::size_t end = i;
    if (end >= 2 && s[end - 1] == '-' && isAsciiDigit(s[end - 2])) {
        number.compound = true;
        --end;
    } else {
        end = skipBlanksBack(s, end);
    }
    if (end == 0 || !isAsciiDigit(s[end - 1])) return false;
    std::size_t begin = end;
    while (begin > 0 && (isAsciiDigit(s[begin - 1]) || s[begin - 1] == '.' || s[begin - 1] == ',')) --begin;
    number.begin = begin;
    number.end = end;
    return true;
}

std::u32string scalarsOf(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// "Mr. and Mrs. Smith": two titles of one name.
bool beforeAnotherTitle(const std::u32string& s, std::size_t after, const Word& next) {
    const bool joined = next.end - next.begin == 3 && std::u32string_view(s.data() + next.begin, 3) == U"and";
    std::size_t ampersand = after;
    while (ampersand < s.size() && isGap(s[ampersand])) ++ampersand;
    const bool amp = ampersand < s.size() && s[ampersand] == '&';
    if (!joined && !amp) return false;
    const Word other = wordAfter(s, amp ? ampersand + 1 : next.end);
    std::size_t length = 0;
    const Abbreviation* title = other.found() ? abbreviationAt(s, other.begin, length) : nullptr;
    return title != nullptr && !title->beforeName.empty() && other.begin + length == other.end;
}

// The words around an abbreviation of the table, which decide how it is read.
struct Surroundings {
    bool stop = false;      // its own full stop follows it
    std::size_t after = 0;  // past it and its stop
    Word next;
    bool beforeName = false, beforeFullName = false, afterName = false, houseNumber = false;
};

Surroundings surroundingsOf(const std::u32string& s, std::size_t begin, std::size_t end) {
    Surroundings around;
    around.stop = end < s.size() && s[end] == '.';
    around.after = end + (around.stop ? 1 : 0);
    around.next = wordAfter(s, around.after);
    const Word& next = around.next;
    around.beforeName = (isName(s, next) && !beginsSentence(s, next)) || beforeAnotherTitle(s, around.after, next);
    // A word that is also a title needs its stop or a whole name after it ("Gen. Patton", "Gen
    // Mark Milley", but "Gen Z", "Gen Alpha").
    around.beforeFullName = around.beforeName && next.end - next.begin >= 2 && isName(s, wordAfter(s, next.end));

    std::size_t back = skipBlanksBack(s, begin);
    const bool afterAmpersand = back > 0 && s[back - 1] == '&';
    if (back > 0 && s[back - 1] == ',') back = skipBlanksBack(s, back - 1);
    // "Acme Co. Ltd.": an abbreviation of the table with its stop names what follows it too.
    const bool afterAbbreviation = back > 0 && s[back - 1] == '.' && isTableAbbreviation(s, wordEndingAt(s, back - 1));
    const Word previous = afterAbbreviation ? wordEndingAt(s, back - 1) : wordEndingAt(s, back);
    around.afterName = afterAmpersand || isName(s, previous) || isOrdinalNumber(s, previous);
    // "42 Elm St": a house number before the name makes the street.
    around.houseNumber =
        around.afterName && previous.found() && allDigits(s, wordEndingAt(s, skipBlanksBack(s, previous.begin)));
    return around;
}

// The reading of the abbreviation at `begin` that its surroundings choose; empty where none of its
// places holds. `title` tells whether it was read as a title.
std::string_view expansionOf(const std::u32string& s, std::size_t begin, const Abbreviation& abbreviation,
                             const Surroundings& around, bool& title) {
    title = false;
    if (!abbreviation.anywhere.empty()) return abbreviation.anywhere;
    Number number;
    if (!abbreviation.afterNumber.empty() && numberBefore(s, begin, number)) {
        const bool one = number.end - number.begin == 1 && s[number.begin] == '1';
        return (one || number.compound) ? abbreviation.afterOne : abbreviation.afterNumber;
    }
    const bool capitalised = isUpperScalar(s[begin]);
    if (capitalised && !abbreviation.afterName.empty() && around.afterName &&
        (abbreviation.beforeName.empty() || !around.beforeName || around.houseNumber)) {
        return abbreviation.afterName;
    }
    const bool beforeTitled =
        abbreviation.alsoAWord ? (around.stop ? around.beforeName : around.beforeFullName) : around.beforeName;
    if (capitalised && !abbreviation.beforeName.empty() && beforeTitled) {
        title = true;
        return abbreviation.beforeName;
    }
    return {};
}

// The abbreviation's stop: a title's never ends a sentence; another's does at the end of a line or
// before a capital ("on Elm St. Then").
void appendStop(const std::u32string& s, const Surroundings& around, bool title, std::u32string& out) {
    const AfterStop follows = whatFollows(s, around.after);
    // Nor before another abbreviation of the table: "Co. Ltd.", "Lt. Col.".
    const Word& next = around.next;
    const bool beforeAbbreviation = isTableAbbreviation(s, next) && next.end < s.size() && s[next.end] == '.';
    if (!title && !beforeAbbreviation && (follows.endOfLine || follows.capital)) {
        out.push_back('.');
    } else if (around.after < s.size() && isWordCharacter(s[around.after])) {
        out.push_back(' ');  // "Mr.Smith"
    }
}

}  // namespace

std::u32string expand(const std::u32string& s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const bool wordStart = i == 0 || !isWordCharacter(s[i - 1]);
        std::size_t length = 0;
        const Abbreviation* abbreviation =
            (wordStart || isAsciiDigit(s[i - 1])) ? abbreviationAt(s, i, length) : nullptr;
        // Only a unit follows its number without a space ("6ft").
        if (abbreviation != nullptr && !wordStart && abbreviation->afterNumber.empty()) abbreviation = nullptr;
        const std::size_t end = i + length;
        // "co-founder", "next-gen": a prefix or part of a compound, no abbreviation.
        if (abbreviation == nullptr || (end < s.size() && s[end] == '-')) {
            out.push_back(s[i++]);
            continue;
        }
        const Surroundings around = surroundingsOf(s, i, end);
        bool title = false;
        const std::string_view expansion = expansionOf(s, i, *abbreviation, around, title);
        // Where none of its places holds, the abbreviation stays as written; its stop is still its
        // own and not the sentence's where the sentence goes on ("Acme Mrs. today").
        if (expansion.empty()) {
            out.append(s, i, length);
        } else {
            out += scalarsOf(expansion);
        }
        if (around.stop) appendStop(s, around, title, out);
        i = around.after;
    }
    return out;
}

std::u32string mergeInitials(const std::u32string& s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const bool start = isAsciiLetter(s[i]) && (i == 0 || (!isWordCharacter(s[i - 1]) && s[i - 1] != '.'));
        std::u32string letters;
        std::size_t k = i;
        bool dotted = false;
        while (start && k < s.size() && isAsciiLetter(s[k]) && (k + 1 == s.size() || !isWordCharacter(s[k + 1]))) {
            letters.push_back(s[k] >= 'a' ? s[k] - 'a' + 'A' : s[k]);
            ++k;
            dotted = k < s.size() && s[k] == '.';
            if (!dotted) break;
            ++k;
        }
        // One capital is the initial of a name before the rest of it ("John F. Kennedy"): its stop
        // ends no sentence.
        if (letters.size() == 1 && dotted && isUpperScalar(s[i])) {
            const Word next = wordAfter(s, k);
            if (isName(s, next) && !beginsSentence(s, next) && next.begin > k) {
                out.push_back(s[i]);
                i = k;
                continue;
            }
        }
        if (letters.size() < 2) {
            out.push_back(s[i++]);
            continue;
        }
        out += letters;
        // The last stop ends the sentence only at the end of a line: "the U.S. Army" goes on.
        if (dotted) {
            if (whatFollows(s, k).endOfLine) {
                out.push_back('.');
            } else if (k < s.size() && isWordCharacter(s[k])) {
                out.push_back(' ');
            }
        }
        i = k;
    }
    return out;
}

namespace {

// Bounds on the words handed to the shared front end, so that each reading costs the same
// whatever the text.
constexpr std::size_t kLongestWord = 40;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Part of a word: a letter, a digit or a character beyond ASCII.
bool isWordByte(char c) { return isLetter(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80; }

// A word of UTF-8 text, apostrophes inside it included.
struct TextWord {
    std::size_t begin = 0, end = 0;
    bool letters = true;  // ASCII letters and apostrophes only
    std::string_view in(const std::string& text) const { return std::string_view(text).substr(begin, end - begin); }
};

TextWord textWordAt(const std::string& text, std::size_t begin) {
    TextWord w{begin, begin, true};
    while (w.end < text.size() && (isWordByte(text[w.end]) || (text[w.end] == '\'' && w.end > begin))) {
        w.letters = w.letters && (isLetter(text[w.end]) || text[w.end] == '\'');
        ++w.end;
    }
    return w;
}

// The word after the spaces at `from`, if spaces stand there.
std::optional<TextWord> spacedWordAfter(const std::string& text, std::size_t from) {
    const std::size_t begin = text.find_first_not_of(' ', from);
    if (begin == std::string::npos || begin == from || !isWordByte(text[begin])) return std::nullopt;
    return textWordAt(text, begin);
}

std::size_t timesWord(std::string_view s, std::string_view w) {
    std::size_t times = 0;
    for (std::size_t at = s.find(w); at != std::string_view::npos; at = s.find(w, at + 1)) {
        const bool left = at == 0 || !isWordByte(s[at - 1]);
        const bool right = at + w.size() == s.size() || !isWordByte(s[at + w.size()]);
        times += left && right;
    }
    return times;
}

// What one reader hands to the shared front end: the text from `begin` to `end`, in which the
// words before `middle` and after it must come back as they went.
struct Window {
    std::size_t begin = 0, middle = 0, middleEnd = 0, end = 0;
};

// A window asked for, and which of the front end's readings is its.
struct Proposal {
    Window window;
    std::size_t reading = 0;
};
// A word that may make a window.
struct Candidate {
    std::size_t begin = 0, wordBefore = 0;  // where the word and the one before it begin
    std::optional<Proposal> spaced, first;  // its window after the word before, and with none
};

// The text with the readings of the windows taken in place of them: walking the candidates in order,
// a window is taken where the words around its middle come back unchanged and `accept` takes the
// middle read.
template <typename Accept>
std::string takeReadings(const std::string& text, const std::vector<Candidate>& candidates,
                         const std::vector<std::string_view>& windows, const std::vector<std::string>& readings,
                         Accept accept) {
    std::string out;
    std::size_t copied = 0;
    std::optional<std::size_t> taken;  // the end of the last window taken
    for (const Candidate& c : candidates) {
        if (taken && c.begin < *taken) continue;
        const std::optional<Proposal>& p = taken && c.wordBefore < *taken ? c.first : c.spaced;
        if (!p) continue;
        const Window& w = p->window;
        const std::string_view window = windows[p->reading];
        const std::string& read = readings[p->reading];
        const std::string_view head = window.substr(0, w.middle - w.begin);
        const std::string_view tail = window.substr(w.middleEnd - w.begin);
        // A window that reaches back into the last one taken is not taken.
        if (w.begin >= copied && read != window && read.size() >= head.size() + tail.size() && read.starts_with(head) &&
            read.ends_with(tail) &&
            accept(window.substr(head.size(), window.size() - head.size() - tail.size()),
                   std::string_view(read).substr(head.size(), read.size() - head.size() - tail.size()))) {
            out.append(text, copied, w.begin - copied);
            out += read;
            copied = w.end;
            taken = w.end;
        }
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

// Each word that `propose` makes a window of is read by the shared front end; its reading takes
// the window's place where the words around the middle come back unchanged and `accept` takes the
// middle read. `propose` sees the word and the letters-only word spaced before it, if any.
template <typename Propose, typename Accept>
std::string readThroughFrontEnd(const std::string& text, Propose propose, Accept accept) {
    // The front end reads all the windows of the text in one call, as one call per window would make
    // a text of many short windows cost several times what prose costs. Every window the walk below
    // may take is known before it starts: the words, and the word before each, are the same whichever
    // windows are taken, but for the first word after a window taken, which has none before it, so
    // that word's window is asked for both ways.
    std::vector<Candidate> candidates;
    std::vector<std::string_view> windows;
    std::unordered_map<std::string_view, std::size_t> readingOf;
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> windowEnds;
    auto wanted = [&](const std::optional<Window>& w) -> std::optional<Proposal> {
        if (!w) return std::nullopt;
        const std::string_view window = std::string_view(text).substr(w->begin, w->end - w->begin);
        const auto [at, added] = readingOf.try_emplace(window, windows.size());
        if (added) windows.push_back(window);
        windowEnds.push(w->end);
        return Proposal{*w, at->second};
    };
    // Out of the walk over every word, which most texts make no window in.
    auto keep = [&](const TextWord& word, std::size_t wordBefore, const std::optional<Window>& w, bool afterWindow,
                    bool spaced) __attribute__((noinline)) {
        Candidate& c = candidates.emplace_back();
        c.begin = word.begin;
        c.wordBefore = wordBefore;
        c.spaced = wanted(w);
        if (afterWindow) c.first = spaced ? wanted(propose(word, std::nullopt)) : c.spaced;
    };
    std::optional<TextWord> previous;
    std::size_t wordBefore = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!isWordByte(text[i])) {
            ++i;
            continue;
        }
        const TextWord word = textWordAt(text, i);
        const bool spaced = previous && text.find_first_not_of(' ', previous->end) == i && i > previous->end;
        const bool afterWindow = !windowEnds.empty() && windowEnds.top() <= i;
        while (!windowEnds.empty() && windowEnds.top() <= i) windowEnds.pop();
        if (const std::optional<Window> w = propose(word, spaced ? previous : std::nullopt); w || afterWindow) {
            keep(word, wordBefore, w, afterWindow, spaced);
        }
        previous = word.letters && word.end - word.begin <= kLongestWord ? std::optional(word) : std::nullopt;
        wordBefore = word.begin;
        i = word.end;
    }
    if (candidates.empty()) return text;
    const std::vector<std::string> readings = EnglishTextNormalizer::normalizeEachForFrontend(windows);
    return takeReadings(text, candidates, windows, readings, accept);
}

// The pieces of a number handed over with its words: the word or letters before it, its value,
// and the word after it.
struct NumberParts {
    bool maker = false;  // the letters before it hold a capital: a model's name
    std::uint64_t value = 0;
    std::string_view lead, word;
    bool spaced = false;  // the lead is a word of its own
};
NumberParts partsOf(std::string_view written) {
    NumberParts parts;
    std::size_t k = 0;
    while (k < written.size() && isLetter(written[k])) ++k;
    parts.lead = written.substr(0, k);
    parts.maker = parts.lead.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;
    if (k < written.size() && (written[k] == ' ' || written[k] == '-')) {
        parts.spaced = written[k] == ' ';
        ++k;
    }
    std::size_t digitsRead = 0;
    for (; k < written.size() && ((written[k] >= '0' && written[k] <= '9') || written[k] == ','); ++k) {
        if (written[k] == ',' || ++digitsRead > 18) continue;
        parts.value = parts.value * 10 + static_cast<std::uint64_t>(written[k] - '0');
    }
    if (digitsRead > 18) parts.value = 0;
    while (k < written.size() && (written[k] == '-' || written[k] == '.' || (written[k] >= '0' && written[k] <= '9')))
        ++k;
    if (k < written.size() && written[k] == ' ') {
        const std::size_t begin = ++k;
        while (k < written.size() && isLetter(written[k])) ++k;
        parts.word = written.substr(begin, k - begin);
    }
    return parts;
}

// How a count says the number: "seven hundred forty seven".
std::string countWords(std::uint64_t value) {
    std::string words = LuxTtsEnglishNormalizer::cardinalWords(static_cast<std::int64_t>(value));
    std::string out;
    for (char c : words) {
        if (c == ',') continue;
        out += c == '-' ? ' ' : c;
    }
    return out;
}

bool isTableAbbreviation(std::string_view word) {
    const std::string lower = luxtts_text::lower(std::string(word));
    for (const Abbreviation& a : luxtts_words::kAbbreviations)
        if (a.written == lower) return true;
    return false;
}

}  // namespace

std::string readOtherAbbreviations(const std::string& text) {
    constexpr std::size_t kLongestAbbreviation = 6;
    // Inlined in the walk over every word, most of which make no window.
    auto propose = [&](const TextWord& word, const std::optional<TextWord>& previous) __attribute__((always_inline))
                       ->std::optional<Window> {
        const std::size_t length = word.end - word.begin;
        if (!word.letters || length > kLongestAbbreviation || word.end >= text.size() || text[word.end] != '.' ||
            isTableAbbreviation(word.in(text))) {
            return std::nullopt;
        }
        std::optional<TextWord> next = spacedWordAfter(text, word.end + 1);
        if (!next || next->end - next->begin > kLongestWord) return std::nullopt;
        // One letter is an initial, but for a page before its number ("p. 12").
        if (length == 1 && next->letters) return std::nullopt;
        // "pp. 40-45": the range comes along.
        if (!next->letters && next->end + 1 < text.size() && text[next->end] == '-') {
            const TextWord last = textWordAt(text, next->end + 1);
            if (!last.letters && last.end - last.begin <= kLongestWord) next->end = last.end;
        }
        // "Prof. Adams", "Ave. and", "approx. 5", "vs. them"; a word in lower case and a stop before a
        // capital end a sentence ("went home. We").
        const bool capital = text[word.begin] >= 'A' && text[word.begin] <= 'Z';
        const char first = text[next->begin];
        const bool nextCapital = first >= 'A' && first <= 'Z';
        // "vs." and "cf." stand between two things and end no sentence: "Jones vs. Sr. Ruiz".
        const std::string_view lowerWord = word.in(text);
        const bool between = lowerWord == "vs" || lowerWord == "cf";
        if (nextCapital && !capital && !between) return std::nullopt;
        // Alone, so that a title after it is read with its name ("vs. Sr. Ruiz").
        if (between) return Window{word.begin, word.begin, word.end + 1, word.end + 1};
        Window w{word.begin, word.begin, word.end + 1, next->end};
        if (previous) w.begin = previous->begin;
        // The number after "No." or "approx." is read with it; a word is handed back as it went.
        w.middleEnd = next->letters ? word.end + 1 : next->end;
        return w;
    };
    auto accept = [](std::string_view written, std::string_view read) {
        const std::string_view abbreviation = written.substr(0, written.find('.') + 1);
        return read.find(abbreviation) == std::string_view::npos &&
               read.find_first_of("0123456789") == std::string_view::npos;
    };
    return readThroughFrontEnd(text, propose, accept);
}

std::string readRomanNumerals(const std::string& text) {
    constexpr std::size_t kLongestNumeral = 16;
    auto numeral = [&](const TextWord& word) {
        std::string_view w = word.in(text);
        if (w.ends_with("'s")) w.remove_suffix(2);
        if (w.empty() || w.size() > kLongestNumeral) return std::string_view();
        for (char c : w)
            if (std::string_view("IVXLCDM").find(c) == std::string_view::npos) return std::string_view();
        // One letter is rather a letter ("Malcolm X", "Type C"), except the small numerals of a count.
        if (w.size() == 1 && w != "I" && w != "V" && w != "X") return std::string_view();
        return w;
    };
    // Inlined in the walk over every word, most of which make no window.
    auto propose = [&](const TextWord& word, const std::optional<TextWord>& previous) __attribute__((always_inline))
                       ->std::optional<Window> {
        if (!previous || numeral(word).empty()) return std::nullopt;
        Window w{previous->begin, word.begin, word.end, word.end};
        // "the XIX century": the word that makes it an ordinal comes along.
        if (const auto next = spacedWordAfter(text, word.end); next && next->end - next->begin <= 9) {
            const std::string n = luxtts_text::lower(std::string(next->in(text)));
            if (n == "century" || n == "centuries") w.end = next->end;
        }
        // Otherwise a numeral follows a name or a word that counts, which are capitalised: "said I"
        // is not asked about.
        const char first = text[previous->begin];
        if (w.end == word.end && !(first >= 'A' && first <= 'Z')) return std::nullopt;
        return w;
    };
    auto accept = [&](std::string_view written, std::string_view read) {
        const std::string_view value = written.substr(0, written.find_first_of(" '"));
        // A one-letter numeral after a name is a ruler's number as the front end says ("Elizabeth
        // I" the first, "Henry V" the fifth), but for an X, which is a letter there ("Malcolm X").
        return timesWord(read, value) == 0 && (value != "X" || timesWord(read, "the") == 0);
    };
    return readThroughFrontEnd(text, propose, accept);
}

std::string readNumbersInContext(const std::string& text) {
    // Words after which a number is dialled or named.
    static constexpr std::string_view kCallers[] = {"call",      "Call",      "dial",   "Dial",   "dialed",   "dialled",
                                                    "ring",      "Ring",      "text",   "Text",   "phone",    "Phone",
                                                    "Emergency", "emergency", "Police", "police", "ambulance"};
    auto among = [](std::string_view word, const auto& words) {
        for (std::string_view w : words)
            if (word == w) return true;
        return false;
    };
    auto digits = [&](const TextWord& word) {
        return !word.letters && word.in(text).find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Inlined in the walk over every word, most of which make no window.
    static constexpr std::string_view kCurrencies[] = {"dollars", "dollar", "euros", "euro", "pounds", "pound"};
    static constexpr std::string_view kDayBefore[] = {"on",    "On",   "by",   "By",     "until",  "Until", "since",
                                                      "Since", "from", "From", "before", "Before", "after", "After"};
    // The digits of a number glued to `at` by `mark` ("12.75", "4/15"); where they end, or `at`.
    auto gluedDigits = [&](std::size_t at, char mark) {
        if (at + 1 >= text.size() || text[at] != mark) return at;
        const TextWord after = textWordAt(text, at + 1);
        return after.end > after.begin && after.end - after.begin <= kLongestWord && digits(after) ? after.end : at;
    };
    // A number and the words next to it, as the grammar reads them together: the word before it
    // ("Boeing 747", "is 2 in thick") or the letters it is written onto ("F-150", "A320"), the short
    // word after it that may be its unit, with its stop where a word follows ("12 yrs. in"), and the
    // next word or mark, which may decide the reading ("a Boeing 787 is", "2 in thick").
    auto numberWithItsWords = [&](std::size_t begin, std::size_t numberBegin,
                                  std::size_t numberEnd) -> std::optional<Window> {
        // Money, signed numbers, decimals, fractions, clock times and percentages read otherwise.
        const char before = numberBegin > 0 ? text[numberBegin - 1] : ' ';
        if (begin == numberBegin && std::string_view("$#+-.,/:%\xA3\xA5\xAC").find(before) != std::string_view::npos)
            return std::nullopt;
        std::size_t end = numberEnd;
        // "8,849 m": its groups of thousands; "737-800": the parts of one model's number.
        while (end + 3 < text.size() && text[end] == ',' && textWordAt(text, end + 1).end == end + 4 &&
               digits(textWordAt(text, end + 1)))
            end += 4;
        for (std::size_t more = gluedDigits(end, '-'); more > end; more = gluedDigits(end, '-')) end = more;
        // "1.5 GW": a decimal before its unit.
        end = gluedDigits(end, '.');
        if (end < text.size() && std::string_view(" .,;!?)\"'\n").find(text[end]) == std::string_view::npos)
            return std::nullopt;
        if (end + 1 < text.size() && (text[end] == '.' || text[end] == ',') && text[end + 1] != ' ' &&
            text[end + 1] != '\n')
            return std::nullopt;
        Window w{begin, begin, end, end};
        std::size_t tail = end;
        constexpr std::size_t kLongestUnit = 5;
        if (const auto unit = spacedWordAfter(text, end);
            unit && unit->letters && unit->end - unit->begin <= kLongestUnit) {
            tail = unit->end;
            // A word in title case with a stop is a title or a day, not a unit ("1600 Sr.", "9 Sun.").
            const bool stop = unit->end < text.size() && text[unit->end] == '.';
            const auto afterStop = spacedWordAfter(text, unit->end + 1);
            const std::string_view sign = unit->in(text);
            const bool titleCase =
                sign.size() >= 2 && isUpperScalar(static_cast<unsigned char>(sign[0])) &&
                sign.substr(1).find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
            if (stop && titleCase) {
                tail = end;
                if (begin == numberBegin) return std::nullopt;
            } else if (stop && afterStop && afterStop->letters) {
                ++tail;
            }
        } else if (begin == numberBegin) {
            return std::nullopt;  // neither a word before it nor one after it that may say what it is
        }
        w.middleEnd = w.end = tail;
        if (const auto next = spacedWordAfter(text, tail);
            next && next->letters && next->end - next->begin <= kLongestWord) {
            w.end = next->end;
        } else if (tail < text.size() && (text[tail] == '.' || text[tail] == ',') &&
                   (tail + 1 == text.size() || text[tail + 1] == ' ' || text[tail + 1] == '\n')) {
            w.end = tail + 1;
        }
        return w;
    };
    // The letters of a model's name before its number, by a hyphen ("F-150"); where they begin, or
    // `at` when none stand there.
    auto makerBefore = [&](std::size_t at) {
        if (at < 2 || text[at - 1] != '-' || !isLetter(text[at - 2])) return at;
        std::size_t begin = at - 1;
        while (begin > 0 && at - 1 - begin <= kLongestWord && isLetter(text[begin - 1])) --begin;
        if (begin > 0 && isWordByte(text[begin - 1])) return at;
        const std::string_view maker = std::string_view(text).substr(begin, at - 1 - begin);
        if (maker.size() > kLongestWord || maker.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos)
            return at;
        return begin;
    };
    auto propose = [&](const TextWord& word, const std::optional<TextWord>& previous) __attribute__((always_inline))
                       ->std::optional<Window> {
        if (word.end - word.begin > kLongestWord) return std::nullopt;
        if (!digits(word)) {
            // "A320": a model's letters and number in one word.
            std::size_t k = word.begin;
            while (k < word.end && isLetter(text[k])) ++k;
            if (word.letters || k == word.begin || k - word.begin > 4 ||
                text.find_first_not_of("0123456789", k) < word.end)
                return std::nullopt;
            return numberWithItsWords(word.begin, k, word.end);
        }
        // "Call 911": the number as the grammar dials it; "Police: 999" after its label.
        if (previous && among(previous->in(text), kCallers))
            return Window{previous->begin, word.begin, word.end, word.end};
        if (word.begin >= 3 && text[word.begin - 1] == ' ' && text[word.begin - 2] == ':') {
            const TextWord label = textWordAt(
                text,
                text.find_last_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", word.begin - 3) + 1);
            if (label.end == word.begin - 2 && among(label.in(text), kCallers)) {
                return Window{label.begin, word.begin, word.end, word.end};
            }
        }
        // "On 5/6", "by 4/15": a month and its day after a preposition of time.
        if (previous && among(previous->in(text), kDayBefore)) {
            if (const std::size_t end = gluedDigits(word.end, '/'); end > word.end)
                return Window{previous->begin, word.begin, end, end};
        }
        // "12.75 dollars": an amount with its hundredths before its currency's word.
        if (const std::size_t end = gluedDigits(word.end, '.'); end == word.end + 3) {
            const std::optional<TextWord> currency = spacedWordAfter(text, end);
            if (currency && currency->letters && among(currency->in(text), kCurrencies)) {
                return Window{word.begin, word.begin, currency->end, currency->end};
            }
        }
        if (const std::size_t maker = makerBefore(word.begin); maker < word.begin)
            return numberWithItsWords(maker, word.begin, word.end);
        return numberWithItsWords(previous ? previous->begin : word.begin, word.begin, word.end);
    };
    auto accept = [&](std::string_view written, std::string_view read) {
        if (read.find_first_of("0123456789") != std::string_view::npos) return false;
        // A number read alone, after its caller or its label, or as a date; an amount before its
        // currency's word, which stays a word.
        const std::size_t space = written.rfind(' ');
        if (space == std::string_view::npos || among(written.substr(space + 1), kCurrencies)) return true;
        const NumberParts parts = partsOf(written);
        // The word before the number stays as it was written.
        if (parts.spaced && !read.starts_with(std::string(parts.lead) + " ")) return false;
        // Letters written onto a number name a model ("F-150", "A320"), and a model's number is said
        // in the groups its name gives ("Boeing 747" seven forty seven), which no count says.
        if (parts.maker && !parts.spaced) return true;
        if (parts.maker && parts.value >= 100 && timesWord(read, countWords(parts.value)) == 0) return true;
        // The word after the number, read as a unit ("8,849 m", "12 yrs.", "2 in thick"), or kept.
        const std::size_t stop = read.find('.');
        return !parts.word.empty() && timesWord(read, parts.word) == 0 &&
               (stop == std::string_view::npos || stop + 1 == read.size());
    };
    return readThroughFrontEnd(text, propose, accept);
}

std::string readAbbreviationPairs(const std::string& text) {
    auto digitsAt = [&](std::size_t at, std::size_t most) {
        std::size_t k = at;
        while (k < text.size() && k - at < most && text[k] >= '0' && text[k] <= '9') ++k;
        return k;
    };
    // The end of a clock time at `at` ("9", "9:30"), or `at` when none stands there.
    auto clockAt = [&](std::size_t at) {
        const std::size_t hour = digitsAt(at, 2);
        if (hour == at || (hour < text.size() && text[hour] >= '0' && text[hour] <= '9')) return at;
        if (hour + 2 < text.size() && text[hour] == ':' && digitsAt(hour + 1, 2) == hour + 3) return hour + 3;
        return hour;
    };
    // The end of a meridiem at `at`, a space before it allowed ("a.m.", " pm", "P.M."), or `at`.
    auto meridiemAt = [&](std::size_t at) {
        std::size_t k = at < text.size() && text[at] == ' ' ? at + 1 : at;
        if (k >= text.size() || std::string_view("aApP").find(text[k]) == std::string_view::npos) return at;
        k += k + 1 < text.size() && text[k + 1] == '.' ? 2 : 1;
        if (k >= text.size() || (text[k] != 'm' && text[k] != 'M')) return at;
        ++k;
        if (k < text.size() && text[k] == '.') ++k;
        return k < text.size() && isWordByte(text[k]) ? at : k;
    };
    auto dashAt = [&](std::size_t at) {
        std::size_t k = at < text.size() && text[at] == ' ' ? at + 1 : at;
        if (text.compare(k, 1, "-") == 0) {
            ++k;
        } else if (text.compare(k, 3, "\u2013") == 0) {
            k += 3;
        } else {
            return at;
        }
        return k < text.size() && text[k] == ' ' ? k + 1 : k;
    };
    // The word or mark after `at` that may decide a reading, where it ends.
    auto withNext = [&](std::size_t at) {
        if (const auto next = spacedWordAfter(text, at);
            next && next->letters && next->end - next->begin <= kLongestWord)
            return next->end;
        return at;
    };
    auto propose = [&](const TextWord& word, const std::optional<TextWord>& previous) __attribute__((always_inline))
                       ->std::optional<Window> {
        // "9 a.m.-5 p.m.": a range of hours whose meridiems would otherwise stand apart from it.
        if (!word.letters) {
            const std::size_t time = clockAt(word.begin), meridiem = meridiemAt(time);
            if (time == word.begin || meridiem == time) return std::nullopt;
            const std::size_t dash = dashAt(meridiem), other = clockAt(dash);
            if (dash == meridiem || other == dash) return std::nullopt;
            const std::size_t end = meridiemAt(other);
            if (end == other) return std::nullopt;
            return Window{word.begin, word.begin, end, withNext(end)};
        }
        // "King Jr. Blvd.": a name's suffix before a street's word; the table would read the suffix alone.
        if (!previous || !isUpperScalar(static_cast<unsigned char>(text[previous->begin])) || word.end >= text.size() ||
            text[word.end] != '.' || !isTableAbbreviation(word.in(text)))
            return std::nullopt;
        const std::optional<TextWord> street = spacedWordAfter(text, word.end + 1);
        if (!street || !street->letters || street->end - street->begin > 6 || street->end >= text.size() ||
            text[street->end] != '.' || !isUpperScalar(static_cast<unsigned char>(text[street->begin])) ||
            isTableAbbreviation(street->in(text)))
            return std::nullopt;
        return Window{previous->begin, word.begin, street->end + 1, withNext(street->end + 1)};
    };
    auto accept = [](std::string_view, std::string_view read) {
        const std::size_t stop = read.find('.');
        return read.find_first_of("0123456789-") == std::string_view::npos &&
               (stop == std::string_view::npos || stop + 1 == read.size());
    };
    return readThroughFrontEnd(text, propose, accept);
}

}  // namespace vocalith::luxtts_abbreviations
