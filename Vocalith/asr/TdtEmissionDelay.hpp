#pragma once
// TDT_EMISSION_DELAY_FRAMES: frames by which token start times are moved back from the frame at
// which the decoder emitted them. Read from the environment at every use.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vocalith::TdtEmissionDelay {

inline constexpr std::int64_t defaultFrames = 1;

// A decimal integer with an optional sign; unset, empty or unreadable text gives 1.
std::int64_t parse(std::optional<std::string_view> text);
std::int64_t currentFrames();

}  // namespace vocalith::TdtEmissionDelay
