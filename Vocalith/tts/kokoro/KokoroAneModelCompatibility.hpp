#pragma once
// Which stage bundles of a Kokoro repository folder are of the old fixed-shape kind. Our compiled
// bundles hold the graph as "model.onnx"; a bundle is flexible when that graph leaves at least
// one dimension of one of its inputs open (named or unset), which is what lets the stages take
// inputs of any length. A bundle whose graph is missing, unreadable or fixed in every input
// dimension needs migration.
#include <filesystem>
#include <string>
#include <vector>

#include "models/NameSet.hpp"

namespace vocalith::KokoroAneModelCompatibility {

// The graph file inside a compiled bundle that the test reads.
inline constexpr const char* graphFile = "model.onnx";

bool isFlexible(const std::filesystem::path& bundle);

// The bundle's graph is there and reads to its end: a bundle without one is damaged, not of the
// old kind, and its own load names the damage when it cannot be fetched again.
bool hasReadableGraph(const std::filesystem::path& bundle);

// Names (ascending) of the bundles that exist in `folder` and are not flexible.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const ModelNames::NameSet& modelNames);

}  // namespace vocalith::KokoroAneModelCompatibility
