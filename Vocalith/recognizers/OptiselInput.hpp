#pragma once
// The scorer's inputs: context and options as UTF-8 byte ids (byte + 1, 0 pads) in fixed slots.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vocalith {

struct OptiselInput {
    static constexpr int contextByteLimit = 224;
    static constexpr int optionByteLimit = 96;
    static constexpr int maximumOptions = 32;
    static constexpr int minimumOptions = 2;

    // Throws OptiselError: emptyContext, invalidOptionCount, emptyOption (in that order).
    OptiselInput(const std::string& context, const std::vector<std::string>& options);

    std::array<std::int32_t, contextByteLimit> contextIds{};
    std::array<std::int32_t, maximumOptions * optionByteLimit> optionIds{};
    std::array<std::int32_t, maximumOptions> optionMask{};
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;
};

}  // namespace vocalith
