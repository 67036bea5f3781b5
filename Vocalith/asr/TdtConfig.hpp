#pragma once
// Settings of the TDT greedy decoders.
#include <vector>

namespace vocalith {

struct TdtConfig {
    bool includeTokenDuration = true;  // not read by the decoders
    int maxSymbolsPerStep = 10;        // tokens at one frame; also the tail pass's attempts
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;  // start positions of the seam duplicate search
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;  // blanks in a row that end the tail pass

    TdtConfig() = default;
    TdtConfig(bool includeTokenDuration, int maxSymbolsPerStep, std::vector<int> durationBins, int blankId,
              int boundarySearchFrames, int maxTokensPerChunk, int consecutiveBlankLimit)
        : includeTokenDuration(includeTokenDuration), maxSymbolsPerStep(maxSymbolsPerStep),
          durationBins(std::move(durationBins)), blankId(blankId), boundarySearchFrames(boundarySearchFrames),
          maxTokensPerChunk(maxTokensPerChunk), consecutiveBlankLimit(consecutiveBlankLimit) {}

    static const TdtConfig& defaultConfig() {
        static const TdtConfig config;
        return config;
    }

    bool operator==(const TdtConfig&) const = default;
};

}  // namespace vocalith
