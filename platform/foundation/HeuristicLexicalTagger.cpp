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
    "the", "a", "an", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our", "their",
    "each", "every", "some", "any", "no", "another", "which", "what"};
constexpr std::array<std::string_view, 14> kPronouns{"i", "you", "he", "she", "it", "we", "they", "me", "him",
                                                     "us", "them", "who", "someone", "nobody"};
constexpr std::array<std::string_view, 22> kPrepositions{
    "of", "in", "on", "at", "by", "for", "with", "from", "into", "over", "under", "about", "after", "before",
    "between", "through", "during", "without", "within", "per", "like", "near"};
constexpr std::array<std::string_view, 7> kConjunctions{"and", "or", "but", "nor", "so", "yet", "because"};
// Words after which the next open-class word is a verb.
constexpr std::array<std::string_view, 17> kVerbCues{"to", "will", "would", "can", "could", "should", "shall",
                                                     "may", "might", "must", "do", "does", "did", "don't",
                                                     "didn't", "won't", "can't"};
constexpr std::array<std::string_view, 12> kAdjectiveEndings{"ful", "ous", "ive", "able", "ible", "al",
                                                             "ic", "less", "ish", "ary", "ant", "ent"};

bool isWordByte(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != '.' && c != ';' && c != ':' &&
           c != '!' && c != '?' && c != '"' && c != '(' && c != ')';
}

bool endsWith(std::string_view w, std::string_view e) {
    return w.size() > e.size() + 2 && w.compare(w.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

std::unique_ptr<NLTagger> makeLexicalClassTagger() { return std::make_unique<HeuristicLexicalTagger>(); }

void HeuristicLexicalTagger::setString(std::string text) {
    text_ = std::move(text);
    words_.clear();
    std::size_t i = 0;
    while (i < text_.size()) {
        if (!isWordByte(text_[i])) {
            ++i;
            continue;
        }
        const std::size_t b = i;
        while (i < text_.size() && isWordByte(text_[i])) ++i;
        std::string lower = text_.substr(b, i - b);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        words_.push_back({b, i, std::move(lower)});
    }
}

std::optional<NLLexicalClass> HeuristicLexicalTagger::closedClass(std::size_t index) const {
    const std::string& w = words_[index].lower;
    if (inList(kDeterminers, w)) return NLLexicalClass::determiner;
    if (inList(kPronouns, w)) return NLLexicalClass::pronoun;
    if (inList(kPrepositions, w)) return NLLexicalClass::preposition;
    if (inList(kConjunctions, w)) return NLLexicalClass::conjunction;
    if (inList(kVerbCues, w)) return NLLexicalClass::verb;
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; })) {
        return NLLexicalClass::number;
    }
    return std::nullopt;
}

NLLexicalClass HeuristicLexicalTagger::classify(std::size_t index) const {
    if (auto c = closedClass(index)) return *c;
    const std::string& w = words_[index].lower;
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
    if (prevIs(1, NLLexicalClass::verb) || prevIs(1, NLLexicalClass::pronoun)) return NLLexicalClass::verb;
    // "period of time", "dash of salt".
    if (index + 1 < words_.size() && words_[index + 1].lower == "of") return NLLexicalClass::noun;
    if (endsWith(w, "ly")) return NLLexicalClass::adverb;
    for (std::string_view e : kAdjectiveEndings) {
        if (endsWith(w, e)) return NLLexicalClass::adjective;
    }
    return NLLexicalClass::otherWord;
}

std::optional<NLLexicalClass> HeuristicLexicalTagger::lexicalClass(std::size_t offset) const {
    for (std::size_t k = 0; k < words_.size(); ++k) {
        if (offset >= words_[k].begin && offset < words_[k].end) return classify(k);
    }
    if (offset < text_.size() && !isWordByte(text_[offset]) && text_[offset] != ' ') return NLLexicalClass::punctuation;
    return std::nullopt;
}

}  // namespace platform::foundation
