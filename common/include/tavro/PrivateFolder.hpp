#pragma once
// Folders that hold one user's files, in shared places (the temporary folder) or in the home: no
// other user may list or open what is in them. And the files a program makes beside a path it was
// given (a lock, a download in progress, a temporary): never reached through a link, never another
// user's.
#include <string>
#include <system_error>

struct stat;

namespace tavro {

// Makes `folder` the user's own: created with mode 0700 whatever the umask, and so is every missing
// folder above it. An existing `folder` must be a folder (not a link) of the user's own; it is closed
// to everyone else. Nothing on success, else the reason (a folder that is another's is refused).
std::error_code makePrivateFolder(const std::string& folder);

// Creates a file that did not exist, open for writing with mode 0600, never through a link; -1
// (errno set) when `path` exists or cannot be made.
int createPrivateFile(const std::string& path);

// What may stand where a program keeps a file of its own.
enum class OwnFileProblem { linkInTheWay = 1, notRegularFile, anotherUsersFile };
const std::error_category& ownFileCategory();
inline std::error_code make_error_code(OwnFileProblem p) { return {static_cast<int>(p), ownFileCategory()}; }
// Nothing when `st` (from lstat or fstat) is a regular file of the user's own; a folder is the
// system's own error (EISDIR).
std::error_code ownFileProblem(const struct stat& st);

// Opens the file of the user's own at `path`, created with `mode` (before the umask) when missing:
// never through a link, never a pipe, a device or a folder (the open does not wait on one), never
// another user's file. `access` is O_RDONLY, O_WRONLY or O_RDWR, possibly with O_APPEND; the
// descriptor is close-on-exec and blocking. -1 with `error` set when refused or failed.
int openOwnFile(const std::string& path, int access, unsigned mode, std::error_code& error);
// The same for `name` in the folder open at `folder` (AT_FDCWD: relative to the working folder).
int openOwnFileAt(int folder, const std::string& name, int access, unsigned mode, std::error_code& error);

}  // namespace tavro

template <>
struct std::is_error_code_enum<tavro::OwnFileProblem> : std::true_type {};
