#include "models/ContentHash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/URL.hpp"
#include "models/CacheFolder.hpp"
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

namespace {
// Reads the open file through from its start; false when it cannot be read or changed size meanwhile.
bool hashesTo(const ContentHash& hash, int fd, std::uint64_t size) {
    auto digest = hash.begin(size);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
    }
    // A file that changed size while read is not the one whose header was hashed.
    return total == size && digest.finishHex() == hash.hex;
}
}  // namespace

bool ContentHash::matches(const std::filesystem::path& file) const {
    // A download of ours: not through a link, not waiting on a pipe put in its place.
    tavro::InputFile opened;
    try {
        opened = tavro::openInputFile(file, tavro::input_kind::download);
    } catch (const tavro::InputFileError&) {
        return false;
    }
    return hashesTo(*this, opened.fd(), opened.size());
}

bool ContentHash::matchesAt(int folder, const std::string& name) const {
    // A download of ours: not through a link, not waiting on a pipe put in its place.
    const int fd = openForReadingAt(folder, name);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && hashesTo(*this, fd, static_cast<std::uint64_t>(st.st_size));
    ::close(fd);
    return ok;
}

std::string ContentHash::describe() const { return (gitBlob ? "git blob sha1 " : "sha256 ") + hex; }

}  // namespace vocalith
