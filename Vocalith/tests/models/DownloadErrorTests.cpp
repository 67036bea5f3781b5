#include <gtest/gtest.h>

#include "foundation/NSError.hpp"
#include "models/DownloadConfig.hpp"
#include "models/DownloadError.hpp"

using vocalith::DownloadConfig;
using vocalith::DownloadError;

TEST(DownloadConfig, DefaultsAreTheDocumentedSettings) {
    const auto& c = DownloadConfig::defaultConfig();
    EXPECT_EQ(c.timeout, 1800);
    EXPECT_EQ(c.minStallBytes, 1048576);
    EXPECT_EQ(c.stallWindow, 120);
    EXPECT_EQ(c.maxConcurrentFiles, 4);
}

TEST(DownloadError, EveryCaseHasItsFixedText) {
    auto http404 = std::make_shared<const platform::foundation::NSError>("HTTP", 404);
    const std::pair<DownloadError, std::string> cases[] = {
        {DownloadError::rateLimited(429, "x"), "Hugging Face rate limit encountered: x"},
        {DownloadError::downloadFailed("a/b.bin", http404),
         "Failed to download a/b.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
        {DownloadError::modelNotFound("a.json"), "Model file not found: a.json"},
        {DownloadError::htmlErrorResponse("sub", "<html>"),
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("m.bin", "empty file"),
         "Downloaded artifact for m.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("m.bin", 120),
         "Download of m.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("m.bin", 90.9),
         "Download of m.bin stalled (no meaningful progress for 90s); cancelled for retry."},
        {DownloadError::networkDisabled("download(x)"), "Vocalith offline mode: download(x) blocked"},
        {DownloadError::modelMissing("vad", {}), "Vocalith offline mode: required models missing for vad: "},
        {DownloadError::modelMissing("vad", {"a", "b"}),
         "Vocalith offline mode: required models missing for vad: a, b"},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.errorDescription(), text);

    // A name from outside shows whole: a NUL, a line break or an escape sequence in it is a visible
    // escape, never the end of the text or a line of its own.
    const std::string named("a\0b\n\x1b[2Jc.bin", sizeof("a\0b\n\x1b[2Jc.bin") - 1);
    EXPECT_EQ(DownloadError::invalidArtifact(named, "unsafe path in repository listing").errorDescription(),
              "Downloaded artifact for a\\u{0}b\\n\\u{1b}[2Jc.bin is invalid (unsafe path in repository listing); "
              "refusing to cache it.");
    EXPECT_EQ(DownloadError::stalled(named, 1, false).errorDescription(),
              "Download of a\\u{0}b\\n\\u{1b}[2Jc.bin stalled (no meaningful progress for 1s); cancelled.");
    EXPECT_EQ(DownloadError::rateLimited(429, "x").statusCode(), 429);
    EXPECT_EQ(DownloadError::modelMissing("vad", {"a"}).kind(), DownloadError::Case::modelMissing);
}
