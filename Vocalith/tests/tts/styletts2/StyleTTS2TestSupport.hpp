#pragma once
// Shared pieces of the StyleTTS2 tests: the generated stage stand-ins
// (tools/testmodels/gen_tts_styletts2.py), a loopback hub publishing them with the G2P stand-ins
// and a lexicon, and reference recordings written as WAV files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../models/HubTestSupport.hpp"
#include "../TtsTestSupport.hpp"

namespace styletts2test {

namespace fs = std::filesystem;

inline fs::path standIns() { return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_styletts2"; }
inline fs::path standInRepo() { return standIns() / "styletts2"; }
inline fs::path variant(const std::string& name) { return standIns() / "variants" / name; }

inline const std::vector<std::string>& defaultBundles() {
    static const std::vector<std::string> names{
        "text_encoder_fp16.mlmodelc",      "bert_fp16.mlmodelc",          "ref_encoder_fp16.mlmodelc",
        "fused_diffusion_sampler_fp16.mlmodelc", "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
        "decoder_pre_fp16.mlmodelc",       "decoder_upsample_fp16.mlmodelc"};
    return names;
}

inline void copyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The eight default stand-ins and every bucket copied into `<base>/styletts2`.
inline void installRepo(const fs::path& base) { copyTree(standInRepo(), base / "styletts2"); }

// 16-bit PCM WAV, channels interleaved.
inline void writeWav(const fs::path& path, const std::vector<float>& interleaved, int sampleRate, int channels) {
    std::vector<std::int16_t> pcm;
    for (float s : interleaved) pcm.push_back(static_cast<std::int16_t>(std::max(-1.0f, std::min(1.0f, s)) * 32767));
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(sampleRate));
    u32(static_cast<std::uint32_t>(sampleRate * channels * 2));
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(dataBytes));
}

inline std::vector<float> tone(int samples, int sampleRate, float hz) {
    std::vector<float> out(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) out[i] = 0.4f * std::sin(6.2831853f * hz * static_cast<float>(i) / sampleRate);
    return out;
}

inline const char* const styleRepo = "Zorvex/StyleTTS-2-coreml";
inline const char* const kokoroRepo = "Zorvex/kokoro-82m-coreml";

// A loopback hub publishing the stand-ins; HOME points at a scratch folder, so the default cache
// root is <scratch>/.cache/vocalith/Models.
class StyleTTS2HubTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        env.set("HOME", home.path());
    }

    fs::path fixtureRoot() const { return fs::path(fixtures.path()); }
    fs::path defaultRoot() const { return fs::path(home.path()) / ".cache" / "vocalith" / "Models"; }

    void publishStyleTTS2(bool withBuckets = true) {
        const fs::path remote = fixtureRoot() / styleRepo / "main" / "iteration_3" / "compiled";
        for (const auto& entry : fs::directory_iterator(standInRepo())) {
            const std::string name = entry.path().filename().string();
            const bool bucket = name.find("_t") != std::string::npos;  // bert_fp16_t64.mlmodelc, ...
            if (bucket && !withBuckets) continue;
            copyTree(entry.path(), remote / name);
        }
    }
    void publishG2P() {
        const fs::path remote = fixtureRoot() / kokoroRepo / "main";
        for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
            copyTree(ttstest::g2pModels() / "english" / name, remote / name);
    }
    void publishLexicon(const std::string& json) { put(kokoroRepo, "main", "us_lexicon_cache.json", json); }

    std::size_t requestsUnder(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path.find(prefix) != std::string::npos) ++n;
        return n;
    }

    tavro::testsupport::TempDir home;
};

}  // namespace styletts2test
