// Feeds arbitrary hub answers to the readers of listings, "Link" and "Retry-After" headers and the
// page check. Input: first line the "Link" value, second line the "Retry-After" value, rest the body.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "foundation/URLResponse.hpp"
#include "models/HFClient.hpp"
#include "models/HFTreeLister.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = input.find('\n');
    const auto second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
    const std::string link = input.substr(0, first);
    const std::string retry = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
    const std::string body = second == std::string::npos ? "" : input.substr(second + 1);

    platform::foundation::URLResponse response;
    response.isHTTP = true;
    response.statusCode = 200;
    response.headers.set("Link", link);
    response.headers.set("Retry-After", retry);
    (void)vocalith::HFClient::nextPageURL(response);
    (void)vocalith::HFClient::retryAfter(response);
    const std::vector<std::uint8_t> bytes(body.begin(), body.end());
    (void)vocalith::HFClient::looksLikeHTML(bytes);

    ::setenv("REGISTRY_URL", "http://127.0.0.1:1", 1);
    int pages = 0;
    auto fetch = [&](const platform::foundation::URL&) -> vocalith::HFTreeLister::FetchResult {
        // The first page is the input; every further page (nested or linked) is empty.
        platform::foundation::URLResponse r = response;
        if (pages++ > 0) return {std::vector<std::uint8_t>{'[', ']'}, platform::foundation::URLResponse{}};
        return {bytes, r};
    };
    try {
        (void)vocalith::HFTreeLister::listTree("o/r", "main", "", [](const std::string&, bool) { return true; }, fetch);
    } catch (const std::exception&) {
        // Refusing bad input is the expected outcome; crashing is not.
    }
    return 0;
}
