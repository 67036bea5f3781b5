#include "clipboard_snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "tavro/Utf8.hpp"

namespace keysmith {

namespace {
constexpr std::uint8_t kMagic[4] = {'T', 'A', 'C', 'B'};
constexpr std::uint8_t kVersion = 1;
// Counts come from the file: reserve no more than this in advance, grow as items really arrive.
constexpr std::size_t kMaxReserve = 1024;

// Counts and lengths are little-endian, whatever the machine.
template <typename T>
void appendLittleEndian(Bytes& out, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <typename T>
bool readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t& pos, T& out, std::string& error) {
    if (bytes.size() - pos < sizeof(T)) {
        error = "snapshot truncated";
        return false;
    }
    out = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) out |= T{bytes[pos + i]} << (8 * i);
    pos += sizeof(T);
    return true;
}
}  // namespace

bool ClipboardSnapshot::hasContent() const {
    return std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.empty(); });
}

void appendU32(Bytes& out, std::uint32_t v) { appendLittleEndian(out, v); }
void appendU64(Bytes& out, std::uint64_t v) { appendLittleEndian(out, v); }

Bytes ClipboardSnapshot::serialize() const {
    Bytes out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    appendU32(out, static_cast<std::uint32_t>(items.size()));
    for (const Item& item : items) {
        appendU32(out, static_cast<std::uint32_t>(item.size()));
        for (const Entry& e : item) {
            appendU32(out, static_cast<std::uint32_t>(e.name.size()));
            out.insert(out.end(), e.name.begin(), e.name.end());
            appendU32(out, e.reserved);
            appendU64(out, e.data.size());
            out.insert(out.end(), e.data.begin(), e.data.end());
        }
    }
    return out;
}

bool Cursor::u32(std::uint32_t& out, std::string& error) { return readLittleEndian(bytes_, pos_, out, error); }
bool Cursor::u64(std::uint64_t& out, std::string& error) { return readLittleEndian(bytes_, pos_, out, error); }

bool Cursor::take(std::uint64_t length, std::span<const std::uint8_t>& out, std::string& error) {
    if (length > std::numeric_limits<std::size_t>::max() - pos_) {
        error = "snapshot length overflow";
        return false;
    }
    if (pos_ + length > bytes_.size()) {
        error = "snapshot truncated";
        return false;
    }
    out = bytes_.subspan(pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return true;
}

std::variant<ClipboardSnapshot, std::string> ClipboardSnapshot::deserialize(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 4) return std::string("snapshot truncated");
    if (bytes.size() < 5 || std::memcmp(bytes.data(), kMagic, 4) != 0 || bytes[4] != kVersion)
        return std::string("not a clipboard snapshot");
    Cursor cur(bytes, 5);
    std::string error;
    std::uint32_t itemCount = 0;
    if (!cur.u32(itemCount, error)) return error;
    ClipboardSnapshot snap;
    snap.items.reserve(std::min<std::size_t>(itemCount, kMaxReserve));
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        std::uint32_t entryCount = 0;
        if (!cur.u32(entryCount, error)) return error;
        Item item;
        item.reserve(std::min<std::size_t>(entryCount, kMaxReserve));
        for (std::uint32_t j = 0; j < entryCount; ++j) {
            std::uint32_t nameLen = 0;
            std::span<const std::uint8_t> name, data;
            std::uint32_t reserved = 0;
            std::uint64_t dataLen = 0;
            if (!cur.u32(nameLen, error) || !cur.take(nameLen, name, error)) return error;
            if (!isValidUtf8(name)) return std::string("flavor name is not valid UTF-8");
            if (!cur.u32(reserved, error) || !cur.u64(dataLen, error) || !cur.take(dataLen, data, error))
                return error;
            item.push_back(Entry{std::string(name.begin(), name.end()), Bytes(data.begin(), data.end()), reserved});
        }
        snap.items.push_back(std::move(item));
    }
    return snap;
}

bool isValidUtf8(std::span<const std::uint8_t> s) {
    return tavro::utf8::isValid(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

}  // namespace keysmith
