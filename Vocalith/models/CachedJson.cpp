#include "models/CachedJson.hpp"

#include "models/CacheFault.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith {

nlohmann::json readCachedJson(const std::filesystem::path& file) {
    const std::string text = readFileContents(file);
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throwDamagedCacheFile(e);
    }
}

}  // namespace vocalith
