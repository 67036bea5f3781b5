#include "clipboard_ops.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"

namespace keysmith::clipboard_ops {

namespace {

std::string systemError(int err) { return std::strerror(err); }

// The host names the path, often in a shared temporary folder; keysmith never puts a link there,
// so a link found at it is someone else's and is neither followed nor replaced.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Outcome snapshot_to_file(const std::string& path) {
    const ClipboardSnapshot snap = restore_guard::resolve_snapshot(snapshot_pasteboard(), current_stamp());
    const Bytes bytes = snap.serialize();
    int err = isLink(path) ? ELOOP : 0;
    if (err == 0) {
        // Written beside and renamed over the path: no file there is truncated or written through,
        // and the snapshot, which may hold anything the user copied, is its owner's alone.
        tavro::removeAbandonedTemporariesOf(path);
        const std::span<const std::uint8_t> part(bytes);
        if (const std::error_code ec = tavro::writeFileAtomically(path, std::span(&part, 1), 0600)) err = ec.value();
    }
    if (err != 0) return "Failed to write snapshot to " + path + ": " + systemError(err);
    return std::nullopt;
}

Outcome restore_from_file(const std::string& path) {
    Bytes bytes;
    try {
        if (isLink(path)) throw tavro::InputFileError(tavro::InputFileError::Reason::cannotOpen, path, "", "", ELOOP);
        const std::string content = tavro::readInputFile(path, tavro::input_kind::clipboard);
        bytes.assign(content.begin(), content.end());
    } catch (const tavro::InputFileError& e) {
        // The system's text when there is one, else what the opener found (a pipe, a folder, ...).
        const std::string why = e.errorNumber() ? systemError(e.errorNumber()) : e.detail();
        return "Failed to read snapshot " + path + ": " + why;
    }
    auto decoded = ClipboardSnapshot::deserialize(bytes);
    if (auto* message = std::get_if<std::string>(&decoded)) return *message;
    if (auto failure = restore_pasteboard(std::get<ClipboardSnapshot>(decoded))) return failure;
    // The host's snapshot is used once, but only once it has been put back.
    ::unlink(path.c_str());
    return std::nullopt;
}

}  // namespace keysmith::clipboard_ops
