#pragma once
// A set of model file paths relative to a repository's cache folder (and, on the hub, to the
// repository's sub-folder or root). Ordered for deterministic iteration; looked up by string_view.
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace vocalith::ModelNames {

using NameSet = std::set<std::string, std::less<>>;

inline NameSet makeSet(std::initializer_list<std::string_view> names) {
    NameSet set;
    for (std::string_view n : names) set.emplace(n);
    return set;
}

}  // namespace vocalith::ModelNames
