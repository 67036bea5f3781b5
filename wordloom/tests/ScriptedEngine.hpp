#pragma once
// An engine whose decoding and language detection are functions of the audio the test gives it.
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "TranscriptionEngine.hpp"
#include "mlx/Ops.hpp"

namespace wordloom::testing {

class ScriptedEngine : public TranscriptionEngine {
public:
    using Decode =
        std::function<std::vector<std::int32_t>(const std::vector<float>& audio, const std::string& language)>;
    using Detect = std::function<LanguageDetection(const std::vector<float>& audio)>;

    ScriptedEngine() : tokenizer_(vocabulary()) {
        config_.sampleRate = 16000;
        config_.maxAudioClipS = 35.0;
        config_.supportedLanguages = {"en", "fr", "de", "ja"};
    }

    // Word pieces "▁w0" ... "▁w99" are ids 0 ... 99; the end of the text, which every vocabulary
    // holds, is id 100.
    static std::vector<std::string> vocabulary() {
        std::vector<std::string> v;
        for (int i = 0; i < 100; ++i) v.push_back("\xE2\x96\x81w" + std::to_string(i));
        v.push_back("<|endoftext|>");
        return v;
    }
    static std::string word(int i) { return "w" + std::to_string(i); }

    Decode decode = [](const std::vector<float>&, const std::string&) { return std::vector<std::int32_t>{1}; };
    Detect detect = [](const std::vector<float>&) { return LanguageDetection{"en", 0.99}; };
    std::chrono::milliseconds encodeDelay{0};
    int encodes = 0, detections = 0;
    std::vector<std::string> decodedLanguages;
    std::vector<std::size_t> encodedLengths;

    const CohereTranscribeConfig& config() const override { return config_; }
    const CohereTokenizer& tokenizer() const override { return tokenizer_; }
    const SileroVAD* vad() const override { return nullptr; }
    EncodedAudio encode(std::span<const float> samples) override {
        ++encodes;
        encodedLengths.push_back(samples.size());
        if (encodeDelay.count() > 0) std::this_thread::sleep_for(encodeDelay);
        const std::vector<float> copy(samples.begin(), samples.end());
        return EncodedAudio{platform::mlx::Array::fromFloats(copy, {1, static_cast<int>(copy.size())}), std::nullopt,
                            0};
    }
    LanguageDetection detectLanguage(EncodedAudio& audio, const std::vector<std::string>&,
                                     const std::map<std::string, double>&) override {
        ++detections;
        return detect(audio.encoded.toFloats());
    }
    std::vector<std::int32_t> greedyDecode(const EncodedAudio& audio, const std::string& language, bool) override {
        decodedLanguages.push_back(language);
        return decode(audio.encoded.toFloats(), language);
    }

    CohereTranscribeConfig config_;

private:
    CohereTokenizer tokenizer_;
};

// A tone loud enough to count as speech, and silence.
inline std::vector<float> speech(double seconds, float amplitude = 0.1f) {
    std::vector<float> v(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = amplitude * std::sin(0.07f * static_cast<float>(i));
    return v;
}
inline std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f);
}
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace wordloom::testing
