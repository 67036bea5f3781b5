#pragma once
// The content hash the hub states for a file it serves: the linked ETag of its own redirect to the
// storage of a large file, or the ETag of its own answer. A strong ETag of 64 hexadecimal digits is
// the SHA-256 of the content; one of 40 is the SHA-1 of the content as a git blob ("blob", a space,
// the size in decimal, a NUL, then the bytes). Other validators state no hash.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/URLResponse.hpp"
#include "tavro/Digest.hpp"

namespace vocalith {

struct ContentHash {
    tavro::DigestAlgorithm algorithm = tavro::DigestAlgorithm::sha256;
    bool gitBlob = false;
    std::string hex;  // lower case

    static constexpr const char* linkedETagHeader = "X-Linked-Etag";

    static std::optional<ContentHash> fromETag(std::string_view etag);
    // What the hub's own answers in `response` state: a linked ETag on one of its redirects first,
    // else the ETag of the final answer when the hub itself gave it. Answers of other hosts state
    // nothing here.
    static std::optional<ContentHash> stated(const platform::foundation::URLResponse& response);

    // A digest ready for content of `size` bytes.
    tavro::Digest begin(std::uint64_t size) const;
    bool matches(std::span<const std::uint8_t> content) const;
    // Reads the file through; false also when it cannot be read.
    bool matches(const std::filesystem::path& file) const;
    // The same for the regular file `name` in the folder open at `folder` (never through a link).
    bool matchesAt(int folder, const std::string& name) const;
    // "sha256 <hex>" or "git blob sha1 <hex>".
    std::string describe() const;
};

}  // namespace vocalith
