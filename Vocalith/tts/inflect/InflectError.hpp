#pragma once
// The one error type of the Inflect engine; each case has a fixed English description.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vocalith {

class InflectError : public std::runtime_error {
public:
    enum class Case {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static InflectError downloadFailed(std::string detail);
    static InflectError modelFileNotFound(std::string fileName);
    static InflectError corruptedModel(std::string fileName, std::string detail);
    static InflectError phonemizationFailed(std::string detail);
    static InflectError inputProcessingFailed(std::string detail);
    static InflectError durationOverflow(std::int64_t frames, std::int64_t largestBucket);
    static InflectError predictionFailed(std::string detail);
    static InflectError notInitialized();

    Case errorCase() const { return case_; }
    // The first text value of the case (detail or file name); empty when it has none.
    const std::string& payload() const { return text_; }
    // The detail of corruptedModel.
    const std::string& detail() const { return detail_; }
    std::int64_t frames() const { return frames_; }
    std::int64_t largestBucket() const { return largestBucket_; }
    std::string errorDescription() const { return what(); }

private:
    InflectError(Case c, std::string text, std::string detail, std::int64_t frames, std::int64_t largestBucket);
    Case case_;
    std::string text_;
    std::string detail_;
    std::int64_t frames_;
    std::int64_t largestBucket_;
};

}  // namespace vocalith
