#pragma once
// The two published Parakeet CTC model sets of the keyword spotter.
#include <array>
#include <optional>
#include <string_view>

#include "models/Repo.hpp"

namespace vocalith {

enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};

constexpr std::string_view rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

constexpr std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
    for (auto variant : allCtcModelVariants)
        if (rawValue(variant) == raw) return variant;
    return std::nullopt;
}

constexpr std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

constexpr Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace vocalith
