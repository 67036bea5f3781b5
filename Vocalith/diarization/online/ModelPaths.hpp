#pragma once
// The chunked pipeline's two model bundles, kept together for callers.
#include <filesystem>

namespace vocalith {

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

}  // namespace vocalith
