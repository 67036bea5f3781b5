#pragma once
// The general pasteboard as the input programs use it.
//
// The X11 backing keeps the pasteboard in the CLIPBOARD selection. Every type of an item is a
// selection target, named as the target is named (the plain-text type is "UTF8_STRING", also offered
// as "text/plain;charset=utf-8"; HTML is "text/html"). X11 has one item per selection: items written
// together are offered as one, the first entry of a type winning. An X selection lives only as long
// as its owner, so written contents are handed to a small owner program started for the purpose
// (tavro-clipboard-owner, beside the running program, with nothing of the writer's command line or
// environment); it serves them until another client takes the clipboard, and so outlives the writer.
//
// A process killed while an owner is answering its read would leave that owner writing to a window
// that is gone, which ends many owners (and the clipboard with them). So the X11 backing has the
// server keep its window after a kill; the next pasteboard closed on the display frees what killed
// ones kept.
//
// Writes are collected and handed over together at the next read (or flush, writeObjects, or
// destruction), so a clear-then-set sequence makes one owner, not one per call. A large value read
// (valueForType) is kept in a spool file as it arrives, and written back as that file: the owner
// program is handed the open file and serves it from there, so neither side holds it in memory.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavro/SpoolFile.hpp"

namespace appkit {

using Bytes = std::vector<std::uint8_t>;
using PasteboardType = std::string;

// A type's value: bytes in memory, or, for a large one, where it lies in a file.
struct PasteboardValue {
    Bytes bytes;
    std::optional<tavro::FileRegion> file;
    std::uint64_t size() const { return file ? file->size : bytes.size(); }
};

extern const PasteboardType NSPasteboardTypeString;  // "UTF8_STRING"
extern const PasteboardType NSPasteboardTypeHTML;    // "text/html"

// The spools of large values read ("tavro-clipboard-<pid>-<n>.spool", see tavro/SpoolFile.hpp).
inline constexpr const char* kLargeValueSpoolPrefix = "tavro-clipboard-";

// An item to write: its types in order, each with its data.
class PasteboardItem {
public:
    void setDataForType(Bytes data, const PasteboardType& type);
    void setValueForType(PasteboardValue value, const PasteboardType& type);
    const std::vector<std::pair<PasteboardType, PasteboardValue>>& entries() const { return entries_; }
    std::vector<std::pair<PasteboardType, PasteboardValue>> takeEntries() { return std::move(entries_); }

private:
    std::vector<std::pair<PasteboardType, PasteboardValue>> entries_;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // The general pasteboard, or nullptr when none can be reached (no display). The first call
    // opens it; a test double installed with useForTesting is returned instead.
    static Pasteboard* generalPasteboard();
    static void useForTesting(Pasteboard* pasteboard);  // nullptr returns to the real one

    // Changes whenever the pasteboard gets a new owner. The X11 backing reports the selection's
    // ownership time (kept current from XFixes owner-change notifications), so that every process
    // sees the same value for the same contents; 0 when nobody owns it.
    virtual std::int64_t changeCount() = 0;

    virtual std::int64_t clearContents() = 0;
    virtual bool setDataForType(const Bytes& data, const PasteboardType& type) = 0;
    virtual bool setStringForType(const std::string& string, const PasteboardType& type) = 0;
    // Takes the items: their values are handed over, not copied.
    virtual bool writeObjects(std::vector<PasteboardItem> items) = 0;
    // Hands collected writes to the owner now; false when that failed.
    virtual bool flush() = 0;
    // Readies the collected writes without taking the pasteboard yet, and tells the change count it
    // will have once they are in place, so that a caller can record it first; nullopt when nothing
    // is collected or the hand-over cannot be readied. The next read, flush or write takes it.
    virtual std::optional<std::int64_t> stageWrites() = 0;

    // Items currently on the pasteboard (nullopt when they cannot be read) with their types.
    virtual std::optional<std::vector<std::vector<PasteboardType>>> pasteboardItemTypes() = 0;
    // The value in memory; the X11 backing takes at most a few MiB this way (kInMemoryBytes).
    virtual std::optional<Bytes> dataForType(std::size_t item, const PasteboardType& type) = 0;
    // The value of any size up to the backing's ceiling: a large one goes, as it arrives, to a spool
    // in the folder given to keepLargeValuesIn (refused without one, or without the space for it).
    virtual std::optional<PasteboardValue> valueForType(std::size_t item, const PasteboardType& type);
    // Whether the owner hands the value over whole, which is read and let go as it arrives.
    virtual bool handsOver(std::size_t item, const PasteboardType& type) {
        return valueForType(item, type).has_value();
    }
    virtual void keepLargeValuesIn(std::optional<std::string> folder) { (void)folder; }
    // The first item's data of this type as text (raw bytes; callers decide about bad UTF-8).
    virtual std::optional<std::string> stringForType(const PasteboardType& type) = 0;

    // Why the last read (of the item types or of a type's data) gave nothing when the contents were
    // there to read: the owner did not answer, stopped sending, or sent more than a read takes.
    // Nothing when the read worked, or the owner had nothing of that type (it refused it).
    virtual std::optional<std::string> lastReadFailure() const { return std::nullopt; }
    // Reads after `until` fail at once (a whole-clipboard save has a deadline); nullopt lifts it.
    virtual void readUntil(std::optional<std::chrono::steady_clock::time_point> until) { (void)until; }
};

// In-memory pasteboard for unit tests. `failWrites` makes every write fail, as an unreachable
// clipboard would; `hideStrings` makes stringForType find nothing, as a clipboard that drops text.
class MemoryPasteboard : public Pasteboard {
public:
    std::int64_t changeCount() override;
    std::int64_t clearContents() override;
    bool setDataForType(const Bytes& data, const PasteboardType& type) override;
    bool setStringForType(const std::string& string, const PasteboardType& type) override;
    bool writeObjects(std::vector<PasteboardItem> items) override;
    bool flush() override { return !failWrites; }
    // Writes here are in place at once: the count they have is the current one.
    std::optional<std::int64_t> stageWrites() override;
    std::optional<std::vector<std::vector<PasteboardType>>> pasteboardItemTypes() override;
    std::optional<Bytes> dataForType(std::size_t item, const PasteboardType& type) override;
    std::optional<std::string> stringForType(const PasteboardType& type) override;
    std::optional<std::string> lastReadFailure() const override { return lastFailure; }

    std::vector<std::vector<std::pair<PasteboardType, Bytes>>> items;
    // Types whose data cannot be read, with the failure the read reports.
    std::map<PasteboardType, std::string> unreadable;
    std::optional<std::string> lastFailure;
    std::int64_t count = 0;
    bool failWrites = false;
    bool hideStrings = false;
    int writes = 0;  // clearContents and writeObjects calls that went through
};

}  // namespace appkit
