#include "vocabulary/CustomVocabularyWithCtcTokens.hpp"

#include "vocabulary/CtcTokenizer.hpp"

namespace vocalith {

CustomVocabularyContext::WithCtcTokens CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                  CtcModelVariant ctcVariant) {
    const std::filesystem::path folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    CustomVocabularyContext context = loadVocabularyFile(path);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : context.terms) {
        std::vector<std::int64_t> ids = tokenizer->encode(term.text);
        if (ids.empty()) continue;
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    context.terms = std::move(terms);
    return {std::move(context), std::move(models)};
}

}  // namespace vocalith
