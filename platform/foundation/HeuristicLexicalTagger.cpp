#include "foundation/HeuristicLexicalTagger.hpp"

#include <algorithm>
#include <array>

namespace platform::foundation {

namespace {

template <std::size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

constexpr std::array<std::string_view, 22> kDeterminers{
    "the", "a",   "an",    "this", "that",  "these", "those", "my", "your",    "his",   "her",
    "its", "our", "their", "each", "every", "some",  "any",   "no", "another", "which", "what"};
constexpr std::array<std::string_view, 14> kPronouns{"i",  "you", "he", "she",  "it",  "we",      "they",
                                                     "me", "him", "us", "them", "who", "someone", "nobody"};
constexpr std::array<std::string_view, 22> kPrepositions{
    "of",    "in",    "on",     "at",      "by",      "for",    "with",    "from",   "into", "over", "under",
    "about", "after", "before", "between", "through", "during", "without", "within", "per",  "like", "near"};
constexpr std::array<std::string_view, 7> kConjunctions{"and", "or", "but", "nor", "so", "yet", "because"};
// Words after which the next open-class word is a verb.
constexpr std::array<std::string_view, 17> kVerbCues{"to",    "will",  "would",  "can",   "could", "should",
                                                     "shall", "may",   "might",  "must",  "do",    "does",
                                                     "did",   "don't", "didn't", "won't", "can't"};
// Verbs too, but what follows them is a complement of any kind ("is input slash output").
constexpr std::array<std::string_view, 11> kAuxiliaries{"is",    "are", "was", "were", "be", "been",
                                                        "being", "am",  "has", "have", "had"};
constexpr std::array<std::string_view, 32> kNumberWords{
    "zero",    "one",       "two",      "three",    "four",    "five",     "six",      "seven",
    "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen",
    "sixteen", "seventeen", "eighteen", "nineteen", "twenty",  "thirty",   "forty",    "fifty",
    "sixty",   "seventy",   "eighty",   "ninety",   "hundred", "thousand", "million",  "billion"};
constexpr std::array<std::string_view, 12> kAdjectiveEndings{"ful", "ous",  "ive", "able", "ible", "al",
                                                             "ic",  "less", "ish", "ary",  "ant",  "ent"};
// Frequent adjectives that no ending shows.
constexpr std::array<std::string_view, 30> kAdjectives{
    "good", "bad",  "new",  "old",   "long",  "short", "big",  "small",  "great",     "little",
    "high", "low",  "hard", "easy",  "early", "late",  "dark", "bright", "busy",      "quiet",
    "calm", "slow", "fast", "quick", "brief", "whole", "full", "happy",  "difficult", "tough"};
// The words a spoken address joins its pieces with.
constexpr std::array<std::string_view, 6> kAddressJoiners{"dot", "dash", "hyphen", "underscore", "slash", "colon"};

bool isWordByte(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != '.' && c != ';' && c != ':' &&
           c != '!' && c != '?' && c != '"' && c != '(' && c != ')';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool endsWith(std::string_view w, std::string_view e) {
    return w.size() > e.size() + 2 && w.compare(w.size() - e.size(), e.size(), e) == 0;
}

bool hasAdjectiveEnding(std::string_view w) {
    return std::any_of(kAdjectiveEndings.begin(), kAdjectiveEndings.end(),
                       [&](std::string_view e) { return endsWith(w, e); });
}

// A plural by its ending ("tools", "items"), not a word that only ends in s ("bus", "this", "gas").
bool looksPlural(std::string_view w) {
    if (w.size() < 3 || w.back() != 's') return false;
    for (std::string_view end : {"ss", "us", "is", "as"}) {
        if (w.ends_with(end)) return false;
    }
    return std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

// Words that name a mark and are ordinary words too, with the places where dictation uses them as
// the mark.
struct HeuristicLexicalTagger::MarkWord {
    std::string_view word;
    bool links;         // between two pieces: of an address, a path, a number, or two clauses
    bool endsSentence;  // last in the text
    bool sign;          // before a number: its sign, or the operator between two
    bool unit;          // after a number
    bool verb;          // a verb too ("we dash home")
};

const HeuristicLexicalTagger::MarkWord* HeuristicLexicalTagger::markWord(std::string_view w) {
    static constexpr std::array<MarkWord, 9> kMarkWords{{
        {"period", true, true, false, false, false},
        {"colon", true, true, false, false, false},
        {"dot", true, false, false, false, true},
        {"dash", true, false, false, false, true},
        {"slash", true, false, false, false, true},
        {"pipe", true, false, false, false, true},
        {"plus", false, false, true, false, false},
        {"hash", false, false, true, false, true},
        {"percent", false, false, false, true, false},
    }};
    for (const MarkWord& m : kMarkWords) {
        if (m.word == w) return &m;
    }
    return nullptr;
}

std::unique_ptr<NLTagger> makeLexicalClassTagger() { return std::make_unique<HeuristicLexicalTagger>(); }

void HeuristicLexicalTagger::setString(std::string text) {
    text_ = std::move(text);
    words_.clear();
    std::size_t i = 0;
    bool punctuationSince = true;  // the text's start counts as a clause boundary
    while (i < text_.size()) {
        if (!isWordByte(text_[i])) {
            punctuationSince = punctuationSince || !isSpace(text_[i]);
            ++i;
            continue;
        }
        const std::size_t b = i;
        while (i < text_.size() && isWordByte(text_[i])) ++i;
        std::string lower = text_.substr(b, i - b);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        words_.push_back({b, i, std::move(lower), punctuationSince});
        punctuationSince = false;
    }
}

std::optional<NLLexicalClass> HeuristicLexicalTagger::closedClass(std::size_t index) const {
    const std::string& w = words_[index].lower;
    if (inList(kDeterminers, w)) return NLLexicalClass::determiner;
    if (inList(kPronouns, w)) return NLLexicalClass::pronoun;
    if (inList(kPrepositions, w)) return NLLexicalClass::preposition;
    if (inList(kConjunctions, w)) return NLLexicalClass::conjunction;
    if (inList(kVerbCues, w) || inList(kAuxiliaries, w)) return NLLexicalClass::verb;
    if (inList(kNumberWords, w) ||
        (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
        return NLLexicalClass::number;
    }
    return std::nullopt;
}

bool HeuristicLexicalTagger::hasWordBefore(std::size_t index) const { return index > 0 && !words_[index].clauseStart; }

bool HeuristicLexicalTagger::hasWordAfter(std::size_t index) const {
    return index + 1 < words_.size() && !words_[index + 1].clauseStart;
}

bool HeuristicLexicalTagger::is(std::size_t index, NLLexicalClass cls) const { return closedClass(index) == cls; }

bool HeuristicLexicalTagger::opensPhrase(std::size_t index) const {
    return is(index, NLLexicalClass::determiner) || is(index, NLLexicalClass::pronoun) ||
           is(index, NLLexicalClass::conjunction);
}

bool HeuristicLexicalTagger::isVerbCue(std::size_t index) const { return inList(kVerbCues, words_[index].lower); }

bool HeuristicLexicalTagger::endsText(std::size_t index) const {
    if (index + 1 != words_.size()) return false;
    return std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(words_[index].end), text_.end(), isSpace);
}

// A determiner opens the phrase the word stands in, with at most two modifiers between them:
// "the class period", "the five year period", "a polka dot dress".
bool HeuristicLexicalTagger::inNounPhrase(std::size_t index) const {
    for (std::size_t k = index; k > 0 && index - k < 3 && !words_[k].clauseStart; --k) {
        const auto cls = closedClass(k - 1);
        if (cls == NLLexicalClass::determiner) return true;
        if (cls && cls != NLLexicalClass::number) return false;
    }
    return false;
}

// One joiner of several: "mail dot example dot com", "dev dash team dot io".
bool HeuristicLexicalTagger::inAddressChain(std::size_t index) const {
    if (!inList(kAddressJoiners, words_[index].lower)) return false;
    const bool ahead =
        hasWordAfter(index) && hasWordAfter(index + 1) && inList(kAddressJoiners, words_[index + 2].lower);
    const bool behind =
        hasWordBefore(index) && hasWordBefore(index - 1) && inList(kAddressJoiners, words_[index - 2].lower);
    return ahead || behind;
}

// A word that names a mark is that mark where dictation puts one (inside an address or a number,
// between two clauses, at the end, as a number's sign or unit), and otherwise the ordinary word.
NLLexicalClass HeuristicLexicalTagger::classifyMarkWord(std::size_t index, const MarkWord& mark) const {
    const bool before = hasWordBefore(index);
    const bool after = hasWordAfter(index);
    auto prevIs = [&](NLLexicalClass cls) { return before && is(index - 1, cls); };
    if (mark.unit && prevIs(NLLexicalClass::number)) return NLLexicalClass::otherWord;  // "fifty percent"
    // "plus four four ...", "three plus four", "hash five", "hash tag"; but "a plus one".
    if (mark.sign && after && !prevIs(NLLexicalClass::determiner) &&
        (is(index + 1, NLLexicalClass::number) || words_[index + 1].lower == "tag")) {
        return NLLexicalClass::otherWord;
    }
    if (mark.verb && before && (prevIs(NLLexicalClass::pronoun) || isVerbCue(index - 1))) {
        return NLLexicalClass::verb;  // "we dash home", "to slash prices"
    }
    if (mark.links && !prevIs(NLLexicalClass::determiner)) {
        const std::string* p = before ? &words_[index - 1].lower : nullptr;
        // An adjective right before it wants it as its noun: "it was a long period".
        const bool adjectiveBefore =
            p && !closedClass(index - 1) && (inList(kAdjectives, *p) || hasAdjectiveEnding(*p));
        // The colon that opens a list, after the words that announce it: "the following colon pens",
        // "the tools colon a hammer"; but "the following colon is loose" is about the colon.
        if (words_[index].lower == "colon" && p &&
            (*p == "following" || *p == "follows" || (!closedClass(index - 1) && looksPlural(*p)))) {
            if (!after || !inList(kAuxiliaries, words_[index + 1].lower)) return NLLexicalClass::otherWord;
        }
        // Between two pieces, unless it heads a noun phrase ("for pipe stress", "the class period",
        // "a dash of salt"): "two dot five", "anna dot lee at example dot com", "input slash output",
        // "hello period how are you".
        if (before && after && !prevIs(NLLexicalClass::preposition) && words_[index + 1].lower != "of") {
            if (prevIs(NLLexicalClass::number) || inAddressChain(index) || !inNounPhrase(index)) {
                return NLLexicalClass::otherWord;
            }
            // A noun phrase ends before a new phrase or clause opens: "the door period such a day",
            // "thanks for the note period and see you".
            if (mark.endsSentence && !adjectiveBefore && opensPhrase(index + 1)) return NLLexicalClass::otherWord;
        }
        // Last in the text it ends the sentence: "thanks for the note period", "the meeting is over
        // period", but "it was a long period".
        if (mark.endsSentence && before && endsText(index)) {
            if (!(adjectiveBefore && inNounPhrase(index))) return NLLexicalClass::otherWord;
        }
    }
    return NLLexicalClass::noun;
}

NLLexicalClass HeuristicLexicalTagger::classify(std::size_t index) const {
    if (auto c = closedClass(index)) return *c;
    const std::string& w = words_[index].lower;
    if (const MarkWord* mark = markWord(w)) return classifyMarkWord(index, *mark);
    auto prev = [&](std::size_t back) -> std::optional<std::size_t> {
        if (index < back) return std::nullopt;
        return index - back;
    };
    auto prevIs = [&](std::size_t back, NLLexicalClass cls) {
        auto p = prev(back);
        return p && closedClass(*p) == cls;
    };
    const bool prevOpen = prev(1) && !closedClass(*prev(1));
    // "the period", "in a dash", "the class period", "a really long dash".
    if (prevIs(1, NLLexicalClass::determiner) || prevIs(1, NLLexicalClass::preposition)) return NLLexicalClass::noun;
    if (prevOpen && (prevIs(2, NLLexicalClass::determiner) || prevIs(2, NLLexicalClass::preposition))) {
        return NLLexicalClass::noun;
    }
    // "I will dash", "to slash", "they dash".
    if ((prev(1) && isVerbCue(*prev(1))) || prevIs(1, NLLexicalClass::pronoun)) return NLLexicalClass::verb;
    // "period of time", "dash of salt".
    if (index + 1 < words_.size() && words_[index + 1].lower == "of") return NLLexicalClass::noun;
    if (endsWith(w, "ly")) return NLLexicalClass::adverb;
    if (hasAdjectiveEnding(w)) return NLLexicalClass::adjective;
    return NLLexicalClass::otherWord;
}

std::optional<NLLexicalClass> HeuristicLexicalTagger::lexicalClass(std::size_t offset) const {
    // The last word that begins at or before the offset.
    auto it = std::upper_bound(words_.begin(), words_.end(), offset,
                               [](std::size_t o, const Word& w) { return o < w.begin; });
    if (it != words_.begin() && offset < std::prev(it)->end) {
        return classify(static_cast<std::size_t>(std::prev(it) - words_.begin()));
    }
    if (offset < text_.size() && !isWordByte(text_[offset]) && !isSpace(text_[offset])) {
        return NLLexicalClass::punctuation;
    }
    return std::nullopt;
}

}  // namespace platform::foundation
