#pragma once
// The one error type of both Chatterbox engines, multilingual and Nano.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vocalith {

class ChatterboxError : public std::runtime_error {
public:
    enum class Case {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
    };

    static ChatterboxError downloadFailed(const std::string& detail);
    static ChatterboxError modelNotFound(const std::string& detail);
    static ChatterboxError malformedAsset(const std::string& detail);
    static ChatterboxError unsupportedLanguage(const std::string& language);
    static ChatterboxError textTooLong(std::int64_t tokenCount, std::int64_t budget);
    static ChatterboxError generationTooLong(std::int64_t speechTokenCount, std::int64_t budget);
    static ChatterboxError processingFailed(const std::string& detail);

    Case errorCase() const { return case_; }
    // The detail or language text of the string cases; empty for the two counting cases.
    const std::string& payload() const { return payload_; }
    std::int64_t count() const { return count_; }
    std::int64_t budget() const { return budget_; }
    std::string errorDescription() const { return what(); }

private:
    ChatterboxError(Case c, std::string description, std::string payload, std::int64_t count = 0,
                    std::int64_t budget = 0);
    Case case_;
    std::string payload_;
    std::int64_t count_;
    std::int64_t budget_;
};

}  // namespace vocalith
