#include "restore_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/SpoolFile.hpp"
#include "tavro/StdoutWriter.hpp"

namespace keysmith::restore_guard {

namespace {

constexpr std::uint8_t kMagic[4] = {'T', 'A', 'P', 'R'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeader = 5 + 8 + 8;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pending-restore record, opened like every file: without waiting on a pipe, and only when it
// is the user's own file that nobody else could have written. It is read in place: a large saved
// value stays in the file (held open, so it outlives the record's removal).
std::optional<PendingRestore> readRecord(const std::string& path) {
    try {
        tavro::InputFile opened = tavro::openInputFile(path, tavro::input_kind::pendingRestore);
        const std::uint64_t size = opened.size();
        return decodeFile(tavro::SpoolFile::adopt(opened.release()), size);
    } catch (const tavro::InputFileError&) {
        return std::nullopt;
    }
}

// A text longer than this is no text keysmith pasted (a command line holds far less).
constexpr std::uint64_t kMaxTextBytes = std::uint64_t{16} << 20;

bool isConcealed(const Item& item) {
    static const std::string kSecret = "secret";
    return std::any_of(item.begin(), item.end(), [](const Entry& e) {
        return e.name == "org.nspasteboard.ConcealedType" ||
               (e.name == "x-kde-passwordManagerHint" && std::string(e.data.begin(), e.data.end()) == kSecret);
    });
}

}  // namespace

std::error_code encodeTo(const PendingRestore& record, const ClipboardSnapshot::Sink& out) {
    Bytes head(std::begin(kMagic), std::end(kMagic));
    head.push_back(kVersion);
    appendU64(head, static_cast<std::uint64_t>(record.changeCount));
    appendU64(head, record.text.size());
    head.insert(head.end(), record.text.begin(), record.text.end());
    if (auto error = out(head)) return error;
    return record.snapshot.writeTo(out);
}

Bytes encode(const PendingRestore& record) {
    Bytes out;
    (void)encodeTo(record, appendingTo(out));
    return out;
}

std::optional<PendingRestore> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return std::nullopt;
    if (bytes.size() < 5 || bytes[4] != kVersion || bytes.size() - 5 < 16) return std::nullopt;
    Cursor cur(bytes, 5);
    std::string error;
    std::uint64_t count = 0, textLen = 0;
    std::span<const std::uint8_t> text;
    if (!cur.u64(count, error) || !cur.u64(textLen, error) || textLen > kMaxTextBytes ||
        !cur.take(textLen, text, error))
        return std::nullopt;
    if (!isValidUtf8(text)) return std::nullopt;
    auto snap = ClipboardSnapshot::deserialize(bytes.subspan(kHeader + text.size()));
    if (!std::holds_alternative<ClipboardSnapshot>(snap)) return std::nullopt;
    return PendingRestore{std::string(text.begin(), text.end()), static_cast<std::int64_t>(count),
                          std::get<ClipboardSnapshot>(std::move(snap))};
}

std::optional<PendingRestore> decodeFile(const std::shared_ptr<const tavro::SpoolFile>& file, std::uint64_t size) {
    std::uint8_t head[kHeader];
    if (size < kHeader || !file->readAt(0, head) || std::memcmp(head, kMagic, 4) != 0 || head[4] != kVersion)
        return std::nullopt;
    Cursor cur(std::span<const std::uint8_t>(head), 5);
    std::string error;
    std::uint64_t count = 0, textLen = 0;
    if (!cur.u64(count, error) || !cur.u64(textLen, error)) return std::nullopt;
    if (textLen > size - kHeader || textLen > kMaxTextBytes) return std::nullopt;
    std::string text(static_cast<std::size_t>(textLen), '\0');
    if (!file->readAt(kHeader, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())) ||
        !isValidUtf8(text))
        return std::nullopt;
    auto snap = ClipboardSnapshot::deserialize(file, kHeader + textLen, size - kHeader - textLen);
    if (!std::holds_alternative<ClipboardSnapshot>(snap)) return std::nullopt;
    return PendingRestore{std::move(text), static_cast<std::int64_t>(count),
                          std::get<ClipboardSnapshot>(std::move(snap))};
}

std::optional<std::string> pendingDirectory() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run && isDirectory(run)) return std::string(run);
    std::string tmp = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) tmp = t;
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    const std::string dir = tmp + "/tavro-keysmith-" + std::to_string(::getuid());
    // Used only when it is really our own private folder (not a link, not someone else's).
    if (tavro::makePrivateFolder(dir)) return std::nullopt;
    return dir;
}

std::optional<std::string> pendingPath() {
    auto dir = pendingDirectory();
    if (!dir) return std::nullopt;
    return *dir + "/" + kPendingFileName;
}

std::optional<PendingRestore> read_pending() {
    auto path = pendingPath();
    if (!path) return std::nullopt;
    return readRecord(*path);
}

ClipboardSnapshot withoutConcealedItems(const ClipboardSnapshot& snapshot) {
    ClipboardSnapshot out;
    for (const Item& item : snapshot.items)
        if (!isConcealed(item)) out.items.push_back(item);
    return out;
}

void write_pending(std::int64_t changeCount, const std::string& text, const ClipboardSnapshot& snapshot) {
    ClipboardSnapshot kept = withoutConcealedItems(snapshot);
    if (!kept.hasContent()) return;
    auto dir = pendingDirectory();
    if (!dir) return;
    const std::string path = *dir + "/" + kPendingFileName;
    const std::string sibling = *dir + "/tavro-keysmith-pending-restore." + std::to_string(::getpid()) + ".tmp";
    // Written in pieces: a large saved value is copied from its spool, never whole in memory.
    const PendingRestore record{text, changeCount, std::move(kept)};
    (void)tavro::replaceFileUnsynced(path, sibling, [&](int fd) {  // every error is ignored: the paste goes on
        return !encodeTo(record, [fd](std::span<const std::uint8_t> piece) {
            const std::string_view bytes(reinterpret_cast<const char*>(piece.data()), piece.size());
            return tavro::writeAll(fd, bytes) ? std::error_code() : std::make_error_code(std::errc::io_error);
        });
    });
}

void remove_stale_siblings() {
    auto dir = pendingDirectory();
    if (!dir) return;
    DIR* d = ::opendir(dir->c_str());
    if (!d) return;
    static const std::string kPrefix = "tavro-keysmith-pending-restore.";
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0 || name.size() <= kPrefix.size() + 4 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string pid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
        if (pid.find_first_not_of("0123456789") == std::string::npos && ::access(("/proc/" + pid).c_str(), F_OK) != 0)
            stale.push_back(*dir + "/" + name);
    }
    ::closedir(d);
    for (const auto& path : stale) ::unlink(path.c_str());
}

void clear_pending(std::int64_t changeCount) {
    auto path = pendingPath();
    if (!path) return;
    auto record = readRecord(*path);
    if (record && record->changeCount == changeCount) ::unlink(path->c_str());
}

ClipboardSnapshot resolve_snapshot(ClipboardSnapshot fresh, const std::optional<PasteboardStamp>& current) {
    if (!current) return fresh;
    auto record = read_pending();
    if (!record) return fresh;
    if (record->changeCount == current->changeCount && current->plain && *current->plain == record->text &&
        record->snapshot.hasContent()) {
        tavro::writeStderrLine("keysmith: ", "clipboard holds an in-flight paste; using its saved original");
        return std::move(record->snapshot);
    }
    return fresh;
}

bool decide(const PasteboardStamp& expected, const std::optional<PasteboardStamp>& current) {
    if (!current) return false;
    if (current->changeCount == expected.changeCount) return false;
    if (!current->plain || !expected.plain) return true;
    return *current->plain != *expected.plain;
}

}  // namespace keysmith::restore_guard
