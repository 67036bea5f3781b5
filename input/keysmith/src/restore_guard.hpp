#pragma once
// The pending-restore record (magic "TAPR"): a paste in flight keeps the pasteboard it pasted over on
// disk, so that a run killed between the paste and the restore does not lose the user's clipboard.
#include <cstdint>
#include <optional>
#include <string>

#include "clipboard_snapshot.hpp"

namespace keysmith {

// The pasteboard as another writer would change it: its change count and its plain string.
struct PasteboardStamp {
    std::int64_t changeCount = 0;
    std::optional<std::string> plain;  // absent when the pasteboard holds no plain text
};

struct PendingRestore {
    std::string text;
    std::int64_t changeCount = 0;
    ClipboardSnapshot snapshot;
};

namespace restore_guard {

inline constexpr const char* kPendingFileName = "tavro-keysmith-pending-restore.bin";

// Record bytes, and their decoder (nullopt for anything but a whole, valid record).
Bytes encode(const PendingRestore& record);
std::error_code encodeTo(const PendingRestore& record, const ClipboardSnapshot::Sink& out);
std::optional<PendingRestore> decode(std::span<const std::uint8_t> bytes);
// The same for a record of `size` bytes in `file`: its large values are left there.
std::optional<PendingRestore> decodeFile(const std::shared_ptr<const tavro::SpoolFile>& file, std::uint64_t size);

// The private folder that holds the record: $XDG_RUNTIME_DIR, else a 0700 folder of ours under the
// temporary folder. nullopt when neither is usable.
std::optional<std::string> pendingDirectory();
std::optional<std::string> pendingPath();

std::optional<PendingRestore> read_pending();
// Items a password manager marked concealed are left out; nothing is written when nothing is left.
// Every failure is silent.
void write_pending(std::int64_t changeCount, const std::string& text, const ClipboardSnapshot& snapshot);
// Removes the record only when it decodes and belongs to the paste with this change count.
void clear_pending(std::int64_t changeCount);
// Removes half-written records ("tavro-keysmith-pending-restore.<pid>.tmp") of runs that are gone.
void remove_stale_siblings();

// The snapshot to keep: a pending record's saved original when the pasteboard still shows that
// record's paste, otherwise `fresh`.
ClipboardSnapshot resolve_snapshot(ClipboardSnapshot fresh, const std::optional<PasteboardStamp>& current);

// True ("changed") when the pasteboard was written by someone else after the paste and must not be
// restored over.
bool decide(const PasteboardStamp& expected, const std::optional<PasteboardStamp>& current);

ClipboardSnapshot withoutConcealedItems(const ClipboardSnapshot& snapshot);

}  // namespace restore_guard
}  // namespace keysmith
