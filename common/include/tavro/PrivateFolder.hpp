#pragma once
// Folders that hold one user's files, in shared places (the temporary folder) or in the home: no
// other user may list or open what is in them.
#include <string>
#include <system_error>

namespace tavro {

// Makes `folder` the user's own: created with mode 0700 whatever the umask, and so is every missing
// folder above it. An existing `folder` must be a folder (not a link) of the user's own; it is closed
// to everyone else. Nothing on success, else the reason (a folder that is another's is refused).
std::error_code makePrivateFolder(const std::string& folder);

// Creates a file that did not exist, open for writing with mode 0600, never through a link; -1
// (errno set) when `path` exists or cannot be made.
int createPrivateFile(const std::string& path);

}  // namespace tavro
