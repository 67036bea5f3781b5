#include "models/ContentHash.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/URL.hpp"
#include "models/ModelRegistry.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace f = platform::foundation;

std::optional<ContentHash> ContentHash::fromETag(std::string_view etag) {
    etag = tavro::trimmedAscii(etag);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    if (etag.size() != 64 && etag.size() != 40) return std::nullopt;  // a weak "W/..." one fails here too
    ContentHash hash;
    for (char c : etag) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hash.hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (etag.size() == 40) {
        hash.algorithm = tavro::DigestAlgorithm::sha1;
        hash.gitBlob = true;
    }
    return hash;
}

std::optional<ContentHash> ContentHash::stated(const f::URLResponse& response) {
    const auto hub = f::URL::parse(ModelRegistry::baseURL());
    auto fromHub = [&](const std::string& address) {
        const auto url = f::URL::parse(address);
        return hub && url && url->sameOrigin(*hub);
    };
    for (const auto& hop : response.redirects)
        if (fromHub(hop.url))
            if (auto linked = hop.headers.value(linkedETagHeader))
                if (auto hash = fromETag(*linked)) return hash;
    if (!fromHub(response.url)) return std::nullopt;
    if (auto etag = response.value("ETag")) return fromETag(*etag);
    return std::nullopt;
}

tavro::Digest ContentHash::begin(std::uint64_t size) const {
    tavro::Digest digest(algorithm);
    if (gitBlob) {
        const std::string header = "blob " + std::to_string(size);
        digest.update(std::string_view(header.data(), header.size() + 1));  // with its NUL
    }
    return digest;
}

bool ContentHash::matches(std::span<const std::uint8_t> content) const {
    auto digest = begin(content.size());
    digest.update(content);
    return digest.finishHex() == hex;
}

bool ContentHash::matches(const std::filesystem::path& file) const {
    // A download of ours: not through a link, not waiting on a pipe put in its place.
    tavro::InputFile opened;
    try {
        opened = tavro::openInputFile(file, tavro::input_kind::download);
    } catch (const tavro::InputFileError&) {
        return false;
    }
    const int fd = opened.fd();
    bool ok = true;
    {
        auto digest = begin(opened.size());
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t total = 0;
        while (true) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            total += static_cast<std::uint64_t>(n);
        }
        // A file that changed size while read is not the one whose header was hashed.
        ok = ok && total == opened.size() && digest.finishHex() == hex;
    }
    return ok;
}

std::string ContentHash::describe() const { return (gitBlob ? "git blob sha1 " : "sha256 ") + hex; }

}  // namespace vocalith
