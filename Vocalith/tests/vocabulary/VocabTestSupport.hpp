#pragma once
// Small helpers of the vocabulary tests: files in a private folder, environment guards, the
// stand-in CTC models and the values the tests build from.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asr/ASRResult.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "vocabulary/CtcModels.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace vocabtest {

inline std::filesystem::path writeFile(const tavro::testsupport::TempDir& dir, const std::string& name,
                                       const std::string& content) {
    const std::filesystem::path path = dir.file(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Sets (or unsets) one environment variable for a scope.
using ScopedEnv = tavro::testsupport::ScopedEnv;

// The mark that starts a word in the vocabularies.
inline const std::string M = "\u2581";

inline const float negInf = -std::numeric_limits<float>::infinity();

// A stand-in CTC model set of tools/testmodels.
inline vocalith::CtcModels ctcModels(const std::string& name = "parakeet-ctc-110m-coreml") {
    return vocalith::CtcModels::loadDirect(std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "ctc" / name,
                                           vocalith::CtcModelVariant::ctc110m);
}

// The terms with the thresholds the rescoring tests use.
inline vocalith::CustomVocabularyContext vocab(std::vector<vocalith::CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

// One token of a transcript, spoken from s to e seconds.
inline vocalith::TokenTiming tok(const std::string& t, double s, double e) { return {t, 0, s, e, 1.0f}; }

}  // namespace vocabtest
