#pragma once
// Where a PocketTTS pack runs; each placement has its own set of model files.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class PocketTtsModelPlacement { gpu, ane, aneState };

namespace detail {
inline constexpr std::array<std::pair<PocketTtsModelPlacement, std::string_view>, 3> pocketTtsPlacementRaw{{
    {PocketTtsModelPlacement::gpu, "gpu"},
    {PocketTtsModelPlacement::ane, "ane"},
    {PocketTtsModelPlacement::aneState, "ane-state"},
}};
}  // namespace detail

constexpr std::string_view rawValue(PocketTtsModelPlacement placement) {
    return detail::rawOf(detail::pocketTtsPlacementRaw, placement);
}

template <>
inline std::optional<PocketTtsModelPlacement> fromRawValue<PocketTtsModelPlacement>(std::string_view raw) {
    return detail::lookupRaw(detail::pocketTtsPlacementRaw, raw);
}

}  // namespace vocalith
