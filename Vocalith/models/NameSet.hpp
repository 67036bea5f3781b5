#pragma once
// A set of model file paths relative to a repository's cache folder (and, on the hub, to the
// repository's sub-folder or root). Ordered for deterministic iteration; looked up by string_view.
#include <functional>
#include <set>
#include <string>

namespace vocalith::ModelNames {

using NameSet = std::set<std::string, std::less<>>;

}  // namespace vocalith::ModelNames
