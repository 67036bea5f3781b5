#pragma once
// What a server answered: for HTTP the status and header fields, and the redirects that led
// there; for other schemes only the address and length.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/URLRequest.hpp"

namespace platform::foundation {

// A redirect answered and followed on the way to a response.
struct HTTPRedirect {
    std::string url;       // the address that answered with the redirect
    int statusCode = 0;
    HTTPHeaders headers;
    std::string location;  // where it led, resolved against `url`
};

struct URLResponse {
    std::string url;
    std::int64_t expectedContentLength = -1;  // -1 when unknown
    bool isHTTP = false;
    int statusCode = 0;
    HTTPHeaders headers;
    std::vector<HTTPRedirect> redirects;  // in the order they were followed

    std::optional<std::string> value(const std::string& field) const { return headers.value(field); }
};

}  // namespace platform::foundation
