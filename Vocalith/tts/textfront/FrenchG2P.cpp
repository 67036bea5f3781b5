#include "tts/textfront/FrenchG2P.hpp"

#include <vector>

#include "tts/textfront/FrenchPhonology.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::string FrenchG2P::phonemize(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto isEntry = [this](const std::string& w) { return lexicon_.contains(w); };

    // First pass only collects the words neither the overrides nor the lexicon know.
    std::vector<std::string> missing;
    FrenchPhonology::phonemize(text, isEntry, [&](const std::string& w) {
        auto p = FrenchPhonology::lookup(w, lexicon_);
        if (!p) missing.push_back(w);
        return p;
    });

    for (const auto& word : missing) {
        if (fallbackCache_.count(word)) continue;
        const auto chars = UnicodeText::characters(word);
        bool letters = !chars.empty();
        for (const auto& c : chars) letters = letters && UnicodeText::isLetter(c);
        if (!letters) continue;
        const auto answer = fallback_ ? fallback_(word) : std::nullopt;
        fallbackCache_[word] = answer.value_or("");
    }

    return FrenchPhonology::phonemize(text, isEntry, [&](const std::string& w) -> std::optional<FrenchPhonology::Pronunciation> {
        if (auto p = FrenchPhonology::lookup(w, lexicon_)) return p;
        if (auto it = fallbackCache_.find(w); it != fallbackCache_.end() && !it->second.empty())
            return FrenchPhonology::Pronunciation::fromIpa(it->second);
        return std::nullopt;
    });
}

}  // namespace vocalith
