#pragma once
// The neural word reader of the English front ends: a character-level encoder-decoder pair,
// decoded greedily on the CPU. One shared instance per process; it loads its vocabulary and
// bundles from the "kokoro" folder of the synthesis models on first use and never downloads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class G2PModel {
public:
    class G2PModelError : public std::runtime_error {
    public:
        enum class Case { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        static G2PModelError vocabLoadFailed(const std::string& detail);
        static G2PModelError modelLoadFailed(const std::string& detail);
        static G2PModelError encoderPredictionFailed();
        static G2PModelError decoderPredictionFailed();
        Case errorCase() const { return case_; }
        std::string errorDescription() const { return what(); }

    private:
        G2PModelError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
        Case case_;
    };

    static constexpr int maxDecodeSteps = 64;

    static G2PModel& shared();

    // The word's phoneme texts, or none when it decodes to nothing (or, with CI set, when the
    // files cannot be loaded). Throws G2PModelError, cache-folder, file, JSON and model errors.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);
    // Loads what is missing; throws the loading errors.
    void ensureModelsAvailable();
    // The same from a caller's "kokoro" folder (where its assets were downloaded); a model already
    // loaded stays.
    void ensureModelsAvailable(const std::filesystem::path& kokoroDirectory);

    ~G2PModel();
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

private:
    friend struct G2PModelTestAccess;
    G2PModel();

    void loadIfNeeded();
    void loadIfNeeded(const std::filesystem::path& folder);

    std::mutex mutex_;
    AppLogger logger_;
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<platform::coreml::MLModel> encoder_;
    std::shared_ptr<platform::coreml::MLModel> decoder_;
    // The last load found models of another export: not "unavailable", so never passed over.
    bool anotherExport_ = false;
};

}  // namespace vocalith
