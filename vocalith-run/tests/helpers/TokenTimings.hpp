#pragma once
// A recognized token with its times, for the tests of the code that groups tokens into words.
#include <string>

#include "asr/ASRResult.hpp"

namespace vocalith_run::testhelpers {

inline vocalith::TokenTiming tok(const std::string& text, double start, double end) {
    return vocalith::TokenTiming(text, 0, start, end, 1.0f);
}

}  // namespace vocalith_run::testhelpers
