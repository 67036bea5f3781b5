#include "clipboard_ops.hpp"

#include <cerrno>
#include <cstring>

#include "tavro/AtomicFile.hpp"
#include "tavro/HostPath.hpp"
#include "tavro/InputFile.hpp"

namespace keysmith::clipboard_ops {

namespace {

std::string systemError(int err) { return std::strerror(err); }

}  // namespace

Outcome snapshot_to_file(const std::string& path) {
    SnapshotRead read = snapshot_pasteboard();
    // A snapshot that misses a flavour would restore as less than the user had.
    if (read.failure) return "Failed to read the clipboard whole: " + *read.failure;
    const ClipboardSnapshot snap = restore_guard::resolve_snapshot(std::move(read.snapshot), current_stamp());
    // Written beside and renamed over the path: no file there is truncated or written through (a
    // link at the path is someone else's and stays), and the snapshot, which may hold anything the
    // user copied, is its owner's alone. Large values are copied from their spools a piece at a time.
    tavro::AtomicFile file;
    std::error_code ec = file.open(path, 0600);
    if (!ec) ec = snap.writeTo([&](std::span<const std::uint8_t> piece) { return file.write(piece); });
    if (!ec) ec = file.commit();
    if (ec) return "Failed to write snapshot to " + path + ": " + ec.message();
    return std::nullopt;
}

Outcome restore_from_file(const std::string& path) {
    std::shared_ptr<tavro::SpoolFile> file;
    std::uint64_t size = 0;
    const auto named = tavro::regularFileAt(path);
    try {
        // Only a snapshot of the user's own that nobody else could have written goes on the
        // clipboard; a link, a pipe or another user's file is refused (and left where it is).
        tavro::InputFile opened = tavro::openInputFile(path, tavro::input_kind::clipboard);
        size = opened.size();
        file = tavro::SpoolFile::adopt(opened.release());
    } catch (const tavro::InputFileError& e) {
        // The system's text when there is one, else what the opener found (a pipe, a folder, ...).
        const std::string why = e.errorNumber() ? systemError(e.errorNumber()) : e.detail();
        return "Failed to read snapshot " + path + ": " + why;
    }
    // Read in place: a large value goes to the clipboard's owner as the open file, and stays
    // readable once the path is removed.
    auto decoded = ClipboardSnapshot::deserialize(file, 0, size);
    if (auto* message = std::get_if<std::string>(&decoded)) return *message;
    if (auto failure = restore_pasteboard(std::get<ClipboardSnapshot>(std::move(decoded)))) return failure;
    // The host's snapshot is used once, but only once it has been put back, and only while it is
    // still the file that was read.
    if (named) tavro::removeIfStillThere(path, *named);
    return std::nullopt;
}

}  // namespace keysmith::clipboard_ops
