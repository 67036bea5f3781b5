#include "tavro/Digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace tavro {

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
const EVP_MD* algorithmOf(DigestAlgorithm a) { return a == DigestAlgorithm::sha1 ? EVP_sha1() : EVP_sha256(); }
}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()), algorithm_(algorithm) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, algorithmOf(algorithm), nullptr) != 1)
        throw std::runtime_error("digest: cannot start");
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

void Digest::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Digest::finishHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, value.data(), &length);
    EVP_DigestInit_ex(state_->context, algorithmOf(algorithm_), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[value[i] >> 4]);
        out.push_back(kHex[value[i] & 15]);
    }
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Digest digest(DigestAlgorithm::sha256);
    digest.update(bytes);
    return digest.finishHex();
}

}  // namespace tavro
