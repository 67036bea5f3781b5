#pragma once
// Shared pieces of the recognizer tests: model folders and the expected-error check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "asr/ASRError.hpp"

namespace vocalith::recogtest {

inline std::filesystem::path models(const char* family, const char* variant) {
    return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / family / variant;
}

inline void expectProcessingFailed(const std::function<void()>& run, const std::string& message) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        EXPECT_NE(e.payload().find(message), std::string::npos) << e.payload();
    }
}

}  // namespace vocalith::recogtest
