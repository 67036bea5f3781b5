#pragma once
// The JSON of a file a loader reads from the model cache, through the shared reader. A file that
// cannot be read fails naming it (permissions, a folder in its place: not the cache's fault); an
// empty file or text that is cut short or not JSON fails as a damaged cached file, naming it,
// which the cache repairs by fetching it again.
#include <filesystem>

#include "tavro/JsonFields.hpp"

namespace vocalith {

tavro::JsonDocument readCachedJson(const std::filesystem::path& file);

}  // namespace vocalith
