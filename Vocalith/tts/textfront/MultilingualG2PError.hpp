#pragma once
// Failures of the multilingual word reader; each case renders a fixed message.
#include <stdexcept>
#include <string>

namespace vocalith {

class MultilingualG2PError : public std::runtime_error {
public:
    enum class Case { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    static MultilingualG2PError modelLoadFailed(const std::string& detail) {
        return {Case::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + detail};
    }
    static MultilingualG2PError encoderPredictionFailed() {
        return {Case::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
    }
    static MultilingualG2PError decoderPredictionFailed() {
        return {Case::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
    }

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }

private:
    MultilingualG2PError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
    Case case_;
};

}  // namespace vocalith
