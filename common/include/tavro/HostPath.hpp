#pragma once
// Paths as the host names them in its commands. A path is used exactly as sent or refused: the
// system cannot hold a NUL in a path, and a path cut at one would name another file, so such a
// path is the command's error. The input file a command was told to remove afterwards is removed
// only while it is still the file the command found there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavro {

// The command's error for a value under `key` that the system cannot use as a path (it holds a
// NUL), naming it with each NUL shown as "\0"; nothing when the path can be used as given.
std::optional<std::string> unusablePath(std::string_view key, std::string_view path);

// Which file stands at a path: its device and inode, and the inode's generation where the file
// system keeps one (which tells a file made later in a freed inode from the one that was there).
// Its contents, mode and times are not part of it: the same file written to or changed is still it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<std::uint32_t> generation;
    bool operator==(const FileIdentity&) const = default;
};

// The regular file at `path` itself (a link is not followed), or nothing.
std::optional<FileIdentity> regularFileAt(const std::string& path);

// Removes the file at `path` when it is still the regular file `identity` names (not a link, not a
// file put there since). True when it was removed.
bool removeIfStillThere(const std::string& path, const FileIdentity& identity);

// The input file cleanup of a command: takes note of the file at the path when made, and removes it
// when it goes (after the command's last reply) if it is still that file, whatever was done to its
// contents or mode meanwhile. It holds the file open all the while, so that its inode cannot be
// freed and handed to another file. When it keeps what stands at the path (another file put there,
// a link, not a regular file) or cannot remove it, it says why on standard error, with `prefix`.
// Nothing for a path that is absent or unusable, or when cleanup was not asked for.
class InputFileCleanup {
public:
    InputFileCleanup(const std::optional<std::string>& path, bool cleanup, std::string_view prefix);
    ~InputFileCleanup();
    InputFileCleanup(const InputFileCleanup&) = delete;
    InputFileCleanup& operator=(const InputFileCleanup&) = delete;

private:
    std::string path_;
    std::string prefix_;
    bool asked_ = false;
    int held_ = -1;
    std::optional<FileIdentity> identity_;
};

}  // namespace tavro
