#pragma once
#include <string_view>

namespace vocalith::TtsConstants {

// The voice callers offer when none is chosen.
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace vocalith::TtsConstants
