#pragma once
// Chooses the readings of polyphonic characters from their sentence with the g2pW classifier:
// one run per target character over the whole padded sentence, the best-scoring of the
// character's own candidate labels wins. Runs one request at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tts/g2p/MandarinBertTokenizer.hpp"
#include "tts/g2p/MandarinPolyphoneCatalog.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class MandarinG2pwModel {
public:
    class InferenceError : public std::runtime_error {
    public:
        enum class Case { missingOutput, shapeMismatch };
        static InferenceError missingOutput(const std::string& name) {
            return InferenceError(Case::missingOutput, "g2pW model output '" + name + "' is missing");
        }
        static InferenceError shapeMismatch(const std::string& detail) {
            return InferenceError(Case::shapeMismatch, "g2pW shape mismatch: " + detail);
        }
        Case errorCase() const { return case_; }

    private:
        InferenceError(Case c, const std::string& message) : std::runtime_error(message), case_(c) {}
        Case case_;
    };

    MandarinG2pwModel(std::shared_ptr<platform::coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength);

    // Label per classified target position. Throws InferenceError or the model layer's error; a
    // failure drops every result of the call.
    std::map<int, std::string> disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets);

    const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
    int maxLength() const { return maxLength_; }

private:
    std::vector<float> runOne(const std::vector<std::int32_t>& inputIds, const std::vector<std::int32_t>& attentionMask,
                              const std::vector<std::int32_t>& tokenTypeIds, std::int32_t targetPosition) const;

    std::mutex mutex_;
    std::shared_ptr<platform::coreml::MLModel> model_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    int maxLength_;
};

}  // namespace vocalith
