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

// The pending-restore record, read like every file: without waiting on a pipe, within its ceiling,
// and only when it is the user's own file that nobody else could have written.
std::optional<Bytes> readWholeFile(const std::string& path) {
    try {
        const std::string content = tavro::readInputFile(path, tavro::input_kind::pendingRestore);
        return Bytes(content.begin(), content.end());
    } catch (const tavro::InputFileError&) {
        return std::nullopt;
    }
}

bool isConcealed(const Item& item) {
    static const std::string kSecret = "secret";
    return std::any_of(item.begin(), item.end(), [](const Entry& e) {
        return e.name == "org.nspasteboard.ConcealedType" ||
               (e.name == "x-kde-passwordManagerHint" &&
                std::string(e.data.begin(), e.data.end()) == kSecret);
    });
}

}  // namespace

Bytes encode(const PendingRestore& record) {
    Bytes out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    appendU64(out, static_cast<std::uint64_t>(record.changeCount));
    appendU64(out, record.text.size());
    out.insert(out.end(), record.text.begin(), record.text.end());
    const Bytes snap = record.snapshot.serialize();
    out.insert(out.end(), snap.begin(), snap.end());
    return out;
}

std::optional<PendingRestore> decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return std::nullopt;
    if (bytes.size() < 5 || bytes[4] != kVersion || bytes.size() - 5 < 16) return std::nullopt;
    Cursor cur(bytes, 5);
    std::string error;
    std::uint64_t count = 0, textLen = 0;
    std::span<const std::uint8_t> text;
    if (!cur.u64(count, error) || !cur.u64(textLen, error) || !cur.take(textLen, text, error)) return std::nullopt;
    if (!isValidUtf8(text)) return std::nullopt;
    auto snap = ClipboardSnapshot::deserialize(bytes.subspan(kHeader + text.size()));
    if (!std::holds_alternative<ClipboardSnapshot>(snap)) return std::nullopt;
    return PendingRestore{std::string(text.begin(), text.end()), static_cast<std::int64_t>(count),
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

std::optional<Bytes> read_pending() {
    auto path = pendingPath();
    if (!path) return std::nullopt;
    return readWholeFile(*path);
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
    const Bytes bytes = encode(PendingRestore{text, changeCount, std::move(kept)});
    tavro::replaceFileUnsynced(path, sibling, bytes);  // every error is ignored: the paste goes on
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
    auto bytes = readWholeFile(*path);
    if (!bytes) return;
    auto record = decode(*bytes);
    if (record && record->changeCount == changeCount) ::unlink(path->c_str());
}

ClipboardSnapshot resolve_snapshot(ClipboardSnapshot fresh, const std::optional<PasteboardStamp>& current) {
    if (!current) return fresh;
    auto bytes = read_pending();
    if (!bytes) return fresh;
    auto record = decode(*bytes);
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
