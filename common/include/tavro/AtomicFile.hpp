#pragma once
// Writing a file so that readers see either the old file or the whole new one, also across a
// kill -9: the bytes go to a unique temporary file beside the target ("<name>.tmp.XXXXXX"), which is
// flushed to disk and renamed over the target. The writer holds an exclusive lock on its temporary
// file, so a later run can tell an abandoned one (no lock holder) from one still being written.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace tavro {

// Writes the concatenation of `parts` to `path` with the given permission bits (before the umask).
// The target is replaced only when it is missing or a regular file of the user's own: a link, a
// pipe, a folder or another user's file in its place is the write's error (OwnFileProblem, see
// PrivateFolder.hpp). The abandoned temporaries of this target go first. On failure nothing is left
// at the temporary path and `path` is untouched.
std::error_code writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                                    unsigned mode = 0600);

// Deletes the temporaries of `path` ("<name of path>.tmp.XXXXXX" beside it) that a writer left
// behind when it died: only the user's own regular files of exactly that name, none still locked by
// their writer. What else the folder holds is not ours to delete.
void removeAbandonedTemporariesOf(const std::string& path);

}  // namespace tavro
