#include <gtest/gtest.h>

#include "diarization/DiarizerError.hpp"

using vocalith::DiarizerError;

TEST(DiarizerError, DescriptionsPerCase) {
    using C = DiarizerError::Case;
    const std::pair<C, const char*> rows[] = {
        {C::notInitialized, "Diarization system not initialized. Call initialize() first."},
        {C::modelDownloadFailed, "Failed to download required models."},
        {C::modelCompilationFailed, "Failed to compile CoreML models."},
        {C::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."},
        {C::invalidAudioData, "Invalid audio data provided."},
        {C::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."},
        {C::invalidArrayBounds, "Array bounds exceeded for zero-copy view."}};
    for (const auto& [c, text] : rows) {
        EXPECT_STREQ(DiarizerError(c).what(), text);
        EXPECT_EQ(DiarizerError(c).errorCase(), c);
    }
    const auto e = DiarizerError::processingFailed("no segments");
    EXPECT_STREQ(e.what(), "Processing failed: no segments");
    EXPECT_EQ(e.reason(), "no segments");
    EXPECT_EQ(e, DiarizerError::processingFailed("no segments"));
    EXPECT_FALSE(e == DiarizerError::processingFailed("other"));
}
