#pragma once
// The diarization area's error. The runtime's Neural Engine array pool throws it too, so it sits
// where every area of the package can reach it.
#include <stdexcept>
#include <string>

namespace vocalith {

class DiarizerError : public std::runtime_error {
public:
    enum class Case {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // Every case but processingFailed, which carries a reason.
    explicit DiarizerError(Case errorCase);
    static DiarizerError processingFailed(std::string reason);

    Case errorCase() const { return case_; }
    // The reason of processingFailed; empty for the other cases.
    const std::string& reason() const { return reason_; }

    static std::string description(Case errorCase, const std::string& reason = {});

    friend bool operator==(const DiarizerError& a, const DiarizerError& b) {
        return a.case_ == b.case_ && a.reason_ == b.reason_;
    }

private:
    DiarizerError(Case errorCase, std::string reason);
    Case case_;
    std::string reason_;
};

}  // namespace vocalith
