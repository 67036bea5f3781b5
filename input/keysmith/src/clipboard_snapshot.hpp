#pragma once
// The whole pasteboard, and its file form (magic "TACB"). Small values are held in memory; a large
// one stays where it lies in a file (a spool of the save, a snapshot or pending-restore file being
// read), so that no image of hundreds of MiB is ever whole in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <string>
#include <variant>
#include <vector>

#include "tavro/SpoolFile.hpp"

namespace keysmith {

using Bytes = std::vector<std::uint8_t>;

// One representation of a pasteboard item.
struct Entry {
    Entry() = default;
    Entry(std::string n, Bytes d, std::uint32_t r = 0, std::optional<tavro::FileRegion> f = std::nullopt)
        : name(std::move(n)), data(std::move(d)), reserved(r), file(std::move(f)) {}

    std::string name;  // the type name, UTF-8
    Bytes data;
    std::uint32_t reserved = 0;             // carried through the file unchanged, never interpreted
    std::optional<tavro::FileRegion> file;  // a large value: where it lies (then `data` is empty)
    std::uint64_t size() const { return file ? file->size : data.size(); }
    bool operator==(const Entry&) const = default;
};

// Values up to this size are held in memory; larger ones stay in their file.
inline constexpr std::uint64_t kInMemoryValueBytes = std::uint64_t{4} << 20;

using Item = std::vector<Entry>;

struct ClipboardSnapshot {
    std::vector<Item> items;

    // True when at least one item holds at least one entry.
    bool hasContent() const;
    bool operator==(const ClipboardSnapshot&) const = default;

    Bytes serialize() const;
    // The file form, handed to `out` in pieces (a value in a file is read a piece at a time); the
    // first error of `out`, or of reading a value's file.
    using Sink = std::function<std::error_code(std::span<const std::uint8_t>)>;
    std::error_code writeTo(const Sink& out) const;
    // The snapshot, or one of the decoder's messages.
    static std::variant<ClipboardSnapshot, std::string> deserialize(std::span<const std::uint8_t> bytes);
    // The same, from the `size` bytes of `file` at `offset`: large values are left in the file.
    static std::variant<ClipboardSnapshot, std::string> deserialize(const std::shared_ptr<const tavro::SpoolFile>& file,
                                                                    std::uint64_t offset, std::uint64_t size);
};

// A sink for writeTo that appends every piece to `out`; it never fails.
ClipboardSnapshot::Sink appendingTo(Bytes& out);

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
