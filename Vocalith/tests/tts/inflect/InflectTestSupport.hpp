#pragma once
// Shared pieces of the Inflect tests: the generated stand-in repositories
// (tools/testmodels/gen_tts_inflect.py) copied into a cache root, the English front-end files
// beside them, and the expected-error check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../../models/HubTestSupport.hpp"
#include "tts/inflect/InflectError.hpp"

namespace inflecttest {

namespace fs = std::filesystem;

inline fs::path models() { return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_inflect"; }
inline fs::path variantBundle(const std::string& name) {
    for (const auto& entry : fs::directory_iterator(models() / "variants" / name)) return entry.path();
    return {};
}

// <root>/inflect-v2-coreml/<variant>, a complete copy of the stand-ins; returns that folder.
inline fs::path installRepo(const fs::path& root, const std::string& variant = "micro") {
    const fs::path repo = root / "inflect-v2-coreml" / variant;
    fs::create_directories(repo);
    fs::copy(models() / variant, repo, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return repo;
}

// The micro stand-ins on a loopback hub's fixture folder, as "Zorvex/inflect-v2-coreml" serves them.
inline void publishMicro(const fs::path& fixtures) {
    const fs::path target = fixtures / "Zorvex" / "inflect-v2-coreml" / "main" / "micro";
    fs::create_directories(target);
    fs::copy(models() / "micro", target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Replaces one bundle of a repository folder with a variant stand-in.
inline void swapIn(const fs::path& repo, const std::string& variantName) {
    const fs::path source = variantBundle(variantName);
    fs::remove_all(repo / source.filename());
    fs::copy(source, repo / source.filename(), fs::copy_options::recursive);
}

// The English word reader stand-ins and a small lexicon in <root>/kokoro.
inline const char* kLexicon = R"({"lower": {"hello": ["h", "ə", "l", "o"], "cat": ["k", "æ", "t", "ˈæ"]},
                                 "caseSensitive": {"NASA": ["n", "æ", "s", "ə"]}})";
inline void installFrontEnd(const fs::path& root, bool withLexicon = true) {
    const fs::path kokoro = root / "kokoro";
    fs::create_directories(kokoro);
    fs::copy(fs::path(TAVRO_TEST_MODELS_DIR) / "tts_g2p" / "english", kokoro,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (withLexicon) hubtest::writeFile(kokoro / "us_lexicon_cache.json", kLexicon);
}

inline void expectInflectError(const std::function<void()>& run, vocalith::InflectError::Case expected,
                               const std::string& description) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << description;
    } catch (const vocalith::InflectError& e) {
        EXPECT_EQ(e.errorCase(), expected) << e.what();
        EXPECT_EQ(std::string(e.what()), description);
    }
}

}  // namespace inflecttest
