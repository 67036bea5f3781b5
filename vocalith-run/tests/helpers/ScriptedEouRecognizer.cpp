#include "ScriptedEouRecognizer.hpp"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vocalith_run::testing {

ScriptedEouRecognizer::ScriptedEouRecognizer(StreamingChunkSize chunkSize, int eouDebounceMs)
    : chunkMs_(milliseconds(chunkSize)),
      chunkSamples_(static_cast<std::size_t>(milliseconds(chunkSize)) * 16),
      eouDebounceMs_(eouDebounceMs) {}

void ScriptedEouRecognizer::loadModels(const std::filesystem::path& chunkFolder) {
    std::ifstream in(chunkFolder / "vocab.json");
    if (!in) throw std::runtime_error("vocab.json missing in " + chunkFolder.string());
    const auto vocab = nlohmann::json::parse(in, nullptr, false);
    if (!vocab.is_array() || vocab.empty()) throw std::runtime_error("vocab.json is not a list of words");
    vocab_ = vocab.get<std::vector<std::string>>();
    finishFails_ = std::filesystem::exists(chunkFolder / "finish-fails");
}

std::string ScriptedEouRecognizer::joined() const {
    std::string text;
    for (const auto* list : {&committed_, &utterance_}) {
        for (const auto& w : *list) text += (text.empty() ? "" : " ") + w;
    }
    return text;
}

void ScriptedEouRecognizer::decodeChunk(const float* chunk) {
    double sum = 0;
    for (std::size_t i = 0; i < chunkSamples_; ++i) {
        if (chunk[i] == -1.0f) throw std::runtime_error("clipped chunk");
        sum += std::fabs(chunk[i]);
    }
    const double mean = sum / static_cast<double>(chunkSamples_);
    if (mean >= 0.01) {
        quietMs_ = 0;
        utterance_.push_back(vocab_[static_cast<std::size_t>(mean * 1000) % vocab_.size()]);
        std::string running;
        for (const auto& w : utterance_) running += (running.empty() ? "" : " ") + w;
        if (partial_) partial_(running);
        return;
    }
    quietMs_ += chunkMs_;
    if (!utterance_.empty() && quietMs_ >= eouDebounceMs_) {
        std::string text;
        for (const auto& w : utterance_) text += (text.empty() ? "" : " ") + w;
        committed_.insert(committed_.end(), utterance_.begin(), utterance_.end());
        utterance_.clear();
        if (eou_) eou_(text);
    }
}

void ScriptedEouRecognizer::process(const std::vector<float>& samples) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    std::size_t at = 0;
    try {
        for (; buffer_.size() - at >= chunkSamples_; at += chunkSamples_) decodeChunk(buffer_.data() + at);
    } catch (...) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at + chunkSamples_));
        throw;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string ScriptedEouRecognizer::finish() {
    if (finishFails_) throw std::runtime_error("decoder state lost");
    if (!buffer_.empty()) {
        buffer_.resize(chunkSamples_, 0.0f);
        decodeChunk(buffer_.data());
        buffer_.clear();
    }
    return joined();
}

void ScriptedEouRecognizer::reset() {
    buffer_.clear();
    committed_.clear();
    utterance_.clear();
    quietMs_ = 0;
}

EouRecognizerFactory scriptedEouFactory() {
    return [](const platform::coreml::MLModelConfiguration&, StreamingChunkSize size, int debounceMs, bool) {
        return std::make_unique<ScriptedEouRecognizer>(size, debounceMs);
    };
}

}  // namespace vocalith_run::testing
