#include "models/CachedJson.hpp"

#include <stdexcept>

#include "models/CacheFault.hpp"

namespace vocalith {

tavro::JsonDocument readCachedJson(const std::filesystem::path& file) {
    try {
        return tavro::JsonDocument::read(file, tavro::input_kind::json);
    } catch (const tavro::JsonFileError& e) {
        // Empty or not JSON: the cached copy is damaged. Unreadable: nothing is known of its content.
        if (e.contentDamaged()) throwDamagedCacheFile(std::runtime_error(e.what()));
        throw std::runtime_error(e.what());
    }
}

}  // namespace vocalith
