#pragma once
// Name constants of the model catalogue against the values the hub publishes, pair by pair.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace modelnames_test {

using NamePair = std::pair<std::string_view, std::string_view>;  // (member, published value)

inline void expectAll(const std::vector<NamePair>& pairs) {
    for (const auto& [actual, expected] : pairs) EXPECT_EQ(actual, expected);
}

}  // namespace modelnames_test
