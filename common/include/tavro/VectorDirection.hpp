#pragma once
// Whether an embedding can be compared with others. Embeddings are compared in single precision
// (norms, dot products, cosines), so a vector is usable only when its squared norm is a normal
// float: all zeros, all -0.0 or only denormal components have no direction, and a vector scaled
// so far that its squared norm overflows a float has no finite norm there. Either way every
// distance to it is meaningless and clustering splits or merges speakers at random. The sum is
// taken in double, where no float input of any scale can overflow or underflow it.
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

namespace tavro {

inline double squaredNorm(std::span<const float> vector) {
    double squared = 0;
    for (const float x : vector) squared += static_cast<double>(x) * static_cast<double>(x);
    return squared;
}

enum class EmbeddingFault { none, notFinite, noDirection, normTooLarge };

// One pass over the values: a NaN or infinity makes the sum NaN or infinite.
inline EmbeddingFault embeddingFault(std::span<const float> vector) {
    const double squared = squaredNorm(vector);
    if (!std::isfinite(squared)) return EmbeddingFault::notFinite;
    if (squared < static_cast<double>(std::numeric_limits<float>::min())) return EmbeddingFault::noDirection;
    if (squared > static_cast<double>(std::numeric_limits<float>::max())) return EmbeddingFault::normTooLarge;
    return EmbeddingFault::none;
}

inline bool hasDirection(std::span<const float> vector) { return embeddingFault(vector) == EmbeddingFault::none; }

// "not finite", "no direction (norm 0)", "a norm of 1e+21, too large to compare in single precision".
inline std::string embeddingFaultText(std::span<const float> vector) {
    const EmbeddingFault fault = embeddingFault(vector);
    const double norm = std::sqrt(squaredNorm(vector));
    char number[32];
    std::snprintf(number, sizeof number, "%g", norm);
    switch (fault) {
        case EmbeddingFault::none: return {};
        case EmbeddingFault::notFinite: return "not finite";
        case EmbeddingFault::noDirection: return std::string("no direction (norm ") + number + ")";
        case EmbeddingFault::normTooLarge:
            return std::string("a norm of ") + number + ", too large to compare in single precision";
    }
    return {};
}

}  // namespace tavro
