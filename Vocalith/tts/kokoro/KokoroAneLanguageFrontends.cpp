// The front ends of KokoroAneManager by variant: text normalisation, the pipeline that makes the
// phonemes, and the empty-result check of the Spanish and French rules.
#include "textnorm/GrammarTextNormalizer.hpp"
#include "tts/g2p/JapaneseCutlet.hpp"
#include "tts/g2p/JapaneseG2P.hpp"
#include "tts/g2p/MandarinG2P.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneManager.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"
#include "tts/textfront/FrenchG2P.hpp"
#include "tts/textfront/SpanishG2P.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace {

using Language = GrammarTextNormalizer::Language;

std::string normalized(const std::string& text, Language language) {
    return GrammarTextNormalizer::normalize(text, language);
}

bool isPrecomputedScalar(char32_t c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == 0xAB ||
           c == 0xBB || (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2039 && c <= 0x203A);
}

}  // namespace

bool KokoroAneManager::looksLikePrecomputedJapaneseIPA(const std::string& text) {
    const auto scalars = UnicodeText::scalars(text);
    if (scalars.empty()) return false;
    for (char32_t c : scalars)
        if (!isPrecomputedScalar(c)) return false;
    return true;
}

void KokoroAneManager::nonEmpty(const std::string& phonemes, const std::string& text) {
    for (char32_t c : UnicodeText::scalars(phonemes))
        if (UnicodeText::isLetter(c)) return;
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    Lock lock(mutex_);
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

KokoroAneManager::Frontend KokoroAneManager::resolveFrontend(const std::string& text) {
    switch (variant_) {
        case KokoroAneVariant::english: return englishFrontend(text);
        case KokoroAneVariant::mandarin: {
            store_->loadIfNeeded();
            const std::string norm = normalized(text, Language::mandarin);
            if (!MandarinG2P::looksLikeHanzi(norm)) return {std::nullopt, norm};
            return {norm, store_->mandarinG2PPipeline()->phonemize(norm)};
        }
        case KokoroAneVariant::japanese: {
            if (looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, text};
            const std::string norm = normalized(JapaneseCutlet::foldingHalfWidthForms(text), Language::japanese);
            return {norm, store_->japaneseG2PPipeline()->phonemize(norm)};
        }
        case KokoroAneVariant::spanish: {
            const std::string norm = normalized(text, Language::spanish);
            std::string phonemes = SpanishG2P::phonemize(norm, *store_->spanishLexicon());
            nonEmpty(phonemes, text);
            return {norm, std::move(phonemes)};
        }
        case KokoroAneVariant::french: {
            const std::string norm = normalized(text, Language::french);
            std::string phonemes = store_->frenchG2PPipeline()->phonemize(norm);
            nonEmpty(phonemes, text);
            return {norm, std::move(phonemes)};
        }
    }
    return {std::nullopt, text};
}

}  // namespace vocalith
