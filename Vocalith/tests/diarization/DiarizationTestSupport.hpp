#pragma once
// The batch diarizer's stand-in models decide by the audio: the mean of each 0.1 s frame picks
// the powerset class (0.1 = local speaker 0, 0.2 = speaker 1, 0.4 = speakers 0 and 1, 0 = nobody)
// and a tone (250 Hz steps up to 2000 Hz) carries the speaker's identity into the embedding.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "oslog/UnifiedLog.hpp"

namespace diartest {

inline std::filesystem::path modelsDir() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "offline"; }
inline std::filesystem::path variantsDir() {
    return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "variants";
}

inline std::shared_ptr<platform::coreml::MLModel> model(const std::string& bundle) {
    const auto inSet = modelsDir() / bundle;
    return platform::coreml::MLModel::load(std::filesystem::exists(inSet) ? inSet : variantsDir() / bundle);
}

// `seconds` of a DC level plus a tone (no tone when the frequency is 0), at 16 kHz.
inline void append(std::vector<float>& out, double seconds, float level, double toneHz, float toneAmplitude = 0.05f) {
    const auto n = static_cast<std::size_t>(std::llround(seconds * 16000.0));
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(start + i) / 16000.0;
        out.push_back(level + (toneHz > 0 ? toneAmplitude * static_cast<float>(std::sin(2.0 * M_PI * toneHz * t)) : 0.0f));
    }
}

// Every log line of the scope, as "[category] message", debug lines included.
class Log {
public:
    Log() {
        platform::oslog::Logger::setDebugEnabled(true);
        platform::oslog::Logger::setObserver(
            [this](platform::oslog::LogType, const std::string&, const std::string& category, const std::string& message) {
                std::lock_guard lock(mutex_);
                lines_.push_back("[" + category + "] " + message);
            });
    }
    ~Log() {
        platform::oslog::Logger::setObserver({});
        platform::oslog::Logger::setDebugEnabled(false);
    }
    int count(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    bool contains(const std::string& needle) const { return count(needle) > 0; }
    std::string first(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.find(needle) != std::string::npos) return l;
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace diartest
