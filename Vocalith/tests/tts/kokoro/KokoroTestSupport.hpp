#pragma once
// Shared pieces of the Kokoro tests: the generated stage stand-ins (tools/testmodels/
// gen_tts_kokoro.py: durations come from style_s[id mod 128] / speed, 10 samples per frame at the
// level 0.5 * (timbre[0] + timbre[1]) + timbre[2]), voice packs and vocabularies written by the
// tests, and model folders put together from them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "models/SynthesisModelNames.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneVariant.hpp"
#include "tts/kokoro/KokoroAneVoicePack.hpp"

namespace kokorotest {

namespace fs = std::filesystem;
using vocalith::KokoroAneError;

// The hub repository of the Kokoro models.
inline const std::string hubRepo = "Zorvex/kokoro-82m-coreml";

inline fs::path standIns() { return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_kokoro"; }
inline fs::path stage(vocalith::KokoroAneStage s) { return standIns() / "stages" / std::string(bundleName(s)); }

// Every row: timbre[0..2] = t, style_s[k] = duration of token id k (default `frames`).
inline std::vector<float> voiceStorage(float frames = 2.0f, std::vector<float> timbre = {0.2f, 0.1f, 0.05f},
                                       const std::map<int, float>& durations = {}) {
    std::vector<float> s(510 * 256, 0.0f);
    for (int r = 0; r < 510; ++r) {
        float* row = s.data() + r * 256;
        for (std::size_t i = 0; i < timbre.size(); ++i) row[i] = timbre[i];
        for (int k = 0; k < 128; ++k) row[128 + k] = frames;
        for (const auto& [id, d] : durations) row[128 + id] = d;
    }
    return s;
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeVoice(const fs::path& path, const std::vector<float>& storage = voiceStorage()) {
    writeBytes(path, vocalith::KokoroAneVoicePack(storage).binaryData());
}

// Letters a-z as ids 1-26, a few IPA symbols, space and punctuation.
inline std::string vocabJson() {
    std::string json = "{";
    for (char c = 'a'; c <= 'z'; ++c) json += "\"" + std::string(1, c) + "\": " + std::to_string(c - 'a' + 1) + ", ";
    json += "\"ə\": 27, \"ˈ\": 28, \"ɪ\": 29, \"ʊ\": 30, \"ŋ\": 31, \"ɹ\": 32, \" \": 33, \".\": 34, \",\": 35, \"!\": 36, "
            "\"?\": 37, \"ː\": 38, \"ɾ\": 39, \"ɲ\": 40, \"ɯ\": 41, \"ɡ\": 42}";
    return json;
}

// A complete repository folder of the variant below `modelsRoot`: the seven stand-ins, the
// vocabulary, the variant's default voice (and the folder's own, af_heart, for the shared folder).
inline fs::path makeRepository(const fs::path& modelsRoot, vocalith::KokoroAneVariant variant) {
    const fs::path repo = modelsRoot / std::string(vocalith::folderName(vocalith::repo(variant)));
    fs::create_directories(repo / "g2pw");
    for (auto s : vocalith::allCases<vocalith::KokoroAneStage>)
        fs::copy(stage(s), repo / std::string(bundleName(s)), fs::copy_options::recursive);
    writeText(repo / "vocab.json", vocabJson());
    const std::string voice(defaultVoice(variant));
    writeVoice(repo / ((useVoicesSubdir(variant) ? "voices/" : "") + voice + ".bin"));
    if (vocalith::repo(variant) == vocalith::Repo::kokoroAne) writeVoice(repo / "af_heart.bin");
    if (variant == vocalith::KokoroAneVariant::mandarin)
        fs::copy(fs::path(TAVRO_TEST_MODELS_DIR) / "tts_g2pw" / "good" / "g2pw.mlmodelc", repo / "g2pw" / "g2pw.mlmodelc",
                 fs::copy_options::recursive);
    return repo;
}

inline KokoroAneError::Case caseOf(const std::function<void()>& run, std::string* message = nullptr) {
    try {
        run();
    } catch (const KokoroAneError& e) {
        if (message) *message = e.what();
        return e.errorCase();
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::Case::audioConversionFailed;
}

inline void expectError(const std::function<void()>& run, const KokoroAneError& expected) {
    std::string message;
    EXPECT_EQ(caseOf(run, &message), expected.errorCase());
    EXPECT_EQ(message, expected.what());
}

}  // namespace kokorotest
