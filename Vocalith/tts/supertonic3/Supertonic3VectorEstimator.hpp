#pragma once
// Which vector-estimator model the store loads, and its weight quantization.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class Supertonic3Quantization { int8, int6, int4 };

template <>
struct RawValues<Supertonic3Quantization> {
    static constexpr std::array<std::pair<Supertonic3Quantization, std::string_view>, 3> table{{
        {Supertonic3Quantization::int8, "int8"},
        {Supertonic3Quantization::int6, "int6"},
        {Supertonic3Quantization::int4, "int4"},
    }};
};

struct Supertonic3VectorEstimator {
    enum class Kind {
        dynamic,      // one quantized model, any latent length
        aneBucketed,  // one quantized model per latent-length bucket
        fp16Dynamic,  // the repository's base model, any latent length
    };

    Kind kind = Kind::aneBucketed;
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // unused by fp16Dynamic

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
    static Supertonic3VectorEstimator defaultChoice() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-<q>", "ane-<q>", or none for the base model.
    std::optional<std::string> downloadVariant() const {
        switch (kind) {
            case Kind::dynamic: return "dyn-" + std::string(rawValue(quantization));
            case Kind::aneBucketed: return "ane-" + std::string(rawValue(quantization));
            case Kind::fp16Dynamic: return std::nullopt;
        }
        return std::nullopt;
    }

    friend bool operator==(const Supertonic3VectorEstimator& a, const Supertonic3VectorEstimator& b) {
        return a.kind == b.kind && (a.kind == Kind::fp16Dynamic || a.quantization == b.quantization);
    }
};

}  // namespace vocalith
