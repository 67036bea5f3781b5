#pragma once
// The two Inflect model sizes. They differ only in the latent's channel count and in the
// repository folder they load from.
#include <array>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"
#include "models/Repo.hpp"

namespace vocalith {

enum class InflectVariant { micro, nano };

template <>
struct RawValues<InflectVariant> {
    static constexpr std::array<std::pair<InflectVariant, std::string_view>, 2> table{{
        {InflectVariant::micro, "micro"},
        {InflectVariant::nano, "nano"},
    }};
};

// The repository sub-folder: the raw value.
constexpr std::string_view subdirectory(InflectVariant variant) { return rawValue(variant); }

constexpr Repo repo(InflectVariant variant) {
    return variant == InflectVariant::nano ? Repo::inflectNano : Repo::inflectMicro;
}

}  // namespace vocalith
