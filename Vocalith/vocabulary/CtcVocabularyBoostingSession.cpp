#include "vocabulary/CtcVocabularyBoostingSession.hpp"

#include <algorithm>
#include <set>

#include "runtime/StringUtils.hpp"
#include "vocabulary/CtcTokenizer.hpp"

namespace vocalith {

namespace {
std::vector<CustomVocabularyTerm> prepareTerms(const CustomVocabularyContext& vocabulary,
                                               const std::filesystem::path& tokenizerFolder, const AppLogger& logger) {
    const auto& terms = vocabulary.terms;
    const bool allEncoded = std::all_of(terms.begin(), terms.end(), [](const CustomVocabularyTerm& t) {
        return t.ctcTokenIds && !t.ctcTokenIds->empty();
    });
    if (allEncoded) return terms;
    const auto tokenizer = CtcTokenizer::load(tokenizerFolder);
    std::vector<CustomVocabularyTerm> kept;
    std::vector<std::string> dropped;
    std::size_t encoded = 0;
    for (const auto& t : terms) {
        if (t.ctcTokenIds && !t.ctcTokenIds->empty()) {
            kept.push_back(t);
            continue;
        }
        auto ids = tokenizer->encode(t.text);
        if (ids.empty()) {
            dropped.push_back(t.text);
            continue;
        }
        kept.emplace_back(t.text, t.weight, t.aliases, t.tokenIds, std::move(ids), t.minSimilarity);
        ++encoded;
    }
    logger.info("Tokenized " + std::to_string(encoded) + " vocabulary term(s) with the CTC tokenizer");
    for (const auto& text : dropped) logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    return kept;
}
}  // namespace

const VocabularyRescorer::Config& CtcVocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config = [] {
        VocabularyRescorer::Config c;
        c.useAdaptiveThresholds = true;
        c.referenceTokenCount = 3;
        c.shortTermCbwTaperPivot = ContextBiasingConstants::envInt("VOCA_CBW_TAPER_PIVOT").value_or(1);
        c.shortTermCbwTaperExponent = ContextBiasingConstants::envFloat("VOCA_CBW_TAPER_EXP").value_or(2.0f);
        c.spotterRescueMinSimilarity = 0.3f;
        c.spotterRescueMultiWordMinSimilarity = 0.5f;
        c.spotterRescueEnabled = ContextBiasingConstants::envBool("VOCA_SPOTTER_RESCUE").value_or(true);
        return c;
    }();
    return config;
}

CtcVocabularyBoostingSession::CtcVocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                           const CtcModels& ctcModels,
                                                           const std::optional<VocabularyRescorer::Config>& config)
    : logger_("VocabBoosting"),
      vocabulary_(vocabulary),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(0)) {
    const auto tokenizerFolder = CtcModels::defaultCacheDirectory(ctcModels.variant);
    vocabulary_.terms = prepareTerms(vocabulary, tokenizerFolder, logger_);
    if (vocabulary_.terms.empty())
        logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    spotter_ = std::make_shared<CtcKeywordSpotter>(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size()));
    vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()));
    rescorer_.emplace(VocabularyRescorer::create(spotter_, vocabulary_,
                                                 config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                                 tokenizerFolder.string()));
}

std::vector<std::string> CtcVocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
    std::vector<const CtcKeywordSpotter::KeywordDetection*> order;
    for (const auto& d : detections) order.push_back(&d);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->startTime < b->startTime; });
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const auto* d : order)
        if (seen.insert(StringUtils::lowercased(d->term.text)).second) out.push_back(d->term.text);
    return out;
}

std::optional<VocabularyRescorer::RescoreOutput> CtcVocabularyBoostingSession::rescoreOutput(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = spotter_->spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
    } catch (const std::exception& e) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + e.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const float minSimilarity = std::max(vocabSizeConfig_.minSimilarity, vocabulary_.minSimilarity);
    const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
    VocabularyRescorer::CandidateEvidenceCollector evidence;
    auto output = rescorer_->useBKTree
                      ? rescorer_->rescoreWithConstrainedCTCWordCentric(text, words, spotted.logProbs,
                                                                        spotted.frameDuration, vocabSizeConfig_.cbw, 0.5,
                                                                        minSimilarity, &evidence)
                      : rescorer_->rescoreWithConstrainedCTCTermCentric(text, words, spotted.logProbs,
                                                                        spotted.frameDuration, vocabSizeConfig_.cbw, 0.5,
                                                                        minSimilarity, &evidence);
    const auto detected = detectedTermTexts(spotted.detections);
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const auto& r : output.replacements)
            if (r.shouldReplace)
                logger_.debug("  '" + r.originalWord + "' \u2192 '" + r.replacementWord.value_or("") + "'");
        output.detectedTerms = detected;
        return output;
    }
    if (!detected.empty()) return VocabularyRescorer::RescoreOutput{text, output.replacements, false, detected};
    return std::nullopt;
}

std::optional<VocabularyRescoreOutput> CtcVocabularyBoostingSession::rescore(const std::string& text,
                                                                             const std::vector<TokenTiming>& tokenTimings,
                                                                             const std::vector<float>& audioSamples) {
    return rescoreOutput(text, tokenTimings, audioSamples);
}

}  // namespace vocalith
