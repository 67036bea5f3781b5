#pragma once
// The one failure type of the Supertonic-3 engine; the description is also what().
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

class Supertonic3Error : public std::runtime_error {
public:
    enum class Case {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(std::string_view name);
    static Supertonic3Error corruptedModel(std::string_view name, std::string_view underlying);
    static Supertonic3Error downloadFailed(std::string_view detail);
    static Supertonic3Error unsupportedLanguage(std::string_view code);
    static Supertonic3Error voiceStyleLoadFailed(std::string_view path, std::string_view underlying);
    static Supertonic3Error voiceStyleShapeMismatch(std::string_view component, const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    static Supertonic3Error unicodeIndexerLoadFailed(std::string_view detail);
    static Supertonic3Error configLoadFailed(std::string_view detail);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(std::string_view stage, std::string_view underlying);
    static Supertonic3Error invalidTensorShape(std::string_view stage, std::string_view expected, std::string_view got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }

    // "[1, 50, 256]": how an integer list reads in the messages.
    static std::string listText(const std::vector<std::int64_t>& values);

private:
    Supertonic3Error(Case errorCase, const std::string& description)
        : std::runtime_error(description), case_(errorCase) {}
    Case case_;
};

}  // namespace vocalith
