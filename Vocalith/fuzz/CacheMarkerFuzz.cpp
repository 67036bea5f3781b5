// What a model cache folder holds beside the models, written by an earlier run or by anyone: the
// revision marker and a partial download's validator. Input parts (cut at 0x1E): the marker, the
// revision asked for, the validator, the partial bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "models/ContentHash.hpp"
#include "models/FileDownloader.hpp"
#include "models/ModelCache.hpp"
#include "tavro/FuzzScratch.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = tavro::fuzz::splitParts(data, size, 4);
    const std::string marker = tavro::fuzz::writeScratchFile(vocalith::ModelCache::revisionMarkerName, parts[0]);
    const std::string partial = tavro::fuzz::writeScratchFile("model.bin.partial", parts[3]);
    if (marker.empty() || partial.empty()) return 0;
    const fs::path folder = fs::path(marker).parent_path();
    const std::string revision(parts[1]);
    try {
        (void)vocalith::ModelCache::isCurrent(folder, revision);
    } catch (const std::exception&) {
        // A folder that cannot be read is the cache's own error.
    }
    if (const auto hash = vocalith::ContentHash::fromETag(parts[2])) {
        (void)hash->matches(fs::path(partial));
        (void)hash->describe();
    }
    (void)vocalith::FileDownloader::validatorFileFor(partial);
    return 0;
}
