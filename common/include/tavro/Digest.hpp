#pragma once
// Message digests of bytes as they pass (downloads, copies), given in lower-case hexadecimal. Its own
// library (tavro_digest), so that only the programs that hash link the crypto library.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavro {

enum class DigestAlgorithm { sha1, sha256 };

class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    ~Digest();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything given so far; the object then starts over.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
    DigestAlgorithm algorithm_;
};

std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace tavro
