#pragma once
// The one way every program opens a path it was given to read (audio, models, vocabularies,
// tokenizers, metadata, cached JSON, voice packs). The path must name a regular file: it is opened
// without blocking and checked with fstat, so a FIFO, a device or a folder is refused at once
// instead of hanging the reader or feeding it without end. A kind of file with a sane size gets a
// ceiling that is checked before anything is read, and again while reading, since a file can grow.
// A file a program keeps for itself (a marker, a record, a snapshot, a download in progress) must
// moreover be the user's own, reached without a link, and writable by nobody else: what another
// user put in its place is never taken for it.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tavro {

// Ceilings by kind. Generous for any real file of the kind, small enough that a wrong or hostile
// path cannot take the machine's memory.
struct InputKind {
    std::string_view name;   // as the error names it: "metadata file", "vocabulary", ...
    std::uint64_t maxBytes;  // 0: no ceiling (the reader streams the file)
    bool ownFile = false;    // the user's own, not through a link, not writable by others
};

namespace input_kind {
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr InputKind metadata{"metadata file", 16 * kMiB};  // metadata.json, config.json
// The JSON kinds stop at what the JSON reader takes (kMaxJsonTextBytes).
inline constexpr InputKind json{"JSON file", 64 * kMiB};           // cached answers, tables
inline constexpr InputKind vocabulary{"vocabulary", 64 * kMiB};    // vocab.json, token lists
inline constexpr InputKind tokenizer{"tokenizer", 64 * kMiB};      // tokenizer.json, merges
inline constexpr InputKind lexicon{"lexicon", 64 * kMiB};          // pronunciation lexicons
inline constexpr InputKind voice{"voice file", 1024 * kMiB};       // voice packs, style vectors
inline constexpr InputKind model{"model file", 64 * 1024 * kMiB};  // weights, graphs
inline constexpr InputKind data{"data file", 1024 * kMiB};         // dictionaries, tables
inline constexpr InputKind audio{"audio file", 0};                 // read in windows
inline constexpr InputKind shared{"shared file", 0};               // dropped or shared, copied as it is
// A saved clipboard is read in place (its large values never whole in memory), so its size is no risk.
inline constexpr InputKind clipboard{"clipboard snapshot", 0, true};         // a whole saved clipboard
inline constexpr InputKind pendingRestore{"pending-restore file", 0, true};  // a paste in flight
inline constexpr InputKind duckMarker{"duck marker", 16 * kMiB, true};
inline constexpr InputKind heldKeyRecord{"held-key record", 1 * kMiB, true};
inline constexpr InputKind download{"download in progress", 0, true};  // partial files, read in steps
inline constexpr InputKind downloadValidator{"download validator", 1 * kMiB, true};
inline constexpr InputKind modelCopy{"model copy", 64 * 1024 * kMiB, true};  // a program's own copy of a model
}  // namespace input_kind

class InputFileError : public std::runtime_error {
public:
    enum class Reason { cannotOpen, notRegularFile, tooLarge, readFailed, notOwnFile };
    InputFileError(Reason reason, const std::filesystem::path& path, const std::string& message,
                   std::string detail = {}, int errorNumber = 0)
        : std::runtime_error(message),
          reason_(reason),
          path_(path),
          detail_(std::move(detail)),
          errorNumber_(errorNumber) {}
    Reason reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }
    // The message without the path before it ("is a pipe, not a regular file (...)"), for callers
    // whose own error names the path already.
    const std::string& detail() const { return detail_; }
    // The errno of a failed open or read; 0 for the other reasons.
    int errorNumber() const { return errorNumber_; }

private:
    Reason reason_;
    std::filesystem::path path_;
    std::string detail_;
    int errorNumber_;
};

// An open descriptor that closes itself.
class InputFile {
public:
    InputFile() = default;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }  // at open
    // Hands the descriptor over; the caller closes it.
    int release();
    // A second descriptor of the same open file (close-on-exec), so that a file read again is the
    // very file that was checked, never what its path names by then. The two share one offset:
    // readers of both read by position. Throws InputFileError (readFailed) when none can be made.
    InputFile duplicate(const std::filesystem::path& path) const;

private:
    friend InputFile openInputFile(const std::filesystem::path&, const InputKind&);
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Opens `path` for reading (close-on-exec, blocking reads once open). Throws InputFileError naming
// the path: it cannot be opened, is not a regular file, or is over the kind's ceiling; for a kind of
// the user's own files also when it is a link (ELOOP), another user's, or writable by others.
InputFile openInputFile(const std::filesystem::path& path, const InputKind& kind);

// For a path that a library opens itself (the inference runtime, the decoder library): the same
// checks, then the descriptor is closed again.
void checkInputFile(const std::filesystem::path& path, const InputKind& kind);

// The whole file, read within the kind's ceiling (a file that grows past it while being read is
// refused too). Throws InputFileError.
std::string readInputFile(const std::filesystem::path& path, const InputKind& kind);

// Copies what is left to read of `from` to the descriptor `to`. 0, or the errno of what failed.
int copyInputFile(const InputFile& from, int to);

// The error text's form, for callers that wrap the error in their own type.
std::string describeInputFile(const std::filesystem::path& path);

// `message` about the file at `path`, led by the path unless it names the path already. The layer
// that opens or reads a file names it in its errors; a caller that passes such an error on with
// this names the file once, whatever the layer below said.
std::string aboutFile(const std::filesystem::path& path, const std::string& message);

}  // namespace tavro
