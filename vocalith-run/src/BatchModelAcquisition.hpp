#pragma once
// How vocalith-run obtains the batch model bundle of a version: the bundle's own download, load
// and cache load, always with the int8 encoder. A folder names its repository the way the bundle's
// checks do (AsrModels::repositoryDirectory: the folder's parent plus the repository's folder).
#include <filesystem>
#include <optional>

#include "asr/AsrModels.hpp"

namespace vocalith_run {

// With `force` false a complete set already in place is kept; otherwise the version's repository
// is fetched from the hub. Returns the folder it was given.
std::filesystem::path downloadBatchModels(const std::filesystem::path& directory, bool force,
                                          vocalith::AsrModelVersion version);

// Loads the set of the folder's repository through the hub loader, which fetches a missing file.
vocalith::AsrModels loadBatchModels(const std::filesystem::path& directory, vocalith::AsrModelVersion version);

// Loads the set from the package's default folder of the version's repository.
vocalith::AsrModels loadBatchModelsFromCache(vocalith::AsrModelVersion version);

}  // namespace vocalith_run
