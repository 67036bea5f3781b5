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

ClipboardSnapshot::Sink appendingTo(Bytes& out) {
    return [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return std::error_code();
    };
}

Bytes ClipboardSnapshot::serialize() const {
    Bytes out;
    (void)writeTo(appendingTo(out));
    return out;
}

std::error_code ClipboardSnapshot::writeTo(const Sink& out) const {
    constexpr std::size_t kPiece = 1 << 20;
    Bytes head(std::begin(kMagic), std::end(kMagic));
    head.push_back(kVersion);
    appendU32(head, static_cast<std::uint32_t>(items.size()));
    Bytes piece;
    for (const Item& item : items) {
        appendU32(head, static_cast<std::uint32_t>(item.size()));
        for (const Entry& e : item) {
            appendU32(head, static_cast<std::uint32_t>(e.name.size()));
            head.insert(head.end(), e.name.begin(), e.name.end());
            appendU32(head, e.reserved);
            appendU64(head, e.size());
            if (!e.file) {
                head.insert(head.end(), e.data.begin(), e.data.end());
                if (head.size() < kPiece) continue;
            }
            if (auto error = out(head)) return error;
            head.clear();
            if (!e.file) continue;
            for (std::uint64_t done = 0; done < e.file->size;) {
                piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, e.file->size - done)));
                if (!e.file->file->readAt(e.file->offset + done, piece))
                    return std::make_error_code(std::errc::io_error);
                if (auto error = out(piece)) return error;
                done += piece.size();
            }
        }
    }
    return head.empty() ? std::error_code() : out(head);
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

namespace {

// The bytes of a snapshot file: in memory, or in a file read by position.
class MemorySource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    bool read(std::uint64_t pos, std::span<std::uint8_t> out) const {
        std::memcpy(out.data(), bytes_.data() + pos, out.size());
        return true;
    }
    bool value(std::uint64_t pos, std::uint64_t length, Entry& e) const {
        e.data.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(pos + length));
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class FileSource {
public:
    FileSource(const std::shared_ptr<const tavro::SpoolFile>& file, std::uint64_t offset, std::uint64_t size)
        : file_(file), offset_(offset), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t pos, std::span<std::uint8_t> out) const { return file_->readAt(offset_ + pos, out); }
    // Small values are read while the whole in memory stays within its budget; the rest stay.
    bool value(std::uint64_t pos, std::uint64_t length, Entry& e) const {
        if (length > kInMemoryValueBytes || length > kInMemoryBudget - inMemory_) {
            e.file = tavro::FileRegion{file_, offset_ + pos, length};
            return true;
        }
        inMemory_ += length;
        e.data.resize(static_cast<std::size_t>(length));
        return read(pos, e.data);
    }

private:
    static constexpr std::uint64_t kInMemoryBudget = std::uint64_t{16} << 20;
    std::shared_ptr<const tavro::SpoolFile> file_;
    std::uint64_t offset_, size_;
    mutable std::uint64_t inMemory_ = 0;
};

// A type name longer than this is not one a pasteboard makes; it is not read into memory.
constexpr std::uint32_t kMaxNameBytes = 1 << 20;

template <typename Source>
std::variant<ClipboardSnapshot, std::string> parseSnapshot(const Source& src) {
    const std::uint64_t size = src.size();
    if (size <= 4) return std::string("snapshot truncated");
    std::uint8_t head[5];
    if (!src.read(0, head)) return std::string("snapshot truncated");
    if (std::memcmp(head, kMagic, 4) != 0 || head[4] != kVersion) return std::string("not a clipboard snapshot");
    std::uint64_t pos = 5;
    std::string error;
    const auto number = [&](auto& out) {
        std::uint8_t b[sizeof out];
        if (size - pos < sizeof b || !src.read(pos, b)) {
            error = "snapshot truncated";
            return false;
        }
        pos += sizeof b;
        std::size_t at = 0;
        return readLittleEndian(std::span<const std::uint8_t>(b), at, out, error);
    };
    // Room for `length` more bytes at the position.
    const auto fits = [&](std::uint64_t length) {
        if (length > std::numeric_limits<std::size_t>::max() - pos) {
            error = "snapshot length overflow";
            return false;
        }
        if (pos + length > size) {
            error = "snapshot truncated";
            return false;
        }
        return true;
    };
    std::uint32_t itemCount = 0;
    if (!number(itemCount)) return error;
    ClipboardSnapshot snap;
    snap.items.reserve(std::min<std::size_t>(itemCount, kMaxReserve));
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        std::uint32_t entryCount = 0;
        if (!number(entryCount)) return error;
        Item item;
        item.reserve(std::min<std::size_t>(entryCount, kMaxReserve));
        for (std::uint32_t j = 0; j < entryCount; ++j) {
            std::uint32_t nameLen = 0;
            if (!number(nameLen) || !fits(nameLen)) return error;
            if (nameLen > kMaxNameBytes) return std::string("flavor name too long");
            Entry e;
            e.name.resize(nameLen);
            if (!src.read(pos, std::span(reinterpret_cast<std::uint8_t*>(e.name.data()), nameLen)))
                return std::string("snapshot truncated");
            pos += nameLen;
            if (!isValidUtf8(e.name)) return std::string("flavor name is not valid UTF-8");
            std::uint64_t dataLen = 0;
            if (!number(e.reserved) || !number(dataLen) || !fits(dataLen)) return error;
            if (!src.value(pos, dataLen, e)) return std::string("snapshot truncated");
            pos += dataLen;
            item.push_back(std::move(e));
        }
        snap.items.push_back(std::move(item));
    }
    return snap;
}

}  // namespace

std::variant<ClipboardSnapshot, std::string> ClipboardSnapshot::deserialize(std::span<const std::uint8_t> bytes) {
    return parseSnapshot(MemorySource(bytes));
}

std::variant<ClipboardSnapshot, std::string> ClipboardSnapshot::deserialize(
    const std::shared_ptr<const tavro::SpoolFile>& file, std::uint64_t offset, std::uint64_t size) {
    return parseSnapshot(FileSource(file, offset, size));
}

bool isValidUtf8(std::span<const std::uint8_t> s) {
    return tavro::utf8::isValid(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

}  // namespace keysmith
