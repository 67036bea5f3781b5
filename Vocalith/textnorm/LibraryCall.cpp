#include "textnorm/LibraryCall.hpp"

#include <cstring>
#include <span>

#include "models/TextUtils.hpp"
#include "text_processing.h"

namespace vocalith::textnorm {

std::optional<std::string> takeString(char* owned) {
    if (owned == nullptr) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(owned);
    std::string text = vocalith::text::decodeUTF8Lossy(std::span<const std::uint8_t>(bytes, std::strlen(owned)));
    tp_free_string(owned);
    return text;
}

}  // namespace vocalith::textnorm
