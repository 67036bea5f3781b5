// Header blocks of hub answers: any bytes, one header line per input line, are read as the transfer
// reads them; then the fields the downloads use ("Content-Length", "Content-Range", "ETag",
// "Last-Modified", the linked ETag) are taken from what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/HTTPHeaderLines.hpp"
#include "foundation/URLResponse.hpp"
#include "models/ContentHash.hpp"
#include "models/FileDownloader.hpp"
#include "models/StreamingDownloadDelegate.hpp"

namespace f = platform::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    f::URLResponse response;
    response.isHTTP = true;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        rest.remove_prefix(line.size());
        f::HeaderLine read = f::readHeaderLine(line);
        switch (read.kind) {
            case f::HeaderLine::Kind::status:
                if (read.status != 0 && (read.status < 100 || read.status > 999)) std::abort();
                response.statusCode = read.status;
                response.headers = f::HTTPHeaders();
                break;
            case f::HeaderLine::Kind::field: response.headers.add(read.name, std::move(read.value)); break;
            default: break;
        }
    }
    response.url = "https://127.0.0.1/o/r/resolve/main/a.bin";
    const auto length = f::parseContentLength(response.value("Content-Length"));
    if (length && *length < 0) std::abort();
    response.expectedContentLength = length.value_or(-1);
    if (const auto range = response.value("Content-Range"))
        (void)vocalith::StreamingDownloadDelegate::contentRangeStart(*range);
    for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{1} << 40})
        (void)vocalith::StreamingDownloadDelegate::expectedTotal(response, offset);
    if (const auto validator = vocalith::FileDownloader::resumeValidator(response)) {
        if (const auto hash = vocalith::ContentHash::fromETag(*validator)) (void)hash->describe();
    }
    if (const auto hash = vocalith::ContentHash::stated(response)) {
        if (hash->hex.empty()) std::abort();
        (void)hash->matches(std::span<const std::uint8_t>(data, size));
    }
    return 0;
}
