#pragma once
// The shared JSON reader's refusals (tavro/JsonFields.hpp) as an engine's own error. A refusal of
// the content (empty, not JSON, a field of another type or out of range) is a damaged cached file,
// so a cache is fetched again; a file that could not be read says nothing against its content.
#include <string>
#include <utility>

#include "models/CacheFault.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

// `read()` with every JsonFileError it throws rethrown as `make(message)`.
template <typename Make, typename Read>
decltype(auto) readJsonAs(Make&& make, Read&& read) {
    try {
        return std::forward<Read>(read)();
    } catch (const tavro::JsonFileError& e) {
        if (e.contentDamaged()) throwDamagedCacheFile(make(std::string(e.what())));
        throw make(std::string(e.what()));
    }
}

}  // namespace vocalith
