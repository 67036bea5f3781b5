#pragma once
// What a server answered: for HTTP the status and header fields; for other schemes only the
// address and length.
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/URLRequest.hpp"

namespace platform::foundation {

struct URLResponse {
    std::string url;
    std::int64_t expectedContentLength = -1;  // -1 when unknown
    bool isHTTP = false;
    int statusCode = 0;
    HTTPHeaders headers;

    std::optional<std::string> value(const std::string& field) const { return headers.value(field); }
};

}  // namespace platform::foundation
