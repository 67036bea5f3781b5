#pragma once
// Where a PocketTTS pack runs; each placement has its own set of model files.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class PocketTtsModelPlacement { gpu, ane, aneState };

template <>
struct RawValues<PocketTtsModelPlacement> {
    static constexpr std::array<std::pair<PocketTtsModelPlacement, std::string_view>, 3> table{{
        {PocketTtsModelPlacement::gpu, "gpu"},
        {PocketTtsModelPlacement::ane, "ane"},
        {PocketTtsModelPlacement::aneState, "ane-state"},
    }};
};

}  // namespace vocalith
