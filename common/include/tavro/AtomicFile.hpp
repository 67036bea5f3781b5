#pragma once
// Writing a file so that readers see either the old file or the whole new one, also across a
// kill -9: the bytes go to a unique temporary file beside the target ("<name>.tmp.XXXXXX"), which is
// flushed to disk and renamed over the target. The writer holds an exclusive lock on its temporary
// file, so a later run can tell an abandoned one (no lock holder) from one still being written.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>

namespace tavro {

// A file written in pieces as they come, put in place whole by commit(). The target is replaced
// only when it is missing or a regular file of the user's own: a link, a pipe, a folder or another
// user's file in its place is the error (OwnFileProblem, see PrivateFolder.hpp), checked when the
// file is opened and again before the rename. Until then `path` is untouched; a file dropped or
// failed before its commit leaves nothing at its temporary path.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { discard(); }
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Checks the target, deletes its abandoned temporaries and makes a new one with the given
    // permission bits (before the umask).
    std::error_code open(const std::string& path, unsigned mode = 0600);
    // Appends. The first failure stays the file's error: later writes and commit() give it again.
    std::error_code write(std::span<const std::uint8_t> bytes);
    // Flushes to disk and renames over the target; the file is closed whatever the outcome.
    std::error_code commit();
    // Deletes the temporary; the target stays as it was.
    void discard();
    bool isOpen() const { return fd_ >= 0; }

private:
    std::string path_, temporary_;
    int fd_ = -1;
    std::error_code error_;
};

// Writes the concatenation of `parts` to `path` through an AtomicFile.
std::error_code writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                                    unsigned mode = 0600);

// The same promise for small records rewritten often (a key press, a paste), whose loss in a crash
// costs nothing: no flush to disk, and a temporary the caller names (a later run reads its writer's
// pid from it). A leftover of that name goes first; the new one is made with the permission bits
// (under the umask), never through a link, and renamed over `path`. On failure it is removed, `path`
// is untouched and the answer is false.
bool replaceFileUnsynced(const std::string& path, const std::string& temporary, std::span<const std::uint8_t> bytes,
                         unsigned mode = 0600);
// The same for a record written in pieces by `write` to the descriptor it is given (false: failed).
bool replaceFileUnsynced(const std::string& path, const std::string& temporary, const std::function<bool(int)>& write,
                         unsigned mode = 0600);

// Deletes the temporaries of `path` ("<name of path>.tmp.XXXXXX" beside it) that a writer left
// behind when it died: only the user's own regular files of exactly that name, none still locked by
// their writer. What else the folder holds is not ours to delete.
void removeAbandonedTemporariesOf(const std::string& path);

}  // namespace tavro
