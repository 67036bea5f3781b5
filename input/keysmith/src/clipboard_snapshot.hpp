#pragma once
// The whole pasteboard in memory, and its file form (magic "TACB").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace keysmith {

using Bytes = std::vector<std::uint8_t>;

// One representation of a pasteboard item.
struct Entry {
    std::string name;            // the type name, UTF-8
    Bytes data;
    std::uint32_t reserved = 0;  // carried through the file unchanged, never interpreted
    bool operator==(const Entry&) const = default;
};

using Item = std::vector<Entry>;

struct ClipboardSnapshot {
    std::vector<Item> items;

    // True when at least one item holds at least one entry.
    bool hasContent() const;
    bool operator==(const ClipboardSnapshot&) const = default;

    Bytes serialize() const;
    // The snapshot, or one of the decoder's messages.
    static std::variant<ClipboardSnapshot, std::string> deserialize(std::span<const std::uint8_t> bytes);
};

// Reads little-endian values from a byte span; every shortfall is "snapshot truncated".
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {}
    // Each returns false and sets `error` on failure.
    bool u32(std::uint32_t& out, std::string& error);
    bool u64(std::uint64_t& out, std::string& error);
    bool take(std::uint64_t length, std::span<const std::uint8_t>& out, std::string& error);
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
};

// UTF-8 validity (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::span<const std::uint8_t> bytes);
inline bool isValidUtf8(const std::string& s) {
    return isValidUtf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

void appendU32(Bytes& out, std::uint32_t v);
void appendU64(Bytes& out, std::uint64_t v);

}  // namespace keysmith
